#ifndef EVENTLOOPGAPS_H
#define EVENTLOOPGAPS_H

#include <QElapsedTimer>
#include <QTimer>

// The longest time this thread's event loop went without turning, from construction on: the
// window answers as long as each turn comes soon, so a bound on it proves that no handling held
// the thread, where a wall-clock wait could not.
//
// A gap is counted in the thread's own time (ownTimeMs()): what it spent running, or waiting
// for anything but a processor. On a busy machine the thread also waits, runnable, while other
// work has every processor; that stretches the clock by as much as that work takes and says
// nothing about what held the loop, so it does not count. A handler that computes, sleeps or
// waits for a lock counts whole.
//
//   EventLoopGaps gaps;
//   ... the exchange, waited for with QTRY_* ...
//   QVERIFY(gaps.stop() < 1000);
class EventLoopGaps
{
public:
    EventLoopGaps();

    // Stops measuring and tells the longest gap in ms of the thread's own time, the one still
    // running included: the handling that ends a run often falls into that last gap.
    qint64 stop();
    // The same gap as the clock measured it, for messages.
    qint64 longestByClock() const { return longestClock; }

    // This thread's own time in ms, from an arbitrary start: the monotonic clock less the time
    // the thread spent runnable without a processor (the scheduler's "run delay", from
    // /proc/thread-self/schedstat). Where the scheduler does not tell, the clock alone.
    static qint64 ownTimeMs();

private:
    void note();

    QTimer ticks;
    QElapsedTimer sinceTurn;
    qint64 turnOwnTime = 0;
    qint64 longest = 0;
    qint64 longestClock = 0;
};

#endif // EVENTLOOPGAPS_H
