/*
 * Checks how the transport parameters record reads and writes its JSON. A missing key keeps its
 * default, and a present one changes its own field alone: the first three cases read a text with
 * fromText, write the record back through parseBack and compare the result with defaults(), edited
 * at the keys under test. The channels nested in voka_channels follow a stricter rule, as both of
 * their fields are required. The remaining cases cover independent copies and the declared key
 * order. No state is shared, since each case builds its own records.
 */
#include "selvarinerestapi_4_0_0_transportparams.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using TransportParams = SelvarineRestApi_4_0_0_transportParams;

namespace {

QJsonObject parseBack(const JsonGadget &record)
{
    // Parsing the written text again makes the comparison independent of white space and key
    // order. A text that is not a JSON object gives an empty object here, so the comparison fails
    // instead of crashing.
    return QJsonDocument::fromJson(record.toText(false)).object();
}

// Every key with its default, as a default record writes itself.
QJsonObject defaults()
{
    // The values that are not false or empty matter most, since a reader that merely cleared
    // missing fields would miss them: six flags are true, both ports are -1 and configFileVersion
    // is 1. Types count too: width, height and bpp are strings, so a number in their place would
    // not compare equal.
    return QJsonObject{
        {"fullScreen", false},
        {"width", ""},
        {"height", ""},
        {"bpp", ""},
        {"address", ""},
        {"username", ""},
        {"domain", ""},
        {"password", ""},
        {"redirectSerials", false},
        {"redirectPrinters", false},
        {"redirectDrives", false},
        {"redirectSmartcards", false},
        {"redirectAudio", true},
        {"compression", true},
        {"alsa", true},
        {"displayConnectionBar", true},
        {"showWallpaper", false},
        {"multimon", false},
        {"desktopComposition", false},
        {"smoothFonts", true},
        {"printerString", ""},
        {"smartcardString", ""},
        {"enablecredsspsupport", false},
        {"redirectAllPrinters", true},
        {"remotefx_mode", false},
        {"redirect_all_remotefx", false},
        {"security_protocol", ""},
        {"loadbalanceinfo", ""},
        {"rds_gateway", ""},
        {"remote_app_alias", ""},
        {"dynamic_resolution", false},
        {"serverCertificate", ""},
        {"proxyUrl", ""},
        {"connectionPassword", ""},
        {"tlsPort", -1},
        {"hostSubject", ""},
        {"secureChannels", ""},
        {"configFileVersion", 1},
        {"configFile", ""},
        {"provider_type", ""},
        {"udp_port", -1},
        {"cli", ""},
        {"voka_channels", QJsonArray()},
    };
}

} // namespace

class TestTransportParams : public QObject
{
    Q_OBJECT

private slots:
    void emptyObjectGivesDefaults();
    void everyKeyIsOptional();
    void subsetChangesOnlyItsFields();
    void vokaChannels_data();
    void vokaChannels();
    void copies();
    void declaredKeys();
};

void TestTransportParams::emptyObjectGivesDefaults()
{
    TransportParams params;
    QVERIFY(params.fromText("{}"));
    QCOMPARE(parseBack(params), defaults());
    // A record that never read any text has to agree with one that read an empty object, so the
    // defaults cannot depend on fromText.
    QCOMPARE(parseBack(TransportParams()), defaults());
    // Subtracting the offset leaves the properties declared by the class itself. The count ties
    // defaults() to the class: a new property fails here until this number, defaults() and the
    // list in declaredKeys() are all extended.
    QCOMPARE(params.metaObject()->propertyCount() - params.metaObject()->propertyOffset(), 43);
}

void TestTransportParams::everyKeyIsOptional()
{
    // each key read alone, with a value other than its default, changes exactly that field
    QJsonObject changed = defaults();
    // First pass: value() gives a reference into the object, so each assignment replaces the
    // default in place.
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        switch (it.value().type()) {
        case QJsonValue::Bool:
            // Flipping works for either default: redirectAudio goes from true to false, fullScreen
            // from false to true.
            it.value() = !it.value().toBool();
            break;
        case QJsonValue::Double:
            // Differs from both numeric defaults, -1 and 1.
            it.value() = 4242;
            break;
        case QJsonValue::String:
            // The key is part of the value, for instance "v-width", so a string stored in the
            // wrong field is noticed.
            it.value() = QStringLiteral("v-") + it.key();
            break;
        default:
            // Reached by voka_channels, the one array. The element carries both of its fields,
            // because a channel lacking either is rejected.
            it.value() = QJsonArray{QJsonObject{{"channel_name", "c"}, {"voka_priority", 1}}};
            break;
        }
    }
    // Second pass: a fresh record for every key, so a value left by an earlier key cannot hide a
    // fault in a later one.
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        TransportParams params;
        QVERIFY2(params.fromText(QJsonDocument(QJsonObject{{it.key(), it.value()}}).toJson()),
                 qPrintable(it.key()));
        QJsonObject expected = defaults();
        expected.insert(it.key(), it.value());
        QCOMPARE(parseBack(params), expected);
    }
}

void TestTransportParams::subsetChangesOnlyItsFields()
{
    TransportParams params;
    // The unknown key is skipped without making the read fail, and it does not appear when the
    // record is written back.
    QVERIFY(params.fromText(R"({"fullScreen":true,"width":"1920","unknown":5})"));
    QJsonObject expected = defaults();
    expected.insert("fullScreen", true);
    expected.insert("width", "1920");
    QCOMPARE(parseBack(params), expected);
}

void TestTransportParams::vokaChannels_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("one channel") << QByteArray(R"([{"channel_name":"c1","voka_priority":2}])")
                                 << true << QStringList{"c1"};
    // The names are deliberately not in alphabetical order, so a sorted list would not pass. The
    // line break between the elements is ordinary JSON white space.
    QTest::newRow("two channels keep their order")
        << QByteArray(R"([{"channel_name":"b","voka_priority":1},
                          {"channel_name":"a","voka_priority":0}])")
        << true << QStringList{"b", "a"};
    QTest::newRow("empty array") << QByteArray("[]") << true << QStringList();
    // Unlike the keys of the outer record, a channel's fields may not be left out.
    QTest::newRow("channel without priority")
        << QByteArray(R"([{"channel_name":"c1"}])") << false << QStringList();
    // One bad element fails the whole text, and the valid channel before it must not be kept
    // either.
    QTest::newRow("second channel without name")
        << QByteArray(R"([{"channel_name":"c1","voka_priority":2},{"voka_priority":3}])") << false
        << QStringList();
    QTest::newRow("element is an array") << QByteArray(R"([["c1",2]])") << false << QStringList();
    // A single channel is not accepted in place of a list of one.
    QTest::newRow("object instead of array")
        << QByteArray(R"({"channel_name":"c1","voka_priority":2})") << false << QStringList();
    // An explicit null is not the same as a missing key: leaving voka_channels out succeeds, null
    // fails.
    QTest::newRow("null") << QByteArray("null") << false << QStringList();
}

void TestTransportParams::vokaChannels()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QStringList, names);

    TransportParams params;
    // The row supplies just the value; for the empty array the text read is {"voka_channels":[]}.
    QCOMPARE(params.fromText(R"({"voka_channels":)" + json + "}"), ok);
    if (!ok) {
        // After a failed read the list has to be empty, even when its first element was well
        // formed.
        QVERIFY(params.voka_channels.isEmpty());
        return;
    }
    QStringList actual;
    // qAsConst keeps the loop from detaching the list, which is implicitly shared, just to read
    // it.
    for (const SelvarineRestApi_voka_channel &channel : qAsConst(params.voka_channels))
        actual << channel.channel_name;
    QCOMPARE(actual, names);
    if (!names.isEmpty())
        QCOMPARE(parseBack(params).value("voka_channels").toArray().size(), names.size());
    // The columns carry names only, so the priority is checked for this one row. Wrapping the
    // literal in QByteArray compares the tag's characters rather than two pointers.
    if (QTest::currentDataTag() == QByteArray("one channel"))
        QCOMPARE(params.voka_channels.first().voka_priority, 2);
}

void TestTransportParams::copies()
{
    TransportParams original;
    QVERIFY(original.fromText(R"({"password":"p","voka_channels":[
                                   {"channel_name":"c1","voka_priority":2}]})"));
    // Construction and assignment are separate operations, so each gets its own target, and both
    // are made before the original changes.
    TransportParams copy(original);
    TransportParams assigned;
    assigned = original;
    // Alters an element inside the list, not the list itself: a copy that still shared its
    // channels with the original would now show "changed" instead of "c1".
    original.voka_channels[0].channel_name = "changed";
    original.password = "changed";
    for (const TransportParams *params : {&copy, &assigned}) {
        QCOMPARE(params->password, QStringLiteral("p"));
        QCOMPARE(params->voka_channels.size(), 1);
        QCOMPARE(params->voka_channels.first().channel_name, QStringLiteral("c1"));
    }
}

void TestTransportParams::declaredKeys()
{
    // the JSON key order is the declaration order, and every key may be missing; QJsonObject
    // sorts its keys, so both are read from the meta-object
    const QStringList keys = {"fullScreen",
                              "width",
                              "height",
                              "bpp",
                              "address",
                              "username",
                              "domain",
                              "password",
                              "redirectSerials",
                              "redirectPrinters",
                              "redirectDrives",
                              "redirectSmartcards",
                              "redirectAudio",
                              "compression",
                              "alsa",
                              "displayConnectionBar",
                              "showWallpaper",
                              "multimon",
                              "desktopComposition",
                              "smoothFonts",
                              "printerString",
                              "smartcardString",
                              "enablecredsspsupport",
                              "redirectAllPrinters",
                              "remotefx_mode",
                              "redirect_all_remotefx",
                              "security_protocol",
                              "loadbalanceinfo",
                              "rds_gateway",
                              "remote_app_alias",
                              "dynamic_resolution",
                              "serverCertificate",
                              "proxyUrl",
                              "connectionPassword",
                              "tlsPort",
                              "hostSubject",
                              "secureChannels",
                              "configFileVersion",
                              "configFile",
                              "provider_type",
                              "udp_port",
                              "cli",
                              "voka_channels"};
    // Starts at index 0, not at the property offset, so inherited properties would be listed as
    // well; the comparison below therefore also shows that the base class adds none.
    auto declared = [](const QMetaObject *meta) {
        QStringList names;
        for (int i = 0; i < meta->propertyCount(); ++i)
            names << QString::fromLatin1(meta->property(i).name());
        return names;
    };
    const TransportParams params;
    // Both are ordered lists, so moving a property in the class fails here even though the objects
    // compared in the other cases would still be equal.
    QCOMPARE(declared(params.metaObject()), keys);
    QCOMPARE(params.optionalProperties(), keys);
    QVERIFY(params.arrayProperty().isEmpty());

    const SelvarineRestApi_voka_channel channel;
    // The extra parentheses are needed because braces do not protect the comma from the QCOMPARE
    // macro.
    QCOMPARE(declared(channel.metaObject()), (QStringList{"channel_name", "voka_priority"}));
    // Agrees with the failing rows of vokaChannels_data(), where a channel lacks its name or its
    // priority.
    QVERIFY(channel.optionalProperties().isEmpty());
}

QTEST_GUILESS_MAIN(TestTransportParams)
#include "tst_transportparams.moc"
