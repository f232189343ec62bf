#ifndef TASKREQUESTCOMPONENTINFO_H
#define TASKREQUESTCOMPONENTINFO_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestComponentInfoPrivate;

// Reports the client's host, platform and versions, with the version of its viewer, for the
// ticket of the connection in progress. Newer brokers may answer with a replacement ticket.
class TaskRequestComponentInfo : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString lastAggregator;
        QString ticket;
        QString viewerVersion;
    };

    explicit TaskRequestComponentInfo(const Params &params);
    ~TaskRequestComponentInfo() override;

signals:
    void ticketReceived(QString ticket);

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestComponentInfoPrivate;
    const std::unique_ptr<TaskRequestComponentInfoPrivate> d;
};

#endif // TASKREQUESTCOMPONENTINFO_H
