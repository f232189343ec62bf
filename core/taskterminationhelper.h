#ifndef TASKTERMINATIONHELPER_H
#define TASKTERMINATIONHELPER_H

#include <QtGlobal>

#include <memory>

class QObject;
class Task;
class TaskTerminationHelperPrivate;

// Kept by a composite task: every sub-task, dialog, window, thread and timer handed to add() is
// ended when the task emits finished(int), so that nothing it started outlives it.
class TaskTerminationHelper
{
public:
    explicit TaskTerminationHelper(Task *task);
    ~TaskTerminationHelper();

    void add(QObject *object);
    void remove(QObject *object);
    void clear();
    void terminate();

private:
    const std::unique_ptr<TaskTerminationHelperPrivate> d;

    Q_DISABLE_COPY(TaskTerminationHelper)
};

#endif // TASKTERMINATIONHELPER_H
