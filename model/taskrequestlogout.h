#ifndef TASKREQUESTLOGOUT_H
#define TASKREQUESTLOGOUT_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class Server;
class TaskRequestLogoutPrivate;

// Ends a broker session. Nothing but a log line is read from the reply; callers need not wait.
class TaskRequestLogout : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        // Everything from the server and its current session; empty for a null server.
        explicit Params(Server *server);

        QString brokerVersion;
        QUrl baseUrl;
        QString lastAggregator;
        QString token;
        QString gusid;
    };

    explicit TaskRequestLogout(const Params &params);
    ~TaskRequestLogout() override;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestLogoutPrivate;
    const std::unique_ptr<TaskRequestLogoutPrivate> d;
};

#endif // TASKREQUESTLOGOUT_H
