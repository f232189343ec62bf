/*
 * Runs the session of one server: login, periodic workplace updates, expiry and logout. Each
 * finished update starts a single-shot timer for the next one as long as a token is held, so
 * updates never overlap. Tasks are kept in guarded pointers because they can vanish on their own,
 * and methods that start one may return null. Expiry ends in the same logout() as a user's
 * request, which resets the session state and the workplace list.
 */
#include "serverconnection.h"

#include "datetimer.h"
#include "logs_cli.h"
#include "server.h"
#include "serverconnection_p.h"
#include "taskrequestlogout.h"
#include "taskserverconnect.h"
#include "taskworkplacesupdate.h"

#include <QTimer>

#include <climits>

namespace {

int secondsToMs(int secs)
{
    // Multiplies in 64 bits, as an int would overflow: 3000000 s becomes 3000000000 and is cut to
    // INT_MAX, 2147483647. A negative count becomes 0.
    return int(qBound<qint64>(0, qint64(secs) * 1000, INT_MAX));
}

} // namespace

ServerConnectionPrivate::ServerConnectionPrivate(ServerConnection *owner, Server *server)
    : q(owner)
    , server(server)
{
}

ServerConnectionPrivate::~ServerConnectionPrivate()
{
    // The timers are created without a parent, so nothing else deletes them. A pointer that is
    // already null is harmless to delete.
    delete refreshTimer.data();
    delete expireTimer.data();
}

void ServerConnectionPrivate::setUpdating(bool value)
{
    // Several places set the same state during one update, so the signal goes out only on a real
    // change.
    if (updatingWorkplaces == value)
        return;
    updatingWorkplaces = value;
    emit q->updatingWorkplacesChanged(updatingWorkplaces);
}

ServerConnection::ServerConnection(Server *server, QObject *parent)
    : QObject(parent)
    , d(new ServerConnectionPrivate(this, server))
{
    d->refreshTimer = new QTimer();
    // Single shot, so a slow update cannot be overtaken by the next tick;
    // onUpdateWorkplacesFinished() starts the next round.
    d->refreshTimer->setSingleShot(true);
    connect(d->refreshTimer, &QTimer::timeout, this, [this] { updateWorkplaces(false); });

    d->expireTimer = new DateTimer();
    connect(d->expireTimer, &DateTimer::timeout, this, &ServerConnection::expireSession);
}

ServerConnection::~ServerConnection()
{
    if (d->loginTask && d->loginTask->isRunning()) {
        // Disconnected before terminating, so that no signal from the ending task reaches this
        // half-destroyed object.
        disconnect(d->loginTask, nullptr, this, nullptr);
        d->loginTask->terminate(0);
    }
}

Server *ServerConnection::getServer() const
{
    return d->server;
}

QString ServerConnection::getLogin() const
{
    return d->login;
}

void ServerConnection::setLogin(const QString &value)
{
    d->login = value;
}

QString ServerConnection::getPassword() const
{
    return d->password;
}

void ServerConnection::setPassword(const QString &value)
{
    d->password = value;
}

QString ServerConnection::getAuthName() const
{
    return d->authName;
}

void ServerConnection::setAuthName(const QString &value)
{
    d->authName = value;
}

ServerAuth ServerConnection::getAuth() const
{
    return d->auth;
}

void ServerConnection::setAuth(const ServerAuth &value)
{
    d->auth = value;
}

QString ServerConnection::getToken() const
{
    return d->token;
}

void ServerConnection::setToken(const QString &value)
{
    d->token = value;
}

QString ServerConnection::getSmartcardName() const
{
    return d->smartcardName;
}

void ServerConnection::setSmartcardName(const QString &value)
{
    d->smartcardName = value;
}

QString ServerConnection::getSmartcardPin() const
{
    return d->smartcardPin;
}

void ServerConnection::setSmartcardPin(const QString &value)
{
    d->smartcardPin = value;
}

QString ServerConnection::getSmartcardDriverPath() const
{
    return d->smartcardDriverPath;
}

void ServerConnection::setSmartcardDriverPath(const QString &value)
{
    d->smartcardDriverPath = value;
}

QString ServerConnection::getGUSID() const
{
    return d->GUSID;
}

void ServerConnection::setGUSID(const QString &value)
{
    if (d->GUSID == value)
        return;
    const QString id = d->server ? d->server->getId() : QString();
    LOG_INFO("GUSID changed [Server=%s] from [%s] to [%s]\n", qUtf8Printable(id),
             qUtf8Printable(d->GUSID), qUtf8Printable(value));
    d->GUSID = value;
}

QString ServerConnection::getLastAggregator() const
{
    return d->lastAggregator;
}

void ServerConnection::setLastAggregator(const QString &value)
{
    if (d->lastAggregator == value)
        return;
    d->lastAggregator = value;
    emit lastAggregatorChanged(d->lastAggregator);
}

void ServerConnection::updateLastAggregator(const QString &value)
{
    // An empty value keeps the last known aggregator. Use setLastAggregator() to really empty it.
    if (value.isEmpty())
        return;
    setLastAggregator(value);
}

bool ServerConnection::isUpdatingWorkplaces() const
{
    return d->updatingWorkplaces;
}

void ServerConnection::setUpdatingWorkplaces(bool value)
{
    d->setUpdating(value);
}

bool ServerConnection::isUpdateWorkplacesFailed() const
{
    // There is no separate failure flag: an update that finishes with an empty error text also
    // clears an earlier failure.
    return !d->updateWorkplacesError.tr().isEmpty();
}

TranslatableText ServerConnection::getUpdateWorkplacesError() const
{
    return d->updateWorkplacesError;
}

TaskServerConnect *ServerConnection::serverConnect(bool flag)
{
    // A second click while the login runs must not start a second login beside it.
    if (d->loginTask && d->loginTask->isRunning())
        return d->loginTask;

    const TaskServerConnect::Params params{d->server, flag, QString(), QString()};
    d->loginTask = new TaskServerConnect(params);
    // The task may be deleted while execute() runs. The guard then turns null, and the caller gets
    // null instead of a dangling pointer.
    QPointer<TaskServerConnect> task = d->loginTask;
    task->execute();
    return task;
}

TaskServerConnect *ServerConnection::getTaskServerConnect() const
{
    return d->loginTask;
}

TaskWorkplacesUpdate *ServerConnection::updateWorkplaces(bool manual)
{
    if (!d->server || d->server->getId() == QLatin1String("test"))
        return nullptr;

    // One update at a time. A manual request joins the running one and marks it manual; an
    // automatic request never takes that mark away.
    if (d->updateTask) {
        if (manual)
            d->updateTask->setManualRefreshing(true);
        return d->updateTask;
    }

    stopRefreshTimer();
    const TaskWorkplacesUpdate::Params params{d->server, true, false};
    auto *task = new TaskWorkplacesUpdate(params);
    d->updateTask = task;
    task->setManualRefreshing(manual);

    // Connected before execute(), since a task that finishes at once would otherwise leave the
    // updating state and updateTask set.
    connect(task, &Task::finished, this, &ServerConnection::onUpdateWorkplacesFinished);
    connect(task, &TaskWorkplacesUpdate::updateStarted, this, [this] { d->setUpdating(true); });
    connect(task, &TaskWorkplacesUpdate::updateFinished, this,
            [this](const TranslatableText &errorText) {
                d->updateWorkplacesError = errorText;
                d->setUpdating(false);
            });

    d->setUpdating(true);
    QPointer<TaskWorkplacesUpdate> guard(task);
    task->execute();
    return guard;
}

// The result is ignored on purpose of the cycle: a failed update schedules the next one just like
// a successful one.
void ServerConnection::onUpdateWorkplacesFinished(int result)
{
    Q_UNUSED(result)
    d->updateTask.clear();
    d->setUpdating(false);
    // Without a token there is no session to refresh, so the cycle ends here until it is started
    // again.
    if (d->token.isEmpty() || !d->server)
        return;
    if (d->refreshTimer) {
        d->refreshTimer->setInterval(secondsToMs(d->server->getRefreshResSec()));
        d->refreshTimer->start();
    }
}

void ServerConnection::startRefreshTimer()
{
    if (!d->server || !d->refreshTimer)
        return;
    d->refreshTimer->setInterval(secondsToMs(d->server->getRefreshResSec()));
    d->refreshTimer->start();
}

void ServerConnection::stopRefreshTimer()
{
    if (d->refreshTimer)
        d->refreshTimer->stop();
}

void ServerConnection::startExpireSessionTimer(int secs)
{
    if (!d->expireTimer)
        return;
    // Zero or a negative number stops a countdown already running instead of leaving the old one
    // active.
    if (secs > 0) {
        const QString id = d->server ? d->server->getId() : QString();
        LOG_INFO("Start session expiration timer [Server=%s] %d secs\n", qUtf8Printable(id), secs);
        d->expireTimer->setDurationSecs(secs);
        d->expireTimer->start();
        return;
    }
    d->expireTimer->stop();
}

void ServerConnection::stopExpireSessionTimer()
{
    if (d->expireTimer)
        d->expireTimer->stop();
}

bool ServerConnection::isSilentReloginAvailable() const
{
    // Kerberos wins over the other kinds: an authenticator with both Kerberos and OTP still
    // returns true. Without it, any single one of the four kinds below rules a silent login out.
    if (d->auth.isKerberosAuth())
        return true;
    return !d->auth.isWebAuth() && !d->auth.isSmartcardAuth() && !d->auth.isMultiStep()
           && !d->auth.isOTP();
}

TaskRequestLogout *ServerConnection::logout()
{
    // Sent first, while listeners can still read the login and token that are cleared below.
    emit logouting();

    // Built before the session is cleared: it carries the session's own token.
    TaskRequestLogout *request = nullptr;
    if (!d->token.isEmpty())
        request = new TaskRequestLogout(TaskRequestLogout::Params(d->server));

    if (d->loginTask && d->loginTask->isRunning()) {
        disconnect(d->loginTask, nullptr, this, nullptr);
        d->loginTask->terminate(101);
    }
    if (d->updateTask && d->updateTask->isRunning()) {
        // Cut off before terminating, so a late updateFinished cannot write the ended session's
        // error over the reset below.
        disconnect(d->updateTask, nullptr, this, nullptr);
        d->updateTask->terminate(101);
    }
    // Its finished handler no longer runs; a refresh asked for before the ended task is deleted
    // must start anew instead of being handed the dead one.
    d->updateTask.clear();

    d->updateWorkplacesError = TranslatableText();
    // The update task is disconnected by now, so nothing else would lower this flag.
    d->setUpdating(false);

    d->login.clear();
    d->password.clear();
    d->authName.clear();
    d->token.clear();
    d->lastAggregator.clear();
    d->smartcardName.clear();
    d->smartcardPin.clear();
    setGUSID(QString());

    // A timer left running would ask for workplaces without a session, or expire one that is
    // already over.
    stopRefreshTimer();
    stopExpireSessionTimer();

    if (d->server)
        d->server->setWorkplaces(QList<WorkplaceData>());

    if (!request)
        return nullptr;
    // Sent last, when the local session is already cleared, so a failing request cannot keep the
    // user logged in here.
    QPointer<TaskRequestLogout> guard(request);
    request->execute();
    return guard;
}

void ServerConnection::expireSession()
{
    if (!d->server)
        return;
    LOG_INFO("Session expired [Server=%s]\n", qUtf8Printable(d->server->getId()));
    // Comes before logout(), so listeners learn the cause before logouting() arrives and while the
    // session data is still there.
    emit sessionExpired();
    logout();
}
