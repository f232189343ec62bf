/*
 * Starts the tasks that open or restart a workplace and holds the values that belong to an open
 * connection. The connect task is remembered, so it can be asked for later and is terminated with
 * this object; the restart task is only returned to the caller. Transport, ticket and scrambler
 * are plain storage: their setters emit nothing, and workplaceConnect() uses its own argument
 * instead of the stored transport.
 */
#include "workplaceconnection.h"

#include "taskworkplacechangestate.h"
#include "taskworkplaceconnect.h"
#include "workplace.h"

#include <QPointer>

class WorkplaceConnectionPrivate
{
public:
    WorkplaceConnectionPrivate(WorkplaceConnection *owner, Workplace *workplace)
        : q(owner)
        , workplace(workplace)
    {
    }

    WorkplaceConnection *q;
    // Neither the workplace nor the task is owned here. A QPointer turns null when its object is
    // deleted, so getWorkplace() and getTaskWorkplaceConnect() can return null.
    QPointer<Workplace> workplace;
    WorkplaceTransport transport;
    QString ticket;
    QString scrambler;
    QPointer<TaskWorkplaceConnect> connectTask;
};

WorkplaceConnection::WorkplaceConnection(Workplace *workplace, QObject *parent)
    : QObject(parent)
    , d(new WorkplaceConnectionPrivate(this, workplace))
{
}

WorkplaceConnection::~WorkplaceConnection()
{
    // Runs in the destructor's body because `d`, which holds the task pointer, is destroyed only
    // after it.
    terminateWorkplaceConnect();
}

Workplace *WorkplaceConnection::getWorkplace() const
{
    return d->workplace;
}

TaskWorkplaceConnect *WorkplaceConnection::workplaceConnect(const WorkplaceTransport &transport,
                                                            bool flag)
{
    const TaskWorkplaceConnect::Params params{d->workplace, transport, flag};
    d->connectTask = new TaskWorkplaceConnect(params);
    // A second guard on this very task: if execute() leads to its deletion, the caller gets null
    // instead of a dangling pointer, and `d` is not needed after the call.
    QPointer<TaskWorkplaceConnect> task = d->connectTask;
    task->execute();
    return task;
}

TaskWorkplaceConnect *WorkplaceConnection::getTaskWorkplaceConnect() const
{
    return d->connectTask;
}

void WorkplaceConnection::terminateWorkplaceConnect()
{
    // The first test covers a task never started or already deleted, the second one that has ended
    // but still exists; in both cases the call does nothing.
    if (d->connectTask && d->connectTask->isRunning())
        d->connectTask->terminate(101);
}

TaskWorkplaceChangeState *WorkplaceConnection::changeState()
{
    const TaskWorkplaceChangeState::Params params{d->workplace};
    QPointer<TaskWorkplaceChangeState> task = new TaskWorkplaceChangeState(params);
    task->execute();
    return task;
}

WorkplaceTransport WorkplaceConnection::getTransport() const
{
    return d->transport;
}

void WorkplaceConnection::setTransport(const WorkplaceTransport &transport)
{
    d->transport = transport;
}

QString WorkplaceConnection::getTicket() const
{
    return d->ticket;
}

void WorkplaceConnection::setTicket(const QString &ticket)
{
    d->ticket = ticket;
}

QString WorkplaceConnection::getScrambler() const
{
    return d->scrambler;
}

void WorkplaceConnection::setScrambler(const QString &scrambler)
{
    d->scrambler = scrambler;
}
