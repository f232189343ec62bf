#ifndef AGENTTASKRUN_H
#define AGENTTASKRUN_H

#include "taskrun.h"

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
    run.deleted = runTaskToItsEnd(
        task, run.finishedCount,
        [&run, task, read](int result) {
            run.result = result;
            if (read)
                read(task);
        },
        waitMs);
    return run;
}

#endif // AGENTTASKRUN_H
