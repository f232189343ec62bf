/*
 * Asks a server which client version it requires and where to download it, with a single GET. The
 * constructor settles the address, createRequest() uses it, and parseReply() copies the answer
 * into the private object that the getters read.
 */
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
    QString downloadUrl;
    QString availableVersion;
    QString requiredVersion;
};

TaskRequestClientVersion::TaskRequestClientVersion(const Params &params)
    : d(new TaskRequestClientVersionPrivate(this, params))
{
    // Works on a copy, so the stored params keep the address as it was given. Only an empty path
    // is filled in; a path of just "/" is not empty and stays.
    QUrl url = params.url;
    // The call predates the endpoint catalogue: its place is fixed.
    if (url.path(QUrl::FullyDecoded).isEmpty())
        url.setPath(QStringLiteral("/rest/client"));
    setUrl(url);
}

TaskRequestClientVersion::~TaskRequestClientVersion() = default;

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
    startRequest(requestParams(NetworkRequest::GET, getUrl()));
}

bool TaskRequestClientVersion::parseReply()
{
    SelvarineRestApi_2_0_0_client reply;
    if (!readReply(reply))
        return false;
    // Not reached when the read fails, so the strings then stay empty.
    d->downloadUrl = reply.result.downloadUrl;
    d->availableVersion = reply.result.availableVersion;
    d->requiredVersion = reply.result.requiredVersion;
    return true;
}
