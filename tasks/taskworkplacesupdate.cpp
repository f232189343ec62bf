/*
 * Runs the refresh as a chain of steps in which one result decides what follows. The request and
 * connection steps start a child task and return; its finished signal brings control back to a
 * handler of the private class, which queues a login, an error box, a logout or another connection
 * and then finishes the waiting step. errorText and errorDetail carry the reason from the handler
 * that failed to the box or tray message that shows it. reconnectQueue is filled once the new list
 * is in the model and drained one workplace per step.
 */
#include "taskworkplacesupdate.h"

#include "buttoninfo.h"
#include "kerberosticketprovider.h"
#include "messagebox.h"
#include "messageparams.h"
#include "operationdialog.h"
#include "plainnotification.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "shellaccess.h"
#include "taskrequestlogin.h"
#include "taskrequestworkplaces.h"
#include "taskterminationhelper.h"
#include "taskworkplaceconnect.h"
#include "workplace.h"
#include "workplaceconnection.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkReply>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// Must match the context spelled out in the QT_TRANSLATE_NOOP calls: lupdate extracts the strings
// under that literal, and a lookup under another context would not find their translations.
const char *const Context = "TaskWorkplacesUpdate";

TranslatableText text(const char *source)
{
    return TranslatableText(Context, source);
}

QWidget *mainWindow()
{
    return ShellAccess::getInstance()->mainWindow();
}

// The broker's reconnect rule: reopen the workplaces still in use after this client lost them.
const int ReconnectInUse = 0x4;
// Roaming rules: every workplace in use, or only those no viewer is attached to.
const int RoamingAlways = 0x2;
const int RoamingWithoutViewer = 0x4;

} // namespace

// State of one refresh and the handlers of its child tasks. The server, the requests and the
// dialog can be destroyed while the refresh waits, hence the QPointers, and the handlers test them
// again after the wait.
class TaskWorkplacesUpdatePrivate
{
public:
    TaskWorkplacesUpdatePrivate(TaskWorkplacesUpdate *owner,
                                const TaskWorkplacesUpdate::Params &params)
        : q(owner)
        , server(params.server)
        , background(params.background)
        , userStarted(params.userStarted)
        , helper(owner)
    {
    }

    ServerConnection *connection() const;
    void showOperationDialog();
    void closeOperationDialog();
    void onWorkplacesFinished(int result);
    void reportFailure(const TranslatableText &message);
    void showTrayMessage();
    void buildReconnectQueue(const QList<WorkplaceData> &list);
    void onLoginFinished(int result);
    void onWorkplaceConnectFinished(int result);

    TaskWorkplacesUpdate *q;
    QPointer<Server> server;
    bool background;
    bool userStarted;
    TaskTerminationHelper helper;
    QPointer<OperationDialog> operationDialog;
    QPointer<TaskRequestWorkplaces> workplacesRequest;
    // Set after construction, unlike userStarted. Either flag brings up the retry box, but only
    // this one also stops the refresh timer.
    bool manualRefreshing = false;
    QPointer<TaskRequestLogin> loginRequest;
    // Raised when a login starts and never reset, so a Retry from the error box gets no second
    // silent login.
    int loginCounter = 0;
    TranslatableText errorText;
    TranslatableText errorDetail;
    // Guarded pointers, because a workplace can be deleted while an earlier one in the queue is
    // still connecting.
    QList<QPointer<Workplace>> reconnectQueue;
    // Set along with the first queued workplace; makes stepConnectWorkplace() prefer the
    // workplace's selected transport.
    bool reconnect = false;
};

// Resolved through the guarded server pointer on each call; null once the server is gone.
ServerConnection *TaskWorkplacesUpdatePrivate::connection() const
{
    return server ? server->getConnection() : nullptr;
}

// Does nothing unless the user waits. The dialog is created on first use and reused while it
// exists, so it stays up from a refused list request into the login that follows.
void TaskWorkplacesUpdatePrivate::showOperationDialog()
{
    if (!userStarted)
        return;
    if (!operationDialog) {
        operationDialog = new OperationDialog(mainWindow());
        helper.add(operationDialog);
        // A closed dialog deletes itself, which clears the QPointer and makes the next call create
        // a new one.
        operationDialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(operationDialog, &QDialog::rejected, q,
                         [this] { q->terminate(TaskWorkplacesUpdate::Cancelled); });
    }
    operationDialog->setText(
        text(QT_TRANSLATE_NOOP("TaskWorkplacesUpdate", "Refresh resource list...")));
    operationDialog->openOrShow();
}

void TaskWorkplacesUpdatePrivate::closeOperationDialog()
{
    OperationDialog::dismiss(operationDialog);
}

TaskWorkplacesUpdate::TaskWorkplacesUpdate(const Params &params)
    : d(new TaskWorkplacesUpdatePrivate(this, params))
{
    if (params.server)
        setInfo(QStringLiteral("Server=%1").arg(params.server->getId()));
}

TaskWorkplacesUpdate::~TaskWorkplacesUpdate()
{
    // The dialog is parented to the main window, so it would outlive the task without this. If it
    // has already closed, the pointer is null and the delete does nothing.
    delete d->operationDialog.data();
}

QList<int> TaskWorkplacesUpdate::getDefaultSteps() const
{
    return {RequestWorkplaces};
}

// Reflects the present state: the server is null if it has been destroyed since. manualRefreshing
// is not included and has to be carried over separately.
TaskWorkplacesUpdate::Params TaskWorkplacesUpdate::getParams() const
{
    return Params{d->server, d->background, d->userStarted};
}

bool TaskWorkplacesUpdate::isManualRefreshing() const
{
    return d->manualRefreshing;
}

void TaskWorkplacesUpdate::setManualRefreshing(bool manual)
{
    d->manualRefreshing = manual;
}

bool TaskWorkplacesUpdate::terminate(int result)
{
    // Whoever waits on the refresh learns that it ended without a list, but only when a request
    // was under way: between requests nothing was started that could be cancelled.
    const int step = getCurrentStep();
    const bool listRunning =
        step == RequestWorkplaces && d->workplacesRequest && d->workplacesRequest->isRunning();
    const bool loginRunning = step == Login && d->loginRequest && d->loginRequest->isRunning();
    if (isRunning() && (listRunning || loginRunning))
        emit updateFinished(text(QT_TRANSLATE_NOOP("TaskWorkplacesUpdate", "Canceled.")));
    // Comes last, since the tests above need the task and its request still in their running
    // state.
    return Task::terminate(result);
}

// Connected to the replies of both the list and the login request.
void TaskWorkplacesUpdate::updateLastAggregator(const QNetworkReply *reply)
{
    ServerConnection *connection = d->connection();
    if (!reply || !connection)
        return;
    const QString value = SelvarineRestApi::Header::getLastAggregator(reply);
    // An empty value is not logged as a change, yet it is still passed to the connection below.
    if (!value.isEmpty() && value != connection->getLastAggregator())
        dump(QStringLiteral("Aggregator changed from [%1] to [%2]")
                 .arg(connection->getLastAggregator(), value),
             LOG_LEVEL_INFO);
    connection->updateLastAggregator(value);
}

int TaskWorkplacesUpdate::stepRequestWorkplaces()
{
    ServerConnection *connection = d->connection();
    if (!connection) {
        setFinalResult(Unknown);
        return Unknown;
    }
    // Sent by the login step too: a list refused once, a login and a second list request give
    // three updateStarted() for a single updateFinished().
    emit updateStarted();
    d->showOperationDialog();

    // The token is read when the step runs, not when the refresh is created, so the request after
    // a login goes out with the token that login stored.
    const TaskRequestWorkplaces::Params params{d->server->getVersion(), d->server->getFullUrl(),
                                               connection->getToken(), connection->getGUSID(),
                                               connection->getLastAggregator()};
    d->workplacesRequest = new TaskRequestWorkplaces(params);
    d->helper.add(d->workplacesRequest);
    connect(d->workplacesRequest, &Task::finished, this,
            [this](int result) { d->onWorkplacesFinished(result); });
    connect(d->workplacesRequest, &TaskNetworkRequest::replyFinished, this,
            &TaskWorkplacesUpdate::updateLastAggregator);
    // Set before execute(), so that the step is already waiting for finishCurrentStep() however
    // soon the request ends.
    setManualStepFinish(true);
    d->workplacesRequest->execute();
    return Success;
}

void TaskWorkplacesUpdatePrivate::onWorkplacesFinished(int result)
{
    // The request can still report after the refresh has ended, for instance through a cancel;
    // nothing may be queued or emitted then.
    if (!q->isRunning())
        return;
    TaskRequestWorkplaces *request = workplacesRequest;
    if (!server || !request) {
        closeOperationDialog();
        q->setFinalResult(Task::Unknown);
        q->terminate(Task::Unknown);
        return;
    }

    if (Task::isSuccess(result)) {
        closeOperationDialog();
        const QList<WorkplaceData> list = request->getWorkplaces();
        // Must precede buildReconnectQueue(), which matches the list against the workplace objects
        // that the server holds.
        server->setWorkplaces(list);
        if (background)
            buildReconnectQueue(list);
        // With workplaces to reopen, updateFinished() is held back until the connection steps are
        // through.
        if (!reconnectQueue.isEmpty())
            q->appendStep(TaskWorkplacesUpdate::ConnectWorkplace);
        else
            emit q->updateFinished(TranslatableText());
        q->finishCurrentStep(Task::Success);
        return;
    }

    const bool webAuth = connection()->getAuth().isWebAuth();
    // The first refusal of a session that is not a web login: log in, then ask again. loginCounter
    // is 0 now and 1 when the second answer arrives, so another refusal goes on to
    // reportFailure().
    if (request->isForbidden() && !webAuth && loginCounter == 0) {
        q->prependSteps({TaskWorkplacesUpdate::Login, TaskWorkplacesUpdate::RequestWorkplaces});
        q->finishCurrentStep(Task::Failure);
        return;
    }

    closeOperationDialog();
    // A refused web session is not renewed here; it goes straight to the logout. Listeners get
    // only the detail text, while the logout box shows both texts.
    if (request->isForbidden() && webAuth) {
        errorText = text(QT_TRANSLATE_NOOP("TaskWorkplacesUpdate", "Server error."));
        errorDetail = text(QT_TRANSLATE_NOOP("TaskWorkplacesUpdate", "Access denied."));
        emit q->updateFinished(errorDetail);
        q->prependStep(TaskWorkplacesUpdate::Logout);
        q->finishCurrentStep(Task::Failure);
        return;
    }

    // A list refused again after the silent login lands here too: the session is dead, and a
    // refresh that ended quietly would let a launch go on with it.
    reportFailure(request->getResultMsg());
}

// Picks how the failure is shown: a manual refresh stops the timer and gets the box, a
// user-started one gets the box alone, and one that is neither gets at most a tray message. When
// both flags are set, the manual branch wins.
void TaskWorkplacesUpdatePrivate::reportFailure(const TranslatableText &message)
{
    errorText = message;
    errorDetail = TranslatableText();
    if (manualRefreshing) {
        connection()->stopRefreshTimer();
        q->prependStep(TaskWorkplacesUpdate::ShowError);
    } else if (userStarted) {
        q->prependStep(TaskWorkplacesUpdate::ShowError);
    } else if (!connection()->isUpdateWorkplacesFailed()) {
        // One balloon per run of failures: the timer keeps trying, the user is told once.
        showTrayMessage();
    }
    // Emitted after the failed flag was read above: a listener that records the failure on this
    // signal would otherwise suppress the first balloon.
    emit q->updateFinished(errorText);
    q->finishCurrentStep(Task::Failure);
}

// Expects errorText to be set. Without a tray icon that supports messages it shows nothing, and
// the failure is known through updateFinished() alone.
void TaskWorkplacesUpdatePrivate::showTrayMessage()
{
    QSystemTrayIcon *tray = ShellAccess::getInstance()->systemTrayIcon();
    if (!tray || !QSystemTrayIcon::supportsMessages())
        return;
    const QString title = QCoreApplication::applicationName();
    const QString message = errorText.tr();
    q->dumpCurrentStep(QStringLiteral("Show tray icon message: [%1][%2]").arg(title, message),
                       LOG_LEVEL_INFO);
    // the message carries the broker's error detail
    showPlainNotification(tray, title, message, QSystemTrayIcon::Critical, 5000);
}

// Queues the workplaces to reopen, in the order of the broker's list. With reconnect bits 0x4 and
// roaming 0x4, a workplace in use is queued if viewerConnected is false and skipped if it is true;
// with roaming 0x2 both are queued, and 0x6 acts like 0x2. If the reconnect bits lack 0x4, nothing
// is queued whatever the roaming value.
void TaskWorkplacesUpdatePrivate::buildReconnectQueue(const QList<WorkplaceData> &list)
{
    const int reconnectBits = server->getSessionReconnect();
    const int roaming = server->getSessionRoaming();
    if (!(reconnectBits & ReconnectInUse) || !(roaming & (RoamingAlways | RoamingWithoutViewer)))
        return;
    reconnectQueue.clear();

    // Brokers list thousands of workplaces; looking each one up in the model's list would make
    // the walk quadratic.
    QHash<QString, Workplace *> byId;
    const QList<Workplace *> &workplaces = server->getWorkplaces();
    byId.reserve(workplaces.size());
    for (Workplace *workplace : workplaces) {
        // Keeps the first workplace when two share an id; insert() alone would replace it with the
        // last.
        if (!byId.contains(workplace->getId()))
            byId.insert(workplace->getId(), workplace);
    }

    for (const WorkplaceData &data : list) {
        if (!data.allowedShowPool || !data.inUse)
            continue;
        const bool always = roaming & RoamingAlways;
        const bool withoutViewer = (roaming & RoamingWithoutViewer) && !data.viewerConnected;
        if (!always && !withoutViewer)
            continue;
        Workplace *workplace = byId.value(data.id);
        // An id with no object in the model cannot be connected and is passed over.
        if (!workplace)
            continue;
        reconnect = true;
        reconnectQueue.append(workplace);
        q->dumpCurrentStep(QStringLiteral("Add reconnect to [%1]").arg(workplace->getName()),
                           LOG_LEVEL_INFO);
    }
}

int TaskWorkplacesUpdate::stepLogin()
{
    ServerConnection *connection = d->connection();
    if (!connection) {
        setFinalResult(Unknown);
        return Unknown;
    }
    d->showOperationDialog();
    emit updateStarted();
    // Counted before the request goes out, so a login that gets no answer uses up the single
    // attempt too.
    ++d->loginCounter;

    TaskRequestLogin::Params params;
    params.brokerVersion = d->server->getVersion();
    params.baseUrl = d->server->getFullUrl();
    params.auth = connection->getAuthName();
    params.username = connection->getLogin();
    params.password = connection->getPassword();
    // The ticket is requested for the host name alone, without the port or path of the server's
    // address.
    if (connection->getAuth().isKerberosAuth())
        params.negotiateToken = KerberosTicketProvider().getTgs(params.baseUrl.host());

    d->loginRequest = new TaskRequestLogin(params);
    d->helper.add(d->loginRequest);
    connect(d->loginRequest, &Task::finished, this,
            [this](int result) { d->onLoginFinished(result); });
    connect(d->loginRequest, &TaskNetworkRequest::replyFinished, this,
            &TaskWorkplacesUpdate::updateLastAggregator);
    setManualStepFinish(true);
    d->loginRequest->execute();
    return Success;
}

// Three outcomes: a request that failed leaves the old token in place, a reply with a token
// replaces it, and a reply that refuses the login clears it and leads to the logout.
void TaskWorkplacesUpdatePrivate::onLoginFinished(int result)
{
    if (!q->isRunning())
        return;
    // The list request that follows opens the dialog again if the user is waiting.
    closeOperationDialog();
    TaskRequestLogin *request = loginRequest;
    ServerConnection *session = connection();
    if (!session || !request) {
        q->setFinalResult(Task::Unknown);
        q->terminate(Task::Unknown);
        return;
    }

    if (Task::isFailure(result) || Task::isUnknown(result)) {
        // The list request that follows tries the old token; its refusal is reported.
        q->finishCurrentStep(Task::Failure);
        return;
    }

    // Both tests are needed: a reply that carries neither an error nor a token counts as a
    // refusal.
    if (!request->isErrorParsed() && !request->getToken().isEmpty()) {
        session->setToken(request->getToken());
        session->setGUSID(request->getGUSID());
        q->finishCurrentStep(Task::Success);
        return;
    }

    q->dumpCurrentStep(QStringLiteral("Relogin failed."), LOG_LEVEL_INFO);
    // Cleared before the logout is queued, so that the connection no longer hands out the refused
    // session's values.
    session->setToken(QString());
    session->setGUSID(QString());
    if (request->isErrorParsed())
        q->dumpCurrentStep(QStringLiteral("Login Error: %1").arg(request->getErrorText()),
                           LOG_LEVEL_ERROR);
    errorText = request->getErrorMsg();
    errorDetail = TranslatableText::noTr(request->getErrorDetail());
    // Placed ahead of the list request that was queued together with the login, so that
    // stepLogout() sets the final result first.
    q->prependStep(TaskWorkplacesUpdate::Logout);
    emit q->updateFinished(errorText);
    q->finishCurrentStep(Task::Failure);
}

int TaskWorkplacesUpdate::stepShowError()
{
    d->closeOperationDialog();
    MessageParams params;
    params.type = MessageParams::Critical;
    params.text = d->errorText;
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Retry),
                      ButtonInfo::getButton(QDialogButtonBox::Cancel)};
    auto *box = new MessageBox(params, mainWindow());
    d->helper.add(box);
    connect(box, &QDialog::finished, this, [this](int answer) {
        // The box may close after the refresh has ended or moved on; its answer no longer counts
        // then.
        if (!isRunning() || getCurrentStep() != ShowError)
            return;
        // Retry goes back to the list request within the same refresh. Any other answer, closing
        // the box included, ends the task as failed.
        if (answer == QDialogButtonBox::Retry) {
            prependStep(RequestWorkplaces);
            finishCurrentStep(Success);
            return;
        }
        finishTask(Failure);
    });
    setManualStepFinish(true);
    box->openOrShow();
    return Success;
}

int TaskWorkplacesUpdate::stepLogout()
{
    d->closeOperationDialog();
    ServerConnection *connection = d->connection();
    if (!connection) {
        setFinalResult(Unknown);
        return Failure;
    }
    // The box outlives the task: the user reads why the session ended after it has.
    auto *box = new MessageBox(
        MessageParams::getOk(d->errorText, d->errorDetail, MessageParams::Critical), mainWindow());
    box->openOrShow();

    // Sent while the refresh is still running; the logout itself starts only from finished().
    emit logouting();
    setFinalResult(Failure);
    // The logout ends a refresh that its server still runs, so it waits for this one's end:
    // the refresh reports why it failed rather than that it was cut short.
    connect(this, &Task::finished, connection, &ServerConnection::logout);
    return Success;
}

// Opens one workplace per step; onWorkplaceConnectFinished() appends the step again while the
// queue holds more.
int TaskWorkplacesUpdate::stepConnectWorkplace()
{
    d->closeOperationDialog();
    if (d->reconnectQueue.isEmpty()) {
        emit updateFinished(TranslatableText());
        return Unknown;
    }
    QPointer<Workplace> workplace;
    // Skips workplaces deleted since they were queued: from [null, A, B] it drops the null, takes
    // A and leaves B for the next step.
    while (!workplace && !d->reconnectQueue.isEmpty())
        workplace = d->reconnectQueue.takeFirst();
    if (!d->server || !workplace) {
        emit updateFinished(TranslatableText());
        return Unknown;
    }

    const QList<WorkplaceTransport> &transports = workplace->getTransports();
    if (transports.isEmpty()) {
        dumpCurrentStep(QStringLiteral("No transport found"), LOG_LEVEL_ERROR);
        emit updateFinished(TranslatableText());
        return Failure;
    }
    setManualStepFinish(true);
    WorkplaceTransport transport = transports.first();
    const int selected = workplace->getSelectedTransport();
    // The selected index is used only when reconnecting and within the list. With three
    // transports, 2 picks the last one, while -1 or 3 falls back to the first.
    if (d->reconnect && selected >= 0 && selected < transports.size())
        transport = transports.at(selected);

    TaskWorkplaceConnect *task =
        workplace->getConnection()->workplaceConnect(transport, d->reconnect);
    if (!task) {
        // Deferred to the event loop, so that the handler finishes the step after this method has
        // returned, just as it does for a connection that takes time.
        QTimer::singleShot(0, this, [this] { d->onWorkplaceConnectFinished(Failure); });
    } else if (task->isFinished()) {
        // A connection that ended while it started has already signalled its end.
        const int result = task->getResult();
        QTimer::singleShot(0, this, [this, result] { d->onWorkplaceConnectFinished(result); });
    } else {
        // A connection also ends when the model drops its workplace, in the middle of a list
        // update: the next one starts once that update is through, so that a workplace the same
        // update removes is skipped rather than opened.
        connect(
            task, &Task::finished, this,
            [this](int result) { d->onWorkplaceConnectFinished(result); }, Qt::QueuedConnection);
    }
    return Success;
}

void TaskWorkplacesUpdatePrivate::onWorkplaceConnectFinished(int result)
{
    // The call arrives through the event loop, and by then the refresh may have ended or be in
    // another step.
    if (!q->isRunning() || q->getCurrentStep() != TaskWorkplacesUpdate::ConnectWorkplace)
        return;
    // The text is empty even if a connection failed, because the list itself was fetched; the
    // connection's result goes into the step instead.
    if (reconnectQueue.isEmpty())
        emit q->updateFinished(TranslatableText());
    else
        q->appendStep(TaskWorkplacesUpdate::ConnectWorkplace);
    q->finishCurrentStep(result);
}
