/*
 * Performs one creation or one poll of a broker-side enable task; whether taskId is empty decides
 * both the URL and the HTTP method. parseReply() copies the record into the private state, where
 * the getters find the task to poll, the wait before doing so and, once the broker has sent them,
 * ticket and scrambler. The delay is brought into range while parsing, so a caller can use it as
 * it is.
 */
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
    bool errorParsed = false;
    QString taskId;
    // Starts with a usable value, so getDelay() is in range even before a reply or after an error
    // record.
    int delay = TaskRequestEnableAsync::DefaultDelay;
    QString ticket;
    QString scrambler;
    QString status;
    QString message;
};

// The slash belongs to the replaced text, so that a creation leaves no dangling one: taskId 42
// inserts /42, while an empty taskId removes placeholder and slash together.
TaskRequestEnableAsync::TaskRequestEnableAsync(const Params &params)
    : d(new TaskRequestEnableAsyncPrivate(this, params))
{
    // the creation addresses the collection, a poll the task itself
    const QMap<QString, QString> replacements = {
        {QStringLiteral("/___TASK_ID___"),
         params.taskId.isEmpty() ? QString() : QLatin1Char('/') + params.taskId},
    };
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::EnableAsync, replacements));
    setReplyStatuses({200, 201}, {401, 403, 404});
}

TaskRequestEnableAsync::~TaskRequestEnableAsync() = default;

bool TaskRequestEnableAsync::isForbidden() const
{
    const int code = getReplyHttpCode();
    return code == 401 || code == 403;
}

bool TaskRequestEnableAsync::isErrorParsed() const
{
    // A failed task can arrive in an ordinary record, which leaves errorParsed false, so the
    // status text is checked too; lower-casing accepts Failed or FAILED as well.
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
    // A poll reads the task; the creation posts what to enable.
    SLVNAPI_enable_async_request body;
    // Filled for a poll too, but only the POST passes the body on.
    body.service = d->params.workplaceId;
    body.transport = d->params.transportId;
    NetworkRequest::Params params = d->params.taskId.isEmpty()
                                        ? requestParams(NetworkRequest::POST, getUrl(), &body)
                                        : requestParams(NetworkRequest::GET, getUrl());
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestEnableAsync::parseReply()
{
    SLVNAPI_enable_async_response reply;
    // The text of an error record goes straight into message, so getMessage() serves both
    // outcomes; the other reply fields then keep their initial values.
    const ReplyRead read =
        readReplyByStatus(reply, &d->message, QStringLiteral("Error parsed. Response to text: %1"));
    d->errorParsed = read == ErrorRecordRead;
    if (read == RecordRead) {
        d->taskId = reply.uuid;
        d->delay = reply.delay;
        // A delay of 0 or -5 becomes 10, 7200 becomes 3600 and 30 stays as it is. The warnings
        // print reply.delay, the value the broker sent.
        if (d->delay <= 0) {
            // the flow waits this long before the next poll: zero or less would poll in a tight
            // loop, or never fire
            dumpCurrentStep(QStringLiteral("Delay %1 is not positive, using %2 seconds")
                                .arg(reply.delay)
                                .arg(DefaultDelay),
                            LOG_LEVEL_WARNING);
            d->delay = DefaultDelay;
        } else if (d->delay > MaxDelay) {
            dumpCurrentStep(QStringLiteral("Delay %1 is above %2 seconds, using %2 seconds")
                                .arg(reply.delay)
                                .arg(MaxDelay),
                            LOG_LEVEL_WARNING);
            d->delay = MaxDelay;
        }
        d->ticket = reply.ticket;
        d->scrambler = reply.scrambler;
        d->status = reply.status;
        d->message = reply.message;
        // The broker's own text is passed on untranslated; an empty one leaves the error details
        // untouched.
        if (!d->message.isEmpty())
            setErrorDetails(TranslatableText::noTr(d->message));
    }
    return read != ReplyNotRead;
}
