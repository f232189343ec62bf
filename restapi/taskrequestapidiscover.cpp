/*
 * Fetches a broker's version and its table of API modules with a single GET that has no body. The
 * constructor fixes the address, createRequest() starts the exchange, and parseReply() fills the
 * two values that the getters return, which are empty until a reply has been read.
 */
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
    QString serverVersion;
    QMap<QString, QMap<QString, QString>> serverModules;
};

TaskRequestApiDiscover::TaskRequestApiDiscover(const Params &params)
    : d(new TaskRequestApiDiscoverPrivate(this))
{
    // The discovery path is the same for every broker version, so no version is needed yet.
    setUrl(
        SelvarineRestApi(QString()).addAPIPath(params.baseUrl, SelvarineRestApi::ApiDiscover, {}));
}

TaskRequestApiDiscover::~TaskRequestApiDiscover() = default;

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
    startRequest(requestParams(NetworkRequest::GET, getUrl()));
}

bool TaskRequestApiDiscover::parseReply()
{
    SelvarineRestApi_2_0_0_discover_api reply;
    if (!readReply(reply))
        return false;

    // Entries with the same module id are merged, and for a version listed twice the later address
    // replaces the earlier one.
    QMap<QString, QMap<QString, QString>> modules;
    for (const SelvarineRestApi_2_0_0_discover_module &module : qAsConst(reply.modules)) {
        for (const SelvarineRestApi_2_0_0_discover_version &version : module.versions)
            modules[module.id][version.version] = version.url;
    }
    // Reached only after a successful read, so a failed one leaves both values as they were.
    d->serverModules = modules;
    d->serverVersion = reply.server.version;
    return true;
}
