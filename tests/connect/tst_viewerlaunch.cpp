// The viewers opened for real through the connection task: the own SPICE viewer, the local
// WebSocket proxy in front of it, the program of a transport script and the streaming client,
// each the fake viewer under its name. Runs in a network namespace of its own
// (tests/connect/CMakeLists.txt), where the proxy's ports from 5000 on are free.

#include "brokerpacking.h"
#include "compressor.h"
#include "connectfixture.h"
#include "dialogdriver.h"
#include "eventloopgaps.h"
#include "fakeviewers.h"
#include "filegolden.h"
#include "networkrequest.h"
#include "processlog.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "server.h"
#include "serverconnection.h"
#include "settings.h"
#include "settingsfile.h"
#include "spicesamples.h"
#include "testwsproxy.h"
#include "viewerfixtures.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <signal.h>
#include <unistd.h>

extern char **environ;

namespace {

const QString OwnViewer = QStringLiteral("Selvarine Viewer");
const QString ProxyProgram = QStringLiteral("vdi-proxy");
const QString StreamingProgram = QStringLiteral("vendrix-client");
// a site's own viewer, which the user's settings list for transport scripts
const QString ScriptProgram = QStringLiteral("fake-rv");
const QByteArray ScriptViewersSetting = "[Global]\nTransportScriptViewers=fake-rv, my-viewer\n";

// Every secret of a connection, unique so that the log can be searched for it.
const QString SessionPassword = QStringLiteral("canary-pw-5c1e"); // ConnectFixture's
const QString ConnectionPassword = QStringLiteral("canary-ticket-3e9d");
const QString ReconnectToken = QStringLiteral("canary-rt-6b1f");
const QString ScriptPassword = QStringLiteral("canary-script-pw-2a7c");
const QString StreamingToken = QStringLiteral("canary-vx-token-9f04");
const QString StreamingPassword = QStringLiteral("canary-vx-pw-1d6e");
// the broker's WebSocket proxy may carry a ticket in its address's query
const QString ProxyTicket = QStringLiteral("canary-px-ticket-5a3c");
// what else a script's connection file and a streaming configuration may carry
const QString ScriptProxyPassword = QStringLiteral("canary-script-px-6e0d");
const QString ScriptSsoToken = QStringLiteral("canary-script-sso-b83a");
const QString ScriptSession = QStringLiteral("canary-script-js-47c1");
// the script's own assignments, in a dictionary and in a subscript
const QString ScriptDictPassword = QStringLiteral("canary-script-dict-7f3a");
const QString ScriptApiKey = QStringLiteral("canary-script-key-7f3a");
const QString StreamingSession = QStringLiteral("canary-vx-js-0a5f");
const QString StreamingUrlPassword = QStringLiteral("canary-vx-url-d21c");

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A script of `size` bytes that names the site's viewer: the connection file fills it with
// lines that bzip2 packs into a reply well inside the broker's bound, as a generous file would.
QByteArray scriptOfSize(int size)
{
    const QByteArray head = "import tools\nexecutable = tools.findApp('fake-rv')\nimport os\n"
                            "theFile = '''[virt-viewer]\n";
    const QByteArray tail = "'''\nos.unlink(theFile)\n";
    QByteArray script = head;
    script.reserve(size);
    for (int i = 0; script.size() < size - tail.size(); ++i)
        script += QByteArrayLiteral("usb-filter-") + QByteArray::number(i).rightJustified(7, '0')
                  + "=0x1234,0x" + QByteArray::number(i % 65536, 16).rightJustified(4, '0')
                  + ",-1,-1,1\n";
    script.truncate(size - tail.size());
    return script + tail;
}

SelvarineRestApi_4_0_0_connectionInfo spiceInfo(const QString &transport)
{
    return spiceConnectionInfo(transport, ConnectionPassword, ReconnectToken);
}

// The client's environment as a program it starts receives it: every entry, in order.
QByteArray clientEnvironment()
{
    QByteArray bytes;
    for (char **entry = environ; *entry; ++entry)
        bytes += QByteArray(*entry) + '\0';
    return bytes;
}

// The log with the line breaks inside its records back: a record is one line, with each break of
// a dump written as "\u000a".
QByteArray withLineBreaks(const QByteArray &log)
{
    return QByteArray(log).replace("\\u000a", "\n");
}

// The content of a file block of the log: what follows "<heading><path>" up to its end mark.
QByteArray logBlock(const QByteArray &contents, const QString &heading, const QString &path)
{
    const QByteArray log = withLineBreaks(contents);
    const QByteArray start = (heading + path).toUtf8() + "\n--- FILE BEGIN ---\n";
    const int from = log.indexOf(start);
    if (from < 0)
        return QByteArray();
    const int to = log.indexOf("\n---  FILE END  ---", from + start.size());
    return to < 0 ? QByteArray() : log.mid(from + start.size(), to - from - start.size());
}

} // namespace

class TestViewerLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ownSpiceViewer();
    void vokaWithSingleSignOn();
    void proxyChain_data();
    void proxyChain();
    void scriptRoad();
    void scriptProgram_data();
    void scriptProgram();
    void scriptSize_data();
    void scriptSize();
    void streamingClient();
    void brokenStreamingConfiguration_data();
    void brokenStreamingConfiguration();
    void proxyTicket_data();
    void proxyTicket();
    void refusedBeforeTheStart_data();
    void refusedBeforeTheStart();

private:
    // A broker of `version` that enables "w1" and answers the pre-connection information with
    // `protocol` and the session ids "G-1" / "U-1".
    void answerRoad(const QString &version, const QString &protocol);
    void answerConnectionInfo(const SelvarineRestApi_4_0_0_connectionInfo &info);
    // Starts the task for the workplace's only transport and waits for its end.
    bool connect(const WorkplaceTransport &transport, int expectedResult = 1);
    // What every started program shares: the client's environment and folder, not its child.
    void checkStarted(const FakeViewerRun &run);
    // The files left in the temporary folder, by name pattern.
    QStringList tmpFiles() const;

    QTemporaryDir tmp;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<ConnectFixture> fixture;
    std::unique_ptr<FakeViewers> programs;
    QStringList canaries;
};

void TestViewerLaunch::initTestCase()
{
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1",
             "this test must run in its own network namespace (tests/support/run-in-namespace.sh)");
    QVERIFY(tmp.isValid());
    qputenv("LC_ALL", "C.UTF-8");
    TestWsProxy::clearProxyEnvironment();
}

void TestViewerLaunch::init()
{
    const QString folder = tmp.filePath(QString::fromLatin1(QTest::currentTestFunction())
                                        + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    qputenv("TMPDIR", QFile::encodeName(folder));
    settings.reset(new SettingsFile);
    QVERIFY(settings->isValid());
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel | ProcessLog::debugLogLevel);
    programs.reset(new FakeViewers);
    QVERIFY2(programs->isValid(), qPrintable(programs->errorString()));
    for (const QString &name : {OwnViewer, ProxyProgram, StreamingProgram, ScriptProgram})
        QVERIFY(!programs->install(name).isEmpty());
    QVERIFY(programs->setVersionOutput(OwnViewer, "7.0.3\n"));
    canaries =
        QStringList{SessionPassword,      ConnectionPassword, ReconnectToken,      ScriptPassword,
                    StreamingToken,       StreamingPassword,  "canary-token-93ab", ProxyTicket,
                    ScriptProxyPassword,  ScriptSsoToken,     ScriptSession,       StreamingSession,
                    StreamingUrlPassword, ScriptDictPassword, ScriptApiKey};
}

void TestViewerLaunch::cleanup()
{
    if (fixture) {
        QVERIFY2(fixture->openDialogs().isEmpty() || QTest::currentTestFailed(),
                 qPrintable(fixture->openDialogs().join('\n')));
        QStringList secrets = canaries;
        // the enciphered forms are secrets too
        for (const QString &canary : qAsConst(canaries))
            secrets << Settings::encryptPassword(canary, Settings::getKey(QStringLiteral("srv-1")));
        const QStringList leaks = fixture->log->leakedSecrets(secrets);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }
    fixture.reset();
    programs.reset();
    settings.reset();
    NetworkRequest::setGlobalIgnoreSslErrors(false);
}

void TestViewerLaunch::answerRoad(const QString &version, const QString &protocol)
{
    fixture.reset(new ConnectFixture(version));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    fixture->useRealViewers();
    fixture->server->getConnection()->setGUSID(QStringLiteral("G-1"));
    const QString ticket = QStringLiteral(R"({"ticket":"T-1","scrambler":"S-1"})");
    fixture->profile->answer(SelvarineRestApi::Enable, TestReply::json(ticket.toUtf8()));
    fixture->profile->answer(
        SelvarineRestApi::EnableAsync,
        TestReply::json(R"({"uuid":"etask-1","status":"done","message":"","delay":1,)"
                        R"("service":"w1","transport":"tr-1","ticket":"T-1","scrambler":"S-1"})",
                        201));
    const QJsonObject preconnection{{QStringLiteral("protocol"), protocol},
                                    {QStringLiteral("suid"), QStringLiteral("G-1")},
                                    {QStringLiteral("uizr"), QStringLiteral("U-1")}};
    fixture->profile->answer(SelvarineRestApi::PreconnectionInfo,
                             TestReply::json(json(preconnection).toUtf8()));
    fixture->profile->answer(SelvarineRestApi::ComponentInfo, TestReply::json("{}"));
}

void TestViewerLaunch::answerConnectionInfo(const SelvarineRestApi_4_0_0_connectionInfo &info)
{
    fixture->profile->answer(
        SelvarineRestApi::ConnectionInfo,
        TestReply::json(QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact)));
}

bool TestViewerLaunch::connect(const WorkplaceTransport &transport, int expectedResult)
{
    fixture->setWorkplace({transport});
    fixture->start(transport);
    if (!fixture->waitForFinished(30000)) {
        qWarning("the connection did not end: %s", qPrintable(fixture->openDialogs().join('\n')));
        return false;
    }
    if (fixture->result() != expectedResult) {
        qWarning("the connection ended with %d:\n%s", fixture->result(),
                 qPrintable(fixture->log->lines().join('\n')));
        return false;
    }
    return true;
}

void TestViewerLaunch::checkStarted(const FakeViewerRun &run)
{
    QCOMPARE(run.env, clientEnvironment());
    QCOMPARE(run.cwd, QDir::currentPath());
    QVERIFY(run.ppid != qint64(::getpid()));
}

QStringList TestViewerLaunch::tmpFiles() const
{
    QStringList names;
    for (const QString &name : QDir(QDir::tempPath()).entryList(QDir::Files, QDir::Name))
        names.append(QString(name).replace(QRegularExpression(QStringLiteral("-[A-Za-z0-9]{6}\\.")),
                                           QStringLiteral("-XXXXXX.")));
    return names;
}

void TestViewerLaunch::ownSpiceViewer()
{
    answerRoad(QStringLiteral("6.1"), QStringLiteral("SLVNSPICETransport"));
    answerConnectionInfo(spiceInfo(QStringLiteral("SLVNSPICETransport")));
    QVERIFY(connect(WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk SPICE"),
                                       QStringLiteral("SLVNSPICETransport"))));
    QVERIFY(programs->waitForRuns(2, OwnViewer));
    const FakeViewerRun run = programs->runs(OwnViewer).last();
    checkStarted(run);

    QCOMPARE(run.argv.size(), 3);
    const QRegularExpression name(QStringLiteral("^%1/Selvarine Viewer-[A-Za-z0-9]{6}\\.qvd$")
                                      .arg(QRegularExpression::escape(QDir::tempPath())));
    QVERIFY2(name.match(run.argv.at(1)).hasMatch(), qPrintable(run.argv.at(1)));
    QCOMPARE(run.argv.at(2), QStringLiteral("--debug"));
    QCOMPARE(run.files.size(), 1);
    QCOMPARE(run.files.first().mode, 0600);

    const QString broker = fixture->server->getFullUrl().toString();
    const FileGolden golden =
        FileGolden::read(QStringLiteral("spice"), QStringLiteral("e2e-spice-6.1"),
                         {{QStringLiteral("BROKER"), broker}});
    QVERIFY2(golden.isValid(), qPrintable(golden.error));
    QCOMPARE(FileGolden::firstDifference(QStringLiteral("decoded"), golden.part("plain"),
                                         run.decodedPayload(1)),
             QString());
    // the viewer removed its file, as the file asks
    QVERIFY(!QFileInfo::exists(run.argv.at(1)));
    QCOMPARE(tmpFiles(), QStringList());

    QCOMPARE(
        logBlock(fixture->log->contents(), QStringLiteral("Unencrypted FILE: "), run.argv.at(1)),
        golden.part("unencrypted log"));
    QCOMPARE(fixture->log->linesContaining(QStringLiteral("STARTED [PID:%1]").arg(run.pid)).size(),
             1);
}

void TestViewerLaunch::vokaWithSingleSignOn()
{
    answerRoad(QStringLiteral("7.0.1"), QStringLiteral("VOKATransport"));
    SelvarineRestApi_4_0_0_connectionInfo info = spiceInfo(QStringLiteral("VOKATransport"));
    info.policies = {
        ViewerFixtures::policy(SelvarineRestApi_4_3_0_policies::SSOEnabledPolicy, "1"),
        ViewerFixtures::policy(SelvarineRestApi_4_3_0_policies::TimeZoneRedirectionPolicy, "1")};
    answerConnectionInfo(info);
    QVERIFY(connect(WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk VOKA"),
                                       QStringLiteral("VOKATransport"))));
    QVERIFY(programs->waitForRuns(2, OwnViewer));
    const FakeViewerRun run = programs->runs(OwnViewer).last();
    checkStarted(run);

    const QStringList lines = QString::fromLocal8Bit(run.decodedPayload(1)).split('\n');
    QVERIFY2(lines.contains(QStringLiteral("type=voka")), qPrintable(lines.join('\n')));
    const QString key = Settings::getKey(QStringLiteral("srv-1"));
    QVERIFY(lines.contains(QStringLiteral("server-id=srv-1")));
    QVERIFY(lines.contains(QStringLiteral("credentials-username=alice")));
    const QStringList credentials = lines.filter(QRegularExpression("^credentials-password="));
    QCOMPARE(credentials.size(), 1);
    QCOMPARE(Settings::decryptPassword(credentials.first().section('=', 1), key), SessionPassword);
    QVERIFY(lines.contains(QStringLiteral("timeZoneRedirection=1")));
    QVERIFY(lines.contains(QStringLiteral("sessionOnLockPolicy=0")));
    QVERIFY(lines.contains(QStringLiteral("voka_channels\\display\\voka_priority=1")));
    QVERIFY(lines.contains(QStringLiteral("voka_channels\\usb\\voka_priority=3")));
    QVERIFY(!QFileInfo::exists(run.argv.at(1)));
    QCOMPARE(tmpFiles(), QStringList());
}

void TestViewerLaunch::proxyChain_data()
{
    QTest::addColumn<QString>("iniHost");
    // a broker's proxy with a self-signed certificate, which the client is told to accept
    QTest::addColumn<bool>("tls");
    QTest::newRow("loopback by default") << QString() << false;
    QTest::newRow("VdiProxyIniHost 0.0.0.0") << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("TLS, certificate errors ignored") << QString() << true;
}

// The own SPICE viewer behind the local proxy: the proxy listens on the chosen port and carries
// the viewer's bytes to the broker's WebSocket proxy.
void TestViewerLaunch::proxyChain()
{
    QFETCH(QString, iniHost);
    QFETCH(bool, tls);
    answerRoad(QStringLiteral("6.1"), QStringLiteral("SLVNSPICETransport"));
    if (!iniHost.isEmpty())
        QVERIFY(settings->write("[Global]\nVdiProxyIniHost=\"" + iniHost.toUtf8() + "\"\n"));
    NetworkRequest::setGlobalIgnoreSslErrors(tls);
    TestWsProxy brokerProxy(tls ? TestWsProxy::Tls : TestWsProxy::Plain);
    QVERIFY2(brokerProxy.start(), qPrintable(brokerProxy.errorString()));
    QVERIFY(programs->configure(ProxyProgram, {{QStringLiteral("mode"), QStringLiteral("proxy")}}));
    QVERIFY(programs->configure(OwnViewer,
                                {{QStringLiteral("versionOutput"), QStringLiteral("7.0.3\n")},
                                 {QStringLiteral("mode"), QStringLiteral("connect")}}));

    SelvarineRestApi_4_0_0_connectionInfo info = spiceInfo(QStringLiteral("TerminalTransport"));
    info.reconnectToken.clear();
    info.transportParams.provider_type = QStringLiteral("rds");
    const QString proxyUrl = QStringLiteral("%1://127.0.0.1:%2/px/1")
                                 .arg(tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                                 .arg(brokerProxy.port());
    info.proxy = proxyUrl;
    answerConnectionInfo(info);
    QVERIFY(connect(WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk SPICE"),
                                       QStringLiteral("SLVNSPICETransport"))));

    QVERIFY(programs->waitForRuns(1, ProxyProgram));
    QVERIFY(programs->waitForRuns(2, OwnViewer));
    const QList<FakeViewerRun> proxies = programs->runs(ProxyProgram);
    QCOMPARE(proxies.size(), 1);
    const FakeViewerRun proxy = proxies.first();
    const FakeViewerRun viewer = programs->runs(OwnViewer).last();
    checkStarted(proxy);
    checkStarted(viewer);

    const QStringList argv = proxy.argv.mid(1);
    QCOMPARE(argv.size(), 6);
    QCOMPARE(argv.at(0), QStringLiteral("--debug"));
    QCOMPARE(argv.at(1), QStringLiteral("-c"));
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/vdi-proxy-[A-Za-z0-9]{6}\\.ini$")
                                    .arg(QRegularExpression::escape(QDir::tempPath())))
                 .match(argv.at(2))
                 .hasMatch(),
             qPrintable(argv.at(2)));
    QCOMPARE(argv.at(3), programs->binDir() + QStringLiteral("/Selvarine Viewer"));
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/Selvarine Viewer-[A-Za-z0-9]{6}\\.qvd$")
                                    .arg(QRegularExpression::escape(QDir::tempPath())))
                 .match(argv.at(4))
                 .hasMatch(),
             qPrintable(argv.at(4)));
    QCOMPARE(argv.at(5), QStringLiteral("--debug"));
    QCOMPARE(viewer.argv.mid(1), argv.mid(4));

    const QString listen = iniHost.isEmpty() ? QStringLiteral("127.0.0.1") : iniHost;
    QFile ini(argv.at(2));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // the proxy took the client's listening socket, whose number the last line gives
    const QString iniText = QString::fromUtf8(ini.readAll());
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QRegularExpression::escape(
                                        QStringLiteral("[section_1]\nlisten = %1:5000\nproxy = %2\n"
                                                       "ssl-verify = %3\nGUSID = G-1\nURSI = U-1\n")
                                            .arg(listen, proxyUrl,
                                                 tls ? QStringLiteral("0") : QStringLiteral("1")))
                                    + QStringLiteral("listen-fd = [0-9]+\n")))
                 .match(iniText)
                 .hasMatch(),
             qPrintable(iniText));

    const QStringList lines = QString::fromLocal8Bit(viewer.decodedPayload(1)).split('\n');
    QVERIFY2(lines.contains(QStringLiteral("host=127.0.0.1")), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("port=5000")));
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^proxy="))).isEmpty());

    // the viewer's greeting crossed the proxy into the broker's WebSocket proxy
    const QByteArray hello = "HELLO " + QByteArray::number(viewer.pid) + '\n';
    QTRY_COMPARE_WITH_TIMEOUT(brokerProxy.messages().join(), hello, 10000);
    QCOMPARE(brokerProxy.requestUrls().size(), 1);
    QCOMPARE(brokerProxy.requestUrls().first().path(), QStringLiteral("/px/1"));
    QCOMPARE(
        fixture->log->linesContaining(QStringLiteral("STARTED [PID:%1]").arg(proxy.pid)).size(), 1);
    // the proxy ends with its one connection, and the next row finds the port free
    const auto gone = [&proxy] { return ::kill(pid_t(proxy.pid), 0) != 0; };
    if (!QTest::qWaitFor(gone, 10000)) {
        ::kill(pid_t(proxy.pid), SIGKILL);
        QFAIL("the proxy program did not end after its connection closed");
    }
    // the proxy's ini stays; the viewer removed its own file
    QCOMPARE(tmpFiles(), QStringList{QStringLiteral("vdi-proxy-XXXXXX.ini")});
}

void TestViewerLaunch::scriptRoad()
{
    QVERIFY(settings->write(ScriptViewersSetting));
    answerRoad(QStringLiteral("6.1"), QStringLiteral("SPICETransport"));
    const QByteArray file =
        "[virt-viewer]\ntype=spice\nhost=10.0.0.9\npassword="
        + ScriptPassword.toUtf8()
        // remote-viewer sends the proxy all that stands between "user:" and the "@"
        + "\nproxy=http://user:Winter 2024!\"/x\t<>{}`" + ScriptProxyPassword.toUtf8()
        + "@10.0.0.1:3128\ntitle=B\xc3\xbcro\n" + "[ovirt]\nhost=engine\nsso-token="
        + ScriptSsoToken.toUtf8() + "\njsessionid=" + ScriptSession.toUtf8()
        + "\n"
          // an "@" in a proxy's query, and an address under a key that names no proxy
          "[selvarine]\nproxyWS=wss://gw.example:443/ws?user=bob@corp.example&t=canary-query-6d2e\n"
          "gateway=http://u:Win 21canary-gw-8a4f@gw.example\n";
    const QString script = packForBroker("import tools\nexecutable = tools.findApp('fake-rv')\n"
                                         "import os\nlogin = {'user': 'bob', 'password': '"
                                         + ScriptDictPassword.toUtf8()
                                         + "'}\nos.environ['API_KEY'] = '" + ScriptApiKey.toUtf8()
                                         + "'\ntheFile = '''" + file + "'''\nos.unlink(theFile)\n");
    QVERIFY2(!script.isEmpty(), "this test needs the bzip2 tool");
    fixture->broker.addRoute("GET", QStringLiteral("/vdi"),
                             TestReply::json(json({{QStringLiteral("result"), script}}).toUtf8()));
    QVERIFY(connect(WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                       QStringLiteral("SPICETransport"))));
    QVERIFY(programs->waitForRuns(1, ScriptProgram));
    const FakeViewerRun run = programs->runs(ScriptProgram).first();
    checkStarted(run);
    QCOMPARE(run.argv.size(), 2);
    QCOMPARE(run.files.size(), 1);
    QCOMPARE(run.files.first().data, file);
    QCOMPARE(run.files.first().mode, 0600);
    const QByteArray logged = "[virt-viewer]\ntype=spice\nhost=10.0.0.9\npassword=*****\n"
                              "proxy=http://*****@10.0.0.1:3128\ntitle=B\xc3\xbcro\n[ovirt]\n"
                              "host=engine\nsso-token=*****\njsessionid=*****\n[selvarine]\n"
                              "proxyWS=wss://gw.example:443/ws?user=*****&t=*****\n"
                              "gateway=http://*****@gw.example\n";
    QCOMPARE(logBlock(fixture->log->contents(), QStringLiteral("FILE: "), run.argv.at(1)), logged);
    // the script's own dump and that of its file block, masked alike
    for (const QString &heading : {QStringLiteral("VIEWER_INI"), QStringLiteral("SCRIPT")}) {
        const QByteArray log = withLineBreaks(fixture->log->contents());
        const QByteArray begin = "--- " + heading.toUtf8() + " BEGIN ---\n";
        const int from = log.indexOf(begin);
        QVERIFY2(from >= 0, qPrintable(heading));
        const int to = log.indexOf("---  " + heading.toUtf8() + " END  ---", from);
        QVERIFY2(log.mid(from, to - from).contains(logged), qPrintable(heading));
    }
    QCOMPARE(tmpFiles(), QStringList{QStringLiteral("fake-rv-XXXXXX.vv")});
}

void TestViewerLaunch::scriptProgram_data()
{
    QTest::addColumn<QString>("program");
    // what the name is on PATH: "" the system's own program or the stand-in, "python3" a link to
    // the system's python3, "wrapper" a shell script that starts the stand-in, "python script" a
    // Python tool that runs the file it is given
    QTest::addColumn<QString>("kind");
    // the connection file, a program in the language the named program reads; MARKER is the
    // file it would create
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("started");

    const QByteArray shell = "touch 'MARKER'\n";
    const QByteArray python = "open('MARKER', 'w')\n";
    QTest::newRow("sh") << "sh"
                        << "" << shell << false;
    QTest::newRow("bash") << "bash"
                          << "" << shell << false;
    QTest::newRow("python3") << "python3"
                             << "" << python << false;
    QTest::newRow("perl") << "perl"
                          << "" << QByteArray("open(my $f, '>', 'MARKER');\n") << false;
    QTest::newRow("awk") << "awk"
                         << "" << QByteArray("BEGIN { printf \"\" > \"MARKER\" }\n") << false;
    QTest::newRow("a link to python3 under a viewer's name") << "remote-viewer"
                                                             << "python3" << python << false;
    // pydoc3 imports the file it is given; qmake (a link to qtchooser) runs its system() calls
    QTest::newRow("pydoc3") << "pydoc3"
                            << "" << python << false;
    QTest::newRow("qmake") << "qmake"
                           << "" << QByteArray("system(touch 'MARKER')\n") << false;
    QTest::newRow("a Python script under a viewer's name") << "my-viewer"
                                                           << "python script" << python << false;
    QTest::newRow("the stand-in") << ScriptProgram << "" << QByteArray("[virt-viewer]\n") << true;
    QTest::newRow("a wrapper script that starts the stand-in")
        << "my-viewer"
        << "wrapper" << QByteArray("[virt-viewer]\n") << true;
}

// A script's program never reads the connection file as a program: a shell, an interpreter or
// a link to one ends the connection with the parsing error before the file is written, and
// nothing runs; a viewer, or a wrapper of one's own around it, starts.
void TestViewerLaunch::scriptProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, kind);
    QFETCH(QByteArray, file);
    QFETCH(bool, started);
    QVERIFY(settings->write(ScriptViewersSetting));
    const QString marker = tmp.filePath(QStringLiteral("marker-%1").arg(QTest::currentDataTag()));
    file.replace("MARKER", QFile::encodeName(marker));
    const QString onPath = programs->binDir() + QLatin1Char('/') + program;
    if (kind == QLatin1String("python3")) {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        QVERIFY2(!python.isEmpty(), "this row needs python3");
        QVERIFY(QFile::link(python, onPath));
    } else if (!kind.isEmpty()) {
        const QByteArray text =
            kind == QLatin1String("wrapper")
                ? "#!/bin/sh\nexec " + ScriptProgram.toUtf8() + " \"$@\"\n"
                : QByteArray(
                    "#!/usr/bin/python3\nimport runpy, sys\nrunpy.run_path(sys.argv[1])\n");
        QFile tool(onPath);
        QVERIFY(tool.open(QIODevice::WriteOnly));
        QCOMPARE(tool.write(text), qint64(text.size()));
        tool.close();
        QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));
    }

    answerRoad(QStringLiteral("6.1"), QStringLiteral("SPICETransport"));
    const QString script =
        packForBroker("import tools\nexecutable = tools.findApp('" + program.toUtf8()
                      + "')\nimport os\ntheFile = '''" + file + "'''\nos.unlink(theFile)\n");
    QVERIFY2(!script.isEmpty(), "this test needs the bzip2 tool");
    fixture->broker.addRoute("GET", QStringLiteral("/vdi"),
                             TestReply::json(json({{QStringLiteral("result"), script}}).toUtf8()));
    const WorkplaceTransport transport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                       QStringLiteral("SPICETransport"));
    if (started) {
        QVERIFY(connect(transport));
        QVERIFY(programs->waitForRuns(1, ScriptProgram));
        const FakeViewerRun run = programs->runs(ScriptProgram).first();
        QCOMPARE(run.files.size(), 1);
        QCOMPARE(run.files.first().data, file);
        QCOMPARE(tmpFiles(), QStringList{program + QStringLiteral("-XXXXXX.vv")});
        return;
    }
    fixture->setWorkplace({transport});
    fixture->start(transport);
    DialogDriver box = DialogDriver::waitForMessageBox(20000);
    QVERIFY2(box.isValid(), qPrintable(fixture->log->lines().join('\n')));
    QCOMPARE(box.text(), QStringLiteral("Data parsing error."));
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 100);
    QCOMPARE(fixture->log->linesContaining("Refused viewer program [" + program + "]").size(), 1);
    QVERIFY(fixture->log->linesContaining(QStringLiteral("STARTED")).isEmpty());
    // the own viewer answered its version query, and nothing else ran or was written
    for (const FakeViewerRun &run : programs->runs())
        QVERIFY2(run.isVersionQuery(), qPrintable(run.argv.join(' ')));
    QCOMPARE(tmpFiles(), QStringList());
    QVERIFY(!QFileInfo::exists(marker));
}

void TestViewerLaunch::scriptSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("started");
    QTest::newRow("at the bound") << Compressor::MaxDecompressedSize << true;
    QTest::newRow("one byte past it") << Compressor::MaxDecompressedSize + 1 << false;
}

// A script is read whole up to the bound, and the window answers all the while; one byte more
// and it is refused as a script that cannot be read, before anything is written.
void TestViewerLaunch::scriptSize()
{
    QFETCH(int, size);
    QFETCH(bool, started);
    QVERIFY(settings->write(ScriptViewersSetting));
    answerRoad(QStringLiteral("6.1"), QStringLiteral("SPICETransport"));
    const QByteArray text = scriptOfSize(size);
    QCOMPARE(text.size(), size);
    const QString script = packForBroker(text);
    QVERIFY2(!script.isEmpty(), "this test needs the bzip2 tool");
    // the broker's reply fits the bound of its records
    QVERIFY(script.size() < 100 * 1024);
    fixture->broker.addRoute("GET", QStringLiteral("/vdi"),
                             TestReply::json(json({{QStringLiteral("result"), script}}).toUtf8()));
    const WorkplaceTransport transport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                       QStringLiteral("SPICETransport"));
    if (started) {
        // The program's start (a fork and an exec, which the framework waits for) holds the
        // window as long for any script, and on a busy machine it is most of the gap: what the
        // script's size adds is judged against the same road with a small script in this run.
        // Each is the least of a few turns, so that one turn the machine held up decides nothing.
        const TestReply small = TestReply::json(
            json({{QStringLiteral("result"), packForBroker(scriptOfSize(1024))}}).toUtf8());
        const TestReply large =
            TestReply::json(json({{QStringLiteral("result"), script}}).toUtf8());
        constexpr int turns = 3;
        QList<TestReply> replies{small};
        for (int turn = 0; turn < turns; ++turn)
            replies << small << large;
        fixture->broker.addRoute("GET", QStringLiteral("/vdi"), replies);
        // the first connection also pays for what is made once
        QVERIFY(connect(transport));
        qint64 baseline = std::numeric_limits<qint64>::max();
        qint64 longest = std::numeric_limits<qint64>::max();
        for (int turn = 0; turn < turns; ++turn) {
            // each turn begins when the last program has started
            QVERIFY(programs->waitForRuns(1 + 2 * turn, ScriptProgram));
            EventLoopGaps smallGaps;
            QVERIFY(connect(transport));
            baseline = std::min(baseline, smallGaps.stop());
            QVERIFY(programs->waitForRuns(2 + 2 * turn, ScriptProgram));
            EventLoopGaps gaps;
            QVERIFY(connect(transport));
            longest = std::min(longest, gaps.stop());
        }
        QVERIFY(programs->waitForRuns(1 + 2 * turns, ScriptProgram));
        const FakeViewerRun run = programs->runs(ScriptProgram).last();
        const int start = text.indexOf("'''") + 3;
        QCOMPARE(run.files.first().data, text.mid(start, text.lastIndexOf("'''") - start));
        const QString file = QStringLiteral("fake-rv-XXXXXX.vv");
        QCOMPARE(tmpFiles(), QStringList(QVector<QString>(1 + 2 * turns, file).toList()));
        qInfo("the event loop's least longest gap: %lld ms, with a small script %lld ms", longest,
              baseline);
        // The sanitized build checks every copy of the file on its way to the disk and the log,
        // which added 120 ms on a busy machine where the optimised build adds about 20 ms; the
        // fault held the window for seconds.
#ifdef __SANITIZE_ADDRESS__
        const qint64 added = 500;
#else
        const qint64 added = 100;
#endif
        QVERIFY2(longest < baseline + added,
                 qPrintable(QStringLiteral("the event loop waited at least %1 ms at once, %2 ms "
                                           "with a small script")
                                .arg(longest)
                                .arg(baseline)));
        return;
    }
    fixture->setWorkplace({transport});
    fixture->start(transport);
    DialogDriver box = DialogDriver::waitForMessageBox(20000);
    QVERIFY2(box.isValid(), qPrintable(fixture->log->lines().join('\n')));
    QCOMPARE(box.text(), QStringLiteral("Data parsing error."));
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 100);
    QCOMPARE(
        fixture->log
            ->linesContaining(QStringLiteral("The transport script unpacks to more than %1 bytes")
                                  .arg(Compressor::MaxDecompressedSize))
            .size(),
        1);
    for (const FakeViewerRun &run : programs->runs())
        QVERIFY2(run.isVersionQuery(), qPrintable(run.argv.join(' ')));
    QCOMPARE(tmpFiles(), QStringList());
}

void TestViewerLaunch::streamingClient()
{
    answerRoad(QStringLiteral("7.0"), QStringLiteral("VendrixDirectTransport"));
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.transport = QStringLiteral("VendrixDirectTransport");
    const QJsonObject config{
        {QStringLiteral("server"), QStringLiteral("s")},
        {QStringLiteral("session_token"), StreamingToken},
        {QStringLiteral("auth"), QJsonObject{{QStringLiteral("password"), StreamingPassword}}},
        {QStringLiteral("jsessionid"), StreamingSession},
        {QStringLiteral("relays"),
         QJsonArray{QStringLiteral("https://vx:") + StreamingUrlPassword + "@relay.example/"}}};
    info.transportParams.configFile = packForBroker(json(config).toUtf8());
    QVERIFY2(!info.transportParams.configFile.isEmpty(), "this test needs the bzip2 tool");
    answerConnectionInfo(info);
    QVERIFY(connect(WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Stream"),
                                       QStringLiteral("VendrixDirectTransport"))));
    QVERIFY(programs->waitForRuns(1, StreamingProgram));
    const FakeViewerRun run = programs->runs(StreamingProgram).first();
    checkStarted(run);
    QCOMPARE(run.argv.size(), 2);
    QCOMPARE(run.files.size(), 1);
    const QString logPath =
        QFileInfo(settings->path()).absolutePath() + QStringLiteral("/logs/Vendrix_Client.log");
    QJsonObject expected = config;
    expected.insert(QStringLiteral("log_path"), logPath);
    QCOMPARE(run.files.first().data, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    QCOMPARE(tmpFiles(), QStringList{QStringLiteral("vendrix-client-XXXXXX.cfg")});
    const QByteArray logged =
        logBlock(fixture->log->contents(), QStringLiteral("FILE: "), run.argv.at(1));
    QVERIFY2(logged.contains("\"relays\":[\"https://*****@relay.example/\"]"), logged.constData());
    QVERIFY2(logged.contains("\"jsessionid\":\"*****\""), logged.constData());
}

void TestViewerLaunch::brokenStreamingConfiguration_data()
{
    QTest::addColumn<QString>("configFile");
    QTest::newRow("not bzip2") << QString::fromLatin1(QByteArray("not bzip2").toBase64());
    // JSON that any parser reads, one byte past the bound
    const QByteArray tooLarge =
        "{\"server\":\"" + QByteArray(Compressor::MaxDecompressedSize - 12, 's') + "\"}";
    QTest::newRow("past the bound") << packForBroker(tooLarge);
}

void TestViewerLaunch::brokenStreamingConfiguration()
{
    QFETCH(QString, configFile);
    QVERIFY2(!configFile.isEmpty(), "this test needs the bzip2 tool");
    answerRoad(QStringLiteral("7.0"), QStringLiteral("VendrixDirectTransport"));
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.transport = QStringLiteral("VendrixDirectTransport");
    info.transportParams.configFile = configFile;
    answerConnectionInfo(info);
    const WorkplaceTransport transport(QStringLiteral("tr-1"), QStringLiteral("Stream"),
                                       QStringLiteral("VendrixDirectTransport"));
    fixture->setWorkplace({transport});
    fixture->start(transport);
    DialogDriver box = DialogDriver::waitForMessageBox(20000);
    QVERIFY2(box.isValid(), qPrintable(fixture->log->lines().join('\n')));
    QCOMPARE(box.text(), QStringLiteral("Can't start Vendrix Client."));
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 100);
    QCOMPARE(
        fixture->log->linesContaining(QStringLiteral("Vendrix config - can't unpack configFile"))
            .size(),
        1);
    QVERIFY(programs->runs().isEmpty());
    QCOMPARE(tmpFiles(), QStringList());
}

void TestViewerLaunch::proxyTicket_data()
{
    QTest::addColumn<QString>("transport");
    // the program the proxy's address reaches: the local proxy program or the own viewer
    QTest::addColumn<QString>("program");
    QTest::newRow("local proxy program") << "TerminalTransport" << ProxyProgram;
    QTest::newRow("own SPICE viewer file") << "SLVNSPICETransport" << OwnViewer;
    QTest::newRow("own RDP viewer URL") << "WSTRDPTransport" << OwnViewer;
}

// The proxy's address reaches its program whole, ticket and all, while the client's log shows
// its query masked.
void TestViewerLaunch::proxyTicket()
{
    QFETCH(QString, transport);
    QFETCH(QString, program);
    const bool rdp = transport == QLatin1String("WSTRDPTransport");
    answerRoad(QStringLiteral("6.1"), rdp ? transport : QStringLiteral("SLVNSPICETransport"));
    SelvarineRestApi_4_0_0_connectionInfo info =
        rdp ? ViewerFixtures::connectionInfo(transport) : spiceInfo(transport);
    if (transport == QLatin1String("TerminalTransport"))
        info.transportParams.provider_type = QStringLiteral("rds");
    info.reconnectToken.clear();
    const QString proxyUrl = QStringLiteral("wss://127.0.0.1:9/px/1?ticket=") + ProxyTicket;
    info.proxy = proxyUrl;
    answerConnectionInfo(info);
    QVERIFY(connect(WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                       rdp ? transport : QStringLiteral("SLVNSPICETransport"))));
    // the version query, then the start
    QVERIFY(programs->waitForRuns(program == OwnViewer ? 2 : 1, program));
    const FakeViewerRun run = programs->runs(program).last();

    QStringList received;
    if (program == ProxyProgram) {
        QFile ini(run.argv.at(3));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        received = QString::fromLocal8Bit(ini.readAll()).split('\n').filter("proxy = ");
        QCOMPARE(received, QStringList{QStringLiteral("proxy = ") + proxyUrl});
    } else if (rdp) {
        const QUrlQuery query(QUrl(QString::fromUtf8(run.decodedPayload(1))));
        QCOMPARE(query.queryItemValue(QStringLiteral("proxyWS"), QUrl::FullyDecoded), proxyUrl);
    } else {
        received = QString::fromLocal8Bit(run.decodedPayload(1)).split('\n').filter("proxy=");
        QCOMPARE(received, QStringList({QStringLiteral("proxy=") + proxyUrl,
                                        QStringLiteral("proxy=") + proxyUrl}));
    }
    // what the log shows of it instead: the masked address, in the file or the command line
    const QString masked = QStringLiteral("wss://127.0.0.1:9/px/1?ticket=*****");
    // in the URL's query the address's own "=" is escaped; a file's lines are those of its dump
    const QStringList logLines =
        QString::fromUtf8(withLineBreaks(fixture->log->contents())).split(QLatin1Char('\n'));
    const QStringList shown = logLines.filter(
        rdp ? QStringLiteral("proxyWS=wss://127.0.0.1:9/px/1?ticket%3D*****") : masked);
    QCOMPARE(shown.size(), rdp || program == ProxyProgram ? 1 : 2);
}

void TestViewerLaunch::refusedBeforeTheStart_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("reason");
    QTest::newRow("RDP, broker port above 65535")
        << "RDPTransport"
        << "The viewer's URL can't be built: the broker's port 70000 is out of range";
    QTest::newRow("SPICE, host subject with a line break")
        << "SLVNSPICETransport"
        << "The value of \"host-subject\" holds a line break; no connection file is written";
}

// What the viewer refuses to build ends the connection on the usual message, and no viewer
// starts.
void TestViewerLaunch::refusedBeforeTheStart()
{
    QFETCH(QString, transport);
    QFETCH(QString, reason);
    const bool rdp = transport == QLatin1String("RDPTransport");
    answerRoad(QStringLiteral("6.1"), transport);
    SelvarineRestApi_4_0_0_connectionInfo info =
        rdp ? ViewerFixtures::connectionInfo(transport) : spiceInfo(transport);
    if (rdp)
        info.port = QStringLiteral("70000");
    else
        info.transportParams.hostSubject = QStringLiteral("CN=a\nhost=evil.example");
    answerConnectionInfo(info);
    const WorkplaceTransport workplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                                transport);
    fixture->setWorkplace({workplaceTransport});
    fixture->start(workplaceTransport);
    DialogDriver box = DialogDriver::waitForMessageBox(20000);
    QVERIFY2(box.isValid(), qPrintable(fixture->log->lines().join('\n')));
    QCOMPARE(box.text(), QStringLiteral("Can't start Selvarine Viewer."));
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 100);
    QCOMPARE(fixture->log->linesContaining(reason).size(), 1);
    QCOMPARE(fixture->log->linesContaining(QStringLiteral("Can't prepare viewer!")).size(), 1);
    // only the version query ran
    for (const FakeViewerRun &run : programs->runs())
        QVERIFY2(run.isVersionQuery(), qPrintable(run.argv.join(' ')));
    QCOMPARE(tmpFiles(), QStringList());
}

QTEST_MAIN(TestViewerLaunch)
#include "tst_viewerlaunch.moc"
