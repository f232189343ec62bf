#include "eventloopgaps.h"

#include <QAtomicInt>
#include <QThread>
#include <QtTest>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <functional>
#include <thread>

namespace {

qint64 threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Holds the calling thread on a processor for `ms` of its own processor time, however long the
// machine makes that take.
void compute(int ms)
{
    const qint64 end = threadCpuMs() + ms;
    while (threadCpuMs() < end) {
    }
}

// The longest gap while `handler` runs once from the event loop.
qint64 gapAround(EventLoopGaps &gaps, const std::function<void()> &handler)
{
    QAtomicInt done;
    QTimer::singleShot(0, [&] {
        handler();
        done.storeRelease(1);
    });
    if (!QTest::qWaitFor([&] { return done.loadAcquire() == 1; }, 60000))
        return -1;
    return gaps.stop();
}

} // namespace

// What the suite's measure of a held event loop counts: what the thread did, not how long a
// busy machine made it take.
class TestEventLoopGaps : public QObject
{
    Q_OBJECT

private slots:
    void heldThreadCounts_data();
    void heldThreadCounts();
    void waitingForAProcessorDoesNotCount();
};

void TestEventLoopGaps::heldThreadCounts_data()
{
    QTest::addColumn<bool>("computing");
    QTest::newRow("a handler that computes") << true;
    QTest::newRow("a handler that blocks") << false;
}

void TestEventLoopGaps::heldThreadCounts()
{
    QFETCH(bool, computing);

    EventLoopGaps gaps;
    const qint64 held = gapAround(gaps, [computing] {
        if (computing)
            compute(300);
        else
            QThread::msleep(300); // the handler under measure, not a wait of the test
    });
    QVERIFY2(held >= 300, qPrintable(QStringLiteral("held %1 ms").arg(held)));
}

// Another thread shares this thread's one processor: the handler's 100 ms of processor time
// take twice that or more by the clock, and the gap counts only the thread's own.
void TestEventLoopGaps::waitingForAProcessorDoesNotCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    QCOMPARE(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);

    QAtomicInt hogging(1);
    QAtomicInt hogReady;
    std::thread hog([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        hogReady.storeRelease(1);
        while (hogging.loadAcquire() == 1) {
        }
    });
    const auto restore = qScopeGuard([&] {
        hogging.storeRelease(0);
        hog.join();
        pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    });
    QCOMPARE(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    QVERIFY(QTest::qWaitFor([&] { return hogReady.loadAcquire() == 1; }, 10000));

    EventLoopGaps gaps;
    const qint64 held = gapAround(gaps, [] { compute(100); });
    const qint64 byClock = gaps.longestByClock();
    QVERIFY2(held >= 100, qPrintable(QStringLiteral("held %1 ms").arg(held)));
    // the processor was shared indeed
    QVERIFY2(byClock >= 180, qPrintable(QStringLiteral("%1 ms by the clock").arg(byClock)));
    QVERIFY2(held < 160,
             qPrintable(QStringLiteral("held %1 ms of %2 ms by the clock").arg(held).arg(byClock)));
}

QTEST_GUILESS_MAIN(TestEventLoopGaps)
#include "tst_eventloopgaps.moc"
