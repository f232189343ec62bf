#include "taskrequestenableasync.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "slvnapi_enable_async_response.h"

#include <QMap>

class TaskRequestEnableAsyncPrivate
{
public:
    TaskRequestEnableAsyncPrivate(TaskRequestEnableAsync *owner,
                                  const TaskRequestEnableAsync::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestEnableAsync *q;
    TaskRequestEnableAsync::Params params;
    QUrl url;
    bool errorParsed = false;
    QString taskId;
    int delay = TaskRequestEnableAsync::DefaultDelay;
    QString ticket;
    QString scrambler;
    QString status;
    QString message;
};

TaskRequestEnableAsync::TaskRequestEnableAsync(const Params &params)
    : d(new TaskRequestEnableAsyncPrivate(this, params))
{
    // the creation addresses the collection, a poll the task itself
    const QMap<QString, QString> replacements = {
        {QStringLiteral("/___TASK_ID___"),
         params.taskId.isEmpty() ? QString() : QLatin1Char('/') + params.taskId},
    };
    d->url = SelvarineRestApi(params.brokerVersion)
                 .addAPIPath(params.baseUrl, SelvarineRestApi::EnableAsync, replacements);
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestEnableAsync::~TaskRequestEnableAsync()
{
    delete d;
}

bool TaskRequestEnableAsync::isForbidden() const
{
    const int code = getReplyHttpCode();
    return code == 401 || code == 403;
}

bool TaskRequestEnableAsync::isErrorParsed() const
{
    return d->errorParsed || d->status.toLower() == QLatin1String("failed");
}

QString TaskRequestEnableAsync::getTaskId() const
{
    return d->taskId;
}

int TaskRequestEnableAsync::getDelay() const
{
    return d->delay;
}

QString TaskRequestEnableAsync::getTicket() const
{
    return d->ticket;
}

QString TaskRequestEnableAsync::getScrambler() const
{
    return d->scrambler;
}

QString TaskRequestEnableAsync::getMessage() const
{
    return d->message;
}

void TaskRequestEnableAsync::createRequest()
{
    NetworkRequest::Params params;
    if (!d->params.taskId.isEmpty()) {
        SelvarineRestApi_setup(NetworkRequest::GET, params);
    } else {
        SelvarineRestApi_setup(NetworkRequest::POST, params);
        SLVNAPI_enable_async_request body;
        body.service = d->params.workplaceId;
        body.transport = d->params.transportId;
        params.data = body.toText(false);
    }
    params.url = d->url;
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestEnableAsync::isHttpStatusCodeSupported(int code) const
{
    switch (code) {
    case 200:
    case 201:
    case 401:
    case 403:
    case 404:
        return true;
    default:
        return TaskNetworkRequest::isHttpStatusCodeSupported(code);
    }
}

bool TaskRequestEnableAsync::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;

    const int code = getReplyHttpCode();
    const QByteArray body = request->replyData();

    if (code == 401 || code == 403 || code == 404) {
        if (!readErrorRecord(body, &d->message,
                             QStringLiteral("Error parsed. Response to text: %1")))
            return false;
        d->errorParsed = true;
        return true;
    }

    if (code == 200 || code == 201) {
        SLVNAPI_enable_async_response reply;
        if (!reply.fromText(body))
            return false;
        dumpCurrentStep(
            QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false))),
            LOG_LEVEL_INFO);
        d->taskId = reply.uuid;
        d->delay = reply.delay;
        if (d->delay <= 0) {
            // the flow waits this long before the next poll: zero or less would poll in a tight
            // loop, or never fire
            dumpCurrentStep(QStringLiteral("Delay %1 is not positive, using %2 seconds")
                                .arg(reply.delay)
                                .arg(DefaultDelay),
                            LOG_LEVEL_WARNING);
            d->delay = DefaultDelay;
        }
        d->ticket = reply.ticket;
        d->scrambler = reply.scrambler;
        d->status = reply.status;
        d->message = reply.message;
        if (!d->message.isEmpty())
            setErrorDetails(TranslatableText::noTr(d->message));
        return true;
    }
    return false;
}
