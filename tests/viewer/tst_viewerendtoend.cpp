// The built "Selvarine Viewer" against real servers on loopback, with the real viewers on a
// private X display: FreeRDP's shadow server sharing a second private display painted in a
// known colour (NLA against a SAM file, so the server itself refuses a wrong password), and
// QEMU's SPICE server in front of an empty virtual machine, watched through QMP.

#include "closedport.h"
#include "freerdpcommandline.h"
#include "freerdpprobe.h"
#include "loopbackdesktops.h"
#include "missingprograms.h"
#include "ownviewerrun.h"
#include "paramscipher.h"
#include "passwordcodec.h"
#include "processtree.h"
#include "qemuspiceserver.h"
#include "rdpconnectionurl.h"
#include "websockifyproxy.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

const QString ServerId = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
const QString RdpUser = QStringLiteral("tester");
const QString RdpPassword = QStringLiteral("canary-pw-7f3a");
const QString SpicePassword = QStringLiteral("canary-spice-1");

QString artifactsDir()
{
    const QString dir = QStringLiteral(SLVN_TEST_ARTIFACTS_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// The process id and program of the first process, of `pid` and those below it, whose command
// line shows `secret`, or an empty string. Only that tree is searched: any other process of the
// machine may hold the same text (a search of the sources for it, another test's canary).
QString commandLineShowing(qint64 pid, const QString &secret)
{
    for (const qint64 process : QList<qint64>{pid} + descendantsOf(pid)) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(process));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8())) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(process));
            const QByteArray program =
                comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray("?");
            return QStringLiteral("process %1 (%2)").arg(process).arg(QString::fromUtf8(program));
        }
    }
    return QString();
}

// The child processes of a process.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : file.readAll().split(' ')) {
            if (!child.trimmed().isEmpty())
                children << child.trimmed().toLongLong();
        }
    }
    return children;
}

void endChildrenOf(qint64 pid)
{
    for (const qint64 child : childrenOf(pid))
        ::kill(pid_t(child), SIGTERM);
}

const QString Ticket = QStringLiteral("canary-ticket-3b9e");
const QString Cookie = QStringLiteral("canary-cookie-d41c");

// The "slvn" URL the client writes for a viewer of version 7.0 or later; `extra` are more items.
QString rdpArgument(quint16 port, const QString &password,
                    const QString &host = QStringLiteral("127.0.0.1"),
                    const QString &extra = QString())
{
    const QString url =
        QStringLiteral("rdp://%1@%5:%2?server_id=%3&pwd=%4&/sec=nla"
                       "&clipboard=1&/t=Selvarine%20e2e&/cert=ignore"
                       "&enable-drives=0&enable-printer=0&enable-multimon=0"
                       "&sslVerify=1&reconnectionAttempts=0")
            .arg(RdpUser)
            .arg(port)
            .arg(ServerId, PasswordCodec::encrypt(password, PasswordCodec::keyOf(ServerId)), host)
        + extra;
    return QStringLiteral("slvn://viewer?data=")
           + QString::fromLatin1(ParamsCipher::encrypt(url.toUtf8()));
}

// The ".qvd" file the client writes for a viewer of version 7.0 or later; with a proxy, its two
// "proxy=" lines.
QByteArray spiceFile(quint16 port, const QString &password,
                     const QString &host = QStringLiteral("127.0.0.1"),
                     const QString &proxy = QString(), int tlsPort = -1)
{
    const QString proxyLine = proxy.isEmpty() ? QString() : "proxy=" + proxy + "\n";
    const QByteArray plain = QStringLiteral("[virt-viewer]\n"
                                            "type=spice\n"
                                            "host=%4\n"
                                            "port=%1\n"
                                            "password=%2\n"
                                            "tls-port=%6\n"
                                            "fullscreen=0\n"
                                            "title=Virtual Desktop:%d - Press SHIFT+F12 to "
                                            "Release Cursor\n"
                                            "enable-smartcard=0\n"
                                            "enable-usb-autoshare=1\n"
                                            "delete-this-file=1\n"
                                            "usb-filter=-1,-1,-1,-1,1\n"
                                            "tls-ciphers=DEFAULT\n"
                                            "host-subject=\n"
                                            "ca=\n"
                                            "toggle-fullscreen=shift+f11\n"
                                            "release-cursor=shift+f12\n"
                                            "secure-attention=ctrl+alt+end\n"
                                            "%5"
                                            "\n"
                                            "[selvarine]\n"
                                            "server-id=%3\n"
                                            "%5"
                                            "ssl-verify=1\n"
                                            "enable-usb=0\n")
                                 .arg(port)
                                 .arg(password, ServerId, host, proxyLine)
                                 .arg(tlsPort)
                                 .toLocal8Bit();
    return "slvn_viewer_data=" + ParamsCipher::encrypt(plain) + "\n";
}

} // namespace

class TestViewerEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rdp();
    void rdpWrongPassword();
    void spice();
    void spiceWrongPassword();
    void rdpThroughWebSocketProxy();
    void spiceThroughWebSocketProxy();
    void routedLineTakenByFreeRdp_data();
    void routedLineTakenByFreeRdp();
    void cleanupTestCase();

private:
    ShadowRdpServer rdpServer{RdpUser, RdpPassword};
    PrivateDisplay screen;
    QemuSpiceServer spiceServer{SpicePassword};
};

void TestViewerEndToEnd::initTestCase()
{
    const QString missing =
        missingPrograms({ShadowRdpServer::missingPrograms(), QemuSpiceServer::missingPrograms(),
                         WebsockifyProxy::missingPrograms()},
                        {{"remote-viewer", "virt-viewer"}, {"xkill", "x11-utils"}});
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing));
    QVERIFY2(screen.start("1024x768x24"), "cannot start Xvfb for the viewers");
}

void TestViewerEndToEnd::rdp()
{
    QVERIFY2(rdpServer.start(), qPrintable(rdpServer.errorString()));

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.start({rdpArgument(rdpServer.port(), RdpPassword), "--debug"}));

    // the viewer's window shows the shared colour over most of the screen
    QImage shot;
    QTRY_VERIFY2_WITH_TIMEOUT(
        rdpServer.paint()
            && colourCoverage(shot = screen.screenshot(), ShadowRdpServer::colour) > 0.5,
        qPrintable(QString::fromUtf8(run.log())), 60000);
    shot.save(artifactsDir() + "/viewer-rdp.png");

    // xfreerdp runs, and no process shows the password
    QCOMPARE(childrenOf(run.process().processId()).size(), 1);
    const QString showing = commandLineShowing(run.process().processId(), RdpPassword);
    QVERIFY2(showing.isEmpty(), qPrintable(showing + " has the password on its command line"));

    endChildrenOf(run.process().processId());
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log();
    QVERIFY2(log.contains("Started xfreerdp"), log.constData());
    QVERIFY2(!log.contains(RdpPassword.toUtf8()), log.constData());
}

void TestViewerEndToEnd::rdpWrongPassword()
{
    QVERIFY2(rdpServer.start(), qPrintable(rdpServer.errorString()));

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.run({rdpArgument(rdpServer.port(), "canary-wrong-9c1d")}, 60000));
    QVERIFY(run.exitCode() != 0);

    // the log says why: xfreerdp's own account of the refused connection and its code
    const QByteArray log = run.log();
    QVERIFY2(log.contains("xfreerdp: ") && log.contains("ERRCONNECT_"), log.constData());
    QVERIFY2(log.contains("xfreerdp exited with code"), log.constData());
    QVERIFY2(!log.contains("canary-wrong-9c1d"), log.constData());
}

void TestViewerEndToEnd::spice()
{
    QVERIFY2(spiceServer.start(), qPrintable(spiceServer.errorString()));

    QTemporaryDir received;
    const QString path = received.filePath("Selvarine Viewer-e2e.qvd");
    QFile file(path);
    // as the client writes it: the program reads a file of this user's alone
    QVERIFY(file.open(QIODevice::WriteOnly)
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    file.write(spiceFile(spiceServer.port(), SpicePassword));
    file.close();

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QTemporaryDir temporary;
    run.environment().insert("TMPDIR", temporary.path());
    QVERIFY(run.start({path}));

    QTRY_VERIFY2_WITH_TIMEOUT(screen.windowTree().contains("\"Virtual Desktop:"),
                              qPrintable(screen.windowTree()), 60000);
    // the server sees the client through its channels
    QTRY_VERIFY_WITH_TIMEOUT(
        spiceServer.connectedChannels().contains(QemuSpiceServer::DisplayChannel), 30000);
    QVERIFY(spiceServer.connectedChannels().contains(QemuSpiceServer::MainChannel));
    screen.screenshot().save(artifactsDir() + "/viewer-spice.png");

    // nothing with connection data is left in the temporary folder
    QVERIFY(!QFile::exists(path));
    QTRY_COMPARE(QDir(temporary.path()).entryList(QDir::Files), QStringList());

    endChildrenOf(run.process().processId());
    QVERIFY(run.waitForFinished());
    QVERIFY2(!run.log().contains(SpicePassword.toUtf8()), run.log().constData());
    QTRY_COMPARE(spiceServer.connectedChannels(), QList<int>());
}

void TestViewerEndToEnd::spiceWrongPassword()
{
    QVERIFY2(spiceServer.start(), qPrintable(spiceServer.errorString()));

    QTemporaryDir received;
    const QString path = received.filePath("Selvarine Viewer-e2e.qvd");
    QFile file(path);
    // as the client writes it: the program reads a file of this user's alone
    QVERIFY(file.open(QIODevice::WriteOnly)
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    file.write(spiceFile(spiceServer.port(), "canary-wrong-9c1d"));
    file.close();

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.start({path}));

    // The server refuses the password and remote-viewer asks for another one; the user gives
    // up by closing that prompt.
    QTRY_VERIFY2_WITH_TIMEOUT(screen.windowTree().contains("\"Authentication required\""),
                              qPrintable(screen.windowTree()), 60000);
    QCOMPARE(spiceServer.connectedChannels(), QList<int>());
    const QString tree = screen.windowTree();
    const int at = tree.indexOf("\"Authentication required\"");
    const QString window = tree.left(at).section('\n', -1).trimmed().section(' ', 0, 0);
    QProcess xkill;
    xkill.start("xkill", {"-display", screen.name(), "-id", window});
    QVERIFY(xkill.waitForFinished(10000));

    QVERIFY(run.waitForFinished());
    QVERIFY(run.exitCode() != 0);
    QVERIFY2(run.log().contains("remote-viewer exited with code")
                 || run.log().contains("remote-viewer ended abnormally"),
             run.log().constData());
}

void TestViewerEndToEnd::rdpThroughWebSocketProxy()
{
    QVERIFY2(rdpServer.start(), qPrintable(rdpServer.errorString()));
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(rdpServer.port()), qPrintable(websockify.errorString()));

    // the workplace's own address is out of reach; only the proxy leads to it
    const QString proxy = websockify.url("/desk?ticket=" + Ticket).toString();
    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.start({rdpArgument(3389, RdpPassword, "desk.invalid",
                                   "&gusid=3f2504e0&ursi=17&/server-name=broker.invalid&proxyWS="
                                       + QString::fromLatin1(QUrl::toPercentEncoding(proxy))
                                       + "&/correlation-id=" + Cookie),
                       "--debug"}));

    QImage shot;
    QTRY_VERIFY2_WITH_TIMEOUT(
        rdpServer.paint()
            && colourCoverage(shot = screen.screenshot(), ShadowRdpServer::colour) > 0.5,
        qPrintable(QString::fromUtf8(run.log())), 60000);
    shot.save(artifactsDir() + "/viewer-rdp-proxy.png");

    endChildrenOf(run.process().processId());
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log();
    QVERIFY2(log.contains("Connected to the WebSocket proxy"), log.constData());
    QVERIFY2(log.contains("/cert-name:desk.invalid"), log.constData());
    for (const QString &secret : {RdpPassword, Ticket, Cookie})
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret + "\n" + log));
}

void TestViewerEndToEnd::spiceThroughWebSocketProxy()
{
    QVERIFY2(spiceServer.start(), qPrintable(spiceServer.errorString()));
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(spiceServer.port()), qPrintable(websockify.errorString()));

    QTemporaryDir received;
    const QString path = received.filePath("Selvarine Viewer-e2e-proxy.qvd");
    QFile file(path);
    // as the client writes it: the program reads a file of this user's alone
    QVERIFY(file.open(QIODevice::WriteOnly)
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // the workplace's TLS port is beside the plain one the proxy leads to: the tunnel carries
    // the plain one, which a TLS handshake would not get through
    file.write(spiceFile(5900, SpicePassword, "desk.invalid",
                         websockify.url("/?token=" + Ticket).toString(), 5901));
    file.close();

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.start({path}));

    // remote-viewer opens several channels, each through a connection of its own
    QTRY_VERIFY_WITH_TIMEOUT(
        spiceServer.connectedChannels().contains(QemuSpiceServer::DisplayChannel), 60000);
    QVERIFY(spiceServer.connectedChannels().contains(QemuSpiceServer::MainChannel));
    screen.screenshot().save(artifactsDir() + "/viewer-spice-proxy.png");

    endChildrenOf(run.process().processId());
    QVERIFY(run.waitForFinished());
    QTRY_COMPARE(spiceServer.connectedChannels(), QList<int>());
    const QByteArray log = run.log();
    QVERIFY2(log.contains("proxy=ws://127.0.0.1:"), log.constData());
    QVERIFY2(log.contains("host=127.0.0.1"), log.constData());
    QVERIFY2(log.contains("tls-port=5901") && log.count("tls-port=") == 1, log.constData());
    for (const QString &secret : {SpicePassword, Ticket})
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret + "\n" + log));
}

void TestViewerEndToEnd::routedLineTakenByFreeRdp_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("gateway");

    const QString url = "rdp://tester@desk.invalid:3389?/sec=nla&/t=Desk&/cert=ignore"
                        "&proxyWS=ws%3A%2F%2F127.0.0.1%3A9%2Fws";
    QTest::newRow("the workplace through the tunnel") << url << false;
    QTest::newRow("the RDS gateway through the tunnel")
        << url
               + "&/load-balance-info=tsv://MS%20Terminal%20Services%20Plugin.1.Desk"
                 "&/gateway:g=gw.invalid:443"
        << true;
}

// FreeRDP 2 takes the routed line as it is: "/cert-name:" for the workplace, "/g:" with the
// tunnel's end for the gateway, which it then reaches before the workplace.
void TestViewerEndToEnd::routedLineTakenByFreeRdp()
{
    QFETCH(QString, url);
    QFETCH(bool, gateway);

    RdpConnectionUrl read;
    QVERIFY2(read.read(url), qPrintable(read.errorString()));
    FreeRdpCommandLine commandLine;
    QVERIFY2(commandLine.build(read), qPrintable(commandLine.errorString()));
    // the end of a tunnel that is gone: nothing listens there
    const ClosedPort closed;
    const quint16 port = closed.port();
    QVERIFY(port);
    commandLine.routeThrough("127.0.0.1", port);
    const QStringList line = commandLine.arguments();
    QCOMPARE(line.contains(QStringLiteral("/g:127.0.0.1:%1").arg(port)), gateway);
    QCOMPARE(line.contains(QStringLiteral("/cert-name:desk.invalid")), !gateway);

    // the probe points "/v:" at its listener
    qputenv("DISPLAY", screen.name().toUtf8());
    const FreeRdpProbe::Result result = FreeRdpProbe().run(line);
    const QByteArray report = line.join(' ').toUtf8() + '\n' + result.output;
    QVERIFY2(result.started && !result.refused, report.constData());
    // through a gateway xfreerdp never goes to the workplace itself
    QVERIFY2(result.connected != gateway, report.constData());
}

void TestViewerEndToEnd::cleanupTestCase()
{
    rdpServer.stop();
    spiceServer.stop();
    screen.stop();
}

QTEST_GUILESS_MAIN(TestViewerEndToEnd)
#include "tst_viewerendtoend.moc"
