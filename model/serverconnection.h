/*
 * Declares the object that keeps one server's login data, from the login name to the token and the
 * smartcard details, and that hands out the tasks for login, workplace update and logout. Its
 * state lives in ServerConnectionPrivate, so this header needs the task and server types by name
 * only. The updating flag and the last aggregator are properties that announce changes by signal;
 * the refresh and expiry timers have a start and a stop call each.
 */
#ifndef SERVERCONNECTION_H
#define SERVERCONNECTION_H

#include "serverauth.h"
#include "translatabletext.h"

#include <QObject>
#include <QString>

#include <memory>

class Server;
class ServerConnectionPrivate;
class TaskRequestLogout;
class TaskServerConnect;
class TaskWorkplacesUpdate;

// The login state of one server for this run: what the login produced, the periodic refresh of
// the workplace list, the session's expiry and the logout. Owned by its Server.
class ServerConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool updatingWorkplaces READ isUpdatingWorkplaces WRITE setUpdatingWorkplaces NOTIFY
                   updatingWorkplacesChanged)
    Q_PROPERTY(QString lastAggregator READ getLastAggregator WRITE setLastAggregator NOTIFY
                   lastAggregatorChanged)

public:
    explicit ServerConnection(Server *server, QObject *parent = nullptr);
    ~ServerConnection() override;

    Server *getServer() const;

    QString getLogin() const;
    void setLogin(const QString &value);
    QString getPassword() const;
    void setPassword(const QString &value);
    QString getAuthName() const;
    void setAuthName(const QString &value);
    ServerAuth getAuth() const;
    void setAuth(const ServerAuth &value);
    QString getToken() const;
    void setToken(const QString &value);
    QString getSmartcardName() const;
    void setSmartcardName(const QString &value);
    QString getSmartcardPin() const;
    void setSmartcardPin(const QString &value);
    QString getSmartcardDriverPath() const;
    void setSmartcardDriverPath(const QString &value);
    QString getGUSID() const;
    void setGUSID(const QString &value);

    QString getLastAggregator() const;
    void setLastAggregator(const QString &value);
    // What a broker reply carried; replies without the header keep the stored value.
    void updateLastAggregator(const QString &value);

    bool isUpdatingWorkplaces() const;
    void setUpdatingWorkplaces(bool value);
    // The private class stores an error text but no separate failure flag, so this answer and the
    // text below belong together.
    bool isUpdateWorkplacesFailed() const;
    TranslatableText getUpdateWorkplacesError() const;

    TaskServerConnect *serverConnect(bool flag);
    TaskServerConnect *getTaskServerConnect() const;
    TaskWorkplacesUpdate *updateWorkplaces(bool manual);

    void startRefreshTimer();
    void stopRefreshTimer();
    void startExpireSessionTimer(int secs);
    void stopExpireSessionTimer();

    bool isSilentReloginAvailable() const;

public slots:
    TaskRequestLogout *logout();
    void expireSession();

signals:
    void updatingWorkplacesChanged(bool value);
    void lastAggregatorChanged(const QString &value);
    void sessionExpired();
    void logouting();

private slots:
    void onUpdateWorkplacesFinished(int result);

private:
    friend class ServerConnectionPrivate;
    // The pointer is const, so one private object serves the connection for its whole life. Its
    // type is incomplete here: constructor and destructor must be defined where
    // serverconnection_p.h is included, or the unique_ptr cannot delete it.
    const std::unique_ptr<ServerConnectionPrivate> d;

    Q_DISABLE_COPY(ServerConnection)
};

#endif // SERVERCONNECTION_H
