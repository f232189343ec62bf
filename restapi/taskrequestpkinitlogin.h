#ifndef TASKREQUESTPKINITLOGIN_H
#define TASKREQUESTPKINITLOGIN_H

#include "tasknetworkrequest.h"

#include <QString>

#include <memory>

class TaskRequestPkinitLoginPrivate;

// First half of the broker's side of a smart-card login: sends the user's certificate to the
// authenticator's PKINIT login address and receives what the card must sign and the KDC
// request that goes with it.
class TaskRequestPkinitLogin : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString url;
        QString certificate;
        QString username;
    };

    explicit TaskRequestPkinitLogin(const Params &params);
    ~TaskRequestPkinitLogin() override;

    QString getDataToSign() const;
    QString getKdcReq() const;
    // An error answer leaves both empty; the caller reports it as a data error.
    bool isLeastOneResultEmpty() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestPkinitLoginPrivate;
    const std::unique_ptr<TaskRequestPkinitLoginPrivate> d;
};

#endif // TASKREQUESTPKINITLOGIN_H
