#ifndef TASKREQUESTCONNECTIONINFO_H
#define TASKREQUESTCONNECTIONINFO_H

#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_0_0_transportparams.h"
#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestConnectionInfoPrivate;

// Asks the broker for the connection information of an enabled ticket: where the viewer
// connects, through which proxy and with which transport parameters. The broker may hand out a
// replacement ticket on the way (ticketReceived).
class TaskRequestConnectionInfo : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString lastAggregator;
        QString ticket;
        QString scrambler;
    };

    explicit TaskRequestConnectionInfo(const Params &params);
    ~TaskRequestConnectionInfo() override;

    // The broker refused with a message of its own (getErrorText()).
    bool isErrorParsed() const;
    // A refusal of the connection information is final; the caller never asks again.
    bool isRetryable() const;
    QString getErrorText() const;

    QString getConnectionHost() const;
    QString getConnectionPort() const;
    QString getConnectionProxy() const;
    QString getConnectionTransport() const;
    SelvarineRestApi_4_0_0_transportParams getTransportParams() const;
    SelvarineRestApi_4_0_0_connectionInfo getConnectionInfo() const;
    QString getGUSID() const;
    QString getURSI() const;

signals:
    void ticketReceived(QString ticket);

protected:
    QStringList secretKeys() const override;
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestConnectionInfoPrivate;
    const std::unique_ptr<TaskRequestConnectionInfoPrivate> d;
};

#endif // TASKREQUESTCONNECTIONINFO_H
