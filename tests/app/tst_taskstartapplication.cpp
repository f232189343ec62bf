#include "brokerprofile.h"
#include "brokersamples.h"
#include "commandline.h"
#include "logcapture.h"
#include "selvarinerestapi.h"
#include "taskworkplaceconnect.h"
#include "testbroker.h"
#include "testdnsresponder.h"
#include "xvfbserver.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace BrokerSamples;

// The start-up in its three modes, each run as a process of its own: the start-up driver plays
// the entry point, and what it traced (steps, message boxes, the main window, the peer, the
// further processes it started), its log, its exit code and time, and what reached the loopback
// broker are checked. The test runs in its own network and mount namespace, where the
// resolver asks only the test's DNS responder (tests/support/run-in-namespace.sh).

namespace {

QByteArray workplaceList(bool autorun = false)
{
    const QJsonObject office{
        {"id", "w1"},
        {"name", "Office"},
        {"autorun", autorun},
        {"in_use", false},
        {"viewer_connected", false},
        {"allowed_show_pool", true},
        {"group", QJsonObject{{"id", "g"}, {"name", "G"}, {"priority", 1}}},
        {"transports",
         QJsonArray{QJsonObject{{"id", "w1-rdp"}, {"name", "RDP"}, {"type", "rdp"}}}}};
    return QJsonDocument(QJsonArray{office}).toJson(QJsonDocument::Compact);
}

} // namespace

// One start of the client and what it must do.
struct StartCase
{
    // given; "{broker}" stands for the loopback broker's host and port
    QString workplaceName;
    QString argument;
    QStringList fileOpen;
    QString fileOpenLate;
    QString envUrl;
    QString daasTxt;
    // more of the settings file, after its "Global" lines; "{port}" stands for the broker's port
    QString settings;
    bool oneInstance = true;
    bool running = false;
    // and something else stands at its socket's name: it cannot be handed a message
    bool unreachable = false;
    bool loginFails = false;
    // SLVN_USER_AUTH, SLVN_USER_NAME and SLVN_USER_PASSWORD give the user; the command line
    // gives none
    bool userFromEnvironment = false;
    // the question about a broker: closed (empty), "connect", or "trust" (the check box ticked,
    // then Connect)
    QString answer;
    // the list holds one workplace, marked autorun
    bool autorunList = false;
    // expected
    // The connection of a workplace and the login say what they have to say in boxes of their
    // own; only the start-up's boxes are the start-up's to check.
    bool connectionBoxes = false;
    QStringList steps;
    QStringList started;
    // "parent|title|text|informative text", then "|check box|default button" for a box with a
    // check box
    QStringList boxes;
    bool mainWindow = false;
    bool peer = false;
    QStringList messages;
    int logins = 0;
    int logouts = 0;
    // nothing at all reaches the loopback broker
    bool brokerSilent = false;
    bool dnsAsked = false;
    // the trusted brokers of the settings file when the process has ended, checked when set
    std::optional<QStringList> trusted;
    // 42: still running when the test ended it
    int exitCode = 0;
    // The process ends this long after what ends it: the close of its last box ("box") or
    // the end of the task named.
    QString quitAfter;
    int quitDelayMs = 0;
    QStringList logLines;
    QStringList absentLogLines;
    // the quit flow starts once every step and login the row expects has been seen, and its
    // question is answered Yes
    bool quitFlow = false;
    // a copy of the driver runs, deleted once it has started
    bool driverDeleted = false;
    // the driver's windows go to an X screen of this size rather than to the offscreen one;
    // either way every box must show all of its texts within the screen
    QSize screen;
    // what the client library reached of the shell: the first, some in between, the last
    QStringList shell;
};
Q_DECLARE_METATYPE(StartCase)

class TestTaskStartApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void modes_data();
    void modes();
    void eachWorkplaceUrlConnectionHasItsOwnServerId();

private:
    QString expand(QString text) const;

    TestBroker broker;
    std::unique_ptr<BrokerProfile> profile;
    TestDnsResponder dns;
};

void TestTaskStartApplication::initTestCase()
{
    QFile resolv(QStringLiteral("/etc/resolv.conf"));
    QVERIFY(resolv.open(QIODevice::ReadOnly));
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1"
                 && resolv.readAll().startsWith("nameserver 127.0.0.1\nsearch corp.test\n"),
             "this test must run through tests/support/run-in-namespace.sh with its own "
             "resolv.conf; it never asks a real resolver");
    QVERIFY2(dns.start(), qPrintable(dns.errorString()));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY2(QFile::exists(QStringLiteral(SLVN_STARTUP_DRIVER)), SLVN_STARTUP_DRIVER);
}

void TestTaskStartApplication::init()
{
    profile = std::make_unique<BrokerProfile>(&broker, QStringLiteral("7.0"));
    profile->install();
    profile->answer(
        SelvarineRestApi::AuthSettings,
        TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})"));
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json("[" + PasswordAuth + "]"));
    profile->answer(SelvarineRestApi::Login, session("canary-tok-51a0"));
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json(workplaceList()));
}

void TestTaskStartApplication::cleanup()
{
    profile.reset();
    broker.clearRoutes();
    broker.clearRequests();
    dns.clear();
}

QString TestTaskStartApplication::expand(QString text) const
{
    return text
        .replace(QLatin1String("{broker}"), QStringLiteral("127.0.0.1:%1").arg(broker.port()))
        .replace(QLatin1String("{port}"), QString::number(broker.port()));
}

void TestTaskStartApplication::modes_data()
{
    QTest::addColumn<StartCase>("c");
    const QString broker = QStringLiteral("http://{broker}");
    const QString workplaceUrl =
        QStringLiteral("daas://{broker}/pool/T1/S1?site_uri=portal&api_versions=4.0,6.1");
    const QString otherWorkplaceUrl = QStringLiteral("daass://other.test/T2/S2");
    const QString missing = QStringLiteral("none|Office|The server URL is missing.|");

    StartCase c;
    // ---- the client's window
    c = {};
    c.argument = broker;
    c.steps = QStringList{"Prepare", "CheckInstance", "ShowGui", "ConnectServer"};
    c.mainWindow = c.peer = true;
    c.logins = 1;
    c.exitCode = 42;
    c.absentLogLines = QStringList{"TASK STARTING [Workplace="};
    QTest::newRow("server URL argument") << c;
    c.absentLogLines.clear();

    c.argument.clear();
    c.envUrl = broker;
    QTest::newRow("server URL from the environment") << c;

    // a URL that cannot be a workplace's is left alone
    c.fileOpen = QStringList{"https://elsewhere.test/page"};
    c.logLines = QStringList{"Unknown URL [https://elsewhere.test/page]"};
    QTest::newRow("file-open URL of another kind") << c;
    c.fileOpen.clear();
    c.logLines.clear();

    c.fileOpen = QStringList{"-"};
    c.absentLogLines = QStringList{"Processing open URL", "Unknown URL"};
    QTest::newRow("empty file-open URL: dropped without a word") << c;
    c.fileOpen.clear();
    c.absentLogLines.clear();

    // the client library reaches the application's own shell until the quit flow has ended it
    c.quitFlow = true;
    c.exitCode = 0;
    c.connectionBoxes = true;
    c.boxes = QStringList{"main||Do you really want to leave?|"};
    c.logLines = QStringList{"[INFO] Exiting: Selvarine Client, version: 7.0.2.26257, with code 0"};
    c.shell = QStringList{"SHELL app window=main tray=none quit=0",
                          "SHELL app window=main tray=none quit=1",
                          "SHELL app window=none tray=none quit=0"};
    QTest::newRow("quit flow") << c;
    c.quitFlow = false;
    c.exitCode = 42;
    c.connectionBoxes = false;
    c.boxes.clear();
    c.shell.clear();
    c.logLines.clear();

    // a further process cannot start when the program is gone
    c.fileOpenLate = QStringLiteral("daas://late.test/T3/S3");
    c.driverDeleted = true;
    // (the path of a program that is gone may be unknown)
    c.logLines = QStringList{"[CRITICAL] FAILED ", " daas://late.test/T3/S3\n"};
    QTest::newRow("file-open URL after the start, program deleted") << c;
    c.fileOpenLate.clear();
    c.driverDeleted = false;
    c.logLines.clear();

    c.envUrl.clear();
    c.dnsAsked = true;
    c.steps = QStringList{"Prepare", "CheckInstance", "SearchServers", "ShowGui"};
    c.logins = 0;
    c.steps = QStringList{"Prepare", "CheckInstance", "SearchServers", "ShowGui"};
    c.logins = 0;
    QTest::newRow("nothing found: the window alone, without a word") << c;

    c.argument = QStringLiteral("ftp://{broker}");
    QTest::newRow("unusable argument is not reported; DNS replaces it") << c;

    // A broker that the network's DNS names is as unchosen as a link's: the user, given in the
    // environment as a site's menu entry gives it, reaches it only after Connect.
    // the question about a broker the user has not chosen, as the driver reads its box
    const auto brokerQuestion = [](const QString &origin, const QString &found) {
        const QString warning =
            origin.startsWith(QLatin1String("http://"))
                ? QStringLiteral("This broker is not among your servers, and the connection to "
                                 "it is not encrypted. Connect only if you trust it.")
                : QStringLiteral("This broker is not among your servers. Connect only if you "
                                 "trust it.");
        return QStringList{QStringLiteral("none"),
                           origin,
                           found,
                           warning,
                           QStringLiteral("D&on't ask again for this broker"),
                           QStringLiteral("Cancel")}
            .join(QLatin1Char('|'));
    };
    const auto foundInDns = [&](const QString &origin) {
        return brokerQuestion(origin, "The broker " + origin + " was found in the network's DNS.");
    };
    const auto askedByLink = [&](const QString &origin) {
        return brokerQuestion(origin,
                              "A link asks to open a workplace of the broker " + origin + ".");
    };
    const QString dnsQuestion = foundInDns(QStringLiteral("http://{broker}"));
    const QString savedElsewhere =
        QStringLiteral("[Servers]\nsaved\\Url=saved.test\nsaved\\Scheme=https\n");
    c = {};
    c.daasTxt = broker;
    c.dnsAsked = true;
    c.userFromEnvironment = true;
    c.settings = savedElsewhere;
    c.steps = QStringList{"Prepare", "CheckInstance", "SearchServers", "ConfirmBroker", "ShowGui"};
    c.boxes = QStringList{dnsQuestion};
    c.mainWindow = c.peer = true;
    c.brokerSilent = true;
    c.trusted = QStringList();
    c.exitCode = 42;
    c.logLines = QStringList{"Broker http://{broker} found in DNS cancelled"};
    c.absentLogLines = QStringList{"TaskServerConnect("};
    QTest::newRow("broker found in DNS: the question; closed, the window without a login") << c;
    c.absentLogLines.clear();

    // A name that begins with a saved server's and is too long for a line: the user reads all of
    // it, above all where it ends, and not only as far as the box reaches.
    const QString longHost = QStringLiteral("saved.test.%1.%2.%3.evil.test")
                                 .arg(QString(60, QLatin1Char('x')), QString(60, QLatin1Char('y')),
                                      QString(60, QLatin1Char('z')));
    c.daasTxt = QStringLiteral("https://") + longHost;
    c.boxes = QStringList{foundInDns("https://" + longHost)};
    c.logLines = QStringList{"Broker https://" + longHost + " found in DNS cancelled"};
    c.screen = QSize(1024, 768);
    QTest::newRow("broker found in DNS: a long name is shown whole") << c;
    c.screen = QSize();
    c.daasTxt = broker;
    c.boxes = QStringList{dnsQuestion};

    c.answer = QStringLiteral("connect");
    c.steps << "ConnectServer";
    c.brokerSilent = false;
    c.logins = 1;
    c.logLines.clear();
    QTest::newRow("broker found in DNS: Connect logs in") << c;

    c.answer = QStringLiteral("trust");
    c.trusted = QStringList{"http://{broker}"};
    QTest::newRow("broker found in DNS: Connect with the check box trusts it") << c;

    c.answer.clear();
    c.boxes.clear();
    c.settings = QStringLiteral("TrustedLinkBrokers=https://a.test, HTTP://{broker}/\n");
    c.trusted.reset();
    c.logLines = QStringList{"Broker http://{broker} is a trusted link broker"};
    QTest::newRow("broker found in DNS and trusted: no question") << c;

    c.settings = QStringLiteral("[Servers]\nsaved\\Url=127.0.0.1/vdi\nsaved\\Port={port}\n"
                                "saved\\Scheme=HTTP\n");
    c.logLines = QStringList{"Broker http://{broker} is a saved server"};
    QTest::newRow("broker found in DNS is a saved server: no question") << c;

    // a login without a workplace name lets the list's one autorun workplace open at once
    c = {};
    c.argument = broker;
    c.autorunList = true;
    c.steps = QStringList{"Prepare", "CheckInstance", "ShowGui", "ConnectServer"};
    c.mainWindow = c.peer = true;
    c.logins = 1;
    c.exitCode = 42;
    c.connectionBoxes = true;
    c.logLines = QStringList{"TASK STARTING [Workplace=w1"};
    QTest::newRow("the only workplace, autorun, opens") << c;

    c = {};
    c.argument = QStringLiteral("https://");
    c.steps = QStringList{"Prepare", "CheckInstance", "ShowGui", "ConnectServer"};
    c.mainWindow = c.peer = true;
    c.boxes = QStringList{"main||Host is not set.|https://"};
    c.exitCode = 42;
    QTest::newRow("https without host: no DNS, reported over the window") << c;

    c = {};
    c.argument = broker;
    c.oneInstance = false;
    c.steps = QStringList{"Prepare", "ShowGui", "ConnectServer"};
    c.mainWindow = c.peer = true;
    c.logins = 1;
    c.exitCode = 42;
    QTest::newRow("OneInstance off: no check, the peer all the same") << c;

    c.running = true;
    QTest::newRow("OneInstance off, another instance runs") << c;

    c = {};
    c.argument = broker;
    c.running = true;
    c.peer = true;
    c.steps = QStringList{"Prepare", "CheckInstance"};
    c.boxes = QStringList{"none||Another instance of Selvarine Client is already running.|"
                          "Application will now close."};
    c.messages = QStringList{"activate 5000"};
    c.quitAfter = QStringLiteral("box");
    c.logLines = QStringList{"Already running."};
    QTest::newRow("another instance runs") << c;

    // Another user's file at the running instance's socket name costs the activation, said in
    // the box; no message is tried.
    c.unreachable = true;
    c.boxes = QStringList{"none||Another instance of Selvarine Client is already running.|"
                          "The running instance cannot be reached to show its window. "
                          "Application will now close."};
    c.messages = QStringList{};
    QTest::newRow("another instance runs and cannot be reached") << c;

    // ---- one workplace from its URL
    const QString trusted =
        QStringLiteral("TrustedLinkBrokers=http://{broker}, http://broker.test\n");
    c = {};
    c.argument = workplaceUrl;
    c.settings = trusted;
    c.steps = QStringList{"Prepare", "ConfirmBroker", "ConnectWorkplace"};
    c.quitAfter = QStringLiteral("TaskWorkplaceConnect");
    c.quitDelayMs = 2000;
    c.logLines = QStringList{"[URL=http://{broker}/portal]"};
    c.connectionBoxes = true;
    QTest::newRow("workplace URL: connect, quit 2000 ms after") << c;

    c.fileOpen = QStringList{otherWorkplaceUrl};
    c.started = QStringList{otherWorkplaceUrl};
    c.logLines << "STARTED [PID:"
               << "] " SLVN_STARTUP_DRIVER " " + otherWorkplaceUrl;
    QTest::newRow("workplace URL and a file-open URL: that one in a new process") << c;

    // The address goes through the address rule: the ticket and the scrambler in its path stay
    // for support, its user information, query values and fragment do not.
    c.fileOpen = QStringList{
        "daas://wu:LEAKFOP1@{broker}/pool/T1/S1?site_uri=portal&api_versions=4.0,6.1#LEAKFOF1"};
    c.argument.clear();
    c.started.clear();
    c.logLines = QStringList{
        "URL shedulled [daas://*****@{broker}/pool/T1/S1?site_uri=*****&api_versions=*****#*****]",
        "Workplace URL [daas://*****@{broker}/pool/T1/S1?", "URL=http://{broker}/portal"};
    c.absentLogLines = QStringList{"LEAKFOP1", "LEAKFOF1"};
    QTest::newRow("file-open URL alone") << c;
    c.absentLogLines.clear();

    c.fileOpen = QStringList{workplaceUrl, otherWorkplaceUrl};
    c.logLines =
        QStringList{"URL shedulled [daas://{broker}/pool/T1/S1?site_uri=*****&api_versions=*****]",
                    "URL=http://{broker}/portal"};
    c.fileOpenLate = QStringLiteral("daas://late.test/T3/S3");
    c.started = QStringList{otherWorkplaceUrl, "daas://late.test/T3/S3"};
    QTest::newRow("a second file-open URL and one after the start go to new processes") << c;

    c = {};
    c.connectionBoxes = false;
    c.argument = QStringLiteral("daas://{broker}/S1");
    c.steps = QStringList{"Prepare", "ConfirmBroker", "ConnectWorkplace"};
    c.boxes = QStringList{"none||Wrong path.|daas://{broker}/S1"};
    c.quitAfter = QStringLiteral("box");
    c.quitDelayMs = 0;
    QTest::newRow("workplace URL with an error: box without parent, quit on close") << c;

    // no port in the URL, none in the broker's address
    c.argument = QStringLiteral("daas://bro%6Ber.test/T/S?site_uri=my%20site");
    c.boxes.clear();
    c.connectionBoxes = true;
    c.quitAfter = QStringLiteral("TaskWorkplaceConnect");
    c.quitDelayMs = 2000;
    c.settings = trusted;
    c.logLines = QStringList{"[URL=http://broker.test/my site]",
                             "Broker http://broker.test is a trusted link broker"};
    QTest::newRow("workplace URL with an encoded host") << c;

    // a link to a broker the user has not chosen asks first; the driver closes the question
    const QString question = askedByLink(QStringLiteral("http://{broker}"));
    c = {};
    c.argument = workplaceUrl;
    c.steps = QStringList{"Prepare", "ConfirmBroker"};
    c.boxes = QStringList{question};
    c.quitAfter = QStringLiteral("box");
    c.brokerSilent = true;
    c.logLines = QStringList{"Link to broker http://{broker} cancelled"};
    c.absentLogLines = QStringList{"TaskWorkplaceConnect("};
    QTest::newRow("unknown broker: the question, closed, ends the process") << c;

    c.argument.clear();
    c.fileOpen = QStringList{workplaceUrl};
    QTest::newRow("unknown broker of a file-open URL: the same") << c;
    c.fileOpen.clear();

    // another broker on another port of the same host is another broker
    c.argument = workplaceUrl;
    c.settings = QStringLiteral("TrustedLinkBrokers=http://127.0.0.1:1, https://{broker}\n"
                                "[Servers]\nsrv\\Url=127.0.0.1\nsrv\\Port=1\nsrv\\Scheme=http\n");
    QTest::newRow("unknown broker: a listed host on other ports or schemes") << c;

    c.argument = QStringLiteral("daass://Other.TEST:443/T2/S2");
    c.settings.clear();
    c.boxes = QStringList{askedByLink(QStringLiteral("https://other.test"))};
    c.logLines = QStringList{"Link to broker https://other.test cancelled"};
    QTest::newRow("unknown broker over HTTPS: no word of encryption") << c;

    c.argument = QStringLiteral("daass://%1/T2/S2").arg(longHost);
    c.boxes = QStringList{askedByLink("https://" + longHost)};
    c.logLines = QStringList{"Link to broker https://" + longHost + " cancelled"};
    c.screen = QSize(1024, 768);
    QTest::newRow("unknown broker: a long name is shown whole") << c;

    // a saved server, spelled otherwise, asks nothing
    c = {};
    c.argument = workplaceUrl;
    c.settings = QStringLiteral("[Servers]\nsaved\\Url=127.0.0.1/vdi\nsaved\\Port={port}\n"
                                "saved\\Scheme=HTTP\n");
    c.steps = QStringList{"Prepare", "ConfirmBroker", "ConnectWorkplace"};
    c.quitAfter = QStringLiteral("TaskWorkplaceConnect");
    c.quitDelayMs = 2000;
    c.connectionBoxes = true;
    c.logLines =
        QStringList{"Broker http://{broker} is a saved server", "[URL=http://{broker}/portal]"};
    QTest::newRow("a saved server's link: no question") << c;

    // ---- one named workplace
    c = {};
    c.workplaceName = QStringLiteral("Office");
    c.steps = QStringList{"Prepare", "ConnectServer"};
    c.boxes = QStringList{missing};
    c.quitAfter = QStringLiteral("box");
    QTest::newRow("workplace name without a server URL") << c;

    c.argument = workplaceUrl;
    c.boxes = QStringList{"none|Office|Unsupported scheme \"daas\".|" + workplaceUrl};
    QTest::newRow("workplace name wins over a workplace URL") << c;

    c = {};
    c.workplaceName = QStringLiteral("Office");
    c.argument = broker;
    c.steps = QStringList{"Prepare", "ConnectServer"};
    c.logins = 1;
    c.logouts = 1;
    c.connectionBoxes = true;
    c.quitAfter = QStringLiteral("TaskServerConnect");
    c.quitDelayMs = 2000;
    QTest::newRow("workplace name: login, logout, quit 2000 ms later") << c;

    c.argument.clear();
    c.envUrl = broker;
    c.fileOpen = QStringList{otherWorkplaceUrl};
    c.started = QStringList{otherWorkplaceUrl};
    QTest::newRow("workplace name and a file-open URL: that one in a new process") << c;

    c = {};
    c.workplaceName = QStringLiteral("Office");
    c.argument = broker;
    c.loginFails = true;
    c.steps = QStringList{"Prepare", "ConnectServer"};
    c.logins = 1;
    c.quitAfter = QStringLiteral("TaskServerConnect");
    QTest::newRow("workplace name, login without session: quit at once, no logout") << c;
}

void TestTaskStartApplication::modes()
{
    QFETCH(StartCase, c);
    const QString password = QStringLiteral("canary-pw-90be");
    const QString envPassword = QStringLiteral("canary-pw-e7c4");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configHome = dir.filePath(QStringLiteral("config"));
    const QString settingsPath = configHome + QStringLiteral("/VELQA/Selvarine Client.ini");
    QVERIFY(QDir().mkpath(QFileInfo(settingsPath).path()));
    QFile settings(settingsPath);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Global]\nNotSecureWarning=false\nSecureStorage=false\nOneInstance="
                   + QByteArray(c.oneInstance ? "true" : "false") + "\n"
                   + expand(c.settings).toUtf8());
    settings.close();

    if (!c.daasTxt.isEmpty()) {
        TestDnsResponder::Entry entry;
        entry.txt = {expand(c.daasTxt).toUtf8()};
        dns.setEntry(QStringLiteral("daas.corp.test"), entry);
    }
    if (c.autorunList)
        profile->answer(SelvarineRestApi::Workplaces, TestReply::json(workplaceList(true)));
    if (c.loginFails)
        profile->answer(SelvarineRestApi::Login,
                        TestReply::json(R"({"result":"error","msg":"Wrong password"})", 401));

    std::unique_ptr<XvfbServer> xvfb;
    if (c.screen.isValid()) {
        xvfb = std::make_unique<XvfbServer>(1, c.screen);
        QVERIFY2(xvfb->start(), qPrintable(xvfb->errorString()));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SLVN_TEST_DRIVER"), QStringLiteral("1"));
    if (xvfb) {
        environment.insert(QStringLiteral("DISPLAY"), xvfb->display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // no session bus: a tray or a theme that asks one would only wait
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/slvn-no-bus"));
    }
    environment.insert(QStringLiteral("SLVN_TEST_TRACE"), dir.filePath(QStringLiteral("trace")));
    // the client's own log, with its debug lines
    environment.insert(QStringLiteral("SLVN_DEBUG"), QString());
    environment.insert(QStringLiteral("SLVN_TEST_CHILD_TRACE"),
                       dir.filePath(QStringLiteral("started")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // The client's window runs until the test has seen what it waits for and quits it; the
    // other modes end by themselves. Either way a driver left alone ends after a minute.
    const QString quitFile = dir.filePath(QStringLiteral("quit"));
    if (c.exitCode == 42)
        environment.insert(QStringLiteral("SLVN_TEST_QUIT_FILE"), quitFile);
    environment.insert(QStringLiteral("SLVN_TEST_QUIT_AFTER_MS"), QStringLiteral("60000"));
    environment.insert(QStringLiteral("SLVN_USER_PASSWORD"), envPassword);
    for (const char *name : {"SLVN_VDI_URL", "SLVN_USER_AUTH", "SLVN_USER_NAME"})
        environment.remove(QString::fromLatin1(name));
    if (c.userFromEnvironment) {
        environment.insert(QStringLiteral("SLVN_USER_AUTH"), QStringLiteral("corp"));
        environment.insert(QStringLiteral("SLVN_USER_NAME"), QStringLiteral("alice"));
    }
    if (!c.answer.isEmpty())
        environment.insert(QStringLiteral("SLVN_TEST_BOX_ANSWER"), c.answer);
    if (!c.envUrl.isEmpty())
        environment.insert(QStringLiteral("SLVN_VDI_URL"), expand(c.envUrl));
    if (c.running)
        environment.insert(QStringLiteral("SLVN_TEST_PEER_RUNNING"), QStringLiteral("1"));
    if (c.unreachable)
        environment.insert(QStringLiteral("SLVN_TEST_PEER_UNREACHABLE"), QStringLiteral("1"));
    QStringList fileOpen;
    for (const QString &url : c.fileOpen)
        fileOpen << expand(url);
    if (!fileOpen.isEmpty())
        environment.insert(QStringLiteral("SLVN_TEST_FILE_OPEN"), fileOpen.join(QLatin1Char(' ')));
    if (!c.fileOpenLate.isEmpty())
        environment.insert(QStringLiteral("SLVN_TEST_FILE_OPEN_LATE"), expand(c.fileOpenLate));

    // the password on the command line in every other row, from the environment in the others
    static int row = 0;
    const bool passwordArgument = row++ % 2 == 0 && !c.userFromEnvironment;
    QStringList arguments;
    if (!c.userFromEnvironment)
        arguments << "--user-auth"
                  << "corp"
                  << "--user-name"
                  << "alice";
    if (passwordArgument)
        arguments << "--user-password" << password;
    if (!c.workplaceName.isEmpty())
        arguments << "--workplace-name" << c.workplaceName;
    if (!c.argument.isEmpty())
        arguments << expand(c.argument);

    const QString quitFlowFile = dir.filePath(QStringLiteral("quit-flow"));
    if (c.quitFlow)
        environment.insert(QStringLiteral("SLVN_TEST_QUIT_FLOW_FILE"), quitFlowFile);
    QString program = QStringLiteral(SLVN_STARTUP_DRIVER);
    if (c.driverDeleted) {
        const QString copy = dir.filePath(QStringLiteral("driver/slvn_startup_driver"));
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QVERIFY(QFile::copy(program, copy));
        program = copy;
    }

    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(program, arguments);
    QVERIFY2(driver.waitForStarted(5000), qPrintable(driver.errorString()));
    if (c.driverDeleted)
        QVERIFY(QFile::remove(program));

    auto readLines = [&dir](const QString &name) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const QString logName = QStringLiteral("config/VELQA/logs/Selvarine Client.log");
    // The client's window is quit once every step, login, box and log line the row expects has
    // been seen (what is missing after the wait, the checks below report); the broker and the
    // DNS responder answer from this event loop meanwhile. The quit flow starts once the steps
    // and logins are there: its own box and the exit come after it.
    if (c.exitCode == 42 || c.quitFlow) {
        const auto settled = [&] {
            const QString traceText = readLines(QStringLiteral("trace")).join('\n');
            const QString logText = readLines(logName).join('\n');
            for (const QString &step : c.steps) {
                if (!traceText.contains(QStringLiteral(" STEP ") + step))
                    return false;
            }
            if (profile->requestsFor(SelvarineRestApi::Login).size() < c.logins)
                return false;
            if (c.quitFlow)
                return true;
            for (const QString &line : c.logLines) {
                if (!logText.contains(line.trimmed()))
                    return false;
            }
            return traceText.count(QStringLiteral(" BOX ")) >= c.boxes.size()
                   && (!c.mainWindow || traceText.contains(QStringLiteral(" MAINWINDOW ")));
        };
        QTest::qWaitFor(settled, 30000);
        QFile quit(c.quitFlow ? quitFlowFile : quitFile);
        QVERIFY(quit.open(QIODevice::WriteOnly));
    }
    QVERIFY2(QTest::qWaitFor([&] { return driver.state() == QProcess::NotRunning; }, 70000),
             "the start-up driver did not end");

    const QStringList trace = readLines(QStringLiteral("trace"));
    const QString traceText = trace.join(QLatin1Char('\n'));
    const QStringList logLines = readLines(logName);
    const QString log = logLines.join(QLatin1Char('\n'));
    QVERIFY2(driver.exitStatus() == QProcess::NormalExit, qPrintable(traceText));
    QCOMPARE(driver.exitCode(), c.exitCode);

    QStringList steps, boxes, messages, started, shell, seen;
    bool mainWindow = false, peer = false;
    qint64 exitMs = -1, startEpochMs = -1, lastBoxClosedMs = -1;
    for (const QString &line : trace) {
        const QString event = line.section(QLatin1Char(' '), 1);
        if (event.startsWith(QLatin1String("STEP ")))
            steps << event.mid(5);
        else if (event.startsWith(QLatin1String("BOX "))) {
            static const QRegularExpression box(
                QStringLiteral("^BOX parent=(\\S+) title=\\[(.*)\\] text=\\[(.*)\\] "
                               "info=\\[(.*)\\] check=\\[(.*)\\] default=(\\d+)$"));
            const QRegularExpressionMatch match = box.match(event);
            QStringList parts{match.captured(1), match.captured(2), match.captured(3),
                              match.captured(4)};
            if (!match.captured(5).isEmpty())
                parts << match.captured(5)
                      << (match.captured(6).toInt() == QDialogButtonBox::Cancel
                              ? QStringLiteral("Cancel")
                              : match.captured(6));
            boxes << parts.join(QLatin1Char('|'));
        } else if (event.startsWith(QLatin1String("SEEN "))) {
            seen << event.mid(5);
        } else if (event.startsWith(QLatin1String("MAINWINDOW "))) {
            mainWindow = true;
            QCOMPARE(event, QStringLiteral("MAINWINDOW parent=none deleteOnClose=0"));
        } else if (event.startsWith(QLatin1String("PEER ")))
            peer = true;
        else if (event.startsWith(QLatin1String("MESSAGE ")))
            messages << event.mid(8);
        else if (event.startsWith(QLatin1String("EXIT ")))
            exitMs = line.section(QLatin1Char(' '), 0, 0).toLongLong();
        else if (event.startsWith(QLatin1String("START ")))
            startEpochMs = event.mid(6).toLongLong();
        else if (event.startsWith(QLatin1String("SHELL ")))
            shell << event;
        else if (event == QLatin1String("CLOSED"))
            lastBoxClosedMs = line.section(QLatin1Char(' '), 0, 0).toLongLong();
    }

    QCOMPARE(steps, c.steps);
    QStringList expectedBoxes;
    for (const QString &box : c.boxes)
        expectedBoxes << expand(box);
    if (c.loginFails) {
        QVERIFY2(!boxes.isEmpty(), "the failed login says so");
    } else if (c.connectionBoxes) {
        for (const QString &box : qAsConst(expectedBoxes))
            QVERIFY2(boxes.contains(box), qPrintable(boxes.join(QLatin1Char('\n'))));
    } else {
        QVERIFY2(boxes == expectedBoxes, qPrintable(boxes.join(QLatin1Char('\n'))));
    }
    QCOMPARE(seen.size(), boxes.size());
    const QString screen =
        c.screen.isValid()
            ? QStringLiteral("screen=%1x%2 ").arg(c.screen.width()).arg(c.screen.height())
            : QStringLiteral("screen=");
    for (const QString &line : qAsConst(seen))
        QVERIFY2(line.startsWith(screen) && line.endsWith(QLatin1String(" whole")),
                 qPrintable(line));
    QCOMPARE(mainWindow, c.mainWindow);
    QCOMPARE(peer, c.peer);
    QCOMPARE(messages, c.messages);
    QStringList expectedStarted;
    for (const QString &url : c.started)
        expectedStarted << expand(url);
    // each further process writes how it was started and where
    QTRY_COMPARE_WITH_TIMEOUT(readLines(QStringLiteral("started")).size(),
                              2 * expectedStarted.size(), 3000);
    for (const QString &line : readLines(QStringLiteral("started"))) {
        if (line.startsWith(QLatin1String("STARTED ")))
            started << line.mid(8);
        else
            QCOMPARE(line, "IN " + QFileInfo(QStringLiteral(SLVN_STARTUP_DRIVER)).absolutePath());
    }
    // The further processes run side by side: which of them writes first is the system's choice.
    started.sort();
    expectedStarted.sort();
    QCOMPARE(started, expectedStarted);
    // the broker search's questions; a connection may well ask for its broker's address
    int searches = 0;
    for (const TestDnsResponder::Query &query : dns.queries()) {
        if (query.name == QLatin1String("daas.corp.test")
            || query.name == QLatin1String("vdi.corp.test"))
            ++searches;
    }
    QVERIFY2(!c.dnsAsked || searches > 0, "DNS was asked");
    if (!c.steps.contains(QStringLiteral("SearchServers")))
        QCOMPARE(searches, 0);
    QVERIFY2(profile->requestsFor(SelvarineRestApi::Login).size() == c.logins,
             qPrintable(traceText));
    QCOMPARE(profile->requestsFor(SelvarineRestApi::Logout).size(), c.logouts);
    if (c.userFromEnvironment) {
        for (const TestRequest &login : profile->requestsFor(SelvarineRestApi::Login))
            QVERIFY2(login.body.contains(envPassword.toUtf8()), login.body.constData());
    }
    if (!c.quitAfter.isEmpty()) {
        qint64 reference = lastBoxClosedMs;
        if (c.quitAfter != QLatin1String("box")) {
            // the log's clock of the task's end, on the driver's clock
            const QString line = logLines.filter(c.quitAfter + QLatin1Char('('))
                                     .filter(QStringLiteral("TASK FINISHED"))
                                     .value(0);
            const QDateTime at =
                QDateTime::fromString(line.mid(1, 23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
            const int offsetMinutes = line.mid(26, 2).toInt() * 60 + line.mid(28, 2).toInt();
            const qint64 utc = QDateTime(at.date(), at.time(), Qt::UTC).toMSecsSinceEpoch()
                               - (line.at(25) == QLatin1Char('-') ? -1 : 1) * offsetMinutes * 60000;
            reference = line.isEmpty() ? -1 : utc - startEpochMs;
        }
        QVERIFY2(reference >= 0 && exitMs >= reference + c.quitDelayMs - 5
                     && exitMs <= reference + c.quitDelayMs + 1500,
                 qPrintable(QStringLiteral("exit at %1 ms, %2 at %3 ms\n%4")
                                .arg(exitMs)
                                .arg(c.quitAfter)
                                .arg(reference)
                                .arg(traceText)));
    }
    if (!c.shell.isEmpty()) {
        QVERIFY2(!shell.isEmpty(), qPrintable(traceText));
        QCOMPARE(shell.first(), c.shell.first());
        QCOMPARE(shell.last(), c.shell.last());
        for (const QString &line : c.shell)
            QVERIFY2(shell.contains(line), qPrintable(shell.join(QLatin1Char('\n'))));
        // the exit is the log's last word
        QVERIFY2(logLines.last().endsWith(c.logLines.last()), qPrintable(logLines.last()));
    }
    for (const QString &line : c.logLines)
        QVERIFY2((log + '\n').contains(expand(line)), qPrintable(expand(line) + "\n" + log));
    for (const QString &line : c.absentLogLines)
        QVERIFY2(!log.contains(expand(line)), qPrintable(expand(line) + "\n" + log));

    // secrets and the runtime server stay out of the log and the settings file
    QFile written(settingsPath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray settingsText = written.readAll();
    for (const QString &secret : {password, envPassword}) {
        QVERIFY2(!log.contains(secret), qPrintable(secret));
        QVERIFY2(!settingsText.contains(secret.toUtf8()), qPrintable(secret));
    }
    if (c.trusted) {
        QStringList expected;
        for (const QString &entry : *c.trusted)
            expected << expand(entry);
        const QSettings file(settingsPath, QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Global/TrustedLinkBrokers")).toStringList(), expected);
    }
    if (c.settings.isEmpty() && !c.trusted) {
        QVERIFY2(!settingsText.contains(QByteArray::number(this->broker.port())),
                 settingsText.constData());
        QVERIFY(!settingsText.contains("[Servers]"));
    }
    if (c.brokerSilent) {
        QStringList reached;
        for (const TestRequest &request : this->broker.requests())
            reached << QString::fromUtf8(request.target);
        QVERIFY2(reached.isEmpty(), qPrintable(reached.join(QLatin1Char('\n'))));
    }

    // a login's server is a runtime server with an id of its own in every process
    static QStringList serverIds;
    static const QRegularExpression loginInfo(
        QStringLiteral("TaskServerConnect\\([^)]*\\): TASK STARTING \\[Server=([0-9a-f-]{36})\\]"));
    const QString serverId = loginInfo.match(log).captured(1);
    QCOMPARE(serverId.isEmpty(), c.logins == 0);
    if (!serverId.isEmpty()) {
        QVERIFY2(!serverIds.contains(serverId), qPrintable(serverId));
        serverIds << serverId;
    }
}

void TestTaskStartApplication::eachWorkplaceUrlConnectionHasItsOwnServerId()
{
    LogCapture log;
    QVERIFY(log.isValid());
    const CommandLine::UrlWorkplace url = CommandLine::UrlWorkplace::parse(
        QStringLiteral("daass://h.test:8443/T/S?api_versions=5,6"));
    TaskWorkplaceConnect::Params2 params;
    params.url = QUrl(QStringLiteral("https://h.test:8443"));
    params.ticket = url.ticket;
    params.scrambler = url.scrambler;
    params.apiVersions = url.apiVersions;
    std::unique_ptr<TaskWorkplaceConnect> first(new TaskWorkplaceConnect(params));
    std::unique_ptr<TaskWorkplaceConnect> second(new TaskWorkplaceConnect(params));
    QCOMPARE(first->getInfo(), QStringLiteral("URL=https://h.test:8443"));
    QCOMPARE(first->getMode(), 1);
    QCOMPARE(first->getTicket(), QStringLiteral("T"));
    QCOMPARE(first->getScrambler(), QStringLiteral("S"));
    const QStringList lines = log.linesContaining(QStringLiteral("serverId is empty. generated "));
    QCOMPARE(lines.size(), 2);
    static const QRegularExpression id(
        QStringLiteral("^serverId is empty\\. generated ([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                       "[0-9a-f]{4}-[0-9a-f]{12})$"));
    const QString firstId = id.match(lines.at(0)).captured(1);
    const QString secondId = id.match(lines.at(1)).captured(1);
    QVERIFY2(!firstId.isEmpty() && !secondId.isEmpty(), qPrintable(lines.join('\n')));
    QVERIFY(firstId != secondId);
    // at error level
    QCOMPARE(log.contents().count("[ERROR] serverId is empty. generated "), 2);
}

QTEST_GUILESS_MAIN(TestTaskStartApplication)
#include "tst_taskstartapplication.moc"
