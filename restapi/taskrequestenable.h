#ifndef TASKREQUESTENABLE_H
#define TASKREQUESTENABLE_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestEnablePrivate;

// Asks the broker to enable one transport of one workplace and receives the ticket and the
// scrambler that every later step of the connection needs. Brokers below version 5 answer in
// the legacy format, later ones in the current format.
class TaskRequestEnable : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString workplaceId;
        QString transportId;
        QString token;
        QString gusid;
        QString lastAggregator;
    };

    explicit TaskRequestEnable(const Params &params);
    ~TaskRequestEnable() override;

    // The session token was refused; the caller logs in again before anything else.
    bool isForbidden() const;
    // The broker refused the enable with a message of its own (getErrorText()).
    bool isErrorParsed() const;
    QString getErrorText() const;
    QString getTicket() const;
    QString getScrambler() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestEnablePrivate;
    const std::unique_ptr<TaskRequestEnablePrivate> d;
};

#endif // TASKREQUESTENABLE_H
