#include "proxyprogram.h"

#include "logs_cli.h"
#include "programprocess.h"
#include "proxyconfig.h"
#include "receivedfile.h"
#include "servedprogramrun.h"
#include "signalpassing.h"
#include "wstunnel.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Why the inherited descriptor `fd` is no TCP socket listening on one of `addresses` at `port`;
// empty when it is one, and then `address` is the one it listens on.
QString checkInheritedListener(int fd, const QList<QHostAddress> &addresses, quint16 port,
                               QHostAddress &address)
{
    if (::fcntl(fd, F_GETFD) < 0)
        return QStringLiteral("it is not open");
    int type = 0;
    int protocol = 0;
    int listening = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return errno == ENOTSOCK ? QStringLiteral("it is no socket")
                                 : QString::fromLocal8Bit(std::strerror(errno));
    size = sizeof protocol;
    if (type != SOCK_STREAM || ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0
        || protocol != IPPROTO_TCP)
        return QStringLiteral("it is no TCP socket");
    size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return QStringLiteral("it is not listening");
    sockaddr_storage bound = {};
    size = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const QHostAddress boundAddress(reinterpret_cast<const sockaddr *>(&bound));
    const quint16 boundPort = ntohs(bound.ss_family == AF_INET6
                                        ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                                        : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
    if (boundPort != port || !addresses.contains(boundAddress))
        return QStringLiteral("it listens on %1:%2").arg(boundAddress.toString()).arg(boundPort);
    address = boundAddress;
    return QString();
}

} // namespace

class ProxyProgramPrivate
{
public:
    explicit ProxyProgramPrivate(ProxyProgram *q)
        : q(q)
    {
    }

    bool catchSignals();
    bool readConfig(const QString &path);
    void findListenAddress();
    void onListenHostFound(const QHostInfo &info);
    bool startTunnel(const QList<QHostAddress> &addresses);
    bool takeInheritedListener(const QList<QHostAddress> &addresses, WsTunnel::Options &options,
                               QString &error);
    void startCommand();
    void onCommandEnded(int exitCode);
    void fail(const QString &reason, int exitCode);
    void finish(int exitCode);
    void discardUnreadParameterFile();

    ProxyProgram *const q;
    QStringList command;
    ProxyConfig config;
    std::unique_ptr<WsTunnel> tunnel;
    // PROGRAM gets the signals from outside that would end this program, and its end waits for
    // its connections
    ServedProgramRun run;
    std::unique_ptr<ProgramProcess> process;
    bool ended = false;
};

void ProxyProgramPrivate::fail(const QString &reason, int exitCode)
{
    LOG_ERROR("%s\n", qUtf8Printable(reason));
    std::fprintf(stderr, "vdi-proxy: %s\n", qUtf8Printable(reason));
    finish(exitCode);
}

void ProxyProgramPrivate::finish(int exitCode)
{
    if (ended)
        return;
    ended = true;
    run.stop();
    discardUnreadParameterFile();
    // after the caller's own steps, so that start() never reports before it returned
    QTimer::singleShot(0, q, [this, exitCode] { emit q->finished(exitCode); });
}

// The own viewer takes its URL from the parameter file that its first argument names and removes
// it once read. When PROGRAM never started, or ended before it read the file, nothing else
// removes the URL's secrets.
void ProxyProgramPrivate::discardUnreadParameterFile()
{
    if (command.size() > 1)
        ReceivedFile::discardParameterFile(command.at(1));
}

bool ProxyProgramPrivate::catchSignals()
{
    run.setProgramName(command.value(0));
    if (!run.catchSignals()) {
        fail(run.errorString(), 1);
        return false;
    }
    QObject::connect(&run, &ServedProgramRun::finished, q,
                     [this](int exitCode) { finish(exitCode); });
    return true;
}

bool ProxyProgramPrivate::readConfig(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        fail(QStringLiteral("the file \"%1\" does not exist").arg(path), 2);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("the file \"%1\" cannot be read: %2").arg(path, file.errorString()), 2);
        return false;
    }
    // the file is a few lines; anything far larger is not one
    const bool ok = config.read(file.read(64 * 1024));
    file.close();
    // The client leaves the file to us; it holds the proxy's ticket. A file that is no proxy
    // file is not ours to delete.
    if (config.isProxyFile() && !QFile::remove(path))
        LOG_WARNING("Cannot remove the file %s\n", qUtf8Printable(path));
    if (!ok) {
        fail(QStringLiteral("the file \"%1\": %2").arg(path, config.errorString()), 2);
        return false;
    }
    return true;
}

void ProxyProgramPrivate::findListenAddress()
{
    const QString name = config.listenHostName();
    if (name.isEmpty()) {
        if (startTunnel({config.tunnelOptions().listenAddress}))
            startCommand();
        return;
    }
    QHostInfo::lookupHost(name, q, [this](const QHostInfo &info) { onListenHostFound(info); });
}

void ProxyProgramPrivate::onListenHostFound(const QHostInfo &info)
{
    // a signal may have ended the run while the name was looked up
    if (ended)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        fail(QStringLiteral("the \"listen\" host \"%1\" cannot be resolved: %2")
                 .arg(info.hostName(), info.error() != QHostInfo::NoError
                                           ? info.errorString()
                                           : QStringLiteral("it has no address")),
             2);
        return;
    }
    QStringList found;
    for (const QHostAddress &address : info.addresses())
        found << address.toString();
    LOG_INFO("The \"listen\" host %s is %s\n", qUtf8Printable(info.hostName()),
             qUtf8Printable(found.join(QStringLiteral(", "))));
    if (startTunnel(info.addresses()))
        startCommand();
}

// The first address that can be listened on, in the resolver's order, which is the order in
// which PROGRAM tries them when it connects to the name; or the socket that the client handed
// down, listening on one of them already.
bool ProxyProgramPrivate::startTunnel(const QList<QHostAddress> &addresses)
{
    WsTunnel::Options options = config.tunnelOptions();
    QString error;
    if (config.listenDescriptor() >= 0) {
        if (takeInheritedListener(addresses, options, error)) {
            tunnel = std::make_unique<WsTunnel>(options);
            if (!tunnel->listen()) {
                error = tunnel->errorString();
                tunnel.reset();
            }
        }
    } else {
        for (const QHostAddress &address : addresses) {
            options.listenAddress = address;
            tunnel = std::make_unique<WsTunnel>(options);
            if (tunnel->listen())
                break;
            error = tunnel->errorString();
            tunnel.reset();
        }
    }
    if (!tunnel) {
        fail(error, 3);
        return false;
    }
    run.setTunnel(tunnel.get());
    QObject::connect(tunnel.get(), &WsTunnel::connectionFailed, q, [](const QString &reason) {
        std::fprintf(stderr, "vdi-proxy: %s\n", qUtf8Printable(reason));
    });
    return true;
}

// The client listens already and hands its socket down, so that no other program can take the
// port between the client's choice and this program's start. A descriptor that is not that
// socket is refused as a bind that failed would be: whatever listens there is not ours.
bool ProxyProgramPrivate::takeInheritedListener(const QList<QHostAddress> &addresses,
                                                WsTunnel::Options &options, QString &error)
{
    const int descriptor = config.listenDescriptor();
    QHostAddress address;
    const QString problem =
        checkInheritedListener(descriptor, addresses, options.listenPort, address);
    if (!problem.isEmpty()) {
        const QString host = config.listenHostName().isEmpty() ? options.listenAddress.toString()
                                                               : config.listenHostName();
        error = QStringLiteral("cannot listen on %1:%2 through the descriptor %3 of the "
                               "\"listen-fd\" line: %4")
                    .arg(host)
                    .arg(options.listenPort)
                    .arg(descriptor)
                    .arg(problem);
        return false;
    }
    // PROGRAM and what it starts are not to hold the port
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    options.listenAddress = address;
    options.listenDescriptor = descriptor;
    return true;
}

void ProxyProgramPrivate::startCommand()
{
    process = std::make_unique<ProgramProcess>();
    // the viewer talks to the user through the same terminal as this program
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process.get(), &QProcess::errorOccurred, q, [this](QProcess::ProcessError) {
        if (process->error() == QProcess::FailedToStart) {
            tunnel->stopListening();
            fail(QStringLiteral("%1 cannot be started: %2")
                     .arg(process->program(), process->errorString()),
                 127);
        }
    });
    QObject::connect(process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), q,
                     [this](int exitCode, QProcess::ExitStatus status) {
                         if (status == QProcess::CrashExit)
                             LOG_WARNING("%s was ended by signal %s\n",
                                         qUtf8Printable(process->program()),
                                         qUtf8Printable(SignalPassing::signalText(exitCode)));
                         onCommandEnded(process->shellExitCode());
                     });
    run.passSignalsTo(process.get());
    LOG_INFO("Starting %s\n", qUtf8Printable(command.first()));
    process->start(command.first(), command.mid(1));
}

void ProxyProgramPrivate::onCommandEnded(int exitCode)
{
    LOG_INFO("%s exited with code %d\n", qUtf8Printable(process->program()), exitCode);
    run.programEnded(exitCode);
}

ProxyProgram::ProxyProgram(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ProxyProgramPrivate>(this))
{
}

ProxyProgram::~ProxyProgram()
{
    if (d->process && d->process->state() != QProcess::NotRunning) {
        d->process->kill();
        d->process->waitForFinished(5000);
        d->discardUnreadParameterFile();
    }
}

void ProxyProgram::start(const QString &file, const QStringList &command)
{
    d->command = command;
    if (!d->catchSignals())
        return;
    // a descriptor or two for every connection the viewer opens, which may be hundreds
    QString error;
    if (!ProgramProcess::raiseOpenFileLimit(&error))
        LOG_WARNING("Cannot raise the limit of open files: %s\n", qUtf8Printable(error));
    if (!d->readConfig(file))
        return;
    d->findListenAddress();
}
