/*
 * Declares a task that sends a query within a session and hands out the answer through getters,
 * which return empty texts until a reply has been accepted.
 */
#ifndef TASKREQUESTDISCOVERINFO_H
#define TASKREQUESTDISCOVERINFO_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestDiscoverInfoPrivate;

// Asks a broker, within a session, for its host name, portal name and IP address.
class TaskRequestDiscoverInfo : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString token;
        QString gusid;
        QString lastAggregator;
    };

    explicit TaskRequestDiscoverInfo(const Params &params);
    ~TaskRequestDiscoverInfo() override;

    QString getFQDN() const;
    QString getPortalName() const;
    QString getIpAddress() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestDiscoverInfoPrivate;
    // The const pointer cannot be reseated or moved from, so the private object stays the same for
    // the task's whole life.
    const std::unique_ptr<TaskRequestDiscoverInfoPrivate> d;
};

#endif // TASKREQUESTDISCOVERINFO_H
