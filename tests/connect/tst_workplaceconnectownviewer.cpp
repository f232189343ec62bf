// An RDP workplace opened through the whole connection road with the real viewer factory and the
// built own viewer program "Selvarine Viewer": the broker on loopback hands out FreeRDP's shadow
// server, the client starts the program detached, and the desktop appears on a private display.

#include "connectfixture.h"
#include "fakeviewers.h"
#include "loopbackdesktops.h"
#include "processlog.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_3_1_auth_settings.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "settingsfile.h"
#include "testwsproxy.h"
#include "viewerfixtures.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// the harness's session password, which the client hands to the viewer
const QString SessionPassword = QStringLiteral("canary-pw-5c1e");

QString artifactsDir()
{
    const QString dir = QStringLiteral(SLVN_TEST_ARTIFACTS_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// Ends the processes the detached viewer started; the viewer then ends with them.
void endChildrenOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &child : file.readAll().split(' ')) {
        if (!child.trimmed().isEmpty())
            ::kill(pid_t(child.trimmed().toLongLong()), SIGTERM);
    }
}

// A process that ended is gone from /proc or a zombie without a command line.
bool isRunning(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().isEmpty();
}

} // namespace

class TestWorkplaceConnectOwnViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void desktopAppears();
    void viewerWithoutParameterFile();
    void cleanupTestCase();

private:
    void answerRoad(const SelvarineRestApi_4_0_0_connectionInfo &info);

    QTemporaryDir tmp;
    SettingsFile settings;
    ShadowRdpServer rdpServer{QStringLiteral("alice"), SessionPassword};
    PrivateDisplay screen;
    std::unique_ptr<ConnectFixture> fixture;
    // the detached viewer, ended by the test should a check fail before it ends it
    qint64 viewerPid = 0;
};

void TestWorkplaceConnectOwnViewer::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(settings.isValid());
    TestWsProxy::clearProxyEnvironment();
    QVERIFY2(rdpServer.start(), qPrintable(rdpServer.errorString()));
    QVERIFY2(screen.start("1024x768x24"), "cannot start Xvfb for the viewer");
    // the client starts its viewer with its own environment: the private display, and the
    // built program first on PATH
    qputenv("DISPLAY", screen.name().toLocal8Bit());
    qputenv("PATH", QFile::encodeName(QFileInfo(SLVN_VIEWER_PROGRAM).absolutePath()) + ':'
                        + qgetenv("PATH"));
}

void TestWorkplaceConnectOwnViewer::answerRoad(const SelvarineRestApi_4_0_0_connectionInfo &info)
{
    fixture->answerOpeningRoad(info);
}

void TestWorkplaceConnectOwnViewer::desktopAppears()
{
    fixture = std::make_unique<ConnectFixture>(QStringLiteral("7.0"));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    fixture->useRealViewers();
    fixture->server->getConnection()->setAuth(
        ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));

    // the shadow server in place of the workplace; the broker sends no password
    SelvarineRestApi_4_0_0_connectionInfo info = ViewerFixtures::connectionInfo("RDPTransport");
    info.host = QStringLiteral("127.0.0.1");
    info.port = QString::number(rdpServer.port());
    info.transportParams.password.clear();
    info.transportParams.domain.clear();
    info.reconnectToken.clear();
    answerRoad(info);

    QVERIFY(fixture->start(fixture->transport()));
    QVERIFY2(fixture->waitForFinished(30000),
             qPrintable(fixture->log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(fixture->result(), 1);

    const QStringList started = fixture->log->linesContaining(QStringLiteral("STARTED [PID:"));
    QVERIFY2(!started.isEmpty(), qPrintable(fixture->log->lines().join(QLatin1Char('\n'))));
    viewerPid = QRegularExpression(QStringLiteral("STARTED \\[PID:(\\d+)\\]"))
                    .match(started.first())
                    .captured(1)
                    .toLongLong();
    QVERIFY(viewerPid > 0);
    QVERIFY2(started.first().contains(QStringLiteral("/Selvarine Viewer")),
             qPrintable(started.first()));
    // the URL went to a file that the argument names, which the viewer deletes once read
    const QString parameterFile =
        QRegularExpression(QStringLiteral(" (/\\S+/Selvarine Viewer-\\S+\\.slvn)"))
            .match(started.first())
            .captured(1);
    QVERIFY2(!parameterFile.isEmpty(), qPrintable(started.first()));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(parameterFile), 30000);
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(viewerPid));
    QVERIFY(commandLine.open(QIODevice::ReadOnly));
    const QByteArray line = commandLine.readAll();
    QVERIFY2(!line.contains("slvn://") && !line.contains(SessionPassword.toUtf8()),
             line.constData());

    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT(
        rdpServer.paint()
            && colourCoverage(shot = screen.screenshot(), ShadowRdpServer::colour) > 0.5,
        60000);
    shot.save(artifactsDir() + "/workplace-own-viewer-rdp.png");

    QFile viewerLog(ProcessLog::getLogFilePath(QStringLiteral("Selvarine Viewer")));
    QVERIFY2(viewerLog.open(QIODevice::ReadOnly), qPrintable(viewerLog.fileName()));
    const QByteArray log = viewerLog.readAll();
    QVERIFY2(log.contains("Started xfreerdp"), log.constData());
    QVERIFY2(!log.contains(SessionPassword.toUtf8()), log.constData());

    endChildrenOf(viewerPid);
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(viewerPid), 30000);
}

// A viewer program that does not announce that it reads its URL from a file still gets the URL
// as its argument, and the log says that it is readable there.
void TestWorkplaceConnectOwnViewer::viewerWithoutParameterFile()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install(QStringLiteral("Selvarine Viewer")).isEmpty());
    QVERIFY(viewers.setVersionOutput(QStringLiteral("Selvarine Viewer"), "7.0.3\n"));

    fixture.reset();
    fixture = std::make_unique<ConnectFixture>(QStringLiteral("7.0"));
    ConnectFixture &older = *fixture;
    QVERIFY2(older.error().isEmpty(), qPrintable(older.error()));
    older.useRealViewers();
    older.server->getConnection()->setAuth(ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
    SelvarineRestApi_4_0_0_connectionInfo info = ViewerFixtures::connectionInfo("RDPTransport");
    info.transportParams.password = SessionPassword;
    older.answerOpeningRoad(info);
    QVERIFY(older.start(older.transport()));
    QVERIFY2(older.waitForFinished(30000), qPrintable(older.log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(older.result(), 1);

    QVERIFY(viewers.waitForRuns(2, QStringLiteral("Selvarine Viewer")));
    const FakeViewerRun run = viewers.runs(QStringLiteral("Selvarine Viewer")).last();
    QVERIFY(!run.isVersionQuery());
    QVERIFY2(run.argv.value(1).startsWith(QLatin1String("slvn://viewer?data=")),
             qPrintable(run.argv.join(QLatin1Char(' '))));
    QVERIFY(run.decodedPayload(1).startsWith("rdp://"));
    const QString warning =
        QStringLiteral("does not announce that it reads its connection URL from a file");
    QCOMPARE(older.log->linesContaining(warning).size(), 1);
    QCOMPARE(older.log->linesAtLevel(QStringLiteral("WARNING")).filter(warning).size(), 1);
    QCOMPARE(older.log->leakedSecrets({SessionPassword}), QStringList());
}

void TestWorkplaceConnectOwnViewer::cleanupTestCase()
{
    if (viewerPid > 0 && isRunning(viewerPid)) {
        endChildrenOf(viewerPid);
        ::kill(pid_t(viewerPid), SIGKILL);
    }
    fixture.reset();
    screen.stop();
    rdpServer.stop();
}

QTEST_MAIN(TestWorkplaceConnectOwnViewer)
#include "tst_workplaceconnectownviewer.moc"
