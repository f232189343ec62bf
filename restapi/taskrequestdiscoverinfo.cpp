/*
 * Runs a GET within a session and keeps three texts from the reply. createRequest() adds the
 * session headers from the copied parameters, and parseReply() has the raw body checked by
 * holdsTexts() before the record may read it.
 */
#include "taskrequestdiscoverinfo.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "slvnapi_discover_info_response.h"

#include <QJsonDocument>
#include <QJsonObject>

class TaskRequestDiscoverInfoPrivate
{
public:
    TaskRequestDiscoverInfoPrivate(TaskRequestDiscoverInfo *owner,
                                   const TaskRequestDiscoverInfo::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestDiscoverInfo *q;
    TaskRequestDiscoverInfo::Params params;
    QString fqdn;
    QString portalName;
    QString ipAddress;
};

namespace {

// The record would take a number or a boolean as text; the broker's answer is only understood
// when all three values really are texts.
bool holdsTexts(const QByteArray &body)
{
    // A body that is not JSON, or whose top level is not an object, gives an empty object here;
    // the first lookup then finds nothing and the check returns false without special handling.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const char *key : {"fqdn", "portal_name", "ip_address"}) {
        // With texts for fqdn and portal_name but the number 7 for ip_address, the third pass
        // fails. A missing key or a null fails too, while an empty text passes.
        if (!object.value(QLatin1String(key)).isString())
            return false;
    }
    return true;
}

} // namespace

TaskRequestDiscoverInfo::TaskRequestDiscoverInfo(const Params &params)
    : d(new TaskRequestDiscoverInfoPrivate(this, params))
{
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::DiscoverInfo, {}));
}

TaskRequestDiscoverInfo::~TaskRequestDiscoverInfo() = default;

QString TaskRequestDiscoverInfo::getFQDN() const
{
    return d->fqdn;
}

QString TaskRequestDiscoverInfo::getPortalName() const
{
    return d->portalName;
}

QString TaskRequestDiscoverInfo::getIpAddress() const
{
    return d->ipAddress;
}

void TaskRequestDiscoverInfo::createRequest()
{
    NetworkRequest::Params params = requestParams(NetworkRequest::GET, getUrl());
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestDiscoverInfo::parseReply()
{
    SLVNAPI_discover_info_response reply;
    // The fields are assigned only after both checks, so a rejected reply never leaves a partial
    // set behind.
    if (!holdsTexts(replyBody()) || !readReply(reply))
        return false;

    d->fqdn = reply.fqdn;
    d->portalName = reply.portal_name;
    d->ipAddress = reply.ip_address;
    return true;
}
