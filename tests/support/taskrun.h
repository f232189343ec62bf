#ifndef TASKRUN_H
#define TASKRUN_H

#include "task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QtTest>

#include <functional>

// Executes `task` and waits up to `waitMs` for its finished(); each finished() counts in
// `finishedCount` and then reaches `onFinished`, inside the handler, where a flow reads the
// task's getters. Returns whether the task deleted itself after it finished. A task that has not
// finished by then is let go without its handler: its later finished() must not reach
// `finishedCount` and `onFinished`, which live no longer than the caller's frame.
template <typename T>
bool runTaskToItsEnd(T *task, int &finishedCount, const std::function<void(int)> &onFinished,
                     int waitMs)
{
    const QMetaObject::Connection watch =
        QObject::connect(task, &Task::finished, task, [&finishedCount, onFinished](int result) {
            ++finishedCount;
            onFinished(result);
        });
    QPointer<T> guard(task);
    task->execute();
    if (!QTest::qWaitFor([&finishedCount] { return finishedCount > 0; }, waitMs)) {
        QObject::disconnect(watch);
        return false;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QTest::qWaitFor([&guard] { return guard.isNull(); }, 2000);
}

#endif // TASKRUN_H
