// The built "Selvarine Viewer" against real servers on loopback, with the real viewers on a
// private X display: FreeRDP's shadow server sharing a second private display painted in a
// known colour (NLA against a SAM file, so the server itself refuses a wrong password), and
// QEMU's SPICE server in front of an empty virtual machine, watched through QMP.

#include "ownviewerrun.h"
#include "paramscipher.h"
#include "passwordcodec.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTcpServer>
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
// the colour of the shared desktop
const QColor Shared(0x3a, 0x7b, 0xd5);

// One program the test needs, with the Debian package that brings it.
struct Requirement
{
    const char *program;
    const char *package;
};

const Requirement Requirements[] = {
    {"Xvfb", "xvfb"},
    {"freerdp-shadow-cli", "freerdp2-shadow-x11"},
    {"xfreerdp", "freerdp2-x11"},
    {"qemu-system-x86_64", "qemu-system-x86"},
    {"remote-viewer", "virt-viewer"},
    {"import", "imagemagick"},
    {"display", "imagemagick"},
    {"xwininfo", "x11-utils"},
    {"xkill", "x11-utils"},
};

QString missingPrograms()
{
    QStringList missing;
    for (const Requirement &requirement : Requirements) {
        if (QStandardPaths::findExecutable(QLatin1String(requirement.program)).isEmpty())
            missing << QStringLiteral("%1 (Debian package %2)")
                           .arg(QLatin1String(requirement.program),
                                QLatin1String(requirement.package));
    }
    return missing.join(QStringLiteral(", "));
}

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool isListening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

QString artifactsDir()
{
    const QString dir = QStringLiteral(SLVN_TEST_ARTIFACTS_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// A process of the test, ended with it.
class Child
{
public:
    ~Child() { stop(); }

    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               QProcess::ProcessChannelMode channels = QProcess::MergedChannels)
    {
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(channels);
        process->start(program, arguments);
        return process->waitForStarted(10000);
    }

    void stop()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString output() const { return QString::fromLocal8Bit(process->readAll()); }

    std::unique_ptr<QProcess> process;
};

// A private X server of the given screen (the shared fixture's server has one screen size), on
// the first free display from a per-process starting point.
class Display : public Child
{
public:
    bool start(const QString &screen)
    {
        const int first = 700 + int(QCoreApplication::applicationPid() % 200) * 2;
        for (int candidate = first; candidate < first + 40; ++candidate) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(candidate)))
                continue;
            number = candidate;
            if (!Child::start(QStringLiteral("Xvfb"),
                              {name(), QStringLiteral("-screen"), QStringLiteral("0"), screen,
                               QStringLiteral("-nolisten"), QStringLiteral("tcp")}))
                return false;
            QDeadlineTimer deadline(20000);
            while (process->state() == QProcess::Running && !deadline.hasExpired()) {
                if (!windowTree().isEmpty())
                    return true;
                QThread::msleep(50);
            }
            // another server took the display in between: try the next one
            stop();
        }
        return false;
    }

    QString name() const { return QStringLiteral(":%1").arg(number); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name());
        return environment;
    }

    // what the screen shows, through ImageMagick
    QImage screenshot() const
    {
        QProcess import;
        import.start(QStringLiteral("import"),
                     {QStringLiteral("-display"), name(), QStringLiteral("-window"),
                      QStringLiteral("root"), QStringLiteral("png:-")});
        if (!import.waitForFinished(20000))
            return QImage();
        return QImage::fromData(import.readAllStandardOutput(), "PNG");
    }

    // the names of the top-level windows
    QString windowTree() const
    {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), name(),
                                                QStringLiteral("-root"), QStringLiteral("-tree")});
        info.waitForFinished(10000);
        return QString::fromLocal8Bit(info.readAllStandardOutput());
    }

    int number = -1;
};

// The share of pixels within the tolerance of the colour: the session is lossy.
double coverage(const QImage &image, const QColor &colour, int tolerance = 12)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 matching = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (qAbs(qRed(line[x]) - colour.red()) <= tolerance
                && qAbs(qGreen(line[x]) - colour.green()) <= tolerance
                && qAbs(qBlue(line[x]) - colour.blue()) <= tolerance)
                ++matching;
        }
    }
    return double(matching) / (qint64(rgb.width()) * rgb.height());
}

// Every process's command line, joined, for the search of a secret.
QByteArray allCommandLines()
{
    QByteArray all;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll() + '\n';
    }
    return all;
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

// The "slvn" URL the client writes for a viewer of version 7.0 or later.
QString rdpArgument(quint16 port, const QString &password)
{
    const QString url =
        QStringLiteral("rdp://%1@127.0.0.1:%2?server_id=%3&pwd=%4&/sec=nla"
                       "&clipboard=1&/t=Selvarine%20e2e&/cert=ignore"
                       "&enable-drives=0&enable-printer=0&enable-multimon=0"
                       "&sslVerify=1&reconnectionAttempts=0")
            .arg(RdpUser)
            .arg(port)
            .arg(ServerId, PasswordCodec::encrypt(password, PasswordCodec::keyOf(ServerId)));
    return QStringLiteral("slvn://viewer?data=")
           + QString::fromLatin1(ParamsCipher::encrypt(url.toUtf8()));
}

// The ".qvd" file the client writes for a viewer of version 7.0 or later.
QByteArray spiceFile(quint16 port, const QString &password)
{
    const QByteArray plain = QStringLiteral("[virt-viewer]\n"
                                            "type=spice\n"
                                            "host=127.0.0.1\n"
                                            "port=%1\n"
                                            "password=%2\n"
                                            "tls-port=-1\n"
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
                                            "\n"
                                            "[selvarine]\n"
                                            "server-id=%3\n"
                                            "enable-usb=0\n")
                                 .arg(port)
                                 .arg(password, ServerId)
                                 .toLocal8Bit();
    return "slvn_viewer_data=" + ParamsCipher::encrypt(plain) + "\n";
}

// One QMP command's answer.
QJsonObject qmp(const QString &socketPath, const QByteArray &command)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return {};
    auto readAnswer = [&socket]() -> QJsonObject {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            while (socket.canReadLine()) {
                const QJsonObject object = QJsonDocument::fromJson(socket.readLine()).object();
                if (object.contains(QStringLiteral("return"))
                    || object.contains(QStringLiteral("error"))
                    || object.contains(QStringLiteral("QMP")))
                    return object;
            }
            socket.waitForReadyRead(200);
        }
        return {};
    };
    readAnswer(); // greeting
    socket.write("{\"execute\":\"qmp_capabilities\"}\n");
    socket.flush();
    readAnswer();
    socket.write(command + '\n');
    socket.flush();
    return readAnswer();
}

// The types of the SPICE channels that clients hold open, as QMP's "query-spice" lists them
// (1 main, 2 display, 3 inputs, 4 cursor, ...); -1 when QMP did not answer.
QList<int> connectedChannels(const QString &socketPath)
{
    const QJsonObject answer = qmp(socketPath, "{\"execute\":\"query-spice\"}");
    if (!answer.value("return").toObject().contains("channels"))
        return {-1};
    QList<int> types;
    const QJsonArray channels = answer.value("return").toObject().value("channels").toArray();
    for (const QJsonValue &channel : channels)
        types << channel.toObject().value("channel-type").toInt();
    return types;
}

const int MainChannel = 1;
const int DisplayChannel = 2;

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
    void cleanupTestCase();

private:
    bool paintShared();
    bool startRdpServer();
    bool startSpiceServer();

    QTemporaryDir dir;
    Display shared;
    Display screen;
    Child shadow;
    quint16 rdpPort = 0;
    Child qemu;
    quint16 spicePort = 0;
    QString qmpSocket;
};

void TestViewerEndToEnd::initTestCase()
{
    const QString missing = missingPrograms();
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing));
    QVERIFY(dir.isValid());
    // the shadow server refuses a 24-bit screen without its 32-bit pixmap format
    QVERIFY2(shared.start("800x600x24+32"), "cannot start Xvfb for the shared desktop");
    QVERIFY2(screen.start("1024x768x24"), "cannot start Xvfb for the viewers");
}

// A root coloured with xsetroot reads back black; a picture on the root window does not. The
// shadow server sends what changes on its screen, so a test paints again while it waits for the
// picture to arrive.
bool TestViewerEndToEnd::paintShared()
{
    const QString picture = dir.filePath("shared.png");
    if (!QFile::exists(picture)) {
        QImage image(800, 600, QImage::Format_RGB32);
        image.fill(Shared);
        if (!image.save(picture))
            return false;
    }
    QDeadlineTimer deadline(20000);
    do {
        QProcess display;
        display.setProcessEnvironment(shared.environment());
        display.start("display", {"-window", "root", picture});
        display.waitForFinished(20000);
        if (coverage(shared.screenshot(), Shared, 0) > 0.99)
            return true;
    } while (!deadline.hasExpired());
    return false;
}

bool TestViewerEndToEnd::startRdpServer()
{
    if (rdpPort)
        return true;
    if (!paintShared())
        return false;

    // NLA against a SAM file: user, no domain, no LM hash, the NT hash (MD4 of UTF-16LE)
    const QByteArray ntHash =
        QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char *>(RdpPassword.utf16()), RdpPassword.size() * 2),
            QCryptographicHash::Md4)
            .toHex();
    QFile sam(dir.filePath("sam"));
    if (!sam.open(QIODevice::WriteOnly)
        || sam.write(RdpUser.toUtf8() + ":::" + ntHash + ":::\n") < 0)
        return false;
    sam.close();

    const quint16 port = freePort();
    if (!shadow.start("freerdp-shadow-cli",
                      {"/bind-address:127.0.0.1", QStringLiteral("/port:%1").arg(port), "+auth",
                       "/sam-file:" + sam.fileName(), "/sec:nla"},
                      shared.environment()))
        return false;
    QDeadlineTimer listening(20000);
    while (!isListening(port)) {
        if (listening.hasExpired() || shadow.process->state() != QProcess::Running) {
            qWarning("freerdp-shadow-cli: %s", qPrintable(shadow.output()));
            return false;
        }
        QThread::msleep(100);
    }
    rdpPort = port;
    return true;
}

bool TestViewerEndToEnd::startSpiceServer()
{
    if (spicePort)
        return true;
    const quint16 port = freePort();
    qmpSocket = dir.filePath("qmp.sock");
    if (!qemu.start("qemu-system-x86_64",
                    {"-machine", "pc", "-m", "64", "-vga", "qxl", "-nodefaults", "-display", "none",
                     "-name", "selvarine-e2e", "-object", "secret,id=spicepw,data=" + SpicePassword,
                     "-spice",
                     QStringLiteral("port=%1,addr=127.0.0.1,password-secret=spicepw").arg(port),
                     "-qmp", "unix:" + qmpSocket + ",server=on,wait=off"}))
        return false;
    QDeadlineTimer listening(30000);
    while (!isListening(port)) {
        if (listening.hasExpired() || qemu.process->state() != QProcess::Running) {
            qWarning("qemu: %s", qPrintable(qemu.output()));
            return false;
        }
        QThread::msleep(100);
    }
    spicePort = port;
    return true;
}

void TestViewerEndToEnd::rdp()
{
    QVERIFY2(startRdpServer(), "cannot start freerdp-shadow-cli on a painted private display");

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.start({rdpArgument(rdpPort, RdpPassword), "--debug"}));

    // the viewer's window shows the shared colour over most of the screen
    QImage shot;
    QTRY_VERIFY2_WITH_TIMEOUT(paintShared() && coverage(shot = screen.screenshot(), Shared) > 0.5,
                              qPrintable(QString::fromUtf8(run.log())), 60000);
    shot.save(artifactsDir() + "/viewer-rdp.png");

    // xfreerdp runs, and no process shows the password
    QCOMPARE(childrenOf(run.process().processId()).size(), 1);
    QVERIFY(!allCommandLines().contains(RdpPassword.toUtf8()));

    endChildrenOf(run.process().processId());
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log();
    QVERIFY2(log.contains("Started xfreerdp"), log.constData());
    QVERIFY2(!log.contains(RdpPassword.toUtf8()), log.constData());
}

void TestViewerEndToEnd::rdpWrongPassword()
{
    QVERIFY2(startRdpServer(), "cannot start freerdp-shadow-cli on a painted private display");

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.run({rdpArgument(rdpPort, "canary-wrong-9c1d")}, 60000));
    QVERIFY(run.exitCode() != 0);

    // the log says why: xfreerdp's own account of the refused connection and its code
    const QByteArray log = run.log();
    QVERIFY2(log.contains("xfreerdp: ") && log.contains("ERRCONNECT_"), log.constData());
    QVERIFY2(log.contains("xfreerdp exited with code"), log.constData());
    QVERIFY2(!log.contains("canary-wrong-9c1d"), log.constData());
}

void TestViewerEndToEnd::spice()
{
    QVERIFY2(startSpiceServer(), "cannot start QEMU's SPICE server");

    QTemporaryDir received;
    const QString path = received.filePath("Selvarine Viewer-e2e.qvd");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(spiceFile(spicePort, SpicePassword));
    file.close();

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QTemporaryDir temporary;
    run.environment().insert("TMPDIR", temporary.path());
    QVERIFY(run.start({path}));

    QTRY_VERIFY2_WITH_TIMEOUT(screen.windowTree().contains("\"Virtual Desktop:"),
                              qPrintable(screen.windowTree()), 60000);
    // the server sees the client through its channels
    QTRY_VERIFY_WITH_TIMEOUT(connectedChannels(qmpSocket).contains(DisplayChannel), 30000);
    QVERIFY(connectedChannels(qmpSocket).contains(MainChannel));
    screen.screenshot().save(artifactsDir() + "/viewer-spice.png");

    // nothing with connection data is left in the temporary folder
    QVERIFY(!QFile::exists(path));
    QTRY_COMPARE(QDir(temporary.path()).entryList(QDir::Files), QStringList());

    endChildrenOf(run.process().processId());
    QVERIFY(run.waitForFinished());
    QVERIFY2(!run.log().contains(SpicePassword.toUtf8()), run.log().constData());
    QTRY_COMPARE(connectedChannels(qmpSocket), QList<int>());
}

void TestViewerEndToEnd::spiceWrongPassword()
{
    QVERIFY2(startSpiceServer(), "cannot start QEMU's SPICE server");

    QTemporaryDir received;
    const QString path = received.filePath("Selvarine Viewer-e2e.qvd");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(spiceFile(spicePort, "canary-wrong-9c1d"));
    file.close();

    OwnViewerRun run(SLVN_VIEWER_PROGRAM);
    run.environment().insert("DISPLAY", screen.name());
    QVERIFY(run.start({path}));

    // The server refuses the password and remote-viewer asks for another one; the user gives
    // up by closing that prompt.
    QTRY_VERIFY2_WITH_TIMEOUT(screen.windowTree().contains("\"Authentication required\""),
                              qPrintable(screen.windowTree()), 60000);
    QCOMPARE(connectedChannels(qmpSocket), QList<int>());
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

void TestViewerEndToEnd::cleanupTestCase()
{
    shadow.stop();
    qemu.stop();
    screen.stop();
    shared.stop();
}

QTEST_GUILESS_MAIN(TestViewerEndToEnd)
#include "tst_viewerendtoend.moc"
