#include "jsongadget.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// A record of plain keys: "name" and "count" required, the rest optional with defaults.
class TestPlainRecord : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(QString comment MEMBER comment)
    Q_PROPERTY(QStringList tags MEMBER tags)
    Q_PROPERTY(qint64 size MEMBER size)
    Q_PROPERTY(double ratio MEMBER ratio)
    Q_PROPERTY(QString label READ label)
    Q_PROPERTY(QString scratch MEMBER scratch STORED false)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        return {QStringLiteral("enabled"), QStringLiteral("comment"), QStringLiteral("tags"),
                QStringLiteral("size"),    QStringLiteral("ratio"),   QStringLiteral("scratch")};
    }

    QString label() const { return name + QLatin1Char('#') + QString::number(count); }

    QString name;
    int count = 7;
    bool enabled = true;
    QString comment;
    QStringList tags;
    qint64 size = -1;
    double ratio = 0.5;
    QString scratch;
};
Q_DECLARE_METATYPE(TestPlainRecord)

// A document that is a bare JSON array of texts.
class TestNameList : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QStringList result MEMBER result)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QString arrayProperty() const override { return QStringLiteral("result"); }

    QStringList result;
};

// Array mode naming a property the type does not declare.
class TestUndeclaredArray : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString other MEMBER other)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QString arrayProperty() const override { return QStringLiteral("items"); }
    QStringList optionalProperties() const override { return optional; }

    QString other;
    QStringList optional;
};

class TestJsonGadget : public QObject
{
    Q_OBJECT

private slots:
    void fromText_data();
    void fromText();
    void failedParseLeavesRecordUnchanged_data();
    void failedParseLeavesRecordUnchanged();
    void readOnlyAndUnstoredKeys();
    void fromStringReadsUnicode();
    void arrayMode_data();
    void arrayMode();
    void arrayPropertyNotDeclared();
    void toText();
    void roundTrip();
    void isPropertiesEqual();
    void hideFields_data();
    void hideFields();
};

static QJsonDocument parsed(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", text.constData());
    return document;
}

void TestJsonGadget::fromText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<qint64>("size");

    const QStringList none;
    QTest::newRow("required only, defaults stay")
        << QByteArray(R"({"name":"n1","count":3})") << true << "n1" << 3 << true << none
        << qint64(-1);
    QTest::newRow("every key") << QByteArray(
        R"({"name":"n1","count":3,"enabled":false,"comment":"c","tags":["a","b"],)"
        R"("size":5000000000,"ratio":2.5})")
                               << true << "n1" << 3 << false << QStringList{"a", "b"}
                               << qint64(5000000000);
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"extra":{"deep":[1,2]},"name":"n1","count":3,"other":null})") << true
        << "n1" << 3 << true << none << qint64(-1);
    QTest::newRow("number as text converts") << QByteArray(R"({"name":"n1","count":"12"})") << true
                                             << "n1" << 12 << true << none << qint64(-1);
    QTest::newRow("missing required name")
        << QByteArray(R"({"count":3})") << false << "" << 7 << true << none << qint64(-1);
    QTest::newRow("missing required count")
        << QByteArray(R"({"name":"n1"})") << false << "" << 7 << true << none << qint64(-1);
    QTest::newRow("key names are case-sensitive") << QByteArray(R"({"Name":"n1","count":3})")
                                                  << false << "" << 7 << true << none << qint64(-1);
    QTest::newRow("text for a number") << QByteArray(R"({"name":"n1","count":"many"})") << false
                                       << "" << 7 << true << none << qint64(-1);
    QTest::newRow("object for a text") << QByteArray(R"({"name":{"a":1},"count":3})") << false << ""
                                       << 7 << true << none << qint64(-1);
    QTest::newRow("array for a number") << QByteArray(R"({"name":"n1","count":[3]})") << false << ""
                                        << 7 << true << none << qint64(-1);
    QTest::newRow("null for a number") << QByteArray(R"({"name":"n1","count":null})") << false << ""
                                       << 7 << true << none << qint64(-1);
    QTest::newRow("null for a flag") << QByteArray(R"({"name":"n1","count":1,"enabled":null})")
                                     << false << "" << 7 << true << none << qint64(-1);
    QTest::newRow("number too big for int") << QByteArray(R"({"name":"n1","count":3000000000})")
                                            << false << "" << 7 << true << none << qint64(-1);
    QTest::newRow("number far too big for int") << QByteArray(R"({"name":"n1","count":1e20})")
                                                << false << "" << 7 << true << none << qint64(-1);
    QTest::newRow("number too small for qint64")
        << QByteArray(R"({"name":"n1","count":1,"size":-1e30})") << false << "" << 7 << true << none
        << qint64(-1);
    QTest::newRow("number too big for qint64")
        << QByteArray(R"({"name":"n1","count":1,"size":1e19})") << false << "" << 7 << true << none
        << qint64(-1);
    QTest::newRow("object for a text list")
        << QByteArray(R"({"name":"n1","count":1,"tags":{"a":"b"}})") << false << "" << 7 << true
        << none << qint64(-1);
    QTest::newRow("array where an object belongs")
        << QByteArray(R"([{"name":"n1","count":1}])") << false << "" << 7 << true << none
        << qint64(-1);
    QTest::newRow("bare number") << QByteArray("5") << false << "" << 7 << true << none
                                 << qint64(-1);
    QTest::newRow("not JSON") << QByteArray(R"({"name":"n1","count":)") << false << "" << 7 << true
                              << none << qint64(-1);
    QTest::newRow("empty text") << QByteArray() << false << "" << 7 << true << none << qint64(-1);
}

void TestJsonGadget::fromText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);

    TestPlainRecord record;
    QCOMPARE(record.fromText(text), ok);
    QTEST(record.name, "name");
    QTEST(record.count, "count");
    QTEST(record.enabled, "enabled");
    QTEST(record.tags, "tags");
    QTEST(record.size, "size");
}

void TestJsonGadget::failedParseLeavesRecordUnchanged_data()
{
    QTest::addColumn<QByteArray>("text");

    // every row has good values for the keys before the fault
    QTest::newRow("last required key missing")
        << QByteArray(R"({"name":"new","enabled":false,"comment":"new","tags":["new"]})");
    QTest::newRow("last key of wrong type")
        << QByteArray(R"({"name":"new","count":4,"enabled":false,"comment":"new","ratio":"x"})");
}

void TestJsonGadget::failedParseLeavesRecordUnchanged()
{
    QFETCH(QByteArray, text);

    TestPlainRecord record;
    QVERIFY(record.fromText(R"({"name":"old","count":1,"comment":"old","tags":["old"]})"));
    const TestPlainRecord before = record;

    QVERIFY(!record.fromText(text));
    QCOMPARE(record.name, QStringLiteral("old"));
    QCOMPARE(record.count, 1);
    QCOMPARE(record.enabled, true);
    QCOMPARE(record.comment, QStringLiteral("old"));
    QCOMPARE(record.tags, QStringList{"old"});
    QVERIFY(record.isPropertiesEqual(&before));
}

void TestJsonGadget::readOnlyAndUnstoredKeys()
{
    TestPlainRecord record;
    QVERIFY(record.fromText(R"({"name":"n","count":2,"label":"ignored","scratch":"ignored"})"));
    QCOMPARE(record.scratch, QString());

    const QJsonObject json = record.toJson();
    QCOMPARE(json.value("label").toString(), QStringLiteral("n#2"));
    QVERIFY(!json.contains("scratch"));
}

void TestJsonGadget::fromStringReadsUnicode()
{
    TestPlainRecord record;
    QVERIFY(record.fromString(QString::fromUtf8(R"({"name":"Zürich – Süd","count":1})")));
    QCOMPARE(record.name, QString::fromUtf8("Zürich – Süd"));
    QVERIFY(!record.fromString(QStringLiteral("[1]")));
}

void TestJsonGadget::arrayMode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("result");

    QTest::newRow("array") << QByteArray(R"(["a","b"])") << true << QStringList{"a", "b"};
    QTest::newRow("empty array") << QByteArray("[]") << true << QStringList();
    QTest::newRow("object") << QByteArray(R"({"result":["a"]})") << false << QStringList{"old"};
    QTest::newRow("not JSON") << QByteArray(R"(["a",)") << false << QStringList{"old"};
}

void TestJsonGadget::arrayMode()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);

    TestNameList list;
    list.result = QStringList{"old"};
    QCOMPARE(list.fromText(text), ok);
    QTEST(list.result, "result");

    QCOMPARE(list.fromJson(QJsonArray{"x"}), true);
    QCOMPARE(list.fromJson(QJsonObject{{"result", QJsonArray{"y"}}}), false);
    QCOMPARE(list.result, QStringList{"x"});
}

void TestJsonGadget::arrayPropertyNotDeclared()
{
    TestUndeclaredArray record;
    QVERIFY(!record.fromText("[1,2]"));
    record.optional = QStringList{"items"};
    QVERIFY(record.fromText("[1,2]"));
    QVERIFY(!record.fromText(R"({"other":"x"})"));
    QCOMPARE(record.toText(false), QByteArray("[]"));
}

void TestJsonGadget::toText()
{
    TestPlainRecord record;
    record.name = QStringLiteral("n");
    record.tags = QStringList{"t1", "t2"};

    const QByteArray compact = record.toText(false);
    QVERIFY(!compact.contains('\n'));
    QCOMPARE(compact, QByteArray(R"({"comment":"","count":7,"enabled":true,"label":"n#7",)"
                                 R"("name":"n","ratio":0.5,"size":-1,"tags":["t1","t2"]})"));
    const QByteArray indented = record.toText(true);
    QVERIFY(indented.contains('\n'));
    QCOMPARE(parsed(indented), parsed(compact));

    TestNameList list;
    list.result = QStringList{"a", "b"};
    QCOMPARE(list.toText(false), QByteArray(R"(["a","b"])"));
    QCOMPARE(TestNameList().toText(false), QByteArray("[]"));
}

void TestJsonGadget::roundTrip()
{
    const QByteArray text = R"({"tags":["x","y"],"size":12,"ratio":1.25,"name":"n","label":"n#3",)"
                            R"("enabled":false,"count":3,"comment":"with \"quotes\" and \\"})";
    TestPlainRecord record;
    QVERIFY(record.fromText(text));
    QCOMPARE(parsed(record.toText(false)), parsed(text));

    TestPlainRecord copy;
    QVERIFY(copy.fromText(record.toText(true)));
    QVERIFY(copy.isPropertiesEqual(&record));
}

void TestJsonGadget::isPropertiesEqual()
{
    TestPlainRecord a;
    TestPlainRecord b;
    QVERIFY(a.isPropertiesEqual(&b));

    QVERIFY(a.fromText(R"({"name":"n","count":1,"tags":["t"]})"));
    QVERIFY(b.fromText(R"({"count":1,"tags":["t"],"name":"n"})"));
    QVERIFY(a.isPropertiesEqual(&b));
    b.tags.append(QStringLiteral("u"));
    QVERIFY(!a.isPropertiesEqual(&b));

    TestNameList other;
    QVERIFY(!a.isPropertiesEqual(&other));
    QVERIFY(!a.isPropertiesEqual(nullptr));
    QVERIFY(JsonGadget().isPropertiesEqual(&a));
}

void TestJsonGadget::hideFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("expected");

    const QStringList secrets{"password", "pin"};
    QTest::newRow("compact") << R"({"login":"u","password":"s3cret","pin":"1234"})" << secrets
                             << R"({"login":"u","password":"*****","pin":"*****"})";
    QTest::newRow("blanks around colon") << R"({"password" : "s3cret", "pin":  "1"})" << secrets
                                         << R"({"password" : "*****", "pin":  "*****"})";
    QTest::newRow("indented dump")
        << "{\n    \"password\": \"s3cret\"\n}" << secrets << "{\n    \"password\": \"*****\"\n}";
    QTest::newRow("number masked bare") << R"({"pin":1234})" << secrets << R"({"pin":*****})";
    QTest::newRow("empty string stays") << R"({"password":""})" << secrets << R"({"password":""})";
    QTest::newRow("null and bool stay, object masked")
        << R"({"password":null,"pin":true,"x":{"password":{"a":"b"}}})" << secrets
        << R"({"password":null,"pin":true,"x":{"password":*****}})";
    QTest::newRow("after a long string")
        << R"({"note":")" + QString(22000, QLatin1Char('n')) + R"(","password":"s3cret"})"
        << secrets
        << R"({"note":")" + QString(22000, QLatin1Char('n')) + R"(","password":"*****"})";
    QTest::newRow("escaped key") << R"({"p\u0069n":"1234"})" << secrets
                                 << R"({"p\u0069n":"*****"})";
    QTest::newRow("unreadable rest masked")
        << R"({"login":"u", password:"s3cret"})" << secrets << R"({"login":"u", *****)";
    QTest::newRow("escaped quote masked whole")
        << R"({"password":"ab\"cd","next":"v"})" << secrets << R"({"password":"*****","next":"v"})";
    QTest::newRow("escaped backslash at end")
        << R"({"password":"ab\\","next":"v"})" << secrets << R"({"password":"*****","next":"v"})";
    QTest::newRow("whole keys only") << R"({"mypassword":"a","password2":"b","PIN":"c"})" << secrets
                                     << R"({"mypassword":"a","password2":"b","PIN":"c"})";
    QTest::newRow("nested and repeated")
        << R"({"a":{"password":"x"},"b":[{"password":"y"}]})" << secrets
        << R"({"a":{"password":"*****"},"b":[{"password":"*****"}]})";
    QTest::newRow("no fields") << R"({"":"x","password":"y"})" << QStringList()
                               << R"({"":"x","password":"y"})";
}

void TestJsonGadget::hideFields()
{
    QFETCH(QString, text);
    QFETCH(QStringList, fields);

    QTEST(JsonGadget::hideFields(text, fields, QStringLiteral("*****")), "expected");
    // a mask is text, never a reference back into the match
    QCOMPARE(JsonGadget::hideFields(R"({"pin":"4321"})", {"pin"}, R"(\2$2)"),
             QStringLiteral(R"({"pin":"\2$2"})"));
}

QTEST_GUILESS_MAIN(TestJsonGadget)
#include "tst_jsongadget.moc"
