#include "eventloopgaps.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Nanoseconds this thread has waited on a run queue, or 0 where the kernel does not tell. The
// file holds "<time on a processor> <time waiting on a run queue> <time slices>".
qint64 runDelayNs()
{
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[96];
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0)
        return 0;
    text[size] = '\0';
    char *end = nullptr;
    std::strtoll(text, &end, 10);
    const long long delay = std::strtoll(end, &end, 10);
    return delay > 0 ? delay : 0;
}

} // namespace

EventLoopGaps::EventLoopGaps()
{
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [this] { note(); });
    sinceTurn.start();
    turnOwnTime = ownTimeMs();
    ticks.start();
}

qint64 EventLoopGaps::stop()
{
    if (ticks.isActive()) {
        note();
        ticks.stop();
    }
    return longest;
}

qint64 EventLoopGaps::ownTimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (qint64(now.tv_sec) * 1000000000 + now.tv_nsec - runDelayNs()) / 1000000;
}

void EventLoopGaps::note()
{
    const qint64 own = ownTimeMs();
    const qint64 clock = sinceTurn.restart();
    if (own - turnOwnTime > longest) {
        longest = own - turnOwnTime;
        longestClock = clock;
    }
    turnOwnTime = own;
}
