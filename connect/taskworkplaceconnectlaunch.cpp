/*
 * Takes a connection whose connection information is already in place through its final steps, up
 * to a viewer running as a detached process. The steps meet only in the shared private object: the
 * session request leaves a cookie, the prompt leaves user and secret, the reconnect reply replaces
 * token and proxy, and the launch reads what they left. A step that has to wait switches to manual
 * finish, returns Success at once and is ended later by a guarded completion; other return values
 * are immediate refusals or skips. The launch takes the first found viewer, so the executable
 * search has to come before it.
 */
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "kerberosticketprovider.h"
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "messageparams.h"
#include "remoteviewerconnectioninfo.h"
#include "remoteviewerfreerdp.h"
#include "remoteviewerselvarinerdp.h"
#include "remoteviewerselvarinespice.h"
#include "remoteviewerwsp.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "server.h"
#include "serverconnection.h"
#include "shellaccess.h"
#include "taskrequestreconnect.h"
#include "taskssa.h"
#include "tasksso.h"
#include "userpassworddialog.h"
#include "workplace.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QUrl>

// Agent sign-on, the password prompt, the reconnect token and the start of the viewer.

namespace {

// Callers mark the same literal with QT_TRANSLATE_NOOP under this very context: extraction sees
// only the marker, and the lookup finds a translation only when both contexts agree.
TranslatableText text(const char *source, const QList<TranslatableText> &args = {})
{
    return TranslatableText("TaskWorkplaceConnect", source, args);
}

// Agent addresses come from the broker as text; QUrl's tolerant reading decides.
bool isValidAgentAddress(const QString &address)
{
    // The check covers syntax alone. Tolerant mode repairs small slips such as a stray space, so
    // only text that QUrl can't make sense of fails, besides the empty one.
    return !address.isEmpty() && QUrl(address, QUrl::TolerantMode).isValid();
}

// The agent's address is required, its WebSocket proxy optional; a bad one is logged.
bool checkAgentAddresses(const Task *task, const QString &agentUrl, const QString &wsProxyUrl)
{
    // The agent is tested first and the first bad address ends the check, so at most one warning
    // is logged. Both addresses are masked before they reach the log.
    if (!isValidAgentAddress(agentUrl)) {
        task->dumpCurrentStep(
            QStringLiteral("Wrong agent URL [%1]").arg(maskFileValueForLog(QString(), agentUrl)),
            LOG_LEVEL_WARNING);
        return false;
    }
    if (!wsProxyUrl.isEmpty() && !isValidAgentAddress(wsProxyUrl)) {
        task->dumpCurrentStep(
            QStringLiteral("Wrong agent WS proxy [%1]").arg(maskProxyForLog(wsProxyUrl)),
            LOG_LEVEL_WARNING);
        return false;
    }
    return true;
}

// Where the viewer reaches the local proxy program.
QString localProxyAddress(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// A file block of the log: the path, then the content up to its first zero byte.
QString fileBlock(const QString &heading, const QString &path, const QByteArray &data)
{
    // The length search is bounded by the array's size, so data without a zero byte is shown
    // whole, while "ab", a zero byte and "cd" show as "ab".
    return heading + path + QLatin1Char('\n') + QStringLiteral("--- FILE BEGIN ---\n")
           + QString::fromUtf8(data.constData(), int(qstrnlen(data.constData(), uint(data.size()))))
           + QStringLiteral("\n---  FILE END  ---");
}

} // namespace

// Asks the session agent to create the session. Missing connection information gives Unknown, a
// bad address or an unknown user gives Failure; otherwise the TaskSSA request decides, and its
// completion either finishes the step, ends the whole task or queues an error box.
int TaskWorkplaceConnect::stepSSA()
{
    if (!d->connectionInfo) {
        dumpCurrentStep(QStringLiteral("No connection info"), LOG_LEVEL_WARNING);
        return Unknown;
    }
    const SelvarineRestApi_4_0_0_connectionInfo &info = *d->connectionInfo;
    TaskSSA::Params params;
    params.agentUrl = info.ssa.api;
    params.wsProxyUrl = info.ssa.proxy;
    params.gusid = d->gusid;
    params.ursi = d->ursi;
    params.timeout = info.ssa.timeout;
    params.data = info.ssa.data;
    params.transportToken = info.ssa.transport_token;
    params.domain = info.transportParams.domain;
    // With this feature the domain of the user's login replaces the broker's, even by an empty
    // one; the web sign-on case further down can then still fill it.
    if (d->isSupported(SelvarineRestApi::AgentSsoFeature, true))
        params.domain = d->getDomainName();
    if (!checkAgentAddresses(this, params.agentUrl, params.wsProxyUrl))
        return Failure;
    params.serverId = d->serverId;
    params.username = d->getConnectedUser();
    // A smart-card session never hands a secret to the session agent.
    if (!d->isSmartcardAuth())
        params.password = d->getPassword();
    // A Kerberos user has no password to pass on, so whatever was collected above is dropped. The
    // principal serves only as a fallback when no connected user is known.
    if (d->isKerberosAuth()) {
        params.password.clear();
        if (params.username.isEmpty()) {
            // Only the principal is wanted here; the forwarded ticket is the local agent's.
            QString principal;
            KerberosTicketProvider().getForwardableTgt(info.host, principal);
            params.username = principal;
        }
    }
    if (params.username.isEmpty()) {
        dumpCurrentStep(QStringLiteral("Username is empty"), LOG_LEVEL_WARNING);
        return Failure;
    }
    if (params.domain.isEmpty() && d->isWebAuth()) {
        const int at = params.username.indexOf(QLatin1Char('@'));
        if (at >= 0 && at + 1 < params.username.size()) {
            params.domain = params.username.mid(at + 1);
            dumpCurrentStep(QStringLiteral("Use domain [%1] from username [%2]")
                                .arg(params.domain, params.username),
                            LOG_LEVEL_INFO);
        }
    }

    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Connecting to agent.")));
    auto *request = new TaskSSA(params);
    d->ssaTask = request;
    d->terminationHelper->add(request);
    d->connectCompletion(request, &Task::finished, SSA, [this](int result) {
        // The agent has passed the session to a viewer that is already open, so the whole task
        // ends here with success and no second viewer is started.
        if (result == TaskSSA::Accepted) {
            dumpCurrentStep(
                QStringLiteral("New session will be opened in the existing viewer window"),
                LOG_LEVEL_INFO);
            d->closeOperationDialog();
            finishTask(Success);
            return;
        }
        // The cookie is kept for stepOpenViewer(), which gives it to the viewer and also lets it
        // decide whether a ZOLT connection may reconnect.
        if (result == Success) {
            if (d->ssaTask)
                d->ssaCookie = d->ssaTask->getCookie();
            finishCurrentStep(Success);
            return;
        }
        // This general text stays for every failure except the two told apart below.
        const char *source = QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "ZOLT session not created.");
        if (result == TaskAgentRequest::Timeout)
            source = QT_TRANSLATE_NOOP(
                "TaskWorkplaceConnect",
                "The time limit for the session agent response has been exceeded.");
        else if (result == TaskAgentRequest::WSError)
            source = QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Session agent connection error.");
        MessageParams message =
            MessageParams::getOk(text(source), TranslatableText(), MessageParams::Critical);
        if (d->ssaTask)
            message.informativeText = d->ssaTask->getDetail();
        d->errorMessage = message;
        // Its only button is OK, so closing the box ends the task as cancelled.
        clearSteps();
        // Prepending has to follow clearSteps(), which would otherwise remove the box too. With
        // the old steps gone, nothing after the box can go on to launch a viewer without a
        // session.
        prependSteps({ShowErrorMessage});
        finishCurrentStep(toStandard(result));
    });
    // Manual finish is set before execute(), so that a request that ends at once still meets a
    // step that waits for its completion. The Success returned below does not end the step.
    setManualStepFinish(true);
    request->execute();
    return Success;
}

// Offers the workplace's agent two independent services, sign-on and time zone redirection. Each
// check below may withdraw one or both, and the request is sent while at least one is left. A
// withdrawal is also written back to the shared flags, because stepOpenViewer() reads ssoEnabled
// later.
int TaskWorkplaceConnect::stepSSO()
{
    if (!d->connectionInfo) {
        dumpCurrentStep(QStringLiteral("No connection info"), LOG_LEVEL_WARNING);
        return Unknown;
    }
    // Nothing was asked for, hence Unknown. The similar test near the end returns Failure, because
    // there a service was wanted but could not be provided.
    if (!d->ssoEnabled && !d->timeZoneRedirection) {
        dumpCurrentStep(QStringLiteral("No needed SSO and Timezone"), LOG_LEVEL_WARNING);
        return Unknown;
    }
    const SelvarineRestApi_4_0_0_connectionInfo &info = *d->connectionInfo;
    TaskSSO::Params params;
    params.serverId = d->serverId;
    params.gusid = d->gusid;
    params.ursi = d->ursi;
    params.agentUrl = info.agent.api;
    params.wsProxyUrl = info.agent.proxy;
    params.timeout = info.agent.timeout;
    if (!checkAgentAddresses(this, params.agentUrl, params.wsProxyUrl))
        return Failure;
    params.timezoneRedirection = d->timeZoneRedirection;
    params.sso = d->ssoEnabled;
    const bool kerberos = d->isKerberosAuth();
    if (kerberos && !d->isKerberosSession()) {
        // The ticket-granting ticket lets its holder act as the user anywhere in the realm. A
        // workplace URL names its broker itself, and that broker's word that it signs on with
        // Kerberos does not make it one the user logged in to: the user signs in inside the
        // desktop instead.
        dumpCurrentStep(QStringLiteral("Kerberos ticket is not forwarded: the workplace was not "
                                       "opened from a Kerberos session of a saved server"),
                        LOG_LEVEL_WARNING);
        // Only the sign-on is withdrawn. Time zone redirection, if wanted, still goes to the agent
        // with a username found below.
        params.sso = false;
        d->ssoEnabled = false;
    } else if (kerberos) {
        QString principal;
        // The ticket is binary; Base64 turns it into plain ASCII, which the string holds without
        // loss.
        params.kerberosTicket = QString::fromLatin1(
            KerberosTicketProvider().getForwardableTgt(info.host, principal).toBase64());
        params.username = principal;
    }
    if (params.sso || params.timezoneRedirection) {
        // The username is taken from the first source that has one: the Kerberos principal, the
        // login of the server session, the name from the password prompt, then the broker's
        // connection information.
        ServerConnection *session = d->getServerConnection();
        if (params.username.isEmpty() && session)
            params.username = session->getLogin();
        if (params.username.isEmpty())
            params.username = d->workplaceUser;
        if (params.username.isEmpty())
            params.username = info.transportParams.username;
        // Neither service is offered without a user, so both are withdrawn and the step ends with
        // Failure below.
        if (params.username.isEmpty()) {
            dumpCurrentStep(QStringLiteral("Username is empty"), LOG_LEVEL_WARNING);
            params.sso = false;
            params.timezoneRedirection = false;
            d->ssoEnabled = false;
            d->timeZoneRedirection = false;
        }
    }
    if (params.sso) {
        params.domain = info.transportParams.domain;
        if (d->isSupported(SelvarineRestApi::AgentSsoFeature, true))
            params.domain = d->getDomainName();
        if (!kerberos) {
            // the ticket stands for the password of a Kerberos session
            QString secret;
            // A server session supplies the PIN when it names a smart card, else its password.
            // Without a session, as with a workplace URL, the password kept from the prompt is
            // used. The variable secret mirrors whichever was chosen, so one test covers all
            // three.
            if (ServerConnection *session = d->getServerConnection()) {
                if (!session->getSmartcardName().isEmpty())
                    secret = params.pin = d->getPin();
                else
                    secret = params.password = d->getPassword();
            } else {
                secret = params.password = d->workplacePassword;
            }
            // A missing secret costs only the sign-on: with time zone redirection also wanted, the
            // request is still sent and the log reads "SSO mode: Timezone redirection".
            if (secret.isEmpty()) {
                dumpCurrentStep(QStringLiteral("Can't get SSO info"), LOG_LEVEL_WARNING);
                params.sso = false;
                d->ssoEnabled = false;
            }
        }
    }
    if (!params.sso && !params.timezoneRedirection) {
        dumpCurrentStep(QStringLiteral("No needed SSO and Timezone"), LOG_LEVEL_WARNING);
        return Failure;
    }
    QStringList modes;
    if (params.sso)
        modes << QStringLiteral("SSO");
    if (params.timezoneRedirection)
        modes << QStringLiteral("Timezone redirection");
    dumpCurrentStep(QStringLiteral("SSO mode: %1").arg(modes.join(QStringLiteral(", "))),
                    LOG_LEVEL_INFO);
    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Connecting to agent.")));

    auto *request = new TaskSSO(params);
    d->ssoTask = request;
    d->terminationHelper->add(request);
    // A failed sign-on never stops the connection: the user may still sign in in the viewer.
    d->connectCompletion(request, &Task::finished, SSO,
                         [this](int result) { finishCurrentStep(toStandard(result)); });
    setManualStepFinish(true);
    request->execute();
    return Success;
}

// Asks for the credentials the connection lacks and leaves them in the shared state. Accepting
// finishes the step; rejecting ends the whole task with Cancelled, not just this step.
int TaskWorkplaceConnect::stepShowPasswordDialog()
{
    // The busy dialog goes first, so that it doesn't compete with the prompt for the user's input.
    d->closeOperationDialog();
    auto *dialog = new UserPasswordDialog(ShellAccess::getInstance()->mainWindow());
    d->terminationHelper->add(dialog);
    const QString name = d->getWorkplaceName();
    // The name is data, not a source text, so it is shown untranslated; without a name the dialog
    // keeps its own title.
    if (!name.isEmpty())
        dialog->setWindowTitleTr(TranslatableText::noTr(name));
    // A name stored by an earlier prompt is filled in again.
    dialog->setUser(d->workplaceUser);
    if (d->isSmartcardAuth())
        dialog->setPasswordLabel(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "PIN")));
    // The completion holds a guarded pointer, because the dialog may be deleted independently of
    // this task.
    QPointer<UserPasswordDialog> guard = dialog;
    d->connectCompletion(dialog, &QDialog::accepted, ShowPasswordDialog, [this, guard] {
        if (!guard)
            return;
        // Both secrets are cleared before one is set, so a PIN and a password from different
        // prompts never stand side by side.
        d->workplacePassword.clear();
        d->workplacePin.clear();
        if (d->isSmartcardAuth())
            d->workplacePin = guard->getPassword();
        else
            d->workplacePassword = guard->getPassword();
        d->workplaceUser = guard->getUser();
        finishCurrentStep(Success);
    });
    d->connectCompletion(dialog, &QDialog::rejected, ShowPasswordDialog,
                         [this] { terminate(Cancelled); });
    dialog->openOrShow();
    setManualStepFinish(true);
    return Success;
}

// Renews the reconnect token shortly before the proxy's expiry, so that the viewer doesn't start
// with a stale one. Cancelled is used here for "nothing to renew" and does not mean that the user
// cancelled anything.
int TaskWorkplaceConnect::stepRequestReconnect()
{
    if (!d->connectionInfo) {
        dumpCurrentStep(QStringLiteral("No connectionInfo"), LOG_LEVEL_ERROR);
        return Cancelled;
    }
    const SelvarineRestApi_4_0_0_connectionInfo &info = *d->connectionInfo;
    if (info.proxy.isEmpty()) {
        dumpCurrentStep(QStringLiteral("No proxy"), LOG_LEVEL_INFO);
        return Cancelled;
    }
    if (info.reconnectToken.isEmpty()) {
        dumpCurrentStep(QStringLiteral("No token"), LOG_LEVEL_INFO);
        return Cancelled;
    }
    const QDateTime expiry = info.getProxyExpiredAt();
    if (!expiry.isValid()) {
        dumpCurrentStep(QStringLiteral("No need: no proxy_expired_at"), LOG_LEVEL_WARNING);
        return Cancelled;
    }
    // Ten seconds are kept in reserve. With an expiry of 12:00:30, a check at 12:00:15 compares
    // 12:00:25 and skips the request; at 12:00:20 the two are equal and the token is renewed.
    if (QDateTime::currentDateTimeUtc().addSecs(10) < expiry) {
        dumpCurrentStep(QStringLiteral("No need: has time"), LOG_LEVEL_INFO);
        return Cancelled;
    }

    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Connection to the workplace.")));
    auto *request = new TaskRequestReconnect(TaskRequestReconnect::Params{
        d->getActualApiVersion(true), d->serverUrl, info.reconnectToken, d->gusid});
    QPointer<TaskRequestReconnect> guard = request;
    // runRequest() itself sets manual finish and executes the request, so neither is done here.
    // The handler reads the reply from the request, hence the guarded pointer.
    d->runRequest(request, [this, guard](int result) {
        if (!guard)
            return;
        // A reply that arrived but carries a parsed error counts as a failure too. The token and
        // proxy known so far then stay as they are.
        if (isFailure(result) || isUnknown(result) || guard->isErrorParsed()) {
            dumpCurrentStep(QStringLiteral("Reconnect request failed. Ignore it."),
                            LOG_LEVEL_WARNING);
        } else if (d->connectionInfo) {
            const QString token = guard->getReconnectToken();
            const QString proxy = guard->getProxy();
            // Token and proxy are accepted only as a pair; otherwise a new token could end up
            // beside an old proxy, or the reverse.
            if (token.isEmpty() || proxy.isEmpty()) {
                dumpCurrentStep(QStringLiteral("reconnectToken or/and proxy is empty"),
                                LOG_LEVEL_WARNING);
            } else {
                dumpCurrentStep(QStringLiteral("Update Reconnect token"), LOG_LEVEL_DEBUG);
                // The new pair has to reach each place the launch reads: the shared connection
                // information, the local proxy viewer, and the first found viewer, which is the
                // one stepOpenViewer() starts. A viewer without connection information has nothing
                // to update.
                d->connectionInfo->reconnectToken = token;
                d->connectionInfo->proxy = proxy;
                if (d->proxyViewer)
                    d->proxyViewer->proxy = proxy;
                auto *viewer =
                    d->foundViewers.isEmpty()
                        ? nullptr
                        : dynamic_cast<RemoteViewerConnectionInfo *>(d->foundViewers.first());
                if (viewer) {
                    viewer->connectionInfo.reconnectToken = token;
                    viewer->connectionInfo.proxy = proxy;
                }
            }
        }
        // the launch goes on with whatever token and proxy are known
        finishCurrentStep(toStandard(result));
    });
    return Success;
}

// Adapts the first found viewer to this connection, prepares it, starts it directly or through the
// local proxy program, and logs the command. Every change to the viewer has to come before its
// prepare(), since the paths, arguments and files used afterwards are read from it.
int TaskWorkplaceConnect::stepOpenViewer()
{
    // Nothing ends silently here: every refusal names the program that was to start.
    const auto cannotStart = [this](const TranslatableText &name) {
        d->showFatalError(
            text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Can't start %1."), {name}));
        return Failure;
    };
    // Without a viewer there is no program to name, so the message shows the transport type.
    if (d->foundViewers.isEmpty()) {
        dumpCurrentStep(QStringLiteral("Can't get viewer!"), LOG_LEVEL_ERROR);
        return cannotStart(TranslatableText::noTr(d->transportType));
    }
    RemoteViewerWSP *proxy = d->proxyViewer;
    // The proxy is prepared before the viewer, because its port is written into the viewer's
    // connection information below.
    if (proxy && !proxy->prepare()) {
        dumpCurrentStep(QStringLiteral("Can't prepare WSP!"), LOG_LEVEL_ERROR);
        return cannotStart(proxy->getViewerName());
    }
    RemoteViewer *viewer = d->foundViewers.first();
    auto *withInfo = dynamic_cast<RemoteViewerConnectionInfo *>(viewer);
    if (proxy) {
        // Only a viewer with connection information can be pointed at the local port; any other
        // would bypass the proxy, so the launch is refused.
        if (!withInfo) {
            dumpCurrentStep(QStringLiteral("Not valid viewer!"), LOG_LEVEL_ERROR);
            return cannotStart(viewer->getViewerName());
        }
        SelvarineRestApi_4_0_0_connectionInfo &info = withInfo->connectionInfo;
        // The viewer now talks to the local program, which holds the remote proxy itself, so the
        // viewer must not use that proxy as well.
        info.proxy.clear();
        if (info.transportParams.rds_gateway.isEmpty()) {
            info.host = QStringLiteral("127.0.0.1");
            info.port = QString::number(proxy->port);
            info.transportParams.address = localProxyAddress(proxy->port);
        } else {
            info.transportParams.rds_gateway = localProxyAddress(proxy->port);
        }
    }
    if (d->isKerberosAuth()) {
        if (!withInfo) {
            dumpCurrentStep(QStringLiteral("Not valid viewer!"), LOG_LEVEL_ERROR);
            return cannotStart(viewer->getViewerName());
        }
        // The prompt's values replace the broker's username and password, even when they are
        // empty.
        withInfo->connectionInfo.transportParams.username = d->workplaceUser;
        withInfo->connectionInfo.transportParams.password = d->workplacePassword;
    }
    // The flag may have been cleared by stepSSO(), so a sign-on withdrawn there counts as no SSO
    // here. A count below 1 becomes 5, while a count of 3 is left alone.
    if (!d->ssoEnabled
        && SelvarineRestApi::transportToFeature(d->transportType) == SelvarineRestApi::VOKATransport
        && dynamic_cast<RemoteViewerSelvarineSPICE *>(viewer) && viewer->reconnectionAttempts < 1) {
        dumpCurrentStep(QStringLiteral("Enable reconnection for VOKA without SSO"), LOG_LEVEL_INFO);
        viewer->reconnectionAttempts = 5;
    }
    // The cookie has to be set before the next test, which reads it from the viewer, and before
    // prepare().
    viewer->ssaCookie = d->ssaCookie;
    // A ZOLT connection keeps its attempts only in the own RDP viewer with a session cookie. With
    // 3 attempts, that pair keeps 3; a missing cookie or another viewer brings them to 0.
    if (withInfo && withInfo->connectionInfo.isTypeZOLT() && viewer->reconnectionAttempts > 0
        && !(dynamic_cast<RemoteViewerSelvarineRDP *>(viewer) && !viewer->ssaCookie.isEmpty())) {
        dumpCurrentStep(QStringLiteral("Disable reconnection for ZOLT"), LOG_LEVEL_INFO);
        viewer->reconnectionAttempts = 0;
    }
    if (!viewer->prepare()) {
        dumpCurrentStep(QStringLiteral("Can't prepare viewer!"), LOG_LEVEL_ERROR);
        return cannotStart(viewer->getViewerName());
    }
    if (const auto *freeRdp = dynamic_cast<const RemoteViewerFreeRDP *>(viewer))
        dumpCurrentStep(
            QStringLiteral("Params prepared for FreeRDP %1").arg(freeRdp->freeRdp3Syntax ? 3 : 2),
            LOG_LEVEL_INFO);

    // Real and loggable arguments are kept in separate lists from here on: the first go to the
    // program, the others only to the log.
    QString program = viewer->executablePath;
    QStringList arguments = viewer->arguments;
    QStringList logArguments = viewer->logArguments;
    QStringList unencryptedLogArguments = viewer->unencryptedLogArguments;
    if (proxy) {
        // the proxy program carries the viewer as its trailing command
        program = proxy->executablePath;
        // Proxy arguments "-p" and a viewer "/usr/bin/v" with "-f" give the argument list "-p
        // /usr/bin/v -f".
        arguments = proxy->arguments + QStringList(viewer->executablePath) + viewer->arguments;
        logArguments =
            proxy->logArguments + QStringList(viewer->executablePath) + viewer->logArguments;
        // Either half falls back to its ordinary log arguments when it has no unencrypted form, so
        // the logged line still shows the complete command.
        if (!proxy->logArguments.isEmpty() || !viewer->unencryptedLogArguments.isEmpty()) {
            unencryptedLogArguments =
                (proxy->unencryptedLogArguments.isEmpty() ? proxy->logArguments
                                                          : proxy->unencryptedLogArguments)
                + QStringList(viewer->executablePath)
                + (viewer->unencryptedLogArguments.isEmpty() ? viewer->logArguments
                                                             : viewer->unencryptedLogArguments);
        }
    }
    // Stays 0 unless the start succeeds and reports a process id.
    qint64 pid = 0;
    // the proxy program gets the socket that the proxy viewer listens on
    const bool started = proxy ? proxy->startDetached(program, arguments, &pid)
                               : QProcess::startDetached(program, arguments, QString(), &pid);
    // The own viewer's parameter file holds the URL with its secrets, and only the program it
    // was written for removes it.
    if (!started && dynamic_cast<RemoteViewerSelvarineRDP *>(viewer)
        && !viewer->tmpFilePath.isEmpty())
        QFile::remove(viewer->tmpFilePath);

    // Only the masked copies are logged, never what the programs received.
    if (proxy && !proxy->fileData.isEmpty() && !proxy->tmpFilePath.isEmpty())
        dumpCurrentStep(fileBlock(QStringLiteral("FILE: "), proxy->tmpFilePath, proxy->logFileData),
                        LOG_LEVEL_INFO);
    // At most one block is logged for the viewer's file, with the unencrypted form preferred. In
    // the other case fileData only tells whether there was a file; the text comes from
    // logFileData.
    if (!viewer->tmpFilePath.isEmpty()) {
        if (!viewer->unencryptedLogFileData.isEmpty())
            dumpCurrentStep(fileBlock(QStringLiteral("Unencrypted FILE: "), viewer->tmpFilePath,
                                      viewer->unencryptedLogFileData),
                            LOG_LEVEL_INFO);
        else if (!viewer->fileData.isEmpty())
            dumpCurrentStep(
                fileBlock(QStringLiteral("FILE: "), viewer->tmpFilePath, viewer->logFileData),
                LOG_LEVEL_INFO);
    }
    // One flag picks both the status label and the argument list, so the two can't disagree. When
    // both lists are empty, no start line is logged.
    const bool unencrypted = !unencryptedLogArguments.isEmpty();
    if (unencrypted || !logArguments.isEmpty()) {
        const QString status = !started ? QStringLiteral("FAILED")
                               : unencrypted
                                   ? QStringLiteral("Unencrypted STARTED [PID:%1]").arg(pid)
                                   : QStringLiteral("STARTED [PID:%1]").arg(pid);
        // The three-argument arg() fills all places in one pass, so a percent sign followed by
        // digits in a path or argument is not mistaken for a placeholder.
        dumpCurrentStep(
            QStringLiteral("%1 %2 %3")
                .arg(status, program,
                     (unencrypted ? unencryptedLogArguments : logArguments).join(QLatin1Char(' '))),
            started ? LOG_LEVEL_INFO : LOG_LEVEL_CRITICAL);
    }
    // The busy dialog closes on success and failure alike, before a possible error box. The log is
    // already written by then, so a failed start is recorded too. Behind a proxy the message names
    // the proxy program, since that is what was started.
    d->closeOperationDialog();
    if (!started)
        return cannotStart(TranslatableText::noTr(program));
    if (d->isSupported(SelvarineRestApi::SessionIdFeature, true))
        dumpCurrentStep(QStringLiteral("GUSID [%1], URSI [%2]").arg(d->gusid, d->ursi),
                        LOG_LEVEL_INFO);
    // Success means that the process was started; whether the viewer then reaches the workplace is
    // not known here.
    return Success;
}
