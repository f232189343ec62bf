#ifndef TASKSSO_H
#define TASKSSO_H

#include "taskagentrequest.h"

#include <memory>

class TaskSSOPrivate;

// Single sign-on into an opened workplace: hands the user's name, domain and one enciphered
// secret (a Kerberos ticket, a smart-card PIN or a password), and optionally the client's time
// zone, to the workplace's session agent.
class TaskSSO : public TaskAgentRequest
{
    Q_OBJECT

public:
    struct Params : TaskAgentRequest::Params
    {
        bool sso = false;
        QString username;
        QString password;
        QString domain;
        QString serverId;
        QString pin;
        bool timezoneRedirection = false;
        QString kerberosTicket;
    };

    explicit TaskSSO(const TaskSSO::Params &params);
    ~TaskSSO() override;

    QByteArray createRequestBody() const override;
    int processResponse() override;

private:
    friend class TaskSSOPrivate;
    const std::unique_ptr<TaskSSOPrivate> d;
};

#endif // TASKSSO_H
