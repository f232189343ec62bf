#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "logs_cli.h"
#include "serverconnection.h"
#include "taskrequestenable.h"
#include "translatabletext.h"

// Enable, silent re-login, pre-connection information, settings, component information and
// the ticket heartbeat.

void TaskWorkplaceConnectPrivate::stopPreconnectionInfoHeartbeat()
{
}

void TaskWorkplaceConnectPrivate::passLastAggregatorToHeartbeat(const QString &value)
{
    Q_UNUSED(value)
}

void TaskWorkplaceConnectPrivate::passTicketToHeartbeat(const QString &value)
{
    Q_UNUSED(value)
}

// Until the whole enable exists: the synchronous enable of the session's token, without
// re-login or progress.
int TaskWorkplaceConnect::stepRequestEnable()
{
    if (!d->checkWorkplace())
        return Unknown;
    dumpCurrentStep(QStringLiteral("Step RequestEnable is built as the synchronous enable only"),
                    LOG_LEVEL_ERROR);
    ServerConnection *connection = d->getServerConnection();
    if (!connection || connection->getToken().isEmpty()) {
        dumpCurrentStep(QStringLiteral("The session is gone"), LOG_LEVEL_ERROR);
        setFinalResult(Failure);
        return Failure;
    }
    d->showOperationDialog(
        TranslatableText("TaskWorkplaceConnect",
                         QT_TRANSLATE_NOOP("TaskWorkplaceConnect", "Connection to the workplace.")));
    const TaskRequestEnable::Params params{d->getActualApiVersion(true),
                                           d->serverUrl,
                                           d->getWorkplaceId(),
                                           d->getTransportId(),
                                           connection->getToken(),
                                           connection->getGUSID(),
                                           d->getLastAggregator()};
    auto *request = new TaskRequestEnable(params);
    d->enableTask = request;
    d->runRequest(request, [this](int result) {
        if (!d->checkWorkplace())
            return;
        auto *enable = qobject_cast<TaskRequestEnable *>(d->enableTask.data());
        if (!enable)
            return;
        if (isSuccess(result) && !enable->isErrorParsed()) {
            d->ticket = enable->getTicket();
            d->scrambler = enable->getScrambler();
            finishCurrentStep(Success);
            return;
        }
        d->showFatalError(enable->getResultMsg());
    });
    return Success;
}

int TaskWorkplaceConnect::stepLogin()
{
    dumpCurrentStep(QStringLiteral("Step Login is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepRequestPreconnectionInfo()
{
    dumpCurrentStep(QStringLiteral("Step RequestPreconnectionInfo is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepPreconnectionInfoHeartbeatStart()
{
    dumpCurrentStep(QStringLiteral("Step PreconnectionInfoHeartbeatStart is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepRequestSettings()
{
    dumpCurrentStep(QStringLiteral("Step RequestSettings is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepInterruptPreconnectionInfoHeartbeat()
{
    dumpCurrentStep(QStringLiteral("Step InterruptPreconnectionInfoHeartbeat is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepSendComponentInfo()
{
    dumpCurrentStep(QStringLiteral("Step SendComponentInfo is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepWaitForRetry()
{
    dumpCurrentStep(QStringLiteral("Step WaitForRetry is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}
