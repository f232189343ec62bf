#ifndef TASKREQUESTRECONNECT_H
#define TASKREQUESTRECONNECT_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestReconnectPrivate;

// Exchanges the reconnect token of a connection for a new token and a fresh proxy, just before
// the viewer starts with a proxy that is about to expire.
class TaskRequestReconnect : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString reconnectToken;
        QString gusid;
    };

    explicit TaskRequestReconnect(const Params &params);
    ~TaskRequestReconnect() override;

    // The broker refused; its message, if any, is getResultMsg().
    bool isErrorParsed() const;
    QString getReconnectToken() const;
    QString getProxy() const;

protected:
    QStringList secretKeys() const override;
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestReconnectPrivate;
    const std::unique_ptr<TaskRequestReconnectPrivate> d;
};

#endif // TASKREQUESTRECONNECT_H
