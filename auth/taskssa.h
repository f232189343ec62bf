#ifndef TASKSSA_H
#define TASKSSA_H

#include "taskagentrequest.h"
#include "translatabletext.h"

#include <memory>

class TaskSSAPrivate;

// Sends the broker's SSA record with the user's name, domain and, when no transport token
// stands in for it, the enciphered password to the workplace's session agent. The agent answers
// with the cookie that opens the desktop session, with an acceptance (the session opens in a
// viewer window that already runs), or with an error detail.
class TaskSSA : public TaskAgentRequest
{
    Q_OBJECT

public:
    struct Params : TaskAgentRequest::Params
    {
        QString username;
        QString password;
        QString domain;
        QString serverId;
        QString data;
        QString transportToken;
    };

    enum Result {
        Accepted = 2,
    };
    Q_ENUM(Result)

    explicit TaskSSA(const TaskSSA::Params &params);
    ~TaskSSA() override;

    QString getCookie() const;
    TranslatableText getDetail() const;

    QByteArray createRequestBody() const override;
    int processResponse() override;

private:
    friend class TaskSSAPrivate;
    const std::unique_ptr<TaskSSAPrivate> d;
};

#endif // TASKSSA_H
