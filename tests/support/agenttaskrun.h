#ifndef AGENTTASKRUN_H
#define AGENTTASKRUN_H

#include "task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QtTest>

#include <functional>

// What the caller of a session-agent request sees: the result of its one finished(), and
// whether the task deleted itself afterwards. `read` runs inside the finished() handler, where
// a flow reads the task's getters.
struct AgentTaskRun
{
    int result = -1;
    int finishedCount = 0;
    bool deleted = false;
};

template <typename T>
AgentTaskRun runAgentTask(T *task, const std::function<void(T *)> &read = nullptr,
                          int waitMs = 10000)
{
    AgentTaskRun run;
    QObject::connect(task, &Task::finished, task, [&run, task, read](int result) {
        ++run.finishedCount;
        run.result = result;
        if (read)
            read(task);
    });
    QPointer<T> guard(task);
    task->execute();
    if (!QTest::qWaitFor([&run] { return run.finishedCount > 0; }, waitMs))
        return run;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    run.deleted = QTest::qWaitFor([&guard] { return guard.isNull(); }, 2000);
    return run;
}

#endif // AGENTTASKRUN_H
