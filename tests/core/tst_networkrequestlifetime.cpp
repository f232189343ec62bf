#include "networkrequest.h"
#include "networkrequest_p.h"

#include "testbroker.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

const int exchangeWait = 10000;

// When an owner lets its exchange go, counted from the event that starts the exchange's next
// signal on its own thread.
enum EndMoment {
    EndAsItStarts,
    EndAsAnAbortedReplyEnds,
    EndAsItTimesOut,
    EndAsItFollowsARedirect,
    EndAsItEnds,
    EndInFinished,
};

// Holds this thread for `micros` microseconds of the clock: the moment at which an owner lets
// its exchange go, swept from one exchange to the next, while the exchange's thread goes on.
void holdFor(qint64 micros)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < micros * 1000) {
    }
}

} // namespace

Q_DECLARE_METATYPE(EndMoment)

// How long an exchange, its thread and what connects them to the owner live, whenever the owner
// lets the exchange go: a test of its own, for the time its many exchanges take under the
// sanitizers.
class TestNetworkRequestLifetime : public QObject
{
    Q_OBJECT

private slots:
    void exchangesEndAtEveryMoment_data();
    void exchangesEndAtEveryMoment();
};

void TestNetworkRequestLifetime::exchangesEndAtEveryMoment_data()
{
    QTest::addColumn<EndMoment>("moment");
    QTest::newRow("as it starts") << EndAsItStarts;
    QTest::newRow("as an aborted reply ends") << EndAsAnAbortedReplyEnds;
    QTest::newRow("as it times out") << EndAsItTimesOut;
    QTest::newRow("as it follows a redirect") << EndAsItFollowsARedirect;
    QTest::newRow("as it ends") << EndAsItEnds;
    QTest::newRow("in finished, its thread ending") << EndInFinished;
}

// Owners let their exchanges go at every moment, many at once, while each exchange's thread
// emits its next signal or ends: each moment is swept over the time that thread takes. Whatever
// the moment, the exchange, its thread and every connection between them and the owner go (the
// sanitized build's leak check sees what stays), and nothing reaches an owner that is gone.
void TestNetworkRequestLifetime::exchangesEndAtEveryMoment()
{
    QFETCH(EndMoment, moment);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/ok", TestReply::ok("ok"));
    broker.addRoute("GET", "/from", TestReply::redirect(302, "/ok"));
    TestReply stall = TestReply::ok("never");
    stall.stallAfterHeadersMs = -1;
    broker.addRoute("GET", "/stall", stall);

    QByteArray path = "/ok";
    if (moment == EndAsAnAbortedReplyEnds || moment == EndAsItTimesOut)
        path = "/stall";
    else if (moment == EndAsItFollowsARedirect)
        path = "/from";
    const int timeout = 20;
    // the moments swept: two milliseconds, the time an exchange's thread takes to answer under
    // the sanitizers on a busy machine, in steps far shorter than its signal
    const int rounds = 32;
    const int atOnce = 8;
    const qint64 sweptMicros = 2000;

    int ended = 0;
    int heard = 0;
    for (int round = 0; round < rounds; ++round) {
        QList<NetworkRequest *> requests;
        QList<QPointer<NetworkRequest>> alive;
        QList<QPointer<QThread>> threads;
        // a round that fails leaves nothing behind for the leak check to blame on the next
        const auto dropLeft = qScopeGuard([&alive] {
            for (const QPointer<NetworkRequest> &request : qAsConst(alive))
                delete request.data();
        });
        for (int i = 0; i < atOnce; ++i) {
            const qint64 micros = (qint64(round * atOnce + i) * 7) % sweptMicros;
            auto *request = new NetworkRequest;
            const auto end = [request, micros, &ended] {
                holdFor(micros);
                delete request;
                ++ended;
            };
            connect(request, &NetworkRequest::finished, this, [&heard] { ++heard; });
            if (moment == EndAsItEnds || moment == EndAsItFollowsARedirect) {
                // the exchange goes on on its thread as soon as this handler returns
                connect(request, &NetworkRequest::replyFinished, this, [this, end] {
                    QMetaObject::invokeMethod(this, end, Qt::QueuedConnection);
                });
            } else if (moment == EndInFinished) {
                connect(request, &NetworkRequest::finished, this, end);
            }
            NetworkRequest::Params p;
            p.url = broker.url(path);
            if (moment == EndAsItTimesOut)
                p.transferTimeout = timeout;
            QVERIFY(request->request(p));
            threads << NetworkRequestPrivate::get(request)->thread;
            requests << request;
            alive << request;
            if (moment == EndAsItStarts)
                end();
            else if (moment == EndAsItTimesOut)
                QTimer::singleShot(timeout, this, end);
        }
        if (moment == EndAsAnAbortedReplyEnds) {
            QTRY_COMPARE_WITH_TIMEOUT(broker.requestCount(), (round + 1) * atOnce, exchangeWait);
            for (int i = 0; i < atOnce; ++i) {
                requests.at(i)->abort();
                const qint64 micros = (qint64(round * atOnce + i) * 7) % sweptMicros;
                holdFor(micros);
                delete requests.at(i);
                ++ended;
            }
        }
        for (int i = 0; i < atOnce; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(alive.at(i).isNull(), exchangeWait);
        for (int i = 0; i < atOnce; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(threads.at(i).isNull(), exchangeWait);
    }
    QCOMPARE(ended, rounds * atOnce);
    // nothing queued by an exchange reaches its owner once that is gone
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // (a time-out may end an exchange before its owner lets it go)
    if (moment == EndInFinished)
        QCOMPARE(heard, rounds * atOnce);
    else if (moment != EndAsItTimesOut)
        QCOMPARE(heard, 0);
}

QTEST_GUILESS_MAIN(TestNetworkRequestLifetime)
#include "tst_networkrequestlifetime.moc"
