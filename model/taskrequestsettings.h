#ifndef TASKREQUESTSETTINGS_H
#define TASKREQUESTSETTINGS_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class Server;
class TaskRequestSettingsPrivate;

// Reads the client policy of a broker, before anybody is logged in, and applies it to servers.
class TaskRequestSettings : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
    };

    explicit TaskRequestSettings(const Params &params);
    ~TaskRequestSettings() override;

    // Writes the policy into `server`; the "FromServer" flags mark what the broker fixed.
    void setToServer(Server *server) const;

    bool isClientKeepUserLogin() const;
    bool isClientKeepUserPassword() const;
    bool isClientUsePasswordWorkplaceAccess() const;
    bool isClientUsePinWorkplaceAccess() const;
    int getClientConnectionRoaming() const;
    int getClientConnectionReconnect() const;
    int getClientBackgroundResourceListRefreshPeriod() const;
    // 4 yes, 2 no, anything else: the broker does not decide.
    int getClientRefreshResourceListEveryTimeAtAResourceLaunch() const;
    int getClientUseSelvarineViewerForRdpConnection() const;
    int getClientReconnectionAttempts() const;
    int getClientAllowServerAddressChange() const;
    int getUserSessionLength() const;
    QString getFarmName() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestSettingsPrivate;
    const std::unique_ptr<TaskRequestSettingsPrivate> d;
};

#endif // TASKREQUESTSETTINGS_H
