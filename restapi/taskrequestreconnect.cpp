/*
 * Posts the current reconnect token and takes a new token and proxy from the reply. The
 * constructor fixes the address and statuses, createRequest() builds the body and the optional
 * session header, and parseReply() stores the results for the getters.
 */
#include "taskrequestreconnect.h"

#include "jsongadget.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "slvnapi_reconnect_request.h"
#include "slvnapi_reconnect_response.h"

class TaskRequestReconnectPrivate
{
public:
    TaskRequestReconnectPrivate(TaskRequestReconnect *owner,
                                const TaskRequestReconnect::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestReconnect *q;
    TaskRequestReconnect::Params params;
    bool errorParsed = false;
    QString reconnectToken;
    QString proxy;
};

TaskRequestReconnect::TaskRequestReconnect(const Params &params)
    : d(new TaskRequestReconnectPrivate(this, params))
{
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::Reconnect, {}));
    // Both 200 and 201 count as success; the four others may carry an error record.
    setReplyStatuses({200, 201}, {400, 403, 404, 500});
}

TaskRequestReconnect::~TaskRequestReconnect() = default;

bool TaskRequestReconnect::isErrorParsed() const
{
    return d->errorParsed;
}

QString TaskRequestReconnect::getReconnectToken() const
{
    return d->reconnectToken;
}

QString TaskRequestReconnect::getProxy() const
{
    return d->proxy;
}

QStringList TaskRequestReconnect::secretKeys() const
{
    // the proxy's address is hidden whole: it may carry a ticket anywhere in it
    return {QStringLiteral("proxy")};
}

void TaskRequestReconnect::createRequest()
{
    SLVNAPI_reconnect_request body;
    body.token = d->params.reconnectToken;
    NetworkRequest::Params params = requestParams(NetworkRequest::POST, getUrl(), &body);
    // Without a GUSID the header is left out altogether rather than sent empty.
    if (!d->params.gusid.isEmpty())
        params.rawHeaders.insert("X-SLVN-GUSID", d->params.gusid.toLatin1());

    startRequest(params);
}

bool TaskRequestReconnect::parseReply()
{
    SLVNAPI_reconnect_response reply;
    const ReplyRead read = readReplyByStatus(reply);
    d->errorParsed = read == ErrorRecordRead;
    // a record not read leaves both empty
    d->reconnectToken = reply.reconnectToken;
    d->proxy = reply.proxy;
    // False only when nothing could be read. A refusal gives true with isErrorParsed() set, so
    // token and proxy are worth using only after that check.
    return read != ReplyNotRead;
}
