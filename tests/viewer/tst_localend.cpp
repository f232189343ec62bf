// How the tunnel ends a connection's local side, from the facts the relay took at their moments
// alone: each row a record of facts and the end it gives.

#include "localend.h"

#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(LocalEndFacts)
Q_DECLARE_METATYPE(LocalEnd)

namespace {

using Local = LocalEndFacts::Local;
using ProxyTcp = LocalEndFacts::ProxyTcp;

// The proxy's close frame has come between its messages, all before it has been handed to the
// local side, nothing of the local side's waited, and the proxy's TCP then ended in order.
LocalEndFacts closedInOrder()
{
    LocalEndFacts facts;
    facts.proxyStreamEnded = true;
    facts.closeReceived = true;
    facts.proxyTcp = ProxyTcp::Ended;
    return facts;
}

LocalEndFacts with(LocalEndFacts facts, const std::function<void(LocalEndFacts &)> &change)
{
    change(facts);
    return facts;
}

} // namespace

class TestLocalEnd : public QObject
{
    Q_OBJECT

private slots:
    void endFollowsFacts_data();
    void endFollowsFacts();
    void holdFollowsRoundTrip_data();
    void holdFollowsRoundTrip();
};

void TestLocalEnd::endFollowsFacts_data()
{
    QTest::addColumn<LocalEndFacts>("facts");
    QTest::addColumn<LocalEnd>("end");

    const LocalEndFacts closed = closedInOrder();
    QTest::newRow("closed in order") << closed << LocalEnd::EndOfStream;

    // the local side's own state
    QTest::newRow("already closed")
        << with(closed, [](auto &f) { f.local = Local::Closed; }) << LocalEnd::None;
    QTest::newRow("had its end") << with(closed, [](auto &f) { f.local = Local::EndSent; })
                                 << LocalEnd::None;
    QTest::newRow("sent on after its end") << with(closed, [](auto &f) {
        f.local = Local::EndSent;
        f.dropped = true;
    }) << LocalEnd::ResetOnceDelivered;
    QTest::newRow("sent on after its end, time up") << with(closed, [](auto &f) {
        f.local = Local::EndSent;
        f.dropped = true;
        f.ending = true;
    }) << LocalEnd::Reset;

    // the proxy's stream
    const LocalEndFacts streaming = with(LocalEndFacts(), [](auto &) {});
    QTest::newRow("proxy streams") << streaming << LocalEnd::None;
    QTest::newRow("proxy streams, time up")
        << with(streaming, [](auto &f) { f.ending = true; }) << LocalEnd::Reset;
    QTest::newRow("text message") << with(streaming, [](auto &f) {
        f.textTaken = true;
        f.proxyStreamWhole = false;
    }) << LocalEnd::Reset;
    QTest::newRow("proxy's TCP cut without a close")
        << with(streaming, [](auto &f) { f.proxyStreamEnded = true; }) << LocalEnd::Reset;
    QTest::newRow("close inside a message")
        << with(closed, [](auto &f) { f.proxyStreamWhole = false; }) << LocalEnd::Reset;
    QTest::newRow("time up while writing to it") << with(streaming, [](auto &f) {
        f.writingToLocal = true;
        f.closeReceived = true;
        f.ending = true;
    }) << LocalEnd::Reset;

    // the local side ended first: the proxy's end of TCP in order answers our close
    const LocalEndFacts answered = with(LocalEndFacts(), [](auto &f) {
        f.proxyStreamEnded = true;
        f.answered = true;
    });
    QTest::newRow("answered by the end of TCP") << answered << LocalEnd::EndOfStream;
    QTest::newRow("TCP ended unanswered")
        << with(answered, [](auto &f) { f.answered = false; }) << LocalEnd::Reset;

    // bytes of the local side's
    QTest::newRow("read under way at the close")
        << with(closed, [](auto &f) { f.readStopping = true; }) << LocalEnd::None;
    QTest::newRow("read under way, time up") << with(closed, [](auto &f) {
        f.readStopping = true;
        f.ending = true;
    }) << LocalEnd::Reset;
    QTest::newRow("bytes on their way at the close")
        << with(closed, [](auto &f) { f.bytesOnTheirWayAtProxyEnd = true; })
        << LocalEnd::ResetOnceDelivered;
    QTest::newRow("bytes on their way, proxy's TCP still open") << with(closed, [](auto &f) {
        f.bytesOnTheirWayAtProxyEnd = true;
        f.proxyTcp = ProxyTcp::Open;
    }) << LocalEnd::ResetOnceDelivered;
    QTest::newRow("bytes on their way, time up") << with(closed, [](auto &f) {
        f.bytesOnTheirWayAtProxyEnd = true;
        f.ending = true;
    }) << LocalEnd::Reset;
    QTest::newRow("bytes dropped after the close")
        << with(closed, [](auto &f) { f.dropped = true; }) << LocalEnd::ResetOnceDelivered;
    QTest::newRow("bytes dropped, time up") << with(closed, [](auto &f) {
        f.dropped = true;
        f.ending = true;
    }) << LocalEnd::Reset;

    // the proxy's TCP after its close frame, while our answer is held, and once it is not
    const LocalEndFacts held = with(closed, [](auto &f) {
        f.proxyTcp = ProxyTcp::Open;
        f.answerHeld = true;
    });
    QTest::newRow("answer held") << held << LocalEnd::None;
    QTest::newRow("answer held, time up")
        << with(held, [](auto &f) { f.ending = true; }) << LocalEnd::EndOfStream;
    QTest::newRow("answer gone, the proxy's TCP open, or ended after it")
        << with(closed, [](auto &f) { f.proxyTcp = ProxyTcp::Open; }) << LocalEnd::EndOfStream;
    QTest::newRow("proxy's TCP reset while our answer was held")
        << with(closed, [](auto &f) { f.proxyTcp = ProxyTcp::Reset; })
        << LocalEnd::ResetOnceDelivered;
    QTest::newRow("proxy's TCP reset, time up") << with(closed, [](auto &f) {
        f.proxyTcp = ProxyTcp::Reset;
        f.ending = true;
    }) << LocalEnd::Reset;

    // bytes the proxy had no right to send
    QTest::newRow("bytes after its close")
        << with(closed, [](auto &f) { f.bytesAfterClose = true; }) << LocalEnd::ResetOnceDelivered;
    QTest::newRow("bytes after its close, answer still held")
        << with(held, [](auto &f) { f.bytesAfterClose = true; }) << LocalEnd::ResetOnceDelivered;
    QTest::newRow("bytes after its close, time up") << with(closed, [](auto &f) {
        f.bytesAfterClose = true;
        f.ending = true;
    }) << LocalEnd::Reset;
}

void TestLocalEnd::endFollowsFacts()
{
    QFETCH(LocalEndFacts, facts);
    QFETCH(LocalEnd, end);

    QCOMPARE(int(localEnd(facts)), int(end));
}

void TestLocalEnd::holdFollowsRoundTrip_data()
{
    QTest::addColumn<qint64>("roundTripUs"); // -1: the kernel did not say
    QTest::addColumn<qint64>("holdMs");

    QTest::newRow("not known: the least") << qint64(-1) << qint64(100);
    QTest::newRow("loopback: the least") << qint64(50) << qint64(100);
    QTest::newRow("a LAN: the least") << qint64(2000) << qint64(100);
    QTest::newRow("four round trips of 40 ms") << qint64(40000) << qint64(160);
    QTest::newRow("four round trips of 100 ms") << qint64(100000) << qint64(400);
    QTest::newRow("a slow path: the most") << qint64(300000) << qint64(500);
    QTest::newRow("seconds: the most") << qint64(5000000) << qint64(500);
}

// Our answer to the proxy's close is held a few of its round trips, never less than what the
// proxy's own scheduling may take on a busy machine, and never near the 2 s that the proxy's end
// was waited for before.
void TestLocalEnd::holdFollowsRoundTrip()
{
    QFETCH(qint64, roundTripUs);
    QFETCH(qint64, holdMs);

    const std::optional<std::chrono::microseconds> roundTrip =
        roundTripUs < 0
            ? std::nullopt
            : std::optional<std::chrono::microseconds>(std::chrono::microseconds(roundTripUs));
    QCOMPARE(qint64(answerHold(roundTrip).count()), holdMs);
}

QTEST_GUILESS_MAIN(TestLocalEnd)
#include "tst_localend.moc"
