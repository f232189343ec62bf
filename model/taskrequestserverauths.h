#ifndef TASKREQUESTSERVERAUTHS_H
#define TASKREQUESTSERVERAUTHS_H

#include "serverauth.h"
#include "tasknetworkrequest.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestServerAuthsPrivate;

// Asks a broker, before anybody is logged in, which authenticators it offers.
class TaskRequestServerAuths : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QUrl baseUrl;
        QString brokerVersion;
    };

    explicit TaskRequestServerAuths(const Params &params);
    ~TaskRequestServerAuths() override;

    // In the broker's order; invalid authenticators are listed too.
    QList<ServerAuth> getAuths() const;

protected:
    void createRequest() override;
    bool parseReply() override;
    // A web authenticator's addresses may carry the identity provider's codes and state.

private:
    friend class TaskRequestServerAuthsPrivate;
    const std::unique_ptr<TaskRequestServerAuthsPrivate> d;
};

#endif // TASKREQUESTSERVERAUTHS_H
