#include "applicationsingleton.h"

#include "workerthreads.h"

#include <QCoreApplication>
#include <QEvent>

void ApplicationSingletonBase::destroyWithApplication(void (*destroy)())
{
    // Post routines run first thing in the application object's destructor, newest first.
    qAddPostRoutine(destroy);
}

void ApplicationSingletonBase::finishLeftovers()
{
    // A request the deleted service ended asked its exchange's thread to end, and nothing else
    // would wait for it: it would run on past the application object, holding the framework's
    // network parts and threads into the process's end. Every worker thread still running is
    // waited for here, bounded by its job's own time-outs, and freed with what it held.
    WorkerThreads::stopAll();
    // A task ended here asks for its deletion through a queued call, which the first pass runs
    // and the second carries out; what those deletions end in turn gets one more round.
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
