/*
 * Logs the client in to a broker and opens workplaces, as a chain of steps that start a request or
 * a dialog and return while it is still running. The matching handler stores the outcome in the
 * shared private object, queues extra steps where needed (an error box, a new login, a second
 * factor, a workplace connection) and only then finishes the step. Discovery gives the version and
 * modules, the settings and authenticators decide whether the user must be asked, and the login
 * gives the token and GUSID used to request the workplaces. The server is held weakly and may go
 * at any wait, hence the checkServer() calls.
 */
#include "taskserverconnect.h"

#include "buttoninfo.h"
#include "dialog.h"
#include "kerberosticketprovider.h"
#include "maskfileforlog.h"
#include "maskurlforlog.h"
#include "messagebox.h"
#include "messageparams.h"
#include "operationdialog.h"
#include "otpdialog.h"
#include "passtypewrapper.h"
#include "propertytranslator.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_1_0_webauth.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "serverconnectiondialog.h"
#include "settings.h"
#include "shellaccess.h"
#include "standardbuttonsretranslator.h"
#include "taskrequestapidiscover.h"
#include "taskrequestlogin.h"
#include "taskrequestlogin2fa.h"
#include "taskrequestserverauths.h"
#include "taskrequestsettings.h"
#include "taskrequestworkplaces.h"
#include "tasksmartcardauth.h"
#include "taskterminationhelper.h"
#include "taskworkplaceconnect.h"
#include "translatabletext.h"
#include "versionnumber.h"
#include "webcallbacklistener.h"
#include "webcallbackrequest.h"
#include "webviewunicontroller.h"
#include "webviewuniinterface.h"
#include "workplace.h"
#include "workplaceconnection.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMap>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// Has to equal the context written in the QT_TRANSLATE_NOOP calls below: texts are extracted under
// that one and looked up under this one, so a difference would leave them untranslated.
const char *const Context = "TaskServerConnect";
// The lowest version stepCheckServerVersion() accepts. A broker that reports exactly this version
// passes, as only a lower one is refused.
const char *const MinimumServerVersion = "5.0";

// Callers wrap the literal in QT_TRANSLATE_NOOP, because Qt's text extraction can't see a string
// that reaches this function as a variable.
TranslatableText text(const char *source, const QList<TranslatableText> &args = {})
{
    return TranslatableText(Context, source, args);
}

QWidget *mainWindow()
{
    return ShellAccess::getInstance()->mainWindow();
}

// Shared by all tasks of the process and read when a web login starts: false shows the login page
// in a dialog of the client, true hands it to the desktop browser. Only
// setExternalWebLoginForTesting() changes it.
bool externalWebLogin = false;

QString maskToken(const QString &text)
{
    return maskJsonForLog(text);
}

} // namespace

// Holds what must outlive a single step of the login. Requests and dialogs are QPointers because
// they can be deleted while a step waits for them, so a handler tests the pointer before it reads
// a result.
class TaskServerConnectPrivate
{
public:
    TaskServerConnectPrivate(TaskServerConnect *owner, const TaskServerConnect::Params &params);
    ~TaskServerConnectPrivate();

    bool checkServer();
    void showOperationDialog(const TranslatableText &text);
    void closeOperationDialog();
    bool fillMsgNetworkRequestError(const TranslatableText &message);
    // A failed request offers Retry for `step` when it carries a message, else ends the task.
    void retryOrFail(const TranslatableText &message, int step);
    // Runs a broker request as the current step's sub-task; `onFinished` hears its end.
    void runRequest(TaskNetworkRequest *request, void (TaskServerConnect::*onFinished)(int));
    // What every request's completion checks first. False when the handler has nothing left to
    // do: the request or the server is gone, or its failure was put to the user for `step`.
    bool requestSucceeded(TaskNetworkRequest *request, int result, int step);
    bool hasClientSettings() const;
    // After a refused login the user sees the connection dialog again, with fresh broker data.
    void prependLoginAgain();
    TranslatableText errorInfo() const;
    ServerAuth findAuth(const QString &name, bool *found) const;
    void startLoginRequest(const QString &username, const QString &password,
                           const QByteArray &negotiateToken);
    void onLoginTaskFinished(TaskRequestLoginBase *request, int result);
    void setupServerConnection();
    void startSessionTimer();
    void webLogin(const ServerAuth &auth);
    void askSslErrors(const QPointer<WebViewUniController> &controller, bool *ignore,
                      const QList<WebViewUniSslError> &errors);
    int processWebAuth(const QString &page, const ServerAuth &auth);
    void webLoginExternal(const ServerAuth &auth);
    // One complete request of the browser to the loopback callback.
    void onCallbackRequest(QTcpSocket *socket, const QPointer<WebCallbackListener> &listener,
                           const ServerAuth &auth, WebCallbackRequest *request);
    // The workplace named at start-up, looked up in the fresh list; finishes the current step,
    // at once or when the user has read why it cannot be opened.
    void connectNamedWorkplace(const QList<WorkplaceData> &list);
    void queueReconnectWorkplaces(const QList<WorkplaceData> &list);

    TaskServerConnect *q;
    QPointer<Server> server;
    // Opens the workplace without a question when the list has exactly one entry and that entry is
    // marked autorun. It has no effect when workplaceName is set, as that case is handled first.
    bool connectSingleAutorun;
    QString workplaceName;
    // Empty means no preference. An unknown protocol stops the opening of a workplace named at
    // start-up, but stepConnectWorkplace() itself falls back to the first transport.
    QString protocol;
    std::unique_ptr<TaskTerminationHelper> helper;

    // The credentials start as the server's stored values and are replaced by what the connection
    // dialog returns, so a repeated dialog opens with the last input.
    QString authName;
    QString login;
    QString password;
    // The password worked out by the WinNET library. When it isn't empty it replaces the
    // connection's password in setupServerConnection(), whatever the server's password setting
    // says.
    QString touchMemoryPassword;
    int passType;
    // The code for authenticators that take it together with the password. Those that ask for it
    // in a second round use secondFactorCode instead.
    QString typedOTP;
    QString smartcardName;
    QString smartcardPin;
    QString smartcardDriverPath;
    // Emptied before discovery and before a new authenticator request, so that findAuth() can't
    // match an entry of an older list.
    QList<ServerAuth> auths;
    // Also serves as the success mark of the web login: if it is still empty when the web view is
    // destroyed, the user has closed the page.
    QString token;
    QString GUSID;

    QPointer<OperationDialog> operationDialog;
    QPointer<ServerConnectionDialog> connectionDialog;
    // Makes the next connection dialog show that the login failed. A refused login sets it, and a
    // new attempt with a password clears it.
    bool showError = false;
    // Set when the connection dialog first opens and not reset afterwards. It keeps
    // onRequestSettingsFinished() from wiping typed credentials when a repeated login requests the
    // settings again.
    bool dialogShown = false;

    QPointer<TaskRequestApiDiscover> discoverRequest;
    QString serverVersion;
    QMap<QString, QMap<QString, QString>> modules;
    QPointer<TaskRequestSettings> settingsRequest;
    // In seconds, as received with the client settings; stays 0 when that request isn't made.
    int sessionLength = 0;
    QPointer<TaskRequestServerAuths> authsRequest;
    QPointer<TaskRequestLogin> loginRequest;
    // The prompt and state arrive with the first login reply. The prompt labels the code dialog,
    // and the state goes back to the broker together with the code.
    TranslatableText secondFactorPrompt;
    QString secondFactorState;
    QString secondFactorCode;
    QPointer<OTPDialog> otpDialog;
    QPointer<TaskSmartcardAuth> smartcardTask;

    // What the connection dialog says about a refused login. errorText is only used to compare and
    // to test for emptiness; errorMessage is the form of the reason that is shown.
    TranslatableText errorDetail;
    TranslatableText errorText;
    TranslatableText errorMessage;

    QPointer<TaskRequestWorkplaces> workplacesRequest;
    // Workplaces still to be opened; each ConnectWorkplace step takes entries from the front. The
    // pointers are weak, as a workplace can be deleted while it waits here.
    QList<QPointer<Workplace>> connectQueue;
    // Set once a workplace in use is queued for reconnection. It is passed to the connection and
    // makes the workplace's selected transport the preferred one.
    bool reconnect = false;
    // The contents of the box shown by ShowNetworkRequestError. fillMsgNetworkRequestError() has
    // to fill it before that step is queued.
    MessageParams networkError;
};

TaskServerConnectPrivate::TaskServerConnectPrivate(TaskServerConnect *owner,
                                                   const TaskServerConnect::Params &params)
    : q(owner)
    , server(params.server)
    , connectSingleAutorun(params.connectSingleAutorun)
    , workplaceName(params.workplaceName)
    , protocol(params.protocol)
    , helper(new TaskTerminationHelper(owner))
    , passType(PassTypeWrapper::defaultPassType())
{
    // Without a server the credentials stay empty, and getDefaultSteps() gives the task nothing to
    // run.
    if (server) {
        authName = server->getAuth();
        login = server->getLogin();
        password = server->getPassword();
        passType = server->getPassType();
    }
}

TaskServerConnectPrivate::~TaskServerConnectPrivate()
{
    helper.reset();
    // A dialog that was already deleted on closing reads as null here, and deleting null does
    // nothing.
    delete operationDialog.data();
    delete connectionDialog.data();
}

// Turns a deleted server into the end of the whole task: the remaining steps are dropped, the
// result becomes Unknown and the busy dialog is closed. After a false the caller only has to
// return and must not use the server.
bool TaskServerConnectPrivate::checkServer()
{
    if (server)
        return true;
    q->dump(QStringLiteral("Server is gone"), LOG_LEVEL_WARNING);
    q->clearSteps();
    q->setFinalResult(Task::Unknown);
    q->terminate(Task::Unknown);
    closeOperationDialog();
    return false;
}

// The handler is connected and the step made manual before execute(), so a request that ends at
// once is still heard and finds a step it may finish.
void TaskServerConnectPrivate::runRequest(TaskNetworkRequest *request,
                                          void (TaskServerConnect::*onFinished)(int))
{
    helper->add(request);
    QObject::connect(request, &Task::finished, q, onFinished);
    q->setManualStepFinish(true);
    request->execute();
}

bool TaskServerConnectPrivate::requestSucceeded(TaskNetworkRequest *request, int result, int step)
{
    // A null request was deleted before its end could be handled, so it has no message left to
    // show. The task ends as Unknown unless it has already finished.
    if (!request) {
        if (!q->isFinished())
            q->finishTask(TaskServerConnect::Unknown);
        return false;
    }
    if (!checkServer())
        return false;
    if (Task::isFailure(result)) {
        // The follow-up steps have to be queued before the step is finished, because finishing it
        // moves the task on to whatever is first in the queue.
        retryOrFail(request->getResultMsg(), step);
        q->finishCurrentStep(TaskServerConnect::Failure);
        return false;
    }
    return true;
}

// Creates the busy dialog on first use and afterwards only changes its text. Closing deletes it,
// which nulls the pointer, so the next call builds a new one.
void TaskServerConnectPrivate::showOperationDialog(const TranslatableText &busyText)
{
    if (!operationDialog) {
        operationDialog = new OperationDialog(mainWindow());
        helper->add(operationDialog);
        operationDialog->setAttribute(Qt::WA_DeleteOnClose);
        if (server)
            operationDialog->setWindowTitleTr(
                text(QT_TRANSLATE_NOOP("TaskServerConnect", "Connecting to %1"),
                     {TranslatableText::noTr(server->getFullUrl().toString())}));
        // Cancelling the busy dialog ends the task as Cancelled, whichever request is running at
        // that moment.
        QObject::connect(operationDialog, &QDialog::rejected, q,
                         &TaskServerConnect::onOperationRejected);
    }
    // An empty text falls back to a general one, so the dialog never shows a blank line.
    operationDialog->setText(busyText.noTr().isEmpty()
                                 ? text(QT_TRANSLATE_NOOP("TaskServerConnect", "Requesting data."))
                                 : busyText);
    operationDialog->openOrShow();
}

void TaskServerConnectPrivate::closeOperationDialog()
{
    OperationDialog::dismiss(operationDialog);
}

// Builds the box with Retry and Cancel for the error step. With an empty message it returns false
// and leaves networkError as it was, so a caller must not queue ShowNetworkRequestError then.
// Callers that pass a fixed text don't need to test the result.
bool TaskServerConnectPrivate::fillMsgNetworkRequestError(const TranslatableText &message)
{
    MessageParams params;
    params.type = MessageParams::Critical;
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Retry),
                      ButtonInfo::getButton(QDialogButtonBox::Cancel)};
    params.text = message;
    if (message.tr().isEmpty())
        return false;
    networkError = params;
    return true;
}

// The two steps go in front of the queue. If discovery fails with a message, the task next runs
// ShowNetworkRequestError, then RequestApiDiscover again, then the steps that were waiting.
// Without a message nothing is queued and the final result is set to Failure.
void TaskServerConnectPrivate::retryOrFail(const TranslatableText &message, int step)
{
    if (fillMsgNetworkRequestError(message))
        q->prependSteps({TaskServerConnect::ShowNetworkRequestError, step});
    else
        q->setFinalResult(Task::Failure);
}

// Decides by broker version whether the settings can be requested. prependLoginAgain() asks this
// first, since stepRequestSettings() returns Unknown for a broker without that feature.
bool TaskServerConnectPrivate::hasClientSettings() const
{
    return SelvarineRestApi(serverVersion).isSupported(SelvarineRestApi::ClientSettingsFeature);
}

// Must be called before the current step is finished. The user always gets the dialog on this
// path, even when the stored credentials look complete, because they have just been refused.
void TaskServerConnectPrivate::prependLoginAgain()
{
    QList<int> steps;
    if (hasClientSettings())
        steps.append(TaskServerConnect::RequestSettings);
    steps << TaskServerConnect::RequestServerAuths << TaskServerConnect::ShowServerConnectionDialog
          << TaskServerConnect::RequestLogin;
    q->prependSteps(steps);
}

// Merges detail and reason into one text. With neither, the result is empty; with one, that one is
// shown; with two different ones, each gets its own line. If they differ only in case, as in
// "Access denied" and "access denied", the detail alone is shown.
TranslatableText TaskServerConnectPrivate::errorInfo() const
{
    const QString detail = errorDetail.tr();
    const QString reason = errorText.tr();
    if (detail.isEmpty() && reason.isEmpty())
        return TranslatableText();
    if (detail.isEmpty())
        return errorMessage;
    if (reason.isEmpty())
        return errorDetail;
    if (detail.toLower() == reason.toLower())
        return errorDetail;
    return TranslatableText::noTr(QStringLiteral("%1\n%2"), {errorDetail, errorMessage});
}

// Compares names exactly, including case, and returns the first match. Without a match the result
// is a default ServerAuth, so callers have to look at `found` before they rely on its flags.
ServerAuth TaskServerConnectPrivate::findAuth(const QString &name, bool *found) const
{
    for (const ServerAuth &auth : auths) {
        if (auth.getName() == name) {
            *found = true;
            return auth;
        }
    }
    *found = false;
    return ServerAuth();
}

// The common end of the password, Kerberos and smartcard logins. A smartcard login passes its
// ticket as the password, while a Kerberos login passes its ticket in negotiateToken. The server
// is used unchecked, so callers call checkServer() first.
void TaskServerConnectPrivate::startLoginRequest(const QString &username,
                                                 const QString &loginPassword,
                                                 const QByteArray &negotiateToken)
{
    TaskRequestLogin::Params params;
    params.brokerVersion = serverVersion;
    params.baseUrl = server->getFullUrl();
    params.auth = authName;
    params.username = username;
    params.password = loginPassword;
    params.negotiateToken = negotiateToken;

    loginRequest = new TaskRequestLogin(params);
    helper->add(loginRequest);
    QObject::connect(loginRequest, &Task::finished, q, &TaskServerConnect::onRequestLoginFinished);
    // The raw reply is needed as well as the task's end, because the aggregator is read from its
    // headers.
    QObject::connect(loginRequest, &TaskNetworkRequest::replyFinished, q,
                     &TaskServerConnect::updateLastAggregator);
    q->setManualStepFinish(true);
    loginRequest->execute();
}

// Handles the end of the first login and of the second-factor login alike. The cases are tested in
// order: the request failed, a session was given, a second factor is wanted, and otherwise the
// login was refused.
void TaskServerConnectPrivate::onLoginTaskFinished(TaskRequestLoginBase *request, int result)
{
    if (!checkServer())
        return;
    if (!request) {
        q->finishTask(Task::Unknown);
        return;
    }
    const bool secondFactor = qobject_cast<TaskRequestLogin2FA *>(request) != nullptr;

    // Covers only requests that failed as such. A login the broker refused arrives here as a
    // successful request with an error in its reply.
    if (Task::isFailure(result)) {
        // The one-time code stays: a Retry sends this very login again.
        retryOrFail(request->getResultMsg(), secondFactor ? TaskServerConnect::RequestLogin2FA
                                                          : TaskServerConnect::RequestLogin);
        q->finishCurrentStep(Task::toStandard(result));
        return;
    }

    // The broker has answered this attempt; a code typed for it is used up.
    if (!secondFactor)
        typedOTP.clear();

    if (!request->isErrorParsed()) {
        if (!request->getToken().isEmpty()) {
            // Both values have to be stored before setupServerConnection(), which copies them into
            // the connection.
            token = request->getToken();
            GUSID = request->getGUSID();
            setupServerConnection();
            q->finishCurrentStep(Task::Success);
            return;
        }
        if (request->is2FA()) {
            secondFactorPrompt = request->get2FADetail();
            secondFactorState = request->get2FAState();
            // The code dialog queues RequestLogin2FA, and that request ends in this method again,
            // so a broker may ask for several codes in a row.
            q->prependStep(TaskServerConnect::ShowOTPDialog);
            q->finishCurrentStep(Task::Success);
            return;
        }
    }

    if (request->isErrorParsed())
        q->dumpCurrentStep(QStringLiteral("Login Error: %1").arg(request->getErrorText()),
                           LOG_LEVEL_ERROR);
    // A reply with no token, no second factor and no error also ends up here. The three texts may
    // then be empty, and showError alone marks the failure in the dialog.
    showError = true;
    errorDetail = TranslatableText::noTr(request->getErrorDetail());
    errorText = TranslatableText::noTr(request->getErrorText());
    errorMessage = request->getErrorMsg();
    prependLoginAgain();
    q->finishCurrentStep(Task::toStandard(result));
}

// Copies the new session into the server's connection, which the workplaces use after this task.
// Every field is set again, so that nothing of an earlier session remains in it.
void TaskServerConnectPrivate::setupServerConnection()
{
    ServerConnection *connection = server->getConnection();
    bool found = false;
    const ServerAuth auth = findAuth(authName, &found);
    if (!found)
        q->dump(QStringLiteral("Can't find '%1' auth!\n").arg(authName), LOG_LEVEL_CRITICAL);
    connection->setAuth(auth);
    connection->setAuthName(authName);

    QString sessionLogin = login;
    if (found && auth.isKerberosAuth()) {
        // The ticket's client is who the broker let in, whatever was typed; later sign-ons on
        // workplaces use that name. The ticket itself is not kept.
        KerberosTicketProvider().getForwardableTgt(server->getFullUrl().host(), sessionLogin);
    }
    connection->setLogin(sessionLogin);
    connection->setToken(token);
    connection->setGUSID(GUSID);
    connection->setSmartcardName(smartcardName);
    connection->setSmartcardDriverPath(smartcardDriverPath);
    // The password and the PIN are handed on only if the server's settings let workplaces use
    // them. Otherwise empty strings overwrite the values of an earlier login.
    connection->setPassword(server->isClientUsePasswordWorkplaceAccess() ? password : QString());
    connection->setSmartcardPin(server->isClientUsePinWorkplaceAccess() ? smartcardPin : QString());
    // The touch-memory key gives its password only once per login: without it no workplace
    // could be opened with the key's credentials.
    if (!touchMemoryPassword.isEmpty())
        connection->setPassword(touchMemoryPassword);
    startSessionTimer();
}

// Brokers without the user session feature get no expiry timer. The length comes from the settings
// request, which must have finished before the login does.
void TaskServerConnectPrivate::startSessionTimer()
{
    if (!SelvarineRestApi(serverVersion).isSupported(SelvarineRestApi::UserSessionFeature))
        return;
    q->dump(QStringLiteral("Start user session timer %1 secs").arg(sessionLength), LOG_LEVEL_INFO);
    server->getConnection()->startExpireSessionTimer(sessionLength);
}

// Shows the authenticator's page in a dialog and waits until it reaches the redirect address,
// whose page text holds the reply. The step ends with the result of processWebAuth(), or the task
// is cancelled when the view is destroyed before a token has arrived.
void TaskServerConnectPrivate::webLogin(const ServerAuth &auth)
{
    closeOperationDialog();
    q->setManualStepFinish(true);
    // A token left from an earlier login would make the destroyed handler believe this one had
    // succeeded; closing the window would then go unnoticed and the step would never end.
    token.clear();
    GUSID.clear();

    QPointer<Dialog> dialog = new Dialog(mainWindow());
    helper->add(dialog);
    dialog->setObjectName(QStringLiteral("WebLoginDialog"));
    dialog->setWindowTitleTr(TranslatableText::noTr(authName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<WebViewUniController> controller = WebViewUniInterface::createWebView(nullptr);
    helper->add(controller);
    // Adding the view to the layout makes it a child of the dialog, so it is destroyed together
    // with it. The cancel handling below depends on that.
    layout->addWidget(controller->getView());
    auto *closeButton = new QPushButton(dialog);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    new PropertyTranslator(closeButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Close));
    layout->addWidget(closeButton);
    dialog->updateStyle();

    // The button only closes the dialog. The view goes with it, and the destroyed handler then
    // ends the task as Cancelled.
    QObject::connect(closeButton, &QPushButton::clicked, q, [dialog, controller] {
        if (!dialog || !controller)
            return;
        dialog->close();
        dialog->deleteLater();
    });
    // Kept so that loadFinished can cut it before closing the dialog itself. A failed login leaves
    // the token empty, and its planned close would otherwise be taken for a cancel by the user.
    const QMetaObject::Connection destroyedConnection =
        QObject::connect(controller->getView(), &QObject::destroyed, q, [this] {
            if (!token.isEmpty() || !q->isRunning())
                return;
            q->finishTask(TaskServerConnect::Cancelled);
        });
    QObject::connect(controller, &WebViewUniController::sslErrors, q,
                     [this, controller](bool *ignore, QList<WebViewUniSslError> errors) {
                         askSslErrors(controller, ignore, errors);
                     });
    QObject::connect(
        controller, &WebViewUniController::loadFinished, q,
        [this, dialog, controller, destroyedConnection, auth](bool ok) {
            if (!q->isRunning() || !dialog || !controller)
                return;
            const QUrl current = controller->url();
            q->dumpCurrentStep(QStringLiteral("LOADED [%1] URL [%2]")
                                   .arg(ok ? QStringLiteral("OK") : QStringLiteral("FAILED"),
                                        maskUrlForLog(current)),
                               LOG_LEVEL_INFO);
            // A page that fails to load is only logged. The dialog stays open, and the user can
            // close it.
            if (!ok)
                return;
            // The query is ignored and so is case: with a redirect address ending in /done, a page
            // ending in /Done?state=1 matches and one ending in /done/next doesn't. Pages in
            // between are simply left to the user.
            if (current.toString(QUrl::RemoveQuery).toLower() != auth.redirectUri.toLower())
                return;
            // Qt WebEngine never answers a read of the page started at its load notice (the
            // script result does not come, and the read would wait for ever), so the page is
            // read a moment later.
            QTimer::singleShot(100, q, [this, dialog, controller, destroyedConnection, auth] {
                if (!q->isRunning() || !dialog || !controller)
                    return;
                const QString page = controller->toPlainText();
                // Reading the page runs an event loop: the task or its server may have gone.
                if (!q->isRunning() || !checkServer())
                    return;
                const int result = processWebAuth(page, auth);
                // Has to come before the close, for the reason given where the connection is made.
                QObject::disconnect(destroyedConnection);
                if (dialog) {
                    dialog->close();
                    dialog->deleteLater();
                }
                q->finishCurrentStep(result);
            });
        });

    q->dumpCurrentStep(QStringLiteral("Open URL [%1]").arg(maskUrlForLog(QUrl(auth.webAuth))),
                       LOG_LEVEL_INFO);
    // The address is set after all signals are connected, so that the first load can't be missed.
    controller->setUrl(QUrl(auth.webAuth));
    dialog->resize(640, 480);
    dialog->openOrShow();
}

// Lists all errors in one question and reports the answer through `ignore`. The call blocks until
// the user has answered.
void TaskServerConnectPrivate::askSslErrors(const QPointer<WebViewUniController> &controller,
                                            bool *ignore, const QList<WebViewUniSslError> &errors)
{
    QStringList lines;
    for (const WebViewUniSslError &error : errors)
        lines.append(error.getErrorString());
    MessageParams params = MessageParams::getYesNo(
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "SSL Error.")),
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "%1\n\nDo you want to ignore these error?"),
             {TranslatableText::noTr(lines.join(QLatin1Char('\n')))}),
        MessageParams::Critical, true);
    QPointer<MessageBox> box = new MessageBox(params, mainWindow());
    helper->add(box);
    if (server)
        box->setWindowTitleTr(TranslatableText::noTr(server->getFullUrl().toString()));
    const int answer = box->exec();
    // exec() runs an event loop in which the controller may be deleted. In that case neither the
    // flag nor the view is touched.
    if (!controller)
        return;
    *ignore = answer == QDialogButtonBox::Yes;
    // Refusing closes the window that holds the view. For the login dialog this destroys the view,
    // so the task ends as Cancelled.
    if (!*ignore) {
        if (QWidget *window = controller->getView() ? controller->getView()->window() : nullptr)
            window->close();
    }
}

// Reads the reply of a web login, whether it came as page text from the view or as a body posted
// by the browser. It queues the follow-up steps but leaves finishing the current step to the
// caller, who still has a dialog or a socket to close. The caller must have checked the server.
int TaskServerConnectPrivate::processWebAuth(const QString &page, const ServerAuth &auth)
{
    q->dumpCurrentStep(QStringLiteral("RESPONSE=%1").arg(maskJsonForLog(page)), LOG_LEVEL_DEBUG);

    SelvarineRestApi_4_1_0_WebAuth reply;
    if (!reply.fromString(page)) {
        q->dumpCurrentStep(QStringLiteral("NOT PARSED!"), LOG_LEVEL_ERROR);
        fillMsgNetworkRequestError(
            text(QT_TRANSLATE_NOOP("TaskServerConnect", "Data parsing error.")));
        // An unreadable reply offers Retry, which opens the login page again through RequestLogin.
        q->prependSteps(
            {TaskServerConnect::ShowNetworkRequestError, TaskServerConnect::RequestLogin});
        return Task::Failure;
    }
    q->dumpCurrentStep(QStringLiteral("Response to text: %1")
                           .arg(maskJsonForLog(QString::fromUtf8(reply.toText(false)))),
                       LOG_LEVEL_INFO);
    token = reply.token;

    // The reply could be read but gives no session, so this counts as a refused login and leads
    // back to the connection dialog, not to the Retry box.
    if (token.isEmpty()) {
        showError = true;
        prependLoginAgain();
        return Task::Failure;
    }
    ServerConnection *connection = server->getConnection();
    connection->setAuth(auth);
    connection->setAuthName(authName);
    // The name comes from the reply, since the user typed it on the web page and not in the
    // client. The client doesn't learn a password or PIN this way, and leftovers of an earlier
    // login must not reach the workplaces.
    connection->setLogin(reply.username);
    connection->setPassword(QString());
    connection->setToken(token);
    connection->setGUSID(QString());
    connection->setSmartcardName(QString());
    connection->setSmartcardPin(QString());
    startSessionTimer();
    return Task::Success;
}

// Opens the login page in the desktop browser and tells it the address of a listener on this
// machine. The page posts its result there, and onCallbackRequest() finishes the step.
void TaskServerConnectPrivate::webLoginExternal(const ServerAuth &auth)
{
    showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "Authentication in external browser...")));
    q->setManualStepFinish(true);

    QPointer<WebCallbackListener> listener = new WebCallbackListener(q);
    // Can run more than once for one listener, as the end of the step and the end of the task both
    // call it. The weak pointer makes late calls do nothing, and a repeated deleteLater() does no
    // harm in Qt.
    const auto closeListener = [listener] {
        if (!listener)
            return;
        listener->close();
        listener->deleteLater();
    };
    QObject::connect(q, &Task::stepFinished, listener, closeListener);
    QObject::connect(q, &Task::finished, listener, closeListener);
    QObject::connect(listener, &WebCallbackListener::requestReceived, q,
                     [this, listener, auth](QTcpSocket *socket, WebCallbackRequest *request) {
                         onCallbackRequest(socket, listener, auth, request);
                     });

    if (!listener->listen()) {
        // Without a listener the browser's answer could never arrive: the login would wait for
        // ever on a page that posts to port 0.
        q->dumpCurrentStep(QStringLiteral("Can't listen: %1").arg(listener->errorString()),
                           LOG_LEVEL_ERROR);
        fillMsgNetworkRequestError(
            text(QT_TRANSLATE_NOOP("TaskServerConnect", "Connection error.")));
        q->prependSteps(
            {TaskServerConnect::ShowNetworkRequestError, TaskServerConnect::RequestLogin});
        // Finished last, with the error box and the new attempt already queued. The listener is
        // cleaned up by the handlers connected above.
        q->finishCurrentStep(Task::Failure);
        return;
    }

    // Read only after listen() has succeeded, because the port in the address isn't settled before
    // that.
    const QString callback = listener->callbackAddress();
    QUrl page(auth.webAuth);
    QUrlQuery query(page.query());
    // client_callback holds the name of the query parameter, and the items already in the address
    // are kept. With the name cb, a query a=1 becomes a=1&cb= followed by the listener's address.
    query.addQueryItem(auth.client_callback, callback);
    page.setQuery(query);

    q->dumpCurrentStep(QStringLiteral("Open external URL [%1]").arg(maskUrlForLog(page)),
                       LOG_LEVEL_INFO);
    // From here the step waits for the browser without a time limit of its own; cancelling the
    // busy dialog is the user's way out.
    QDesktopServices::openUrl(page);
}

// Answers one request of the browser. OPTIONS gets a reply and the login goes on waiting, POST
// carries the result and ends the step, and other methods get no reply.
void TaskServerConnectPrivate::onCallbackRequest(QTcpSocket *socket,
                                                 const QPointer<WebCallbackListener> &listener,
                                                 const ServerAuth &auth,
                                                 WebCallbackRequest *request)
{
    // Requests that reach a listener the login has let go are not answered.
    if (!listener || !listener->isListening() || !q->isRunning()
        || q->getCurrentStep() != TaskServerConnect::RequestLogin)
        return;

    q->dumpCurrentStep(QStringLiteral("READ\n%1\n").arg(maskToken(request->text())),
                       LOG_LEVEL_DEBUG);
    const QString body = request->body();
    q->dumpCurrentStep(QStringLiteral("HEADER\n%1\n").arg(request->header()), LOG_LEVEL_DEBUG);
    q->dumpCurrentStep(QStringLiteral("BODY\n%1\n").arg(maskToken(body)), LOG_LEVEL_DEBUG);

    QByteArray reply;
    int result = Task::Unknown;
    const WebCallbackRequest::Method method = request->method();
    // Before posting from a page of another origin, a browser may first ask with OPTIONS whether
    // it is allowed to. The listener has to stay open after this reply, since the real POST comes
    // next.
    if (method == WebCallbackRequest::Options) {
        reply = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                  "Access-Control-Allow-Origin: *\r\n"
                                  "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
                                  "Access-Control-Allow-Headers: Content-Type\r\n"
                                  "Content-Length: 0\r\n"
                                  "\r\n");
    } else if (method == WebCallbackRequest::Post) {
        if (!checkServer())
            return;
        // Evaluated before the reply is written, so that the browser tab can tell the user how it
        // went. The step itself is finished only after the reply has been sent.
        result = processWebAuth(body, auth);
        const TranslatableText message =
            Task::isSuccess(result)
                ? text(QT_TRANSLATE_NOOP("TaskServerConnect",
                                         "Authentication finished. You can close this tab."))
                : text(QT_TRANSLATE_NOOP("TaskServerConnect",
                                         "Data parsing error. You can close this tab."));
        const QByteArray html = "<html><head><title>" + QCoreApplication::applicationName().toUtf8()
                                + "</title></head><body> " + message.tr().toUtf8()
                                + "</body></html>";
        // Content-Length counts bytes, not characters. The page is already UTF-8 here, so its size
        // is right for translated texts too, where one letter may take two bytes or more.
        reply = "HTTP/1.0 200 OK \r\n"
                "Content-Type: text/html; charset=\"utf-8\"\r\n"
                "Content-Length: "
                + QByteArray::number(html.size())
                + "\r\n"
                  "Access-Control-Allow-Origin: *\r\n"
                  "\r\n"
                + html;
    }

    if (reply.isEmpty()) {
        // The connection stays open; a later request on it is read afresh.
        q->dumpCurrentStep(QStringLiteral("replyMessage - SKIPPED\n"), LOG_LEVEL_INFO);
        return;
    }

    q->dumpCurrentStep(QStringLiteral("replyMessage\n%1\n").arg(QString::fromUtf8(reply)),
                       LOG_LEVEL_INFO);
    // The wait for the write reports the peer's further reads at once: the request must not be
    // taken up a second time from there.
    request->markAnswered();
    // The socket can be deleted by handlers that run during the wait, hence the guard.
    // disconnectFromHost() still sends what is pending before it closes the connection.
    const QPointer<QTcpSocket> guard(socket);
    socket->write(reply);
    if (socket->bytesToWrite() > 0)
        socket->waitForBytesWritten(30000);
    if (guard)
        guard->disconnectFromHost();

    if (method == WebCallbackRequest::Post) {
        // The listener is closed before the step is finished, so no further post can reach this
        // login. The pointer is tested again because the wait above may have let it go.
        if (listener) {
            listener->close();
            listener->deleteLater();
        }
        q->finishCurrentStep(result);
    }
}

void TaskServerConnect::setExternalWebLoginForTesting(bool external)
{
    externalWebLogin = external;
}

TaskServerConnect::TaskServerConnect(const Params &params)
    : d(new TaskServerConnectPrivate(this, params))
{
    if (params.server) {
        setInfo(QStringLiteral("Server=%1").arg(params.server->getId()));
        // Connected for the whole life of the task, but onSessionExpired() reacts only while the
        // task is running.
        connect(params.server->getConnection(), &ServerConnection::sessionExpired, this,
                &TaskServerConnect::onSessionExpired);
    }
}

TaskServerConnect::~TaskServerConnect() = default;

QList<int> TaskServerConnect::getDefaultSteps() const
{
    if (!d->server)
        return QList<int>();
    QList<int> steps = Task::getDefaultSteps();
    // These steps run only on demand, and the handlers queue them: the error box after a failed
    // request, the dialog when credentials are missing or refused, the two code steps when a
    // second factor is wanted, and ConnectWorkplace when there is one to open.
    for (int step : {ShowNetworkRequestError, ShowServerConnectionDialog, ShowOTPDialog,
                     RequestLogin2FA, ConnectWorkplace})
        steps.removeAll(step);
    return steps;
}

TaskServerConnect::Params TaskServerConnect::getParams() const
{
    return Params{d->server, d->connectSingleAutorun, d->workplaceName, d->protocol};
}

int TaskServerConnect::stepCheckScheme()
{
    if (!d->checkServer())
        return Unknown;
    const QUrl url = d->server->getFullUrl();
    // Only plain http leads to the question, and only while the user's setting asks for the
    // warning; anything else goes straight on.
    if (url.scheme().toLower() != QLatin1String("http"))
        return Success;
    if (!Settings::getInstance()->isNotSecureWarning()) {
        dumpCurrentStep(QStringLiteral("Not secure connection warning is OFF"), LOG_LEVEL_INFO);
        return Success;
    }

    d->closeOperationDialog();
    auto *box = new MessageBox(
        MessageParams::getYesNo(
            text(QT_TRANSLATE_NOOP("TaskServerConnect", "Your connection is not secure (http).")),
            text(QT_TRANSLATE_NOOP("TaskServerConnect", "Are you sure you want to continue?")),
            MessageParams::Critical, true),
        mainWindow());
    box->setWindowTitleTr(TranslatableText::noTr(url.toString()));
    d->helper->add(box);
    connect(box, &QDialog::finished, this, &TaskServerConnect::onCheckSchemeMessageClosed);
    setManualStepFinish(true);
    box->openOrShow();
    return Success;
}

void TaskServerConnect::onCheckSchemeMessageClosed(int result)
{
    // A box that closes after the task has ended or moved on must not finish some other step.
    if (!isRunning() || getCurrentStep() != CheckScheme)
        return;
    if (!d->checkServer())
        return;
    if (result == QDialogButtonBox::Yes) {
        finishCurrentStep(Success);
        return;
    }
    finishTask(Cancelled);
}

int TaskServerConnect::stepRequestApiDiscover()
{
    if (!d->checkServer())
        return Unknown;
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "Requesting server information.")));
    d->auths.clear();

    d->discoverRequest = new TaskRequestApiDiscover({d->server->getFullUrl()});
    d->runRequest(d->discoverRequest, &TaskServerConnect::onRequestApiDiscoverFinished);
    return Success;
}

void TaskServerConnect::onRequestApiDiscoverFinished(int result)
{
    if (!d->requestSucceeded(d->discoverRequest, result, RequestApiDiscover))
        return;
    // Kept here and in the server: the private copy steers the steps of this login, while
    // stepRequestWorkplaces() reads the version back from the server.
    d->serverVersion = d->discoverRequest->getServerVersion();
    d->modules = d->discoverRequest->getServerModules();
    d->server->setVersion(d->serverVersion);
    d->server->setModules(d->modules);
    finishCurrentStep(isSuccess(result) ? Success : Failure);
}

int TaskServerConnect::stepCheckServerVersion()
{
    if (!d->checkServer())
        return Unknown;
    const QString required = QString::fromLatin1(MinimumServerVersion);
    dumpCurrentStep(QStringLiteral("Server versions: current[%1], required[%2]")
                        .arg(d->serverVersion, required),
                    LOG_LEVEL_INFO);

    const SelvarineRestApi api(d->serverVersion);
    if (!api.isSupported(SelvarineRestApi::ClientSettingsFeature)) {
        // Such a broker has no policy to ask for: what the user chose to keep is kept.
        removeStepAll(RequestSettings);
        dumpCurrentStep(QStringLiteral("Allow keep Login and Password"), LOG_LEVEL_INFO);
        d->server->setKeepLogin(true);
        d->server->setKeepPassword(true);
    }

    // The reason is markup of the client's own (a line break); the broker's version in it is text.
    const TranslatableText shownVersion = TranslatableText::noTr(d->serverVersion.toHtmlEscaped());
    TranslatableText reason;
    // Compared as version numbers and not as text, where 10.0 would sort before 5.0 and be
    // refused.
    if (VersionNumber::compare(VersionNumber::fromString(d->serverVersion).normalized(),
                               VersionNumber::fromString(required).normalized())
        < 0) {
        reason = text(QT_TRANSLATE_NOOP("TaskServerConnect",
                                        "Current server version is %1.<br>Minimum required "
                                        "version is %2."),
                      {shownVersion, TranslatableText::noTr(required.toHtmlEscaped())});
    } else {
        // Only a broker that is new enough is asked for missing API modules. Which ones are
        // missing goes to the log; the user sees just the version.
        const QList<SelvarineRestApi::APIInfo> missed = api.getMissedAPI(d->modules);
        for (const SelvarineRestApi::APIInfo &info : missed)
            dumpCurrentStep(QStringLiteral("Missed API %1").arg(info.dump()), LOG_LEVEL_CRITICAL);
        if (!missed.isEmpty())
            reason = text(QT_TRANSLATE_NOOP("TaskServerConnect", "Current server version is %1."),
                          {shownVersion});
    }
    if (reason.noTr().isEmpty())
        return Success;

    d->closeOperationDialog();
    MessageParams params = MessageParams::getOk(
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "Unsupported server version.")), reason,
        MessageParams::Critical);
    params.textFormat = Qt::RichText;
    auto *box = new MessageBox(params, mainWindow());
    box->setWindowTitleTr(TranslatableText::noTr(d->server->getFullUrl().toString()));
    d->helper->add(box);
    connect(box, &QDialog::finished, this, &TaskServerConnect::onCheckServerVersionMessageClosed);
    setManualStepFinish(true);
    box->openOrShow();
    return Success;
}

void TaskServerConnect::onCheckServerVersionMessageClosed(int)
{
    if (!isRunning())
        return;
    // There is no way on with an unsupported broker, so the task fails however the box was closed.
    finishTask(Failure);
}

int TaskServerConnect::stepRequestSettings()
{
    if (!d->checkServer())
        return Unknown;
    // stepCheckServerVersion() normally removes this step for such brokers; the test covers a step
    // that was queued in some other way.
    if (!d->hasClientSettings())
        return Unknown;
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "Requesting server settings.")));

    d->settingsRequest = new TaskRequestSettings({d->serverVersion, d->server->getFullUrl()});
    d->runRequest(d->settingsRequest, &TaskServerConnect::onRequestSettingsFinished);
    return Success;
}

void TaskServerConnect::onRequestSettingsFinished(int result)
{
    if (!d->requestSucceeded(d->settingsRequest, result, RequestSettings))
        return;

    d->settingsRequest->setToServer(d->server);
    // What the user typed in this task, and what a server given at start-up carries, stays.
    const bool mayClear = !d->server->isRuntime() && !d->dialogShown;
    // Not keeping the login also drops the password, while not keeping only the password leaves
    // the name. A stored user1 with a password then continues as user1 without one, and for a
    // password authenticator onRequestServerAuthsFinished() therefore opens the dialog.
    if (!d->settingsRequest->isClientKeepUserLogin()) {
        if (mayClear) {
            d->login.clear();
            d->password.clear();
        }
    } else if (!d->settingsRequest->isClientKeepUserPassword()) {
        if (mayClear)
            d->password.clear();
    }
    d->sessionLength = d->settingsRequest->getUserSessionLength();
    finishCurrentStep(Success);
}

int TaskServerConnect::stepRequestServerAuths()
{
    if (!d->checkServer())
        return Unknown;
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "Requesting Authenticators.")));
    d->auths.clear();

    d->authsRequest = new TaskRequestServerAuths({d->server->getFullUrl(), d->serverVersion});
    d->runRequest(d->authsRequest, &TaskServerConnect::onRequestServerAuthsFinished);
    return Success;
}

void TaskServerConnect::onRequestServerAuthsFinished(int result)
{
    if (!d->requestSucceeded(d->authsRequest, result, RequestServerAuths))
        return;

    const QList<ServerAuth> auths = d->authsRequest->getAuths();
    if (auths.isEmpty()) {
        // A broker without authenticators cannot be logged in to; asking again is all there is.
        d->fillMsgNetworkRequestError(d->authsRequest->getResultMsg(103));
        prependSteps({ShowNetworkRequestError, RequestServerAuths});
        finishCurrentStep(Success);
        return;
    }

    d->auths = auths;
    bool found = false;
    const ServerAuth auth = d->findAuth(d->authName, &found);
    // For a name that isn't in the list the flags are those of a default entry, which does no harm
    // because `!found` alone already asks for the dialog.
    const bool passwordAuth =
        !auth.isSmartcardAuth() && !auth.isKerberosAuth() && !auth.isWebAuth();
    // The dialog is skipped when the login can run without input. A stored user1 with an empty
    // password needs it, unless the pass type is TMOnly, which works without a typed password. An
    // authenticator that takes its code along with the password always needs it, since codes
    // aren't stored.
    const bool needDialog =
        !found || !auth.isValid() || (auth.isOTP() && !auth.isMultiStep())
        || (passwordAuth
            && (d->login.isEmpty()
                || (d->password.isEmpty() && d->passType != PassTypeWrapper::TMOnly)));
    if (needDialog) {
        // After a refused login the dialog is already queued by prependLoginAgain(). Removing it
        // first keeps it from appearing twice.
        removeStepAll(ShowServerConnectionDialog);
        prependStep(ShowServerConnectionDialog);
    }
    finishCurrentStep(Success);
}

int TaskServerConnect::stepShowServerConnectionDialog()
{
    if (!d->checkServer())
        return Unknown;
    d->closeOperationDialog();

    // Built anew each time and filled from the current state, so after a refusal it shows what was
    // typed last.
    d->connectionDialog = new ServerConnectionDialog(mainWindow());
    d->helper->add(d->connectionDialog);
    d->connectionDialog->setShowError(d->showError);
    d->connectionDialog->setHost(d->server->getDisplayUrl());
    d->connectionDialog->setAuths(d->auths, d->authName);
    d->connectionDialog->setServerVersion(d->serverVersion);
    d->connectionDialog->setServerId(d->server->getId());
    d->connectionDialog->setLogin(d->login);
    d->connectionDialog->setPassword(d->password);
    d->connectionDialog->setPassType(d->passType);
    d->connectionDialog->setErrorInfo(d->errorInfo());
    // The texts have been handed to the dialog and are dropped here, so that an old reason doesn't
    // turn up in a later one.
    d->errorDetail = TranslatableText();
    d->errorText = TranslatableText();
    d->errorMessage = TranslatableText();

    connect(d->connectionDialog, &QDialog::finished, this,
            &TaskServerConnect::onServerConnectionDialogFinished);
    setManualStepFinish(true);
    d->dialogShown = true;
    d->connectionDialog->openOrShow();
    return Success;
}

void TaskServerConnect::onServerConnectionDialogFinished(int result)
{
    // Without the dialog its input can't be read, so the login can't continue. The task ends as
    // Unknown unless it has already finished.
    if (!d->connectionDialog) {
        if (!isFinished()) {
            finishTask(Unknown);
        }
        return;
    }
    if (!d->checkServer())
        return;
    if (result != QDialog::Accepted) {
        finishTask(Cancelled);
        return;
    }
    // Copied now because the later steps, including a Retry, work from these values and not from
    // the dialog.
    d->authName = d->connectionDialog->getAuth();
    d->login = d->connectionDialog->getLogin();
    d->password = d->connectionDialog->getPassword();
    d->passType = d->connectionDialog->getPassType();
    d->typedOTP = d->connectionDialog->getOTP();
    finishCurrentStep(Success);
}

// Picks the way in by the kind of authenticator: web page, smartcard, Kerberos ticket or password,
// the last one passed through WinNET for the touch-memory pass types. An authenticator that isn't
// found is treated as one with a password. The web and smartcard branches return early and finish
// the step from their own handlers.
int TaskServerConnect::stepRequestLogin()
{
    if (!d->checkServer())
        return Unknown;
    d->errorDetail = TranslatableText();
    d->errorText = TranslatableText();
    d->errorMessage = TranslatableText();

    bool found = false;
    const ServerAuth auth = d->findAuth(d->authName, &found);

    if (found && auth.isWebAuth()) {
        if (externalWebLogin)
            d->webLoginExternal(auth);
        else
            d->webLogin(auth);
        return Success;
    }

    if (found && auth.isSmartcardAuth()) {
        d->smartcardTask = new TaskSmartcardAuth({d->server->getFullUrl().toString(), auth});
        d->helper->add(d->smartcardTask);
        // Connected before it starts: a card task that ends at once must still be heard.
        connect(d->smartcardTask, &Task::finished, this,
                &TaskServerConnect::onSmartcardAuthFinished);
        setManualStepFinish(true);
        // Cleared before the card task starts, because a task that ends at once fills them inside
        // execute().
        d->smartcardName.clear();
        d->smartcardPin.clear();
        d->smartcardTask->execute();
        return Success;
    }

    QString loginPassword;
    QByteArray negotiateToken;
    if (found && auth.isKerberosAuth()) {
        // The ticket is requested for the broker's host and takes the place of a password, which
        // stays empty.
        negotiateToken = KerberosTicketProvider().getTgs(d->server->getFullUrl().host());
    } else {
        // The new attempt starts without the old error mark; a WinNET failure or a refusal sets it
        // again.
        d->showError = false;
        if (d->passType == PassTypeWrapper::TMOnly || d->passType == PassTypeWrapper::TMCombo) {
            dumpCurrentStep(QStringLiteral("Start processing password in WinNET library"),
                            LOG_LEVEL_INFO);
            QString out;
            // The call lets the event loop run: the task may be ended by a logout, and even
            // deleted, meanwhile, and the server may go; nothing may be sent then.
            const QPointer<TaskServerConnect> alive(this);
            const int code = PassTypeWrapper::instance()->hashPassViaWinnet(
                d->login, auth.getDomainName(), d->password, d->passType, out);
            if (!alive)
                return Unknown;
            dumpCurrentStep(QStringLiteral("End processing password in WinNET library"),
                            LOG_LEVEL_INFO);
            if (!d->checkServer() || !isRunning())
                return Unknown;
            // Zero means that `out` holds the password to send. Every other code leads back to the
            // dialog, and 11 only has a text of its own.
            if (code != 0) {
                d->errorDetail = code == 11
                                     ? text(QT_TRANSLATE_NOOP("TaskServerConnect",
                                                              "WinNET library is not loaded"))
                                     : text(QT_TRANSLATE_NOOP("TaskServerConnect",
                                                              "WinNET authentication failed"));
                d->showError = true;
                // Queued before the return, because here it is the returned Failure that ends the
                // step and no request has been started.
                d->prependLoginAgain();
                return Failure;
            }
            loginPassword = out;
            d->touchMemoryPassword = out;
        } else {
            loginPassword = d->password;
        }
    }

    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskServerConnect", "Authentication.")));

    // The code is added directly behind the password, with nothing in between: abc and 123456 are
    // sent as abc123456. Multi-step authenticators get their code later through the code dialog.
    if (found && auth.isOTP() && !auth.isMultiStep()) {
        // Kept until the broker has answered, so that a Retry sends the same code again.
        loginPassword += d->typedOTP;
        dumpCurrentStep(QStringLiteral("OTP added"), LOG_LEVEL_DEBUG);
    }

    d->startLoginRequest(d->login, loginPassword, negotiateToken);
    return Success;
}

void TaskServerConnect::onSmartcardAuthFinished(int result)
{
    if (!d->checkServer())
        return;
    TaskSmartcardAuth *card = d->smartcardTask;
    if (!card)
        return;
    // Both tests must pass: the card login didn't fail, and none of the values read below is
    // empty.
    if (result != TaskSmartcardAuth::AuthFailed && !card->isLeastOneResultEmpty()) {
        // The certificate names the user; a server that keeps no login does not learn it.
        if (d->server->isKeepLogin())
            d->login = card->getUsername();
        d->smartcardName = card->getSmartcardDescription();
        d->smartcardPin = card->getSmartcardPin();
        d->smartcardDriverPath = card->getSmartcardDriverPath();
        // The card's ticket travels in the password field, under the name from the certificate
        // even when that name isn't stored. The step is still open and ends in
        // onRequestLoginFinished().
        d->startLoginRequest(card->getUsername(), card->getTgt(), QByteArray());
        return;
    }
    d->showError = true;
    d->prependLoginAgain();
    finishCurrentStep(Failure);
}

void TaskServerConnect::onRequestLoginFinished(int result)
{
    d->onLoginTaskFinished(d->loginRequest, result);
}

int TaskServerConnect::stepShowOTPDialog()
{
    if (!d->checkServer())
        return Unknown;
    d->closeOperationDialog();

    d->otpDialog = new OTPDialog(mainWindow());
    d->helper->add(d->otpDialog);
    d->otpDialog->setAttribute(Qt::WA_DeleteOnClose);
    d->otpDialog->setWindowTitleTr(
        text(QT_TRANSLATE_NOOP("TaskServerConnect", "Connecting to %1"),
             {TranslatableText::noTr(d->server->getFullUrl().toString())}));
    // The broker's own prompt replaces the dialog's label only if there is one.
    if (!d->secondFactorPrompt.tr().isEmpty())
        d->otpDialog->setPasswordLabel(d->secondFactorPrompt);
    connect(d->otpDialog, &QDialog::finished, this, &TaskServerConnect::onOTPDialogFinished);
    setManualStepFinish(true);
    d->otpDialog->openOrShow();
    return Success;
}

void TaskServerConnect::onOTPDialogFinished(int result)
{
    if (!d->checkServer())
        return;
    if (result != QDialog::Accepted) {
        finishTask(Cancelled);
        return;
    }
    // WA_DeleteOnClose only schedules the deletion, so the dialog can normally still be read here.
    // If it is gone, the code is empty.
    d->secondFactorCode = d->otpDialog ? d->otpDialog->getPassword() : QString();
    // RequestLogin2FA isn't among the default steps, so it has to be queued here before this step
    // is finished.
    prependStep(RequestLogin2FA);
    finishCurrentStep(Success);
}

int TaskServerConnect::stepRequestLogin2FA()
{
    if (!d->checkServer())
        return Unknown;
    TaskRequestLogin2FA::Params params;
    params.brokerVersion = d->serverVersion;
    params.baseUrl = d->server->getFullUrl();
    params.auth = d->authName;
    params.username = d->login;
    params.otp = d->secondFactorCode;
    params.state = d->secondFactorState;
    params.lastAggregator = d->server->getConnection()->getLastAggregator();

    // The lambda below keeps its own weak copy. If the request is deleted early,
    // onLoginTaskFinished() receives null and ends the task as Unknown.
    QPointer<TaskRequestLogin2FA> request = new TaskRequestLogin2FA(params);
    d->helper->add(request);
    connect(request, &TaskNetworkRequest::replyFinished, this,
            &TaskServerConnect::updateLastAggregator);
    connect(request, &Task::finished, this,
            [this, request](int result) { d->onLoginTaskFinished(request, result); });
    setManualStepFinish(true);
    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskServerConnect", "Authentication.")));
    request->execute();
    return Success;
}

int TaskServerConnect::stepRequestWorkplaces()
{
    if (!d->checkServer())
        return Unknown;
    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskServerConnect", "Requesting data.")));

    TaskRequestWorkplaces::Params params;
    params.brokerVersion = d->server->getVersion();
    params.baseUrl = d->server->getFullUrl();
    params.token = d->token;
    params.gusid = d->GUSID;
    params.lastAggregator = d->server->getConnection()->getLastAggregator();
    d->workplacesRequest = new TaskRequestWorkplaces(params);
    d->helper->add(d->workplacesRequest);
    connect(d->workplacesRequest, &Task::finished, this,
            &TaskServerConnect::onRequestWorkplacesFinished);
    connect(d->workplacesRequest, &TaskNetworkRequest::replyFinished, this,
            &TaskServerConnect::updateLastAggregator);
    setManualStepFinish(true);
    d->workplacesRequest->execute();
    return Success;
}

void TaskServerConnect::onRequestWorkplacesFinished(int result)
{
    if (!d->checkServer())
        return;
    TaskRequestWorkplaces *request = d->workplacesRequest;
    if (!request)
        return;

    if (isFailure(result)) {
        // Qt reports a 403 reply with this code. It is the one failure where sending the same
        // request again makes no sense, as the session itself was refused.
        const bool denied = request->getReplyError() == QNetworkReply::ContentAccessDenied;
        d->showError = denied;
        const bool stored = d->fillMsgNetworkRequestError(request->getResultMsg());
        if (denied) {
            // The broker refused the session it has just given: the user logs in again, and
            // the error line of the dialog says why.
            d->server->getConnection()->stopExpireSessionTimer();
            d->token.clear();
            d->GUSID.clear();
            // Steps prepended later run earlier, so this order of calls matters. For a broker with
            // client settings the queue starts with RequestSettings, RequestServerAuths,
            // ShowServerConnectionDialog and RequestLogin, followed by RequestWorkplaces.
            prependStep(RequestWorkplaces);
            d->prependLoginAgain();
        } else if (stored) {
            prependSteps({ShowNetworkRequestError, RequestWorkplaces});
        } else {
            setFinalResult(Failure);
        }
        finishCurrentStep(Failure);
        return;
    }

    d->connectQueue.clear();
    const QList<WorkplaceData> list = request->getWorkplaces();
    // The server needs the new list before getWorkplaceById() is used below, as the lookups go by
    // the ids in this list.
    d->server->setWorkplaces(list);

    // A named workplace takes over the rest of the step: the refresh timer isn't started and no
    // other workplace is reconnected.
    if (!d->workplaceName.isEmpty()) {
        d->connectNamedWorkplace(list);
        return;
    }

    d->server->getConnection()->startRefreshTimer();

    // If the only entry is marked autorun but can't be shown, the code goes on to the reconnect
    // check and doesn't report an error.
    if (d->connectSingleAutorun && list.size() == 1 && list.first().autorun) {
        Workplace *workplace = d->server->getWorkplaceById(list.first().id);
        if (workplace && workplace->isAllowedShowPool()) {
            d->connectQueue.append(workplace);
            appendStep(ConnectWorkplace);
            finishCurrentStep(Success);
            return;
        }
    }

    d->queueReconnectWorkplaces(list);
    finishCurrentStep(Success);
}

// Walks the list until a displayed name matches exactly. That first match decides: it is queued
// for opening, or the box gets the reason why it can't be. A second workplace of the same name
// isn't tried.
void TaskServerConnectPrivate::connectNamedWorkplace(const QList<WorkplaceData> &list)
{
    MessageParams box;
    box.type = MessageParams::Critical;
    box.buttons = {ButtonInfo::getButton(QDialogButtonBox::Ok)};
    box.title = TranslatableText::noTr(workplaceName);

    // Separates a name that doesn't occur from a workplace that was found but can't be opened; the
    // latter already has its own text in the box.
    bool matched = false;
    for (const WorkplaceData &data : list) {
        Workplace *workplace = server->getWorkplaceById(data.id);
        if (!workplace || workplace->getDisplayedName() != workplaceName)
            continue;
        matched = true;
        if (!workplace->isAllowedShowPool()) {
            box.text =
                text(QT_TRANSLATE_NOOP("TaskServerConnect", "The workplace is not available."));
            break;
        }
        // With no protocol given, any transport will do and the lookup is skipped.
        bool found = protocol.isEmpty();
        if (!found)
            workplace->findTransport(protocol, &found);
        if (!found) {
            box.text = text(QT_TRANSLATE_NOOP("TaskServerConnect", "Protocol %1 is not found."),
                            {TranslatableText::noTr(protocol)});
            break;
        }
        connectQueue.append(workplace);
        q->appendStep(TaskServerConnect::ConnectWorkplace);
        q->finishCurrentStep(Task::Success);
        return;
    }
    if (!matched)
        box.text = text(QT_TRANSLATE_NOOP("TaskServerConnect", "The workplace is not found."));

    closeOperationDialog();
    auto *message = new MessageBox(box, mainWindow());
    helper->add(message);
    // The steps still waiting must not run after this failure. The current one was made manual by
    // stepRequestWorkplaces(), so it stays open for the box.
    q->clearSteps();
    // The step stays open until the user has read the box; the workplace that was asked for
    // is not opened, so the login ends as a failure.
    QObject::connect(message, &QDialog::finished, q, [this] {
        if (!q->isRunning())
            return;
        q->finishTask(Task::Failure);
    });
    message->openOrShow();
}

// Queues workplaces that are still in use, if the server's settings allow it. Reconnecting needs
// bit 0x2, and roaming needs 0x2 or 0x4. With roaming 0x2 every usable workplace in use is taken;
// with 0x4 alone, only those without a connected viewer; with 0x1, none.
void TaskServerConnectPrivate::queueReconnectWorkplaces(const QList<WorkplaceData> &list)
{
    const int reconnectBits = server->getSessionReconnect();
    const int roaming = server->getSessionRoaming();
    if (!(reconnectBits & 0x2) || !(roaming & (0x2 | 0x4)))
        return;
    connectQueue.clear();
    for (const WorkplaceData &data : list) {
        if (!data.allowedShowPool || !data.inUse)
            continue;
        if (!(roaming & 0x2) && !((roaming & 0x4) && !data.viewerConnected))
            continue;
        Workplace *workplace = server->getWorkplaceById(data.id);
        if (!workplace)
            continue;
        reconnect = true;
        connectQueue.append(workplace);
        q->dump(QStringLiteral("Add reconnect to [%1]").arg(workplace->getName()), LOG_LEVEL_INFO);
    }
    if (!connectQueue.isEmpty())
        q->appendStep(TaskServerConnect::ConnectWorkplace);
}

int TaskServerConnect::stepSwitchToServer()
{
    if (!d->checkServer())
        return Unknown;
    ShellAccess::getInstance()->switchToServer(d->server);
    d->closeOperationDialog();
    return Success;
}

int TaskServerConnect::stepConnectWorkplace()
{
    if (d->connectQueue.isEmpty())
        return Unknown;
    QPointer<Workplace> workplace;
    // Entries whose workplace was deleted while waiting read as null and are skipped. If none is
    // left, the step ends as Unknown.
    while (!workplace && !d->connectQueue.isEmpty())
        workplace = d->connectQueue.takeFirst();
    if (!d->checkServer())
        return Unknown;
    if (!workplace)
        return Unknown;

    const QList<WorkplaceTransport> &transports = workplace->getTransports();
    if (transports.isEmpty()) {
        dumpCurrentStep(QStringLiteral("No transport found"), LOG_LEVEL_ERROR);
        return Failure;
    }

    setManualStepFinish(true);
    // The first transport is the default. A protocol given at start-up comes before it, and
    // without one a reconnect uses the transport selected for the workplace.
    WorkplaceTransport transport = transports.first();
    if (!d->protocol.isEmpty()) {
        bool found = false;
        const WorkplaceTransport named = workplace->findTransport(d->protocol, &found);
        if (found)
            transport = named;
        else
            dumpCurrentStep(
                QStringLiteral("Protocol [%1] is not found, the first transport is used")
                    .arg(d->protocol),
                LOG_LEVEL_ERROR);
    } else if (d->reconnect) {
        const int selected = workplace->getSelectedTransport();
        // The index is checked because the selection may not fit the current list: with three
        // transports 0 to 2 are used, while -1 or 3 keep the first one.
        if (selected >= 0 && selected < transports.size())
            transport = transports.at(selected);
    }

    TaskWorkplaceConnect *task =
        workplace->getConnection()->workplaceConnect(transport, d->reconnect);
    if (!task) {
        finishCurrentStep(Failure);
    } else if (task->isFinished()) {
        // A connection that ended while it started has already signalled its end.
        const int result = task->getResult();
        // Delayed so that the handler finishes the step only after this function has returned. The
        // task is the context object, so the call is dropped if the task is deleted before.
        QTimer::singleShot(0, this, [this, result] { onConnectWorkplaceFinished(result); });
    } else {
        connect(task, &Task::finished, this, &TaskServerConnect::onConnectWorkplaceFinished);
    }
    return Success;
}

void TaskServerConnect::onConnectWorkplaceFinished(int result)
{
    if (!isRunning())
        return;
    // One step opens one workplace, so the step is queued again while entries remain. Three queued
    // workplaces take three steps, and the next one starts only after the previous connection task
    // has ended.
    if (!d->connectQueue.isEmpty())
        appendStep(ConnectWorkplace);
    finishCurrentStep(result);
}

int TaskServerConnect::stepShowNetworkRequestError()
{
    if (!d->checkServer())
        return Unknown;
    d->closeOperationDialog();

    auto *box = new MessageBox(d->networkError, mainWindow());
    d->helper->add(box);
    box->setWindowTitleTr(TranslatableText::noTr(d->server->getFullUrl().toString()));
    setManualStepFinish(true);
    connect(box, &QDialog::finished, this, &TaskServerConnect::onShowNetworkRequestErrorFinished);
    box->openOrShow();
    return Success;
}

void TaskServerConnect::onShowNetworkRequestErrorFinished(int result)
{
    if (!d->checkServer())
        return;
    // The step to repeat is already queued behind this one, so finishing the box is all that Retry
    // has to do. Any other answer cancels the task.
    if (result == QDialogButtonBox::Retry) {
        finishCurrentStep(Success);
        return;
    }
    finishTask(Cancelled);
}

void TaskServerConnect::onOperationRejected()
{
    terminate(Cancelled);
}

void TaskServerConnect::onSessionExpired()
{
    if (isRunning())
        ShellAccess::getInstance()->showSessionExpiredMessage();
}

void TaskServerConnect::updateLastAggregator(const QNetworkReply *reply)
{
    if (!reply || !d->server)
        return;
    ServerConnection *connection = d->server->getConnection();
    const QString value = SelvarineRestApi::Header::getLastAggregator(reply);
    // Only a change is logged. The value itself is handed to the connection in every case, also
    // when the reply had none and it is empty.
    if (!value.isEmpty() && value != connection->getLastAggregator())
        dump(QStringLiteral("Aggregator changed from [%1] to [%2]")
                 .arg(connection->getLastAggregator(), value),
             LOG_LEVEL_INFO);
    connection->updateLastAggregator(value);
}
