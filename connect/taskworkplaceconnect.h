#ifndef TASKWORKPLACECONNECT_H
#define TASKWORKPLACECONNECT_H

#include "task.h"
#include "workplacetransport.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QNetworkReply;
class TaskWorkplaceConnectPrivate;
class Workplace;

// Opens one workplace, from the checks of broker version and transport up to the start of the
// viewer program. It runs in one of two modes: from the workplace list, with the session of the
// workplace's server (Params), or from a workplace URL that already carries an enabled ticket
// and knows no server, workplace or session (Params2).
class TaskWorkplaceConnect : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Workplace> workplace;
        WorkplaceTransport transport;
        // A value of the calling flow, kept for it; nothing of the connection depends on it.
        bool flag = false;
    };

    struct Params2
    {
        // The broker's base address: scheme, host, port and path of the workplace URL.
        QUrl url;
        QString ticket;
        QString scrambler;
        // What the URL's "api_versions" offer; empty when it names none.
        QStringList apiVersions;
    };

    enum Step {
        ShowErrorMessage = 0,
        CheckInitialTransport = 1,
        RequestApiDiscover = 2,
        CheckServerVersion = 3,
        RequestClientVersion = 4,
        CheckClientVersion = 5,
        CheckTransport = 6,
        RequestEnable = 7,
        Login = 8,
        RequestPreconnectionInfo = 9,
        PreconnectionInfoHeartbeatStart = 10,
        RequestSettings = 11,
        InterruptPreconnectionInfoHeartbeat = 12,
        RequestConnectionInfo = 13,
        SendComponentInfo = 14,
        RequestTransportData = 15,
        ParseTransportData = 16,
        FindExecutable = 17,
        WaitForRetry = 18,
        SSA = 19,
        SSO = 20,
        ShowPasswordDialog = 21,
        RequestReconnect = 22,
        OpenViewer = 23,
    };
    Q_ENUM(Step)

    enum Result {
        // The user cancelled the busy dialog or left a network error without Retry.
        Cancelled = 101,
    };
    Q_ENUM(Result)

    explicit TaskWorkplaceConnect(const Params &params);
    explicit TaskWorkplaceConnect(const Params2 &params);
    ~TaskWorkplaceConnect() override;

    QList<int> getDefaultSteps() const override;

    // 0 from the workplace list, 1 from a workplace URL.
    int getMode() const;
    bool getFlag() const;
    QString getTicket() const;
    QString getScrambler() const;

signals:
    // The silent re-login failed and the server is about to be logged out.
    void logouting();

public slots:
    void updateLastAggregator(const QNetworkReply *reply);
    void updateTicket(const QString &ticket);

protected:
    Q_INVOKABLE int stepShowErrorMessage();
    Q_INVOKABLE int stepCheckInitialTransport();
    Q_INVOKABLE int stepRequestApiDiscover();
    Q_INVOKABLE int stepCheckServerVersion();
    Q_INVOKABLE int stepRequestClientVersion();
    Q_INVOKABLE int stepCheckClientVersion();
    Q_INVOKABLE int stepCheckTransport();
    Q_INVOKABLE int stepRequestEnable();
    Q_INVOKABLE int stepLogin();
    Q_INVOKABLE int stepRequestPreconnectionInfo();
    Q_INVOKABLE int stepPreconnectionInfoHeartbeatStart();
    Q_INVOKABLE int stepRequestSettings();
    Q_INVOKABLE int stepInterruptPreconnectionInfoHeartbeat();
    Q_INVOKABLE int stepRequestConnectionInfo();
    Q_INVOKABLE int stepSendComponentInfo();
    Q_INVOKABLE int stepRequestTransportData();
    Q_INVOKABLE int stepParseTransportData();
    Q_INVOKABLE int stepFindExecutable();
    Q_INVOKABLE int stepWaitForRetry();
    Q_INVOKABLE int stepSSA();
    Q_INVOKABLE int stepSSO();
    Q_INVOKABLE int stepShowPasswordDialog();
    Q_INVOKABLE int stepRequestReconnect();
    Q_INVOKABLE int stepOpenViewer();

private:
    friend class TaskWorkplaceConnectPrivate;
    const std::unique_ptr<TaskWorkplaceConnectPrivate> d;

    Q_DISABLE_COPY(TaskWorkplaceConnect)
};

#endif // TASKWORKPLACECONNECT_H
