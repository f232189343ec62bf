#ifndef EVENTLOOPGAPS_H
#define EVENTLOOPGAPS_H

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The longest time this thread's event loop went without turning, from construction on: the
// window answers as long as each turn comes soon, so a bound on it proves that no handling held
// the thread, where a wall-clock wait could not.
//
//   EventLoopGaps gaps;
//   ... the exchange, waited for with QTRY_* ...
//   QVERIFY(gaps.stop() < 1000);
class EventLoopGaps
{
public:
    EventLoopGaps()
    {
        ticks.setInterval(10);
        QObject::connect(&ticks, &QTimer::timeout, &ticks, [this] { note(); });
        sinceTurn.start();
        ticks.start();
    }

    // Stops measuring and tells the longest gap in ms, the one still running included: the
    // handling that ends a run often falls into that last gap.
    qint64 stop()
    {
        if (ticks.isActive()) {
            note();
            ticks.stop();
        }
        return longest;
    }

private:
    void note() { longest = std::max(longest, sinceTurn.restart()); }

    QTimer ticks;
    QElapsedTimer sinceTurn;
    qint64 longest = 0;
};

#endif // EVENTLOOPGAPS_H
