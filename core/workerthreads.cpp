#include "workerthreads.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace {

// A thread leaves the list from its own finished(), on its own thread.
QMutex listMutex;
QList<QThread *> list;
// only the thread that runs stopAll() reads and writes it
bool stopping = false;

void remove(QThread *thread)
{
    QMutexLocker locker(&listMutex);
    list.removeAll(thread);
}

} // namespace

void WorkerThreads::start(QThread *thread, QThread::Priority priority)
{
    if (!thread)
        return;
    {
        QMutexLocker locker(&listMutex);
        if (!list.contains(thread))
            list.append(thread);
    }
    // Direct: finished() is emitted on the worker thread before wait() returns, so a thread
    // that has been waited for is no longer listed.
    QObject::connect(thread, &QThread::finished, [thread] { remove(thread); });
    QObject::connect(thread, &QObject::destroyed, [thread] { remove(thread); });
    thread->start(priority);
}

bool WorkerThreads::run(QObject *context, const std::function<void()> &job,
                        const std::function<void()> &done)
{
    QThread *thread = QThread::create(job);
    // The thread object receives its own end, not `context`: a receiver deleted on its thread
    // while the worker thread queues finished() leaves Qt's reference to the slot behind, and
    // the thread object lives until its end has been delivered. At exit the receivers are left
    // alone, as stopAll() says.
    const QPointer<QObject> receiver(context);
    QObject::connect(thread, &QThread::finished, thread, [receiver, done] {
        if (receiver && !isStopping())
            done();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    start(thread);
    if (thread->isRunning() || thread->isFinished())
        return true;
    // never started, so nothing of it runs or is connected any more once it is deleted
    delete thread;
    job();
    QMetaObject::invokeMethod(context, done, Qt::QueuedConnection);
    return false;
}

QList<QThread *> WorkerThreads::running()
{
    QMutexLocker locker(&listMutex);
    return list;
}

bool WorkerThreads::isStopping()
{
    return stopping;
}

void WorkerThreads::stopAll()
{
    // Threads are deleted only on this thread, so the ones listed now stay valid below.
    const QList<QThread *> threads = running();
    if (threads.isEmpty())
        return;
    stopping = true;
    for (QThread *thread : threads) {
        thread->requestInterruption();
        // A worker ends its thread through a queued quit() that only the ended event loop
        // would deliver; a job already past its last step is not cut short by this.
        thread->quit();
    }
    for (QThread *thread : threads)
        thread->wait();
    // Their finished() asked for deleteLater() across threads; the jobs' receivers (dialogs,
    // tasks) are left alone, they go with the application.
    for (QThread *thread : threads)
        QCoreApplication::sendPostedEvents(thread, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A task that waited for a thread ends when the thread is deleted and asks for its own
    // deletion then; one pass delivers nothing that was posted during it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stopping = false;
}
