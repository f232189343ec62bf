#include "signalpassing.h"

#include "logs_cli.h"

#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signals of a fault in the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS
// of a refused system call, SIGTRAP of a breakpoint) and SIGPIPE, which its own writes to a
// closed pipe raise, keep their default; when one of them ends this program, or SIGKILL does,
// which nobody can catch, the program it started gets SIGTERM from the kernel (ProgramProcess).
// The real-time signals come on top.
constexpr int NamedSignals[] = {SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGPWR,  SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGIO,   SIGSTKFLT};

// Written by the handler, read by the event loop: a signal handler may do no more than write.
int signalPipe[2] = {-1, -1};

void onPassedSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // a full pipe already holds signals that the loop will pass on
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

class SignalPassingPrivate
{
public:
    explicit SignalPassingPrivate(SignalPassing *q)
        : q(q)
    {
    }

    void onSignal(int number);
    void release();

    SignalPassing *const q;
    std::unique_ptr<QSocketNotifier> notifier;
    QPointer<QProcess> program;
    QString error;
    int lastPassed = 0;
};

void SignalPassingPrivate::onSignal(int number)
{
    if (program && program->state() != QProcess::NotRunning && program->processId() > 0) {
        LOG_INFO("Received signal %s, passed on to %s\n",
                 qUtf8Printable(SignalPassing::signalText(number)),
                 qUtf8Printable(program->program()));
        lastPassed = number;
        ::kill(pid_t(program->processId()), number);
        return;
    }
    emit q->received(number);
}

void SignalPassingPrivate::release()
{
    if (!notifier)
        return;
    for (const int number : SignalPassing::passedSignals())
        std::signal(number, SIG_DFL);
    notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

SignalPassing::SignalPassing(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<SignalPassingPrivate>(this))
{
}

SignalPassing::~SignalPassing()
{
    d->release();
}

bool SignalPassing::start()
{
    if (signalPipe[0] >= 0) {
        d->error = QStringLiteral("the signals are watched already");
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        d->error = QStringLiteral("cannot watch for signals: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    d->notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1)
            d->onSignal(number);
    });
    struct sigaction action = {};
    action.sa_handler = onPassedSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : passedSignals())
        ::sigaction(number, &action, nullptr);
    return true;
}

QString SignalPassing::errorString() const
{
    return d->error;
}

void SignalPassing::passTo(QProcess *program)
{
    d->program = program;
}

int SignalPassing::lastPassed() const
{
    return d->lastPassed;
}

std::vector<int> SignalPassing::passedSignals()
{
    std::vector<int> numbers(std::begin(NamedSignals), std::end(NamedSignals));
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        numbers.push_back(number);
    return numbers;
}

void SignalPassing::restoreDefaults()
{
    // a signal that this program ignores without catching stays ignored, as exec would leave it
    if (signalPipe[0] < 0)
        return;
    // no allocation: a child of a program with threads may take no lock between fork and exec
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : NamedSignals)
        ::sigaction(number, &action, nullptr);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        ::sigaction(number, &action, nullptr);
}

QString SignalPassing::signalText(int number)
{
    return QStringLiteral("%1 (%2)").arg(number).arg(QString::fromLocal8Bit(strsignal(number)));
}
