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
    QUrl url;
    QString fqdn;
    QString portalName;
    QString ipAddress;
};

namespace {

// The record would take a number or a boolean as text; the broker's answer is only understood
// when all three values really are texts.
bool holdsTexts(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const char *key : {"fqdn", "portal_name", "ip_address"}) {
        if (!object.value(QLatin1String(key)).isString())
            return false;
    }
    return true;
}

} // namespace

TaskRequestDiscoverInfo::TaskRequestDiscoverInfo(const Params &params)
    : d(new TaskRequestDiscoverInfoPrivate(this, params))
{
    d->url = SelvarineRestApi(params.brokerVersion)
                 .addAPIPath(params.baseUrl, SelvarineRestApi::DiscoverInfo, {});
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestDiscoverInfo::~TaskRequestDiscoverInfo()
{
    delete d;
}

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
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::GET, params);
    params.url = d->url;
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestDiscoverInfo::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;

    SLVNAPI_discover_info_response reply;
    if (!holdsTexts(request->replyData()) || !reply.fromText(request->replyData()))
        return false;

    d->fqdn = reply.fqdn;
    d->portalName = reply.portal_name;
    d->ipAddress = reply.ip_address;

    dumpCurrentStep(
        QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false))),
        LOG_LEVEL_INFO);
    return true;
}
