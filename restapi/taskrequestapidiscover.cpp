#include "taskrequestapidiscover.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_discover_api.h"

class TaskRequestApiDiscoverPrivate
{
public:
    explicit TaskRequestApiDiscoverPrivate(TaskRequestApiDiscover *owner)
        : q(owner)
    {
    }

    TaskRequestApiDiscover *q;
    QUrl url;
    QUrl baseUrl;
    QString serverVersion;
    QMap<QString, QMap<QString, QString>> serverModules;
};

TaskRequestApiDiscover::TaskRequestApiDiscover(const Params &params)
    : d(new TaskRequestApiDiscoverPrivate(this))
{
    d->baseUrl = params.baseUrl;
    // The discovery path is the same for every broker version, so no version is needed yet.
    d->url = SelvarineRestApi(QString()).addAPIPath(d->baseUrl, SelvarineRestApi::ApiDiscover, {});
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestApiDiscover::~TaskRequestApiDiscover()
{
    delete d;
}

QString TaskRequestApiDiscover::getServerVersion() const
{
    return d->serverVersion;
}

QMap<QString, QMap<QString, QString>> TaskRequestApiDiscover::getServerModules() const
{
    return d->serverModules;
}

void TaskRequestApiDiscover::createRequest()
{
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::GET, params);
    params.url = d->url;

    startRequest(params);
}

bool TaskRequestApiDiscover::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;

    SelvarineRestApi_2_0_0_discover_api reply;
    if (!reply.fromText(request->replyData()))
        return false;

    QMap<QString, QMap<QString, QString>> modules;
    for (const SelvarineRestApi_2_0_0_discover_module &module : qAsConst(reply.modules)) {
        for (const SelvarineRestApi_2_0_0_discover_version &version : module.versions)
            modules[module.id][version.version] = version.url;
    }
    d->serverModules = modules;

    dumpCurrentStep(
        QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false))),
        LOG_LEVEL_INFO);
    d->serverVersion = reply.server.version;
    return true;
}
