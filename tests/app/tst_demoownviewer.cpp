// The installed client and the own viewer installed beside it against the demo broker
// (test-broker --profile demo over HTTPS), in the workplace-name mode with "demo" / "demo", with
// a stand-in xfreerdp first on PATH that connects where it is sent and then waits for an answer.
// Another user of the machine reads every command line: the viewer's URL, its container, the
// proxy's ticket and the password show on none of the session's, and the viewer still reaches
// the desktop with the right values.

#include "demoprofile.h"
#include "fakeviewers.h"
#include "installedclient.h"
#include "processtree.h"
#include "testbrokerprocess.h"
#include "testwsproxy.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <signal.h>

namespace {

// The demo's workplaces take the session's login, whose password is also the user's name: it is
// searched for in the forms that carry a password.
QStringList passwordForms(const QString &password)
{
    return {QStringLiteral("/p:") + password, QLatin1Char(':') + password + QLatin1Char('@'),
            QStringLiteral("pwd="), QStringLiteral("password=")};
}

QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each process of `pids` whose command line shows one of `texts`, as "<pid> (<program>): <text>".
QStringList showing(const QList<qint64> &pids, const QStringList &texts)
{
    QStringList found;
    for (const qint64 pid : pids) {
        const QByteArray line = commandLineOf(pid);
        const QString program =
            QFileInfo(QString::fromLocal8Bit(line.split('\0').first())).fileName();
        for (const QString &text : texts) {
            if (line.contains(text.toUtf8()))
                found << QStringLiteral("%1 (%2): %3").arg(pid).arg(program, text);
        }
    }
    return found;
}

} // namespace

class TestDemoOwnViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secretsOnNoCommandLine_data();
    void secretsOnNoCommandLine();

private:
    InstalledClient client;
    TestBrokerProcess broker;
    // the demo's WebSocket proxy in front of the RDP desktop (wss://)
    TestWsProxy proxy{TestWsProxy::Tls};
    // the demo's RDP desktop, which takes the stand-in's greeting
    QTcpServer desktop;
};

void TestDemoOwnViewer::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    QVERIFY(desktop.listen(QHostAddress::LocalHost));
    QVERIFY2(broker.start({"--profile", "demo", "--tls", "--port", "0", "--rdp-port",
                           QString::number(desktop.serverPort()), "--rdp-proxy-port",
                           QString::number(proxy.port())}),
             qPrintable(broker.errorString()));
    int code = -1;
    QByteArray output;
    QVERIFY2(client.run(QStringLiteral(SLVN_DEMO_SEED_PROGRAM), {}, &code, &output) && code == 0,
             output.constData());
}

void TestDemoOwnViewer::secretsOnNoCommandLine_data()
{
    QTest::addColumn<QString>("workplace");
    QTest::addColumn<bool>("proxied");

    QTest::newRow("Desk RDP") << "Desk RDP" << false;
    // the own viewer's tunnel: no vdi-proxy, the ticket in the proxy's address inside the URL
    QTest::newRow("Desk via proxy") << "Desk via proxy" << true;
}

void TestDemoOwnViewer::secretsOnNoCommandLine()
{
    QFETCH(QString, workplace);
    QFETCH(bool, proxied);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install(QStringLiteral("xfreerdp")).isEmpty());
    QVERIFY(viewers.configure(QStringLiteral("xfreerdp"),
                              {{"recordStdin", true}, {"mode", "connect"}, {"awaitReply", true}}));
    const int proxiedBefore = proxy.connectionCount();

    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("SLVN_USER_PASSWORD"), DemoProfile::Password);
    environment.insert(QStringLiteral("PATH"),
                       viewers.binDir() + QLatin1Char(':') + FakeViewers::systemPath());
    environment.insert(QStringLiteral("FAKEVIEWER_CONF"), viewers.confPath());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(InstalledClient::program(),
                  {broker.url().toString(), QStringLiteral("--user-auth"),
                   DemoProfile::Authenticator, QStringLiteral("--user-name"), DemoProfile::User,
                   QStringLiteral("--workplace-name"), workplace});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

    // the stand-in and its viewer end with the row, whatever fails
    qint64 viewerPid = 0;
    const auto endAll = qScopeGuard([&] {
        if (viewerPid > 0) {
            for (const qint64 pid : descendantsOf(viewerPid))
                ::kill(pid_t(pid), SIGKILL);
            ::kill(pid_t(viewerPid), SIGKILL);
        }
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
    });

    QVERIFY2(viewers.waitForRuns(1, QStringLiteral("xfreerdp"), 120000), client.log().constData());
    const FakeViewerRun run = viewers.runs(QStringLiteral("xfreerdp")).first();
    viewerPid = run.ppid;
    QCOMPARE(
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(viewerPid))).fileName(),
        QStringLiteral("Selvarine Viewer"));

    // the stand-in has reached the desktop, directly or through the proxy, and waits there
    std::unique_ptr<QTcpSocket> greeted;
    if (proxied) {
        QTRY_VERIFY_WITH_TIMEOUT(proxy.connectionCount() > proxiedBefore, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !proxy.messages().isEmpty() && proxy.messages().last().startsWith("HELLO "), 30000);
        const QUrl asked = proxy.requestUrls().last();
        QCOMPARE(asked.path() + QLatin1Char('?') + asked.query(),
                 QStringLiteral("/rdp?ticket=ticket-desk-proxy"));
    } else {
        QVERIFY(desktop.waitForNewConnection(30000));
        greeted.reset(desktop.nextPendingConnection());
        QTRY_VERIFY_WITH_TIMEOUT(greeted->canReadLine(), 30000);
        QVERIFY(greeted->readLine().startsWith("HELLO "));
    }

    // what another user reads: every process of the session below and beside the viewer
    QList<qint64> session{program.processId(), viewerPid};
    session << descendantsOf(viewerPid);
    const QStringList shown = showing(
        session, passwordForms(DemoProfile::Password)
                     + QStringList{QStringLiteral("slvn://"), QStringLiteral("data="),
                                   QStringLiteral("blowfish:"), QStringLiteral("ticket-desk-"),
                                   QStringLiteral("proxyWS")});
    QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    // the viewer was named its parameter file, which it deleted once read
    const QList<QByteArray> viewerLine = commandLineOf(viewerPid).split('\0');
    QVERIFY(viewerLine.size() >= 2);
    const QString parameterFile = QString::fromLocal8Bit(viewerLine.at(1));
    QVERIFY2(parameterFile.endsWith(QLatin1String(".slvn")), qPrintable(parameterFile));
    QVERIFY(!QFile::exists(parameterFile));

    // the right values: the user and the address on the command line, the password on input
    QVERIFY2(run.argv.contains(QStringLiteral("/u:demo")), qPrintable(run.argv.join(' ')));
    if (!proxied)
        QVERIFY2(run.argv.contains(QStringLiteral("/v:127.0.0.1:%1").arg(desktop.serverPort())),
                 qPrintable(run.argv.join(' ')));
    else
        QVERIFY2(run.argv.contains(QStringLiteral("/cert-name:192.0.2.10")),
                 qPrintable(run.argv.join(' ')));
    QCOMPARE(run.stdinData, DemoProfile::Password.toUtf8() + '\n');
}

QTEST_GUILESS_MAIN(TestDemoOwnViewer)
#include "tst_demoownviewer.moc"
