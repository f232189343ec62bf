#include "workerthreads.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A worker thread as the client makes one: a plain worker object moved to a parentless thread,
// the job run from started(), the worker deleted at its end, which ends the thread, and the
// thread deleting itself. `freed` counts a heap result freed with the thread, as the about
// dialog keeps its result.
struct Worker
{
    QPointer<QThread> thread;
    QPointer<QObject> worker;
};

Worker startWorker(const std::function<void()> &job, QAtomicInt *freed = nullptr)
{
    Worker w;
    auto *thread = new QThread;
    auto *worker = new QObject;
    worker->moveToThread(thread);
    auto *result = new int(0);
    QObject::connect(thread, &QObject::destroyed, QCoreApplication::instance(), [result, freed] {
        delete result;
        if (freed)
            freed->ref();
    });
    QObject::connect(thread, &QThread::started, worker, [worker, job] {
        job();
        worker->deleteLater();
    });
    QObject::connect(worker, &QObject::destroyed, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    w.thread = thread;
    w.worker = worker;
    WorkerThreads::start(thread);
    return w;
}

} // namespace

class TestWorkerThreads : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void exitEndsAPollingJobAndFreesIt();
    void exitWaitsForAJobThatDoesNotPoll();
    void finishedThreadIsNoLongerListed();
    void runningThreadsEndOnTheirOwn();
    void runTellsALivingContextOnly();
    void contextLeavesAsTheThreadEnds();
};

void TestWorkerThreads::cleanup()
{
    // nothing of one test function reaches the next
    WorkerThreads::stopAll();
    QVERIFY(WorkerThreads::running().isEmpty());
}

// The test functions run outside the event loop, as the exit routine does: without stopAll()
// nothing would deliver the quit() and the deletions.
void TestWorkerThreads::exitEndsAPollingJobAndFreesIt()
{
    QAtomicInt started;
    QAtomicInt interrupted;
    QAtomicInt freed;
    const Worker w = startWorker(
        [&] {
            started.ref();
            QElapsedTimer timer;
            timer.start();
            while (!QThread::currentThread()->isInterruptionRequested()) {
                if (timer.elapsed() > 30000)
                    return;
                QThread::msleep(5);
            }
            interrupted.ref();
        },
        &freed);
    QVERIFY(QTest::qWaitFor([&] { return started.loadAcquire() == 1; }, 10000));
    QCOMPARE(WorkerThreads::running(), QList<QThread *>{w.thread.data()});

    WorkerThreads::stopAll();
    QCOMPARE(interrupted.loadAcquire(), 1);
    QVERIFY(!w.worker);
    QVERIFY(!w.thread);
    QCOMPARE(freed.loadAcquire(), 1);
    QVERIFY(WorkerThreads::running().isEmpty());
}

void TestWorkerThreads::exitWaitsForAJobThatDoesNotPoll()
{
    QAtomicInt started;
    QAtomicInt done;
    const Worker w = startWorker([&] {
        started.ref();
        // a version query gives way to nobody until its own time-out
        QThread::msleep(2000);
        done.ref();
    });
    QVERIFY(QTest::qWaitFor([&] { return started.loadAcquire() == 1; }, 10000));

    WorkerThreads::stopAll();
    QCOMPARE(done.loadAcquire(), 1);
    QVERIFY(!w.worker);
    QVERIFY(!w.thread);
}

void TestWorkerThreads::finishedThreadIsNoLongerListed()
{
    const Worker w = startWorker([] {});
    QVERIFY(w.thread);
    QVERIFY(WorkerThreads::running().contains(w.thread.data()));
    // Ended here rather than through the event loop, which would also delete it at once.
    w.thread->quit();
    QVERIFY(w.thread->wait(10000));
    QVERIFY(w.thread);
    QVERIFY(!WorkerThreads::running().contains(w.thread.data()));
    QTRY_VERIFY(!w.thread);
}

void TestWorkerThreads::runningThreadsEndOnTheirOwn()
{
    // Several at once, as several support collections may run, each leaves the list by itself.
    QList<Worker> workers;
    for (int i = 0; i < 3; ++i)
        workers.append(startWorker([] { QThread::msleep(20); }));
    QCOMPARE(WorkerThreads::running().size(), 3);
    QTRY_VERIFY(WorkerThreads::running().isEmpty());
    for (const Worker &w : workers)
        QTRY_VERIFY(!w.thread);
}

// A job's result goes to its context on the context's thread; a context gone meanwhile (a task
// cancelled during a long reading) hears nothing, and the thread still ends and frees itself.
void TestWorkerThreads::runTellsALivingContextOnly()
{
    QThread *const here = QThread::currentThread();
    QAtomicPointer<QThread> jobThread;
    QThread *doneThread = nullptr;
    auto living = std::make_unique<QObject>();
    QVERIFY(WorkerThreads::run(
        living.get(), [&jobThread] { jobThread = QThread::currentThread(); },
        [&doneThread] { doneThread = QThread::currentThread(); }));
    QTRY_COMPARE(doneThread, here);
    QVERIFY(jobThread.loadAcquire() != here);
    // the thread leaves the list on its own thread, maybe after `done` ran
    QTRY_VERIFY(WorkerThreads::running().isEmpty());

    QSemaphore release;
    bool heard = false;
    auto leaving = std::make_unique<QObject>();
    QVERIFY(WorkerThreads::run(
        leaving.get(), [&release] { release.acquire(); }, [&heard] { heard = true; }));
    QCOMPARE(WorkerThreads::running().size(), 1);
    QPointer<QThread> thread = WorkerThreads::running().first();
    leaving.reset();
    release.release();
    QTRY_VERIFY(!thread);
    QVERIFY(WorkerThreads::running().isEmpty());
    QVERIFY(!heard);
}

// A context deleted at any moment of its thread's end (the task cancelled while the result is on
// its way) hears nothing, and nothing of the connection outlives both; a sanitized run reports
// what would be left.
void TestWorkerThreads::contextLeavesAsTheThreadEnds()
{
    constexpr int rounds = 200;
    int heardAfterLeaving = 0;
    for (int round = 0; round < rounds; ++round) {
        QAtomicInt jobDone;
        bool left = false;
        auto context = std::make_unique<QObject>();
        QVERIFY(WorkerThreads::run(
            context.get(), [&jobDone] { jobDone.storeRelease(1); },
            [&left, &heardAfterLeaving] { heardAfterLeaving += left ? 1 : 0; }));
        QPointer<QThread> thread = WorkerThreads::running().value(0);
        while (!jobDone.loadAcquire())
            QThread::yieldCurrentThread();
        // sweeps the moment of deletion across the thread's end
        QElapsedTimer hold;
        hold.start();
        while (hold.nsecsElapsed() < (round % 40) * 5000)
            QThread::yieldCurrentThread();
        context.reset();
        left = true;
        QTRY_VERIFY(!thread);
    }
    QTRY_VERIFY(WorkerThreads::running().isEmpty());
    QCOMPARE(heardAfterLeaving, 0);
}

QTEST_GUILESS_MAIN(TestWorkerThreads)
#include "tst_workerthreads.moc"
