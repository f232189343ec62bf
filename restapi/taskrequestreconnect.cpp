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

    bool parseTokens(const QByteArray &body);
    bool parseError(const QByteArray &body);

    TaskRequestReconnect *q;
    TaskRequestReconnect::Params params;
    QUrl url;
    bool errorParsed = false;
    QString reconnectToken;
    QString proxy;
};

TaskRequestReconnect::TaskRequestReconnect(const Params &params)
    : d(new TaskRequestReconnectPrivate(this, params))
{
    d->url = SelvarineRestApi(params.brokerVersion)
                 .addAPIPath(params.baseUrl, SelvarineRestApi::Reconnect, {});
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestReconnect::~TaskRequestReconnect()
{
    delete d;
}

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

QString TaskRequestReconnect::filterDump(const QString &text) const
{
    return JsonGadget::hideFields(text, {QStringLiteral("token"), QStringLiteral("reconnectToken")},
                                  QStringLiteral("*****"));
}

void TaskRequestReconnect::createRequest()
{
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::POST, params);
    params.url = d->url;
    SLVNAPI_reconnect_request body;
    body.token = d->params.reconnectToken;
    params.data = body.toText(false);
    if (!d->params.gusid.isEmpty())
        params.rawHeaders.insert("X-SLVN-GUSID", d->params.gusid.toLatin1());

    startRequest(params);
}

bool TaskRequestReconnect::isHttpStatusCodeSupported(int code) const
{
    switch (code) {
    case 200:
    case 201:
    case 400:
    case 403:
    case 404:
    case 500:
        return true;
    default:
        return TaskNetworkRequest::isHttpStatusCodeSupported(code);
    }
}

bool TaskRequestReconnect::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;

    switch (getReplyHttpCode()) {
    case 400:
    case 403:
    case 404:
    case 500:
        return d->parseError(request->replyData());
    case 200:
    case 201:
        return d->parseTokens(request->replyData());
    default:
        return false;
    }
}

bool TaskRequestReconnectPrivate::parseError(const QByteArray &body)
{
    if (!q->readErrorRecord(body))
        return false;
    errorParsed = true;
    return true;
}

bool TaskRequestReconnectPrivate::parseTokens(const QByteArray &body)
{
    SLVNAPI_reconnect_response reply;
    if (!reply.fromText(body))
        return false;
    q->dumpCurrentStep(
        q->filterDump(
            QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false)))),
        LOG_LEVEL_INFO);
    reconnectToken = reply.reconnectToken;
    proxy = reply.proxy;
    return true;
}
