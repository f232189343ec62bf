#ifndef TASKWORKPLACECHANGESTATE_H
#define TASKWORKPLACECHANGESTATE_H

#include "task.h"

#include <QPointer>

#include <memory>

class TaskWorkplaceChangeStatePrivate;
class Workplace;

// Restarts one workplace's machine through the broker.
class TaskWorkplaceChangeState : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Workplace> workplace;
    };

    enum Step {
        CheckWorkplace = 0,
    };
    Q_ENUM(Step)

    explicit TaskWorkplaceChangeState(const Params &params);
    ~TaskWorkplaceChangeState() override;

    Params getParams() const;

protected:
    Q_INVOKABLE int stepCheckWorkplace();

private:
    friend class TaskWorkplaceChangeStatePrivate;
    const std::unique_ptr<TaskWorkplaceChangeStatePrivate> d;
};

#endif // TASKWORKPLACECHANGESTATE_H
