#include "taskworkplaceconnect.h"

#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "taskrequestenable.h"
#include "taskterminationhelper.h"
#include "workplace.h"

#include <QNetworkReply>

class TaskWorkplaceConnectPrivate
{
public:
    TaskWorkplaceConnectPrivate(TaskWorkplaceConnect *owner,
                                const TaskWorkplaceConnect::Params &params)
        : q(owner)
        , params(params)
        , helper(owner)
    {
    }

    ServerConnection *connection() const
    {
        Server *server = params.workplace ? params.workplace->getServer() : nullptr;
        return server ? server->getConnection() : nullptr;
    }

    TaskWorkplaceConnect *q;
    TaskWorkplaceConnect::Params params;
    TaskTerminationHelper helper;
    QString ticket;
    QString scrambler;
};

TaskWorkplaceConnect::TaskWorkplaceConnect(const Params &params)
    : d(new TaskWorkplaceConnectPrivate(this, params))
{
    if (params.workplace)
        setInfo(QStringLiteral("Workplace=%1 Transport=%2")
                    .arg(params.workplace->getId(), params.transportId));
}

TaskWorkplaceConnect::~TaskWorkplaceConnect() = default;

TaskWorkplaceConnect::Params TaskWorkplaceConnect::getParams() const
{
    return d->params;
}

QString TaskWorkplaceConnect::getTicket() const
{
    return d->ticket;
}

QString TaskWorkplaceConnect::getScrambler() const
{
    return d->scrambler;
}

int TaskWorkplaceConnect::stepEnable()
{
    ServerConnection *connection = d->connection();
    if (!connection || connection->getToken().isEmpty()) {
        dumpCurrentStep(QStringLiteral("Workplace, server or session is gone"), LOG_LEVEL_ERROR);
        setFinalResult(Failure);
        return Failure;
    }
    Server *server = d->params.workplace->getServer();

    const TaskRequestEnable::Params params{server->getVersion(),           server->getFullUrl(),
                                           d->params.workplace->getId(),   d->params.transportId,
                                           connection->getToken(),         connection->getGUSID(),
                                           connection->getLastAggregator()};
    auto *request = new TaskRequestEnable(params);
    d->helper.add(request);
    connect(request, &TaskNetworkRequest::replyFinished, this, [this](const QNetworkReply *reply) {
        if (ServerConnection *current = d->connection())
            current->updateLastAggregator(SelvarineRestApi::Header::getLastAggregator(reply));
    });
    connect(request, &Task::finished, this, [this, request](int result) {
        if (!isRunning())
            return;
        if (isSuccess(result) && !request->isErrorParsed()) {
            d->ticket = request->getTicket();
            d->scrambler = request->getScrambler();
        } else {
            // the broker's refusal is a failure of the connection, whatever the request's result
            setFinalResult(isSuccess(result) ? int(Failure) : result);
        }
        finishCurrentStep(getResult());
    });

    setManualStepFinish(true);
    request->execute();
    return Success;
}
