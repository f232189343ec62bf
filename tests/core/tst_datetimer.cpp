#include "datetimer.h"
#include "datetimer_p.h"

#include <QtTest>

namespace {

// A wall clock the test moves by hand; counting its reads shows when a poll has run.
QDateTime fakeNow;
int clockReads = 0;

QDateTime fakeClock()
{
    ++clockReads;
    return fakeNow;
}

} // namespace

class TestDateTimer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nonPositiveDurationNeverStarts_data();
    void nonPositiveDurationNeverStarts();
    void monotonicClockEndsItWhileWallClockStands();
    void wallClockJumpEndsIt();
    void newDurationRestartsActiveTimer();
    void stopDoesNotEmit();
    void startAgainAfterTimeout();
    void hugeDurationNeverEndsEarly_data();
    void hugeDurationNeverEndsEarly();

private:
    // waits until the timer has polled the clock at least once more
    bool waitForPoll();
};

void TestDateTimer::init()
{
    fakeNow = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    clockReads = 0;
    setDateTimerWallClock(fakeClock);
}

void TestDateTimer::cleanup()
{
    setDateTimerWallClock(nullptr);
}

bool TestDateTimer::waitForPoll()
{
    const int before = clockReads;
    return QTest::qWaitFor([before] { return clockReads > before; }, 3000);
}

void TestDateTimer::nonPositiveDurationNeverStarts_data()
{
    QTest::addColumn<qint64>("duration");
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("negative") << qint64(-5000);
}

void TestDateTimer::nonPositiveDurationNeverStarts()
{
    QFETCH(qint64, duration);

    DateTimer timer;
    QSignalSpy spy(&timer, &DateTimer::timeout);
    timer.setDuration(duration);
    timer.start();
    QVERIFY(!timer.isActive());
    QCOMPARE(clockReads, 0);

    // a stopped timer stays stopped when its duration changes
    timer.setDurationSecs(1);
    QVERIFY(!timer.isActive());
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
}

void TestDateTimer::monotonicClockEndsItWhileWallClockStands()
{
    DateTimer timer;
    QSignalSpy spy(&timer, &DateTimer::timeout);
    timer.setDuration(1);
    timer.start();
    QVERIFY(timer.isActive());

    fakeNow = fakeNow.addSecs(-3600);
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(!timer.isActive());
}

void TestDateTimer::wallClockJumpEndsIt()
{
    DateTimer timer;
    QSignalSpy spy(&timer, &DateTimer::timeout);
    timer.setDurationMins(60);
    timer.start();

    fakeNow = fakeNow.addSecs(59 * 60);
    QVERIFY(waitForPoll());
    QCOMPARE(spy.count(), 0);
    QVERIFY(timer.isActive());

    // e.g. the machine slept: the wall clock is past the end, the monotonic clock is not
    fakeNow = fakeNow.addSecs(61);
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(!timer.isActive());
}

void TestDateTimer::newDurationRestartsActiveTimer()
{
    DateTimer timer;
    QSignalSpy spy(&timer, &DateTimer::timeout);
    timer.setDurationSecs(60);
    timer.start();

    fakeNow = fakeNow.addSecs(40);
    timer.setDurationSecs(30);
    QVERIFY(timer.isActive());

    // 65 s after the first start is past the old end, but only 25 s into the new duration
    fakeNow = fakeNow.addSecs(25);
    QVERIFY(waitForPoll());
    QCOMPARE(spy.count(), 0);
    QVERIFY(timer.isActive());

    fakeNow = fakeNow.addSecs(5);
    QTRY_COMPARE(spy.count(), 1);
}

void TestDateTimer::stopDoesNotEmit()
{
    DateTimer timer;
    QSignalSpy spy(&timer, &DateTimer::timeout);
    timer.setDurationSecs(10);
    timer.start();
    QVERIFY(timer.isActive());

    fakeNow = fakeNow.addSecs(3600);
    timer.stop();
    QVERIFY(!timer.isActive());

    // a short-lived timer shows that the event loop has had time to deliver a poll
    DateTimer witness;
    QSignalSpy witnessSpy(&witness, &DateTimer::timeout);
    witness.setDuration(1);
    witness.start();
    QTRY_COMPARE(witnessSpy.count(), 1);
    QCOMPARE(spy.count(), 0);
}

void TestDateTimer::startAgainAfterTimeout()
{
    DateTimer timer;
    QSignalSpy spy(&timer, &DateTimer::timeout);
    timer.setDurationSecs(5);
    timer.start();
    fakeNow = fakeNow.addSecs(5);
    QTRY_COMPARE(spy.count(), 1);

    timer.start();
    QVERIFY(timer.isActive());
    QVERIFY(waitForPoll());
    QCOMPARE(spy.count(), 1);
    fakeNow = fakeNow.addSecs(5);
    QTRY_COMPARE(spy.count(), 2);
}

void TestDateTimer::hugeDurationNeverEndsEarly_data()
{
    QTest::addColumn<int>("unit"); // 0 ms, 1 s, 2 min
    QTest::addColumn<qint64>("amount");

    QTest::newRow("largest milliseconds") << 0 << std::numeric_limits<qint64>::max();
    QTest::newRow("seconds beyond 64 bits of milliseconds")
        << 1 << std::numeric_limits<qint64>::max() / 10;
    QTest::newRow("seconds that wrap to a short time") << 1 << (qint64(1) << 54) + 1;
    QTest::newRow("largest minutes") << 2 << std::numeric_limits<qint64>::max();
}

void TestDateTimer::hugeDurationNeverEndsEarly()
{
    QFETCH(int, unit);
    QFETCH(qint64, amount);

    DateTimer timer;
    QSignalSpy spy(&timer, &DateTimer::timeout);
    if (unit == 0)
        timer.setDuration(amount);
    else if (unit == 1)
        timer.setDurationSecs(amount);
    else
        timer.setDurationMins(amount);
    timer.start();
    QVERIFY(timer.isActive());

    fakeNow = fakeNow.addYears(1000);
    QVERIFY(waitForPoll());
    QCOMPARE(spy.count(), 0);
    QVERIFY(timer.isActive());
}

QTEST_GUILESS_MAIN(TestDateTimer)
#include "tst_datetimer.moc"
