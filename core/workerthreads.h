#ifndef WORKERTHREADS_H
#define WORKERTHREADS_H

#include <QList>
#include <QThread>

#include <functional>

// The short-lived worker threads of the process (a viewer search, a collection for support, an
// HTTP exchange): each is listed from its start until it has finished. At exit the event loop no
// longer runs, so nothing would end or free them; stopAll() does, before the application object
// goes.
class WorkerThreads
{
public:
    // Lists `thread` and starts it; it leaves the list by itself when it has finished.
    static void start(QThread *thread, QThread::Priority priority = QThread::InheritPriority);
    // Runs `job` on a listed thread of its own, then `done` on `context`'s thread, unless
    // `context` is gone by then. Where no thread can be had, `job` runs here at once and `done`
    // follows from the event loop, as it would have; false then, for the caller's log.
    static bool run(QObject *context, const std::function<void()> &job,
                    const std::function<void()> &done);
    static QList<QThread *> running();
    // True while stopAll() runs: whoever a thread's end reaches then must not wait for the
    // event loop, which has ended.
    static bool isStopping();

    // Asks every listed thread to stop, waits until each has finished (a job is bounded by its
    // own time-outs) and then delivers the deletions they left pending, so that the threads,
    // their workers and whatever dies with them are freed, including what a thread's end asked
    // to delete in turn. For the exit routine: the event loop must have ended.
    static void stopAll();
};

#endif // WORKERTHREADS_H
