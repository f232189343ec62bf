/*
 * Tests the static lookups around a broker policy, which is carried as a type name and a value,
 * both text. Type numbers are mapped to names and back, a version decides whether a type is
 * supported and what its default is, and find() picks a value from a list or falls back to that
 * default. LogCapture shows which failed name lookups leave a log line. The last test reads and
 * writes a single policy as JSON.
 */
#include "selvarinerestapi_4_3_0_policies.h"

#include "logcapture.h"

#include <QtTest>

using Policy = SelvarineRestApi_4_3_0_policies;

class TestPolicies : public QObject
{
    Q_OBJECT

private slots:
    void typeNames();
    void unknownTypeName();
    void nameType();
    void support_data();
    void support();
    void defaults_data();
    void defaults();
    void find();
    void readFromJson();
};

void TestPolicies::typeNames()
{
    // The position in this list is the expected enum value: ClipboardEnabledPolicy is 0,
    // ColorDepthPolicy 14 and SessionOnLockPolicy 29. A new type inserted in the middle would
    // shift the numbers after it. The spelling counts to the letter, Bandwith included.
    const QStringList names = {"ClipboardEnabledPolicy",
                               "ClientFileCopyEnabledPolicy",
                               "ClientSmartCardRedirectEnabledPolicy",
                               "ClientCameraRedirectEnabledPolicy",
                               "ClientCameraAllowedResolutionsPolicy",
                               "FullScreenPolicy",
                               "PrinterRedirectPolicy",
                               "SSOEnabledPolicy",
                               "AllowFontSmoothPolicy",
                               "DesktopCompositionAllowPolicy",
                               "DenyWallpaperShowPolicy",
                               "CompressionPolicy",
                               "NetworkTypePolicy",
                               "CompressionLevelPolicy",
                               "ColorDepthPolicy",
                               "RDPNetSecurityPolicy",
                               "SoundRedirectionPolicy",
                               "DirectoryRedirectPolicy",
                               "MultipleMonitorsPolicy",
                               "LimitSizeInformationClipboardPolicy",
                               "LimitAllowedFormatsClipboardPolicy",
                               "AllowedFormatsClipboardPolicy",
                               "USBRedirectionFilterPolicy",
                               "WallpaperShowPolicy",
                               "UserHomeDirectoryRedirectPolicy",
                               "FileTransferBandwithLimitPolicy",
                               "VideoBandwithLimitPolicy",
                               "TimeZoneRedirectionPolicy",
                               "DirectoryRedirectTechnologyPolicy",
                               "SessionOnLockPolicy"};
    for (int type = 0; type < names.size(); ++type) {
        QCOMPARE(Policy::getTypeName(type), names.at(type));
        QCOMPARE(Policy::getNameType(names.at(type)), type);
    }
    QCOMPARE(Policy::getTypeName(-1), QStringLiteral("UNKNOWN"));
}

void TestPolicies::unknownTypeName()
{
    LogCapture log;
    // The known types end at 29, so 30 is the first value without a name. It gives the same text
    // as -1 but also logs one line.
    QCOMPARE(Policy::getTypeName(30), QStringLiteral("UNKNOWN"));
    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().contains("FAILED SelvarineRestApi_4_3_0_policies::Type valueToKey index ")
            && lines.first().contains(", value 30"),
        qPrintable(lines.first()));

    // A capture of its own, so the line logged for 30 does not count. -1 is the value of the
    // UNKNOWN enumerator, so looking it up is no failure and stays silent.
    LogCapture quiet;
    Policy::getTypeName(-1);
    QVERIFY(quiet.lines().isEmpty());
}

void TestPolicies::nameType()
{
    LogCapture log;
    QCOMPARE(Policy::getNameType("FileTransferBandwidthLimitPolicy"), -1);
    // Differs from ColorDepthPolicy in case alone, so the match is case-sensitive.
    QCOMPARE(Policy::getNameType("colordepthpolicy"), -1);
    QCOMPARE(Policy::getNameType("UNKNOWN"), -1);
    const QStringList lines = log.lines();
    // Three lookups return -1 but two lines are expected: UNKNOWN is a real key whose value
    // happens to be -1, while the other two names do not exist.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().contains("keyToValue index ")
                 && lines.first().endsWith(", key FileTransferBandwidthLimitPolicy"),
             qPrintable(lines.first()));
}

// Most rows come in pairs just below and at the version where support changes, so a comparison
// that is off by one step fails.
void TestPolicies::support_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("expected");

    QTest::newRow("clipboard 4.2") << int(Policy::ClipboardEnabledPolicy) << "4.2" << false;
    QTest::newRow("clipboard 4.3") << int(Policy::ClipboardEnabledPolicy) << "4.3" << true;
    QTest::newRow("printer 4.3.0") << int(Policy::PrinterRedirectPolicy) << "4.3.0" << true;
    QTest::newRow("sso 4.9") << int(Policy::SSOEnabledPolicy) << "4.9" << false;
    QTest::newRow("sso 5.0") << int(Policy::SSOEnabledPolicy) << "5.0" << true;
    // This type has an upper limit as well: supported in 5.0.9 and gone in 5.1, exactly where
    // WallpaperShowPolicy begins.
    QTest::newRow("deny wallpaper 5.0.9")
        << int(Policy::DenyWallpaperShowPolicy) << "5.0.9" << true;
    QTest::newRow("deny wallpaper 5.1") << int(Policy::DenyWallpaperShowPolicy) << "5.1" << false;
    QTest::newRow("deny wallpaper 6.0") << int(Policy::DenyWallpaperShowPolicy) << "6.0" << false;
    QTest::newRow("wallpaper 5.0.9") << int(Policy::WallpaperShowPolicy) << "5.0.9" << false;
    QTest::newRow("wallpaper 5.1") << int(Policy::WallpaperShowPolicy) << "5.1" << true;
    QTest::newRow("bandwith 5.9") << int(Policy::VideoBandwithLimitPolicy) << "5.9" << false;
    // A version with a single part is accepted, and 6 already reaches the limit that 5.9 misses.
    QTest::newRow("bandwith 6") << int(Policy::VideoBandwithLimitPolicy) << "6" << true;
    QTest::newRow("technology 6.0.9")
        << int(Policy::DirectoryRedirectTechnologyPolicy) << "6.0.9" << false;
    QTest::newRow("technology 6.1")
        << int(Policy::DirectoryRedirectTechnologyPolicy) << "6.1" << true;
    QTest::newRow("lock 7.0") << int(Policy::SessionOnLockPolicy) << "7.0" << false;
    // The third part counts, so 7.0 is too low for 7.0.1, while a further .0 at the end does not
    // change the result.
    QTest::newRow("lock 7.0.1") << int(Policy::SessionOnLockPolicy) << "7.0.1" << true;
    QTest::newRow("lock 7.0.1.0") << int(Policy::SessionOnLockPolicy) << "7.0.1.0" << true;
    // An empty version supports neither the type with the lowest limit tested here nor the one
    // with the highest.
    QTest::newRow("clipboard empty") << int(Policy::ClipboardEnabledPolicy) << "" << false;
    QTest::newRow("lock empty") << int(Policy::SessionOnLockPolicy) << "" << false;
    QTest::newRow("UNKNOWN") << int(Policy::UNKNOWN) << "7" << false;
    QTest::newRow("30") << 30 << "7" << false;
}

void TestPolicies::support()
{
    QFETCH(int, type);
    QFETCH(QString, version);
    QFETCH(bool, expected);
    // The column holds a plain int, which also allows the row with 30, a number that has no
    // enumerator.
    QCOMPARE(Policy::isSupported(Policy::Type(type), version), expected);
}

void TestPolicies::defaults_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");

    // Indexed by type number like the names in typeNames(), so value 14, "16bit", belongs to
    // ColorDepthPolicy. A default does not depend on support: SessionOnLockPolicy is unsupported
    // in 7.0 and still has "0".
    const QStringList values = {"1",        "1",        "1",        "1",       "320-2560x240-1440",
                                "1",        "disabled", "0",        "enabled", "disabled",
                                "disabled", "enabled",  "auto",     "1",       "16bit",
                                "auto",     "-1",       "disabled", "0",       "0",
                                "-1",       "0",        "0",        "enabled", "disabled",
                                "0",        "0",        "0",        "",        "0"};
    for (int type = 0; type < values.size(); ++type)
        QTest::newRow(qPrintable(Policy::getTypeName(type))) << type << "7.0" << values.at(type);
    // This default changes with the version: "1" below 5.0 and "0" from 5.0 on. An empty version
    // counts as an old one and gives "1".
    QTest::newRow("sso below 5") << int(Policy::SSOEnabledPolicy) << "4.3"
                                 << "1";
    QTest::newRow("sso empty version") << int(Policy::SSOEnabledPolicy) << ""
                                       << "1";
    QTest::newRow("sso 5.0") << int(Policy::SSOEnabledPolicy) << "5.0"
                             << "0";
    // Numbers without a policy give an empty text. That alone does not mark them as unknown, since
    // DirectoryRedirectTechnologyPolicy also has an empty default.
    QTest::newRow("UNKNOWN") << -1 << "7.0"
                             << "";
    QTest::newRow("30") << 30 << "7.0"
                        << "";
}

void TestPolicies::defaults()
{
    QFETCH(int, type);
    QFETCH(QString, version);
    QFETCH(QString, expected);
    QCOMPARE(Policy::getDefaultValue(type, version), expected);
}

void TestPolicies::find()
{
    auto policy = [](const QString &type, const QString &value) {
        Policy p;
        p.type = type;
        p.value = value;
        return p;
    };

    // Starts as true so that the check proves find() resets it when the default is returned.
    bool found = true;
    QCOMPARE(Policy::find({}, Policy::ColorDepthPolicy, "7", &found), QStringLiteral("16bit"));
    QVERIFY(!found);

    const QList<Policy> list = {
        policy("colordepthpolicy", "8bit"), policy("ColorDepthPolicy", "24bit"),
        policy("ColorDepthPolicy", "32bit"), policy("VideoBandwithLimitPolicy", "100")};
    // The lower-case entry is skipped because names must match exactly, and the first of the two
    // remaining entries wins, so 24bit is returned and not 32bit.
    QCOMPARE(Policy::find(list, Policy::ColorDepthPolicy, "7", &found), QStringLiteral("24bit"));
    QVERIFY(found);
    // A value sent by the broker is used as it is, even though this type is not supported in 4.3.
    // The version matters for the default alone.
    QCOMPARE(Policy::find(list, Policy::VideoBandwithLimitPolicy, "4.3", &found),
             QStringLiteral("100"));
    QVERIFY(found);

    // The list is not empty but has no entry of this type, so the default for 6.1 applies, which
    // is "0".
    QCOMPARE(Policy::find({policy("ColorDepthPolicy", "24bit")}, Policy::SSOEnabledPolicy, "6.1",
                          &found),
             QStringLiteral("0"));
    QVERIFY(!found);
    // The found pointer may be left out when the caller does not need to know where the value came
    // from.
    QCOMPARE(Policy::find({}, Policy::SSOEnabledPolicy, "4.3"), QStringLiteral("1"));
}

void TestPolicies::readFromJson()
{
    Policy p;
    QVERIFY(p.fromText(R"({"type":"SessionOnLockPolicy","value":"1","extra":2})"));
    QCOMPARE(p.type, QStringLiteral("SessionOnLockPolicy"));
    QCOMPARE(p.value, QStringLiteral("1"));

    Policy missing;
    // Both keys are required, so a policy without a value is refused. The next check shows that a
    // policy wrapped in an array is refused too.
    QVERIFY(!missing.fromText(R"({"type":"SessionOnLockPolicy"})"));
    QVERIFY(!missing.fromText(R"([{"type":"a","value":"b"}])"));
    // A default policy writes both keys with empty texts, so the written form always has the keys
    // that reading requires.
    QCOMPARE(Policy().toText(false), QByteArray(R"({"type":"","value":""})"));
}

QTEST_GUILESS_MAIN(TestPolicies)
#include "tst_policies.moc"
