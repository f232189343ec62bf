/*
 * Holds weak pointers to objects that a task uses and ends them when it finishes, each in the way
 * its type needs. The connections made here have a private receiver object as context; the
 * destructor deletes it, which cuts them before they could call into a helper that is gone.
 * terminate() takes the objects out one by one, so objects added while it runs are ended too.
 */
#include "taskterminationhelper.h"

#include "task.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>

class TaskTerminationHelperPrivate
{
public:
    TaskTerminationHelper *q;
    QPointer<Task> task;
    QPointer<QObject> receiver;
    QList<QPointer<QObject>> objects;
};

TaskTerminationHelper::TaskTerminationHelper(Task *task)
    : d(new TaskTerminationHelperPrivate)
{
    d->q = this;
    d->task = task;
    d->receiver = new QObject;
    if (task)
        QObject::connect(task, &Task::finished, d->receiver.data(), [this] { terminate(); });
}

TaskTerminationHelper::~TaskTerminationHelper()
{
    delete d->receiver.data();
}

void TaskTerminationHelper::add(QObject *object)
{
    if (!object)
        return;
    // Keeps an object added twice to one entry and one connection.
    remove(object);
    // the entry goes as soon as the object does, whoever deletes it
    QObject::connect(object, &QObject::destroyed, d->receiver.data(), [this](QObject *gone) {
        d->objects.erase(std::remove_if(d->objects.begin(), d->objects.end(),
                                        [gone](const QPointer<QObject> &entry) {
                                            // QPointers are already cleared when destroyed() is
                                            // emitted, so the entry is found by being null.
                                            return entry.isNull() || entry.data() == gone;
                                        }),
                         d->objects.end());
    });
    d->objects.append(QPointer<QObject>(object));
}

// Null removes the entries whose objects are gone; clear() and terminate() rely on this to get
// past them.
void TaskTerminationHelper::remove(QObject *object)
{
    d->objects.erase(std::remove_if(d->objects.begin(), d->objects.end(),
                                    [object](const QPointer<QObject> &entry) {
                                        return object ? entry.data() == object : entry.isNull();
                                    }),
                     d->objects.end());
    if (object)
        QObject::disconnect(object, nullptr, d->receiver.data(), nullptr);
}

void TaskTerminationHelper::clear()
{
    while (!d->objects.isEmpty())
        remove(d->objects.first().data());
}

void TaskTerminationHelper::terminate()
{
    // ending an object runs foreign code, which may delete the task and this helper with it
    const QPointer<QObject> alive = d->receiver;
    while (alive && !d->objects.isEmpty()) {
        QPointer<QObject> object = d->objects.first();
        if (!object) {
            remove(nullptr);
            continue;
        }
        // Taken out before it is ended, so that a nested terminate() does not handle it again.
        remove(object.data());
        // whatever the object still emits must not reach the finished task
        QObject::disconnect(object.data(), nullptr, d->task.data(), nullptr);

        if (Task *subTask = qobject_cast<Task *>(object.data())) {
            if (subTask->isRunning())
                subTask->terminate(Task::Unknown);
            // Ending the sub-task emits its finished(), and a receiver may have deleted it.
            if (object)
                object->deleteLater();
        } else if (QDialog *dialog = qobject_cast<QDialog *>(object.data())) {
            // Dialogs are tested before widgets because a QDialog is a QWidget too.
            if (dialog->isVisible())
                dialog->close();
            if (object)
                object->deleteLater();
        } else if (QWidget *widget = qobject_cast<QWidget *>(object.data())) {
            // A widget inside a window is left as it is.
            if (widget->isWindow()) {
                if (widget->isVisible())
                    widget->hide();
                if (object)
                    object->deleteLater();
            }
        } else if (QThread *thread = qobject_cast<QThread *>(object.data())) {
            // A request that the thread's code has to check for; it is neither waited for nor
            // deleted.
            thread->requestInterruption();
        } else if (QTimer *timer = qobject_cast<QTimer *>(object.data())) {
            timer->stop();
        }
    }
}
