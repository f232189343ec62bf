/*
 * Requests the enable with a GET and reads the reply in one of two formats. isCurrentFormat()
 * makes that choice from the broker version alone, in the constructor for the status lists and in
 * parseReply() for the parser, so the two agree. Either parser fills the same ticket, scrambler
 * and error fields. A refusal that the broker explained also makes parseReply() return true, so
 * isErrorParsed() has to be checked before the ticket is used.
 */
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
        // Version 4.9 is below 5 and gets the legacy parser, 5.1 gets the current one.
        return SelvarineRestApi::compareVersions(params.brokerVersion, QStringLiteral("5")) >= 0;
    }

    bool parseLegacy(const QByteArray &body);
    bool parseCurrent();

    TaskRequestEnable *q;
    TaskRequestEnable::Params params;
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
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::Enable, replacements));
    // Reads the parameters through d, which the initialiser list has already set. Only
    // parseCurrent() reads by status, so no lists are set for a legacy broker.
    if (d->isCurrentFormat())
        setReplyStatuses({200}, {400, 403, 404, 500});
}

TaskRequestEnable::~TaskRequestEnable() = default;

bool TaskRequestEnable::isForbidden() const
{
    // Judges the HTTP status alone, so the answer does not depend on whether the body could be
    // parsed.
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
    NetworkRequest::Params params = requestParams(NetworkRequest::GET, getUrl());
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestEnable::parseReply()
{
    if (!getRequest())
        return false;
    if (!d->isCurrentFormat())
        return d->parseLegacy(replyBody());
    return d->parseCurrent();
}

bool TaskRequestEnablePrivate::parseLegacy(const QByteArray &body)
{
    SelvarineRestApi_2_0_0_selvarine_enable_response reply;
    if (q->readReply(reply)) {
        ticket = reply.result.ticket;
        scrambler = reply.result.scrambler;
        return true;
    }

    SelvarineRestApi_2_0_0_error_response error;
    // Reached only when the body did not read as a success record. The result must differ from ok
    // and an error text must be present: result ok with an error text, or another result with an
    // empty one, is no explained refusal, and the step fails.
    if (error.fromText(body) && error.result != QLatin1String("ok") && !error.error.isEmpty()) {
        q->dumpReplyText(QStringLiteral("Response to text: %1"), error.toText(false));
        errorText = error.error;
        errorParsed = true;
        return true;
    }
    return false;
}

bool TaskRequestEnablePrivate::parseCurrent()
{
    // A server error without an error record is the broker's failure, not an answer.
    if (q->getReplyHttpCode() == 500 && !q->getRequest()->isReplyContentTypeJson()) {
        errorText = q->getResultMsg(TaskNetworkRequest::ServerError).tr();
        return false;
    }
    SelvarineRestApi_2_0_0_ticket_scrambler reply;
    // Named through the task, whose friend this part is: the base's names are protected.
    const TaskRequestEnable::ReplyRead read = q->readReplyByStatus(reply, &errorText);
    errorParsed = read == TaskRequestEnable::ErrorRecordRead;
    if (read == TaskRequestEnable::RecordRead) {
        ticket = reply.ticket;
        scrambler = reply.scrambler;
    }
    // False only when neither a ticket record nor an error record could be read.
    return read != TaskRequestEnable::ReplyNotRead;
}
