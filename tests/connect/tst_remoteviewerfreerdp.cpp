/*
 * Tests how viewer objects turn connection data, policies and a program version into xfreerdp
 * arguments. Most tests take a viewer from bareViewer() or from a shared case, set its public
 * fields, call prepare(), then compare the argument list and the captured log lines. Fields such
 * as versionText have to be set before prepare(), because that call picks the dialect and builds
 * the arguments. Other tests go further and start a fake or the real xfreerdp, which relies on the
 * environment made by initTestCase(). The settings file is shared by the whole test object, so a
 * test that writes it has to empty it again.
 */
#include "remoteviewerfreerdp.h"
#include "tst_remoteviewerfreerdp_cases.h"

#include "connectfixture.h"
#include "executablefinder.h"
#include "fakeviewers.h"
#include "freerdpprobe.h"
#include "logcapture.h"
#include "selvarinerestapi_4_3_0_policies.h"
#include "settingsfile.h"
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"
#include "touchmemorystate.h"
#include "translatabletext.h"
#include "versionnumber.h"
#include "viewerfixtures.h"
#include "workplace.h"
#include "xvfbserver.h"

#include <QMetaProperty>
#include <QProcess>
#include <QtTest>

#include <memory>

// The FreeRDP command line in both dialects with the WinNet library missing: the hand-
// written goldens, each policy's values, the dialect chosen by the program's version, Debian's
// real FreeRDP 2 reading what the FreeRDP 2 dialect builds, and the connection task's start.
class TestRemoteViewerFreeRDP : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these two by name, before the first test and after the last. When
    // initTestCase() fails, the tests themselves are not run.
    void initTestCase();
    void cleanupTestCase();

    // Qt Test pairs a slot with the one of the same name plus "_data" and runs the test once for
    // each row that slot adds. Renaming one means renaming both.
    void constructors_data();
    void constructors();
    void factoryKeepsOneViewer();
    void versionAndDialect_data();
    void versionAndDialect();
    void remoteGuard_data();
    void remoteGuard();
    void goldens_data();
    void goldens();
    void logLines_data();
    void logLines();
    void policyValues_data();
    void policyValues();
    void soundFromSettings_data();
    void soundFromSettings();
    void startedForReal_data();
    void startedForReal();
    void taskLogsDialect_data();
    void taskLogsDialect();
    void realVersion();
    void realVersionWithoutDisplay();
    void realParser_data();
    void realParser();

private:
    // every temporary file of the test and of the programs it starts lands here
    QTemporaryDir tmp;
    // Lives as long as the test object, so its content carries over from one test to the next.
    SettingsFile settings;
    XvfbServer xvfb;
};

namespace {

using Policy = SelvarineRestApi_4_3_0_policies;

// The values that must not show up in a log. logLines() and taskLogsDialect() search their
// captured log for them.
QStringList secrets()
{
    return {ViewerFixtures::password(), CasePin};
}

// "Type=value" entries of a row into the broker's policy list.
QList<Policy> policies(const QStringList &entries)
{
    QList<Policy> list;
    for (const QString &entry : entries) {
        Policy policy;
        // The split is at the first "=". The value keeps its blanks and any further "=", so
        // "ClipboardEnabledPolicy= 0 " gives the value " 0 ", which lets rows test how blanks are
        // handled.
        policy.type = entry.section(QLatin1Char('='), 0, 0);
        policy.value = entry.section(QLatin1Char('='), 1);
        list.append(policy);
    }
    return list;
}

// Sets transport parameters by their JSON names.
void setParams(SelvarineRestApi_4_0_0_transportParams &params, const QVariantMap &values)
{
    // The properties are reached through the meta-object, so a row can name any of them as text
    // and needs no code of its own here.
    const QMetaObject &meta = SelvarineRestApi_4_0_0_transportParams::staticMetaObject;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // An unknown name gives index -1 and an invalid property, so a misspelt key in a row fails
        // the check below. That check returns from this helper alone: the test is marked as
        // failed, but its caller carries on.
        const QMetaProperty property = meta.property(meta.indexOfProperty(qPrintable(it.key())));
        QVERIFY2(property.isValid() && property.writeOnGadget(&params, it.value()),
                 qPrintable(it.key()));
    }
}

// A FreeRDP 3 viewer whose transport parameters add nothing on their own and whose broker knows
// no policy: its arguments are "/clipboard", the title, the certificate and the server, so what
// a row adds shows alone.
std::unique_ptr<RemoteViewerFreeRDP> bareViewer()
{
    // versionText is left alone here. A test that depends on a certain FreeRDP 3 release sets it
    // before prepare().
    auto viewer = std::make_unique<RemoteViewerFreeRDP3>();
    viewer->apiVersion = QStringLiteral("4.0");
    viewer->connectionInfo.transport = QStringLiteral("RDPTransport");
    viewer->connectionInfo.host = QStringLiteral("10.0.0.5");
    viewer->connectionInfo.transportParams.redirectAudio = false;
    viewer->connectionInfo.transportParams.compression = false;
    return viewer;
}

// The arguments without the three that no policy changes.
QStringList withoutFixedArguments(QStringList arguments)
{
    // removeOne() drops the first equal entry, does nothing when there is none and keeps the order
    // of the rest. "/cert:ignore" is the FreeRDP 3 spelling, so the helper suits viewers that end
    // up in that dialect; FreeRDP 2 has "/cert-ignore".
    for (const char *fixed : {"/t:VDI-Connection", "/cert:ignore", "/v:10.0.0.5"})
        arguments.removeOne(QLatin1String(fixed));
    return arguments;
}

QString dialectName(int dialect)
{
    return QStringLiteral("FreeRDP %1").arg(dialect);
}

} // namespace

// Each check is a precondition of the later tests, and its message says what the machine lacks.
void TestRemoteViewerFreeRDP::initTestCase()
{
    QVERIFY2(tmp.isValid(), "no temporary folder");
    // Set before any program is started, because child processes inherit the environment they find
    // at their start.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY2(settings.isValid(), "no temporary settings folder");
    QString error;
    // the own viewer's Vitamin library is found, the WinNet library of FreeRDP's channel is not
    QVERIFY2(TouchMemoryState::useLibraries(QString(), QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    QVERIFY2(!FreeRdpProbe::programPath().isEmpty(),
             "this test needs Debian's xfreerdp (package freerdp2-x11)");
    // The real xfreerdp needs a display even to tell its version, as realVersionWithoutDisplay()
    // shows, so the server has to run before the tests that ask for it.
    QVERIFY2(xvfb.start(), qPrintable(QStringLiteral("this test needs an X server for xfreerdp: %1")
                                          .arg(xvfb.errorString())));
}

void TestRemoteViewerFreeRDP::cleanupTestCase()
{
    xvfb.stop();
}

void TestRemoteViewerFreeRDP::constructors_data()
{
    QTest::addColumn<int>("dialect");
    QTest::addColumn<bool>("freeRdp3");

    // 0 stands for the base class, which has no dialect number of its own in this test and starts
    // out with the FreeRDP 3 syntax.
    QTest::newRow("RemoteViewerFreeRDP") << 0 << true;
    QTest::newRow("RemoteViewerFreeRDP2") << 2 << false;
    QTest::newRow("RemoteViewerFreeRDP3") << 3 << true;
}

void TestRemoteViewerFreeRDP::constructors()
{
    QFETCH(int, dialect);

    // prepare() is not called here, so the checks below see what the constructors alone have set.
    std::unique_ptr<RemoteViewerFreeRDP> viewer;
    if (dialect == 2)
        viewer.reset(new RemoteViewerFreeRDP2);
    else if (dialect == 3)
        viewer.reset(new RemoteViewerFreeRDP3);
    else
        viewer.reset(new RemoteViewerFreeRDP);
    QCOMPARE(viewer->executableName, QStringLiteral("xfreerdp"));
    QVERIFY(viewer->queryVersion);
    QCOMPARE(viewer->versionArguments, QStringList{QStringLiteral("--version")});
    // QTEST compares with the named column of the current row, which is why "freeRdp3" is not
    // fetched above.
    QTEST(viewer->freeRdp3Syntax, "freeRdp3");
    QVERIFY(viewer->getViewerName().isEqual(TranslatableText("RemoteViewerFreeRDP", "FreeRDP")));
}

void TestRemoteViewerFreeRDP::factoryKeepsOneViewer()
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.transport = QStringLiteral("RDPTransport");
    info.host = QStringLiteral("10.0.0.5");
    info.transportParams.username = QStringLiteral("alice");
    info.policies = policies({QStringLiteral("ClipboardEnabledPolicy=0")});

    const QList<RemoteViewer *> viewers = RemoteViewer::createFreeRDP(info, QStringLiteral("7.0"));
    // Takes ownership before the first check, since a failing check returns from the test at once.
    // value(0) gives null for an empty list, so the size can be checked afterwards.
    const std::unique_ptr<RemoteViewer> owned(viewers.value(0));
    QCOMPARE(viewers.size(), 1);
    // The factory is given no program version, so it has to settle on one class: the FreeRDP 3
    // one, which prepare() can still switch to the other syntax.
    auto *viewer = dynamic_cast<RemoteViewerFreeRDP3 *>(viewers.first());
    QVERIFY(viewer);
    QCOMPARE(viewer->apiVersion, QStringLiteral("7.0"));
    QVERIFY(viewer->connectionInfo == info);
    // the viewer's copy is its own: the task rewrites it for a local proxy
    info.host = QStringLiteral("10.9.9.9");
    QCOMPARE(viewer->connectionInfo.host, QStringLiteral("10.0.0.5"));
}

void TestRemoteViewerFreeRDP::versionAndDialect_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("freeRdp3");

    // The first three rows start with the class of the other dialect, so they pass only if the
    // version in the output overrides what the class has set.
    QTest::newRow("3.5.1 in a FreeRDP 2 viewer")
        << QByteArray("This is FreeRDP version 3.5.1 (3.5.1)\n") << 2 << "3.5.1" << true;
    QTest::newRow("2.11.2 in a FreeRDP 3 viewer")
        << QByteArray("This is FreeRDP version 2.11.2 (2.11.2)\n") << 3 << "2.11.2" << false;
    QTest::newRow("bare 2.11.7 in a FreeRDP 3 viewer")
        << QByteArray("2.11.7\n") << 3 << "2.11.7" << false;
    QTest::newRow("nothing keeps FreeRDP 3") << QByteArray() << 3 << "" << true;
    QTest::newRow("nothing keeps FreeRDP 2") << QByteArray() << 2 << "" << false;
    // Without a digit there is no version to read, so the number comes out empty and the dialect
    // of the class stays.
    QTest::newRow("no digit keeps FreeRDP 2")
        << QByteArray("This is FreeRDP version unknown\n") << 2 << "" << false;
    // Here a version is read, 0.9, but its major number 0 chooses no dialect, so the viewer keeps
    // the one it had.
    QTest::newRow("version 0 keeps FreeRDP 2")
        << QByteArray("This is FreeRDP version 0.9\n") << 2 << "0.9" << false;
}

void TestRemoteViewerFreeRDP::versionAndDialect()
{
    QFETCH(QByteArray, output);
    QFETCH(int, dialect);
    QFETCH(QString, version);

    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(!programs.install(QStringLiteral("xfreerdp")).isEmpty());
    QVERIFY(programs.setVersionOutput(QStringLiteral("xfreerdp"), output));

    std::unique_ptr<RemoteViewerFreeRDP> viewer =
        caseViewer(freeRdpCase(QStringLiteral("no-policies")), dialect);
    // The finder gets the viewer's own program name and version arguments, so a wrong value in one
    // of them would show up here too.
    ExecutableFinder finder(ExecutableFinder::Params{
        viewer->executableName, {}, viewer->queryVersion, viewer->versionArguments});
    viewer->versionText = finder.search().version;
    QCOMPARE(viewer->getViewerVersionNumber().toString(), version);
    QVERIFY(viewer->prepare());
    QTEST(viewer->freeRdp3Syntax, "freeRdp3");
    // The flag alone would not prove that the arguments follow it. "/cert:ignore" belongs to the
    // FreeRDP 3 syntax, so it has to be present exactly when the flag is set.
    QTEST(viewer->arguments.contains(QStringLiteral("/cert:ignore")), "freeRdp3");
}

void TestRemoteViewerFreeRDP::remoteGuard_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<bool>("remoteGuard");

    QTest::newRow("3.8.1") << "This is FreeRDP version 3.8.1 (x)" << false;
    QTest::newRow("3.9") << "This is FreeRDP version 3.9 (x)" << true;
    // Guards against comparing versions as text, where "3.10.0" would sort before "3.9" because
    // "1" comes before "9".
    QTest::newRow("3.10.0 is later than 3.9") << "This is FreeRDP version 3.10.0 (x)" << true;
    QTest::newRow("4.0") << "This is FreeRDP version 4.0 (x)" << true;
}

void TestRemoteViewerFreeRDP::remoteGuard()
{
    QFETCH(QString, versionText);
    QFETCH(bool, remoteGuard);

    LogCapture log;
    QVERIFY(log.isValid());
    std::unique_ptr<RemoteViewerFreeRDP> viewer = bareViewer();
    viewer->kerberosAuth = true;
    viewer->versionText = versionText;
    QVERIFY(viewer->prepare());
    // The first two arguments show presence and position at once. With 3.9 "+remoteGuard" comes
    // right after the package list; with 3.8.1 it is left out and "/clipboard" moves up to second
    // place.
    QCOMPARE(
        viewer->arguments.mid(0, 2),
        (QStringList{QStringLiteral("/auth-pkg-list:kerberos"),
                     remoteGuard ? QStringLiteral("+remoteGuard") : QStringLiteral("/clipboard")}));
    QCOMPARE(log.linesContaining(QStringLiteral("+remoteGuard needed but not supported")).size(),
             remoteGuard ? 0 : 1);
}

void TestRemoteViewerFreeRDP::goldens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dialect");

    // Every case is run in both dialects, so "no-policies" becomes the rows "no-policies, FreeRDP
    // 3" and "no-policies, FreeRDP 2". A case added to the shared list is picked up here without a
    // change.
    for (const FreeRdpCase &testCase : freeRdpCases()) {
        for (int dialect : {3, 2})
            QTest::addRow("%s, %s", qPrintable(testCase.name), qPrintable(dialectName(dialect)))
                << testCase.name << dialect;
    }
}

void TestRemoteViewerFreeRDP::goldens()
{
    QFETCH(QString, name);
    QFETCH(int, dialect);

    // The helper returns an empty string on success and otherwise the text to show.
    const QString failure = checkAgainstGolden(freeRdpCase(name), dialect);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestRemoteViewerFreeRDP::logLines_data()
{
    // "warnings" and "errors" are the complete lists for their level, in order. An extra line
    // fails a row just as a missing one does.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("errors");

    // One policy text with several bad rules, each reported with the rule it came from. In
    // [1,-1,xyz,0,1] two fields are reported one after the other, first -1 as skipped, then xyz as
    // wrong. 70000 is 0x11170 and would not fit the four hex digits in which "/usb:id:" writes an
    // id.
    QTest::newRow("USB rules") << "usb-rules" << 3
                               << QStringList{
                                      "FreeRDP USB policy. Skipped [-1] in [1,-1,xyz,0,1]",
                                      "FreeRDP USB policy. Wrong value [xyz] in [1,-1,xyz,0,1]",
                                      "FreeRDP USB policy. Wrong rule size [1,2]",
                                      "FreeRDP USB policy. Out of limit value [70000] in "
                                      "[1,1,70000,0,1]",
                                      "FreeRDP USB policy. Rule is not allowed [1,2,3,4,0]",
                                  }
                               << QStringList();
    QTest::newRow("smart card forbidden")
        << "smartcard-forbidden" << 2
        << QStringList{"Smartcard redirection disabled by policy, RDP smartcard logon unavailable"}
        << QStringList();
    // Without a known version the viewer stays with FreeRDP 3, but it does not assume that
    // "+remoteGuard" is supported, so it warns.
    QTest::newRow("Kerberos, FreeRDP 3 of unknown version")
        << "kerberos" << 3 << QStringList{"+remoteGuard needed but not supported"} << QStringList();
    QTest::newRow("Kerberos, FreeRDP 2")
        << "kerberos" << 2
        << QStringList{"Kerberos authentication isn't supported in freerdp version 2"}
        << QStringList();
    QTest::newRow("serial ports") << "transport-flags" << 3 << QStringList()
                                  << QStringList{
                                         "!!! NOT IMPLEMENTED !!! : redirectSerials == true"};
    QTest::newRow("ZOLT printers")
        << "zolt-without-policies" << 2 << QStringList()
        << QStringList{"!!! NOT IMPLEMENTED !!! : redirectAllPrinters == false"};
    QTest::newRow("nothing to say") << "no-policies" << 3 << QStringList() << QStringList();
}

void TestRemoteViewerFreeRDP::logLines()
{
    QFETCH(QString, name);
    QFETCH(int, dialect);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, errors);

    // Has to exist before prepare(), which writes the lines that are checked.
    LogCapture log;
    QVERIFY(log.isValid());
    QVERIFY(caseViewer(freeRdpCase(name), dialect)->prepare());
    QCOMPARE(log.linesAtLevel(QStringLiteral("WARNING")), warnings);
    QCOMPARE(log.linesAtLevel(QStringLiteral("ERROR")), errors);
    // Smart card and password cases pass through here, so a log line that printed the raw
    // arguments would be caught.
    const QStringList leaks = log.leakedSecrets(secrets());
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

void TestRemoteViewerFreeRDP::policyValues_data()
{
    QTest::addColumn<QStringList>("policyList");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<bool>("kerberos");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("warning");

    const QVariantMap none;
    const QString clipboard = QStringLiteral("/clipboard");
    // Puts the two rarely used columns last, where they can have defaults, and streams the values
    // in the order of the columns above.
    auto row = [&](const char *name, const QStringList &list, const QVariantMap &params,
                   const QStringList &expected, bool kerberos = false,
                   const QString &warning = QString()) {
        QTest::newRow(name) << list << params << kerberos << expected << warning;
    };

    // Blanks around a value are ignored, so " 0 " turns the clipboard off. Any other value, even
    // "OFF", leaves it on.
    row("clipboard 0", {"ClipboardEnabledPolicy= 0 "}, none, {"-clipboard"});
    row("clipboard, any other value", {"ClipboardEnabledPolicy=OFF"}, none, {clipboard});

    // "Over the flag" rows set a transport parameter that disagrees with the policy, and the
    // policy wins. Here the printer name P1 must not appear, because "all" gives a bare
    // "/printer".
    row("printers all, over the flag", {"PrinterRedirectPolicy= All "},
        {{"redirectPrinters", true}, {"printerString", "P1"}}, {clipboard, "/printer"});
    row("printers user_select", {"PrinterRedirectPolicy=USER_SELECT"}, none,
        {clipboard, "/printer"});
    row("printers disabled, over the flag", {"PrinterRedirectPolicy=disabled"},
        {{"redirectPrinters", true}, {"printerString", "P1"}}, {clipboard});

    // The home policy has three outcomes: "/home-drive" when it is absent, "+home-drive" when
    // enabled and no argument when disabled.
    row("drives without the home policy", {"DirectoryRedirectPolicy=Enabled"}, none,
        {clipboard, "/drive:media,/media", "/home-drive"});
    row("drives with the home drive",
        {"DirectoryRedirectPolicy=enabled", "UserHomeDirectoryRedirectPolicy=ENABLED"}, none,
        {clipboard, "/drive:media,/media", "+home-drive"});
    row("drives without the home drive",
        {"DirectoryRedirectPolicy=enabled", "UserHomeDirectoryRedirectPolicy=disabled"}, none,
        {clipboard, "/drive:media,/media"});
    row("drives disabled, over the flag", {"DirectoryRedirectPolicy=disabled"},
        {{"redirectDrives", true}}, {clipboard});

    row("compression without a level policy", {"CompressionPolicy=enabled"}, none,
        {clipboard, "+compression"});
    row("compression level 0", {"CompressionPolicy=enabled", "CompressionLevelPolicy=0"}, none,
        {clipboard, "+compression", "/compression-level:0"});
    row("compression level 2", {"CompressionPolicy=enabled", "CompressionLevelPolicy= 2"}, none,
        {clipboard, "+compression", "/compression-level:2"});
    // A level outside the accepted ones drops just the level argument; compression itself stays
    // on.
    row("compression level 3 is no level",
        {"CompressionPolicy=enabled", "CompressionLevelPolicy=3"}, none,
        {clipboard, "+compression"});
    row("compression disabled, over the flag", {"CompressionPolicy=Disabled"},
        {{"compression", true}}, {clipboard, "-compression"});
    // An unknown value still displaces the flag: neither "+compression" nor "-compression" is
    // added. "disabled" in the row above differs, as it adds the explicit minus form.
    row("compression unknown, over the flag", {"CompressionPolicy=auto"}, {{"compression", true}},
        {clipboard});

    // One policy steers both switches, so themes and wallpaper change together.
    row("wallpaper shown", {"WallpaperShowPolicy=enabled"}, none,
        {clipboard, "+themes", "+wallpaper"});
    row("wallpaper hidden, over the flag", {"WallpaperShowPolicy=disabled"},
        {{"showWallpaper", true}}, {clipboard, "-themes", "-wallpaper"});
    row("wallpaper unknown, over the flag", {"WallpaperShowPolicy=maybe"},
        {{"showWallpaper", true}}, {clipboard});
    // This policy has the opposite sense: enabling it hides the wallpaper. It counts when
    // WallpaperShowPolicy is absent, as the row with both shows.
    row("wallpaper denied", {"DenyWallpaperShowPolicy=enabled"}, none,
        {clipboard, "-themes", "-wallpaper"});
    row("wallpaper not denied", {"DenyWallpaperShowPolicy=DISABLED"}, none,
        {clipboard, "+themes", "+wallpaper"});
    row("the newer wallpaper policy wins",
        {"DenyWallpaperShowPolicy=enabled", "WallpaperShowPolicy=enabled"}, none,
        {clipboard, "+themes", "+wallpaper"});

    row("monitors 1", {"MultipleMonitorsPolicy=1"}, none, {clipboard, "/multimon"});
    row("monitors 2, over the flag", {"MultipleMonitorsPolicy=2"}, {{"multimon", true}},
        {clipboard});

    row("colour depth 32", {"ColorDepthPolicy=32bit"}, none, {clipboard, "/bpp:32"});
    row("colour depth 15, mixed case", {"ColorDepthPolicy= 15BIT "}, none, {clipboard, "/bpp:15"});
    // 8 bit gives no "/bpp" at all, and the 24 of the transport parameter does not come back in
    // its place.
    row("colour depth 8, over the flag", {"ColorDepthPolicy=8bit"}, {{"bpp", "24"}}, {clipboard});

    row("security tls", {"RDPNetSecurityPolicy=TLS"}, none, {clipboard, "/sec:tls"});
    // With Kerberos an explicit "tls" or "rdp" is still passed on, with a warning.
    row("security tls, Kerberos", {"RDPNetSecurityPolicy=tls"}, none,
        {"/auth-pkg-list:kerberos", clipboard, "/sec:tls"}, true,
        "Kerberos authentication isn't supported for /sec:tls");
    row("security rdp, Kerberos", {"RDPNetSecurityPolicy=rdp"}, none,
        {"/auth-pkg-list:kerberos", clipboard, "/sec:rdp"}, true,
        "Kerberos authentication isn't supported for /sec:rdp");
    row("security nla", {"RDPNetSecurityPolicy=nla"}, none, {clipboard, "/sec:nla"});
    row("security auto", {"RDPNetSecurityPolicy=auto"}, none, {clipboard});
    // "auto" normally adds no argument, but together with Kerberos it becomes "/sec:nla".
    row("security auto, Kerberos", {"RDPNetSecurityPolicy=auto"}, none,
        {"/auth-pkg-list:kerberos", clipboard, "/sec:nla"}, true);

    row("fonts enabled", {"AllowFontSmoothPolicy=enabled"}, none, {clipboard, "+fonts"});
    row("fonts disabled", {"AllowFontSmoothPolicy=disabled"}, none, {clipboard, "-fonts"});
    row("fonts unknown", {"AllowFontSmoothPolicy=1"}, none, {clipboard});
    row("composition enabled", {"DesktopCompositionAllowPolicy=Enabled"}, none,
        {clipboard, "+aero"});
    row("composition disabled", {"DesktopCompositionAllowPolicy=disabled"}, none,
        {clipboard, "-aero"});

    // Values match regardless of case and outer blanks, while the argument has a fixed spelling:
    // "Broadband-High" becomes "broadband-high", but "wan" becomes "WAN".
    const QList<QPair<const char *, const char *>> networks{
        {"modem", "/network:modem"},
        {"broadband-low", "/network:broadband-low"},
        {"broadband", "/network:broadband"},
        {"Broadband-High", "/network:broadband-high"},
        {"wan", "/network:WAN"},
        {" LAN ", "/network:LAN"},
        {"auto", "/network:auto"},
    };
    // Streams its columns directly because the row name is formatted, which the lambda above does
    // not do. The order has to match the columns: policies, parameters, Kerberos, expected,
    // warning.
    for (const auto &network : networks)
        QTest::addRow("network %s", network.first)
            << QStringList{QStringLiteral("NetworkTypePolicy=") + network.first} << none << false
            << QStringList{clipboard, network.second} << QString();
    row("network unknown", {"NetworkTypePolicy=satellite"}, none, {clipboard});

    row("USB 1", {"USBRedirectionFilterPolicy= 1 "}, none, {clipboard, "/usb:auto"});
    row("USB 0", {"USBRedirectionFilterPolicy=0"}, none, {clipboard});
    // 010 is read as decimal 10, which is 000a in hex, and not as octal 8. 0x010 is read as hex
    // and gives 0010. The "x" fields cause no warning, unlike "xyz" in the log test.
    row("USB, a leading zero is still decimal", {"USBRedirectionFilterPolicy=x,010,0x010,x,1"},
        none, {clipboard, "/usb:id:000a:0010"});
    // The only rule ends in 0 and is refused, so no "/usb" argument is left, not even an empty
    // one.
    row("USB, no rule contributes", {"USBRedirectionFilterPolicy=1,2,3,4,0"}, none, {clipboard},
        false, "FreeRDP USB policy. Rule is not allowed [1,2,3,4,0]");

    // bareViewer() has turned audio off, and the policy turns on both directions. The ALSA names
    // come from the default of the alsa parameter, which the viewer leaves untouched.
    row("sound 1, over the flag", {"SoundRedirectionPolicy=1"}, none,
        {clipboard, "/sound:sys:alsa", "/microphone:sys:alsa"});
    row("sound 0, over the flag", {"SoundRedirectionPolicy=0"}, {{"redirectAudio", true}},
        {clipboard});
}

void TestRemoteViewerFreeRDP::policyValues()
{
    QFETCH(QStringList, policyList);
    QFETCH(QVariantMap, params);
    QFETCH(bool, kerberos);
    QFETCH(QString, warning);

    LogCapture log;
    QVERIFY(log.isValid());
    std::unique_ptr<RemoteViewerFreeRDP> viewer = bareViewer();
    viewer->connectionInfo.policies = policies(policyList);
    setParams(viewer->connectionInfo.transportParams, params);
    viewer->kerberosAuth = kerberos;
    // From 3.9 on "+remoteGuard" is supported, so the Kerberos rows do not get the extra warning
    // about it. The argument itself is taken out below, since remoteGuard() covers it.
    viewer->versionText = QStringLiteral("3.9.0");
    QVERIFY(viewer->prepare());
    viewer->arguments.removeOne(QStringLiteral("+remoteGuard"));
    QTEST(withoutFixedArguments(viewer->arguments), "expected");
    // Rows without a warning text demand that no warning is logged at all.
    QCOMPARE(log.linesAtLevel(QStringLiteral("WARNING")),
             warning.isEmpty() ? QStringList() : QStringList{warning});
}

void TestRemoteViewerFreeRDP::soundFromSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("alsa");
    QTest::addColumn<QStringList>("expected");

    // The quotes keep the blanks in the INI value, yet the argument is "pulse" without them. The
    // key changes the sound output alone; the microphone still follows the alsa flag.
    QTest::newRow("RDPSound") << QByteArray("[Global]\nRDPSound=\" pulse \"\n") << "RDPTransport"
                              << true << QStringList{"/sound:pulse", "/microphone:sys:alsa"};
    // A key that is present but empty is not the same as a missing one: it gives a bare "/sound"
    // even though alsa is set.
    QTest::newRow("RDPSound empty") << QByteArray("[Global]\nRDPSound=\n") << "RDPTransport" << true
                                    << QStringList{"/sound", "/microphone:sys:alsa"};
    QTest::newRow("no alsa, no key")
        << QByteArray() << "RDPTransport" << false << QStringList{"/sound", "/microphone"};
    // With both keys present, the ZOLT transport takes "oss" from its own key and not "pulse" from
    // the general one.
    QTest::newRow("RDPSoundZOLT on ZOLT")
        << QByteArray("[Global]\nRDPSound=pulse\nRDPSoundZOLT=oss\n") << "ZOLTTransport" << false
        << QStringList{"/sound:oss", "/microphone"};
    QTest::newRow("RDPSoundZOLT is not for RDP")
        << QByteArray("[Global]\nRDPSoundZOLT=oss\n") << "RDPTransport" << true
        << QStringList{"/sound:sys:alsa", "/microphone:sys:alsa"};
}

void TestRemoteViewerFreeRDP::soundFromSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, transport);
    QFETCH(bool, alsa);

    QVERIFY(settings.write(ini));
    std::unique_ptr<RemoteViewerFreeRDP> viewer = bareViewer();
    viewer->connectionInfo.transport = transport;
    viewer->connectionInfo.transportParams.redirectAudio = true;
    viewer->connectionInfo.transportParams.alsa = alsa;
    // The result is kept and checked only after the settings file is emptied. A check right here
    // could return early and leave the sound keys to the tests that follow.
    const bool prepared = viewer->prepare();
    QVERIFY(settings.write(QByteArray()));
    QVERIFY(prepared);
    QStringList sound = withoutFixedArguments(viewer->arguments);
    sound.removeOne(QStringLiteral("/clipboard"));
    QTEST(sound, "expected");
}

void TestRemoteViewerFreeRDP::startedForReal_data()
{
    QTest::addColumn<int>("dialect");
    QTest::newRow("FreeRDP 3") << 3;
    QTest::newRow("FreeRDP 2") << 2;
}

void TestRemoteViewerFreeRDP::startedForReal()
{
    QFETCH(int, dialect);

    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    const QString program = programs.install(QStringLiteral("xfreerdp"));
    QVERIFY(!program.isEmpty());

    // blanks, "%", "|" and "#" in the title and the printer
    std::unique_ptr<RemoteViewerFreeRDP> viewer =
        caseViewer(freeRdpCase(QStringLiteral("transport-flags")), dialect);
    viewer->executablePath = program;
    QVERIFY(viewer->prepare());

    // as the connection task starts it
    qint64 pid = 0;
    // The arguments are passed as a list with no shell between, so each one has to arrive as a
    // single entry whatever characters it holds.
    QVERIFY(QProcess::startDetached(viewer->executablePath, viewer->arguments, QString(), &pid));
    // A detached start does not wait for the program, so its record has to be awaited before
    // first() is called on the list.
    QVERIFY(programs.waitForRuns(1, QStringLiteral("xfreerdp")));
    const FakeViewerRun run = programs.runs(QStringLiteral("xfreerdp")).first();
    QCOMPARE(run.pid, pid);
    // The first entry of argv is the program itself, so the comparison starts at the second.
    QCOMPARE(run.argv.mid(1), viewer->arguments);
    QVERIFY(run.argv.contains(QStringLiteral("/p:") + ViewerFixtures::password()));
}

void TestRemoteViewerFreeRDP::taskLogsDialect_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<bool>("smartCard");
    QTest::addColumn<QString>("secretArgument");
    QTest::addColumn<int>("dialect");

    QTest::newRow("password, FreeRDP 3")
        << QString() << false << "/p:" + ViewerFixtures::password() << 3;
    // The PIN travels differently in the two dialects: FreeRDP 3 has a smart card logon argument,
    // while FreeRDP 2 receives it as the password in "/p:".
    QTest::newRow("PIN, FreeRDP 3") << QString() << true << "/smartcard-logon:pin:" + CasePin << 3;
    QTest::newRow("PIN, FreeRDP 2")
        << "This is FreeRDP version 2.11.7 (2.11.7)" << true << "/p:" + CasePin << 2;
}

void TestRemoteViewerFreeRDP::taskLogsDialect()
{
    QFETCH(QString, versionText);
    QFETCH(bool, smartCard);
    QFETCH(QString, secretArgument);
    QFETCH(int, dialect);

    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    const QString program = programs.install(QStringLiteral("xfreerdp"));
    QVERIFY(!program.isEmpty());

    // the class of the creator, not the dialect's own: the version decides
    std::unique_ptr<RemoteViewerFreeRDP> viewer =
        caseViewer(freeRdpCase(smartCard ? QStringLiteral("smartcard-allowed")
                                         : QStringLiteral("no-policies")),
                   3);
    viewer->executablePath = program;
    viewer->versionText = versionText;

    auto *task = new TaskWorkplaceConnect(
        TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false});
    // Filling the list by hand lets the task run just its OpenViewer step, with no search for
    // programs before it. After release() the local pointer is null and must not be used again.
    TaskWorkplaceConnectPrivate::get(task)->foundViewers.append(viewer.release());
    fixture.run(task, -1, {TaskWorkplaceConnect::OpenViewer});
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), 1);

    QVERIFY(programs.waitForRuns(1, QStringLiteral("xfreerdp")));
    QVERIFY(programs.runs(QStringLiteral("xfreerdp")).first().argv.contains(secretArgument));

    const QStringList information = fixture.log->linesAtLevel(QStringLiteral("INFO"));
    const QString line = QStringLiteral("Params prepared for FreeRDP %1").arg(dialect);
    // -1 means that the line was not found. Since prepared is checked to be at least 0, "started >
    // prepared" proves both that the start was logged and that it came after the dialect line.
    int prepared = -1;
    int started = -1;
    for (int i = 0; i < information.size(); ++i) {
        if (information.at(i).endsWith(line))
            prepared = i;
        if (information.at(i).contains(QLatin1String("STARTED [PID:")))
            started = i;
    }
    QVERIFY2(prepared >= 0, qPrintable(information.join(QLatin1Char('\n'))));
    QVERIFY(started > prepared);
    // The secret was just found in the program's arguments, so it did pass through the task; the
    // log must still not contain it.
    const QStringList leaks = fixture.log->leakedSecrets(secrets());
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

void TestRemoteViewerFreeRDP::realVersion()
{
    // Starts from the FreeRDP 3 class on purpose, so the FreeRDP 2 syntax checked at the end can
    // come only from the version the real program reports.
    std::unique_ptr<RemoteViewerFreeRDP> viewer =
        caseViewer(freeRdpCase(QStringLiteral("no-policies")), 3);
    ExecutableFinder finder(ExecutableFinder::Params{
        viewer->executableName, {}, viewer->queryVersion, viewer->versionArguments});
    const ExecutableFinder::Info info = finder.search();
    QCOMPARE(info.path, FreeRdpProbe::programPath());
    QVERIFY2(info.version.startsWith(QLatin1String("This is FreeRDP version 2.")),
             qPrintable(info.version));
    viewer->versionText = info.version;
    QCOMPARE(viewer->getViewerVersionNumber().majorVersion(), 2);
    QVERIFY(viewer->prepare());
    QVERIFY(!viewer->freeRdp3Syntax);
    QVERIFY(viewer->arguments.contains(QStringLiteral("/cert-ignore")));
}

void TestRemoteViewerFreeRDP::realVersionWithoutDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    ExecutableFinder finder(ExecutableFinder::Params{
        QStringLiteral("xfreerdp"), {}, true, {QStringLiteral("--version")}});
    const ExecutableFinder::Info info = finder.search();
    // Restored before the first check, because a failing check returns at once and would leave the
    // later tests without a display.
    qputenv("DISPLAY", display);
    QCOMPARE(info.path, FreeRdpProbe::programPath());
    // The program is still found; just its version text is empty.
    QCOMPARE(info.version, QString());

    // With an empty version each class keeps its own dialect, so a FreeRDP 2 program that could
    // not be asked still gets FreeRDP 3 arguments from the FreeRDP 3 class.
    for (int dialect : {3, 2}) {
        std::unique_ptr<RemoteViewerFreeRDP> viewer =
            caseViewer(freeRdpCase(QStringLiteral("no-policies")), dialect);
        viewer->versionText = info.version;
        QVERIFY(viewer->prepare());
        QCOMPARE(viewer->freeRdp3Syntax, dialect == 3);
    }
}

void TestRemoteViewerFreeRDP::realParser_data()
{
    QTest::addColumn<QString>("name");
    // One row per case and no dialect column, because the installed program understands one of the
    // two dialects.
    for (const FreeRdpCase &testCase : freeRdpCases())
        QTest::newRow(qPrintable(testCase.name)) << testCase.name;
}

void TestRemoteViewerFreeRDP::realParser()
{
    QFETCH(QString, name);

    // As with the goldens, an empty string means success and any other text is the reason for the
    // failure.
    const QString failure = checkWithRealFreeRdp(freeRdpCase(name));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Generates main() with an application object and runs the slots. The .moc file is included after
// it because a class with Q_OBJECT is defined in a .cpp file, and its meta-object code has to be
// compiled along with it.
QTEST_MAIN(TestRemoteViewerFreeRDP)

#include "tst_remoteviewerfreerdp.moc"
