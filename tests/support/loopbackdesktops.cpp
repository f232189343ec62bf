/*
 * Starts real servers for tests and reports them ready only once they prove it: a TCP server by
 * accepting a connection, an X server by answering a client, a painted root window by a
 * screenshot. TestChild owns the long-running processes, and PrivateDisplay and ShadowRdpServer
 * build on it. ShadowRdpServer brings up the display, paints it, writes the account file and then
 * launches the RDP server in the display's environment. Failures come back as false, 0 or a null
 * image; startListening() and ShadowRdpServer::start() also leave the reason as text.
 */
#include "loopbackdesktops.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

quint16 freeLoopbackPort()
{
    // Port 0 makes the system pick a free port. The listening socket closes on return, so nothing
    // reserves the number afterwards; 0 means that listening failed.
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool isLoopbackListening(quint16 port)
{
    // The probe is a real connection, closed again on return, so the server under test sees a
    // client come and go. No connection within 200 ms counts as not listening.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

TestChild::~TestChild()
{
    stop();
}

bool TestChild::start(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment)
{
    // Ends the previous program first, so one object never runs two. Replacing the QProcess also
    // drops any output that was not read yet.
    stop();
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    return process->waitForStarted(10000);
}

void TestChild::stop()
{
    if (process && process->state() != QProcess::NotRunning) {
        // Asks the program to end and kills it after 5 seconds, so a stuck one delays the test by
        // about 10 seconds at most. The QProcess object stays, and output() can still read what is
        // left.
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool TestChild::isRunning() const
{
    return process && process->state() == QProcess::Running;
}

qint64 TestChild::processId() const
{
    return process ? process->processId() : 0;
}

bool TestChild::waitForEnd(int timeoutMs)
{
    // waitForFinished() returns false for a process that is no longer running, so the state is
    // checked first. With nothing started the answer is true too.
    return !process || process->state() == QProcess::NotRunning
           || process->waitForFinished(timeoutMs);
}

QString TestChild::output() const
{
    // Reading consumes: each call returns only what arrived since the last one, so a caller that
    // needs the whole text has to collect it.
    return process ? QString::fromLocal8Bit(process->readAll()) : QString();
}

quint16 TestChild::startListening(const QString &program,
                                  const std::function<QStringList(quint16 port)> &arguments,
                                  const QProcessEnvironment &environment, int timeoutMs)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = freeLoopbackPort();
        // A program that cannot be started fails at once, since another port would not help; only
        // one that starts and does not listen gets another try.
        if (!start(program, arguments(port), environment)) {
            error = QStringLiteral("cannot start %1").arg(program);
            return 0;
        }
        if (waitForListening(port, timeoutMs))
            return port;
        error = QStringLiteral("%1 does not listen on port %2 (%3): %4")
                    .arg(program)
                    .arg(port)
                    .arg(isRunning() ? QStringLiteral("still running") : QStringLiteral("ended"),
                         output());
        qWarning("%s", qPrintable(error));
        stop();
    }
    return 0;
}

QString TestChild::errorString() const
{
    return error;
}

bool TestChild::waitForListening(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!isLoopbackListening(port)) {
        // Waiting up to 100 ms for the program's end is also the pause between probes, so an early
        // exit ends the loop without waiting out the deadline.
        if (deadline.hasExpired() || waitForEnd(100))
            return false;
    }
    return true;
}

bool PrivateDisplay::start(const QString &screen)
{
    // Xvfb picks a display nobody holds (a lock file, a socket in /tmp/.X11-unix, or an abstract
    // socket alone) and names it on its output once it accepts clients: a display chosen here
    // could be another server's by the time ours binds it.
    // Without -noreset the server resets whenever its last client leaves (the painter, a
    // screenshot), and a program that connects during the reset is refused.
    if (!server.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset")}))
        return false;
    static const QRegularExpression named(QStringLiteral("^(\\d+)$"),
                                          QRegularExpression::MultilineOption);
    QString said;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && !server.waitForEnd(50)) {
        // Collected because the number may arrive among other messages and output() hands each
        // piece out once. With "99" on a line of its own, number becomes 99 and name() gives
        // ":99".
        said += server.output();
        const QRegularExpressionMatch match = named.match(said);
        if (match.hasMatch()) {
            number = match.captured(1).toInt();
            // An answer from xwininfo shows that the server serves clients. number has to be set
            // before this, since windowTree() connects to name(). An empty answer keeps the loop
            // running, and the number is found again in the collected text.
            if (!windowTree().isEmpty())
                return true;
        }
    }
    server.stop();
    number = -1;
    return false;
}

void PrivateDisplay::stop()
{
    server.stop();
}

QString PrivateDisplay::name() const
{
    return QStringLiteral(":%1").arg(number);
}

QProcessEnvironment PrivateDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name());
    return environment;
}

QImage PrivateDisplay::screenshot() const
{
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-display"), name(), QStringLiteral("-window"),
                  QStringLiteral("root"), QStringLiteral("png:-")});
    if (!import.waitForFinished(20000))
        return QImage();
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

QString PrivateDisplay::windowTree() const
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), name(),
                                            QStringLiteral("-root"), QStringLiteral("-tree")});
    info.waitForFinished(10000);
    // Only standard output is returned, so xwininfo's error messages do not count as a tree and
    // start() can take an empty string as no answer.
    return QString::fromLocal8Bit(info.readAllStandardOutput());
}

double colourCoverage(const QImage &image, const QColor &colour, int tolerance)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 matching = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // Every channel has to be within the tolerance: for a red of 0x3a (58) and a tolerance
            // of 12, values from 46 to 70 match.
            if (qAbs(qRed(line[x]) - colour.red()) <= tolerance
                && qAbs(qGreen(line[x]) - colour.green()) <= tolerance
                && qAbs(qBlue(line[x]) - colour.blue()) <= tolerance)
                ++matching;
        }
    }
    return double(matching) / (qint64(rgb.width()) * rgb.height());
}

const QColor ShadowRdpServer::colour(0x3a, 0x7b, 0xd5);

ShadowRdpServer::ShadowRdpServer(const QString &user, const QString &password)
    : user(user)
    , password(password)
{
}

QString ShadowRdpServer::missingPrograms()
{
    const QList<QPair<const char *, const char *>> requirements{
        {"Xvfb", "xvfb"},
        {"freerdp-shadow-cli", "freerdp2-shadow-x11"},
        {"xfreerdp", "freerdp2-x11"},
        {"import", "imagemagick"},
        {"display", "imagemagick"},
        {"xwininfo", "x11-utils"}};
    QStringList missing;
    for (const auto &requirement : requirements) {
        if (QStandardPaths::findExecutable(QLatin1String(requirement.first)).isEmpty())
            missing << QStringLiteral("%1 (Debian package %2)")
                           .arg(QLatin1String(requirement.first),
                                QLatin1String(requirement.second));
    }
    return missing.join(QStringLiteral(", "));
}

bool ShadowRdpServer::start()
{
    // A set port means an earlier start() succeeded; stop() clears it so that the server can be
    // started anew.
    if (serverPort)
        return true;
    error = missingPrograms();
    if (!error.isEmpty()) {
        error = QStringLiteral("missing: ") + error;
        return false;
    }
    // the shadow server refuses a 24-bit screen without its 32-bit pixmap format
    if (!shared.start(QStringLiteral("800x600x24+32"))) {
        error = QStringLiteral("cannot start Xvfb for the shared desktop");
        return false;
    }
    if (!paint()) {
        error = QStringLiteral("cannot paint the shared desktop with ImageMagick's display");
        return false;
    }

    // NLA against a SAM file: user, no domain, no LM hash, the NT hash (MD4 of UTF-16LE)
    const QByteArray ntHash =
        QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char *>(password.utf16()), password.size() * 2),
            QCryptographicHash::Md4)
            .toHex();
    // For a user "anna" the line is "anna:::", 32 hex digits and ":::"; the two empty fields are
    // the domain and the LM hash.
    QFile sam(dir.filePath(QStringLiteral("sam")));
    if (!sam.open(QIODevice::WriteOnly)
        || sam.write(user.toUtf8() + ":::" + ntHash + ":::\n") < 0) {
        error = QStringLiteral("cannot write the SAM file");
        return false;
    }
    // Closing flushes the buffered line to the file before the server reads it; fileName() stays
    // valid for the arguments below.
    sam.close();

    // The server keeps its certificate under the user's configuration folder; two servers
    // started at once there (the tests run in parallel) write and read the same files, so each
    // gets a folder of its own.
    QProcessEnvironment environment = shared.environment();
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    serverPort = server.startListening(
        QStringLiteral("freerdp-shadow-cli"),
        [&sam](quint16 port) {
            return QStringList{QStringLiteral("/bind-address:127.0.0.1"),
                               QStringLiteral("/port:%1").arg(port), QStringLiteral("+auth"),
                               QStringLiteral("/sam-file:") + sam.fileName(),
                               QStringLiteral("/sec:nla")};
        },
        environment, 60000);
    error = server.errorString();
    return serverPort != 0;
}

void ShadowRdpServer::stop()
{
    server.stop();
    shared.stop();
    serverPort = 0;
}

QString ShadowRdpServer::errorString() const
{
    return error;
}

quint16 ShadowRdpServer::port() const
{
    return serverPort;
}

// A root coloured with xsetroot reads back black; a picture on the root window does not.
bool ShadowRdpServer::paint()
{
    const QString picture = dir.filePath(QStringLiteral("shared.png"));
    if (!QFile::exists(picture)) {
        QImage image(800, 600, QImage::Format_RGB32);
        image.fill(colour);
        if (!image.save(picture))
            return false;
    }
    QDeadlineTimer deadline(20000);
    do {
        QProcess display;
        display.setProcessEnvironment(shared.environment());
        display.start(QStringLiteral("display"),
                      {QStringLiteral("-window"), QStringLiteral("root"), picture});
        display.waitForFinished(20000);
        // The screenshot decides, not display's exit code. Tolerance 0 fits, since nothing lossy
        // lies between; of 480000 pixels more than 475200 must match. A failed screenshot counts
        // as 0 and leads to another try until the deadline.
        if (colourCoverage(shared.screenshot(), colour, 0) > 0.99)
            return true;
    } while (!deadline.hasExpired());
    return false;
}
