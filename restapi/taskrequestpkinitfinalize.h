#ifndef TASKREQUESTPKINITFINALIZE_H
#define TASKREQUESTPKINITFINALIZE_H

#include "tasknetworkrequest.h"

#include <QString>

#include <memory>

class TaskRequestPkinitFinalizePrivate;

// Second half of the broker's side of a smart-card login: sends the signed authentication pack
// and the KDC request body to the authenticator's PKINIT finalize address and receives the
// broker's response.
class TaskRequestPkinitFinalize : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString url;
        QString signedAuthpack;
        QString kdcReqBody;
    };

    explicit TaskRequestPkinitFinalize(const Params &params);
    ~TaskRequestPkinitFinalize() override;

    QString getResponse() const;
    // An error answer leaves the response empty; the caller reports it as a data error.
    bool isLeastOneResultEmpty() const;

protected:
    void createRequest() override;
    bool parseReply() override;
    // The response is the login secret of the broker login that follows.
    QStringList secretKeys() const override;

private:
    friend class TaskRequestPkinitFinalizePrivate;
    const std::unique_ptr<TaskRequestPkinitFinalizePrivate> d;
};

#endif // TASKREQUESTPKINITFINALIZE_H
