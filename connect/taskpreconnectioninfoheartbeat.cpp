/*
 * Repeats a pre-connection request with a pause between beats, as a task whose steps queue their
 * own successors. The wait step ends when its timer fires, and the heartbeat step ends when the
 * request it started finishes; that handler puts another wait and heartbeat in front of the queue
 * until the count is reached or an interrupt is requested. Both steps share one set of request
 * parameters, so a ticket or aggregator value learned from one beat goes into the next request.
 */
#include "taskpreconnectioninfoheartbeat.h"

#include "selvarinerestapi.h"
#include "taskterminationhelper.h"

#include <QPointer>
#include <QTimer>

class TaskPreconnectionInfoHeartbeatPrivate
{
public:
    TaskPreconnectionInfoHeartbeatPrivate(TaskPreconnectionInfoHeartbeat *owner,
                                          const TaskPreconnectionInfoHeartbeat::Params &params)
        : q(owner)
        , requestParams(params.requestParams)
        , interval(params.interval)
        , count(params.count)
        , terminationHelper(owner)
    {
        requestParams.fullData = false;
    }

    void onRequestFinished(int result);

    TaskPreconnectionInfoHeartbeat *q;
    TaskRequestPreconnectionInfo::Params requestParams;
    int interval;
    int count;
    TaskTerminationHelper terminationHelper;
    QPointer<QTimer> waitTimer;
    QPointer<TaskRequestPreconnectionInfo> requestTask;
    // Counts requests started, not answered, and includes failed ones.
    int requestsDone = 0;
    // Never cleared once set: it lets the running request finish but keeps its handler from
    // queuing another round.
    bool interruptRequested = false;
};

TaskPreconnectionInfoHeartbeat::TaskPreconnectionInfoHeartbeat(const Params &params)
    : d(new TaskPreconnectionInfoHeartbeatPrivate(this, params))
{
}

TaskPreconnectionInfoHeartbeat::~TaskPreconnectionInfoHeartbeat() = default;

bool TaskPreconnectionInfoHeartbeat::requestInterrupt()
{
    if (!isRunning())
        return true;
    // A wait has nothing in flight, so it can end at once; a running request is left to deliver
    // its answer.
    if (getCurrentStep() == Wait) {
        terminate(Success);
        return true;
    }
    d->interruptRequested = true;
    dumpCurrentStep(QStringLiteral("Interrupt requested"), LOG_LEVEL_INFO);
    return false;
}

void TaskPreconnectionInfoHeartbeat::updateTicket(const QString &ticket)
{
    // An unchanged ticket stops here, so ticketReceived is emitted only for a real replacement.
    if (!isRunning() || ticket.isEmpty() || ticket == d->requestParams.ticket)
        return;
    dump(QStringLiteral("Ticket changed from [%1] to [%2]").arg(d->requestParams.ticket, ticket),
         LOG_LEVEL_INFO);
    d->requestParams.ticket = ticket;
    emit ticketReceived(ticket);
}

void TaskPreconnectionInfoHeartbeat::setLastAggregator(const QString &lastAggregator)
{
    d->requestParams.lastAggregator = lastAggregator;
}

void TaskPreconnectionInfoHeartbeat::updateLastAggregator(const QNetworkReply *reply)
{
    if (!reply)
        return;
    // A reply without the header keeps the previous value, but replyFinished is still emitted for
    // it.
    const QString value = SelvarineRestApi::Header::getLastAggregator(reply);
    if (!value.isEmpty())
        d->requestParams.lastAggregator = value;
    emit replyFinished(reply);
}

int TaskPreconnectionInfoHeartbeat::stepWait()
{
    // A child of the task, so that a timeout can never outlive it.
    auto *timer = new QTimer(this);
    d->waitTimer = timer;
    d->terminationHelper.add(timer);
    timer->setSingleShot(true);
    // a coarse timer may fire up to 5 % early, and the broker expects the beats on time
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(d->interval);
    connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    connect(timer, &QTimer::timeout, this, [this] {
        // The task may have ended or moved on by the time the timer fires; finishing then would
        // end the wrong step.
        if (isRunning() && getCurrentStep() == Wait)
            finishCurrentStep(Success);
    });

    setManualStepFinish(true);
    timer->start();
    return Success;
}

int TaskPreconnectionInfoHeartbeat::stepHeartbeat()
{
    auto *request = new TaskRequestPreconnectionInfo(d->requestParams);
    d->requestTask = request;
    d->terminationHelper.add(request);
    connect(request, &TaskNetworkRequest::replyFinished, this,
            &TaskPreconnectionInfoHeartbeat::updateLastAggregator);
    connect(request, &TaskRequestPreconnectionInfo::ticketReceived, this,
            &TaskPreconnectionInfoHeartbeat::updateTicket);
    connect(request, &Task::finished, this, [this](int result) { d->onRequestFinished(result); });

    // Counted before execute(), so the finish handler already sees this beat in the total.
    ++d->requestsDone;
    dumpCurrentStep(QStringLiteral("Retry %1/%2").arg(d->requestsDone).arg(d->count),
                    LOG_LEVEL_INFO);
    setManualStepFinish(true);
    request->execute();
    return Success;
}

void TaskPreconnectionInfoHeartbeatPrivate::onRequestFinished(int result)
{
    if (!q->isRunning() || q->getCurrentStep() != TaskPreconnectionInfoHeartbeat::Heartbeat)
        return;
    if (!interruptRequested) {
        // With a count of 3, beats 1 and 2 each queue another pair and beat 3 queues none. The
        // pair must be queued before the current step finishes, or the task could run out of
        // steps.
        if (requestsDone < count)
            q->prependSteps(
                {TaskPreconnectionInfoHeartbeat::Wait, TaskPreconnectionInfoHeartbeat::Heartbeat});
        else
            q->dumpCurrentStep(QStringLiteral("All %1 retrys are done").arg(count), LOG_LEVEL_INFO);
    }
    // A failed beat is not worth reporting: the next one may well get through.
    q->finishCurrentStep(Task::toStandard(result));
}
