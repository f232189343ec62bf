#ifndef TASKREQUESTENABLEASYNC_H
#define TASKREQUESTENABLEASYNC_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestEnableAsyncPrivate;

// One exchange of the asynchronous enable: with an empty task identifier it creates the
// broker-side enable task, otherwise it asks for that task's state. The connection flow runs a
// new object for every poll until ticket and scrambler arrive.
class TaskRequestEnableAsync : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString taskId;
        QString workplaceId;
        QString transportId;
        QString token;
        QString gusid;
        QString lastAggregator;
    };

    // What a poll waits when the broker names no usable delay.
    static const int DefaultDelay = 10;
    // The longest wait before a poll: a broker's longer delay is taken as this one, so that a
    // connection does not stand still for days, nor a timer overflow.
    static const int MaxDelay = 3600;

    explicit TaskRequestEnableAsync(const Params &params);
    ~TaskRequestEnableAsync() override;

    bool isForbidden() const;
    // An error record was read, or the broker-side task failed.
    bool isErrorParsed() const;
    // The broker-side task of the last reply, not the one asked for.
    QString getTaskId() const;
    // Seconds to wait before the next poll; always at least 1 and at most MaxDelay.
    int getDelay() const;
    QString getTicket() const;
    QString getScrambler() const;
    QString getMessage() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestEnableAsyncPrivate;
    const std::unique_ptr<TaskRequestEnableAsyncPrivate> d;
};

#endif // TASKREQUESTENABLEASYNC_H
