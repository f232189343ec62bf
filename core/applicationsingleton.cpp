#include "applicationsingleton.h"

#include <QCoreApplication>
#include <QEvent>

void ApplicationSingletonBase::destroyWithApplication(void (*destroy)())
{
    // Post routines run first thing in the application object's destructor, newest first.
    qAddPostRoutine(destroy);
}

void ApplicationSingletonBase::finishLeftovers()
{
    // A task ended here asks for its deletion through a queued call, which the first pass runs
    // and the second carries out; what those deletions end in turn gets one more round.
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
