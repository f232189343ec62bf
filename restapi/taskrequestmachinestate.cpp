#include "taskrequestmachinestate.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "slvnapi_machine_state_request.h"
#include "slvnapi_machine_state_response.h"

#include <QMap>

const char *const TaskRequestMachineState::actionRestart = "reboot";

class TaskRequestMachineStatePrivate
{
public:
    TaskRequestMachineStatePrivate(TaskRequestMachineState *owner,
                                   const TaskRequestMachineState::Params &params)
        : q(owner)
        , params(params)
    {
    }

    bool parseState(const QByteArray &body);
    bool parseError(const QByteArray &body);

    TaskRequestMachineState *q;
    TaskRequestMachineState::Params params;
    QUrl url;
    bool errorParsed = false;
    int timeout = -1;
};

TaskRequestMachineState::TaskRequestMachineState(const Params &params)
    : d(new TaskRequestMachineStatePrivate(this, params))
{
    const QMap<QString, QString> replacements = {
        {QStringLiteral("{uuid}"), params.workplaceId},
    };
    d->url = SelvarineRestApi(params.brokerVersion)
                 .addAPIPath(params.baseUrl, SelvarineRestApi::MachineState, replacements);
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestMachineState::~TaskRequestMachineState()
{
    delete d;
}

bool TaskRequestMachineState::isErrorParsed() const
{
    return d->errorParsed;
}

int TaskRequestMachineState::getTimeout() const
{
    return d->timeout;
}

void TaskRequestMachineState::createRequest()
{
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::PATCH, params);
    params.url = d->url;
    SLVNAPI_machine_state_request body;
    body.action = d->params.action;
    params.data = body.toText(false);
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestMachineState::isHttpStatusCodeSupported(int code) const
{
    switch (code) {
    case 200:
    case 400:
    case 403:
    case 404:
    case 500:
        return true;
    default:
        return false;
    }
}

bool TaskRequestMachineState::parseReply()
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
        return d->parseState(request->replyData());
    default:
        return false;
    }
}

bool TaskRequestMachineStatePrivate::parseError(const QByteArray &body)
{
    if (!q->readErrorRecord(body))
        return false;
    errorParsed = true;
    return true;
}

bool TaskRequestMachineStatePrivate::parseState(const QByteArray &body)
{
    SLVNAPI_machine_state_response reply;
    if (!reply.fromText(body))
        return false;
    q->dumpCurrentStep(
        q->filterDump(
            QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false)))),
        LOG_LEVEL_INFO);
    q->setErrorDetails(TranslatableText::noTr(reply.message));
    timeout = reply.timeout;
    return true;
}
