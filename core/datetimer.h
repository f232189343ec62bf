#ifndef DATETIMER_H
#define DATETIMER_H

#include <QObject>

#include <memory>

class DateTimerPrivate;

// A one-shot timer for long durations: fires once when either the wall clock (UTC) or the
// monotonic clock has reached the end, checked once a second.
class DateTimer : public QObject
{
    Q_OBJECT

public:
    explicit DateTimer(QObject *parent = nullptr);
    ~DateTimer() override;

    // An active timer starts again at once with the new duration.
    void setDuration(qint64 ms);
    void setDurationSecs(qint64 s);
    void setDurationMins(qint64 m);

    bool isActive() const;

public slots:
    void start();
    void stop();

signals:
    void timeout();

private:
    friend class DateTimerPrivate;
    const std::unique_ptr<DateTimerPrivate> d;
};

#endif // DATETIMER_H
