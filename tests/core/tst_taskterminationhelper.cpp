/*
 * Checks how a helper bound to a task ends the objects registered with it once that task finishes
 * or is terminated. Each test starts a task that waits in its single step, registers sub-tasks,
 * widgets, timers, a thread or plain objects, then ends the task and looks at what became of them.
 * Effects such as stopping, closing and disconnecting are checked right after that call, while
 * deletion is checked only once the event loop has turned. Tasks live on the heap because they
 * delete themselves after they end, so QPointer guards are used to observe it.
 */
#include "task.h"
#include "taskterminationhelper.h"

#include <QDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtTest>

// Waits in its only step until finished or terminated from outside.
class WaitingTask : public Task
{
    Q_OBJECT
public:
    enum Step {
        Wait = 0,
    };
    Q_ENUM(Step)

    int terminateCalls = 0;
    // Counts before forwarding, so a test can tell a task that was terminated from one that
    // finished or was simply deleted. Callers that pass no result end the task with Unknown.
    bool terminate(int result = Unknown) override
    {
        ++terminateCalls;
        return Task::terminate(result);
    }

protected:
    Q_INVOKABLE int stepWait()
    {
        // Without this, returning Success would end the step at once and no test would have a
        // running task to work on.
        setManualStepFinish(true);
        return Success;
    }
};

// A composite task: its helper lives as long as the task does.
class ParentTask : public WaitingTask
{
    Q_OBJECT
public:
    TaskTerminationHelper helper{this};
};

// Counts the requests to hide, which hide() and close() both end in.
template <class Base> class HideCounting : public Base
{
public:
    using Base::Base;
    int hideCalls = 0;
    // Counts requests rather than changes of state: hiding an already hidden widget still adds
    // one. A count of 0 therefore proves that the widget was never asked to hide.
    void setVisible(bool visible) override
    {
        if (!visible)
            ++hideCalls;
        Base::setVisible(visible);
    }
};
using CountingWindow = HideCounting<QWidget>;
using CountingDialog = HideCounting<QDialog>;

class TestTaskTerminationHelper : public QObject
{
    Q_OBJECT

private slots:
    void endsEveryKindOfObject();
    void cutsConnectionsToTheTask();
    void addTwiceMovesToTheEnd();
    void forgetsObjectsDeletedOnTheirOwn();
    void removeAndClearKeepObjectsAlive();
    void destructorLeavesObjectsAlone();
    void terminateWithoutTaskCutsAllConnections();
};

void TestTaskTerminationHelper::endsEveryKindOfObject()
{
    auto *parent = new ParentTask;
    QPointer<Task> parentGuard(parent);
    QVERIFY(parent->execute());

    auto *running = new WaitingTask;
    QPointer<WaitingTask> runningGuard(running);
    QVERIFY(running->execute());
    QSignalSpy runningFinished(running, &Task::finished);
    // Registered after execute(), so the helper meets this one running; the next sub-task is never
    // started and covers the other case.
    parent->helper.add(running);

    auto *idle = new WaitingTask;
    QPointer<WaitingTask> idleGuard(idle);
    QSignalSpy idleFinished(idle, &Task::finished);
    parent->helper.add(idle);

    auto *dialog = new CountingDialog;
    QPointer<QDialog> dialogGuard(dialog);
    dialog->show();
    QVERIFY(dialog->isVisible());
    QSignalSpy dialogFinished(dialog, &QDialog::finished);
    parent->helper.add(dialog);

    auto *hiddenDialog = new CountingDialog;
    QPointer<QDialog> hiddenDialogGuard(hiddenDialog);
    parent->helper.add(hiddenDialog);

    auto *visibleWindow = new CountingWindow;
    QPointer<QWidget> visibleWindowGuard(visibleWindow);
    visibleWindow->show();
    parent->helper.add(visibleWindow);

    auto *hiddenWindow = new CountingWindow;
    QPointer<QWidget> hiddenWindowGuard(hiddenWindow);
    parent->helper.add(hiddenWindow);

    // a widget inside a window belongs to that window, not to the task
    QWidget host;
    // Created before host.show(), because Qt shows existing children together with their parent
    // but leaves later ones hidden.
    auto *inner = new CountingWindow(&host);
    host.show();
    QVERIFY(inner->isVisible());
    parent->helper.add(inner);

    QScopedPointer<QThread> worker(QThread::create([] {
        while (!QThread::currentThread()->isInterruptionRequested())
            QThread::msleep(1);
    }));
    worker->start();
    parent->helper.add(worker.data());

    QTimer timer;
    // One minute is far longer than the test runs, so an inactive timer can only mean that it was
    // stopped.
    timer.start(60000);
    parent->helper.add(&timer);

    QObject plain;
    parent->helper.add(&plain);

    // The result 101 is for the parent alone; the running sub-task ends with the default Unknown,
    // as the spy shows below.
    QVERIFY(parent->terminate(101));

    QCOMPARE(runningFinished.count(), 1);
    QCOMPARE(runningFinished.at(0).at(0).toInt(), int(Task::Unknown));
    // The raw pointers are still valid here because deletion is deferred. These reads must stay
    // ahead of the first QTRY_VERIFY, which runs the event loop and lets the objects go.
    QCOMPARE(running->terminateCalls, 1);
    QCOMPARE(idle->terminateCalls, 0);
    QCOMPARE(idleFinished.count(), 0);

    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialogFinished.count(), 1);
    QCOMPARE(hiddenDialog->hideCalls, 0);
    QVERIFY(!visibleWindow->isVisible());
    QCOMPARE(static_cast<CountingWindow *>(visibleWindow)->hideCalls, 1);
    QCOMPARE(hiddenWindow->hideCalls, 0);
    QVERIFY(inner->isVisible());
    QCOMPARE(inner->hideCalls, 0);
    QVERIFY(!timer.isActive());
    // The worker loops until it is asked to stop, so its end proves the request; asking the
    // thread afterwards races with that end, after which Qt reports no request any more.
    QVERIFY(worker->wait(5000));

    // everything that is deleted goes in a later turn of the event loop, the parent too
    QVERIFY(runningGuard && idleGuard && dialogGuard && hiddenDialogGuard);
    QVERIFY(visibleWindowGuard && hiddenWindowGuard && parentGuard);
    QTRY_VERIFY(runningGuard.isNull());
    QTRY_VERIFY(idleGuard.isNull());
    QTRY_VERIFY(dialogGuard.isNull());
    QTRY_VERIFY(hiddenDialogGuard.isNull());
    QTRY_VERIFY(visibleWindowGuard.isNull());
    QTRY_VERIFY(hiddenWindowGuard.isNull());
    QTRY_VERIFY(parentGuard.isNull());
    QVERIFY(worker->wait(5000));
    // The inner widget is still a child of its host after the event loop has run, so it was
    // neither hidden nor deleted.
    QCOMPARE(host.children().size(), 1);
}

void TestTaskTerminationHelper::cutsConnectionsToTheTask()
{
    auto *parent = new ParentTask;
    QPointer<Task> parentGuard(parent);
    QVERIFY(parent->execute());

    auto *sub = new WaitingTask;
    QVERIFY(sub->execute());
    QSignalSpy subFinished(sub, &Task::finished);
    int seenByParent = 0;
    // The parent is the context object, which makes it the receiver of this connection and lets it
    // be cut by receiver. The spy on the same signal is a different receiver and has to survive.
    connect(sub, &Task::finished, parent, [&] { ++seenByParent; });
    parent->helper.add(sub);

    QObject plain;
    int parentHeard = 0;
    int othersHeard = 0;
    connect(&plain, &QObject::objectNameChanged, parent, [&] { ++parentHeard; });
    connect(&plain, &QObject::objectNameChanged, this, [&] { ++othersHeard; });
    parent->helper.add(&plain);

    // Ends the parent the normal way instead of through terminate(), which shows that the helper
    // acts on either ending.
    parent->finishCurrentStep(Task::Success);
    QVERIFY(parent->isFinished());

    // the sub-task's own finished(0) still reaches others, never the parent
    QCOMPARE(subFinished.count(), 1);
    QCOMPARE(seenByParent, 0);
    plain.setObjectName(QStringLiteral("renamed"));
    QCOMPARE(parentHeard, 0);
    QCOMPARE(othersHeard, 1);
    QTRY_VERIFY(parentGuard.isNull());
}

void TestTaskTerminationHelper::addTwiceMovesToTheEnd()
{
    auto *parent = new ParentTask;
    QPointer<Task> parentGuard(parent);
    QVERIFY(parent->execute());

    QStringList order;
    auto *first = new WaitingTask;
    auto *second = new WaitingTask;
    for (WaitingTask *sub : {first, second}) {
        QVERIFY(sub->execute());
        // The slot runs directly inside terminate(), so the order is complete when that call
        // returns.
        connect(sub, &Task::finished, this, [&order, sub, first] {
            order << (sub == first ? QStringLiteral("first") : QStringLiteral("second"));
        });
    }
    parent->helper.add(first);
    parent->helper.add(second);
    // The list goes from first, second to second, first: the repeated add moves the entry instead
    // of duplicating it, hence a single terminate() call on it.
    parent->helper.add(first);

    parent->terminate(101);

    QCOMPARE(order, QStringList({QStringLiteral("second"), QStringLiteral("first")}));
    QCOMPARE(first->terminateCalls, 1);
    QTRY_VERIFY(parentGuard.isNull());
}

void TestTaskTerminationHelper::forgetsObjectsDeletedOnTheirOwn()
{
    auto *parent = new ParentTask;
    QPointer<Task> parentGuard(parent);
    QVERIFY(parent->execute());

    auto *sub = new WaitingTask;
    QPointer<Task> subGuard(sub);
    QVERIFY(sub->execute());
    parent->helper.add(sub);
    auto *timer = new QTimer;
    parent->helper.add(timer);

    // The sub-task goes through its own deferred deletion and the timer through a plain delete, so
    // both are gone before the parent ends. A helper that kept their addresses would touch freed
    // memory in terminate().
    sub->finishCurrentStep(Task::Success);
    QTRY_VERIFY(subGuard.isNull());
    delete timer;

    parent->terminate(101);
    QCOMPARE(parent->terminateCalls, 1);
    QTRY_VERIFY(parentGuard.isNull());
}

void TestTaskTerminationHelper::removeAndClearKeepObjectsAlive()
{
    QTimer removed;
    QTimer cleared;
    auto *sub = new WaitingTask;
    QPointer<Task> subGuard(sub);
    QVERIFY(sub->execute());
    removed.start(60000);
    cleared.start(60000);

    auto *parent = new ParentTask;
    QPointer<Task> parentGuard(parent);
    QVERIFY(parent->execute());
    parent->helper.add(&removed);
    parent->helper.remove(&removed);
    parent->helper.add(sub);
    parent->helper.add(&cleared);
    parent->helper.clear();
    parent->terminate(101);

    QVERIFY(removed.isActive());
    QVERIFY(cleared.isActive());
    QTRY_VERIFY(parentGuard.isNull());
    QVERIFY(subGuard);
    QVERIFY(sub->isRunning());
    QCOMPARE(sub->terminateCalls, 0);

    // Nothing else ends this sub-task once the helper has let go of it, so the test does it to get
    // it deleted.
    sub->terminate(101);
    QTRY_VERIFY(subGuard.isNull());
}

void TestTaskTerminationHelper::destructorLeavesObjectsAlone()
{
    auto *task = new WaitingTask;
    QPointer<Task> guard(task);
    QTimer timer;
    timer.start(60000);
    {
        // The inner scope destroys the helper while the task is still alive and not yet started.
        TaskTerminationHelper helper(task);
        helper.add(&timer);
    }
    QVERIFY(timer.isActive());

    // the helper's connection to the task went with it
    QVERIFY(task->execute());
    task->terminate(101);
    QVERIFY(timer.isActive());
    QTRY_VERIFY(guard.isNull());
}

void TestTaskTerminationHelper::terminateWithoutTaskCutsAllConnections()
{
    auto *task = new WaitingTask;
    TaskTerminationHelper helper(task);
    QObject plain;
    int heard = 0;
    connect(&plain, &QObject::objectNameChanged, this, [&] { ++heard; });
    QTimer timer;
    timer.start(60000);
    helper.add(&plain);
    helper.add(&timer);
    // The helper outlives its task here, so it must notice the deletion and not use the old
    // pointer.
    delete task;

    // With no task left to name as receiver, every connection of the registered object is cut,
    // even the one to this test, which stays intact while the task exists.
    helper.terminate();

    QVERIFY(!timer.isActive());
    plain.setObjectName(QStringLiteral("renamed"));
    QCOMPARE(heard, 0);
}

QTEST_MAIN(TestTaskTerminationHelper)
#include "tst_taskterminationhelper.moc"
