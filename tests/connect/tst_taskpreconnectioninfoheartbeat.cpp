/*
 * Runs a heartbeat task that alternates a timed wait with a GET for preconnection information, and
 * compares three views of one run: the task's signals, the requests the test broker recorded and
 * the log lines. init() starts a fresh log and installs a default reply, and cleanup() resets the
 * fixture, which the exact request and line counts rely on. heartbeatParams() builds the task's
 * input. A HeartbeatWatch has to be attached before execute(), so that its spies hear everything
 * the task emits.
 */
#include "taskpreconnectioninfoheartbeat.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QDateTime>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Looked for in the request path of a beat. Replacement tickets in these tests must not contain
// this text, because replyValuesReachNextBeat() also checks that the old ticket is gone from the
// path.
const char ticket[] = "hb-ticket-1";
const char scrambler[] = "hb-scrambler-1";

// A heartbeat with a short interval, as the tests run it.
TaskPreconnectionInfoHeartbeat::Params heartbeatParams(const BrokerProfile &profile, int count,
                                                       int interval = 300)
{
    TaskPreconnectionInfoHeartbeat::Params params;
    params.requestParams.brokerVersion = profile.version();
    params.requestParams.baseUrl = profile.baseUrl();
    // The first beat has to send this value in its Last-Aggregator header; later beats send what a
    // reply or the owner put in its place.
    params.requestParams.lastAggregator = QStringLiteral("agg-1");
    params.requestParams.ticket = QString::fromLatin1(ticket);
    params.requestParams.scrambler = QString::fromLatin1(scrambler);
    // the connection task never asks a beat for full data, and the heartbeat must not either
    params.requestParams.fullData = true;
    // The interval is in milliseconds. The count is the number of beats, so a count of 3 gives
    // three waits and three requests, logged as "Retry 1/3" up to "Retry 3/3".
    params.interval = interval;
    params.count = count;
    return params;
}

// Watches one heartbeat: its finished() calls, its tickets and whether it deleted itself.
struct HeartbeatWatch
{
    // The spies connect here, so build the watch between creating the task and execute(); a signal
    // emitted earlier is not counted.
    explicit HeartbeatWatch(TaskPreconnectionInfoHeartbeat *task)
        : task(task)
        , finished(task, &Task::finished)
        , tickets(task, &TaskPreconnectionInfoHeartbeat::ticketReceived)
        , replies(task, &TaskPreconnectionInfoHeartbeat::replyFinished)
    {
    }

    bool waitFinished(int timeoutMs = 30000)
    {
        // Returns as soon as one finished() has been recorded. Callers compare the count with 1
        // themselves, so a second emission still shows up.
        return QTest::qWaitFor([this] { return finished.count() > 0; }, timeoutMs);
    }
    bool waitDeleted()
    {
        // Delivers pending deleteLater() requests explicitly, since processing events from a test
        // function may leave them queued. The wait after it covers a deletion that is requested a
        // little later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QTest::qWaitFor([this] { return task.isNull(); }, 2000);
    }

    // Turns null when the task deletes itself, which is what waitDeleted() polls. The spies keep
    // their recorded arguments after that.
    QPointer<TaskPreconnectionInfoHeartbeat> task;
    QSignalSpy finished;
    QSignalSpy tickets;
    QSignalSpy replies;
};

} // namespace

class TestTaskPreconnectionInfoHeartbeat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beatsAtInterval();
    void interruptWhileWaiting_data();
    void interruptWhileWaiting();
    void interruptWhileRequesting();
    void failedBeatIsFollowedByNextWait_data();
    void failedBeatIsFollowedByNextWait();
    void replyValuesReachNextBeat();
    void valuesFromOwner();

private:
    RequestFixture fixture;
    // Bound to a member of the fixture, and the profile below takes its address, so these three
    // have to stay declared in this order.
    TestBroker &broker = fixture.broker;
    BrokerProfile profile{&broker, QStringLiteral("6.1")};
    std::unique_ptr<LogCapture> log;
};

void TestTaskPreconnectionInfoHeartbeat::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskPreconnectionInfoHeartbeat::init()
{
    log.reset(new LogCapture);
    QVERIFY2(log->isValid(), "the log could not be started in a temporary folder");
    profile.install();
    // This default reply names no ticket, so beats answered by it leave the ticket as it was.
    profile.answer(SelvarineRestApi::PreconnectionInfo,
                   TestReply::json(R"({"protocol":"RDPTransport"})"));
}

void TestTaskPreconnectionInfoHeartbeat::cleanup()
{
    fixture.reset();
    log.reset();
}

// Checks the pace twice: by the interval each wait timer was given, and by the times at which the
// beats reached the broker.
void TestTaskPreconnectionInfoHeartbeat::beatsAtInterval()
{
    auto *task = new TaskPreconnectionInfoHeartbeat(heartbeatParams(profile, 3));
    HeartbeatWatch watch(task);
    // the wait each timer was given, read when it ends
    QList<QPointer<QTimer>> timers;
    QList<int> waits;
    connect(task, &Task::stepFinished, this, [&](int step) {
        if (step != TaskPreconnectionInfoHeartbeat::Wait)
            return;
        // The timer is still a child of the task when the Wait step reports its end, so its
        // interval can be read here. Searching direct children only keeps out timers that belong
        // to nested objects.
        for (QTimer *timer : task->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            // the task's own step timer is a coarse one
            if (timers.contains(timer) || timer->timerType() != Qt::PreciseTimer)
                continue;
            // A timer is recorded once, so three entries mean three separate timers. Held as
            // QPointer, a deleted timer becomes null, and a new one created at the same address is
            // not mistaken for it.
            timers << timer;
            waits << timer->interval();
        }
    });
    // Taken before execute(), so the measured time can only be longer than the real wait and the
    // lower bounds below stay valid.
    const QDateTime start = QDateTime::currentDateTime();
    task->execute();
    QVERIFY(watch.waitFinished());
    QCOMPARE(waits, QList<int>({300, 300, 300}));
    QCOMPARE(watch.finished.count(), 1);
    QCOMPARE(watch.finished.first().first().toInt(), 1);
    QVERIFY(watch.waitDeleted());

    const QList<TestRequest> beats = profile.requestsFor(SelvarineRestApi::PreconnectionInfo);
    QCOMPARE(beats.size(), 3);
    QCOMPARE(broker.requestCount(), 3);
    QCOMPARE(watch.replies.count(), 3);
    for (int i = 0; i < beats.size(); ++i) {
        // The bounds are 285, 570 and 855 ms, which is 300 ms less 5 % for each wait so far. There
        // is no upper bound, so a slow machine does not fail the test.
        const qint64 at = start.msecsTo(beats.at(i).arrival);
        // each wait starts after the previous answer; a coarse timer may fire 5 % early
        QVERIFY2(at >= (i + 1) * 285,
                 qPrintable(QStringLiteral("beat %1 arrived after %2 ms").arg(i + 1).arg(at)));
        QCOMPARE(beats.at(i).method, QByteArray("GET"));
        QVERIFY(beats.at(i).path.contains(ticket));
        // heartbeatParams() sets fullData to true on purpose; this shows that the flag does not
        // reach the URL.
        QVERIFY2(!beats.at(i).urlQuery().hasQueryItem(QStringLiteral("full_data")),
                 beats.at(i).target.constData());
    }

    QCOMPARE(log->linesContaining(QStringLiteral("Retry 1/3")).size(), 1);
    QCOMPARE(log->linesContaining(QStringLiteral("Retry 3/3")).size(), 1);
    QCOMPARE(log->linesContaining(QStringLiteral("All 3 retrys are done")).size(), 1);
}

void TestTaskPreconnectionInfoHeartbeat::interruptWhileWaiting_data()
{
    QTest::addColumn<int>("beatsBefore");

    QTest::newRow("in the first wait") << 0;
    QTest::newRow("after a beat") << 1;
}

void TestTaskPreconnectionInfoHeartbeat::interruptWhileWaiting()
{
    QFETCH(int, beatsBefore);

    // Waits far longer than the test runs, so that the interrupt surely finds the task waiting
    // however slow the machine; the test itself ends the waits it wants over.
    auto *task = new TaskPreconnectionInfoHeartbeat(heartbeatParams(profile, 3, 600000));
    HeartbeatWatch watch(task);
    task->execute();
    // Each pass ends one ten-minute wait by hand and lets its beat complete. With beatsBefore at 1
    // the interrupt then meets the second wait, with 0 the first.
    for (int beat = 0; beat < beatsBefore; ++beat) {
        QTRY_COMPARE(task->getCurrentStep(), int(TaskPreconnectionInfoHeartbeat::Wait));
        QTimer *wait = nullptr;
        for (QTimer *timer : task->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->isActive() && timer->timerType() == Qt::PreciseTimer)
                wait = timer;
        }
        QVERIFY(wait);
        QCOMPARE(wait->interval(), 600000);
        // Restarting with 0 replaces the 600000 ms interval, so the timer fires on the next pass
        // of the event loop.
        wait->start(0);
        // Waiting for the reply keeps the next check for Wait from being satisfied by the wait
        // that was just ended.
        QTRY_COMPARE(watch.replies.count(), beat + 1);
    }
    QTRY_COMPARE(task->getCurrentStep(), int(TaskPreconnectionInfoHeartbeat::Wait));
    QCOMPARE(watch.replies.count(), beatsBefore);

    // True means that the task has already ended. During a request the same call returns false and
    // the end comes later, as interruptWhileRequesting() shows.
    QVERIFY(task->requestInterrupt());
    // at once, without going back to the event loop
    QCOMPARE(watch.finished.count(), 1);
    QCOMPARE(watch.finished.first().first().toInt(), 1);
    QVERIFY(watch.waitDeleted());
    QCOMPARE(broker.requestCount(), beatsBefore);
}

void TestTaskPreconnectionInfoHeartbeat::interruptWhileRequesting()
{
    TestReply held = TestReply::json(R"({"protocol":"RDPTransport","ticket":"hb-ticket-2"})");
    held.delayMs = 600;
    profile.answer(SelvarineRestApi::PreconnectionInfo, held);

    auto *task = new TaskPreconnectionInfoHeartbeat(heartbeatParams(profile, 3));
    HeartbeatWatch watch(task);
    // Stays at -1 if no ticket arrives. The expected 0 proves that the ticket was reported before
    // finished().
    int finishedAtTicket = -1;
    connect(task, &TaskPreconnectionInfoHeartbeat::ticketReceived, this,
            [&] { finishedAtTicket = watch.finished.count(); });
    task->execute();
    // The request is in but its reply is held for 600 ms, so the interrupt lands in the middle of
    // a beat.
    QTRY_COMPARE(broker.requestCount(), 1);

    QVERIFY(!task->requestInterrupt());
    QCOMPARE(watch.finished.count(), 0);
    QVERIFY(watch.waitFinished());
    QCOMPARE(watch.finished.count(), 1);
    QCOMPARE(watch.finished.first().first().toInt(), 1);
    // the beat's new ticket still reaches the owner, before the end
    QCOMPARE(watch.tickets.count(), 1);
    QCOMPARE(watch.tickets.first().first().toString(), QStringLiteral("hb-ticket-2"));
    QCOMPARE(finishedAtTicket, 0);
    QVERIFY(watch.waitDeleted());

    // Longer than two intervals of 300 ms, so a beat wrongly started after the interrupt would be
    // counted.
    QTest::qWait(700);
    QCOMPARE(broker.requestCount(), 1);
    QCOMPARE(log->linesContaining(QStringLiteral("Interrupt requested")).size(), 1);
}

void TestTaskPreconnectionInfoHeartbeat::failedBeatIsFollowedByNextWait_data()
{
    QTest::addColumn<TestReply>("failure");

    // the connection breaks in the middle of the body, so the client cannot just resend
    TestReply cut = TestReply::json(R"({"protocol":"RDP)");
    // The body has 16 bytes while 200 are promised, so closing the connection leaves the reply
    // incomplete.
    cut.header("Content-Length", "200");
    cut.closeAfterReply = true;
    QTest::newRow("network failure") << cut;
    QTest::newRow("server error") << TestReply::withStatus(502);
    QTest::newRow("broker error") << TestReply::json(R"({"status_code":404,"detail":"gone"})", 404);
}

void TestTaskPreconnectionInfoHeartbeat::failedBeatIsFollowedByNextWait()
{
    QFETCH(TestReply, failure);
    profile.answer(SelvarineRestApi::PreconnectionInfo,
                   QList<TestReply>{failure, TestReply::json(R"({"protocol":"RDPTransport"})")});

    auto *task = new TaskPreconnectionInfoHeartbeat(heartbeatParams(profile, 2));
    HeartbeatWatch watch(task);
    const QDateTime start = QDateTime::currentDateTime();
    task->execute();
    QVERIFY(watch.waitFinished());
    // A failed beat does not fail the task: it still ends with 1 after its full count.
    QCOMPARE(watch.finished.first().first().toInt(), 1);

    const QList<TestRequest> beats = profile.requestsFor(SelvarineRestApi::PreconnectionInfo);
    QCOMPARE(beats.size(), 2);
    // Two waits of 300 ms less 5 % make 570 ms. A beat repeated right after the failure would
    // arrive near 300 ms.
    QVERIFY2(start.msecsTo(beats.at(1).arrival) >= 570,
             "the beat after the failure did not wait its interval");
    QVERIFY(beats.at(1).path.contains(ticket));
    QCOMPARE(log->linesContaining(QStringLiteral("Retry 2/2")).size(), 1);
    QCOMPARE(watch.tickets.count(), 0);
}

void TestTaskPreconnectionInfoHeartbeat::replyValuesReachNextBeat()
{
    TestReply changed = TestReply::json(R"({"protocol":"RDPTransport","ticket":"hb-ticket-2"})");
    changed.header("Last-Aggregator", "agg-2");
    TestReply same = TestReply::json(R"({"protocol":"RDPTransport","ticket":"hb-ticket-2"})");
    // The second reply carries no Last-Aggregator header, yet the third beat must still send
    // agg-2: a reply without the header keeps the known value.
    profile.answer(SelvarineRestApi::PreconnectionInfo, QList<TestReply>{changed, same});

    auto *task = new TaskPreconnectionInfoHeartbeat(heartbeatParams(profile, 3, 150));
    HeartbeatWatch watch(task);
    task->execute();
    QVERIFY(watch.waitFinished());

    const QList<TestRequest> beats = profile.requestsFor(SelvarineRestApi::PreconnectionInfo);
    QCOMPARE(beats.size(), 3);
    QVERIFY(beats.at(0).path.contains(ticket));
    QCOMPARE(beats.at(0).header("Last-Aggregator"), QByteArray("agg-1"));
    for (int i = 1; i < 3; ++i) {
        QVERIFY2(beats.at(i).path.contains("hb-ticket-2"), beats.at(i).target.constData());
        QVERIFY(!beats.at(i).path.contains(ticket));
        QCOMPARE(beats.at(i).header("Last-Aggregator"), QByteArray("agg-2"));
    }
    // the same ticket again is no change
    QCOMPARE(watch.tickets.count(), 1);
    QCOMPARE(watch.tickets.first().first().toString(), QStringLiteral("hb-ticket-2"));
    QCOMPARE(log->linesContaining(QStringLiteral("Ticket changed from [hb-ticket-1] to "
                                                 "[hb-ticket-2]"))
                 .size(),
             1);
}

void TestTaskPreconnectionInfoHeartbeat::valuesFromOwner()
{
    auto *task = new TaskPreconnectionInfoHeartbeat(heartbeatParams(profile, 2));
    HeartbeatWatch watch(task);
    task->execute();

    // what the connection task learns meanwhile goes into the next beat
    task->setLastAggregator(QStringLiteral("agg-owner"));
    // Of these three calls only the first counts: an empty ticket is ignored and an equal one is
    // no change, hence a single signal. All of them run before the event loop does, so the first
    // beat already carries the new values.
    task->updateTicket(QStringLiteral("hb-ticket-owner"));
    task->updateTicket(QString());
    task->updateTicket(QStringLiteral("hb-ticket-owner"));
    QCOMPARE(watch.tickets.count(), 1);
    QTRY_COMPARE(broker.requestCount(), 1);
    const TestRequest first = broker.lastRequest();
    QVERIFY2(first.path.contains("hb-ticket-owner"), first.target.constData());
    QCOMPARE(first.header("Last-Aggregator"), QByteArray("agg-owner"));

    QVERIFY(watch.waitFinished());
    // a finished heartbeat takes nothing any more
    QVERIFY(watch.task);
    // The task still exists here because its deletion follows finished() through the event loop.
    // The call must neither crash nor emit.
    watch.task->updateTicket(QStringLiteral("hb-ticket-late"));
    QCOMPARE(watch.tickets.count(), 1);
    QVERIFY(watch.waitDeleted());
}

// The guiless main creates a QCoreApplication, which provides the event loop for timers and
// network without any widgets. The moc include is needed because the Q_OBJECT class lives in this
// .cpp.
QTEST_GUILESS_MAIN(TestTaskPreconnectionInfoHeartbeat)
#include "tst_taskpreconnectioninfoheartbeat.moc"
