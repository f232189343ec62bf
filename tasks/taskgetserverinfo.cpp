/*
 * Probes a server in asynchronous steps: discovery, a version and API check, the client settings
 * and the list of authentication methods. Discovery supplies the version and modules that the
 * check reads, and the version also goes into the two later requests. Each request step starts a
 * child task and returns at once; the matching handler in the private class stores the answer and
 * finishes the step. Settings are written to the Server object, while the version, modules,
 * methods and error details stay here for the getters.
 */
#include "taskgetserverinfo.h"

#include "maskurlforlog.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "taskrequestapidiscover.h"
#include "taskrequestserverauths.h"
#include "taskrequestsettings.h"
#include "versionnumber.h"

namespace {

const char *const MinimumServerVersion = "5.0";

} // namespace

class TaskGetServerInfoPrivate
{
public:
    TaskGetServerInfoPrivate(TaskGetServerInfo *owner, const TaskGetServerInfo::Params &params)
        : q(owner)
        , url(params.url)
        , server(params.server)
    {
    }

    // Meaningful only after discovery has filled serverVersion, because the answer is worked out
    // from that string.
    bool hasClientSettings() const;
    // A request or the server that went while it ran ends the probe with 0; false then.
    bool stillThere(const QObject *request);
    void onDiscoverFinished(int result);
    void onSettingsFinished(int result);
    void onAuthsFinished(int result);

    TaskGetServerInfo *q;
    QUrl url;
    // Not owned: the QPointer turns null if the server is destroyed during a request, so test it
    // before each use.
    QPointer<Server> server;
    QList<ServerAuth> auths;
    // Filled only when discovery fails and its request carries details; failures in later steps
    // leave it untouched.
    TranslatableText errorDetails;
    QPointer<TaskRequestApiDiscover> discoverRequest;
    QString serverVersion;
    QMap<QString, QMap<QString, QString>> modules;
    QPointer<TaskRequestSettings> settingsRequest;
    QPointer<TaskRequestServerAuths> authsRequest;
};

bool TaskGetServerInfoPrivate::hasClientSettings() const
{
    return SelvarineRestApi(serverVersion).isSupported(SelvarineRestApi::ClientSettingsFeature);
}

bool TaskGetServerInfoPrivate::stillThere(const QObject *request)
{
    if (request && server)
        return true;
    // The probe may already have finished by the time a late signal arrives; it must not be
    // finished a second time.
    if (!q->isFinished())
        q->finishTask(Task::Unknown);
    return false;
}

TaskGetServerInfo::TaskGetServerInfo(const Params &params)
    : d(new TaskGetServerInfoPrivate(this, params))
{
    // With a server the info names its id; otherwise it names the URL, and then only in masked
    // form.
    if (params.server)
        setInfo(QStringLiteral("Server=%1").arg(params.server->getId()));
    else
        setInfo(QStringLiteral("URL=%1").arg(maskUrlForLog(params.url)));
}

TaskGetServerInfo::~TaskGetServerInfo() = default;

QString TaskGetServerInfo::getServerVersion() const
{
    return d->serverVersion;
}

QMap<QString, QMap<QString, QString>> TaskGetServerInfo::getServerModules() const
{
    return d->modules;
}

QList<ServerAuth> TaskGetServerInfo::getAuths() const
{
    return d->auths;
}

TranslatableText TaskGetServerInfo::getErrorDetails() const
{
    return d->errorDetails;
}

bool TaskGetServerInfo::terminate(int result)
{
    // The caller lets the probe go: the request under way must not report into it afterwards.
    Task *request = nullptr;
    switch (getCurrentStep()) {
    case RequestApiDiscover:
        request = d->discoverRequest;
        break;
    case RequestSettings:
        request = d->settingsRequest;
        break;
    case RequestServerAuths:
        request = d->authsRequest;
        break;
    default:
        break;
    }
    if (isRunning() && request) {
        // Disconnect comes first: terminating a request that is still connected could emit
        // finished and run the handler, which would finish a step of a probe that is itself being
        // ended.
        request->disconnect();
        request->terminate(Unknown);
    }
    return Task::terminate(result);
}

int TaskGetServerInfo::stepRequestApiDiscover()
{
    d->discoverRequest = new TaskRequestApiDiscover({d->url});
    // Passing this as the context object makes Qt drop the connection when the probe is destroyed,
    // so the lambda cannot run with a dangling pointer.
    connect(d->discoverRequest, &Task::finished, this,
            [this](int result) { d->onDiscoverFinished(result); });
    // Success below only means the request was started; the step itself ends in
    // onDiscoverFinished. The flag is set before execute() so that it already holds if the request
    // finishes at once.
    setManualStepFinish(true);
    d->discoverRequest->execute();
    return Success;
}

void TaskGetServerInfoPrivate::onDiscoverFinished(int result)
{
    if (!stillThere(discoverRequest))
        return;
    if (Task::isFailure(result)) {
        if (discoverRequest->hasErrorDetails())
            errorDetails = discoverRequest->getResultMsg();
        // The final result is recorded before the step is finished. A result that is neither
        // failure nor success stores nothing and is only passed on to finishCurrentStep.
        q->setFinalResult(result);
    } else if (Task::isSuccess(result)) {
        serverVersion = discoverRequest->getServerVersion();
        modules = discoverRequest->getServerModules();
    }
    q->finishCurrentStep(result);
}

int TaskGetServerInfo::stepCheckServerVersion()
{
    const QString required = QString::fromLatin1(MinimumServerVersion);
    dumpCurrentStep(QStringLiteral("Server versions: current[%1], required[%2]")
                        .arg(d->serverVersion, required),
                    LOG_LEVEL_INFO);

    const SelvarineRestApi api(d->serverVersion);
    if (!d->hasClientSettings()) {
        // Such a broker has no policy to ask for: what the user chose to keep is kept.
        removeStepAll(RequestSettings);
        dumpCurrentStep(QStringLiteral("Allow keep Login and Password"), LOG_LEVEL_INFO);
        if (d->server) {
            d->server->setKeepLogin(true);
            d->server->setKeepPassword(true);
        }
    }

    // Strictly less than: 4.9 against the required 5.0 is refused, while 5.0 itself goes on to the
    // API check.
    if (VersionNumber::compare(VersionNumber::fromString(d->serverVersion).normalized(),
                               VersionNumber::fromString(required).normalized())
        < 0) {
        setFinalResult(UnsupportedServerError);
        return UnsupportedServerError;
    }
    const QList<SelvarineRestApi::APIInfo> missed = api.getMissedAPI(d->modules);
    // Every missed API is logged before the refusal, so one run shows the whole list and not just
    // the first gap.
    for (const SelvarineRestApi::APIInfo &info : missed)
        dumpCurrentStep(QStringLiteral("Missed API %1").arg(info.dump()), LOG_LEVEL_CRITICAL);
    if (!missed.isEmpty()) {
        setFinalResult(UnsupportedServerError);
        return UnsupportedServerError;
    }
    return Success;
}

int TaskGetServerInfo::stepRequestSettings()
{
    // Second guard for a version without client settings, for which the version check already
    // removes this step.
    if (!d->hasClientSettings())
        return Unknown;
    // The answer is stored in the server object, so without one there is no point in sending the
    // request.
    if (!d->server) {
        setFinalResult(Unknown);
        return Unknown;
    }
    d->settingsRequest = new TaskRequestSettings({d->serverVersion, d->url});
    connect(d->settingsRequest, &Task::finished, this,
            [this](int result) { d->onSettingsFinished(result); });
    setManualStepFinish(true);
    d->settingsRequest->execute();
    return Success;
}

void TaskGetServerInfoPrivate::onSettingsFinished(int result)
{
    if (!stillThere(settingsRequest))
        return;
    if (Task::isFailure(result))
        q->setFinalResult(result);
    else if (Task::isSuccess(result))
        settingsRequest->setToServer(server);
    q->finishCurrentStep(result);
}

int TaskGetServerInfo::stepRequestServerAuths()
{
    // Cleared before the request so that a failed or empty answer leaves no methods from an
    // earlier run for getAuths().
    d->auths.clear();
    d->authsRequest = new TaskRequestServerAuths({d->url, d->serverVersion});
    connect(d->authsRequest, &Task::finished, this,
            [this](int result) { d->onAuthsFinished(result); });
    setManualStepFinish(true);
    d->authsRequest->execute();
    return Success;
}

void TaskGetServerInfoPrivate::onAuthsFinished(int result)
{
    if (!authsRequest)
        return;
    if (Task::isFailure(result)) {
        q->setFinalResult(result);
    } else if (Task::isSuccess(result)) {
        const QList<ServerAuth> list = authsRequest->getAuths();
        if (list.isEmpty()) {
            q->setFinalResult(TaskGetServerInfo::ParseError);
            // A successful reply with no methods counts as a failure, since it offers no way to
            // log in. Both the final result and the local result change, so that the step too ends
            // with ParseError and not with the request's success.
            result = TaskGetServerInfo::ParseError;
        } else {
            auths = list;
        }
    }
    q->finishCurrentStep(result);
}
