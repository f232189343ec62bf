#include "taskserverconnect.h"

#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "taskrequestapidiscover.h"

#include <QNetworkReply>

class TaskServerConnectPrivate
{
public:
    TaskServerConnectPrivate(TaskServerConnect *owner, const TaskServerConnect::Params &params)
        : q(owner)
        , params(params)
        , helper(owner)
    {
    }

    // Every broker reply may move the session to another aggregator.
    void followLastAggregator(TaskNetworkRequest *request);

    TaskServerConnect *q;
    TaskServerConnect::Params params;
    TaskTerminationHelper helper;
};

void TaskServerConnectPrivate::followLastAggregator(TaskNetworkRequest *request)
{
    QObject::connect(request, &TaskNetworkRequest::replyFinished, q,
                     [this](const QNetworkReply *reply) {
                         if (!params.server || !params.server->getConnection())
                             return;
                         params.server->getConnection()->updateLastAggregator(
                             SelvarineRestApi::Header::getLastAggregator(reply));
                     });
}

TaskServerConnect::TaskServerConnect(const Params &params)
    : d(new TaskServerConnectPrivate(this, params))
{
    if (params.server)
        setInfo(QStringLiteral("Server=%1").arg(params.server->getId()));
}

TaskServerConnect::~TaskServerConnect() = default;

TaskServerConnect::Params TaskServerConnect::getParams() const
{
    return d->params;
}

int TaskServerConnect::stepApiDiscover()
{
    if (!d->params.server) {
        dumpCurrentStep(QStringLiteral("Server is gone"), LOG_LEVEL_ERROR);
        setFinalResult(Failure);
        return Failure;
    }

    auto *request = new TaskRequestApiDiscover({d->params.server->getFullUrl()});
    d->helper.add(request);
    d->followLastAggregator(request);
    connect(request, &Task::finished, this, [this, request](int result) {
        d->helper.remove(request);
        if (!isRunning())
            return;
        if (isSuccess(result) && d->params.server) {
            d->params.server->setVersion(request->getServerVersion());
            d->params.server->setModules(request->getServerModules());
        } else {
            setFinalResult(isSuccess(result) ? int(Failure) : result);
        }
        finishCurrentStep(getResult());
    });
    setManualStepFinish(true);
    request->execute();
    return Success;
}
