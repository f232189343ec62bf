#ifndef TASKWORKPLACECHANGESTATE_H
#define TASKWORKPLACECHANGESTATE_H

#include "task.h"

#include <QPointer>

#include <memory>

class TaskWorkplaceChangeStatePrivate;
class Workplace;

// Restarts one workplace's machine through the broker, after the user has confirmed it, and
// shows the broker's answer.
class TaskWorkplaceChangeState : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Workplace> workplace;
    };

    enum Step {
        AskUser = 0,
        RequestMachineState = 1,
        ShowMessage = 2,
    };
    Q_ENUM(Step)

    enum Result {
        Cancelled = 101,
    };
    Q_ENUM(Result)

    explicit TaskWorkplaceChangeState(const Params &params);
    ~TaskWorkplaceChangeState() override;

    Params getParams() const;
    // The seconds the broker said the state change takes; -1 until it answered.
    int getTimeout() const;

protected:
    Q_INVOKABLE int stepAskUser();
    Q_INVOKABLE int stepRequestMachineState();
    Q_INVOKABLE int stepShowMessage();

private:
    friend class TaskWorkplaceChangeStatePrivate;
    const std::unique_ptr<TaskWorkplaceChangeStatePrivate> d;
};

#endif // TASKWORKPLACECHANGESTATE_H
