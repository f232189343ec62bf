/*
 * Sends the broker a PATCH with an action for one workplace's machine and reads the answer. The
 * constructor fixes the address and the accepted statuses, createRequest() builds body and headers
 * from the stored parameters, and parseReply() leaves its results in the private object, where the
 * getters find them.
 */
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

    TaskRequestMachineState *q;
    TaskRequestMachineState::Params params;
    bool errorParsed = false;
    // Stays -1 unless parseReply() reads a full record; an error record does not touch it.
    int timeout = -1;
};

TaskRequestMachineState::TaskRequestMachineState(const Params &params)
    : d(new TaskRequestMachineStatePrivate(this, params))
{
    const QMap<QString, QString> replacements = {
        {QStringLiteral("{uuid}"), params.workplaceId},
    };
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::MachineState, replacements));
    // Only these statuses are understood; the base's own list does not apply.
    setReplyStatuses({200}, {400, 403, 404, 500});
}

// Defined here because unique_ptr needs the complete private class to delete it.
TaskRequestMachineState::~TaskRequestMachineState() = default;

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
    SLVNAPI_machine_state_request body;
    body.action = d->params.action;
    NetworkRequest::Params params = requestParams(NetworkRequest::PATCH, getUrl(), &body);
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestMachineState::parseReply()
{
    SLVNAPI_machine_state_response reply;
    const ReplyRead read = readReplyByStatus(reply);
    d->errorParsed = read == ErrorRecordRead;
    if (read == RecordRead) {
        setErrorDetails(TranslatableText::noTr(reply.message));
        d->timeout = reply.timeout;
    }
    // An error record also counts as parsed and gives true, so a caller must ask isErrorParsed()
    // before taking the action as accepted.
    return read != ReplyNotRead;
}
