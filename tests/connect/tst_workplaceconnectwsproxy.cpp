// Workplaces behind the broker's WebSocket proxy, opened through the whole connection road with
// the real viewer factory and the built programs: Debian's websockify stands in for the broker's
// proxy (ws:// and wss://, a ticket in the address's query) in front of FreeRDP's shadow server or
// QEMU's SPICE server, and the workplace's own address is one that no machine answers, so the
// desktop is reached only through the proxy. The own viewer tunnels an RDP workplace of a
// WebSocket transport and a SPICE workplace with a broker proxy itself; a connection that the
// connection task routes to the local proxy program starts "vdi-proxy" with the viewer behind it.

#include "agent.h"
#include "connectfixture.h"
#include "loopbackdesktops.h"
#include "networkrequest.h"
#include "processlog.h"
#include "qemuspiceserver.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "settingsfile.h"
#include "testwsproxy.h"
#include "viewerfixtures.h"
#include "websockifyproxy.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// The session's password, which the client hands to the viewer (the fixture's login).
const QString SessionPassword = QStringLiteral("canary-pw-5c1e");
const QString SpicePassword = QStringLiteral("canary-spice-0b7d");
// The broker's ticket in the proxy's address and the session agent's cookie.
const QString ProxyTicket = QStringLiteral("canary-ticket-ws-3e71");
const QString AgentCookie = QStringLiteral("canary-cookie-ws-8a24");
// An address of the documentation range: no machine answers it.
const QString UnreachableHost = QStringLiteral("192.0.2.10");

QString artifactsDir()
{
    const QString dir = QStringLiteral(SLVN_TEST_ARTIFACTS_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found;
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &child : file.readAll().split(' ')) {
        const qint64 childPid = child.trimmed().toLongLong();
        if (childPid > 0)
            found << childPid << descendantsOf(childPid);
    }
    return found;
}

QString programOf(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

// Closes the desktop programs below the started process as a user closes their windows; the
// own viewer and the local proxy then end on their own.
void closeDesktopPrograms(qint64 pid)
{
    for (qint64 child : descendantsOf(pid)) {
        const QString program = programOf(child);
        if (program == QLatin1String("xfreerdp") || program == QLatin1String("remote-viewer"))
            ::kill(pid_t(child), SIGTERM);
    }
}

// A process that ended is gone from /proc or a zombie without a command line.
bool isRunning(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().isEmpty();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList leaksIn(const QString &name, const QByteArray &text, const QStringList &secrets)
{
    QStringList leaks;
    for (const QString &secret : secrets) {
        if (text.contains(secret.toUtf8()))
            leaks << name + QStringLiteral(": ") + secret;
    }
    return leaks;
}

} // namespace

class TestWorkplaceConnectWsProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opens_data();
    void opens();
    void cleanup();
    void cleanupTestCase();

private:
    QTemporaryDir tmp;
    SettingsFile settings;
    ShadowRdpServer rdpServer{QStringLiteral("alice"), SessionPassword};
    QemuSpiceServer spiceServer{SpicePassword};
    PrivateDisplay screen;
    std::unique_ptr<ConnectFixture> fixture;
    // the detached program, ended by the test should a check fail before it ends it
    qint64 startedPid = 0;
};

void TestWorkplaceConnectWsProxy::initTestCase()
{
    QStringList missing;
    for (const QString &programs :
         {ShadowRdpServer::missingPrograms(), QemuSpiceServer::missingPrograms(),
          WebsockifyProxy::missingPrograms()}) {
        if (!programs.isEmpty())
            missing << programs;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("remote-viewer")).isEmpty())
        missing << QStringLiteral("remote-viewer (Debian package virt-viewer)");
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing.join(", ")));
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(settings.isValid());
    TestWsProxy::clearProxyEnvironment();
    QVERIFY2(rdpServer.start(), qPrintable(rdpServer.errorString()));
    QVERIFY2(spiceServer.start(), qPrintable(spiceServer.errorString()));
    QVERIFY2(screen.start("1024x768x24"), "cannot start Xvfb for the viewers");
    // the client starts its programs with its own environment: the private display, and the
    // built own viewer and local proxy first on PATH
    qputenv("DISPLAY", screen.name().toLocal8Bit());
    qputenv("PATH", QFile::encodeName(QFileInfo(SLVN_VIEWER_PROGRAM).absolutePath()) + ':'
                        + QFile::encodeName(QFileInfo(SLVN_PROXY_PROGRAM).absolutePath()) + ':'
                        + qgetenv("PATH"));
}

void TestWorkplaceConnectWsProxy::opens_data()
{
    // the workplace's transport chooses the viewer, that of the broker's reply the local proxy
    QTest::addColumn<QString>("workplaceTransport");
    QTest::addColumn<QString>("replyTransport");
    QTest::addColumn<bool>("rdp");
    QTest::addColumn<int>("proxyMode");
    // the program the client starts: the own viewer, or the local proxy program in front of it
    QTest::addColumn<QString>("started");

    QTest::newRow("RDP WSTRDP, ws://")
        << "WSTRDPTransport"
        << "WSTRDPTransport" << true << int(WebsockifyProxy::Plain) << "Selvarine Viewer";
    QTest::newRow("RDP WSTRDP, wss://")
        << "WSTRDPTransport"
        << "WSTRDPTransport" << true << int(WebsockifyProxy::Tls) << "Selvarine Viewer";
    QTest::newRow("SPICE with a broker proxy, ws://")
        << "SLVNSPICETransport"
        << "SLVNSPICETransport" << false << int(WebsockifyProxy::Plain) << "Selvarine Viewer";
    QTest::newRow("SPICE with a broker proxy, wss://")
        << "SLVNSPICETransport"
        << "SLVNSPICETransport" << false << int(WebsockifyProxy::Tls) << "Selvarine Viewer";
    // "Terminal" with a proxy, whose viewer is not the own RDP viewer: the local proxy program
    QTest::newRow("Terminal through vdi-proxy, wss://")
        << "SLVNSPICETransport"
        << "TerminalTransport" << false << int(WebsockifyProxy::Tls) << "vdi-proxy";
}

void TestWorkplaceConnectWsProxy::opens()
{
    QFETCH(QString, workplaceTransport);
    QFETCH(QString, replyTransport);
    QFETCH(bool, rdp);
    QFETCH(int, proxyMode);
    QFETCH(QString, started);

    WebsockifyProxy proxy{WebsockifyProxy::Mode(proxyMode)};
    QVERIFY2(proxy.start(rdp ? rdpServer.port() : spiceServer.port()),
             qPrintable(proxy.errorString()));
    // the user's choice to accept any certificate is what lets the self-signed proxy in
    NetworkRequest::setGlobalIgnoreSslErrors(proxyMode == WebsockifyProxy::Tls);
    const auto restoreTls = qScopeGuard([] { NetworkRequest::setGlobalIgnoreSslErrors(false); });

    fixture = std::make_unique<ConnectFixture>(QStringLiteral("7.0"));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    fixture->useRealViewers();
    fixture->server->getConnection()->setAuth(
        ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
    const WorkplaceTransport transport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                       workplaceTransport);
    fixture->setWorkplace({transport});

    SelvarineRestApi_4_0_0_connectionInfo info = ViewerFixtures::connectionInfo(replyTransport);
    info.host = UnreachableHost;
    info.port = rdp ? QStringLiteral("3389") : QStringLiteral("5900");
    info.transportParams.address = info.host + QLatin1Char(':') + info.port;
    info.transportParams.domain.clear();
    info.reconnectToken.clear();
    info.proxy = proxy.url(QStringLiteral("/ws?ticket=") + ProxyTicket).toString();
    // the session agent's cookie goes to the own RDP viewer as its correlation id
    Agent agent(false);
    if (rdp) {
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        agent.answer("/ssa", TestReply::json(
                                 QStringLiteral(R"({"cookie":"%1"})").arg(AgentCookie).toUtf8()));
        agent.describeIn(info);
        // the shadow server checks the session's own password
        info.transportParams.password.clear();
    } else {
        info.transportParams.password.clear();
        info.transportParams.connectionPassword = SpicePassword;
    }
    fixture->answerOpeningRoad(info);

    QVERIFY(fixture->start(transport));
    QVERIFY2(fixture->waitForFinished(30000),
             qPrintable(fixture->log->lines().join(QLatin1Char('\n'))));
    QVERIFY2(fixture->result() == 1, qPrintable(fixture->log->lines().join(QLatin1Char('\n'))));

    const QStringList startedLines = fixture->log->linesContaining(QStringLiteral("STARTED [PID:"));
    QVERIFY2(startedLines.size() == 1, qPrintable(fixture->log->lines().join(QLatin1Char('\n'))));
    startedPid = QRegularExpression(QStringLiteral("STARTED \\[PID:(\\d+)\\]"))
                     .match(startedLines.first())
                     .captured(1)
                     .toLongLong();
    QVERIFY(startedPid > 0);
    QCOMPARE(programOf(startedPid), started);
    if (started == QLatin1String("vdi-proxy"))
        QVERIFY2(startedLines.first().contains(QStringLiteral("/Selvarine Viewer")),
                 qPrintable(startedLines.first()));

    if (rdp) {
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            rdpServer.paint()
                && colourCoverage(shot = screen.screenshot(), ShadowRdpServer::colour) > 0.5,
            60000);
        shot.save(
            artifactsDir()
            + QStringLiteral("/workplace-ws-proxy-%1.png")
                  .arg(QString::fromLatin1(QTest::currentDataTag())
                           .replace(QRegularExpression("[^A-Za-z0-9]+"), QStringLiteral("-"))));
        QCOMPARE(agent.hasRequest("/ssa"), true);
    } else {
        // SPICE holds a channel of each kind open, every one of them through the proxy
        QTRY_VERIFY_WITH_TIMEOUT(
            spiceServer.connectedChannels().contains(QemuSpiceServer::DisplayChannel), 60000);
        QVERIFY(spiceServer.connectedChannels().contains(QemuSpiceServer::MainChannel));
    }
    // every connection went through the broker's proxy, with the broker's ticket
    const QStringList paths = proxy.paths();
    QVERIFY2(!paths.isEmpty(), qPrintable(proxy.log()));
    for (const QString &path : paths)
        QCOMPARE(path, QStringLiteral("/ws?ticket=") + ProxyTicket);

    closeDesktopPrograms(startedPid);
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(startedPid), 30000);
    if (!rdp)
        QTRY_COMPARE_WITH_TIMEOUT(spiceServer.connectedChannels(), QList<int>(), 30000);

    // no secret in the client's log, the viewer's or the local proxy's
    const QStringList secrets{SessionPassword, SpicePassword, ProxyTicket, AgentCookie};
    QStringList leaks = fixture->log->leakedSecrets(secrets);
    const QString viewerLog = ProcessLog::getLogFilePath(QStringLiteral("Selvarine Viewer"));
    const QByteArray viewerText = readFile(viewerLog);
    QVERIFY2(!viewerText.isEmpty(), qPrintable(viewerLog));
    leaks << leaksIn(QStringLiteral("Selvarine Viewer.log"), viewerText, secrets);
    const QString proxyLog = ProcessLog::getLogFilePath(QStringLiteral("Selvarine Proxy"));
    const QByteArray proxyText = readFile(proxyLog);
    if (started == QLatin1String("vdi-proxy"))
        QVERIFY2(!proxyText.isEmpty(), qPrintable(proxyLog));
    leaks << leaksIn(QStringLiteral("Selvarine Proxy.log"), proxyText, secrets);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

void TestWorkplaceConnectWsProxy::cleanup()
{
    if (startedPid > 0 && isRunning(startedPid)) {
        closeDesktopPrograms(startedPid);
        for (qint64 pid : descendantsOf(startedPid))
            ::kill(pid_t(pid), SIGKILL);
        ::kill(pid_t(startedPid), SIGKILL);
    }
    startedPid = 0;
    fixture.reset();
}

void TestWorkplaceConnectWsProxy::cleanupTestCase()
{
    screen.stop();
    spiceServer.stop();
    rdpServer.stop();
}

QTEST_MAIN(TestWorkplaceConnectWsProxy)
#include "tst_workplaceconnectwsproxy.moc"
