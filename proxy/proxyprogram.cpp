#include "proxyprogram.h"

#include "logs_cli.h"
#include "proxyconfig.h"
#include "wstunnel.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>

class ProxyProgramPrivate
{
public:
    explicit ProxyProgramPrivate(ProxyProgram *q)
        : q(q)
    {
    }

    bool readConfig(const QString &path);
    bool startTunnel();
    void startCommand(const QStringList &command);
    void onCommandEnded(int exitCode);
    void fail(const QString &reason, int exitCode);
    void finish(int exitCode);

    ProxyProgram *const q;
    ProxyConfig config;
    std::unique_ptr<WsTunnel> tunnel;
    std::unique_ptr<QProcess> process;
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
    // after the caller's own steps, so that start() never reports before it returned
    QTimer::singleShot(0, q, [this, exitCode] { emit q->finished(exitCode); });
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
    if (!config.read(file.read(64 * 1024))) {
        fail(QStringLiteral("the file \"%1\": %2").arg(path, config.errorString()), 2);
        return false;
    }
    return true;
}

bool ProxyProgramPrivate::startTunnel()
{
    tunnel = std::make_unique<WsTunnel>(config.tunnelOptions());
    if (!tunnel->listen()) {
        fail(tunnel->errorString(), 3);
        return false;
    }
    QObject::connect(tunnel.get(), &WsTunnel::connectionFailed, q, [](const QString &reason) {
        std::fprintf(stderr, "vdi-proxy: %s\n", qUtf8Printable(reason));
    });
    return true;
}

void ProxyProgramPrivate::startCommand(const QStringList &command)
{
    process = std::make_unique<QProcess>();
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
                         if (status == QProcess::CrashExit) {
                             LOG_WARNING("%s ended abnormally\n",
                                         qUtf8Printable(process->program()));
                             exitCode = 1;
                         }
                         onCommandEnded(exitCode);
                     });
    LOG_INFO("Starting %s\n", qUtf8Printable(command.first()));
    process->start(command.first(), command.mid(1));
}

void ProxyProgramPrivate::onCommandEnded(int exitCode)
{
    LOG_INFO("%s exited with code %d\n", qUtf8Printable(process->program()), exitCode);
    tunnel->stopListening();
    if (tunnel->connectionCount() == 0) {
        finish(exitCode);
        return;
    }
    LOG_INFO("Waiting for %d connections to close\n", tunnel->connectionCount());
    QObject::connect(tunnel.get(), &WsTunnel::allConnectionsClosed, q,
                     [this, exitCode] { finish(exitCode); });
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
    }
}

void ProxyProgram::start(const QString &file, const QStringList &command)
{
    if (!d->readConfig(file) || !d->startTunnel())
        return;
    d->startCommand(command);
}
