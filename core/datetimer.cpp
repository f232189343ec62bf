#include "datetimer.h"
#include "datetimer_p.h"

namespace {

constexpr int PollInterval = 1000;

// Far beyond any session length (about 35,000 years), yet small enough that the end time
// neither overflows nor leaves the range of dates: a duration taken from a broker's reply may
// be absurd, and must then mean "not for a very long time", never "at once".
constexpr qint64 MaxDuration = qint64(1) << 50;

qint64 scaledDuration(qint64 value, qint64 factor)
{
    if (value > MaxDuration / factor)
        return MaxDuration;
    if (value < -MaxDuration / factor)
        return -MaxDuration;
    return value * factor;
}

DateTimerWallClock wallClock = nullptr;

QDateTime currentUtc()
{
    return wallClock ? wallClock().toUTC() : QDateTime::currentDateTimeUtc();
}

} // namespace

void setDateTimerWallClock(DateTimerWallClock clock)
{
    wallClock = clock;
}

DateTimerPrivate::DateTimerPrivate(DateTimer *q)
    : q(q)
{
    pollTimer.setSingleShot(true);
    pollTimer.setInterval(PollInterval);
    QObject::connect(&pollTimer, &QTimer::timeout, q, [this] { poll(); });
}

void DateTimerPrivate::start()
{
    stop();
    if (duration < 1)
        return;

    startTime = currentUtc();
    endTime = startTime.addMSecs(qMin(duration, MaxDuration));
    elapsed.start();
    pollTimer.start();
}

void DateTimerPrivate::stop()
{
    pollTimer.stop();
    elapsed.invalidate();
}

void DateTimerPrivate::poll()
{
    lastTime = currentUtc();
    // The wall clock catches a suspended machine, the monotonic clock a clock set backwards.
    if (lastTime >= endTime || elapsed.elapsed() >= duration) {
        stop();
        emit q->timeout();
        return;
    }
    pollTimer.start();
}

DateTimer::DateTimer(QObject *parent)
    : QObject(parent)
    , d(new DateTimerPrivate(this))
{
}

DateTimer::~DateTimer() = default;

void DateTimer::setDuration(qint64 ms)
{
    d->duration = ms;
    if (isActive())
        d->start();
}

void DateTimer::setDurationSecs(qint64 s)
{
    setDuration(scaledDuration(s, 1000));
}

void DateTimer::setDurationMins(qint64 m)
{
    setDuration(scaledDuration(m, 60000));
}

bool DateTimer::isActive() const
{
    return d->pollTimer.isActive();
}

void DateTimer::start()
{
    d->start();
}

void DateTimer::stop()
{
    d->stop();
}
