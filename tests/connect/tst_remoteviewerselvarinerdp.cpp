#include "fakeviewers.h"
#include "localization.h"
#include "logcapture.h"
#include "logs_cli.h"
#include "networkrequest.h"
#include "processlog.h"
#include "remoteviewerselvarinerdp.h"
#include "settings.h"
#include "settingsfile.h"
#include "touchmemorystate.h"
#include "viewerchecks.h"
#include "viewerfixtures.h"
#include "viewergolden.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// The own viewer's connection URL, item by item, against golden files written by hand; the
// targeted rules; the values that must arrive unchanged; and the program started with it.
class TestRemoteViewerSelvarineRDP : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void golden_data();
    void golden();
    void kerberos_data();
    void kerberos();
    void transportTokenWinsOverSmartcard();
    void smartcardLogon_data();
    void smartcardLogon();
    void smartcardPolicyRefuses();
    void terminalTransports_data();
    void terminalTransports();
    void sound_data();
    void sound();
    void monitorsOnOneScreen_data();
    void monitorsOnOneScreen();
    void sizeAndTitle_data();
    void sizeAndTitle();
    void sslVerifyAndProxy();
    void hostAndPortMakeNoUrl_data();
    void hostAndPortMakeNoUrl();
    void languageAndDebug_data();
    void languageAndDebug();
    void valuesArriveUnchanged_data();
    void valuesArriveUnchanged();
    void correlationIdIsMasked();
    void parameterFile_data();
    void parameterFile();
    void parameterFileCannotBeWritten();
    void startedForReal_data();
    void startedForReal();
    void secretsStayOutOfTheLog();

private:
    QTemporaryDir tmp;
    std::unique_ptr<SettingsFile> settings;
};

using Policy = SelvarineRestApi_4_3_0_policies;
using namespace ViewerChecks;

namespace {

// what a viewer program gets that does not announce that it reads its URL from a file
const QString CommandLineWarning = QStringLiteral(
    "Selvarine Viewer does not announce that it reads its connection URL from a file: the URL "
    "goes on its command line, where other users of this machine can read it");

// The version output's later words of a program that reads its URL from a file.
const QStringList ParameterFile{QStringLiteral("features:"), QStringLiteral("parameter-file")};

// The warnings besides CommandLineWarning.
QStringList otherWarnings(const LogCapture &log)
{
    QStringList warnings = log.linesAtLevel(QStringLiteral("WARNING"));
    warnings.removeAll(CommandLineWarning);
    return warnings;
}

} // namespace

// A check of ViewerChecks holds: it answered no problem.
#define QVERIFY_HOLDS(check)                                                                       \
    do {                                                                                           \
        const QString problem = (check);                                                           \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                          \
    } while (false)

void TestRemoteViewerSelvarineRDP::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    settings = std::make_unique<SettingsFile>();
    QVERIFY(settings->isValid());
    QString error;
    QVERIFY2(TouchMemoryState::useNoLibrary(&error), qPrintable(error));
    // the entry point registers the languages; nothing below it does
    Localization::getInstance()->registerInfo({"en", "English", QString()});
    Localization::getInstance()->registerInfo({"ru", QStringLiteral("Русский"), QString()});
    QCOMPARE(QGuiApplication::screens().size(), 1);
}

void TestRemoteViewerSelvarineRDP::init()
{
    QVERIFY(settings->write(QByteArray()));
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel);
    NetworkRequest::setGlobalIgnoreSslErrors(false);
}

void TestRemoteViewerSelvarineRDP::cleanup()
{
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel);
    NetworkRequest::setGlobalIgnoreSslErrors(false);
}

void TestRemoteViewerSelvarineRDP::golden_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("apiVersion");
    QTest::addColumn<int>("policies");
    QTest::addColumn<QStringList>("information");

    const QStringList none;
    const QStringList oneScreen{"Disable MultipleMonitorsPolicy"};
    // by broker version: no policies, the defaults of each API version
    QTest::newRow("API none") << "api-none"
                              << "6.1.2"
                              << "" << int(NoPolicies) << none;
    for (const char *api : {"5.0", "5.1", "6.0", "6.1", "7.0", "7.0.1"})
        QTest::newRow(qPrintable(QStringLiteral("API %1").arg(QLatin1String(api))))
            << QStringLiteral("api-%1").arg(QLatin1String(api)) << "6.1.2" << api << int(NoPolicies)
            << none;
    // by viewer version: every policy on API 7.0.1
    QTest::newRow("viewer none") << "viewer-none"
                                 << ""
                                 << "7.0.1" << int(AllPolicies) << oneScreen;
    for (const char *version : {"1.7", "1.8", "1.9", "1.10", "1.11", "6.1", "7.0.3"})
        QTest::newRow(qPrintable(QStringLiteral("viewer %1").arg(QLatin1String(version))))
            << QStringLiteral("viewer-%1").arg(QLatin1String(version)) << version << "7.0.1"
            << int(AllPolicies) << oneScreen;
    QTest::newRow("mixed case") << "mixed-case-6.1"
                                << "6.1"
                                << "7.0.1" << int(MixedCasePolicies) << oneScreen;
}

void TestRemoteViewerSelvarineRDP::golden()
{
    QFETCH(QString, name);
    QFETCH(QString, versionText);
    QFETCH(QString, apiVersion);
    QFETCH(int, policies);
    QFETCH(QStringList, information);

    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = makeRdpViewer(versionText, apiVersion, ViewerChecks::PolicySet(policies));
    QVERIFY(viewer->prepare());
    QVERIFY(viewer->prepared);

    QVERIFY_HOLDS(matchesGolden(*viewer, QStringLiteral("rdp"), name));
    QVERIFY_HOLDS(invariantsHold(*viewer));
    QCOMPARE(log.linesAtLevel(QStringLiteral("INFO")), information);
    QCOMPARE(log.linesAtLevel(QStringLiteral("WARNING")), QStringList{CommandLineWarning});
    QCOMPARE(log.linesAtLevel(QStringLiteral("ERROR")), QStringList());
}

void TestRemoteViewerSelvarineRDP::kerberos_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("security");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("viewer 6.1, default security")
        << "6.1"
        << "" << QStringList{"/auth-pkg-list=kerberos", "+remoteGuard=", "/sec=nla", "/cert=ignore"}
        << QStringList{"pwd"} << QStringList();
    QTest::newRow("viewer 1.9, default security")
        << "1.9"
        << "" << QStringList{"/auth-pkg-list=kerberos", "pwd=blowfish:aa9caf6c23cb3101", "/sec=nla"}
        << QStringList{"+remoteGuard"} << QStringList{"+remoteGuard needed but not supported"};
    QTest::newRow("viewer 1.8") << "1.8"
                                << "" << QStringList{"pwd=blowfish:aa9caf6c23cb3101", "/sec=nla"}
                                << QStringList{"/auth-pkg-list", "+remoteGuard"}
                                << QStringList{"Kerberos authentication isn't supported in "
                                               "freerdp version 2"};
    QTest::newRow("security tls") << "6.1"
                                  << "TLS" << QStringList{"+remoteGuard=", "/sec=tls"}
                                  << QStringList{"pwd"}
                                  << QStringList{"Kerberos authentication isn't supported for "
                                                 "/sec:tls"};
    QTest::newRow("security rdp") << "6.1"
                                  << "rdp" << QStringList{"+remoteGuard=", "/sec=rdp"}
                                  << QStringList{"pwd"}
                                  << QStringList{"Kerberos authentication isn't supported for "
                                                 "/sec:rdp"};
    QTest::newRow("security nla") << "6.1"
                                  << " Nla " << QStringList{"+remoteGuard=", "/sec=nla"}
                                  << QStringList{"pwd"} << QStringList();
}

void TestRemoteViewerSelvarineRDP::kerberos()
{
    QFETCH(QString, versionText);
    QFETCH(QString, security);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, warnings);

    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = makeRdpViewer(versionText, QStringLiteral("7.0.1"));
    viewer->kerberosAuth = true;
    if (!security.isEmpty())
        viewer->connectionInfo.policies
            << ViewerFixtures::policy(Policy::RDPNetSecurityPolicy, security);
    QVERIFY(viewer->prepare());

    const QStringList items = plainItems(*viewer);
    QVERIFY_HOLDS(inOrder(items, expected));
    for (const QString &key : absent)
        QVERIFY2(itemsWithKey(items, key).isEmpty(), qPrintable(key));
    // without a secret there is no password in the URL either
    QCOMPARE(QUrl(plainUrl(*viewer)).password(), QString());
    QCOMPARE(otherWarnings(log), warnings);
    QVERIFY_HOLDS(invariantsHold(*viewer));
}

void TestRemoteViewerSelvarineRDP::transportTokenWinsOverSmartcard()
{
    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = makeRdpViewer(QStringLiteral("6.1"), QStringLiteral("7.0.1"));
    viewer->connectionInfo.ssa.transport_token = ViewerFixtures::transportToken();
    viewer->smartcardName = QStringLiteral("Token 1");
    viewer->pin = ViewerFixtures::pin();
    QVERIFY(viewer->prepare());

    const QStringList items = plainItems(*viewer);
    QCOMPARE(itemsWithKey(items, QStringLiteral("pwd")),
             QStringList{"pwd=blowfish:d6819a3d96781b53"});
    for (const QString &key : {"/smartcard-logon", "/smartcard-logon:pin", "+password-is-pin"})
        QVERIFY2(itemsWithKey(items, key).isEmpty(), qPrintable(key));
    QCOMPARE(otherWarnings(log), QStringList());
    QVERIFY_HOLDS(invariantsHold(*viewer));
}

void TestRemoteViewerSelvarineRDP::smartcardLogon_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("versionText");

    QTest::newRow("no version") << "smartcard-none"
                                << "";
    QTest::newRow("viewer 6.0") << "smartcard-6.0"
                                << "6.0";
    QTest::newRow("viewer 6.1") << "smartcard-6.1"
                                << "6.1";
}

void TestRemoteViewerSelvarineRDP::smartcardLogon()
{
    QFETCH(QString, name);
    QFETCH(QString, versionText);

    LogCapture log;
    QVERIFY(log.isValid());
    // allowed through the transport parameters: API 5.0 knows no smart-card policy yet
    const auto viewer = makeRdpViewer(versionText, QStringLiteral("5.0"));
    viewer->smartcardName = QStringLiteral("Token 1");
    viewer->pin = ViewerFixtures::pin();
    viewer->smartcardDriverPath = QStringLiteral("/usr/lib/x86_64-linux-gnu/librtpkcs11ecp.so");
    viewer->connectionInfo.transportParams.redirectSmartcards = true;
    viewer->connectionInfo.transportParams.smartcardString = QStringLiteral("Token 1");
    QVERIFY(viewer->prepare());

    QVERIFY_HOLDS(matchesGolden(*viewer, QStringLiteral("rdp"), name));
    QVERIFY_HOLDS(invariantsHold(*viewer));
    QCOMPARE(otherWarnings(log), QStringList());
}

void TestRemoteViewerSelvarineRDP::smartcardPolicyRefuses()
{
    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = makeRdpViewer(QStringLiteral("6.1"), QStringLiteral("5.1"));
    viewer->smartcardName = QStringLiteral("Token 1");
    viewer->pin = ViewerFixtures::pin();
    viewer->smartcardDriverPath = QStringLiteral("/usr/lib/libpkcs11.so");
    // the transport parameters would allow it: from API 5.1 the policy alone decides
    viewer->connectionInfo.transportParams.redirectSmartcards = true;
    viewer->connectionInfo.transportParams.smartcardString = QStringLiteral("Token 1");
    viewer->connectionInfo.policies << ViewerFixtures::policy(
        Policy::ClientSmartCardRedirectEnabledPolicy, QStringLiteral("0"));
    QVERIFY(viewer->prepare());

    const QStringList items = plainItems(*viewer);
    for (const QString &key : {"/smartcard-logon", "/smartcard-logon:pin", "+password-is-pin",
                               "pwd", "/kerberos:pkcs11-module", "/smartcard"})
        QVERIFY2(itemsWithKey(items, key).isEmpty(), qPrintable(key));
    QCOMPARE(otherWarnings(log),
             QStringList{"Smartcard redirection disabled by policy, RDP smartcard logon "
                         "unavailable"});
}

void TestRemoteViewerSelvarineRDP::terminalTransports_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<bool>("securityPolicy");

    QTest::newRow("ZOLT, default security") << "zolt-6.1"
                                            << "ZOLTTransport"
                                            << "6.1" << true;
    QTest::newRow("RDS, default security") << "rds-6.1"
                                           << "RDSTransport"
                                           << "6.1" << true;
    QTest::newRow("RDS, old viewer, no policies") << "rds-1.8"
                                                  << "RDSTransport"
                                                  << "1.8" << false;
}

void TestRemoteViewerSelvarineRDP::terminalTransports()
{
    QFETCH(QString, name);
    QFETCH(QString, transport);
    QFETCH(QString, versionText);
    QFETCH(bool, securityPolicy);

    LogCapture log;
    QVERIFY(log.isValid());
    // the security policy applies from API 5; without an API version no policy does
    const auto viewer = makeRdpViewer(
        versionText, securityPolicy ? QStringLiteral("6.1") : QString(), NoPolicies, transport);
    SelvarineRestApi_4_0_0_transportParams &params = viewer->connectionInfo.transportParams;
    params.remotefx_mode = true;
    params.security_protocol = QStringLiteral("rdp");
    params.loadbalanceinfo = QStringLiteral("tsv://MS Terminal Services Plugin.1.Desk");
    params.rds_gateway = QStringLiteral("gw.example:443");
    params.remote_app_alias = QStringLiteral("calc #2");
    params.redirectPrinters = true;
    params.redirectAllPrinters = false;
    params.printerString = QStringLiteral("HP LaserJet");
    params.dynamic_resolution = true;
    params.redirectSerials = true;
    QVERIFY(viewer->prepare());

    QVERIFY_HOLDS(matchesGolden(*viewer, QStringLiteral("rdp"), name));
    QVERIFY_HOLDS(invariantsHold(*viewer));
    // serial ports are never redirected; the printer policy, when it applies, decides over
    // "redirectPrinters"
    QStringList errors{"!!! NOT IMPLEMENTED !!! : redirectSerials == true"};
    if (!securityPolicy)
        errors << "!!! NOT IMPLEMENTED !!! : redirectAllPrinters == false";
    QCOMPARE(log.linesAtLevel(QStringLiteral("ERROR")), errors);
}

void TestRemoteViewerSelvarineRDP::sound_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("alsa");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("no key, alsa") << "RDPTransport" << QByteArray() << true
                                  << QStringList{"/sound=sys:alsa", "/microphone=sys:alsa"}
                                  << QStringList();
    QTest::newRow("no key, no alsa") << "RDPTransport" << QByteArray() << false
                                     << QStringList{"/sound=", "/microphone="} << QStringList();
    QTest::newRow("empty key, alsa") << "RDPTransport" << QByteArray("[Global]\nRDPSound=\n")
                                     << true << QStringList{"/sound=", "/microphone=sys:alsa"}
                                     << QStringList{"RDP sound changed from [sys:alsa] to []"};
    QTest::newRow("ZOLT key on a ZOLT transport")
        << "ZOLTTransport" << QByteArray("[Global]\nRDPSound=sys:oss\nRDPSoundZOLT=\" pulse \"\n")
        << true << QStringList{"/sound=pulse", "/microphone=sys:alsa"}
        << QStringList{"RDP ZOLT sound changed from [sys:alsa] to [pulse]"};
}

void TestRemoteViewerSelvarineRDP::sound()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, file);
    QFETCH(bool, alsa);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, warnings);

    QVERIFY(settings->write(file));
    LogCapture log;
    QVERIFY(log.isValid());
    // no policies: "redirectAudio" turns the sound on
    const auto viewer = makeRdpViewer(QStringLiteral("6.1"), QString(), NoPolicies, transport);
    viewer->connectionInfo.transportParams.alsa = alsa;
    QVERIFY(viewer->prepare());

    const QStringList items = plainItems(*viewer);
    QCOMPARE(itemsWithKey(items, QStringLiteral("/sound"))
                 + itemsWithKey(items, QStringLiteral("/microphone")),
             expected);
    QCOMPARE(otherWarnings(log), warnings);
    QVERIFY_HOLDS(invariantsHold(*viewer));

    // the policy, when it applies, decides alone
    for (const char *value : {"0", "-1", "on"}) {
        const auto off = makeRdpViewer(QStringLiteral("6.1"), QStringLiteral("6.1"));
        off->connectionInfo.policies
            << ViewerFixtures::policy(Policy::SoundRedirectionPolicy, QLatin1String(value));
        QVERIFY(off->prepare());
        QVERIFY2(itemsWithKey(plainItems(*off), QStringLiteral("/sound")).isEmpty(), value);
    }
}

void TestRemoteViewerSelvarineRDP::monitorsOnOneScreen_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("information");

    QTest::newRow("policy 1, viewer 1.10")
        << "1.10"
        << "1" << QStringList{"enable-multimon=0"} << QStringList{"Disable MultipleMonitorsPolicy"};
    QTest::newRow("policy 1, viewer 1.9")
        << "1.9"
        << "1" << QStringList() << QStringList{"Disable MultipleMonitorsPolicy"};
    QTest::newRow("multimon without the policy")
        << "6.1"
        << "" << QStringList() << QStringList{"Disable /multimon"};
}

void TestRemoteViewerSelvarineRDP::monitorsOnOneScreen()
{
    QFETCH(QString, versionText);
    QFETCH(QString, policy);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, information);

    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = makeRdpViewer(versionText, policy.isEmpty() ? QString() : "7.0.1");
    viewer->connectionInfo.transportParams.multimon = true;
    if (!policy.isEmpty())
        viewer->connectionInfo.policies
            << ViewerFixtures::policy(Policy::MultipleMonitorsPolicy, policy);
    QVERIFY(viewer->prepare());

    const QStringList items = plainItems(*viewer);
    QCOMPARE(itemsWithKey(items, QStringLiteral("enable-multimon"))
                 + itemsWithKey(items, QStringLiteral("/multimon")),
             expected);
    QCOMPARE(log.linesAtLevel(QStringLiteral("INFO")), information);
    QVERIFY_HOLDS(invariantsHold(*viewer));
}

void TestRemoteViewerSelvarineRDP::sizeAndTitle_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("workplaceName");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("width -1") << "-1"
                              << "768"
                              << "Desk 1" << QStringList{"/h=768"} << QStringList{"/w"};
    QTest::newRow("width no number") << "abc"
                                     << ""
                                     << "Desk 1" << QStringList{"/w=abc"} << QStringList{"/h"};
    QTest::newRow("empty workplace name")
        << ""
        << ""
        << "" << QStringList{"/t=VDI-Connection"}
        << QStringList{"monitors_profile", "workplaceName", "/w", "/h"};
}

void TestRemoteViewerSelvarineRDP::sizeAndTitle()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, workplaceName);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    const auto viewer = makeRdpViewer(QStringLiteral("6.1"), QStringLiteral("7.0.1"));
    viewer->connectionInfo.transportParams.width = width;
    viewer->connectionInfo.transportParams.height = height;
    viewer->workplaceName = workplaceName;
    QVERIFY(viewer->prepare());

    const QStringList items = plainItems(*viewer);
    QVERIFY_HOLDS(inOrder(items, expected));
    QVERIFY_HOLDS(invariantsHold(*viewer));
    for (const QString &key : absent)
        QVERIFY2(itemsWithKey(items, key).isEmpty(), qPrintable(key));
}

void TestRemoteViewerSelvarineRDP::sslVerifyAndProxy()
{
    NetworkRequest::setGlobalIgnoreSslErrors(true);
    const auto viewer = makeRdpViewer(QStringLiteral("6.1"), QStringLiteral("7.0.1"));
    viewer->connectionInfo.proxy = QStringLiteral("wss://proxy.example:9443/ws?t=1&u=2");
    QVERIFY(viewer->prepare());

    const QStringList items = plainItems(*viewer);
    QVERIFY_HOLDS(
        inOrder(items, {"sslVerify=0", "proxyWS=wss://proxy.example:9443/ws?t%3D1%26u%3D2",
                        "reconnectionAttempts=5"}));
    QCOMPARE(QUrlQuery(QUrl(plainUrl(*viewer)))
                 .queryItemValue(QStringLiteral("proxyWS"), QUrl::FullyDecoded),
             viewer->connectionInfo.proxy);
    // the proxy's query may hold a ticket: the log sees its values masked
    QCOMPARE(QUrlQuery(QUrl(viewer->logArguments.first()))
                 .queryItemValue(QStringLiteral("proxyWS"), QUrl::FullyDecoded),
             QStringLiteral("wss://proxy.example:9443/ws?t=*****&u=*****"));
    QVERIFY_HOLDS(invariantsHold(*viewer));

    // below 6.1 neither is written
    const auto older = makeRdpViewer(QStringLiteral("1.11"), QStringLiteral("7.0.1"));
    older->connectionInfo.proxy = viewer->connectionInfo.proxy;
    QVERIFY(older->prepare());
    QVERIFY(itemsWithKey(plainItems(*older), QStringLiteral("sslVerify")).isEmpty());
    QVERIFY(itemsWithKey(plainItems(*older), QStringLiteral("proxyWS")).isEmpty());
}

void TestRemoteViewerSelvarineRDP::hostAndPortMakeNoUrl_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    // the error line; empty when the URL is built
    QTest::addColumn<QString>("error");

    const QString badPort = QStringLiteral("the broker's port %1 is out of range");
    const QString badHost = QStringLiteral("the broker's host is no valid host name");
    const QString noNumber = QStringLiteral("the broker's port is no valid number");
    QTest::newRow("port 65536") << "7.0.3"
                                << "10.0.0.5"
                                << "65536" << badPort.arg(65536);
    QTest::newRow("port 65536, password in the URL") << "1.7"
                                                     << "10.0.0.5"
                                                     << "65536" << badPort.arg(65536);
    QTest::newRow("port -2") << "6.1"
                             << "10.0.0.5"
                             << "-2" << badPort.arg(-2);
    QTest::newRow("port that is no number") << "7.0.3"
                                            << "10.0.0.5"
                                            << "rdp" << noNumber;
    QTest::newRow("port that is no number, password in the URL") << "1.7"
                                                                 << "10.0.0.5"
                                                                 << "3389x" << noNumber;
    QTest::newRow("port 0") << "7.0.3"
                            << "10.0.0.5"
                            << "0" << noNumber;
    QTest::newRow("port beyond int") << "6.1"
                                     << "10.0.0.5"
                                     << "4294971685" << noNumber;
    QTest::newRow("host with a blank") << "7.0.3"
                                       << "desk 5"
                                       << "3389" << badHost;
    QTest::newRow("host with a slash") << "6.1"
                                       << "desk/5"
                                       << "3389" << badHost;
    QTest::newRow("host with a line break") << "7.0.3"
                                            << "desk\n5"
                                            << "3389" << badHost;
    QTest::newRow("port 65535") << "7.0.3"
                                << "10.0.0.5"
                                << "65535" << QString();
    QTest::newRow("port -1: none") << "7.0.3"
                                   << "10.0.0.5"
                                   << "-1" << QString();
    QTest::newRow("IPv6 host") << "7.0.3"
                               << "fd00::5"
                               << "3389" << QString();
}

void TestRemoteViewerSelvarineRDP::hostAndPortMakeNoUrl()
{
    QFETCH(QString, versionText);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, error);

    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = makeRdpViewer(versionText, QStringLiteral("7.0.1"));
    viewer->connectionInfo.host = host;
    viewer->connectionInfo.port = port;
    viewer->connectionInfo.transportParams.password = ViewerFixtures::password();
    if (error.isEmpty()) {
        QVERIFY(viewer->prepare());
        QVERIFY_HOLDS(invariantsHold(*viewer));
        QVERIFY(!viewer->arguments.first().isEmpty());
        QCOMPARE(QUrl(plainUrl(*viewer)).port(), port.toInt());
        return;
    }
    QVERIFY(!viewer->prepare());
    QVERIFY(!viewer->prepared);
    QCOMPARE(viewer->arguments, QStringList());
    QCOMPARE(viewer->logArguments, QStringList());
    QCOMPARE(viewer->unencryptedLogArguments, QStringList());
    QCOMPARE(
        log.linesContaining(QStringLiteral("The viewer's URL can't be built: ") + error).size(), 1);
    QCOMPARE(log.leakedSecrets({ViewerFixtures::password()}), QStringList());
}

void TestRemoteViewerSelvarineRDP::languageAndDebug_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QStringList>("trailing");

    const QByteArray russian("[Global]\nLanguage=ru\n");
    QTest::newRow("7.0, ru and debug")
        << "7.0" << russian << true << QStringList{"--lang=ru", "--debug"};
    QTest::newRow("6.1, ru and debug")
        << "6.1" << russian << true << QStringList{"--lang=ru", "--debug"};
    QTest::newRow("6.1, ru") << "6.1" << russian << false << QStringList{"--lang=ru"};
    QTest::newRow("1.8, ru and debug") << "1.8" << russian << true << QStringList{"--debug"};
    QTest::newRow("unknown language")
        << "6.1" << QByteArray("[Global]\nLanguage=de\n") << false << QStringList();
}

void TestRemoteViewerSelvarineRDP::languageAndDebug()
{
    QFETCH(QString, versionText);
    QFETCH(QByteArray, file);
    QFETCH(bool, debug);
    QFETCH(QStringList, trailing);

    QVERIFY(settings->write(file));
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + (debug ? ProcessLog::debugLogLevel : 0));
    const auto viewer = makeRdpViewer(versionText, QStringLiteral("7.0.1"));
    QVERIFY(viewer->prepare());

    const bool enciphered = versionText == QLatin1String("7.0");
    QCOMPARE(viewer->arguments.size(), 1 + trailing.size());
    QCOMPARE(viewer->arguments.mid(1), trailing);
    QCOMPARE(viewer->logArguments.mid(1), trailing);
    QCOMPARE(viewer->unencryptedLogArguments.mid(1), enciphered ? trailing : QStringList());
    QCOMPARE(viewer->unencryptedLogArguments.isEmpty(), !enciphered);
    QVERIFY_HOLDS(invariantsHold(*viewer));
}

void TestRemoteViewerSelvarineRDP::valuesArriveUnchanged_data()
{
    QTest::addColumn<QString>("versionText");

    QTest::newRow("viewer 1.7: the password in the URL") << "1.7";
    QTest::newRow("viewer 6.1") << "6.1";
    QTest::newRow("viewer 7.0.3: enciphered") << "7.0.3";
}

void TestRemoteViewerSelvarineRDP::valuesArriveUnchanged()
{
    QFETCH(QString, versionText);

    const QString odd = QStringLiteral("Büro 100%41 & Co #1+2=3");
    const auto viewer = makeRdpViewer(versionText, QString());
    viewer->workplaceName = odd;
    SelvarineRestApi_4_0_0_transportParams &params = viewer->connectionInfo.transportParams;
    params.username = odd;
    params.domain = odd;
    params.password = odd;
    params.redirectPrinters = true;
    params.printerString = odd;
    QVERIFY(viewer->prepare());

    const QUrl url(plainUrl(*viewer), QUrl::StrictMode);
    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("/t"), QUrl::FullyDecoded), odd);
    QCOMPARE(query.queryItemValue(QStringLiteral("/d"), QUrl::FullyDecoded), odd);
    QCOMPARE(query.queryItemValue(QStringLiteral("/printer"), QUrl::FullyDecoded), odd);
    QCOMPARE(url.userName(QUrl::FullyDecoded), odd);
    if (versionText == QLatin1String("1.7")) {
        QCOMPARE(url.password(QUrl::FullyDecoded), odd);
        QCOMPARE(QUrl(viewer->logArguments.first()).password(QUrl::FullyDecoded),
                 QStringLiteral("*****"));
    } else {
        QCOMPARE(query.queryItemValue(QStringLiteral("pwd"), QUrl::FullyDecoded),
                 Settings::encryptPassword(odd, Settings::getKey(ViewerFixtures::serverId())));
        QCOMPARE(query.queryItemValue(QStringLiteral("workplaceName"), QUrl::FullyDecoded), odd);
        QCOMPARE(query.queryItemValue(QStringLiteral("monitors_profile"), QUrl::FullyDecoded),
                 QStringLiteral("b64:") + QString::fromLatin1(odd.toUtf8().toBase64()));
        // the rendering keeps its form: an escaped "%" and nothing else changed
        QVERIFY2(viewer->arguments.first().contains(
                     viewer->arguments.first().startsWith(QLatin1String("slvn"))
                         ? QStringLiteral("data=")
                         : QStringLiteral("/t=B%C3%BCro%20100%2541%20%26%20Co%20%231+2%3D3")),
                 qPrintable(viewer->arguments.first()));
    }
    QVERIFY_HOLDS(invariantsHold(*viewer));
}

void TestRemoteViewerSelvarineRDP::correlationIdIsMasked()
{
    const QString cookie = QStringLiteral("cookie-2b8e");
    for (const QString &versionText : {QStringLiteral("7.0.3"), QStringLiteral("6.1")}) {
        const auto viewer = makeRdpViewer(versionText, QStringLiteral("7.0.1"));
        viewer->ssaCookie = cookie;
        QVERIFY(viewer->prepare());
        const QStringList items = plainItems(*viewer);
        if (versionText == QLatin1String("6.1")) {
            QVERIFY(itemsWithKey(items, QStringLiteral("/correlation-id")).isEmpty());
            continue;
        }
        QCOMPARE(items.last(), QStringLiteral("/correlation-id=") + cookie);
        QCOMPARE(itemsOf(viewer->unencryptedLogArguments.first()).last(),
                 QStringLiteral("/correlation-id=*****"));
        QVERIFY(!viewer->logArguments.join(QLatin1Char(' ')).contains(cookie));
        QVERIFY_HOLDS(invariantsHold(*viewer));
    }
}

void TestRemoteViewerSelvarineRDP::parameterFile_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QStringList>("announcements");
    QTest::addColumn<bool>("inFile");

    QTest::newRow("7.0.3, announced: the enciphered URL in the file")
        << "7.0.3" << ParameterFile << true;
    QTest::newRow("6.1, announced: the plain URL in the file") << "6.1" << ParameterFile << true;
    QTest::newRow("7.0.3, the word alone on its line")
        << "7.0.3" << QStringList{"parameter-file"} << true;
    QTest::newRow("7.0.3, other words: the argument")
        << "7.0.3" << QStringList{"features:", "parameter"} << false;
    QTest::newRow("7.0.3, nothing announced: the argument") << "7.0.3" << QStringList() << false;
}

// The URL goes to a file of the user's alone that the argument names, with the same masked
// copies for the log; a program that does not announce that it reads one gets the URL itself
// and the log says where it went.
void TestRemoteViewerSelvarineRDP::parameterFile()
{
    QFETCH(QString, versionText);
    QFETCH(QStringList, announcements);
    QFETCH(bool, inFile);

    LogCapture log;
    QVERIFY(log.isValid());
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + ProcessLog::debugLogLevel);
    QVERIFY(settings->write("[Global]\nLanguage=ru\n"));
    const QString password = QStringLiteral("canary-pw-0b7d");
    const auto viewer = makeRdpViewer(versionText, QStringLiteral("7.0.1"));
    viewer->versionAnnouncements = announcements;
    viewer->connectionInfo.transportParams.password = password;
    QVERIFY(viewer->prepare());
    QVERIFY_HOLDS(invariantsHold(*viewer));
    const QStringList trailing{"--lang=ru", "--debug"};
    QCOMPARE(viewer->arguments.mid(1), trailing);

    const QString url = givenUrl(*viewer);
    const bool enciphered = versionText == QLatin1String("7.0.3");
    QCOMPARE(url.startsWith(QLatin1String("slvn://viewer?data=")), enciphered);
    QCOMPARE(url.startsWith(QLatin1String("rdp://")), !enciphered);
    QCOMPARE(log.linesAtLevel(QStringLiteral("WARNING")),
             inFile ? QStringList() : QStringList{CommandLineWarning});
    if (!inFile) {
        QCOMPARE(viewer->tmpFilePath, QString());
        QCOMPARE(viewer->arguments.first(), url);
        return;
    }

    const QString path = viewer->tmpFilePath;
    QCOMPARE(viewer->arguments.first(), QDir::toNativeSeparators(path));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QVERIFY2(QFileInfo(path).fileName().startsWith(QLatin1String("Selvarine Viewer-"))
                 && path.endsWith(QLatin1String(".slvn")),
             qPrintable(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), url.toUtf8() + '\n');
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(QFile::remove(path));
    // the log copies: the file masked, and beside an enciphered one its masked plain text
    QCOMPARE(viewer->logFileData.isEmpty(), false);
    QCOMPARE(viewer->unencryptedLogFileData.isEmpty(), !enciphered);
    for (const QByteArray &copy : {viewer->logFileData, viewer->unencryptedLogFileData})
        QVERIFY2(!copy.contains(password.toUtf8()), copy.constData());
    // nothing of the URL on the command line
    for (const QStringList &line :
         {viewer->arguments, viewer->logArguments, viewer->unencryptedLogArguments})
        QVERIFY2(!line.join(QLatin1Char(' ')).contains(QLatin1String("pwd")),
                 qPrintable(line.join(QLatin1Char(' '))));
}

// A temporary folder that cannot take the file (TMPDIR names none): no start, rather than the
// URL on the command line.
void TestRemoteViewerSelvarineRDP::parameterFileCannotBeWritten()
{
    LogCapture log;
    QVERIFY(log.isValid());
    const QByteArray previous = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&previous] { qputenv("TMPDIR", previous); });
    qputenv("TMPDIR", QFile::encodeName(tmp.filePath(QStringLiteral("missing"))));

    const auto viewer = makeRdpViewer(QStringLiteral("7.0.3"), QStringLiteral("7.0.1"));
    viewer->versionAnnouncements = ParameterFile;
    QVERIFY(!viewer->prepare());
    QVERIFY(!viewer->prepared);
    QCOMPARE(viewer->tmpFilePath, QString());
    QCOMPARE(viewer->arguments, QStringList());
    QCOMPARE(viewer->fileData, QByteArray());
    QCOMPARE(log.linesAtLevel(QStringLiteral("ERROR")),
             QStringList{"The viewer's parameter file can't be written"});
}

void TestRemoteViewerSelvarineRDP::startedForReal_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<bool>("odd");
    QTest::addColumn<bool>("inFile");

    QTest::newRow("6.1.2") << "6.1.2" << false << false;
    QTest::newRow("7.0.3") << "7.0.3" << false << false;
    QTest::newRow("6.1.2, odd values") << "6.1.2" << true << false;
    QTest::newRow("7.0.3, odd values") << "7.0.3" << true << false;
    QTest::newRow("7.0.3, parameter file") << "7.0.3" << false << true;
    QTest::newRow("7.0.3, parameter file, odd values") << "7.0.3" << true << true;
}

void TestRemoteViewerSelvarineRDP::startedForReal()
{
    QFETCH(QString, versionText);
    QFETCH(bool, odd);
    QFETCH(bool, inFile);

    FakeViewers fake;
    QVERIFY2(fake.isValid(), qPrintable(fake.errorString()));
    const QString program = fake.install(QStringLiteral("Selvarine Viewer"));
    QVERIFY(!program.isEmpty());
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + ProcessLog::debugLogLevel);
    QVERIFY(settings->write("[Global]\nLanguage=ru\n"));

    const auto viewer = makeRdpViewer(versionText, QStringLiteral("7.0.1"), AllPolicies);
    viewer->executablePath = program;
    if (inFile)
        viewer->versionAnnouncements = ParameterFile;
    if (odd) {
        viewer->workplaceName = QStringLiteral("Lab %41 | #2");
        viewer->connectionInfo.transportParams.username = QStringLiteral("al ice%");
    }
    QVERIFY(viewer->prepare());

    // as the connection task starts it
    qint64 pid = 0;
    QVERIFY(QProcess::startDetached(viewer->executablePath, viewer->arguments, QString(), &pid));
    QVERIFY(fake.waitForRuns(1));
    const FakeViewerRun run = fake.runs().first();
    QCOMPARE(run.pid, pid);
    QCOMPARE(run.argv.mid(1), viewer->arguments);
    QCOMPARE(run.argv.mid(2), QStringList({"--lang=ru", "--debug"}));
    const QString plain = versionText == QLatin1String("7.0.3")
                              ? QString::fromUtf8(run.decodedPayload(1))
                              : run.argv.at(1);
    QCOMPARE(plain, plainUrl(*viewer));
    QCOMPARE(QUrlQuery(QUrl(plain)).queryItemValue(QStringLiteral("/t"), QUrl::FullyDecoded),
             viewer->workplaceName);
    if (inFile) {
        QCOMPARE(run.files.size(), 1);
        QCOMPARE(run.files.first().mode, 0600);
        QCOMPARE(run.decoded.first().source, QStringLiteral("file"));
        // read, then deleted as the own viewer deletes it
        QVERIFY(!QFile::exists(viewer->tmpFilePath));
    }
}

void TestRemoteViewerSelvarineRDP::secretsStayOutOfTheLog()
{
    LogCapture log;
    QVERIFY(log.isValid());
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + ProcessLog::debugLogLevel);
    FakeViewers fake;
    QVERIFY2(fake.isValid(), qPrintable(fake.errorString()));
    const QString program = fake.install(QStringLiteral("Selvarine Viewer"));

    const QString password = QStringLiteral("canary-pw-7f3a");
    const QString pin = QStringLiteral("canary-pin-4411");
    const QString token = QStringLiteral("canary-tt-90c2");
    const QString reconnect = QStringLiteral("canary-rt-3d5b");
    const QString cookie = QStringLiteral("canary-cookie-e61f");
    const auto key = Settings::getKey(ViewerFixtures::serverId());

    struct Case
    {
        QString versionText;
        QString transportToken;
        bool smartcard;
        QStringList secrets;
    };
    const QList<Case> cases{
        {QStringLiteral("7.0.3"), QString(), false, {password, reconnect, cookie}},
        {QStringLiteral("1.7"), QString(), false, {password}},
        {QStringLiteral("6.0"), QString(), true, {pin}},
        {QStringLiteral("6.1"), QString(), true, {pin, reconnect}},
        {QStringLiteral("1.8"), QString(), true, {pin}},
        {QStringLiteral("7.0.3"), token, false, {token, reconnect, cookie}},
    };
    QStringList every;
    int started = 0;
    for (const Case &entry : cases) {
        const auto viewer = makeRdpViewer(entry.versionText, QStringLiteral("5.0"));
        viewer->executablePath = program;
        viewer->connectionInfo.transportParams.password = password;
        viewer->connectionInfo.reconnectToken = reconnect;
        viewer->connectionInfo.ssa.transport_token = entry.transportToken;
        viewer->ssaCookie = cookie;
        if (entry.smartcard) {
            viewer->smartcardName = QStringLiteral("Token 1");
            viewer->pin = pin;
            viewer->connectionInfo.transportParams.redirectSmartcards = true;
            viewer->connectionInfo.transportParams.smartcardString = QStringLiteral("Token 1");
        }
        QVERIFY(viewer->prepare());
        // what the connection task logs of a start
        LOG_INFO("STARTED %s\n", qPrintable(viewer->logArguments.join(QLatin1Char(' '))));
        LOG_INFO("Unencrypted STARTED %s\n",
                 qPrintable(viewer->unencryptedLogArguments.join(QLatin1Char(' '))));

        qint64 pid = 0;
        QVERIFY(QProcess::startDetached(program, viewer->arguments, QString(), &pid));
        QVERIFY(fake.waitForRuns(++started));
        const FakeViewerRun run = fake.runs().last();
        QCOMPARE(run.pid, pid);
        const QString plain = run.decodedPayload(1).isNull()
                                  ? run.argv.at(1)
                                  : QString::fromUtf8(run.decodedPayload(1));
        // every secret arrives, in plain text or deciphered with the key of "server_id"
        QStringList arrived{QUrl(plain).password(QUrl::FullyDecoded)};
        const QUrlQuery query{QUrl(plain)};
        for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
            arrived << item.second;
            if (item.second.startsWith(QLatin1String("blowfish:")))
                arrived << Settings::decryptPassword(item.second, key);
        }
        for (const QString &secret : entry.secrets)
            QVERIFY2(arrived.contains(secret),
                     qPrintable(entry.versionText + QStringLiteral(": ") + secret));
        for (const QString &secret : entry.secrets)
            every << secret << Settings::encryptPassword(secret, key);
    }
    QCOMPARE(log.leakedSecrets(every), QStringList());
}

QTEST_MAIN(TestRemoteViewerSelvarineRDP)
#include "tst_remoteviewerselvarinerdp.moc"
