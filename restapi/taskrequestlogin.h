#ifndef TASKREQUESTLOGIN_H
#define TASKREQUESTLOGIN_H

#include "taskrequestloginbase.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TaskRequestLoginPrivate;

// The first login request: authenticator, user name and password (with a one-time code already
// appended by the caller where the authenticator wants one in a single step), or a Kerberos
// service token sent as HTTP Negotiate authorisation.
class TaskRequestLogin : public TaskRequestLoginBase
{
    Q_OBJECT

public:
    struct Params : TaskRequestLoginBase::Params
    {
        QString password;
        QByteArray negotiateToken;
    };

    explicit TaskRequestLogin(const Params &params);
    ~TaskRequestLogin() override;

protected:
    void createRequest() override;

private:
    friend class TaskRequestLoginPrivate;
    const std::unique_ptr<TaskRequestLoginPrivate> d;
};

#endif // TASKREQUESTLOGIN_H
