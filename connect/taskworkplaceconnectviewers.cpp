/*
 * Carries a workplace connection from the broker's answer to located viewer programs. Two roads
 * fill the list of viewers to search: the connection information, from which a viewer is made and
 * given the session's data, or a transport script, which names the program itself. Both roads meet
 * in the executable search, which looks for one program per run and puts itself back in the step
 * list while another is needed. Viewers move from the search list to the found or the missing
 * list, and each list owns what it holds. The proxy viewer is the exception: it is owned through
 * its own pointer and may merely be queued in a list, so it has to be dropped separately.
 */
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "executablefinder.h"
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "messageparams.h"
#include "remoteviewer.h"
#include "remoteviewerconnectioninfo.h"
#include "remoteviewerfromscript.h"
#include "remoteviewerselvarinerdp.h"
#include "remoteviewerselvarinespice.h"
#include "remoteviewervendrix.h"
#include "remoteviewerwsp.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "settings.h"
#include "taskpreconnectioninfoheartbeat.h"
#include "taskrequestconnectioninfo.h"
#include "taskrequesttransportdata.h"
#include "transportscript.h"
#include "versionnumber.h"
#include "workerthreads.h"
#include "workplace.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QThread>

// Connection information, the transport script and the search for the viewer programs.

namespace {

const char *const Context = "TaskWorkplaceConnect";
// The own viewer in both its modes needs at least this version.
const char *const MinimumViewerVersion = "7.0";
// The viewer's own password prompt takes over when neither the session nor the user gave one.
const char *const PlaceholderPassword = "quelmodi";

// The literals passed in are marked with QT_TRANSLATE_NOOP under the same context name as Context;
// a literal marked under another name would be extracted where this lookup does not search.
TranslatableText text(const char *source, const QList<TranslatableText> &args = {})
{
    return TranslatableText(Context, source, args);
}

// Unpacks and reads the broker's script and logs it, masked: the work of a thread of its own.
ScriptReading readScript(const QString &transportData)
{
    ScriptReading reading;
    // The reference binds to the member just assigned, so the script is not copied again and the
    // lines below read what the caller will receive.
    const TransportScript &script = reading.script = TransportScript::parse(transportData);
    LOG_DEBUG("--- SCRIPT BEGIN ---\n%s\n---  SCRIPT END  ---\n",
              maskFileForLog(script.text).toLocal8Bit().constData());
    LOG_INFO("re_viewer_match.hasMatch() = %d\n", script.hasViewer ? 1 : 0);
    if (script.hasViewer)
        LOG_INFO("FOUND VIEWER: %s\n", script.viewer.toLocal8Bit().constData());
    LOG_INFO("re_viewer_ini_match.hasMatch()) = %d\n", script.hasViewerIni ? 1 : 0);
    if (script.hasViewerIni) {
        // The masked text is kept beside the script because useScript hands it to the viewer as
        // its log copy; the unmasked data travels separately in the script.
        reading.maskedIni = maskFileForLog(script.viewerIni).toLocal8Bit();
        LOG_INFO("FOUND VIEWER_INI\n");
        LOG_DEBUG("--- VIEWER_INI BEGIN ---\n%s\n---  VIEWER_INI END  ---\n",
                  reading.maskedIni.constData());
    }
    return reading;
}

// The broker names the program and the client looks it up and starts it on the broker's file, so
// only a viewer the client knows or one the user has listed is started. A listed name is still
// a plain file name and never one of the programs that would read the file as a program.
bool isAllowedScriptViewer(const QString &name)
{
    // Held in a variable because the log calls below take a bare pointer into it, which must stay
    // valid until each call returns.
    const QByteArray logged = name.toLocal8Bit();
    if (TransportScript::knownViewers().contains(name))
        return true;
    // The tests go from the form of the name to the setting: a name with more than a bare file
    // name in it is refused before anyone looks at what the user has listed.
    if (!TransportScript::isBareProgramName(name)) {
        LOG_ERROR("Refused viewer program [%s]: not a bare file name\n", logged.constData());
        return false;
    }
    const QString setting =
        Settings::globalGroup() + QLatin1Char('/') + Settings::transportScriptViewers();
    // Comes before the look at the user's list, so that listing such a program cannot let it
    // through.
    if (TransportScript::runsItsFile(name)) {
        LOG_ERROR("Refused viewer program [%s]: it would run the connection file as code, "
                  "whatever the setting \"%s\" lists\n",
                  logged.constData(), qUtf8Printable(setting));
        return false;
    }
    if (!Settings::getInstance()->getTransportScriptViewers().contains(name)) {
        LOG_ERROR("Refused viewer program [%s]: not one of the viewers %s; the setting \"%s\" "
                  "may list it\n",
                  logged.constData(),
                  qUtf8Printable(TransportScript::knownViewers().join(QStringLiteral(", "))),
                  qUtf8Printable(setting));
        return false;
    }
    LOG_INFO("Viewer program [%s] listed in the setting \"%s\"\n", logged.constData(),
             qUtf8Printable(setting));
    return true;
}

// Tells which viewers have to meet MinimumViewerVersion. A null pointer gives false, since both
// casts then yield null.
bool isOwnViewer(const RemoteViewer *viewer)
{
    return dynamic_cast<const RemoteViewerSelvarineSPICE *>(viewer)
           || dynamic_cast<const RemoteViewerSelvarineRDP *>(viewer);
}

} // namespace

// Empties the given list and deletes its viewers. A queued proxy viewer loses its place in the
// list but stays alive, so a caller that wants it gone has to call dropProxyViewer as well.
void TaskWorkplaceConnectPrivate::deleteViewers(QList<RemoteViewer *> &list)
{
    for (RemoteViewer *viewer : qAsConst(list)) {
        // the proxy viewer is owned through proxyViewer and may be queued here too
        if (viewer == proxyViewer)
            continue;
        delete viewer;
    }
    list.clear();
}

// The pointer is taken out of all three lists before the delete; an entry left behind would dangle
// and be deleted a second time by deleteViewers.
void TaskWorkplaceConnectPrivate::dropProxyViewer()
{
    if (!proxyViewer)
        return;
    viewers.removeAll(proxyViewer);
    missingViewers.removeAll(proxyViewer);
    foundViewers.removeAll(proxyViewer);
    delete proxyViewer;
    proxyViewer = nullptr;
}

void TaskWorkplaceConnectPrivate::showDataParsingError()
{
    showFatalError(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Data parsing error.")));
}

int TaskWorkplaceConnect::stepRequestConnectionInfo()
{
    if (!d->checkWorkplace())
        return Unknown;
    d->showConnectionText();
    // the broker answers the connection information only once the heartbeat has let go
    if (d->heartbeatTask && d->heartbeatTask->isRunning()) {
        LOG_INFO("Wait for stepPreconnectionInfoHeartbeat finish\n");
        // The interruption is put first and this step a second time behind it, so the request goes
        // out on the second run, when the heartbeat has been told to stop.
        prependSteps({InterruptPreconnectionInfoHeartbeat, RequestConnectionInfo});
        return Cancelled;
    }
    auto *request = new TaskRequestConnectionInfo(
        TaskRequestConnectionInfo::Params{d->getActualApiVersion(true), d->serverUrl,
                                          d->getLastAggregator(), d->ticket, d->scrambler});
    // Kept because the finish handler reads the reply from this member, and gives up when it is
    // empty.
    d->connectionInfoTask = request;
    // Connected before the request is run, so that a ticket arriving early is not missed.
    connect(request, &TaskRequestConnectionInfo::ticketReceived, this,
            &TaskWorkplaceConnect::updateTicket);
    d->runRequest(request, [this](int result) { d->onRequestConnectionInfoFinished(result); });
    return Success;
}

// Turns the reply into viewers ready for the search: errors first, then the session identifiers,
// then the credentials in a working copy, then the removal of steps this connection has no use
// for, and last the viewers themselves. The working copy has to be complete before a viewer is
// created or handed its data, because viewers receive it as it stands at that moment.
void TaskWorkplaceConnectPrivate::onRequestConnectionInfoFinished(int result)
{
    if (!checkWorkplace() || !connectionInfoTask)
        return;
    TaskRequestConnectionInfo *request = connectionInfoTask;
    if (Task::isFailure(result)) {
        // Retry starts over from a fresh pre-connection request and then asks for the connection
        // information again: the step that failed is no longer in the list.
        offerRetryOrFail(request->getResultMsg(), {TaskWorkplaceConnect::RequestPreconnectionInfo,
                                                   TaskWorkplaceConnect::RequestConnectionInfo});
        q->finishCurrentStep(Task::Failure);
        return;
    }
    // An error the broker put into its answer is shown without an offer to retry, and in the
    // broker's own words where it sent any. The step is left unfinished here.
    if (request->isErrorParsed()) {
        const QString error = request->getErrorText();
        showFatalError(error.isEmpty() ? request->getResultMsg() : TranslatableText::noTr(error));
        return;
    }

    const QString replyGusid = request->getGUSID();
    // The first identifier received stays for the whole connection. With "A" stored, a reply of
    // "B" or an empty one is logged and "A" is kept; it is adopted only while nothing is stored.
    if (!gusid.isEmpty() && gusid != replyGusid) {
        LOG_WARNING("Another GUSID in connectionInfo old [%s] new [%s]\n", qUtf8Printable(gusid),
                    qUtf8Printable(replyGusid));
    } else if (gusid.isEmpty() && !replyGusid.isEmpty()) {
        gusid = replyGusid;
        if (mode == 0 && getWorkplace() && getServer()) {
            if (ServerConnection *connection = getServerConnection())
                connection->setGUSID(gusid);
        }
    }
    // Same rule as for the GUSID: the first value stays and a differing one is only logged. This
    // one is not passed on to the server connection.
    const QString replyUrsi = request->getURSI();
    if (!ursi.isEmpty() && ursi != replyUrsi)
        LOG_WARNING("Another URSI in connectionInfo old [%s] new [%s]\n", qUtf8Printable(ursi),
                    qUtf8Printable(replyUrsi));
    else if (ursi.isEmpty() && !replyUrsi.isEmpty())
        ursi = replyUrsi;

    // A repeated request would otherwise add to the viewers of the previous reply. The found
    // viewers are kept on purpose: one located before the reply is used again below.
    deleteViewers(viewers);
    // a proxy viewer of an earlier reply carries that reply's proxy address
    dropProxyViewer();
    connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo(request->getConnectionInfo()));
    // The stored copy keeps the broker's values; the viewers get the filled-in working copy.
    SelvarineRestApi_4_0_0_connectionInfo working = *connectionInfo;

    // No viewer is made for such a provider: the search list was emptied above, and CheckTransport
    // becomes the next step.
    if (!working.isProviderTypeAllowed()) {
        q->prependStep(TaskWorkplaceConnect::CheckTransport);
        q->finishCurrentStep(Task::Success);
        return;
    }

    const SelvarineRestApi::Feature transportFlag =
        SelvarineRestApi::transportToFeature(working.transport);
    // True when the workplace and its server still exist in mode 0; the domain can then come from
    // the session instead of the broker.
    const bool alive = mode == 0 && getWorkplace() && getServer();
    if ((working.isTypeRDP() || working.isTypeRDS() || working.isTypeZOLT()
         || transportFlag == SelvarineRestApi::VOKATransport)
        && isSupported(SelvarineRestApi::AgentSsoFeature, true)) {
        if (alive) {
            ServerConnection *connection = getServerConnection();
            working.transportParams.domain =
                connection ? connection->getAuth().getDomainName() : QString();
        } else if (isSupported(SelvarineRestApi::FullDataFeature, true)) {
            // The pre-connection reply wins over the connection information whenever there is one,
            // even if its domain is empty.
            working.transportParams.domain = connectionInfo->auth.domain_name;
            if (preconnectionInfo)
                working.transportParams.domain =
                    preconnectionInfo->connection_info.auth.domain_name;
        }
    }

    // The direct Vendrix transport keeps the parameters exactly as the broker sent them; the other
    // transports get a user name and a password from the chain of fallbacks below.
    if (transportFlag != SelvarineRestApi::VendrixDirectTransport) {
        SelvarineRestApi_4_0_0_transportParams &params = working.transportParams;
        if (mode == 0) {
            // the session's login, never what the broker put there
            params.username.clear();
            params.password.clear();
            params.username = getConnectedUser();
            params.password = getPassword();
            // A domain is made up only where neither SPICE nor VOKA is used, the agent's sign-on
            // is unsupported and nothing has set a domain so far. On a host whose local domain
            // name is empty, the viewer gets "localdomain".
            if (transportFlag != SelvarineRestApi::SLVNSPICETransport
                && transportFlag != SelvarineRestApi::VOKATransport
                && !isSupported(SelvarineRestApi::AgentSsoFeature, true)
                && params.domain.isEmpty()) {
                params.domain = QHostInfo::localDomainName();
                if (params.domain.isEmpty()) {
                    params.domain = QStringLiteral("localdomain");
                    LOG_WARNING("Failed to find domain\n");
                }
            }
        }
        // The order of fallbacks matters: the session's login in mode 0 (the broker's value
        // otherwise), then the workplace's user, then the environment, and "nobody" last. Each is
        // tried only while the name is still empty, so the viewer is not given an empty name.
        if (params.username.isEmpty())
            params.username = workplaceUser;
        if (params.username.isEmpty())
            params.username = getUserNameFromEnvironment();
        if (params.username.isEmpty()) {
            params.username = QStringLiteral("nobody");
            LOG_WARNING("Failed to find username\n");
        }
        // The password follows the same pattern with fewer sources: what is there already, then
        // the workplace's password, then the placeholder.
        if (params.password.isEmpty())
            params.password = workplacePassword;
        if (params.password.isEmpty()) {
            params.password = QLatin1String(PlaceholderPassword);
            LOG_WARNING("Failed to find password\n");
        }
    }

    // Without an agent address, direct or through the proxy, there is nobody to sign on to, so
    // both features go off and the SSO step goes with them.
    if (!working.agent.api.isEmpty() || !working.agent.proxy.isEmpty()) {
        ssoEnabled = isSSONeeded(working.policies, working.transport);
        const QString version = getActualApiVersion(true);
        const auto policy = SelvarineRestApi_4_3_0_policies::TimeZoneRedirectionPolicy;
        // Where this API version does not know the policy, timeZoneRedirection keeps the value it
        // already had.
        if (SelvarineRestApi_4_3_0_policies::isSupported(policy, version)) {
            bool found = false;
            const QString value =
                SelvarineRestApi_4_3_0_policies::find(working.policies, policy, version, &found)
                    .toLower()
                    .trimmed();
            // Only the exact value "1" switches it on after trimming: " 1 " enables the
            // redirection, while "true" does not.
            timeZoneRedirection = value == QLatin1String("1");
            LOG_INFO("%s %s [%s] %s Timezone redirection\n",
                     qUtf8Printable(SelvarineRestApi_4_3_0_policies::getTypeName(policy)),
                     found ? "found" : "not found, use default", qUtf8Printable(value),
                     timeZoneRedirection ? "enable" : "disable");
        }
        // The SSO step serves both features, so it stays when either of them is on.
        if (!ssoEnabled && !timeZoneRedirection)
            q->removeStepAll(TaskWorkplaceConnect::SSO);
    } else {
        ssoEnabled = false;
        timeZoneRedirection = false;
        q->removeStepAll(TaskWorkplaceConnect::SSO);
    }
    // The SSA step needs an address to talk to, and in mode 1 also a broker with the full data
    // feature; otherwise it is taken out before its turn comes.
    if ((working.ssa.api.isEmpty() && working.ssa.proxy.isEmpty())
        || (mode == 1 && !isSupported(SelvarineRestApi::FullDataFeature, true)))
        q->removeStepAll(TaskWorkplaceConnect::SSA);

    bool created = false;
    // A viewer located before this reply spares the search for a viewer; at most the proxy program
    // is still to be found.
    RemoteViewer *early = foundViewers.isEmpty() ? nullptr : foundViewers.first();
    if (early) {
        // the own RDP viewer reaches the broker's proxy itself
        if (!dynamic_cast<RemoteViewerSelvarineRDP *>(early))
            createProxyViewer(working);
    } else {
        createProxyViewer(working);
        const QString apiVersion = getActualApiVersion(true);
        switch (SelvarineRestApi::transportToFeature(transportType)) {
        case SelvarineRestApi::VendrixDirectTransport:
            // Checked before the viewer is created, because this transport has nothing to start
            // from without the file. The step is not finished here, the error box is shown
            // instead.
            if (connectionInfo->transportParams.configFile.isEmpty()) {
                LOG_ERROR("No configFile for %s\n", qUtf8Printable(transportType));
                showDataParsingError();
                return;
            }
            viewers.append(RemoteViewer::createVendrix(working, apiVersion));
            break;
        case SelvarineRestApi::VOKATransport:
        case SelvarineRestApi::SLVNSPICETransport:
            viewers.append(RemoteViewer::createSelvarineSPICE(working, apiVersion));
            break;
        default:
            viewers.append(RemoteViewer::createSelvarineRDP(working, apiVersion));
            // With this off, the search starts with the viewer instead of the proxy program, and
            // onExecutableFound decides about the proxy once it knows which viewer was found.
            noOwnRdpViewer = false;
            break;
        }
        created = true;
    }

    // The proxy viewer is in neither list at this point; createProxyViewer has already given it
    // its own few values.
    for (RemoteViewer *viewer : foundViewers + viewers)
        handOver(viewer, working);

    // With an early viewer the proxy is the one program left to search, and without a proxy the
    // search would start on an empty list and fail, so its step is removed. A newly created viewer
    // needs neither: it is in the list already.
    if (!created) {
        if (proxyViewer)
            viewers.append(proxyViewer);
        else
            q->removeStepAll(TaskWorkplaceConnect::FindExecutable);
    }
    // Reconnecting takes both a token and a proxy address; with either missing, the step has
    // nothing to send.
    if (connectionInfo->reconnectToken.isEmpty() || connectionInfo->proxy.isEmpty())
        q->removeStepAll(TaskWorkplaceConnect::RequestReconnect);
    q->finishCurrentStep(Task::Success);
}

// Makes a proxy viewer only if the connection asks for one and names its address; otherwise it
// changes nothing, so an old one has to be dropped by the caller beforehand, as the reply handler
// does.
void TaskWorkplaceConnectPrivate::createProxyViewer(
    const SelvarineRestApi_4_0_0_connectionInfo &working)
{
    if (!working.isVdiProxyNeeded() || working.proxy.isEmpty())
        return;
    dropProxyViewer();
    proxyViewer = RemoteViewer::createWSP();
    proxyViewer->gusid = gusid;
    proxyViewer->ursi = ursi;
    // A blank setting, or one of spaces only, leaves the listening host the viewer was created
    // with.
    const QString listenHost = Settings::getInstance()->getVdiProxyIniHost().trimmed();
    if (!listenHost.isEmpty()) {
        LOG_INFO("VdiProxyIniHost %s\n", qUtf8Printable(listenHost));
        proxyViewer->listenHost = listenHost;
    }
    proxyViewer->proxy = working.proxy;
}

// Copies the session's data into a viewer. It may run on a viewer that was filled before, for
// instance one found early, and then overwrites the values.
void TaskWorkplaceConnectPrivate::handOver(RemoteViewer *viewer,
                                           const SelvarineRestApi_4_0_0_connectionInfo &working)
{
    if (!viewer)
        return;
    viewer->gusid = gusid;
    viewer->ursi = ursi;
    viewer->serverId = serverId;
    // Viewers of other kinds have no place for the connection information and are given just the
    // common fields below.
    if (auto *withInfo = dynamic_cast<RemoteViewerConnectionInfo *>(viewer))
        withInfo->connectionInfo = working;
    // Smart card data exists only with a live session, so these fields are left as they are in
    // other cases.
    if (mode == 0 && getWorkplace() && getServer()) {
        if (ServerConnection *connection = getServerConnection()) {
            viewer->smartcardName = connection->getSmartcardName();
            viewer->pin = getPin();
            viewer->smartcardDriverPath = connection->getSmartcardDriverPath();
        }
    }
    viewer->serverUrl = getServerUrl();
    viewer->serverName = connectionInfo->host;
    viewer->workplaceName = getWorkplaceName();
    viewer->workplaceId = getWorkplaceId();
    viewer->connectedUser = getConnectedUser();
    // This is the session's password as it is. The one completed by the fallbacks, placeholder
    // included, travels inside the connection information instead.
    viewer->password = getPassword();
    viewer->transportId = getTransportId();
    viewer->transportName = getTransportName();
    viewer->supportUrl = getSupportUrl();
    viewer->kerberosAuth = isKerberosAuth();
    viewer->reconnectionAttempts = getReconnectionAttempts();
}

int TaskWorkplaceConnect::stepRequestTransportData()
{
    // the session agent's steps never run on the script road
    removeStepAll(SSO);
    removeStepAll(SSA);
    if (!d->checkWorkplace())
        return Unknown;
    d->showConnectionText();
    // Cleared first, so that stepParseTransportData finds nothing, and reports an error, rather
    // than working on the script of an earlier request.
    d->transportData.clear();
    auto *request = new TaskRequestTransportData(
        TaskRequestTransportData::Params{d->serverUrl, d->ticket, d->scrambler});
    d->transportDataTask = request;
    d->runRequest(request, [this](int result) { d->onRequestTransportDataFinished(result); });
    return Success;
}

// Three outcomes: a failed request offers a retry, an error in the answer either ends in a box or
// leads to another request, and a proper answer is stored for the parsing step.
void TaskWorkplaceConnectPrivate::onRequestTransportDataFinished(int result)
{
    if (!checkWorkplace() || !transportDataTask)
        return;
    TaskRequestTransportData *request = transportDataTask;
    if (Task::isFailure(result)) {
        offerRetryOrFail(request->getResultMsg(), {TaskWorkplaceConnect::RequestTransportData});
        q->finishCurrentStep(Task::Failure);
        return;
    }
    if (request->isErrorParsed()) {
        if (!request->isRetryable()) {
            showFatalError(TranslatableText::noTr(request->getErrorText()));
            return;
        }
        // the broker prepares the script; it ends the waiting by answering otherwise
        connectionText = TranslatableText::noTr(request->getErrorText());
        // The broker's text replaces the connection text of the dialog, so the user sees why it
        // takes longer.
        showOperationDialog(connectionText);
        retryDelay = 10;
        // The pair goes to the front of the list and the step ends as a success, so the task
        // continues with the wait and asks again. This goes round for as long as the answer is an
        // error marked as retryable.
        q->prependSteps(
            {TaskWorkplaceConnect::WaitForRetry, TaskWorkplaceConnect::RequestTransportData});
        q->finishCurrentStep(Task::Success);
        return;
    }
    transportData = request->getTransportData();
    q->finishCurrentStep(Task::Success);
}

int TaskWorkplaceConnect::stepParseTransportData()
{
    if (d->transportData.isEmpty()) {
        d->showDataParsingError();
        return Failure;
    }
    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Preparing to start.")));
    // Set before the thread is started: the step returns at once and is finished later from the
    // completion, when the script has been read and accepted.
    setManualStepFinish(true);
    // A script and its file may reach the bound of a quarter MiB: unpacked, read and masked for
    // the log on a thread of their own, so that the window answers meanwhile.
    auto reading = std::make_shared<ScriptReading>();
    if (!WorkerThreads::run(
            this, [reading, data = d->transportData] { *reading = readScript(data); },
            [this, reading] {
                // a refused script's box ends the task when it closes
                if (d->isCompletionAllowed(ParseTransportData) && d->useScript(*reading))
                    finishCurrentStep(Success);
            }))
        LOG_ERROR("The transport script cannot be read on a thread of its own\n");
    return Success;
}

// Turns the script into the one viewer to search. On false the error box is already open and the
// caller must not finish the step.
bool TaskWorkplaceConnectPrivate::useScript(const ScriptReading &reading)
{
    const TransportScript &script = reading.script;
    // All three must hold: a program name, a file for it to open, and a name that passes
    // isAllowedScriptViewer. The emptiness tests come first, so an empty name is not logged as a
    // refused program.
    if (script.viewer.isEmpty() || script.viewerIniData.isEmpty()
        || !isAllowedScriptViewer(script.viewer)) {
        showDataParsingError();
        return false;
    }

    // The own viewer found earlier served only the version report; the program the script
    // names is the one to search and start.
    deleteViewers(viewers);
    deleteViewers(foundViewers);
    deleteViewers(missingViewers);
    // The viewer works with the unmasked data, while the masked text next to it is meant for the
    // log.
    RemoteViewerFromScript *viewer =
        RemoteViewer::createFromScript(script.viewer, script.viewerIniData);
    viewer->logFileData = reading.maskedIni;
    viewers.append(viewer);
    return true;
}

// Searches a single program per run, on a thread of its own. The result arrives in
// onExecutableFound, which queues this step again if another program has to be searched.
int TaskWorkplaceConnect::stepFindExecutable()
{
    if (d->viewers.isEmpty()) {
        LOG_CRITICAL("Empty viewers to find list\n");
        return Failure;
    }
    setManualStepFinish(true);
    d->showOperationDialog(text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Preparing to start.")));

    // The viewer is only looked at here, not taken out: the list goes on owning it while the
    // search runs, and onExecutableFound removes it.
    RemoteViewer *target = d->viewers.first();
    // the proxy program is searched before the viewer it carries
    if (d->proxyViewer && d->noOwnRdpViewer && d->proxyViewer->executablePath.isEmpty())
        target = d->proxyViewer;
    LOG_INFO("Find [%s]\n", qUtf8Printable(target->executableName));

    auto *thread = new QThread;
    d->finderThread = thread;
    d->terminationHelper->add(thread);
    // Created without a parent, because Qt does not move an object that has one to another thread.
    auto *finder = new ExecutableFinder(ExecutableFinder::Params{
        target->executableName, {}, target->queryVersion, target->versionArguments});
    finder->moveToThread(thread);
    // The result is connected before the thread starts, so that even an immediate answer is
    // received.
    d->connectCompletion(
        finder, &ExecutableFinder::finished, FindExecutable,
        [this, target](const ExecutableFinder::Info &info) { d->onExecutableFound(target, info); });
    connect(thread, &QThread::started, finder, &ExecutableFinder::search);
    // The finder is deleted in its own thread, the thread is then told to leave its event loop,
    // and the thread object goes last, after it has really finished. Deleting a running QThread
    // would abort the program.
    connect(finder, &ExecutableFinder::finished, finder, &QObject::deleteLater);
    connect(finder, &ExecutableFinder::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // listed, so that a quit during the version query waits for it instead of leaving it
    WorkerThreads::start(thread);
    return Success;
}

// Sorts the searched viewer into the found or missing list and decides whether another search
// follows. The viewer is checked for being refused first, then for being missing, then for its
// version, and only one that passes reaches the found list.
void TaskWorkplaceConnectPrivate::onExecutableFound(RemoteViewer *viewer,
                                                    const ExecutableFinder::Info &info)
{
    // The task may have ended, or the lists may have been emptied, during the search; the viewer
    // could be gone by then, so it is not touched before both tests.
    if (!q->isRunning())
        return;
    if (viewers.isEmpty()) {
        q->finishTask(Task::Unknown);
        return;
    }
    // The script's name was judged before the search; the file it found may be a link to
    // another program, or a script of an interpreter (pydoc3, jupyter-run), which is the one that
    // would read the connection file. Judged here, before the file is written, and with the
    // viewer still in the list that owns it.
    if (dynamic_cast<const RemoteViewerFromScript *>(viewer) && !info.path.isEmpty()) {
        // Follows links to the real file: if "viewer" is a link to a file called "other", it is
        // "other" that gets judged. The result is empty when the file no longer exists, and that
        // is refused too.
        const QString real = QFileInfo(info.path).canonicalFilePath();
        if (real.isEmpty() || TransportScript::runsItsFile(QFileInfo(real).fileName())) {
            LOG_ERROR("Refused viewer program [%s]: [%s] would run the connection file as code\n",
                      qUtf8Printable(viewer->executableName),
                      qUtf8Printable(real.isEmpty() ? info.path : real));
            showDataParsingError();
            return;
        }
        // A script has a harmless name of its own, so the file's interpreter is looked up as well,
        // since that is the program which would open the connection file.
        const QString interpreter = TransportScript::scriptInterpreter(real);
        if (!interpreter.isEmpty()) {
            LOG_ERROR("Refused viewer program [%s]: [%s], a script of [%s], would run the "
                      "connection file as code\n",
                      qUtf8Printable(viewer->executableName), qUtf8Printable(real),
                      qUtf8Printable(interpreter));
            showDataParsingError();
            return;
        }
    }
    viewer->executablePath = info.path;
    viewer->versionText = info.version;
    viewer->versionAnnouncements = info.announcements;

    // The proxy viewer can come here in two ways: searched ahead of the list, or queued in it.
    // Only in the second case is it the first entry and taken out. It is not put among the missing
    // viewers, as its owner is proxyViewer.
    const bool isProxy = viewer == proxyViewer;
    // the proxy searched ahead of the list leaves the lists as they are
    if (!isProxy || viewers.first() == viewer) {
        viewers.removeFirst();
        if (!isProxy && info.path.isEmpty())
            missingViewers.append(viewer);
    }

    if (info.path.isEmpty()) {
        LOG_INFO("Can't find [%s]\n", qUtf8Printable(viewer->executableName));
        // Another candidate may still be installed, so its search goes to the front of the list
        // and no error is shown yet. A missing proxy program has no substitute and is reported at
        // once.
        if (!isProxy && !viewers.isEmpty()) {
            q->prependStep(TaskWorkplaceConnect::FindExecutable);
            q->finishCurrentStep(Task::Failure);
            return;
        }
        TranslatableText message =
            text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect",
                                   "You need to have installed %1 to connect to this service."),
                 {viewer->getViewerName()});
        TranslatableText informative;
        if (!isProxy && missingViewers.size() > 1) {
            QList<TranslatableText> names;
            for (const RemoteViewer *missing : qAsConst(missingViewers)) {
                const TranslatableText name = missing->getViewerName();
                const bool known = std::any_of(
                    names.cbegin(), names.cend(),
                    [&name](const TranslatableText &other) { return other.isEqual(name); });
                if (!known)
                    names.append(name);
            }
            // Counts different names, not viewers: two missing viewers with the same name leave
            // the message that asks for that one program.
            if (names.size() > 1) {
                message = text(QT_TRANSLATE_NOOP(
                    "TaskWorkplaceConnect",
                    "You need to have installed one of this software to connect to this service."));
                QStringList lines;
                // Here arg replaces just the "%1" at the end and keeps the percent sign before it,
                // so i = 2 gives "- %2". Two names make the lines "- %1" and "- %2", which the
                // names then fill.
                for (int i = 1; i <= names.size(); ++i)
                    lines.append(QStringLiteral("- %%1").arg(i));
                informative = TranslatableText::noTr(lines.join(QLatin1Char('\n')), names);
            }
        }
        showFatalError(message, informative);
        return;
    }

    const QString version =
        viewer->versionText.isEmpty()
            ? QString()
            : QStringLiteral(" version [%1][%2]")
                  .arg(viewer->versionText, viewer->getViewerVersionNumber().toString());
    LOG_INFO("Found [%s] in [%s]%s\n", qUtf8Printable(viewer->executableName),
             qUtf8Printable(viewer->executablePath), qUtf8Printable(version));

    if (isProxy) {
        // The proxy was searched first and the viewer is still waiting in the list, so the search
        // runs once more. If a viewer had been found before, nothing is left to look for.
        if (noOwnRdpViewer && foundViewers.isEmpty())
            q->prependStep(TaskWorkplaceConnect::FindExecutable);
        q->finishCurrentStep(Task::Success);
        return;
    }

    if (isOwnViewer(viewer)) {
        const VersionNumber minimum =
            VersionNumber::fromString(QLatin1String(MinimumViewerVersion)).normalized();
        const bool detected = !viewer->versionText.isEmpty();
        // An unknown version is refused like an old one. The bound itself is accepted: 7.0 passes
        // and 6.9 does not.
        if (!detected
            || VersionNumber::compare(viewer->getViewerVersionNumber().normalized(), minimum) < 0) {
            showFatalError(
                text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect",
                                       "No compatible version of the %1 was found (requires at "
                                       "least %2)."),
                     {viewer->getViewerName(),
                      TranslatableText::noTr(QLatin1String(MinimumViewerVersion))}),
                text(QT_TRANSLATE_NOOP(
                         "TaskWorkplaceConnect",
                         "The current version: %1. Please update your software and try again."),
                     {detected ? TranslatableText::noTr(viewer->versionText)
                               : text(QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "not detected"))}));
            // left the search list and joins no other: nothing else would delete it
            delete viewer;
            return;
        }
    }

    // Reached when the viewer was searched before the proxy program, since the need for a proxy
    // depends on which viewer turned up.
    if (proxyViewer && !noOwnRdpViewer) {
        if (dynamic_cast<RemoteViewerSelvarineRDP *>(viewer)) {
            // the own RDP viewer reaches the broker's proxy itself
            dropProxyViewer();
        } else if (!viewers.contains(proxyViewer)) {
            // Queued just once, so the proxy program is searched in the next run of the step; the
            // viewer below is already settled.
            viewers.append(proxyViewer);
            q->prependStep(TaskWorkplaceConnect::FindExecutable);
        }
    }
    // From here on the found list owns the viewer, which has been in no list since it was taken
    // out above.
    foundViewers.append(viewer);
    q->finishCurrentStep(Task::Success);
}
