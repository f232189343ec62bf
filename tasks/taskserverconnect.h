#ifndef TASKSERVERCONNECT_H
#define TASKSERVERCONNECT_H

#include "task.h"

#include <QPointer>
#include <QString>

#include <memory>

class QNetworkReply;
class Server;
class TaskServerConnectPrivate;

// The login of one broker server: the broker's scheme and version are checked, its client
// settings and authenticators read, credentials asked for only when they must be, and the user
// logged in with the chosen authenticator. The Connect button of a server and a server named at
// start-up start it.
class TaskServerConnect : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Server> server;
        // Allows the one autorun workplace of the list to be connected at once after the login.
        bool connectSingleAutorun = true;
        // A workplace to open right after the login, and the transport name or id for it.
        QString workplaceName;
        QString protocol;
    };

    enum Step {
        CheckScheme = 0,
        RequestApiDiscover = 1,
        CheckServerVersion = 2,
        RequestSettings = 3,
        RequestServerAuths = 4,
        ShowServerConnectionDialog = 5,
        RequestLogin = 6,
        ShowOTPDialog = 7,
        RequestLogin2FA = 8,
        RequestWorkplaces = 9,
        SwitchToServer = 10,
        ConnectWorkplace = 11,
        ShowNetworkRequestError = 12,
    };
    Q_ENUM(Step)

    enum Result {
        Cancelled = 101,
    };
    Q_ENUM(Result)

    explicit TaskServerConnect(const Params &params);
    ~TaskServerConnect() override;

    QList<int> getDefaultSteps() const override;

    Params getParams() const;

    // For tests only: web authenticators log in through the user's own browser and a loopback
    // callback instead of the embedded web view. No flow of the client uses that road.
    static void setExternalWebLoginForTesting(bool external);

protected:
    Q_INVOKABLE int stepCheckScheme();
    Q_INVOKABLE int stepRequestApiDiscover();
    Q_INVOKABLE int stepCheckServerVersion();
    Q_INVOKABLE int stepRequestSettings();
    Q_INVOKABLE int stepRequestServerAuths();
    Q_INVOKABLE int stepShowServerConnectionDialog();
    Q_INVOKABLE int stepRequestLogin();
    Q_INVOKABLE int stepShowOTPDialog();
    Q_INVOKABLE int stepRequestLogin2FA();
    Q_INVOKABLE int stepRequestWorkplaces();
    Q_INVOKABLE int stepSwitchToServer();
    Q_INVOKABLE int stepConnectWorkplace();
    Q_INVOKABLE int stepShowNetworkRequestError();

private slots:
    void onCheckSchemeMessageClosed(int result);
    void onRequestApiDiscoverFinished(int result);
    void onCheckServerVersionMessageClosed(int result);
    void onRequestSettingsFinished(int result);
    void onRequestServerAuthsFinished(int result);
    void onServerConnectionDialogFinished(int result);
    void onRequestLoginFinished(int result);
    void onSmartcardAuthFinished(int result);
    void onOTPDialogFinished(int result);
    void onRequestWorkplacesFinished(int result);
    void onConnectWorkplaceFinished(int result);
    void onShowNetworkRequestErrorFinished(int result);
    void onOperationRejected();
    void onSessionExpired();
    void updateLastAggregator(const QNetworkReply *reply);

private:
    friend class TaskServerConnectPrivate;
    const std::unique_ptr<TaskServerConnectPrivate> d;
};

#endif // TASKSERVERCONNECT_H
