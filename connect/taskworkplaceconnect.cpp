/*
 * Runs the checks and requests needed to connect to a workplace, and holds the state, windows and
 * viewers they share. Mode 0 starts from a workplace and its live broker session; mode 1 starts
 * from a URL with a ticket, so getters such as getWorkplaceName fall back from live objects to
 * broker replies. Steps hand results on through the private object: discovery fills the server
 * version, the version check picks the API version, and later feature checks rely on both. Failed
 * requests queue a message step with Retry, while fatal errors show a box and end the task.
 */
#include "taskworkplaceconnect.h"
#include "maskurlforlog.h"
#include "taskworkplaceconnect_p.h"

#include "buttoninfo.h"
#include "logs_cli.h"
#include "messagebox.h"
#include "operationdialog.h"
#include "remoteviewer.h"
#include "remoteviewerselvarinerdp.h"
#include "remoteviewerselvarinespice.h"
#include "remoteviewerwsp.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "settings.h"
#include "shellaccess.h"
#include "taskrequestapidiscover.h"
#include "taskrequestclientversion.h"
#include "versionnumber.h"
#include "workplace.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QNetworkReply>
#include <QUuid>

namespace {

// Must match the context literal in the QT_TRANSLATE_NOOP calls, or lookups of the extracted
// strings would fail.
const char *const Context = "TaskWorkplaceConnect";
const char *const MinimumServerVersion = "5.0";

TranslatableText text(const char *source, const QList<TranslatableText> &args = {})
{
    return TranslatableText(Context, source, args);
}

QWidget *mainWindow()
{
    return ShellAccess::getInstance()->mainWindow();
}

// Trailing zero segments do not count: "5", "5.0" and "5.0.0" are one version.
int compareVersions(const QString &a, const QString &b)
{
    // A negative result means that a is the older version, which is how both version steps read
    // it.
    return VersionNumber::compare(VersionNumber::fromString(a).normalized(),
                                  VersionNumber::fromString(b).normalized());
}

} // namespace

// The owner's two constructors pass mode 0 for a workplace and mode 1 for a URL. The reconnection
// count starts at the settings default, which getReconnectionAttempts hands out in mode 1.
TaskWorkplaceConnectPrivate::TaskWorkplaceConnectPrivate(TaskWorkplaceConnect *owner, int mode)
    : q(owner)
    , terminationHelper(new TaskTerminationHelper(owner))
    , mode(mode)
    , reconnectionAttempts(Settings::getServerReconnectionAttemptsDefault())
{
}

// The helper is released first, so it no longer exists when the dialog registered with it is
// deleted. The viewers go last, through clearViewers, because the lists hold plain pointers that
// this object owns.
TaskWorkplaceConnectPrivate::~TaskWorkplaceConnectPrivate()
{
    terminationHelper.reset();
    delete operationDialog.data();
    clearViewers();
}

TaskWorkplaceConnectPrivate *TaskWorkplaceConnectPrivate::get(TaskWorkplaceConnect *task)
{
    return task ? task->d.get() : nullptr;
}

// Guards completions that arrive late. A stopped task accepts none; a running one accepts those
// bound to its current step, and with AnyStep those from whatever step it stands at. A completion
// for another step is logged and dropped, so it cannot finish a step it does not belong to.
bool TaskWorkplaceConnectPrivate::isCompletionAllowed(int step) const
{
    if (!q->isRunning())
        return false;
    if (step != AnyStep && q->getCurrentStep() != step) {
        q->dumpCurrentStep(QStringLiteral("Completion of %1 ignored").arg(q->getStepName(step)),
                           LOG_LEVEL_WARNING);
        return false;
    }
    return true;
}

bool TaskWorkplaceConnectPrivate::checkWorkplace()
{
    // Mode 1 has no workplace to lose, so the check passes without looking.
    if (mode == 1)
        return true;
    if (workplace && workplace->getServer())
        return true;
    q->dump(QStringLiteral("Workplace or server is gone"), LOG_LEVEL_WARNING);
    // The queue is emptied before terminate so that no further step is left to run. On false the
    // task has already ended, and the caller must return without finishing its step.
    q->clearSteps();
    q->setFinalResult(Task::Unknown);
    q->terminate(Task::Unknown);
    closeOperationDialog();
    return false;
}

// One dialog serves successive steps: the first call creates it and sets its title, later calls
// change the text. The title is therefore the workplace name known at creation, and it stays unset
// if none was known yet.
void TaskWorkplaceConnectPrivate::showOperationDialog(const TranslatableText &busyText)
{
    if (!operationDialog) {
        operationDialog = new OperationDialog(mainWindow());
        terminationHelper->add(operationDialog);
        operationDialog->setAttribute(Qt::WA_DeleteOnClose);
        const QString name = getWorkplaceName();
        if (!name.isEmpty())
            operationDialog->setWindowTitleTr(TranslatableText::noTr(name));
        // The user's Cancel ends the whole task, not just the request in progress.
        QObject::connect(operationDialog, &QDialog::rejected, q, [this] { onOperationRejected(); });
    }
    operationDialog->setText(busyText.noTr().isEmpty() ? text(
                                 QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Requesting data."))
                                                       : busyText);
    operationDialog->openOrShow();
}

void TaskWorkplaceConnectPrivate::showConnectionText()
{
    // The default is stored, so it is set once and a text assigned earlier is kept.
    if (connectionText.tr().isEmpty())
        connectionText =
            text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Connection to the workplace."));
    showOperationDialog(connectionText);
}

void TaskWorkplaceConnectPrivate::closeOperationDialog()
{
    OperationDialog::dismiss(operationDialog);
}

void TaskWorkplaceConnectPrivate::onOperationRejected()
{
    // The dialog is already closing itself here. Dropping the pointer before terminate means that
    // cleanup run from there finds no dialog to close a second time.
    operationDialog.clear();
    q->terminate(TaskWorkplaceConnect::Cancelled);
}

// Prepares the box that stepShowErrorMessage opens later; nothing is shown here. An empty message
// returns false and leaves errorMessage untouched, which offerRetryOrFail takes as having nothing
// to offer.
bool TaskWorkplaceConnectPrivate::fillMsgNetworkRequestError(const TranslatableText &message)
{
    if (message.tr().isEmpty())
        return false;
    MessageParams params;
    params.type = MessageParams::Critical;
    params.text = message;
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Retry),
                      ButtonInfo::getButton(QDialogButtonBox::Cancel)};
    errorMessage = params;
    return true;
}

// With repeat = {RequestClientVersion} the queue gets ShowErrorMessage, RequestClientVersion at
// its front: Retry finishes the message step and the request runs again, any other answer cancels
// the task. Without a message there is nothing to ask, so the final result becomes Failure. Either
// way the caller still has to finish its own step, and must do so after this call so that the new
// steps are already queued.
void TaskWorkplaceConnectPrivate::offerRetryOrFail(const TranslatableText &message,
                                                   const QList<int> &repeat)
{
    if (fillMsgNetworkRequestError(message))
        q->prependSteps(QList<int>{TaskWorkplaceConnect::ShowErrorMessage} + repeat);
    else
        q->setFinalResult(Task::Failure);
}

void TaskWorkplaceConnectPrivate::showFatalErrorMessage(const MessageParams &params)
{
    // The heartbeat and the busy dialog are stopped first, as the task has nothing left to do but
    // wait for the user to close the box.
    stopPreconnectionInfoHeartbeat();
    closeOperationDialog();
    MessageParams box = params;
    const QString name = getWorkplaceName();
    if (!name.isEmpty())
        box.title = TranslatableText::noTr(name);
    auto *message = new MessageBox(box, mainWindow());
    terminationHelper->add(message);
    // Callers return Failure right after this; manual finishing keeps that return from ending the
    // step under the open box. The task ends in onFatalErrorMessageClosed.
    q->setManualStepFinish(true);
    // AnyStep, because several steps share this box and the handler does not depend on which one
    // opened it.
    connectCompletion(message, &QDialog::finished, AnyStep,
                      [this](int) { onFatalErrorMessageClosed(); });
    message->openOrShow();
}

// Pass Qt::RichText when a text holds markup such as <br>, and then escape each inserted value
// with toHtmlEscaped, as the version checks do.
void TaskWorkplaceConnectPrivate::showFatalError(const TranslatableText &message,
                                                 const TranslatableText &informativeText,
                                                 Qt::TextFormat format)
{
    MessageParams params = MessageParams::getOk(message, informativeText, MessageParams::Critical);
    params.textFormat = format;
    showFatalErrorMessage(params);
}

void TaskWorkplaceConnectPrivate::onFatalErrorMessageClosed()
{
    q->finishTask(Task::Failure);
}

void TaskWorkplaceConnectPrivate::onShowErrorMessageFinished(int result)
{
    if (result == QDialogButtonBox::Retry) {
        // Success lets the queue go on to the steps that offerRetryOrFail placed behind the
        // message.
        q->finishCurrentStep(Task::Success);
        return;
    }
    q->finishTask(TaskWorkplaceConnect::Cancelled);
}

// Empty and unchanged values are dropped, so a change that arrives by two routes is logged and
// passed to the heartbeat once.
void TaskWorkplaceConnectPrivate::updateLastAggregator(const QString &value)
{
    if (value.isEmpty() || value == lastAggregator)
        return;
    LOG_INFO("Aggregator changed from [%s] to [%s]\n", qUtf8Printable(lastAggregator),
             qUtf8Printable(value));
    lastAggregator = value;
    passLastAggregatorToHeartbeat(value);
}

// Unlike the aggregator, a new ticket is also ignored once the task has stopped running.
void TaskWorkplaceConnectPrivate::updateTicket(const QString &value)
{
    if (!q->isRunning() || value.isEmpty() || value == ticket)
        return;
    LOG_INFO("Ticket changed from [%s] to [%s]\n", qUtf8Printable(ticket), qUtf8Printable(value));
    ticket = value;
    passTicketToHeartbeat(value);
}

// With useWorkplace the order is the workplace's own version, then the one picked from the URL's
// list, then the server version. For example, without a workplace, serverVersion "6.1" and
// urlApiVersion "5.0" give "5.0" for true and "6.1" for false. Until stepCheckServerVersion has
// picked a version, mode 1 gets the server version both ways.
QString TaskWorkplaceConnectPrivate::getActualApiVersion(bool useWorkplace) const
{
    if (!useWorkplace)
        return serverVersion;
    if (Workplace *live = getWorkplace()) {
        const QString version = live->getActualApiVersion();
        if (!version.isEmpty())
            return version;
    }
    if (!urlApiVersion.isEmpty())
        return urlApiVersion;
    return serverVersion;
}

bool TaskWorkplaceConnectPrivate::isSupported(SelvarineRestApi::Feature feature,
                                              bool useWorkplace) const
{
    return SelvarineRestApi(getActualApiVersion(useWorkplace)).isSupported(feature);
}

// The live server wins over the URL stored at construction, which remains as the fallback once the
// server is gone.
QString TaskWorkplaceConnectPrivate::getServerUrl() const
{
    if (Server *server = getServer())
        return server->getFullUrl().toString();
    return serverUrl.toString();
}

namespace {

// The record of the connection information that holds the shared keys, else that of the
// pre-connection information; null when the broker sent neither.
template <typename Pick>
auto fromReplies(const SelvarineRestApi_4_0_0_connectionInfo *connection,
                 const SelvarineRestApi_4_1_0_preconnectionInfo *preconnection, Pick pick)
    -> decltype(pick(static_cast<const SelvarineRestApi_6_1_0_connectionInfoBase &>(*connection)))
{
    // The choice goes by which reply exists, not by its content: an empty field in the connection
    // information is not filled from the pre-connection information.
    if (connection)
        return pick(*connection);
    if (preconnection)
        return pick(preconnection->connection_info);
    // Value-initialized, so the getters built on this return an empty string or false when there
    // is no reply.
    return {};
}

QString serviceName(const SelvarineRestApi_6_1_0_connectionInfoBase &info)
{
    return info.service.published_name.isEmpty() ? info.service.name : info.service.published_name;
}

} // namespace

QString TaskWorkplaceConnectPrivate::getWorkplaceName() const
{
    if (Workplace *live = getWorkplace())
        return live->getDisplayedName();
    // Unlike fromReplies, an empty name in the connection information falls through to the
    // pre-connection information.
    if (connectionInfo) {
        const QString name = serviceName(*connectionInfo);
        if (!name.isEmpty())
            return name;
    }
    if (preconnectionInfo)
        return serviceName(preconnectionInfo->connection_info);
    return QString();
}

// Each source counts only if its name is non-empty: session login, connection information,
// pre-connection information, and last workplaceUser, which may itself be empty.
QString TaskWorkplaceConnectPrivate::getConnectedUser() const
{
    if (ServerConnection *connection = getServerConnection()) {
        if (!connection->getLogin().isEmpty())
            return connection->getLogin();
    }
    if (connectionInfo && !connectionInfo->user.name.isEmpty())
        return connectionInfo->user.name;
    if (preconnectionInfo && !preconnectionInfo->connection_info.user.name.isEmpty())
        return preconnectionInfo->connection_info.user.name;
    return workplaceUser;
}

// A session without a password does not hide the task's own one; getPin follows the same rule.
QString TaskWorkplaceConnectPrivate::getPassword() const
{
    if (ServerConnection *connection = getServerConnection()) {
        if (!connection->getPassword().isEmpty())
            return connection->getPassword();
    }
    return workplacePassword;
}

QString TaskWorkplaceConnectPrivate::getPin() const
{
    if (ServerConnection *connection = getServerConnection()) {
        if (!connection->getSmartcardPin().isEmpty())
            return connection->getSmartcardPin();
    }
    return workplacePin;
}

// Here the session decides as soon as it exists, even if its domain is empty. The replies are
// consulted without a session, as in mode 1.
QString TaskWorkplaceConnectPrivate::getDomainName() const
{
    if (ServerConnection *connection = getServerConnection())
        return connection->getAuth().getDomainName();
    return fromReplies(connectionInfo.get(), preconnectionInfo.get(),
                       [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) {
                           return info.auth.domain_name;
                       });
}

bool TaskWorkplaceConnectPrivate::isWebAuth() const
{
    if (ServerConnection *connection = getServerConnection())
        return connection->getAuth().isWebAuth();
    return fromReplies(connectionInfo.get(), preconnectionInfo.get(),
                       [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) {
                           return SelvarineRestApi::isWebAuth(info.auth.type);
                       });
}

bool TaskWorkplaceConnectPrivate::isKerberosAuth() const
{
    if (ServerConnection *connection = getServerConnection())
        return connection->getAuth().isKerberosAuth();
    return fromReplies(connectionInfo.get(), preconnectionInfo.get(),
                       [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) {
                           return info.auth.authMeta.kerberos_support;
                       });
}

// Narrower than isKerberosAuth: the replies are not consulted, so without a live session the
// answer is false even if the broker announced Kerberos support.
bool TaskWorkplaceConnectPrivate::isKerberosSession() const
{
    ServerConnection *connection = getServerConnection();
    return connection && connection->getAuth().isKerberosAuth();
}

bool TaskWorkplaceConnectPrivate::isSmartcardAuth() const
{
    if (ServerConnection *connection = getServerConnection())
        return connection->getAuth().isSmartcardAuth();
    return fromReplies(connectionInfo.get(), preconnectionInfo.get(),
                       [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) {
                           // The field is text and must be exactly "true"; "True" or "1" counts as
                           // no support.
                           return info.auth.authMeta.pkinit_support == QLatin1String("true");
                       });
}

// Null in mode 1, whose constructor sets no workplace, so callers must test the result. getServer
// and getServerConnection pass that null on, which is what sends the getters to their fallbacks.
Workplace *TaskWorkplaceConnectPrivate::getWorkplace() const
{
    return workplace.data();
}

Server *TaskWorkplaceConnectPrivate::getServer() const
{
    return workplace ? workplace->getServer() : nullptr;
}

ServerConnection *TaskWorkplaceConnectPrivate::getServerConnection() const
{
    Server *server = getServer();
    return server ? server->getConnection() : nullptr;
}

QString TaskWorkplaceConnectPrivate::getWorkplaceId() const
{
    if (Workplace *live = getWorkplace())
        return live->getId();
    return fromReplies(
        connectionInfo.get(), preconnectionInfo.get(),
        [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) { return info.service.id; });
}

QString TaskWorkplaceConnectPrivate::getTransportId() const
{
    // Decided by mode rather than by a live workplace, so in mode 0 the id given at construction
    // stays available after the workplace is gone.
    if (mode == 0)
        return transport.getId();
    return fromReplies(connectionInfo.get(), preconnectionInfo.get(),
                       [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) {
                           return info.transport_data.uuid;
                       });
}

QString TaskWorkplaceConnectPrivate::getTransportName() const
{
    if (getWorkplace())
        return transport.getName();
    return fromReplies(connectionInfo.get(), preconnectionInfo.get(),
                       [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) {
                           return info.transport_data.name;
                       });
}

QString TaskWorkplaceConnectPrivate::getSupportUrl() const
{
    if (Workplace *live = getWorkplace())
        return live->getHelpUrl();
    return fromReplies(connectionInfo.get(), preconnectionInfo.get(),
                       [](const SelvarineRestApi_6_1_0_connectionInfoBase &info) {
                           return info.service.help_url;
                       });
}

bool TaskWorkplaceConnectPrivate::isUseSelvarineRDP() const
{
    return true;
}

// USER is the usual variable on Unix-like systems and USERNAME the one on Windows. The result is
// empty if neither is set.
QString TaskWorkplaceConnectPrivate::getUserNameFromEnvironment()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

// Mode 1 uses the task's own count and mode 0 the server's setting. If the server has vanished in
// mode 0, the general default applies.
int TaskWorkplaceConnectPrivate::getReconnectionAttempts() const
{
    if (mode == 1)
        return reconnectionAttempts;
    if (Server *server = getServer())
        return server->getReconnectionAttempts();
    return Settings::getServerReconnectionAttemptsDefault();
}

// In mode 0 the session is asked first, because other tasks can change its aggregator too; the
// task's own copy serves mode 1 and a lost session.
QString TaskWorkplaceConnectPrivate::getLastAggregator() const
{
    if (mode == 0) {
        if (ServerConnection *connection = getServerConnection())
            return connection->getLastAggregator();
    }
    return lastAggregator;
}

// The result is a snapshot. A ticket or aggregator that changes afterwards does not reach it;
// updateTicket and updateLastAggregator pass such changes to the heartbeat themselves.
TaskRequestPreconnectionInfo::Params TaskWorkplaceConnectPrivate::getPreconnectionInfoParams() const
{
    TaskRequestPreconnectionInfo::Params params;
    params.brokerVersion = getActualApiVersion(true);
    params.baseUrl = serverUrl;
    params.lastAggregator = getLastAggregator();
    params.ticket = ticket;
    params.scrambler = scrambler;
    params.fullData = false;
    return params;
}

// The order of the tests matters. Mode 1 without FullDataFeature and transports with prohibited
// SSO give false before any policy is read. An API version that does not know the policy gives
// true, and otherwise the policy value decides.
bool TaskWorkplaceConnectPrivate::isSSONeeded(
    const QList<SelvarineRestApi_4_3_0_policies> &policies, const QString &type) const
{
    if (mode == 1 && !isSupported(SelvarineRestApi::FullDataFeature, true))
        return false;
    if (SelvarineRestApi::isSSOProhibited(SelvarineRestApi::transportToFeature(type))) {
        LOG_INFO("SSO is prohibited for %s\n", qUtf8Printable(type));
        return false;
    }
    const QString version = getActualApiVersion(true);
    if (!SelvarineRestApi_4_3_0_policies::isSupported(
            SelvarineRestApi_4_3_0_policies::SSOEnabledPolicy, version))
        return true;
    bool found = false;
    const QString value =
        SelvarineRestApi_4_3_0_policies::find(
            policies, SelvarineRestApi_4_3_0_policies::SSOEnabledPolicy, version, &found)
            .trimmed()
            .toLower();
    // Only "1" enables SSO after trimming: " 1 " does, "true" and an empty value do not. The found
    // flag affects the log line alone, as the value returned by find is used either way.
    const bool enabled = value == QLatin1String("1");
    LOG_INFO("%s %s [%s] %s SSO\n",
             qUtf8Printable(SelvarineRestApi_4_3_0_policies::getTypeName(
                 SelvarineRestApi_4_3_0_policies::SSOEnabledPolicy)),
             found ? "found" : "not found, use default", qUtf8Printable(value),
             enabled ? "enable" : "disable");
    return enabled;
}

// Chooses a viewer from the transport type alone, with an empty connection information, so that
// its executable can be looked for. Existing viewers are kept and no steps are added for them.
void TaskWorkplaceConnectPrivate::checkIfSelvarineViewerNeeded()
{
    if (!viewers.isEmpty())
        return;
    const SelvarineRestApi_4_0_0_connectionInfo info;
    const QString apiVersion = getActualApiVersion(true);
    switch (SelvarineRestApi::transportToFeature(transportType)) {
    case SelvarineRestApi::SLVNSPICETransport:
    case SelvarineRestApi::VOKATransport:
        viewers.append(RemoteViewer::createSelvarineSPICE(info, apiVersion));
        break;
    // This transport gets no viewer here, so the list stays empty and no search step is queued.
    case SelvarineRestApi::VendrixDirectTransport:
        break;
    default:
        viewers.append(RemoteViewer::createSelvarineRDP(info, apiVersion));
        noOwnRdpViewer = false;
        break;
    }
    if (viewers.isEmpty())
        return;
    if (SelvarineRestApi(serverVersion).isSupported(SelvarineRestApi::ComponentInfoFeature))
        q->prependStep(TaskWorkplaceConnect::SendComponentInfo);
    // Each call puts its step at the front, so the one prepended last runs first: FindExecutable,
    // then SendComponentInfo if the server supports it.
    q->prependStep(TaskWorkplaceConnect::FindExecutable);
}

void TaskWorkplaceConnectPrivate::clearViewers()
{
    // The proxy viewer may also stand in the lists, so it is taken out of all three before its
    // deletion; otherwise qDeleteAll would delete it again. For the same reason any other viewer
    // must stand in one list, and once.
    if (proxyViewer) {
        viewers.removeAll(proxyViewer);
        missingViewers.removeAll(proxyViewer);
        foundViewers.removeAll(proxyViewer);
        delete proxyViewer;
        proxyViewer = nullptr;
    }
    qDeleteAll(viewers);
    viewers.clear();
    qDeleteAll(missingViewers);
    missingViewers.clear();
    qDeleteAll(foundViewers);
    foundViewers.clear();
}

TaskWorkplaceConnect::TaskWorkplaceConnect(const Params &params)
    : d(new TaskWorkplaceConnectPrivate(this, 0))
{
    setInfo(QStringLiteral("Workplace=%1")
                .arg(params.workplace ? params.workplace->getId() : QString()));
    d->workplace = params.workplace;
    d->transport = params.transport;
    d->transportType = params.transport.getType();
    d->flag = params.flag;
    // The server's data is copied so that it outlives the server object. With no server these
    // fields keep their defaults and getDefaultSteps returns an empty list.
    if (Server *server = d->getServer()) {
        d->serverUrl = server->getFullUrl();
        d->serverId = server->getId();
        d->serverVersion = server->getVersion();
        d->serverModules = server->getModules();
        if (ServerConnection *connection = server->getConnection()) {
            d->gusid = connection->getGUSID();
            d->lastAggregator = connection->getLastAggregator();
            // Passes on aggregator changes made on the session by others. The task is the context
            // object, so the connection ends with it.
            connect(connection, &ServerConnection::lastAggregatorChanged, this,
                    [this](const QString &value) { d->updateLastAggregator(value); });
        }
    }
    // A workplace that is gone before the task starts ends it as one that goes later: with 0,
    // and no message.
    connect(this, &Task::starting, this, [this] { d->checkWorkplace(); });
}

// There is no server object in this mode, so a random id stands in for the server's. The server
// version and modules stay unset until stepRequestApiDiscover delivers them.
TaskWorkplaceConnect::TaskWorkplaceConnect(const Params2 &params)
    : d(new TaskWorkplaceConnectPrivate(this, 1))
{
    setInfo(QStringLiteral("URL=%1").arg(maskUrlForLog(params.url)));
    d->serverUrl = params.url;
    d->ticket = params.ticket;
    d->scrambler = params.scrambler;
    d->urlApiVersions = params.apiVersions;
    d->serverId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    LOG_ERROR("serverId is empty. generated %s\n", qUtf8Printable(d->serverId));
}

TaskWorkplaceConnect::~TaskWorkplaceConnect() = default;

QList<int> TaskWorkplaceConnect::getDefaultSteps() const
{
    QList<int> steps = Task::getDefaultSteps();
    // These steps are left out of the regular run and take part when queued explicitly:
    // offerRetryOrFail adds ShowErrorMessage, and checkIfSelvarineViewerNeeded adds
    // SendComponentInfo.
    for (int step : {ShowErrorMessage, WaitForRetry, Login, ShowPasswordDialog,
                     PreconnectionInfoHeartbeatStart, InterruptPreconnectionInfoHeartbeat,
                     SendComponentInfo, RequestSettings})
        steps.removeAll(step);
    if (d->mode == 0) {
        // Mode 0 already copied version and modules from the server in its constructor, so
        // discovery is not needed.
        steps.removeAll(RequestApiDiscover);
        if (!d->getServer())
            return QList<int>();
    } else {
        // The mode 1 constructor sets no transport, while CheckInitialTransport and CheckTransport
        // test one.
        for (int step : {CheckInitialTransport, CheckTransport, RequestEnable})
            steps.removeAll(step);
    }
    return steps;
}

int TaskWorkplaceConnect::getMode() const
{
    return d->mode;
}

bool TaskWorkplaceConnect::getFlag() const
{
    return d->flag;
}

QString TaskWorkplaceConnect::getTicket() const
{
    return d->ticket;
}

QString TaskWorkplaceConnect::getScrambler() const
{
    return d->scrambler;
}

void TaskWorkplaceConnect::updateLastAggregator(const QNetworkReply *reply)
{
    if (!reply)
        return;
    const QString value = SelvarineRestApi::Header::getLastAggregator(reply);
    if (value.isEmpty())
        return;
    // The session tells the task of its change itself, so each change is logged once.
    if (d->mode == 0) {
        if (ServerConnection *connection = d->getServerConnection())
            connection->updateLastAggregator(value);
    }
    // Needed for mode 1 and for mode 0 without a session. With a session its signal has normally
    // stored the value already, and this call returns at the equality test.
    d->updateLastAggregator(value);
}

void TaskWorkplaceConnect::updateTicket(const QString &ticket)
{
    d->updateTicket(ticket);
}

// Expects errorMessage to have been filled by fillMsgNetworkRequestError. The completion is bound
// to this step, so an answer that comes after the task has moved on is ignored.
int TaskWorkplaceConnect::stepShowErrorMessage()
{
    d->closeOperationDialog();
    MessageParams params = d->errorMessage;
    const QString name = d->getWorkplaceName();
    if (!name.isEmpty())
        params.title = TranslatableText::noTr(name);
    auto *box = new MessageBox(params, mainWindow());
    d->terminationHelper->add(box);
    setManualStepFinish(true);
    d->connectCompletion(box, &QDialog::finished, ShowErrorMessage,
                         [this](int result) { d->onShowErrorMessageFinished(result); });
    box->openOrShow();
    return Success;
}

int TaskWorkplaceConnect::stepCheckInitialTransport()
{
    if (!d->transport.getId().isEmpty())
        return Success;
    // The box ends the task when it is closed; the Failure returned below does not end it earlier,
    // since showFatalError switches to manual finishing.
    d->showFatalError(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Procotol is not set.")),
                      text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Contact administrator.")));
    return Failure;
}

int TaskWorkplaceConnect::stepRequestApiDiscover()
{
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Requesting server information.")));
    auto *request = new TaskRequestApiDiscover(TaskRequestApiDiscover::Params{d->serverUrl});
    d->apiDiscoverTask = request;
    d->runRequest(request, [this](int result) {
        TaskRequestApiDiscover *discover = d->apiDiscoverTask;
        if (!discover)
            return;
        if (isFailure(result) || isUnknown(result)) {
            // Message and repeat are queued before the step is finished, so they are next in line
            // when it ends.
            d->offerRetryOrFail(discover->getResultMsg(), {RequestApiDiscover});
            finishCurrentStep(Failure);
            return;
        }
        // stepCheckServerVersion reads both values, so in mode 1 discovery has to succeed before
        // it.
        d->serverVersion = discover->getServerVersion();
        d->serverModules = discover->getServerModules();
        finishCurrentStep(Success);
    });
    return Success;
}

// Makes up to three checks, each skipped once one has failed: the minimum version, a common API
// version with the URL's list, and the modules the server must offer. A failure is reported in one
// place below, with the informative text set by the check that failed. It also fixes the API
// version and drops steps the server cannot serve.
int TaskWorkplaceConnect::stepCheckServerVersion()
{
    LOG_INFO("Server versions: current[%s], required[%s]\n", qUtf8Printable(d->serverVersion),
             MinimumServerVersion);
    TranslatableText informative;
    bool passed = true;
    // "4.9" fails against "5.0", while "5" passes because trailing zero segments are ignored.
    if (compareVersions(d->serverVersion, QLatin1String(MinimumServerVersion)) < 0) {
        informative = text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect",
                                             "Current server version is %1.<br>Minimum required "
                                             "version is %2."),
                           {TranslatableText::noTr(d->serverVersion.toHtmlEscaped()),
                            TranslatableText::noTr(QLatin1String(MinimumServerVersion))});
        passed = false;
    }
    // A URL without a version list skips this check, and getActualApiVersion then falls back to
    // the server version.
    if (passed && d->mode == 1 && !d->urlApiVersions.isEmpty()) {
        LOG_INFO("daass API: %s\n", qUtf8Printable(d->urlApiVersions.join(QLatin1String(", "))));
        const QStringList supported = SelvarineRestApi::getSupportedAPI();
        // The order of getSupportedAPI decides, not that of the URL. If the client lists "6.1"
        // before "5.0" and the URL names "5.0, 6.1", the result is "6.1".
        for (const QString &version : supported) {
            if (d->urlApiVersions.contains(version)) {
                d->urlApiVersion = version;
                break;
            }
        }
        if (d->urlApiVersion.isEmpty()) {
            LOG_ERROR("daass API: no supported API found (supported API: %s)\n",
                      qUtf8Printable(supported.join(QLatin1String(", "))));
            // No informative text is set here, so the box shows its headline alone.
            passed = false;
        } else {
            LOG_INFO("daass use API: %s\n", qUtf8Printable(d->urlApiVersion));
        }
    }
    if (passed) {
        const QList<SelvarineRestApi::APIInfo> missed =
            SelvarineRestApi(d->serverVersion).getMissedAPI(d->serverModules);
        for (const SelvarineRestApi::APIInfo &info : missed)
            LOG_CRITICAL("Missed API %s\n", qUtf8Printable(info.dump()));
        if (!missed.isEmpty()) {
            informative =
                text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Current server version is %1."),
                     {TranslatableText::noTr(d->serverVersion.toHtmlEscaped())});
            passed = false;
        }
    }
    if (!passed) {
        d->closeOperationDialog();
        d->showFatalError(
            text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Unsupported server version.")),
            informative, Qt::RichText);
        return Failure;
    }
    // Both steps go together: without the request there would be no required version for
    // stepCheckClientVersion to compare with.
    if (!SelvarineRestApi(d->serverVersion).isSupported(SelvarineRestApi::ClientVersionFeature)) {
        removeStepAll(RequestClientVersion);
        removeStepAll(CheckClientVersion);
    }
    return Success;
}

int TaskWorkplaceConnect::stepRequestClientVersion()
{
    if (!d->checkWorkplace())
        return Unknown;
    // Asked again with the actual API version, which can differ from the server version used when
    // the steps were removed.
    if (!d->isSupported(SelvarineRestApi::ClientVersionFeature, true))
        return Unknown;
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Requesting required Client version.")));
    // Cleared before each attempt, so a repeated request cannot leave the previous answer in
    // place.
    d->requiredClientVersion.clear();
    // The call lies below the broker's base path, not in place of it.
    QUrl url = d->serverUrl;
    QString path = url.path();
    // Avoids a double slash: "/broker/" becomes "/broker" and then "/broker/rest/client", while
    // "/" becomes empty and then "/rest/client".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/rest/client"));
    auto *request = new TaskRequestClientVersion(TaskRequestClientVersion::Params{url});
    d->clientVersionTask = request;
    d->runRequest(request, [this](int result) {
        // The workplace may have gone while the request was running; checkWorkplace has then ended
        // the task, so the step must not be finished here.
        if (!d->checkWorkplace())
            return;
        TaskRequestClientVersion *clientVersion = d->clientVersionTask;
        if (!clientVersion)
            return;
        if (isFailure(result) || isUnknown(result)) {
            d->offerRetryOrFail(clientVersion->getResultMsg(), {RequestClientVersion});
            finishCurrentStep(Failure);
            return;
        }
        d->requiredClientVersion = clientVersion->getRequiredVersion();
        finishCurrentStep(Success);
    });
    return Success;
}

int TaskWorkplaceConnect::stepCheckClientVersion()
{
    if (!d->isSupported(SelvarineRestApi::ClientVersionFeature, true))
        return Unknown;
    const QString current = QCoreApplication::applicationVersion();
    LOG_INFO("Client versions: current[%s], required[%s]\n", qUtf8Printable(current),
             qUtf8Printable(d->requiredClientVersion));
    // An equal version passes. Both versions are escaped below because the text is shown as rich
    // text.
    if (compareVersions(current, d->requiredClientVersion) < 0) {
        d->showFatalError(
            text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Upgrade required.")),
            text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect",
                                   "Current client version is %1.<br>Minimum required version "
                                   "is %2."),
                 {TranslatableText::noTr(current.toHtmlEscaped()),
                  TranslatableText::noTr(d->requiredClientVersion.toHtmlEscaped())}),
            Qt::RichText);
        return Failure;
    }
    // stepCheckTransport would return Cancelled for an empty type, so the step is taken out
    // beforehand.
    if (d->transportType.isEmpty())
        removeStepAll(CheckTransport);
    return Success;
}

int TaskWorkplaceConnect::stepCheckTransport()
{
    const QString apiVersion = d->getActualApiVersion(true);
    // Used for the log line alone; the provider type is judged further down.
    const QString provider =
        d->connectionInfo
            ? QStringLiteral("[%1]").arg(d->connectionInfo->transportParams.provider_type)
            : QString();
    LOG_INFO("Transport [%s]%s, Server [%s]\n", qUtf8Printable(d->transportType),
             qUtf8Printable(provider), qUtf8Printable(apiVersion));
    if (d->transportType.isEmpty())
        return Cancelled;

    const SelvarineRestApi::FeatureInfo row =
        SelvarineRestApi::getInfo(SelvarineRestApi::transportToFeature(d->transportType));
    // Before the connection information has arrived there is no provider type to judge, so this
    // part passes.
    const bool providerAllowed = !d->connectionInfo || d->connectionInfo->isProviderTypeAllowed();
    // An unknown transport and a disallowed provider type share one message. This must come before
    // the version test, since the row of an unknown transport has no useful minimum version to
    // show.
    if (row.feature == SelvarineRestApi::NoFeature || !providerAllowed) {
        d->showFatalError(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Unknown protocol type.")),
                          text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Try to update %1."),
                               {TranslatableText::noTr(QCoreApplication::applicationName())}));
        return Failure;
    }
    if (SelvarineRestApi::isSupported(row, apiVersion))
        return Success;
    // The protocol is known but the API version does not support it, so the user is told the
    // version from which it is available.
    d->showFatalError(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect",
                                             "To connect, you need a server version at least %1."),
                           {TranslatableText::noTr(row.from)}));
    return Failure;
}
