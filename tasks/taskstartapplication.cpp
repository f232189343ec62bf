/*
 * Turns the command line, the environment and a URL handed over by the desktop into a list of
 * steps, then runs them. stepPrepare() picks the list and later steps alter it: a broker found by
 * the DNS search brings the question step back, while a fruitless search or a refused DNS broker
 * removes the login. Links and DNS results share that question, and urlServerFromDns tells which
 * URL it is about. Steps waiting for the question or the search finish by hand in their handlers.
 * Work that outlives the task is tied to the application object, which ends the process through
 * quitLater() where needed.
 */
#include "taskstartapplication.h"

#include "buttoninfo.h"
#include "commandline.h"
#include "environment.h"
#include "maskurlforlog.h"
#include "messagebox.h"
#include "messageparams.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settings.h"
#include "shellaccess.h"
#include "tasksearchservers.h"
#include "taskserverconnect.h"
#include "taskterminationhelper.h"
#include "taskworkplaceconnect.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace {

// Qt finds a translation by context and source text together, so this must stay equal to the
// context spelled out in the QT_TRANSLATE_NOOP markers.
const char *const Context = "TaskStartApplication";
const char *const MessageActivate = "activate";
// Counted from the end of the workplace connection task, whatever its result.
const int QuitAfterConnectionMs = 2000;
// Keeps the process alive for a while after logout() has been called, so that its end does not cut
// the logout short.
const int QuitAfterLogoutMs = 2000;
const int ActivateTimeoutMs = 5000;

// Present enough to act on: a URL that names no host (error 4) is there to be reported.
bool isUsable(const CommandLine::UrlServer &url)
{
    // The unsigned cast puts both ends of the range into one comparison. Error 0 gives -1, which
    // wraps to the largest unsigned value and passes; errors 1, 2 and 3 give 0, 1 and 2 and fail;
    // error 4 gives 3 and passes.
    return !url.text.isEmpty() && static_cast<unsigned>(url.error - 1) >= 3;
}

// The process lives on only for what the task left behind (a box, a connection, a login);
// these end it.
void quitLater(int delayMs)
{
    // precise: a coarse timer may end the process up to 5 % before its time
    QTimer::singleShot(delayMs, Qt::PreciseTimer, QCoreApplication::instance(),
                       &QCoreApplication::quit);
}

} // namespace

// Holds the start-up input, read once in the constructor, and the state that passes from one step
// to the next.
class TaskStartApplicationPrivate
{
public:
    TaskStartApplicationPrivate(TaskStartApplication *owner,
                                const TaskStartApplication::Params &params)
        : q(owner)
        , helper(owner)
    {
        // Stands in for a missing command line, so the reads below need no null checks. The
        // pointer is used only inside this constructor, while the local object lives.
        const CommandLine empty;
        const CommandLine *line = params.commandLine ? params.commandLine : &empty;
        urlWorkplace = line->getUrlWorkplace();
        // The environment steps in only when the command line gives no text at all. A faulty URL
        // on the command line is kept, so that its own error can be reported.
        urlServer = line->getUrlServer();
        if (urlServer.text.isEmpty())
            urlServer = CommandLine::UrlServer::parse(Environment::getUrl());
        // Each credential falls back by itself: a user name from the command line can be combined
        // with a password from the environment.
        userAuth = line->getUserAuth();
        if (userAuth.isEmpty())
            userAuth = Environment::getAuth();
        userName = line->getUserName();
        if (userName.isEmpty())
            userName = Environment::getUsername();
        userPassword = line->getUserPassword();
        if (userPassword.isEmpty())
            userPassword = Environment::getPassword();
        // The workplace name and the protocol have no fallback in the environment.
        workplaceName = line->getWorkplaceName();
        protocol = line->getProtocol();
    }

    QUrl brokerToConfirm() const;
    void onBrokerQuestionFinished(int result, bool keep);
    void onProcessUrlFileOpenEvent(const QUrl &url, bool &processed);
    void onSearchServersFinished(TaskSearchServers *search);
    void startSelfWithFileOpenUrl();

    TaskStartApplication *const q;
    TaskTerminationHelper helper;
    CommandLine::UrlWorkplace urlWorkplace;
    CommandLine::UrlServer urlServer;
    QString userAuth;
    QString userName;
    QString userPassword;
    QString workplaceName;
    QString protocol;
    // Set at most once, before the task starts, and consumed by stepPrepare().
    QUrl fileOpenUrl;
    // The server URL came from the network's DNS, not from the user or the site.
    bool urlServerFromDns = false;
};

TaskStartApplication::TaskStartApplication(const Params &params)
    : d(new TaskStartApplicationPrivate(this, params))
{
    // Connected in the constructor because the handler accepts a URL only before the task has
    // started; connecting in a step would be too late.
    connect(
        ShellAccess::getInstance(), &ShellAccess::processUrlFileOpenEvent, this,
        [this](const QUrl &url, bool &processed) { d->onProcessUrlFileOpenEvent(url, processed); });
}

TaskStartApplication::~TaskStartApplication() = default;

void TaskStartApplicationPrivate::onProcessUrlFileOpenEvent(const QUrl &url, bool &processed)
{
    // One URL, and only in the moment between the process start and the task's: later ones
    // go to processes of their own.
    if (processed || url.isEmpty() || !fileOpenUrl.isEmpty() || q->isStarted())
        return;
    // From here on the handler turns further URLs away, since it tests this field for being empty.
    fileOpenUrl = url;
    processed = true;
    // Masked because such a URL may be a workplace link, which can carry a ticket.
    q->dump(QStringLiteral("URL shedulled [%1]").arg(maskUrlForLog(url)));
}

// Hands the URL to a new process as its command line argument, for when this process already has
// another job. Does nothing when no URL came.
void TaskStartApplicationPrivate::startSelfWithFileOpenUrl()
{
    if (!fileOpenUrl.isEmpty())
        ShellAccess::getInstance()->startSelf({fileOpenUrl.toString()});
}

// Chooses the job in a fixed order: a workplace name, then a workplace URL of the command line,
// then one from the desktop, and otherwise the window. The first two pass a waiting desktop URL to
// another process, so that it is not lost.
int TaskStartApplication::stepPrepare()
{
    if (!d->workplaceName.isEmpty()) {
        d->startSelfWithFileOpenUrl();
        // No question is asked here: the server comes from the command line or the environment,
        // not from a link or the DNS search.
        setSteps({ConnectServer});
        return Success;
    }
    if (d->urlWorkplace.canBeWorkplaceUrl()) {
        d->startSelfWithFileOpenUrl();
        setSteps({ConfirmBroker, ConnectWorkplace});
        return Success;
    }
    if (!d->fileOpenUrl.isEmpty()) {
        // Overwrites the command line's URL, which has just proved not to be a workplace URL. If
        // this one is none either, the window path below removes the steps that would open it.
        d->urlWorkplace = CommandLine::UrlWorkplace::parse(d->fileOpenUrl.toString());
        if (d->urlWorkplace.canBeWorkplaceUrl()) {
            setSteps({ConfirmBroker, ConnectWorkplace});
            return Success;
        }
    }

    // Only the question can come back: onSearchServersFinished() prepends it when the DNS search
    // finds a broker.
    removeStepAll(ConfirmBroker);
    removeStepAll(ConnectWorkplace);
    // Reached on the window path only; processes that open a single workplace have returned above
    // and never run the instance check.
    ShellAccess::getInstance()->initPeer();
    if (!Settings::getInstance()->isOneInstance())
        removeStepAll(CheckInstance);
    // A URL with error 4 also skips the search, and stepConnectServer() then reports it. With
    // errors 1 to 3, or no URL text, the search runs and its result replaces the URL.
    if (isUsable(d->urlServer))
        removeStepAll(SearchServers);
    return Success;
}

// Any web page may offer a link, and any network may answer the DNS search (its DHCP names the
// search domain): the broker either names chooses the desktop the viewer opens and what of this
// computer reaches it, the user's password included. So a broker the user has not chosen hears
// nothing before the user has said yes.
int TaskStartApplication::stepConfirmBroker()
{
    // A link that cannot be opened is reported by the next step and reaches nobody.
    if (!d->urlServerFromDns && d->urlWorkplace.error != 0)
        return Success;
    // A DNS broker gets here whatever urlWorkplace.error holds, because that field describes a
    // link and says nothing about the search result.
    const QUrl broker = d->brokerToConfirm();
    const QString origin = Server::getBrokerOrigin(broker);
    // A saved or trusted broker ends the step at once, without a box. Manual finishing is switched
    // on only further down, when the question is really asked.
    if (Servers::getInstance()->findSavedServer(broker)) {
        dump(QStringLiteral("Broker %1 is a saved server").arg(origin));
        return Success;
    }
    if (Settings::getInstance()->isTrustedLinkBroker(broker)) {
        dump(QStringLiteral("Broker %1 is a trusted link broker").arg(origin));
        return Success;
    }

    // Decides the wording only: an unencrypted broker can still be accepted, but the user is told.
    const bool plain = broker.scheme() == QLatin1String("http");
    MessageParams params;
    params.type = MessageParams::Question;
    params.text =
        d->urlServerFromDns
            ? TranslatableText(Context,
                               QT_TRANSLATE_NOOP("TaskStartApplication",
                                                 "The broker %1 was found in the network's DNS."),
                               {TranslatableText::noTr(origin)})
            : TranslatableText(
                Context,
                QT_TRANSLATE_NOOP("TaskStartApplication",
                                  "A link asks to open a workplace of the broker %1."),
                {TranslatableText::noTr(origin)});
    params.informativeText =
        plain
            ? TranslatableText(Context, QT_TRANSLATE_NOOP("TaskStartApplication",
                                                          "This broker is not among your "
                                                          "servers, and the connection to it is "
                                                          "not encrypted. Connect only if you "
                                                          "trust it."))
            : TranslatableText(Context, QT_TRANSLATE_NOOP("TaskStartApplication",
                                                          "This broker is not among your servers. "
                                                          "Connect only if you trust it."));
    // One list serves links and the DNS search alike, so the check box names neither.
    params.checkBoxText = TranslatableText(
        Context, QT_TRANSLATE_NOOP("TaskStartApplication", "D&on't ask again for this broker"));
    // Cancel first: the default, which Return and Escape alike choose.
    ButtonInfo connectButton = ButtonInfo::getButton(QDialogButtonBox::Ok);
    connectButton.text =
        TranslatableText(Context, QT_TRANSLATE_NOOP("TaskStartApplication", "&Connect"));
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Cancel), connectButton};

    auto *box = new MessageBox(params, nullptr);
    // The title shows the origin of the broker, the same text as in the question, so the user sees
    // whom the answer concerns.
    box->setWindowTitleTr(TranslatableText::noTr(origin));
    d->helper.add(box);
    // The check box is read while the box is still emitting its signal, and its state travels
    // along as a plain value.
    connect(box, &QDialog::finished, this,
            [this, box](int result) { d->onBrokerQuestionFinished(result, box->isChecked()); });
    // Without this the step would end on return and the next one would contact the broker before
    // the user has answered.
    setManualStepFinish(true);
    box->openOrShow();
    return Success;
}

// The question and the handling of its answer both take the broker from here, so the one that gets
// trusted is the one that was shown.
QUrl TaskStartApplicationPrivate::brokerToConfirm() const
{
    return urlServerFromDns ? urlServer.url : urlWorkplace.brokerUrl();
}

void TaskStartApplicationPrivate::onBrokerQuestionFinished(int result, bool keep)
{
    // The box may close after the task has ended or moved on; a late answer must not finish some
    // other step.
    if (!q->isRunning() || q->getCurrentStep() != TaskStartApplication::ConfirmBroker)
        return;
    const QUrl broker = brokerToConfirm();
    if (result != QDialogButtonBox::Ok) {
        const QString origin = Server::getBrokerOrigin(broker);
        if (urlServerFromDns) {
            // The window opens with the user's own servers, as when DNS names no broker.
            q->dump(QStringLiteral("Broker %1 found in DNS cancelled").arg(origin));
            // The login would reach the refused broker, so it is dropped before the step finishes
            // and the next one can start.
            q->removeStepAll(TaskStartApplication::ConnectServer);
            q->finishCurrentStep(TaskStartApplication::Cancelled);
            return;
        }
        q->dump(QStringLiteral("Link to broker %1 cancelled").arg(origin));
        // A refused link leaves this process nothing to do. The quit is queued with a delay of 0
        // ms, so finishTask() below still runs before the event loop ends.
        quitLater(0);
        q->finishTask(TaskStartApplication::Cancelled);
        return;
    }
    // Looked at only after Connect: ticking the box and then cancelling stores nothing. A failed
    // save is logged and the connection goes ahead, but the question may return in a later
    // process.
    if (keep) {
        Settings *settings = Settings::getInstance();
        settings->addTrustedLinkBroker(broker);
        if (!settings->sync())
            q->dump(QStringLiteral("The trusted broker could not be saved"), LOG_LEVEL_WARNING);
    }
    q->finishCurrentStep(Task::Success);
}

int TaskStartApplication::stepConnectWorkplace()
{
    const CommandLine::UrlWorkplace &url = d->urlWorkplace;
    if (url.error != 0) {
        // Neither this box nor the connection below is given to the helper. Both go on after this
        // step has returned, and their handlers belong to the application object, so they still
        // end the process when this task is gone.
        auto *box = new MessageBox(
            MessageParams::getOk(url.errorText, url.detail, MessageParams::Critical), nullptr);
        connect(box, &QDialog::finished, QCoreApplication::instance(), [] { quitLater(0); });
        box->openOrShow();
        return Success;
    }

    TaskWorkplaceConnect::Params2 params;
    params.url = d->urlWorkplace.brokerUrl();
    params.ticket = url.ticket;
    params.scrambler = url.scrambler;
    params.apiVersions = url.apiVersions;
    auto *connection = new TaskWorkplaceConnect(params);
    // Whatever the end, the process has done its one job.
    connect(connection, &Task::finished, QCoreApplication::instance(),
            [] { quitLater(QuitAfterConnectionMs); });
    connection->execute();
    return Success;
}

// Lets the start go on when no other instance runs. Otherwise it drops the remaining steps, so no
// window is created, and leaves a box whose closing ends the process.
int TaskStartApplication::stepCheckInstance()
{
    ShellAccess *shell = ShellAccess::getInstance();
    if (!shell->isRunning())
        return Success;

    clearSteps();
    dump(QStringLiteral("Already running."));
    // Something of another user's at the running instance's socket name costs this start its
    // message, never its check: the user learns why the window does not come forward.
    const bool reachable = shell->canReachRunning();
    // Reachability is determined once, before the box opens, so the text shown and the action
    // taken on closing agree.
    const MessageParams params = MessageParams::getOk(
        TranslatableText(
            Context,
            QT_TRANSLATE_NOOP("TaskStartApplication", "Another instance of %1 is already running."),
            {TranslatableText::noTr(QCoreApplication::applicationName())}),
        reachable ? TranslatableText(
            Context, QT_TRANSLATE_NOOP("TaskStartApplication", "Application will now close."))
                  : TranslatableText(Context, QT_TRANSLATE_NOOP("TaskStartApplication",
                                                                "The running instance cannot be "
                                                                "reached to show its window. "
                                                                "Application will now close.")),
        MessageParams::Critical);
    auto *box = new MessageBox(params, nullptr);
    // The running instance is told to come forward only after the user has closed this box, and
    // the message is sent before the quit is scheduled.
    connect(box, &QDialog::finished, QCoreApplication::instance(), [reachable] {
        if (reachable)
            ShellAccess::getInstance()->sendMessage(QLatin1String(MessageActivate),
                                                    ActivateTimeoutMs);
        quitLater(0);
    });
    box->openOrShow();
    return Success;
}

int TaskStartApplication::stepSearchServers()
{
    auto *search = new TaskSearchServers({QStringLiteral("daas"), QStringLiteral("vdi")});
    d->helper.add(search);
    // The step stays open until onSearchServersFinished() closes it, so neither the window nor the
    // login can overtake the search.
    setManualStepFinish(true);
    connect(search, &Task::finished, this, [this, search] { d->onSearchServersFinished(search); });
    search->execute();
    return Success;
}

void TaskStartApplicationPrivate::onSearchServersFinished(TaskSearchServers *search)
{
    // Ignores a search that ends after the task has stopped or left this step.
    if (!q->isRunning() || q->getCurrentStep() != TaskStartApplication::SearchServers)
        return;
    urlServer = search->getUrl();
    if (!isUsable(urlServer)) {
        // Nothing to log in to: the window shows the saved servers, without a word.
        q->removeStepAll(TaskStartApplication::ConnectServer);
        q->finishCurrentStep(Task::Failure);
        return;
    }
    // Must be set before the question step runs: it selects the DNS broker over the link's,
    // chooses the wording and makes a refusal open the window instead of quitting.
    urlServerFromDns = true;
    // Prepended, so the question comes before the window and the login, and nothing contacts the
    // broker ahead of the answer.
    q->prependStep(TaskStartApplication::ConfirmBroker);
    q->finishCurrentStep(Task::Success);
}

// Runs before stepConnectServer(), which uses the main window as the parent of its error box.
int TaskStartApplication::stepShowGui()
{
    ShellAccess *shell = ShellAccess::getInstance();
    shell->createMainWindow();
    shell->createSystemTrayIcon();
    return Success;
}

// Serves two jobs. With a workplace name, every outcome must end the process, so the box and the
// login get handlers that quit. Without one, the window stays and neither may end it.
int TaskStartApplication::stepConnectServer()
{
    ShellAccess *shell = ShellAccess::getInstance();
    const CommandLine::UrlServer &url = d->urlServer;
    const bool workplaceMode = !d->workplaceName.isEmpty();
    if (url.error != 0) {
        MessageParams params =
            MessageParams::getOk(url.errorText, url.detail, MessageParams::Critical);
        // With no URL at all, the parser's message is replaced by a plainer one and its detail is
        // blanked.
        if (url.url.isEmpty()) {
            params.text = TranslatableText(
                Context, QT_TRANSLATE_NOOP("TaskStartApplication", "The server URL is missing."));
            params.informativeText = TranslatableText::noTr(QString());
        }
        if (workplaceMode)
            params.title = TranslatableText::noTr(d->workplaceName);
        auto *box = new MessageBox(params, shell->mainWindow());
        if (workplaceMode)
            connect(box, &QDialog::finished, QCoreApplication::instance(), [] { quitLater(0); });
        box->openOrShow();
        return Success;
    }

    // Rebuilt from four parts only, so user info, query and fragment of the given URL do not reach
    // the server entry. A URL without a port yields -1, which setPort() takes as no port.
    QUrl address;
    address.setScheme(url.url.scheme());
    address.setPort(url.url.port());
    address.setHost(url.url.host(QUrl::FullyDecoded));
    address.setPath(url.url.path(QUrl::FullyDecoded));
    // A runtime server: it lives for this process only and is never saved.
    Server *server = Servers::getInstance()->addServer(
        QUuid::createUuid().toString(QUuid::WithoutBraces), address.toString(), false);
    server->setAuth(d->userAuth);
    server->setLogin(d->userName);
    server->setPassword(d->userPassword);

    // The single autorun workplace is allowed only in window mode; with a workplace name, exactly
    // the named one is to be opened.
    auto *login = new TaskServerConnect({server, !workplaceMode, d->workplaceName, d->protocol});
    if (workplaceMode) {
        // The server may be deleted before the login task ends, so the handler holds a guarded
        // pointer and treats a vanished server like one without a session.
        QPointer<Server> guarded(server);
        connect(login, &Task::finished, QCoreApplication::instance(), [guarded] {
            ServerConnection *connection = guarded ? guarded->getConnection() : nullptr;
            // A token left at the end means a session is still open: log out, then quit after 2000
            // ms. Without a token, as after a failed login, the process quits right away.
            if (connection && !connection->getToken().isEmpty()) {
                connection->logout();
                quitLater(QuitAfterLogoutMs);
                return;
            }
            quitLater(0);
        });
    }
    login->execute();
    return Success;
}
