/*
 * Checks the tasks that a WorkplaceConnection starts: which one the handle tracks, and how
 * terminating, removing the workplace or destroying the server ends it. ConnectFixture supplies
 * the server, workplace and transport, and startWaiting() leaves a task running at a message box.
 * Ending a task signals at once, so results are compared directly, while the deletion of tasks and
 * boxes follows later and is waited for with the event loop running. Tasks are therefore held in
 * QPointer, which turns null when they are gone.
 */
#include "workplaceconnection.h"

#include "connectfixture.h"
#include "dialogdriver.h"
#include "server.h"
#include "taskworkplacechangestate.h"
#include "taskworkplaceconnect.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QSignalSpy>
#include <QtTest>

// The handle of a workplace starts its connection task and ends it when the workplace goes.
// A broker too old for the client keeps a started task waiting at its message box, so these
// tests hold a running task without depending on later steps of the road.
class TestWorkplaceConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void terminateWithoutTask();
    void connectPassesWorkplaceAndTransport();
    void secondConnectTracked();
    void removalEndsConnection();
    void serverDestructionEndsConnection();
    void changeStateIndependent();

private:
    Workplace *workplace() const;
    // Starts a connection that waits at the box "Unsupported server version.".
    TaskWorkplaceConnect *startWaiting(bool flag = false);

    // Rebuilt for each test, so no server, task or dialog carries over.
    std::unique_ptr<ConnectFixture> fixture;
};

void TestWorkplaceConnection::init()
{
    fixture.reset(new ConnectFixture("7.0"));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    // The version must be lowered before a connection starts, since it is what stops the task at
    // its box.
    fixture->server->setVersion("4.3.1");
}

void TestWorkplaceConnection::cleanup()
{
    fixture.reset();
}

Workplace *TestWorkplaceConnection::workplace() const
{
    return fixture->workplace();
}

TaskWorkplaceConnect *TestWorkplaceConnection::startWaiting(bool flag)
{
    // The caller does not own the returned task, which may be deleted once it has finished; keep
    // it in a QPointer.
    return workplace()->getConnection()->workplaceConnect(fixture->transport(), flag);
}

void TestWorkplaceConnection::terminateWithoutTask()
{
    WorkplaceConnection *handle = workplace()->getConnection();
    QVERIFY(!handle->getTaskWorkplaceConnect());
    // Terminating must be harmless when nothing was started, and again below when the task has
    // already ended by itself.
    handle->terminateWorkplaceConnect();

    // without a transport id the task waits at "Procotol is not set."
    QPointer<TaskWorkplaceConnect> task = handle->workplaceConnect(WorkplaceTransport(), false);
    QVERIFY(task && task->isRunning());
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Procotol is not set."));
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QTRY_VERIFY(task.isNull());
    handle->terminateWorkplaceConnect();
    // The handle must not keep a pointer to the deleted task.
    QVERIFY(!handle->getTaskWorkplaceConnect());
}

void TestWorkplaceConnection::connectPassesWorkplaceAndTransport()
{
    WorkplaceConnection *handle = workplace()->getConnection();
    QPointer<TaskWorkplaceConnect> task = startWaiting(true);
    QVERIFY(task && task->isRunning());
    QCOMPARE(handle->getTaskWorkplaceConnect(), task.data());
    QCOMPARE(task->getMode(), 0);
    QVERIFY(task->getFlag());
    QCOMPARE(task->getInfo(), QStringLiteral("Workplace=w1"));
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.title(), QStringLiteral("Desk"));

    // The spy has to be connected before the call, because finished is emitted while
    // terminateWorkplaceConnect() is still running.
    QSignalSpy finished(task.data(), &Task::finished);
    handle->terminateWorkplaceConnect();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(TaskWorkplaceConnect::Cancelled));
    QVERIFY(box.waitForDeleted());
    QTRY_VERIFY(task.isNull());
}

void TestWorkplaceConnection::secondConnectTracked()
{
    WorkplaceConnection *handle = workplace()->getConnection();
    QPointer<TaskWorkplaceConnect> first = startWaiting();
    QPointer<TaskWorkplaceConnect> second = startWaiting();
    QVERIFY(first && second && first != second);
    // The handle tracks only the latest task. Starting a second one neither ends nor replaces the
    // first, which runs on without being tracked.
    QCOMPARE(handle->getTaskWorkplaceConnect(), second.data());

    QSignalSpy secondFinished(second.data(), &Task::finished);
    handle->terminateWorkplaceConnect();
    QCOMPARE(secondFinished.count(), 1);
    QCOMPARE(secondFinished.at(0).at(0).toInt(), int(TaskWorkplaceConnect::Cancelled));
    QVERIFY(first);
    QCOMPARE(first->getState(), Task::Running);
    // The handle no longer reaches this task, so the test ends it itself and leaves nothing
    // running for cleanup().
    first->terminate(0);
}

void TestWorkplaceConnection::removalEndsConnection()
{
    QPointer<Workplace> w = workplace();
    QPointer<TaskWorkplaceConnect> task = startWaiting();
    QVERIFY(task && task->isRunning());

    bool workplaceAliveAtEnd = false;
    // Starts at a value that differs from the expected result, so a signal that never comes cannot
    // pass as a cancelled task.
    int result = -1;
    // The state of the workplace is noted inside the slot, at the moment the task ends. This
    // proves the order: the connection ends first, and the workplace is destroyed after that.
    connect(task.data(), &Task::finished, this, [&](int r) {
        result = r;
        workplaceAliveAtEnd = !w.isNull();
    });
    fixture->server->setWorkplaces({});
    // Checked without waiting, so the task must have ended before setWorkplaces() returned.
    QCOMPARE(result, int(TaskWorkplaceConnect::Cancelled));
    QVERIFY(workplaceAliveAtEnd);
    QVERIFY(w.isNull());
    QTRY_VERIFY(fixture->openDialogs().isEmpty());
}

void TestWorkplaceConnection::serverDestructionEndsConnection()
{
    QPointer<TaskWorkplaceConnect> task = startWaiting();
    QVERIFY(task && task->isRunning());
    QSignalSpy finished(task.data(), &Task::finished);

    // the server goes without removing its workplaces one by one; their handles still end
    // what they started
    delete fixture->server;
    // The fixture must not keep the address of the deleted server, which it would otherwise still
    // hold at cleanup.
    fixture->server = nullptr;
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(TaskWorkplaceConnect::Cancelled));
    QTRY_VERIFY(task.isNull());
}

void TestWorkplaceConnection::changeStateIndependent()
{
    workplace()->setRestartAllowed(true);
    WorkplaceConnection *handle = workplace()->getConnection();
    QPointer<TaskWorkplaceChangeState> first = handle->changeState();
    QPointer<TaskWorkplaceChangeState> second = handle->changeState();
    // Unlike a connection, a change of state is not limited to one tracked task: both calls give a
    // live task of their own.
    QVERIFY(first && second && first != second);
    QCOMPARE(first->getParams().workplace.data(), workplace());
    // each restart asks its own question; declining both ends both
    QTRY_COMPARE(DialogDriver::findAll("MessageBox").size(), 2);
    // The list of boxes is taken once before the loop, so boxes that close during it do not alter
    // what is visited.
    for (Dialog *box : DialogDriver::findAll("MessageBox"))
        QVERIFY(DialogDriver(box).click(QDialogButtonBox::No));
    QTRY_VERIFY(first.isNull() && second.isNull());
}

// The message boxes need an application with a user interface, so the variant without one, as used
// for plain model tests, would not do here.
QTEST_MAIN(TestWorkplaceConnection)
#include "tst_workplaceconnection.moc"
