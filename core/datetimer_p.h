#ifndef DATETIMER_P_H
#define DATETIMER_P_H

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

class DateTimer;

// Where every DateTimer reads the wall clock. Tests replace it to move the clock; nullptr
// restores the system's UTC clock.
using DateTimerWallClock = QDateTime (*)();
void setDateTimerWallClock(DateTimerWallClock clock);

class DateTimerPrivate
{
public:
    explicit DateTimerPrivate(DateTimer *q);

    void start();
    void stop();
    void poll();

    DateTimer *q;
    qint64 duration = 0;
    QDateTime startTime;
    QDateTime lastTime;
    QDateTime endTime;
    QElapsedTimer elapsed;
    QTimer pollTimer;
};

#endif // DATETIMER_P_H
