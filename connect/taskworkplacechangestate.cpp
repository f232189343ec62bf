#include "taskworkplacechangestate.h"

#include "server.h"
#include "serverconnection.h"
#include "workplace.h"

class TaskWorkplaceChangeStatePrivate
{
public:
    TaskWorkplaceChangeStatePrivate(TaskWorkplaceChangeState *owner,
                                    const TaskWorkplaceChangeState::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskWorkplaceChangeState *q;
    TaskWorkplaceChangeState::Params params;
};

TaskWorkplaceChangeState::TaskWorkplaceChangeState(const Params &params)
    : d(new TaskWorkplaceChangeStatePrivate(this, params))
{
    if (params.workplace)
        setInfo(QStringLiteral("Workplace=%1").arg(params.workplace->getId()));
}

TaskWorkplaceChangeState::~TaskWorkplaceChangeState() = default;

TaskWorkplaceChangeState::Params TaskWorkplaceChangeState::getParams() const
{
    return d->params;
}

int TaskWorkplaceChangeState::stepCheckWorkplace()
{
    // A restart needs the workplace, a live session on its server, and the broker's consent.
    Workplace *workplace = d->params.workplace;
    Server *server = workplace ? workplace->getServer() : nullptr;
    ServerConnection *connection = server ? server->getConnection() : nullptr;
    if (!connection || connection->getToken().isEmpty()) {
        dumpCurrentStep(QStringLiteral("Workplace, server or session is gone"), LOG_LEVEL_ERROR);
        setFinalResult(Failure);
        return Failure;
    }
    if (!workplace->isRestartAllowed()) {
        dumpCurrentStep(QStringLiteral("Restart is not allowed [%1]").arg(workplace->getId()),
                        LOG_LEVEL_WARNING);
        setFinalResult(Failure);
        return Failure;
    }
    return Success;
}
