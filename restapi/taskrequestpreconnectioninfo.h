#ifndef TASKREQUESTPRECONNECTIONINFO_H
#define TASKREQUESTPRECONNECTIONINFO_H

#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestPreconnectionInfoPrivate;

// Asks the broker, for an enabled ticket, which protocol the coming connection will use and
// whether the client should wait and ask again. Run once before the connection and then as its
// heartbeat, which keeps the ticket alive and picks up replacement tickets (ticketReceived).
class TaskRequestPreconnectionInfo : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString lastAggregator;
        QString ticket;
        QString scrambler;
        bool fullData = false;
    };

    explicit TaskRequestPreconnectionInfo(const Params &params);
    ~TaskRequestPreconnectionInfo() override;

    // The broker refused (getErrorText()), or asked the client to come back later.
    bool isErrorParsed() const;
    bool isRetryable() const;
    QString getErrorText() const;
    QString getProtocol() const;
    QString getGUSID() const;
    QString getURSI() const;
    // The whole reply. It hides the task's info text, which stays reachable as Task::getInfo().
    SelvarineRestApi_4_1_0_preconnectionInfo getInfo() const;

signals:
    void ticketReceived(QString ticket);

protected:
    QStringList secretKeys() const override;
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestPreconnectionInfoPrivate;
    const std::unique_ptr<TaskRequestPreconnectionInfoPrivate> d;
};

#endif // TASKREQUESTPRECONNECTIONINFO_H
