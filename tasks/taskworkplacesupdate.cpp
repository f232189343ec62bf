#include "taskworkplacesupdate.h"

#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "taskrequestworkplaces.h"
#include "taskterminationhelper.h"

#include <QNetworkReply>

class TaskWorkplacesUpdatePrivate
{
public:
    TaskWorkplacesUpdatePrivate(TaskWorkplacesUpdate *owner,
                                const TaskWorkplacesUpdate::Params &params)
        : q(owner)
        , params(params)
        , helper(owner)
    {
    }

    void onRequestFinished(TaskRequestWorkplaces *request, int result);

    TaskWorkplacesUpdate *q;
    TaskWorkplacesUpdate::Params params;
    TaskTerminationHelper helper;
    bool manualRefreshing = false;
};

TaskWorkplacesUpdate::TaskWorkplacesUpdate(const Params &params)
    : d(new TaskWorkplacesUpdatePrivate(this, params))
{
    if (params.server)
        setInfo(QStringLiteral("Server=%1").arg(params.server->getId()));
}

TaskWorkplacesUpdate::~TaskWorkplacesUpdate() = default;

TaskWorkplacesUpdate::Params TaskWorkplacesUpdate::getParams() const
{
    return d->params;
}

bool TaskWorkplacesUpdate::isManualRefreshing() const
{
    return d->manualRefreshing;
}

void TaskWorkplacesUpdate::setManualRefreshing(bool manual)
{
    d->manualRefreshing = manual;
}

int TaskWorkplacesUpdate::stepRequestWorkplaces()
{
    Server *server = d->params.server;
    ServerConnection *connection = server ? server->getConnection() : nullptr;
    if (!connection) {
        dumpCurrentStep(QStringLiteral("Server is gone"), LOG_LEVEL_ERROR);
        setFinalResult(Failure);
        return Failure;
    }

    const TaskRequestWorkplaces::Params params{server->getVersion(), server->getFullUrl(),
                                               connection->getToken(), connection->getGUSID(),
                                               connection->getLastAggregator()};
    auto *request = new TaskRequestWorkplaces(params);
    d->helper.add(request);
    connect(request, &TaskNetworkRequest::replyFinished, this, [this](const QNetworkReply *reply) {
        if (d->params.server && d->params.server->getConnection())
            d->params.server->getConnection()->updateLastAggregator(
                SelvarineRestApi::Header::getLastAggregator(reply));
    });
    connect(request, &Task::finished, this,
            [this, request](int result) { d->onRequestFinished(request, result); });

    setManualStepFinish(true);
    emit updateStarted();
    request->execute();
    return Success;
}

void TaskWorkplacesUpdatePrivate::onRequestFinished(TaskRequestWorkplaces *request, int result)
{
    if (!q->isRunning())
        return;

    if (Task::isSuccess(result)) {
        if (params.server)
            params.server->setWorkplaces(request->getWorkplaces());
        emit q->updateFinished(TranslatableText());
        q->finishCurrentStep(result);
        return;
    }

    q->setFinalResult(result);
    const bool forbidden = request->isForbidden();
    emit q->updateFinished(request->getResultMsg());
    q->finishCurrentStep(result);

    // A refused session is over; the logout comes after this task has ended, since it would
    // otherwise end this very task.
    if (forbidden && params.server && params.server->getConnection()) {
        ServerConnection *connection = params.server->getConnection();
        connection->stopRefreshTimer();
        emit q->logouting();
        QMetaObject::invokeMethod(connection, "logout", Qt::QueuedConnection);
    }
}
