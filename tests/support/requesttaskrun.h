#ifndef REQUESTTASKRUN_H
#define REQUESTTASKRUN_H

#include "tasknetworkrequest.h"
#include "taskrun.h"

#include <QString>

#include <functional>

// What the caller of a request task sees: the result and the message of its one finished(),
// and whether the task deleted itself afterwards. `read` runs inside the finished() handler,
// where a flow reads the task's getters.
struct RequestTaskRun
{
    int result = -1;
    int finishedCount = 0;
    bool deleted = false;
    QString message;
    bool errorDetails = false;
    int httpCode = -1;
};

// Fills `run` while the task runs, so that a handler of the task's own signals sees how many
// finished() calls came before it.
template <typename T>
void runRequestTask(T *task, RequestTaskRun &run, const std::function<void(T *)> &read = nullptr)
{
    // the wait is long enough for a sanitized build on a busy machine
    run.deleted = runTaskToItsEnd(
        task, run.finishedCount,
        [&run, task, read](int result) {
            run.result = result;
            run.message = task->getResultMsg().noTr();
            run.errorDetails = task->hasErrorDetails();
            run.httpCode = task->getReplyHttpCode();
            if (read)
                read(task);
        },
        60000);
}

template <typename T>
RequestTaskRun runRequestTask(T *task, const std::function<void(T *)> &read = nullptr)
{
    RequestTaskRun run;
    runRequestTask<T>(task, run, read);
    return run;
}

#endif // REQUESTTASKRUN_H
