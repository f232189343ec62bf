/*
 * Takes a workplace connection from the enable request to a ticket that is kept alive while the
 * next steps run. Each step method sends a request or starts a timer, and a paired handler reads
 * the answer, stores it in the private object and steers by editing the step queue before it
 * finishes the step. Retries, polling and the silent login are therefore queue edits, not loops.
 * Ticket, scrambler, GUSID, enable task id and retry delay are the state shared between steps. The
 * heartbeat runs beside the queue, started and interrupted by steps of its own, and feeds fresh
 * tickets and aggregators back through the same update methods as the requests.
 */
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "kerberosticketprovider.h"
#include "logs_cli.h"
#include "messagebox.h"
#include "remoteviewer.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "settings.h"
#include "shellaccess.h"
#include "taskpreconnectioninfoheartbeat.h"
#include "taskrequestcomponentinfo.h"
#include "taskrequestenable.h"
#include "taskrequestenableasync.h"
#include "taskrequestlogin.h"
#include "taskrequestsettings.h"
#include "workplace.h"

#include <QTimer>

#include <limits>

// Enable, silent re-login, pre-connection information, settings, component information and
// the ticket heartbeat.

namespace {

// The context must stay the same as in the QT_TRANSLATE_NOOP calls around the sources: that macro
// only marks a string for extraction, and the lookup happens later under the context given here.
TranslatableText text(const char *source)
{
    return TranslatableText("TaskWorkplaceConnect", source);
}

QWidget *mainWindow()
{
    return ShellAccess::getInstance()->mainWindow();
}

// What the broker said, or what the request makes of its reply when the broker said nothing.
TranslatableText brokerText(const QString &errorText, const TaskNetworkRequest *request)
{
    if (!errorText.isEmpty())
        return TranslatableText::noTr(errorText);
    return request->getResultMsg();
}

} // namespace

void TaskWorkplaceConnectPrivate::stopPreconnectionInfoHeartbeat()
{
    if (heartbeatTask && heartbeatTask->isRunning())
        heartbeatTask->terminate(Task::Unknown);
}

// The value reaches a heartbeat that is already running. One that is started later takes its
// parameters from getHeartbeatParams() instead, so nothing is stored here.
void TaskWorkplaceConnectPrivate::passLastAggregatorToHeartbeat(const QString &value)
{
    if (heartbeatTask && heartbeatTask->isRunning())
        heartbeatTask->setLastAggregator(value);
}

void TaskWorkplaceConnectPrivate::passTicketToHeartbeat(const QString &value)
{
    if (heartbeatTask && heartbeatTask->isRunning())
        heartbeatTask->updateTicket(value);
}

// Built anew for each start, so a restarted heartbeat begins with the session data of that moment
// and not with those of its predecessor.
TaskPreconnectionInfoHeartbeat::Params TaskWorkplaceConnectPrivate::getHeartbeatParams() const
{
    TaskPreconnectionInfoHeartbeat::Params params;
    params.requestParams = getPreconnectionInfoParams();
    // The count below is worked out from HeartbeatInterval and not from this wait, so changing
    // heartbeatWaitMs leaves the number of beats as it is. A timeout of 5 gives 300000 /
    // HeartbeatInterval, which is 20 beats at four a minute.
    params.interval = heartbeatWaitMs;
    // four beats a minute for as many minutes as the settings allow
    params.count = Settings::getInstance()->getTicketHeartbeatTimeout() * 60000 / HeartbeatInterval;
    return params;
}

// Also serves as the polling step of the asynchronous enable: onRequestEnableAsyncFinished()
// queues it again after a wait. For that reason enableTaskId is left alone here while the ticket
// and scrambler are cleared.
int TaskWorkplaceConnect::stepRequestEnable()
{
    if (!d->checkWorkplace())
        return Unknown;
    // A session logged out meanwhile has nothing to enable with, nor credentials to log in again.
    ServerConnection *session = d->getServerConnection();
    if (!session || session->getToken().isEmpty()) {
        dumpCurrentStep(QStringLiteral("The session is gone"), LOG_LEVEL_ERROR);
        setFinalResult(Failure);
        return Failure;
    }
    d->showOperationDialog(d->enableText.tr().isEmpty() ? text(QT_TRANSLATE_NOOP(
                               "TaskWorkplaceConnect", "Connection to the workplace."))
                                                        : d->enableText);
    // Used up after one showing. While polling, the handler sets it again from each reply, and an
    // empty message brings back the default text.
    d->enableText = TranslatableText();
    d->ticket.clear();
    d->scrambler.clear();
    // A re-login, or another connection of the same session, may have renewed it.
    d->gusid = session->getGUSID();

    // The asynchronous request is preferred where the broker supports it. forceSyncEnable is set
    // after a 404 to the first asynchronous request and sends this step down the synchronous path
    // below, which keeps the two from alternating forever.
    if (d->isSupported(SelvarineRestApi::EnableAsyncFeature, true)) {
        if (!d->forceSyncEnable)
            return d->requestEnableAsync();
        dumpCurrentStep(QStringLiteral("enable_async supported but force enable"),
                        LOG_LEVEL_WARNING);
    }

    TaskRequestEnable::Params params;
    params.brokerVersion = d->getActualApiVersion(true);
    params.baseUrl = d->serverUrl;
    params.workplaceId = d->getWorkplaceId();
    params.transportId = d->transport.getId();
    params.token = session->getToken();
    params.gusid = d->gusid;
    params.lastAggregator = session->getLastAggregator();
    auto *request = new TaskRequestEnable(params);
    d->enableTask = request;
    d->runRequest(request, [this](int result) { d->onRequestEnableFinished(result); });
    return Success;
}

// Sorts the reply in a fixed order: refused session, failed request, error reported by the broker,
// ticket. Apart from the fatal error, each branch falls through to finishCurrentStep(), so steps
// must be queued before that call.
void TaskWorkplaceConnectPrivate::onRequestEnableFinished(int result)
{
    if (!checkWorkplace())
        return;
    // enableTask may hold either kind of enable request, so the cast also drops a call that
    // arrives when the stored request is of the other kind or gone.
    auto *request = qobject_cast<TaskRequestEnable *>(enableTask.data());
    if (!request)
        return;
    const bool forbidden = request->isForbidden();
    const int stepResult = Task::isSuccess(result) ? Task::Success : Task::Failure;

    // A refused session comes before every other failure: one silent re-login mends it.
    if (forbidden && loginAttempts == 0) {
        // stepLogin() raises loginAttempts to 1, so a second refusal does not come here again. If
        // that request counts as failed, the user is offered the login and enable pair instead.
        q->prependSteps({TaskWorkplaceConnect::Login, TaskWorkplaceConnect::RequestEnable});
    } else if (Task::isFailure(result)) {
        QList<int> repeat;
        if (forbidden)
            repeat << TaskWorkplaceConnect::Login;
        // The login goes in front of the enable when the session was refused, because repeating
        // the enable with the same token would meet the same refusal. Other failures repeat the
        // enable alone.
        repeat << TaskWorkplaceConnect::RequestEnable;
        offerRetryOrFail(request->getResultMsg(), repeat);
    } else if (request->isErrorParsed()) {
        // The fatal path returns without finishing the step here, unlike the branches that queue
        // something to run next.
        showFatalError(brokerText(request->getErrorText(), request));
        return;
    } else {
        ticket = request->getTicket();
        scrambler = request->getScrambler();
    }
    q->finishCurrentStep(stepResult);
}

// Sends one round of the asynchronous enable. enableTaskId is empty in the first round and
// afterwards carries the id from the previous reply, which ties the new request to the enable
// already under way.
int TaskWorkplaceConnectPrivate::requestEnableAsync()
{
    ServerConnection *connection = getServerConnection();
    TaskRequestEnableAsync::Params params;
    params.brokerVersion = getActualApiVersion(true);
    params.baseUrl = serverUrl;
    params.taskId = enableTaskId;
    params.workplaceId = getWorkplaceId();
    params.transportId = transport.getId();
    params.token = connection ? connection->getToken() : QString();
    params.gusid = gusid;
    params.lastAggregator = connection ? connection->getLastAggregator() : QString();
    auto *request = new TaskRequestEnableAsync(params);
    enableTask = request;
    // The handler reads the reply from the request object itself, so the callback does nothing
    // once that object has been deleted.
    const QPointer<TaskRequestEnableAsync> alive(request);
    runRequest(request, [this, alive](int result) {
        if (alive)
            onRequestEnableAsyncFinished(alive, result);
    });
    return Task::Success;
}

// Decides between falling back to the synchronous request, logging in again, giving up, being done
// and polling once more. The checks run in that order because a 404 or a refusal may also count as
// a failure, which would end in the fatal error further down.
void TaskWorkplaceConnectPrivate::onRequestEnableAsyncFinished(TaskRequestEnableAsync *request,
                                                               int result)
{
    if (!checkWorkplace())
        return;
    const int stepResult = Task::toStandard(result);

    // Without a task id a 404 is taken to mean that the broker lacks the call itself. Once an id
    // is held, a 404 concerns that task and is left to the checks below.
    if (enableTaskId.isEmpty() && request->getReplyHttpCode() == 404) {
        forceSyncEnable = true;
        q->prependStep(TaskWorkplaceConnect::RequestEnable);
        q->dumpCurrentStep(QStringLiteral("enable_async not found. Force enable."),
                           LOG_LEVEL_WARNING);
        q->finishCurrentStep(stepResult);
        return;
    }

    ServerConnection *connection = getServerConnection();
    // Where no silent login is available, a refusal passes on to the general error check, since a
    // queued login could not renew the session unaided.
    if (request->isForbidden() && connection && connection->isSilentReloginAvailable()) {
        if (loginAttempts == 0)
            q->prependSteps({TaskWorkplaceConnect::Login, TaskWorkplaceConnect::RequestEnable});
        else
            offerRetryOrFail(request->getResultMsg(),
                             {TaskWorkplaceConnect::Login, TaskWorkplaceConnect::RequestEnable});
        q->finishCurrentStep(stepResult);
        return;
    }

    // A failed round ends in a fatal error with no retry offered, in contrast to the synchronous
    // request.
    if (Task::isFailure(result) || request->isErrorParsed()) {
        showFatalError(request->getResultMsg());
        return;
    }

    enableTaskId = request->getTaskId();
    ticket = request->getTicket();
    scrambler = request->getScrambler();
    // Both values are needed to go on. A reply with a ticket but no scrambler still counts as
    // unfinished and leads to another round. Clearing the id makes a later enable start a new task
    // instead of asking about the finished one.
    if (!ticket.isEmpty() && !scrambler.isEmpty()) {
        enableTaskId.clear();
    } else {
        enableText = TranslatableText::noTr(request->getMessage());
        if (!enableText.tr().isEmpty())
            showOperationDialog(enableText);
        // Taken as the broker sent it; stepWaitForRetry() brings it into range. A delay of 0, for
        // example, becomes DefaultRetryDelay there.
        retryDelay = request->getDelay();
        q->prependSteps({TaskWorkplaceConnect::WaitForRetry, TaskWorkplaceConnect::RequestEnable});
    }
    q->finishCurrentStep(stepResult);
}

// Logs in again with the credentials of the existing session. It does not queue the enable itself:
// whoever queues this step puts RequestEnable behind it.
int TaskWorkplaceConnect::stepLogin()
{
    if (!d->checkWorkplace())
        return Unknown;
    // A pending enable task and its results belong to the session being replaced. With the id
    // cleared, the next enable starts afresh under the new token.
    d->enableTaskId.clear();
    d->ticket.clear();
    d->scrambler.clear();
    // Counted before the request is sent, so a login that fails also uses up the one silent
    // attempt that the enable handlers allow.
    ++d->loginAttempts;
    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Authentication.")));

    Server *server = d->getServer();
    ServerConnection *connection = d->getServerConnection();
    if (!connection) {
        // a server always holds its connection; without one there is nobody to log in
        dumpCurrentStep(QStringLiteral("No session to log in again"), LOG_LEVEL_ERROR);
        setFinalResult(Failure);
        return Failure;
    }
    TaskRequestLogin::Params params;
    params.brokerVersion = d->serverVersion;
    params.baseUrl = server->getFullUrl();
    params.auth = connection->getAuthName();
    params.username = connection->getLogin();
    params.password = d->getPassword();
    // The service ticket is requested for the host name alone, in decoded form, without scheme,
    // port or path. Other kinds of login leave the negotiate token unset.
    if (connection->getAuth().isKerberosAuth())
        params.negotiateToken =
            KerberosTicketProvider().getTgs(server->getFullUrl().host(QUrl::FullyDecoded));
    auto *request = new TaskRequestLogin(params);
    d->loginTask = request;
    d->runRequest(request, [this](int result) { d->onLoginFinished(result); });
    return Success;
}

// Separates a login that got no usable answer, which may be repeated, from one the broker turned
// down, which ends the session and the task.
void TaskWorkplaceConnectPrivate::onLoginFinished(int result)
{
    if (!checkWorkplace())
        return;
    TaskRequestLoginBase *request = loginTask;
    if (!request)
        return;
    if (Task::isFailure(result)) {
        // Login alone is repeated, because the RequestEnable queued together with it is still
        // waiting behind it.
        offerRetryOrFail(request->getResultMsg(), {TaskWorkplaceConnect::Login});
        q->finishCurrentStep(Task::Failure);
        return;
    }

    ServerConnection *connection = getServerConnection();
    if (!connection) {
        q->finishTask(Task::Failure);
        return;
    }
    // A reply without an error but with an empty token is treated as a refused login too, as the
    // enable step cannot work without a token.
    if (!request->isErrorParsed() && !request->getToken().isEmpty()) {
        connection->setToken(request->getToken());
        gusid = request->getGUSID();
        connection->setGUSID(gusid);
        q->finishCurrentStep(Task::Success);
        return;
    }

    q->dumpCurrentStep(QStringLiteral("Relogin failed."), LOG_LEVEL_INFO);
    // From here on stepRequestEnable() sees an empty token and stops with "The session is gone",
    // also in another task that shares this connection.
    connection->setToken(QString());
    gusid.clear();
    connection->setGUSID(gusid);
    if (request->isErrorParsed())
        q->dumpCurrentStep(QStringLiteral("Login Error: %1").arg(request->getErrorText()),
                           LOG_LEVEL_ERROR);

    // Not tracked: it tells the user why the session ended, after the task has gone.
    closeOperationDialog();
    MessageParams params = MessageParams::getOk(request->getErrorMsg(),
                                                TranslatableText::noTr(request->getErrorDetail()),
                                                MessageParams::Critical);
    const QString name = getWorkplaceName();
    if (!name.isEmpty())
        params.title = TranslatableText::noTr(name);
    auto *box = new MessageBox(params, mainWindow());
    box->openOrShow();

    emit q->logouting();
    // Finishing the task can run slots elsewhere that delete the connection, so it is checked
    // again before the logout.
    const QPointer<ServerConnection> session(connection);
    q->finishTask(Task::Failure);
    // The token is gone already, so the broker hears no logout.
    if (session)
        session->logout();
}

// Repeated through WaitForRetry for as long as the broker reports a retryable error, so everything
// set up here has to bear being done several times.
int TaskWorkplaceConnect::stepRequestPreconnectionInfo()
{
    if (!d->checkWorkplace())
        return Unknown;
    d->showConnectionText();
    d->clearViewers();

    TaskRequestPreconnectionInfo::Params params = d->getPreconnectionInfoParams();
    params.fullData = d->isSupported(SelvarineRestApi::FullDataFeature, true);
    auto *request = new TaskRequestPreconnectionInfo(params);
    d->preconnectionInfoTask = request;
    // Connected before the request is run, so that a ticket in the reply is passed on through
    // updateTicket().
    connect(request, &TaskRequestPreconnectionInfo::ticketReceived, this,
            &TaskWorkplaceConnect::updateTicket);
    d->runRequest(request, [this](int result) { d->onRequestPreconnectionInfoFinished(result); });
    return Success;
}

// Stores the broker's answer and rebuilds the queue from it. The steps are prepended in reverse:
// CheckTransport goes in last and runs first, then RequestSettings when mode is 1, and the
// heartbeat start after them.
void TaskWorkplaceConnectPrivate::onRequestPreconnectionInfoFinished(int result)
{
    if (!checkWorkplace())
        return;
    TaskRequestPreconnectionInfo *request = preconnectionInfoTask;
    if (!request)
        return;
    if (Task::isFailure(result)) {
        offerRetryOrFail(request->getResultMsg(), {TaskWorkplaceConnect::RequestPreconnectionInfo});
        q->finishCurrentStep(Task::Failure);
        return;
    }
    if (request->isErrorParsed()) {
        if (!request->isRetryable()) {
            showFatalError(brokerText(request->getErrorText(), request));
            return;
        }
        connectionText = TranslatableText::noTr(request->getErrorText());
        if (connectionText.tr().isEmpty())
            connectionText =
                text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Preparing workplace."));
        showOperationDialog(connectionText);
        retryDelay = 10;
        // The workplace is not ready yet, so this counts as success and not as failure: the queue
        // waits 10 seconds and asks again, with no limit on the rounds kept here.
        q->prependSteps(
            {TaskWorkplaceConnect::WaitForRetry, TaskWorkplaceConnect::RequestPreconnectionInfo});
        q->finishCurrentStep(Task::Success);
        return;
    }

    // Must be set, together with transportType, before chooseRoad() and isPasswordPromptNeeded(),
    // which read them; the latter dereferences the pointer without a check.
    preconnectionInfo.reset(new SelvarineRestApi_4_1_0_preconnectionInfo(request->getInfo()));
    transportType = request->getProtocol();
    mergeSessionIds(request->getGUSID(), request->getURSI());
    chooseRoad();
    q->prependStep(TaskWorkplaceConnect::PreconnectionInfoHeartbeatStart);
    if (isSupported(SelvarineRestApi::FullDataFeature, true)) {
        workplaceUser = preconnectionInfo->connection_info.user.name;
        // The containsStep() test keeps a dialog that is already queued from being shown twice.
        if (isPasswordPromptNeeded() && !q->containsStep(TaskWorkplaceConnect::ShowPasswordDialog))
            q->insertStepBefore(TaskWorkplaceConnect::ShowPasswordDialog,
                                TaskWorkplaceConnect::RequestConnectionInfo);
    }
    if (mode == 1)
        q->prependStep(TaskWorkplaceConnect::RequestSettings);
    else
        checkIfSelvarineViewerNeeded();
    // checked again, now with the broker's protocol
    q->prependStep(TaskWorkplaceConnect::CheckTransport);
    q->finishCurrentStep(Task::Success);
}

// The first id received wins. A differing reply is logged and otherwise ignored, and that includes
// an empty reply when an id is already held. With "A" held and "B" in the reply, "A" stays.
void TaskWorkplaceConnectPrivate::mergeSessionIds(const QString &replyGusid,
                                                  const QString &replyUrsi)
{
    if (!gusid.isEmpty() && gusid != replyGusid) {
        q->dumpCurrentStep(QStringLiteral("Another GUSID in reconnectionInfo old [%1] new [%2]")
                               .arg(gusid, replyGusid),
                           LOG_LEVEL_WARNING);
    } else if (gusid.isEmpty() && !replyGusid.isEmpty()) {
        gusid = replyGusid;
        // In other modes the GUSID stays with this task and is not written to the shared
        // connection.
        if (mode == 0) {
            if (ServerConnection *connection = getServerConnection())
                connection->setGUSID(gusid);
        }
    }
    if (!ursi.isEmpty() && ursi != replyUrsi) {
        q->dumpCurrentStep(QStringLiteral("Another URSI in reconnectionInfo old [%1] new [%2]")
                               .arg(ursi, replyUrsi),
                           LOG_LEVEL_WARNING);
    } else if (ursi.isEmpty() && !replyUrsi.isEmpty()) {
        ursi = replyUrsi;
    }
}

// The queue starts with the steps of two alternative roads, and this removes one of them:
// transport data fetched and parsed, or connection information with SSO and SSA. Nothing is put
// back here, so transportType has to be final before the call.
void TaskWorkplaceConnectPrivate::chooseRoad()
{
    const SelvarineRestApi api(getActualApiVersion(true));
    const SelvarineRestApi::Feature transportFeature =
        SelvarineRestApi::transportToFeature(transportType);
    // SPICE needs the broker's script; the own SPICE transport only before SPICE connection
    // information existed
    const bool scriptOnly = transportFeature == SelvarineRestApi::SPICETransport
                            || (transportFeature == SelvarineRestApi::SLVNSPICETransport
                                && !api.isSupported(SelvarineRestApi::SpiceConnectionInfoFeature));
    // An unknown transport, or one the broker's version does not support, takes the transport data
    // road. The own SPICE transport takes the connection information road once the broker supports
    // SpiceConnectionInfoFeature.
    if (transportFeature != SelvarineRestApi::NoFeature && api.isSupported(transportFeature)
        && !scriptOnly) {
        q->removeStepAll(TaskWorkplaceConnect::RequestTransportData);
        q->removeStepAll(TaskWorkplaceConnect::ParseTransportData);
        return;
    }
    q->removeStepAll(TaskWorkplaceConnect::RequestConnectionInfo);
    q->removeStepAll(TaskWorkplaceConnect::SSO);
    q->removeStepAll(TaskWorkplaceConnect::SSA);
}

// The order of the tests matters, as each relies on the cases already returned. In mode 0 with an
// empty password, plain password login gives true and Kerberos gives false; with a password
// stored, plain login gives false as well.
bool TaskWorkplaceConnectPrivate::isPasswordPromptNeeded() const
{
    const SelvarineRestApi_4_1_0_preconnectionInfo &info = *preconnectionInfo;
    const QList<SelvarineRestApi_4_3_0_policies> &policies = info.connection_info.policies;
    const SelvarineRestApi::Feature transportFeature =
        SelvarineRestApi::transportToFeature(transportType);
    const bool zolt = info.isTypeZOLT();
    const bool web = isWebAuth();
    const bool kerberos = isKerberosAuth();
    const bool smartcard = isSmartcardAuth();

    if (zolt && web)
        return false;
    // After this line web login remains possible only with VendrixDirectTransport, where the tests
    // below decide.
    if (transportFeature != SelvarineRestApi::VendrixDirectTransport && web)
        return true;
    if (zolt && kerberos)
        return false;
    if (mode == 0) {
        if (transportFeature == SelvarineRestApi::VendrixDirectTransport
            && !isSSONeeded(policies, transportType))
            return false;
        // A smartcard without a PIN needs the prompt, except on VOKATransport. With a PIN present
        // the next return gives false, because smartcard login does not depend on the password.
        if (getPin().isEmpty() && smartcard)
            return transportFeature != SelvarineRestApi::VOKATransport;
        return getPassword().isEmpty() && !smartcard && !web && !kerberos;
    }
    // Outside mode 0 a stored password or PIN is not consulted: a terminal or RDP workplace
    // prompts, and the others follow the SSO policies.
    if (kerberos)
        return false;
    if (info.isTypeTerminal() || info.isTypeRDP())
        return true;
    return isSSONeeded(policies, transportType);
}

// May be queued more than once, after the preconnection information and again by
// stepSendComponentInfo(). A heartbeat still running is kept, so there are never two at a time
// from this step.
int TaskWorkplaceConnect::stepPreconnectionInfoHeartbeatStart()
{
    if (d->heartbeatTask && d->heartbeatTask->isRunning()) {
        dumpCurrentStep(QStringLiteral("Already running"), LOG_LEVEL_INFO);
        return Success;
    }
    // Each start queues its own stop. The stop goes before SendComponentInfo if that is still to
    // come, since that step needs the heartbeat idle, and otherwise before RequestConnectionInfo.
    insertStepBefore(InterruptPreconnectionInfoHeartbeat,
                     containsStep(SendComponentInfo) ? SendComponentInfo : RequestConnectionInfo);

    auto *heartbeat = new TaskPreconnectionInfoHeartbeat(d->getHeartbeatParams());
    d->heartbeatTask = heartbeat;
    d->terminationHelper->add(heartbeat);
    connect(heartbeat, &TaskPreconnectionInfoHeartbeat::replyFinished, this,
            &TaskWorkplaceConnect::updateLastAggregator);
    connect(heartbeat, &TaskPreconnectionInfoHeartbeat::ticketReceived, this,
            &TaskWorkplaceConnect::updateTicket);
    // Started after the connections are made, so that no early reply or ticket is missed.
    heartbeat->execute();
    return Success;
}

// Fetches the settings that the viewer check depends on. In mode 1 that check therefore waits for
// this reply, while the other modes run it straight from the preconnection handler.
int TaskWorkplaceConnect::stepRequestSettings()
{
    if (!d->checkWorkplace())
        return Unknown;
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Requesting server settings.")));
    auto *request = new TaskRequestSettings({d->getActualApiVersion(true), d->serverUrl});
    const QPointer<TaskRequestSettings> alive(request);
    d->runRequest(request, [this, alive](int result) {
        if (!alive)
            return;
        if (isFailure(result)) {
            // When there is a message to show, the request is queued again behind it. Otherwise
            // the failure becomes the result of the whole task.
            if (d->fillMsgNetworkRequestError(alive->getResultMsg()))
                prependSteps({ShowErrorMessage, RequestSettings});
            else
                setFinalResult(toStandard(result));
        } else {
            const int attempts = alive->getClientReconnectionAttempts();
            // A negative number leaves the current value in place, whereas 0 is a real setting and
            // is taken over.
            if (attempts >= 0)
                d->reconnectionAttempts = attempts;
            d->useOwnViewerForRdp = alive->getClientUseSelvarineViewerForRdpConnection();
            // Has to follow the assignment of useOwnViewerForRdp, so that the check works with the
            // server's choice and not the earlier value.
            d->checkIfSelvarineViewerNeeded();
        }
        finishCurrentStep(toStandard(result));
    });
    return Success;
}

// Returns at once when there is no running heartbeat or when it could be stopped on the spot.
// Otherwise the step stays open until the heartbeat has finished, so the steps after it do not
// overlap with a beat.
int TaskWorkplaceConnect::stepInterruptPreconnectionInfoHeartbeat()
{
    TaskPreconnectionInfoHeartbeat *heartbeat = d->heartbeatTask;
    if (!heartbeat || !heartbeat->isRunning() || heartbeat->requestInterrupt())
        return Success;
    // a beat is in flight; the heartbeat ends with its answer
    setManualStepFinish(true);
    d->connectCompletion(heartbeat, &Task::finished, InterruptPreconnectionInfoHeartbeat,
                         [this](int) { finishCurrentStep(Success); });
    return Success;
}

// Reports the version of the first viewer found. The empty test comes first because first() on an
// empty list is not allowed.
int TaskWorkplaceConnect::stepSendComponentInfo()
{
    if (d->foundViewers.isEmpty())
        return Unknown;
    if (!d->checkWorkplace())
        return Unknown;
    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Send component info.")));
    if (d->heartbeatTask && d->heartbeatTask->isRunning()) {
        dumpCurrentStep(QStringLiteral("Wait for stepPreconnectionInfoHeartbeat finish"),
                        LOG_LEVEL_INFO);
        // The step puts itself back behind the interrupt and gives up this pass. On the second
        // pass the heartbeat has stopped and the report goes out.
        prependSteps({InterruptPreconnectionInfoHeartbeat, SendComponentInfo});
        return Cancelled;
    }
    // The heartbeat was stopped for the report, so it is started again right after it. It reads
    // its parameters at that point, after any new ticket from the reply has been passed to
    // updateTicket().
    prependStep(PreconnectionInfoHeartbeatStart);

    TaskRequestComponentInfo::Params params;
    params.brokerVersion = d->getActualApiVersion(true);
    params.baseUrl = d->serverUrl;
    params.lastAggregator = d->getLastAggregator();
    params.ticket = d->ticket;
    params.viewerVersion = d->foundViewers.first()->versionText;
    auto *request = new TaskRequestComponentInfo(params);
    connect(request, &TaskRequestComponentInfo::ticketReceived, this,
            &TaskWorkplaceConnect::updateTicket);
    // a report the broker did not take stops nothing
    d->runRequest(request, [this](int result) { finishCurrentStep(toStandard(result)); });
    return Success;
}

// Waits retryDelay seconds between two rounds of a polled request. The value may come straight
// from the broker, so it is first brought into the range from 1 to MaxRetryDelay, with anything
// below 1 replaced by DefaultRetryDelay.
int TaskWorkplaceConnect::stepWaitForRetry()
{
    int delay = d->retryDelay;
    if (delay < 1) {
        // a broker that names no real delay must not make the client ask again at once
        dumpCurrentStep(QStringLiteral("Retry delay %1 s is not usable, waiting %2 s instead")
                            .arg(delay)
                            .arg(TaskWorkplaceConnectPrivate::DefaultRetryDelay),
                        LOG_LEVEL_WARNING);
        delay = TaskWorkplaceConnectPrivate::DefaultRetryDelay;
    } else if (delay > TaskWorkplaceConnectPrivate::MaxRetryDelay) {
        // days of standing still help no user, and the milliseconds must fit the timer
        dumpCurrentStep(QStringLiteral("Retry delay %1 s is too long, waiting %2 s instead")
                            .arg(delay)
                            .arg(TaskWorkplaceConnectPrivate::MaxRetryDelay),
                        LOG_LEVEL_WARNING);
        delay = TaskWorkplaceConnectPrivate::MaxRetryDelay;
    }
    auto *timer = new QTimer;
    d->terminationHelper->add(timer);
    // without a parent, so it goes with the task's end at the latest
    connect(this, &Task::finished, timer, &QObject::deleteLater);
    timer->setSingleShot(true);
    // a coarse timer may fire up to 5 % early: the broker named the wait, so keep to it
    timer->setTimerType(Qt::PreciseTimer);
    // Multiplied in 64 bits, because the product could exceed an int before it is capped. With
    // retrySecondMs at 1000, a delay of 10 gives 10000 ms.
    timer->setInterval(int(qBound<qint64>(0, qint64(delay) * d->retrySecondMs,
                                          qint64(std::numeric_limits<int>::max()))));
    d->connectCompletion(timer, &QTimer::timeout, WaitForRetry,
                         [this](auto &&...) { finishCurrentStep(Success); });
    connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    // Keeps the step open after this method returns; the timeout handler finishes it. Without this
    // the queue would go on before the wait is over.
    setManualStepFinish(true);
    dumpCurrentStep(QStringLiteral("Wait %1 s").arg(delay), LOG_LEVEL_INFO);
    timer->start();
    return Success;
}
