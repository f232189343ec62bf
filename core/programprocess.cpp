#include "programprocess.h"

#include "logs_cli.h"
#include "signalpassing.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The soft limit of open files this process was started with, when raiseOpenFileLimit() raised
// it: a program started from here expects the limit it would have had without us (one that
// still uses select() breaks on a descriptor above 1023).
bool openFileLimitRaised = false;
rlim_t givenOpenFileLimit = 0;

} // namespace

class ProgramProcessPrivate
{
public:
    // The death signal follows the thread that forks, which is the main thread, the last to end.
    const pid_t parent = ::getpid();
};

ProgramProcess::ProgramProcess(QObject *parent)
    : QProcess(parent)
    , d(std::make_unique<ProgramProcessPrivate>())
{
}

ProgramProcess::~ProgramProcess() = default;

int ProgramProcess::shellExitCode() const
{
    // after a crash QProcess gives the signal's number
    return exitStatus() == QProcess::CrashExit ? 128 + exitCode() : exitCode();
}

bool ProgramProcess::raiseOpenFileLimit(QString *error)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    const rlim_t given = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!openFileLimitRaised) {
        openFileLimitRaised = true;
        givenOpenFileLimit = given;
    }
    LOG_INFO("Raised the limit of open files from %llu to %llu\n",
             static_cast<unsigned long long>(given),
             static_cast<unsigned long long>(limit.rlim_max));
    return true;
}

void ProgramProcess::setupChildProcess()
{
    // Until exec the child has this program's handlers, which would take the death signal, or a
    // signal passed on already, for one of this program's own and let the child run on.
    SignalPassing::restoreDefaults();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // this program has ended already, before the kernel knew whom to tell
    if (::getppid() != d->parent)
        ::raise(SIGTERM);
    if (openFileLimitRaised) {
        rlimit limit = {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = givenOpenFileLimit;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
}
