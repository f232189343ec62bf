#include "servedprogramrun.h"

#include "logs_cli.h"
#include "signalpassing.h"
#include "wstunnel.h"

#include <QPointer>
#include <QTimer>

class ServedProgramRunPrivate
{
public:
    explicit ServedProgramRunPrivate(ServedProgramRun *q)
        : q(q)
        , signalPassing(q)
    {
    }

    void onSignal(int number);
    void onConnectionsDeadline();
    void finish(int exitCode);
    int connectionCount() const;

    ServedProgramRun *const q;
    // the run's child, so that its test can tell when a signal has been handled
    SignalPassing signalPassing;
    QPointer<WsTunnel> tunnel;
    QString programName;
    // the program's connections, once it has ended, are carried for this long at most
    QTimer connectionsDeadline;
    // the program's end, -1 while it has not ended
    int programExitCode = -1;
    bool over = false;
};

int ServedProgramRunPrivate::connectionCount() const
{
    return tunnel ? tunnel->connectionCount() : 0;
}

void ServedProgramRunPrivate::finish(int exitCode)
{
    if (over)
        return;
    over = true;
    connectionsDeadline.stop();
    emit q->finished(exitCode);
}

// A signal that the program did not get, since it was not running.
void ServedProgramRunPrivate::onSignal(int number)
{
    if (over)
        return;
    if (programExitCode < 0) {
        // the run ends as a program that the signal ended
        LOG_INFO("Received signal %s before %s was started\n",
                 qUtf8Printable(SignalPassing::signalText(number)), qUtf8Printable(programName));
        finish(128 + number);
        return;
    }
    // the program has ended; its connections are given up rather than waited for
    LOG_INFO("Received signal %s, closing %d connections\n",
             qUtf8Printable(SignalPassing::signalText(number)), connectionCount());
    finish(programExitCode);
}

void ServedProgramRunPrivate::onConnectionsDeadline()
{
    if (over)
        return;
    LOG_WARNING("%s ended %d ms ago: closing %d connections still open\n",
                qUtf8Printable(programName), connectionsDeadline.interval(), connectionCount());
    finish(programExitCode);
}

ServedProgramRun::ServedProgramRun(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ServedProgramRunPrivate>(this))
{
    d->connectionsDeadline.setSingleShot(true);
    connect(&d->connectionsDeadline, &QTimer::timeout, this,
            [this] { d->onConnectionsDeadline(); });
}

ServedProgramRun::~ServedProgramRun() = default;

bool ServedProgramRun::catchSignals()
{
    if (!d->signalPassing.start())
        return false;
    connect(&d->signalPassing, &SignalPassing::received, this,
            [this](int number) { d->onSignal(number); });
    return true;
}

QString ServedProgramRun::errorString() const
{
    return d->signalPassing.errorString();
}

void ServedProgramRun::setProgramName(const QString &name)
{
    d->programName = name;
}

void ServedProgramRun::setTunnel(WsTunnel *tunnel)
{
    d->tunnel = tunnel;
}

void ServedProgramRun::passSignalsTo(QProcess *program)
{
    d->signalPassing.passTo(program);
}

int ServedProgramRun::lastPassedSignal() const
{
    return d->signalPassing.lastPassed();
}

// The program may have connected and written its last bytes just before it ended: what it sent
// is carried, including connections still in the listen queue, before the tunnel goes.
void ServedProgramRun::programEnded(int exitCode)
{
    if (d->over)
        return;
    d->programExitCode = exitCode;
    if (!d->tunnel) {
        d->finish(exitCode);
        return;
    }
    d->tunnel->stopListening();
    if (d->tunnel->connectionCount() == 0) {
        d->finish(exitCode);
        return;
    }
    // Each ends with its peers or with the tunnel's handshake or close time-out; but one that
    // the program left to a program of its own, which keeps it busy, has no end of its own.
    const int deadlineMs = d->tunnel->connectionsEndMs();
    LOG_INFO("Waiting for %d connections to close, at most %d ms\n", d->tunnel->connectionCount(),
             deadlineMs);
    // queued: the owner may take the tunnel at the end, which must not go inside its own signal
    connect(
        d->tunnel.data(), &WsTunnel::allConnectionsClosed, this,
        [this, exitCode] { d->finish(exitCode); }, Qt::QueuedConnection);
    d->connectionsDeadline.setInterval(deadlineMs);
    d->connectionsDeadline.start();
}

void ServedProgramRun::stop()
{
    d->over = true;
    d->connectionsDeadline.stop();
}
