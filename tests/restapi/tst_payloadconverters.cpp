#include "jsongadget.h"
#include "payloadconverters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QtTest>

// Small records shaped like the broker's workplace list: a workplace with a nested group and a
// list of transports, a list reply in array mode, and a base/derived pair sharing converters.

class TestPayload_transport : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString type MEMBER type)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("type")}; }

    QString id;
    QString name;
    QString type;
};
Q_DECLARE_METATYPE(TestPayload_transport)

class TestPayload_group : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int priority MEMBER priority)
    Q_PROPERTY(QString comments MEMBER comments)
    Q_PROPERTY(QString id MEMBER id)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("comments")}; }

    int priority = 0;
    QString comments;
    QString id;
};
Q_DECLARE_METATYPE(TestPayload_group)

class TestPayload_workplace : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QList<TestPayload_transport> transports MEMBER transports)
    Q_PROPERTY(TestPayload_group group MEMBER group)
    Q_PROPERTY(bool allowed_show_pool MEMBER allowed_show_pool)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        return {QStringLiteral("transports"), QStringLiteral("allowed_show_pool")};
    }

    QString id;
    QList<TestPayload_transport> transports;
    TestPayload_group group;
    bool allowed_show_pool = true;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(TestPayload_transport)
    SLVN_PAYLOAD_CONVERTERS(TestPayload_group)
};
Q_DECLARE_METATYPE(TestPayload_workplace)

class TestPayload_list_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QList<TestPayload_workplace> result MEMBER result)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QString arrayProperty() const override { return QStringLiteral("result"); }

    QList<TestPayload_workplace> result;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(TestPayload_workplace)
};

// Every key optional, a nested record and a secret.
class TestPayload_infoBase : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(TestPayload_workplace service MEMBER service)
    Q_PROPERTY(QString password MEMBER password)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        return {QStringLiteral("service"), QStringLiteral("password")};
    }

    TestPayload_workplace service;
    QString password;

private:
    SLVN_PAYLOAD_CONVERTERS(TestPayload_workplace)
};
Q_DECLARE_METATYPE(TestPayload_infoBase)

class TestPayload_info : public TestPayload_infoBase
{
    Q_GADGET
    Q_PROPERTY(QString transport MEMBER transport)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString transport;
};

class TestPayloadConverters : public QObject
{
    Q_OBJECT

private slots:
    void metaTypeRegistration();
    void convertersAreFoundByName();
    void listProperty_data();
    void listProperty();
    void failedListLeavesOwnerUnchanged();
    void nestedRecord_data();
    void nestedRecord();
    void derivedRecordUsesBaseConverters();
    void arrayModeList();
    void writesNestedJson();
    void roundTrip();
    void deepEquality();
    void secretsMaskedInDump();
};

static QJsonDocument parsed(const QByteArray &text)
{
    return QJsonDocument::fromJson(text);
}

static const char workplaceText[] = R"({"id":"w1","group":{"priority":2,"id":"g1"},)"
                                    R"("transports":[{"id":"t1","name":"RDP"},)"
                                    R"({"id":"t2","name":"SPICE","type":"SPICETransport"}]})";

void TestPayloadConverters::metaTypeRegistration()
{
    const QVariant record = QVariant::fromValue(TestPayload_transport());
    QCOMPARE(record.typeName(), "TestPayload_transport");
    QVERIFY(QMetaType::typeFlags(record.userType()) & QMetaType::IsGadget);
    QCOMPARE(QMetaType::metaObjectForType(record.userType()), &TestPayload_transport::staticMetaObject);

    const QVariant list = QVariant::fromValue(QList<TestPayload_transport>{{}, {}});
    QCOMPARE(list.typeName(), "QList<TestPayload_transport>");
    QVERIFY(list.canConvert<QVariantList>());
    QCOMPARE(list.value<QVariantList>().size(), 2);
}

void TestPayloadConverters::convertersAreFoundByName()
{
    const QMetaObject &owner = TestPayload_workplace::staticMetaObject;
    const struct
    {
        const char *signature;
        const char *returnType;
        const char *parameter;
    } expected[] = {
        {"toJsonValue_TestPayload_transport(QVariant)", "QJsonValue", "variant"},
        {"fromJsonValue_TestPayload_transport(QJsonValue)", "QVariant", "jsonValue"},
        {"fromJsonValue_QList__TestPayload_transport(QJsonValue)", "QVariant", "jsonValue"},
        {"toJsonValue_TestPayload_group(QVariant)", "QJsonValue", "variant"},
        {"fromJsonValue_TestPayload_group(QJsonValue)", "QVariant", "jsonValue"},
    };
    for (const auto &method : expected) {
        const int index = owner.indexOfMethod(method.signature);
        QVERIFY2(index >= 0, method.signature);
        QCOMPARE(owner.method(index).access(), QMetaMethod::Private);
        QCOMPARE(owner.method(index).typeName(), method.returnType);
        QCOMPARE(owner.method(index).parameterNames().value(0), QByteArray(method.parameter));
    }
}

void TestPayloadConverters::listProperty_data()
{
    QTest::addColumn<QByteArray>("transports");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("empty array") << QByteArray("[]") << true << QStringList();
    QTest::newRow("two in order")
        << QByteArray(R"([{"id":"b","name":"B"},{"id":"a","name":"A","type":"T"}])") << true
        << QStringList{"b", "a"};
    QTest::newRow("null") << QByteArray("null") << false << QStringList{"old"};
    QTest::newRow("object") << QByteArray(R"({"id":"a","name":"A"})") << false
                            << QStringList{"old"};
    QTest::newRow("text") << QByteArray(R"("a")") << false << QStringList{"old"};
    QTest::newRow("third element lacks a required key")
        << QByteArray(R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c"}])") << false
        << QStringList{"old"};
    QTest::newRow("element is an array")
        << QByteArray(R"([{"id":"a","name":"A"},["b","B"]])") << false << QStringList{"old"};
    QTest::newRow("element is null") << QByteArray(R"([null])") << false << QStringList{"old"};
    QTest::newRow("element key of wrong type")
        << QByteArray(R"([{"id":"a","name":{"x":1}}])") << false << QStringList{"old"};
}

void TestPayloadConverters::listProperty()
{
    QFETCH(QByteArray, transports);
    QFETCH(bool, ok);
    QFETCH(QStringList, ids);

    TestPayload_workplace workplace;
    workplace.transports.append(TestPayload_transport());
    workplace.transports.first().id = QStringLiteral("old");

    const QByteArray text = R"({"id":"w1","group":{"priority":1,"id":"g"},"transports":)"
                            + transports + "}";
    QCOMPARE(workplace.fromText(text), ok);
    QStringList actual;
    for (const TestPayload_transport &transport : qAsConst(workplace.transports))
        actual.append(transport.id);
    QCOMPARE(actual, ids);
    QCOMPARE(workplace.id, ok ? QStringLiteral("w1") : QString());
}

void TestPayloadConverters::failedListLeavesOwnerUnchanged()
{
    TestPayload_list_response list;
    QVERIFY(list.fromText("[" + QByteArray(workplaceText) + "]"));
    const TestPayload_list_response before = list;

    // the fourth workplace's second transport lacks its name
    QByteArray text = "[";
    for (int i = 0; i < 3; ++i)
        text += QByteArray(workplaceText) + ",";
    text += R"({"id":"w4","group":{"priority":2,"id":"g1"},"transports":[{"id":"t1","name":"A"},)"
            R"({"id":"t2"}]}])";
    QVERIFY(!list.fromText(text));
    QCOMPARE(list.result.size(), 1);
    QVERIFY(list.isPropertiesEqual(&before));
}

void TestPayloadConverters::nestedRecord_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("priority");

    QTest::newRow("present") << QByteArray(R"({"id":"w","group":{"priority":5,"id":"g"}})")
                             << true << 5;
    QTest::newRow("optional key of nested record missing")
        << QByteArray(R"({"id":"w","group":{"priority":5,"id":"g","extra":1}})") << true << 5;
    QTest::newRow("null") << QByteArray(R"({"id":"w","group":null})") << false << -1;
    QTest::newRow("array") << QByteArray(R"({"id":"w","group":[]})") << false << -1;
    QTest::newRow("required key missing") << QByteArray(R"({"id":"w"})") << false << -1;
    QTest::newRow("nested required key missing")
        << QByteArray(R"({"id":"w","group":{"id":"g"}})") << false << -1;
    QTest::newRow("nested key of wrong type")
        << QByteArray(R"({"id":"w","group":{"priority":"high","id":"g"}})") << false << -1;
}

void TestPayloadConverters::nestedRecord()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);

    TestPayload_workplace workplace;
    workplace.group.priority = -1;
    QCOMPARE(workplace.fromText(text), ok);
    QTEST(workplace.group.priority, "priority");
    QVERIFY(workplace.allowed_show_pool);
}

void TestPayloadConverters::derivedRecordUsesBaseConverters()
{
    TestPayload_info info;
    QVERIFY(info.fromText(R"({"transport":"RDPTransport","service":)" + QByteArray(workplaceText)
                          + "}"));
    QCOMPARE(info.transport, QStringLiteral("RDPTransport"));
    QCOMPARE(info.service.group.priority, 2);
    QCOMPARE(info.service.transports.size(), 2);
    QCOMPARE(info.service.transports.at(1).type, QStringLiteral("SPICETransport"));

    // absent optional nested record keeps its defaults; the derived key stays required
    TestPayload_info bare;
    QVERIFY(bare.fromText(R"({"transport":"x"})"));
    QVERIFY(bare.service.allowed_show_pool);
    QVERIFY(!bare.fromText(R"({"service":)" + QByteArray(workplaceText) + "}"));
    QVERIFY(!bare.fromText(R"({"transport":"x","service":{"id":"no group"}})"));

    QCOMPARE(parsed(info.toText(false)).object().value("service").toObject().value("id"),
             QJsonValue("w1"));
}

void TestPayloadConverters::arrayModeList()
{
    TestPayload_list_response list;
    QVERIFY(list.fromText("[" + QByteArray(workplaceText) + "," + QByteArray(workplaceText) + "]"));
    QCOMPARE(list.result.size(), 2);
    QCOMPARE(list.result.at(1).transports.at(0).name, QStringLiteral("RDP"));

    QVERIFY(list.toText(false).startsWith('['));
    QVERIFY(!list.fromText(R"({"result":[]})"));
    QVERIFY(list.fromText("[]"));
    QVERIFY(list.result.isEmpty());
    QCOMPARE(list.toText(false), QByteArray("[]"));
}

void TestPayloadConverters::writesNestedJson()
{
    TestPayload_workplace workplace;
    workplace.id = QStringLiteral("w");
    workplace.group.id = QStringLiteral("g");
    QCOMPARE(workplace.toJson().value("transports"), QJsonValue(QJsonArray()));
    QCOMPARE(workplace.toJson().value("group"),
             QJsonValue(QJsonObject{{"priority", 0}, {"comments", ""}, {"id", "g"}}));

    for (const char *id : {"z", "a", "m"}) {
        TestPayload_transport transport;
        transport.id = QString::fromLatin1(id);
        workplace.transports.append(transport);
    }
    const QJsonArray transports = workplace.toJson().value("transports").toArray();
    QCOMPARE(transports.size(), 3);
    QCOMPARE(transports.at(0).toObject(),
             (QJsonObject{{"id", "z"}, {"name", ""}, {"type", ""}}));
    QCOMPARE(transports.at(1).toObject().value("id"), QJsonValue("a"));
    QCOMPARE(transports.at(2).toObject().value("id"), QJsonValue("m"));
}

void TestPayloadConverters::roundTrip()
{
    const QByteArray text =
        R"([{"allowed_show_pool":false,"group":{"comments":"c","id":"g1","priority":3},)"
        R"("id":"w1","transports":[{"id":"t1","name":"RDP","type":"RDPTransport"},)"
        R"({"id":"t0","name":"SPICE","type":""}]},)"
        R"({"transports":[],"id":"w2","group":{"priority":0,"id":"g2","comments":""},)"
        R"("allowed_show_pool":true}])";
    TestPayload_list_response list;
    QVERIFY(list.fromText(text));
    QCOMPARE(parsed(list.toText(false)), parsed(text));
    QCOMPARE(parsed(list.toText(true)), parsed(text));
}

void TestPayloadConverters::deepEquality()
{
    TestPayload_list_response a;
    TestPayload_list_response b;
    QVERIFY(a.isPropertiesEqual(&b));
    const QByteArray text = "[" + QByteArray(workplaceText) + "]";
    QVERIFY(a.fromText(text));
    QVERIFY(!a.isPropertiesEqual(&b));
    QVERIFY(b.fromText(text));
    QVERIFY(a.isPropertiesEqual(&b));

    b.result[0].transports[1].name = QStringLiteral("other");
    QVERIFY(!a.isPropertiesEqual(&b));
    QVERIFY(b.fromText(text));
    b.result[0].group.priority = 9;
    QVERIFY(!a.isPropertiesEqual(&b));
}

void TestPayloadConverters::secretsMaskedInDump()
{
    TestPayload_info info;
    info.password = QStringLiteral("canary-pw-7f3a");
    info.service.transports.append(TestPayload_transport());
    const QString dump = JsonGadget::hideFields(QString::fromUtf8(info.toText(true)),
                                                {"password"}, QStringLiteral("*****"));
    QVERIFY(!dump.contains(QLatin1String("canary-pw-7f3a")));
    QVERIFY(dump.contains(QLatin1String(R"("password": "*****")")));
    QVERIFY(dump.contains(QLatin1String(R"("transports": [)")));
}

QTEST_GUILESS_MAIN(TestPayloadConverters)
#include "tst_payloadconverters.moc"
