#include "taskrequestenable.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_error_response.h"
#include "selvarinerestapi_2_0_0_selvarine_enable_response.h"

#include <QMap>

class TaskRequestEnablePrivate
{
public:
    TaskRequestEnablePrivate(TaskRequestEnable *owner, const TaskRequestEnable::Params &params)
        : q(owner)
        , params(params)
    {
    }

    // Brokers from version 5 on answer with a bare ticket record or an error record by status.
    bool isCurrentFormat() const
    {
        return SelvarineRestApi::compareVersions(params.brokerVersion, QStringLiteral("5")) >= 0;
    }

    bool parseLegacy(const QByteArray &body);
    bool parseCurrent(NetworkRequest *request);

    TaskRequestEnable *q;
    TaskRequestEnable::Params params;
    QUrl url;
    bool errorParsed = false;
    QString ticket;
    QString scrambler;
    QString errorText;
};

TaskRequestEnable::TaskRequestEnable(const Params &params)
    : d(new TaskRequestEnablePrivate(this, params))
{
    const QMap<QString, QString> replacements = {
        {QStringLiteral("___WORKPLACE_ID___"), params.workplaceId},
        {QStringLiteral("___TRANSPORT_ID___"), params.transportId},
    };
    d->url = SelvarineRestApi(params.brokerVersion)
                 .addAPIPath(params.baseUrl, SelvarineRestApi::Enable, replacements);
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestEnable::~TaskRequestEnable()
{
    delete d;
}

bool TaskRequestEnable::isForbidden() const
{
    const int code = getReplyHttpCode();
    return code == 403 || code == 401;
}

bool TaskRequestEnable::isErrorParsed() const
{
    return d->errorParsed;
}

QString TaskRequestEnable::getErrorText() const
{
    return d->errorText;
}

QString TaskRequestEnable::getTicket() const
{
    return d->ticket;
}

QString TaskRequestEnable::getScrambler() const
{
    return d->scrambler;
}

void TaskRequestEnable::createRequest()
{
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::GET, params);
    params.url = d->url;
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestEnable::isHttpStatusCodeSupported(int code) const
{
    if (d->isCurrentFormat() && (code == 400 || code == 403 || code == 404 || code == 500))
        return true;
    return TaskNetworkRequest::isHttpStatusCodeSupported(code);
}

bool TaskRequestEnable::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;
    if (!d->isCurrentFormat())
        return d->parseLegacy(request->replyData());
    return d->parseCurrent(request);
}

bool TaskRequestEnablePrivate::parseLegacy(const QByteArray &body)
{
    SelvarineRestApi_2_0_0_selvarine_enable_response reply;
    if (reply.fromText(body)) {
        q->dumpCurrentStep(
            QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false))),
            LOG_LEVEL_INFO);
        ticket = reply.result.ticket;
        scrambler = reply.result.scrambler;
        return true;
    }

    SelvarineRestApi_2_0_0_error_response error;
    if (error.fromText(body) && error.result != QLatin1String("ok") && !error.error.isEmpty()) {
        q->dumpCurrentStep(
            QStringLiteral("Response to text: %1").arg(QString::fromUtf8(error.toText(false))),
            LOG_LEVEL_INFO);
        errorText = error.error;
        errorParsed = true;
        return true;
    }
    return false;
}

bool TaskRequestEnablePrivate::parseCurrent(NetworkRequest *request)
{
    const int code = q->getReplyHttpCode();
    const QByteArray body = request->replyData();

    if (code == 200) {
        SelvarineRestApi_2_0_0_ticket_scrambler reply;
        if (!reply.fromText(body))
            return false;
        q->dumpCurrentStep(
            q->filterDump(
                QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false)))),
            LOG_LEVEL_INFO);
        ticket = reply.ticket;
        scrambler = reply.scrambler;
        return true;
    }

    if (code == 500 && !request->isReplyContentTypeJson()) {
        errorText = q->getResultMsg(TaskNetworkRequest::ServerError).tr();
        return false;
    }

    if (code == 400 || code == 403 || code == 404 || code == 500) {
        if (!q->readErrorRecord(body, &errorText))
            return false;
        errorParsed = true;
        return true;
    }
    return false;
}
