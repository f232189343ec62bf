#ifndef TASKPRECONNECTIONINFOHEARTBEAT_H
#define TASKPRECONNECTIONINFOHEARTBEAT_H

#include "task.h"
#include "taskrequestpreconnectioninfo.h"

#include <QString>

#include <memory>

class QNetworkReply;
class TaskPreconnectionInfoHeartbeatPrivate;

// Keeps an enabled ticket alive while the connection waits for something slow (the viewer search,
// the component report, the user typing a password): it repeats the pre-connection request at a
// fixed interval, a bounded number of times, and passes replacement tickets and "Last-Aggregator"
// values back to whoever started it.
class TaskPreconnectionInfoHeartbeat : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        // Its full-data flag is ignored: a beat only needs the ticket kept alive.
        TaskRequestPreconnectionInfo::Params requestParams;
        int interval = 15000;
        int count = 10;
    };

    enum Step {
        Wait = 0,
        Heartbeat = 1,
    };
    Q_ENUM(Step)

    explicit TaskPreconnectionInfoHeartbeat(const Params &params);
    ~TaskPreconnectionInfoHeartbeat() override;

    // True when nothing is left to stop; false when a request is in flight and the task ends
    // once its answer arrives.
    bool requestInterrupt();
    void updateTicket(const QString &ticket);
    void setLastAggregator(const QString &lastAggregator);

public slots:
    void updateLastAggregator(const QNetworkReply *reply);

signals:
    void replyFinished(const QNetworkReply *reply);
    void ticketReceived(QString ticket);

protected:
    Q_INVOKABLE int stepWait();
    Q_INVOKABLE int stepHeartbeat();

private:
    friend class TaskPreconnectionInfoHeartbeatPrivate;
    const std::unique_ptr<TaskPreconnectionInfoHeartbeatPrivate> d;
};

#endif // TASKPRECONNECTIONINFOHEARTBEAT_H
