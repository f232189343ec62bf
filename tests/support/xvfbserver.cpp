/*
 * Starts an Xvfb process on a display number that looks free and points DISPLAY at it until the
 * server stops. start() walks through the numbers and tryDisplay() makes one attempt: it forks,
 * waits until the server answers, and sorts a failure into "try the next number" or "give up". The
 * child's pid ties the parts together: it is positive only while there is a child to look after,
 * and stop(), isRunning() and display() go by it. DISPLAY is saved at a successful start and
 * restored by stop(), so servers used side by side must stop in reverse order.
 */
#include "xvfbserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int StartTimeoutMs = 15000;
const int StopTimeoutMs = 5000;
// Together these give the displays :100 to :499.
const int FirstDisplay = 100;
const int DisplayRange = 400;
// Limits the servers actually launched; numbers skipped because they look taken do not count.
const int Attempts = 40;

// A quick look that saves a useless launch. A leftover file also counts as taken, which merely
// costs one number.
bool displayLooksTaken(int number)
{
    return QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
           || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number));
}

bool canConnect(int number)
{
    const QByteArray path = QStringLiteral("/tmp/.X11-unix/X%1").arg(number).toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address;
    // Zeroing the structure and copying one byte less than fits keeps the path terminated.
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

// The lock file holds the server's pid as padded text, so "      1234\n" gives 1234. A missing or
// unreadable file, or one without a number, gives -1, which matches no child.
qint64 xDisplayLockOwner(int number)
{
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (!lock.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 owner = lock.read(64).trimmed().toLongLong(&ok);
    return ok ? owner : -1;
}

namespace {

// Waits for the child to end, at most `timeoutMs`; true when it did (and was reaped).
bool waitForExit(pid_t pid, int timeoutMs, int *status = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    do {
        int value = 0;
        const pid_t done = ::waitpid(pid, &value, WNOHANG);
        // ECHILD means there is no such child to wait for any more, so it counts as ended; the
        // status is then 0.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            if (status)
                *status = value;
            return true;
        }
        QThread::msleep(10);
    } while (timer.elapsed() < timeoutMs);
    return false;
}

} // namespace

XvfbServer::XvfbServer(int screens, const QSize &size)
    : dir(QDir::tempPath() + QStringLiteral("/slvn-xvfb-XXXXXX"))
    , screens(qMax(1, screens))
    , size(size)
{
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start()
{
    // Must come before a new attempt: tryDisplay() saves DISPLAY again, and with the old server
    // still up it would save that server's display as the original.
    stop();
    error.clear();
    if (!dir.isValid()) {
        error = QStringLiteral("Xvfb: cannot create a temporary folder");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        error = QStringLiteral("Xvfb not found (Debian package xvfb)");
        return false;
    }
    // Tests run in parallel: each process starts looking at its own place in the range.
    const int offset = static_cast<int>(::getpid()) % DisplayRange;
    int tried = 0;
    for (int step = 0; step < DisplayRange && tried < Attempts; ++step) {
        // The sum wraps around within the range. Pid 1234 has the offset 34 and starts at :134;
        // step 366 reaches :100.
        const int number = FirstDisplay + (offset + step) % DisplayRange;
        if (displayLooksTaken(number))
            continue;
        ++tried;
        switch (tryDisplay(number)) {
        case Attempt::Started:
            return true;
        // This continues the for loop, not the switch, and so moves on to the next number.
        case Attempt::DisplayTaken:
            continue;
        case Attempt::Failed:
            return false;
        }
    }
    if (error.isEmpty())
        error = QStringLiteral("Xvfb: no free display between :%1 and :%2")
                    .arg(FirstDisplay)
                    .arg(FirstDisplay + DisplayRange - 1);
    return false;
}

// Leaves either a running server with DISPLAY set, or no child and DISPLAY untouched. The error
// text is set only for Failed, since a taken display is no reason to give up.
XvfbServer::Attempt XvfbServer::tryDisplay(int number)
{
    const QByteArray logPath = QFile::encodeName(dir.filePath(QStringLiteral("xvfb.log")));
    const QByteArray displayArgument = ":" + QByteArray::number(number);
    // built before the fork: the child only execs
    QList<QByteArray> words{"Xvfb", displayArgument};
    // A valid size wins: 640 by 480 gives "640x480x24", the last number being the colour depth.
    // Otherwise one screen gets a large default and several get a smaller one each.
    const QByteArray geometry = size.isValid() ? QByteArray::number(size.width()) + 'x'
                                                     + QByteArray::number(size.height()) + "x24"
                                : screens == 1 ? QByteArray("1280x1024x24")
                                               : QByteArray("800x600x24");
    for (int screen = 0; screen < screens; ++screen)
        words << "-screen" << QByteArray::number(screen) << geometry;
    // -noreset: the look whether the server is up is a client too, and the test's own
    // connection must not arrive while the server resets after it.
    words << "-nolisten"
          << "tcp"
          << "-noreset";
    // These pointers lead into the byte arrays of `words`, which must stay unchanged until the
    // exec. The null pointer at the end is what execvp() stops at.
    std::vector<const char *> arguments;
    for (const QByteArray &word : qAsConst(words))
        arguments.push_back(word.constData());
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        error =
            QStringLiteral("Xvfb: fork failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return Attempt::Failed;
    }
    // The child makes plain system calls until the exec, and leaves with _exit() if that fails, so
    // none of the test's own exit handlers run a second time in the copy.
    if (child == 0) {
        // A crashed test must not leave its server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Truncated for each attempt: an "already active" left from the previous number would
        // otherwise make a different failure look like a taken display.
        const int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::execvp("Xvfb", const_cast<char *const *>(arguments.data()));
        ::_exit(127);
    }
    // Set before the wait, because waitUntilListening() compares the lock's owner with it.
    pid = child;
    displayNumber = number;
    if (waitUntilListening(number)) {
        // Saved only now that the server answers, so a failed attempt has nothing to restore.
        hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
        savedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", displayArgument);
        return Attempt::Started;
    }
    const QString tail = logTail();
    // Zero means the child has not ended, so the wait ran out. If it has ended, this call reaps
    // it, and the message below says so instead.
    const bool stillRunning = ::waitpid(pid, nullptr, WNOHANG) == 0;
    if (stillRunning) {
        ::kill(pid, SIGKILL);
        waitForExit(pid, StopTimeoutMs);
    }
    // Cleared so that a later stop() neither signals a pid that is no longer ours nor touches
    // DISPLAY.
    pid = -1;
    displayNumber = -1;
    // Another process took the display between our look and the server's start.
    if (tail.contains(QLatin1String("already active")))
        return Attempt::DisplayTaken;
    error = stillRunning ? QStringLiteral("Xvfb on :%1 did not accept connections within %2 ms: %3")
                               .arg(number)
                               .arg(StartTimeoutMs)
                               .arg(tail)
                         : QStringLiteral("Xvfb on :%1 ended at start: %2").arg(number).arg(tail);
    return Attempt::Failed;
}

// Polls until the server answers, its process ends or the time is up. The last two both return
// false, and tryDisplay() tells them apart.
bool XvfbServer::waitUntilListening(int number)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < StartTimeoutMs) {
        // Ended (a display taken by another server, say): the caller reads the log. Not
        // reaped here, so that the caller's check still sees it.
        siginfo_t info;
        // waitid() also succeeds when no child has ended yet and then reports pid 0, so the pid
        // has to be compared as well as the return value.
        std::memset(&info, 0, sizeof(info));
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return false;
        // Both conditions are needed: a connection alone could reach another process's server on
        // the same display, and the lock's owner shows that it is this child.
        if (canConnect(number) && xDisplayLockOwner(number) == pid)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Gives the last five lines on one line for an error message: of seven lines, the third to the
// seventh remain. Without any output it returns a fixed text, so the message never ends in
// nothing.
QString XvfbServer::logTail() const
{
    QFile log(dir.filePath(QStringLiteral("xvfb.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(no output)");
    const QString text = QString::fromLocal8Bit(log.readAll()).trimmed();
    if (text.isEmpty())
        return QStringLiteral("(no output)");
    QStringList lines = text.split(QLatin1Char('\n'));
    while (lines.size() > 5)
        lines.removeFirst();
    return lines.join(QStringLiteral(" | "));
}

// Asks with SIGTERM first, which lets the server remove its lock file and socket, and kills it
// after five seconds. Without a child DISPLAY is left alone, so the call can be repeated and is
// harmless after a failed start.
void XvfbServer::stop()
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        if (!waitForExit(pid, StopTimeoutMs)) {
            ::kill(pid, SIGKILL);
            waitForExit(pid, StopTimeoutMs);
        }
        pid = -1;
        if (hadDisplay)
            qputenv("DISPLAY", savedDisplay);
        else
            qunsetenv("DISPLAY");
    }
    displayNumber = -1;
}

bool XvfbServer::isRunning() const
{
    // Signal 0 delivers nothing and just tells whether the pid exists. The check for a positive
    // pid must come first, since kill() takes -1 to mean every process it may signal.
    return pid > 0 && ::kill(pid, 0) == 0;
}

QString XvfbServer::display() const
{
    return pid > 0 ? QStringLiteral(":%1").arg(displayNumber) : QString();
}

QString XvfbServer::errorString() const
{
    return error;
}
