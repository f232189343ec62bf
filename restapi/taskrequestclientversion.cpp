#include "taskrequestclientversion.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_client.h"

class TaskRequestClientVersionPrivate
{
public:
    TaskRequestClientVersionPrivate(TaskRequestClientVersion *owner,
                                    const TaskRequestClientVersion::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestClientVersion *q;
    TaskRequestClientVersion::Params params;
    QUrl url;
    QString downloadUrl;
    QString availableVersion;
    QString requiredVersion;
};

TaskRequestClientVersion::TaskRequestClientVersion(const Params &params)
    : d(new TaskRequestClientVersionPrivate(this, params))
{
    d->url = params.url;
    // The call predates the endpoint catalogue: its place is fixed.
    if (d->url.path(QUrl::FullyDecoded).isEmpty())
        d->url.setPath(QStringLiteral("/rest/client"));
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestClientVersion::~TaskRequestClientVersion()
{
    delete d;
}

QString TaskRequestClientVersion::getRequiredVersion() const
{
    return d->requiredVersion;
}

QString TaskRequestClientVersion::getDownloadUrl() const
{
    return d->downloadUrl;
}

void TaskRequestClientVersion::createRequest()
{
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::GET, params);
    params.url = d->url;

    startRequest(params);
}

bool TaskRequestClientVersion::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;

    SelvarineRestApi_2_0_0_client reply;
    if (!reply.fromText(request->replyData()))
        return false;
    dumpCurrentStep(
        QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false))),
        LOG_LEVEL_INFO);
    d->downloadUrl = reply.result.downloadUrl;
    d->availableVersion = reply.result.availableVersion;
    d->requiredVersion = reply.result.requiredVersion;
    return true;
}
