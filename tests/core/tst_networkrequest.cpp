/*
 * Runs NetworkRequest through whole exchanges with servers made for the tests, then compares what
 * the server recorded with what the request reports. The usual path is to start a server and give
 * it its replies, set global defaults, build a record with params(), send it through an Exchange
 * and wait for finished before reading any state. Order matters there, because a record copies the
 * global defaults when it is built. Those defaults are shared by the whole process, so cleanup()
 * puts them back after each run. Some tests go below the public interface: they speak to the relay
 * over plain sockets, read NetworkRequestPrivate, or check the test broker itself.
 */
#include "networkrequest.h"
#include "networkrequest_p.h"
#include "networkrequestrelay.h"

#include "bodyserver.h"
#include "closedport.h"
#include "eventloopgaps.h"
#include "logcapture.h"
#include "residentsize.h"
#include "testbroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

// Lets the enum travel inside a QVariant, which addColumn() and QFETCH need for a column type that
// Qt does not know by itself. The same holds for the other declarations of this kind further down.
Q_DECLARE_METATYPE(NetworkRequest::Operation)

namespace {

// In milliseconds. The waiting macros return as soon as their condition holds, so a generous value
// costs time only in a run that fails.
const int exchangeWait = 10000;

// An exchange under test together with the spies on its three signals.
struct Exchange
{
    // Has to stay the first member: the spies below connect to it in their initialisers, and as
    // members are destroyed in reverse order, they are gone before it is. Since they connect on
    // construction, no signal of an exchange started later can be missed.
    NetworkRequest request;
    QSignalSpy replyFinished{&request, &NetworkRequest::replyFinished};
    QSignalSpy redirected{&request, &NetworkRequest::redirected};
    QSignalSpy finished{&request, &NetworkRequest::finished};
};

// Builds a record whose remaining fields hold the global defaults in force at this call. A test
// that changes a default must therefore do so first: after setGlobalReplyMaximumSize(MiB) the
// record carries 1048576, while a later change does not reach it. Fields set on the returned
// record override the default for that one exchange.
NetworkRequest::Params params(NetworkRequest::Operation operation, const QUrl &url,
                              const QByteArray &data = QByteArray())
{
    NetworkRequest::Params p;
    p.operation = operation;
    p.url = url;
    p.data = data;
    return p;
}

// Gives the operation's name as bytes, the form in which the broker records the method it read, so
// that both can be compared directly.
QByteArray verb(NetworkRequest::Operation operation)
{
    return NetworkRequest::getOperationName(operation).toLatin1();
}

// Typed qint64 so that products such as 512 * MiB fit the qint64 columns as they stand. Qt Test
// checks the type of each value streamed into a row, which is also why the tables write qint64(-1)
// and not -1.
const qint64 MiB = 1024 * 1024;

// Tells abortEndsExchange() when to call abort(): while a reply is still coming in, inside the
// handler of replyFinished, or from a queued call that runs after that handler has returned.
enum AbortMoment { AbortWhileRunning, AbortInReplyFinished, AbortAfterReplyFinished };

} // namespace

// Stands outside the anonymous namespace because the macro specialises a template of Qt's, which
// cannot be done from within another namespace.
Q_DECLARE_METATYPE(AbortMoment)

Q_DECLARE_METATYPE(BodyServer::Framing)

class TestNetworkRequest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name after each test function, and after each row of a
    // function that has a table.
    void cleanup();

    // Slots run in the order of their declaration. Being first, this one sees the defaults as the
    // process starts with them, before cleanup() has set them for the first time.
    void paramsTakeGlobalDefaultsWhenBuilt();
    // A slot whose name ends in _data fills the table for the slot of the same name without the
    // ending, which then runs once for each row. Renaming one of a pair without the other leaves
    // the test without its rows.
    void requestOnlyOnce_data();
    void requestOnlyOnce();
    void getReadsStatusBodyAndServer();

    void redirectMatrix_data();
    void redirectMatrix();
    void redirectChainLimit_data();
    void redirectChainLimit();
    void redirectTargets_data();
    void redirectTargets();
    void redirectNotFollowedWhenSwitchedOff();
    void sessionHeadersStayWithTheirOrigin_data();
    void sessionHeadersStayWithTheirOrigin();
    void sessionDoesNotComeBackLaterInTheChain();
    void cookiesFromRepliesStayWithTheirOrigin_data();
    void cookiesFromRepliesStayWithTheirOrigin();

    void inactivityTimeout_data();
    void inactivityTimeout();
    void abortEndsExchange_data();
    void abortEndsExchange();
    void destroyedWhileRunning();
    void destroyedByItsOwnSignal_data();
    void destroyedByItsOwnSignal();

    void selfSignedCertificate_data();
    void selfSignedCertificate();

    void replyContentTypeJson_data();
    void replyContentTypeJson();

    void replyMaximumSize_data();
    void replyMaximumSize();
    void replyBoundHoldsForEveryStatusAndEncoding_data();
    void replyBoundHoldsForEveryStatusAndEncoding();
    void replyHeadIsBounded_data();
    void replyHeadIsBounded();
    void repliesEndingWithTheirConnectionArriveWhole_data();
    void repliesEndingWithTheirConnectionArriveWhole();
    void tooLargeRedirectIsNotFollowed();
    void unreachableServersTellWhy_data();
    void unreachableServersTellWhy();
    void proxyOfTheApplicationIsUsed();
    void repliesThroughAProxyAreBounded_data();
    void repliesThroughAProxyAreBounded();
    void relayLeadsOnlyToItsExchangesServer_data();
    void relayLeadsOnlyToItsExchangesServer();
    void relayDoesNotLeadToItself();
    void relayRefusesAnotherUsersPrograms();
    void relayCutsTheLinksOfAnEarlierHop();
    void exchangeWithoutRelayIsNotSent();

    // The last two slots test the broker that the other tests rely on: its routes read from JSON,
    // and the faithful record it keeps of a request.
    void brokerProfileFromJson();
    void brokerRecordsWireOrder();
};

// Restores the values that paramsTakeGlobalDefaultsWhenBuilt() expects from a fresh process, so
// the two have to change together. It also runs after a failed row, where a macro has returned
// early from the test. Other process-wide state, such as the application proxy or the descriptor
// limit, is not covered here; the tests that change it restore it with a scope guard.
void TestNetworkRequest::cleanup()
{
    NetworkRequest::setGlobalTransferTimeout(0);
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    NetworkRequest::setGlobalRedirectsFollow(true);
    NetworkRequest::setGlobalRedirectsMaximumAllowed(8);
    NetworkRequest::setGlobalRedirectPolicyNoLessSafe(true);
    NetworkRequest::setGlobalReplyMaximumSize(64 * MiB);
}

// Checks both halves of the rule for defaults: a new record takes the global values, and one that
// exists already is not changed by later calls of the setters.
void TestNetworkRequest::paramsTakeGlobalDefaultsWhenBuilt()
{
    const NetworkRequest::Params initial;
    QCOMPARE(initial.operation, NetworkRequest::GET);
    QVERIFY(initial.redirectsFollow);
    QCOMPARE(initial.redirectsMaximumAllowed, 8);
    QVERIFY(initial.redirectPolicyNoLessSafe);
    QCOMPARE(initial.transferTimeout, 0);
    QVERIFY(!initial.ignoreSslErrors);
    QCOMPARE(initial.replyMaximumSize, 64 * MiB);

    // Each value differs from its default, so that a setter without effect, or one that wrote to
    // another field, would show up in the comparisons below.
    NetworkRequest::setGlobalReplyMaximumSize(5000);
    NetworkRequest::setGlobalTransferTimeout(30000);
    NetworkRequest::setGlobalIgnoreSslErrors(true);
    NetworkRequest::setGlobalRedirectsFollow(false);
    NetworkRequest::setGlobalRedirectsMaximumAllowed(3);
    NetworkRequest::setGlobalRedirectPolicyNoLessSafe(false);
    const NetworkRequest::Params changed;
    // Called in the middle of the test to change the globals while the record lives on. It must
    // still say 30000 for the time-out afterwards, whereas a record built from here on says 0.
    cleanup();

    // the record keeps what was in force when it was built
    QCOMPARE(changed.transferTimeout, 30000);
    QVERIFY(changed.ignoreSslErrors);
    QVERIFY(!changed.redirectsFollow);
    QCOMPARE(changed.redirectsMaximumAllowed, 3);
    QVERIFY(!changed.redirectPolicyNoLessSafe);
    QCOMPARE(changed.replyMaximumSize, qint64(5000));
    QCOMPARE(NetworkRequest::Params().transferTimeout, 0);
    QCOMPARE(NetworkRequest::Params().replyMaximumSize, 64 * MiB);
}

// The operation is kept as an int and cast in the test, so that rows can hold 7 and 0, values that
// request() is expected to turn down.
void TestNetworkRequest::requestOnlyOnce_data()
{
    QTest::addColumn<int>("firstOperation");
    QTest::addColumn<bool>("firstAccepted");
    QTest::newRow("after a real exchange") << int(NetworkRequest::GET) << true;
    QTest::newRow("after an unknown operation") << 7 << false;
    QTest::newRow("after operation zero") << 0 << false;
}

// An object serves for one call of request(), whether that call was accepted or not: a refused
// first call uses it up just the same. The expected counts follow from the row, one exchange and
// one finished signal after an accepted call, none of either after a refused one.
void TestNetworkRequest::requestOnlyOnce()
{
    QFETCH(int, firstOperation);
    QFETCH(bool, firstAccepted);
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/once", TestReply::ok("one"));

    Exchange x;
    NetworkRequest::Params p =
        params(NetworkRequest::Operation(firstOperation), broker.url("/once"));
    QCOMPARE(x.request.request(p), firstAccepted);
    // A refused call creates no reply and emits nothing, so there is no signal to wait for in that
    // case.
    if (firstAccepted)
        QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    else
        QVERIFY(!x.request.reply());

    QVERIFY(!x.request.request(params(NetworkRequest::GET, broker.url("/once"))));
    // Leaves time for a second exchange to reach the broker if one had been started by mistake.
    // Without the pause the counts below would be read too early to notice it.
    QTest::qWait(50);
    QCOMPARE(x.finished.count(), firstAccepted ? 1 : 0);
    QCOMPARE(broker.requestCount(), firstAccepted ? 1 : 0);
}

// Reads the getters twice, before the request and after it ended. Before, they have to give their
// substitute values: -1 for the status, a null string for the server, and no reply data.
void TestNetworkRequest::getReadsStatusBodyAndServer()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/info", TestReply::json(R"({"a":1})").header("Server", "nginx/1.22"));

    Exchange x;
    // Preset to the opposite of what is expected, here and for found below, so that the check
    // proves that the getter wrote the flag.
    bool ok = true;
    QCOMPARE(x.request.getHttpStatusCode(&ok), -1);
    QVERIFY(!ok);
    bool found = true;
    QCOMPARE(x.request.getServer(&found), QString());
    QVERIFY(!found);
    QVERIFY(!x.request.hasReplyData());
    QCOMPARE(QUuid(x.request.id()).isNull(), false);
    // A UUID in text takes 36 characters without braces and 38 with them, so this settles the form
    // as well as the validity checked above.
    QCOMPARE(x.request.id().size(), 36);

    QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url("/info?x=1"))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QCOMPARE(x.replyFinished.count(), 1);
    QCOMPARE(x.redirected.count(), 0);
    QCOMPARE(x.request.getHttpStatusCode(&ok), 200);
    QVERIFY(ok);
    QCOMPARE(x.request.getServer(&found), QStringLiteral("nginx/1.22"));
    QVERIFY(found);
    QVERIFY(x.request.hasReplyData());
    QCOMPARE(x.request.replyData(), QByteArray(R"({"a":1})"));
    QVERIFY(x.request.isReplyContentTypeJson());
    // The route was added for the path /info alone; the query plays no part in finding it, but the
    // recorded target keeps it.
    QCOMPARE(broker.lastRequest().target, QByteArray("/info?x=1"));
}

// One row for each pair of status and operation. 307 and 308 repeat the method, the other followed
// codes turn it into GET, and HEAD stays HEAD in the rows that use it. With followed set to false,
// nextMethod and bodyKept are not looked at.
void TestNetworkRequest::redirectMatrix_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<NetworkRequest::Operation>("operation");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<QByteArray>("nextMethod");
    QTest::addColumn<bool>("bodyKept");

    const auto GET = NetworkRequest::GET;
    const auto POST = NetworkRequest::POST;
    QTest::newRow("301 POST -> GET") << 301 << POST << true << QByteArray("GET") << false;
    QTest::newRow("302 POST -> GET") << 302 << POST << true << QByteArray("GET") << false;
    QTest::newRow("303 POST -> GET") << 303 << POST << true << QByteArray("GET") << false;
    QTest::newRow("305 POST -> GET") << 305 << POST << true << QByteArray("GET") << false;
    QTest::newRow("307 POST repeated") << 307 << POST << true << QByteArray("POST") << true;
    QTest::newRow("308 POST repeated") << 308 << POST << true << QByteArray("POST") << true;
    QTest::newRow("307 PUT repeated")
        << 307 << NetworkRequest::PUT << true << QByteArray("PUT") << true;
    QTest::newRow("308 PATCH repeated")
        << 308 << NetworkRequest::PATCH << true << QByteArray("PATCH") << true;
    QTest::newRow("303 PATCH -> GET")
        << 303 << NetworkRequest::PATCH << true << QByteArray("GET") << false;
    QTest::newRow("301 HEAD stays HEAD")
        << 301 << NetworkRequest::HEAD << true << QByteArray("HEAD") << false;
    QTest::newRow("303 HEAD stays HEAD")
        << 303 << NetworkRequest::HEAD << true << QByteArray("HEAD") << false;
    QTest::newRow("302 DELETE -> GET")
        << 302 << NetworkRequest::DELETE << true << QByteArray("GET") << false;
    // The method is repeated and yet bodyKept is false. The test gives a payload to every
    // operation, and this row expects that none of it arrives with a DELETE.
    QTest::newRow("307 DELETE repeated")
        << 307 << NetworkRequest::DELETE << true << QByteArray("DELETE") << false;
    QTest::newRow("302 GET -> GET") << 302 << GET << true << QByteArray("GET") << false;
    // These last three rows have statuses in the 3xx range that are not followed. They end the
    // exchange as ordinary replies: the test wants their own status reported and none of the
    // redirect errors set.
    QTest::newRow("304 is final") << 304 << GET << false << QByteArray() << false;
    QTest::newRow("306 is final") << 306 << POST << false << QByteArray() << false;
    QTest::newRow("300 is final") << 300 << GET << false << QByteArray() << false;
}

// Sends one request to /from, which answers with the row's status and names /to, and then compares
// the broker's record of both hops with the row. Caller's headers and signals are checked along
// the way.
void TestNetworkRequest::redirectMatrix()
{
    QFETCH(int, code);
    QFETCH(NetworkRequest::Operation, operation);
    QFETCH(bool, followed);
    QFETCH(QByteArray, nextMethod);
    QFETCH(bool, bodyKept);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The empty method makes the route answer whatever verb arrives. That is needed on both
    // routes, since the first hop uses the row's operation and the second may use another.
    broker.addRoute("", "/from", TestReply::redirect(code, "/to?step=2"));
    broker.addRoute("", "/to", TestReply::ok("arrived"));

    Exchange x;
    NetworkRequest::Params p = params(operation, broker.url("/from"), "payload-1");
    p.headers.insert(QNetworkRequest::ContentTypeHeader,
                     QByteArray("application/json; charset=utf-8"));
    p.rawHeaders.insert("X-Auth-Token", "token-1");
    p.rawHeaders.insert("Authorization", "Negotiate abc");
    p.rawHeaders.insert("X-SLVN-GUSID", "gusid-1");
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    // Gives a second finished signal the chance to arrive; the count is then compared again, as
    // the wait above ends at the first one.
    QTest::qWait(20);
    QCOMPARE(x.finished.count(), 1);

    const QList<TestRequest> seen = broker.requests();
    QCOMPARE(seen.first().method, verb(operation));
    // The broker must have seen a single request here, and the redirect flags have to stay clear,
    // because a status that is not followed is a result and not a failure.
    if (!followed) {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(x.replyFinished.count(), 1);
        QCOMPARE(x.redirected.count(), 0);
        QCOMPARE(x.request.getHttpStatusCode(), code);
        QVERIFY(!x.request.isOccurredProtocolUnknown());
        QVERIFY(!x.request.isOccurredRedirectsTooMany());
        return;
    }

    QCOMPARE(seen.size(), 2);
    const TestRequest next = seen.at(1);
    QCOMPARE(next.method, nextMethod);
    QCOMPARE(next.target, QByteArray("/to?step=2"));
    QCOMPARE(next.body, bodyKept ? QByteArray("payload-1") : QByteArray());
    // same origin: every header the caller set goes along
    QCOMPARE(next.header("X-Auth-Token"), QByteArray("token-1"));
    QCOMPARE(next.header("Authorization"), QByteArray("Negotiate abc"));
    QCOMPARE(next.header("X-SLVN-GUSID"), QByteArray("gusid-1"));
    QCOMPARE(next.header("Content-Type"), QByteArray("application/json; charset=utf-8"));

    // replyFinished is emitted once for each hop while finished comes once for the exchange, hence
    // two of the former after one redirect. The redirected signal carries the address left and the
    // address gone to, the latter already made absolute from the relative Location.
    QCOMPARE(x.replyFinished.count(), 2);
    QCOMPARE(x.redirected.count(), 1);
    QCOMPARE(x.redirected.first().at(0).toUrl(), broker.url("/from"));
    QCOMPARE(x.redirected.first().at(1).toUrl(), broker.url("/to?step=2"));
    QCOMPARE(x.request.getHttpStatusCode(), 200);
    QCOMPARE(x.request.replyData(), nextMethod == "HEAD" ? QByteArray() : QByteArray("arrived"));
    QVERIFY(!x.request.isOccurredProtocolUnknown());
    QVERIFY(!x.request.isOccurredRedirectsTooMany());
    QVERIFY(!x.request.isOccurredRedirectInsecure());
}

// The limit counts redirects, not requests. With a limit of 8 and nine hops, the first request and
// eight followed ones make 9, and the ninth answer is the 302 that is refused. With eight hops the
// ninth request reaches /end and gives 200. A limit of 0 leaves just the first request.
void TestNetworkRequest::redirectChainLimit_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<int>("finalStatus");
    QTest::addColumn<bool>("tooMany");
    QTest::newRow("nine hops, limit 8") << 8 << 9 << 9 << 302 << true;
    QTest::newRow("eight hops, limit 8") << 8 << 8 << 9 << 200 << false;
    QTest::newRow("limit 0 refuses the first") << 0 << 1 << 1 << 302 << true;
}

// Walks a chain of numbered redirects and checks where the exchange stopped, by the number of
// requests, the signals and the final address.
void TestNetworkRequest::redirectChainLimit()
{
    QFETCH(int, maximum);
    QFETCH(int, hops);
    QFETCH(int, expectedRequests);
    QFETCH(int, finalStatus);
    QFETCH(bool, tooMany);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    const QString first = broker.addRedirectChain(QStringLiteral("/chain"), hops, 302, "/end");
    broker.addRoute("GET", "/end", TestReply::ok("end"));

    // Set before params() builds the record below, which copies it.
    NetworkRequest::setGlobalRedirectsMaximumAllowed(maximum);
    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url(first))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);

    QCOMPARE(broker.requestCount(), expectedRequests);
    QCOMPARE(x.replyFinished.count(), expectedRequests);
    QCOMPARE(x.redirected.count(), expectedRequests - 1);
    QCOMPARE(x.request.getHttpStatusCode(), finalStatus);
    QCOMPARE(x.request.isOccurredRedirectsTooMany(), tooMany);
    if (tooMany) {
        // The hops are numbered from 1, so the request with number n went to /chain/n: in the row
        // with nine hops the exchange stops on /chain/9, with limit 0 on /chain/1. The reply of
        // the refused redirect stays available to the caller, with its data.
        QCOMPARE(x.request.reply()->url(),
                 broker.url(QStringLiteral("/chain/%1").arg(expectedRequests)));
        QVERIFY(x.request.hasReplyData());
    }
}

// A redirect that is not followed carries one of two reasons. protocolUnknown covers a scheme
// other than http and https as well as a Location that is missing or cannot be parsed; insecure
// covers the step from https down to http while noLessSafe is on.
void TestNetworkRequest::redirectTargets_data()
{
    QTest::addColumn<bool>("fromHttps");
    QTest::addColumn<QByteArray>("location"); // "{plain}" / "{tls}": the other broker's base URL
    QTest::addColumn<bool>("noLessSafe");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<bool>("protocolUnknown");
    QTest::addColumn<bool>("insecure");

    QTest::newRow("https to http refused")
        << true << QByteArray("{plain}/end") << true << false << false << true;
    QTest::newRow("https to http allowed without policy")
        << true << QByteArray("{plain}/end") << false << true << false << false;
    QTest::newRow("http to https followed")
        << false << QByteArray("{tls}/end") << true << true << false << false;
    // Resolved against /dir/start, the relative name means /dir/end and not /end. For this the
    // test adds a route for both paths.
    QTest::newRow("relative on https followed")
        << true << QByteArray("end") << true << true << false << false;
    QTest::newRow("http to other port followed")
        << false << QByteArray("{plain}/end") << true << true << false << false;
    QTest::newRow("ftp refused") << false << QByteArray("ftp://127.0.0.1/file") << true << false
                                 << true << false;
    QTest::newRow("ftp refused, upper case")
        << false << QByteArray("FTP://127.0.0.1/file") << true << false << true << false;
    QTest::newRow("no Location") << false << QByteArray() << true << false << true << false;
    QTest::newRow("unparsable Location")
        << false << QByteArray("http://[::1") << true << false << true << false;
    QTest::newRow("HTTPS scheme in capitals followed")
        << false << QByteArray("{TLS}/end") << true << true << false << false;
}

// Sets up three brokers: the source that redirects, and a plain and a TLS one that a Location may
// point to. All of them run in every row, so a request that went to the wrong place is seen there.
void TestNetworkRequest::redirectTargets()
{
    QFETCH(bool, fromHttps);
    QFETCH(QByteArray, location);
    QFETCH(bool, noLessSafe);
    QFETCH(bool, followed);
    QFETCH(bool, protocolUnknown);
    QFETCH(bool, insecure);

    TestBroker source(fromHttps ? TestBroker::Https : TestBroker::Http);
    TestBroker plain;
    TestBroker tls(TestBroker::Https);
    for (TestBroker *b : {&source, &plain, &tls}) {
        QVERIFY2(b->start(), qPrintable(b->errorString()));
        b->addRoute("GET", "/end", TestReply::ok("end"));
        b->addRoute("GET", "/dir/end", TestReply::ok("end"));
    }
    location.replace("{plain}", plain.baseUrl().toEncoded());
    location.replace("{tls}", tls.baseUrl().toEncoded());
    // The replacement is sensitive to case, which keeps {tls} and {TLS} apart. The second form
    // gives a Location that begins with HTTPS, to show that the scheme is compared without regard
    // to case.
    location.replace("{TLS}", tls.baseUrl().toEncoded().replace("https", "HTTPS"));
    source.addRoute("GET", "/dir/start", TestReply::redirect(302, location));

    // The TLS brokers present a self-signed certificate. Without this the handshake would fail and
    // hide the decision about the redirect, which is what the row is about.
    NetworkRequest::setGlobalIgnoreSslErrors(true);
    NetworkRequest::setGlobalRedirectPolicyNoLessSafe(noLessSafe);
    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, source.url("/dir/start"))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);

    QCOMPARE(x.redirected.count(), followed ? 1 : 0);
    QCOMPARE(x.request.getHttpStatusCode(), followed ? 200 : 302);
    QCOMPARE(x.request.isOccurredProtocolUnknown(), protocolUnknown);
    QCOMPARE(x.request.isOccurredRedirectInsecure(), insecure);
    QVERIFY(!x.request.isOccurredRedirectsTooMany());
    // Adds up the arrivals at every place a redirect can lead to. A sum of 1 shows that the target
    // was asked once, and 0 that a refused redirect was not sent anywhere, which the flags alone
    // would not prove.
    const int reachedEnd = source.requestsTo("/end").size() + source.requestsTo("/dir/end").size()
                           + plain.requestCount() + tls.requestCount();
    QCOMPARE(reachedEnd, followed ? 1 : 0);
}

// Turns following off in the record instead of through the global default. The 302 then comes back
// as the result, without either of the two flags that would mark it as a redirect gone wrong.
void TestNetworkRequest::redirectNotFollowedWhenSwitchedOff()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/from", TestReply::redirect(302, "/to"));

    Exchange x;
    NetworkRequest::Params p = params(NetworkRequest::GET, broker.url("/from"));
    p.redirectsFollow = false;
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QCOMPARE(broker.requestCount(), 1);
    QCOMPARE(x.request.getHttpStatusCode(), 302);
    QVERIFY(!x.request.isOccurredRedirectsTooMany());
    QVERIFY(!x.request.isOccurredProtocolUnknown());
}

// An origin is scheme, host and port together, so a change of the port alone already counts as
// leaving it. reachesOther tells the test which of the two brokers has to be asked for the second
// request.
void TestNetworkRequest::sessionHeadersStayWithTheirOrigin_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("target"); // "{same}" / "{other}": a broker's base URL
    QTest::addColumn<bool>("sessionKept");
    QTest::addColumn<bool>("reachesOther");
    // Two rows for each code: a step to the other broker, which must lose the session, and a step
    // within the same one, which must keep it. Thus neither dropping nor keeping headers in all
    // cases could pass.
    for (const int code : {301, 302, 307, 308}) {
        QTest::addRow("%d, other port", code)
            << code << QStringLiteral("{other}/to") << false << true;
        QTest::addRow("%d, same origin", code)
            << code << QStringLiteral("{same}/to") << true << false;
    }
    QTest::newRow("307, relative path") << 307 << QStringLiteral("/to") << true << false;
    QTest::newRow("307, scheme in capitals") << 307 << QStringLiteral("{SAME}/to") << true << false;
    // "localhost" reaches the same listener, but under another origin
    QTest::newRow("307, other host, same port")
        << 307 << QStringLiteral("{otherhost}/to") << false << false;
}

// Whatever belongs to the session with the broker stays with the broker's origin; what describes
// the body and the answer wanted goes along, and 307 and 308 repeat the body.
void TestNetworkRequest::sessionHeadersStayWithTheirOrigin()
{
    // The first broker redirects a POST that carries three kinds of headers: those that describe
    // the body or the wanted answer, those of the session, and a cookie. What the second request
    // still holds is then compared kind by kind.
    QFETCH(int, code);
    QFETCH(QString, target);
    QFETCH(bool, sessionKept);
    QFETCH(bool, reachesOther);

    TestBroker same;
    TestBroker other;
    for (TestBroker *b : {&same, &other}) {
        QVERIFY2(b->start(), qPrintable(b->errorString()));
        b->addRoute("", "/to", TestReply::ok("to"));
    }
    // The names in braces are filled in here because the ports are known only after the brokers
    // have started.
    target.replace(QLatin1String("{same}"), same.baseUrl().toString());
    target.replace(
        QLatin1String("{SAME}"),
        same.baseUrl().toString().replace(QLatin1String("http://"), QLatin1String("HTTP://")));
    target.replace(QLatin1String("{other}"), other.baseUrl().toString());
    target.replace(QLatin1String("{otherhost}"),
                   QStringLiteral("http://localhost:%1").arg(same.port()));
    same.addRoute("POST", "/from", TestReply::redirect(code, target.toUtf8()));

    Exchange x;
    NetworkRequest::Params p = params(NetworkRequest::POST, same.url("/from"), "body-1");
    p.headers.insert(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    p.headers.insert(QNetworkRequest::UserAgentHeader, QByteArray("agent-1"));
    p.headers.insert(QNetworkRequest::CookieHeader, QVariant::fromValue(QList<QNetworkCookie>{
                                                        QNetworkCookie("session", "cookie-1")}));
    p.rawHeaders.insert("Accept", "application/json");
    p.rawHeaders.insert("Accept-Language", "de-DE,de,en,*");
    // X-Broker-Added-Later is a made-up name. As it has to stay behind like the others, the
    // exchange cannot work from a list of known session headers; it has to list what may go along
    // and drop the rest.
    const QList<QByteArray> session = {"X-Auth-Token", "Authorization",   "X-SLVN-GUSID",
                                       "X-SLVN-URSI",  "Last-Aggregator", "X-Broker-Added-Later"};
    for (const QByteArray &name : session)
        p.rawHeaders.insert(name, "canary-" + name.toLower());
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QCOMPARE(x.redirected.count(), 1);
    QCOMPARE(x.request.getHttpStatusCode(), 200);

    // Makes sure that the first hop carried everything. If the headers had never been sent, their
    // absence in the second request would prove nothing.
    const TestRequest first = same.requests().first();
    for (const QByteArray &name : session)
        QCOMPARE(first.header(name), "canary-" + name.toLower());
    QCOMPARE(first.header("Cookie"), QByteArray("session=cookie-1"));

    // For the row with the other host name this is still the first broker: localhost leads to the
    // same listener, and only the origin differs.
    const TestRequest next = reachesOther ? other.lastRequest() : same.lastRequest();
    QCOMPARE(next.path, QByteArray("/to"));
    const bool repeated = code == 307 || code == 308;
    QCOMPARE(next.method, repeated ? QByteArray("POST") : QByteArray("GET"));
    QCOMPARE(next.body, repeated ? QByteArray("body-1") : QByteArray());
    QCOMPARE(next.header("Accept"), QByteArray("application/json"));
    QCOMPARE(next.header("Accept-Language"), QByteArray("de-DE,de,en,*"));
    QCOMPARE(next.header("User-Agent"), QByteArray("agent-1"));
    // The type describes a body, so it is asked for only where the body is repeated. After 301 and
    // 302 the request has become a GET without one.
    if (repeated)
        QCOMPARE(next.header("Content-Type"), QByteArray("text/plain"));
    for (const QByteArray &name : session) {
        QVERIFY2(next.hasHeader(name) == sessionKept, name.constData());
        if (sessionKept)
            QCOMPARE(next.header(name), "canary-" + name.toLower());
    }
    QCOMPARE(next.hasHeader("Cookie"), sessionKept);
}

// A chain that left its origin and comes back to it has handed nothing of the session to a
// stranger on the way, and does not send it again either.
void TestNetworkRequest::sessionDoesNotComeBackLaterInTheChain()
{
    // The chain runs /start and /next on home, then /away on the other broker, then /home on the
    // first again. That makes three redirects, of which the second leaves the origin and the third
    // returns to it.
    TestBroker home;
    TestBroker away;
    QVERIFY2(home.start(), qPrintable(home.errorString()));
    QVERIFY2(away.start(), qPrintable(away.errorString()));
    home.addRoute("GET", "/start", TestReply::redirect(302, "/next"));
    home.addRoute("GET", "/next", TestReply::redirect(302, away.url("/away").toEncoded()));
    away.addRoute("GET", "/away", TestReply::redirect(302, home.url("/home").toEncoded()));
    home.addRoute("GET", "/home", TestReply::ok("home"));

    Exchange x;
    NetworkRequest::Params p = params(NetworkRequest::GET, home.url("/start"));
    p.rawHeaders.insert("X-Auth-Token", "token-7f3a");
    p.rawHeaders.insert("X-SLVN-GUSID", "gusid-1");
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QCOMPARE(x.redirected.count(), 3);
    QCOMPARE(x.request.replyData(), QByteArray("home"));

    // Within the first origin the headers are still sent, so they were dropped at the step to the
    // other broker and not at the first redirect.
    QCOMPARE(home.requestsTo("/next").value(0).header("X-Auth-Token"), QByteArray("token-7f3a"));
    QCOMPARE(home.requestsTo("/next").value(0).header("X-SLVN-GUSID"), QByteArray("gusid-1"));
    // value(0) gives an empty request if the list has no entry, which would pass these checks too.
    // The reply data compared above already shows that /home was reached.
    for (const TestRequest &request : {away.lastRequest(), home.requestsTo("/home").value(0)}) {
        QVERIFY(!request.hasHeader("X-Auth-Token"));
        QVERIFY(!request.hasHeader("X-SLVN-GUSID"));
    }
}

// Both codes are tried because they take different ways to the next request, one as a GET and one
// as a repetition. Here the operation is GET in either case, so the cookie is the thing to watch.
void TestNetworkRequest::cookiesFromRepliesStayWithTheirOrigin_data()
{
    QTest::addColumn<bool>("sameOrigin");
    QTest::addColumn<int>("code");
    QTest::newRow("same origin, 302") << true << 302;
    QTest::newRow("same origin, 307") << true << 307;
    QTest::newRow("other port, 302") << false << 302;
    QTest::newRow("other port, 307") << false << 307;
}

// A session cookie that the first hop set goes along to its own origin only, like the
// credential headers the caller set.
void TestNetworkRequest::cookiesFromRepliesStayWithTheirOrigin()
{
    // The caller sets no cookie at all here. The one that might go along comes from the Set-Cookie
    // of the first reply, so it is the exchange's own handling of cookies that is tested.
    QFETCH(bool, sameOrigin);
    QFETCH(int, code);

    TestBroker same;
    TestBroker other;
    for (TestBroker *b : {&same, &other}) {
        QVERIFY2(b->start(), qPrintable(b->errorString()));
        b->addRoute("", "/to", TestReply::ok("to"));
        b->addRoute("", "/back", TestReply::ok("back"));
    }
    const TestBroker &target = sameOrigin ? same : other;
    // Both brokers have the same host and differ in the port. Cookies as such are not bound to a
    // port, so by host and path alone this one would match the other broker as well; the exchange
    // has to hold it back itself.
    same.addRoute("", "/from",
                  TestReply::redirect(code, target.url("/to").toEncoded())
                      .header("Set-Cookie", "sid=canary-cookie-7f3a; Path=/"));

    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, same.url("/from"))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QCOMPARE(x.redirected.count(), 1);
    QCOMPARE(x.request.getHttpStatusCode(), 200);

    const TestRequest next = target.lastRequest();
    QCOMPARE(next.path, QByteArray("/to"));
    QCOMPARE(next.header("Cookie").contains("canary-cookie-7f3a"), sameOrigin);
    // the cookie is as secret going back as it was coming in
    QVERIFY(!x.request.dumpReply().contains(QLatin1String("canary-cookie-7f3a")));
}

// Times are in milliseconds. The limit is on silence, not on the length of the exchange: the
// dripping reply takes longer than 300 ms in all and still has to arrive, while the stalled and
// the silent one have to be cut.
void TestNetworkRequest::inactivityTimeout_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<bool>("timedOut");

    TestReply stall = TestReply::ok("late body");
    // A negative stall has no end: the head is sent and the body does not follow. Other tests use
    // it to keep an exchange running for as long as they need.
    stall.stallAfterHeadersMs = -1;
    TestReply shortStall = TestReply::ok("late body");
    shortStall.stallAfterHeadersMs = 600;
    TestReply silent = TestReply::ok("late");
    silent.delayMs = 600;
    // 80 bytes in pieces of 4 make 20 pieces, one every 50 ms. Each gap is a sixth of the
    // time-out, which leaves room for a slow machine.
    TestReply drip = TestReply::ok(QByteArray(20 * 4, 'd'));
    drip.dripBytes = 4;
    drip.dripIntervalMs = 50; // about one second in all, never 300 ms without data

    QTest::newRow("stall after headers") << 300 << stall << true;
    QTest::newRow("silent before headers") << 300 << silent << true;
    QTest::newRow("slow drip keeps moving") << 300 << drip << false;
    // Stalls for 600 ms, longer than the time-out used in the other rows, and has to arrive whole.
    // Both 0 and a negative value therefore mean that there is no limit.
    QTest::newRow("no time-out with 0") << 0 << shortStall << false;
    QTest::newRow("no time-out below 0") << -5 << shortStall << false;
}

// Runs one exchange against the row's reply and checks how it ended and, for a time-out, that it
// did not come much too late.
void TestNetworkRequest::inactivityTimeout()
{
    QFETCH(int, timeout);
    QFETCH(TestReply, reply);
    QFETCH(bool, timedOut);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/slow", reply);

    NetworkRequest::setGlobalTransferTimeout(timeout);
    Exchange x;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url("/slow"))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);

    QCOMPARE(x.request.isOccurredTransferTimeout(), timedOut);
    // The framework's error is the same as after abort(), a cancelled operation, so only
    // isOccurredTransferTimeout() tells the two apart. The limit of 3000 ms is ten times the
    // time-out, but well below exchangeWait, which alone would accept far later ends.
    if (timedOut) {
        QCOMPARE(x.request.reply()->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(!x.request.hasReplyData());
        QVERIFY2(clock.elapsed() < 3000, "the time-out came far too late");
    } else {
        QCOMPARE(x.request.reply()->error(), QNetworkReply::NoError);
        QCOMPARE(x.request.replyData(), reply.body);
    }
}

// The first row aborts a reply under way, the other two abort around a redirect, at the point
// between two hops where no reply may be running.
void TestNetworkRequest::abortEndsExchange_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<AbortMoment>("moment");

    QTest::newRow("while the reply runs") << QByteArray("/stall") << AbortWhileRunning;
    // The hop that the redirect names would stall: only the abort can end the exchange there.
    QTest::newRow("in replyFinished of a redirect") << QByteArray("/from") << AbortInReplyFinished;
    QTest::newRow("after a redirect's reply ended")
        << QByteArray("/from") << AbortAfterReplyFinished;
}

// Whatever the moment of the abort, the exchange has to end with exactly one finished signal and
// without the flag for a time-out.
void TestNetworkRequest::abortEndsExchange()
{
    QFETCH(QByteArray, path);
    QFETCH(AbortMoment, moment);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    TestReply stall = TestReply::ok("never");
    stall.stallAfterHeadersMs = -1;
    broker.addRoute("GET", "/stall", stall);
    broker.addRoute("GET", "/from", TestReply::redirect(302, "/stall"));

    Exchange x;
    // In the row that aborts after the reply, the queued call runs in a later turn of the event
    // loop. By then the handler has returned and the exchange may have gone on to the next hop,
    // unlike a call made directly from the handler.
    connect(&x.request, &NetworkRequest::replyFinished, this, [&] {
        if (moment == AbortInReplyFinished)
            x.request.abort();
        else if (moment == AbortAfterReplyFinished)
            QMetaObject::invokeMethod(
                this, [&] { x.request.abort(); }, Qt::QueuedConnection);
    });
    QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url(QString::fromLatin1(path)))));
    // For the abort of a running reply this wait is what makes the case real: the request has
    // reached the broker, and as the body never comes, the exchange cannot end by itself.
    QTRY_VERIFY_WITH_TIMEOUT(broker.requestCount() > 0, exchangeWait);
    if (moment == AbortWhileRunning)
        x.request.abort();
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QVERIFY(x.request.reply()->isFinished());
    QVERIFY(!x.request.isOccurredTransferTimeout());
    switch (moment) {
    case AbortWhileRunning:
        QCOMPARE(x.request.reply()->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(broker.requestCount(), 1);
        break;
    case AbortInReplyFinished:
        // asked before the exchange went on: the redirect is not followed
        QCOMPARE(x.redirected.count(), 0);
        QCOMPARE(x.request.getHttpStatusCode(), 302);
        QCOMPARE(broker.requestCount(), 1);
        break;
    case AbortAfterReplyFinished:
        // whether the next hop was sent by then is the threads' race; it ends here either way
        break;
    }
    x.request.abort(); // a finished exchange is left alone
    // Lets a second finished signal arrive, should the repeated abort have caused one, before the
    // count is compared again.
    QTest::qWait(20);
    QCOMPARE(x.finished.count(), 1);
}

// Deletes the request while its reply is stalled and checks that nothing of it remains: the reply
// goes at once, the thread soon after, and no signal arrives any more.
void TestNetworkRequest::destroyedWhileRunning()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    TestReply stall = TestReply::ok("never");
    stall.stallAfterHeadersMs = -1;
    broker.addRoute("GET", "/stall", stall);

    auto request = new NetworkRequest;
    QSignalSpy finished(request, &NetworkRequest::finished);
    NetworkRequest::Params p = params(NetworkRequest::GET, broker.url("/stall"));
    // far beyond the test, so that it cannot end the exchange before the delete however slow
    // the machine; that no time-out outlives the request is seen in its thread, which holds the
    // timer, ending with it
    p.transferTimeout = 10 * exchangeWait;
    QVERIFY(request->request(p));
    QTRY_COMPARE_WITH_TIMEOUT(broker.requestCount(), 1, exchangeWait);
    // Both pointers are set to null when their object dies, so they can be asked after the request
    // is gone. They have to be fetched before the delete, as the request is the way to reach them.
    QPointer<QNetworkReply> reply = request->reply();
    const QPointer<QThread> thread = NetworkRequestPrivate::get(request)->thread;
    QVERIFY(thread);
    QVERIFY(finished.isEmpty());
    delete request;
    // The reply has to be gone when the delete returns. The thread is given time, for it ends on
    // its own and is removed later.
    QVERIFY(reply.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), exchangeWait);
    // what the exchange had queued must not reach the dead object
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
}

// The row with the redirect is the hardest: the handler deletes the request at a point where the
// exchange would otherwise go on to the next hop.
void TestNetworkRequest::destroyedByItsOwnSignal_data()
{
    QTest::addColumn<bool>("onFinished");
    QTest::addColumn<bool>("redirect");
    QTest::newRow("in finished") << true << false;
    QTest::newRow("in replyFinished") << false << false;
    QTest::newRow("in replyFinished of a redirect") << false << true;
}

// An owner that is done with the exchange may delete it from the handler of its signal.
void TestNetworkRequest::destroyedByItsOwnSignal()
{
    // The handler deletes the object whose signal is being emitted. Code that runs in the request
    // after the emission must not touch it again, and the test would crash or send a second
    // request if it did.
    QFETCH(bool, onFinished);
    QFETCH(bool, redirect);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/from", TestReply::redirect(302, "/to"));
    broker.addRoute("GET", "/to", TestReply::ok("to"));

    auto request = new NetworkRequest;
    QPointer<NetworkRequest> guard(request);
    QPointer<QNetworkReply> reply;
    QByteArray body;
    // Takes the reply and the body first, since the request cannot be asked once it is deleted.
    // Everything is captured by reference, so the variables above have to outlive the exchange.
    const auto destroy = [&] {
        reply = request->reply();
        body = request->replyData();
        delete request;
    };
    if (onFinished)
        connect(request, &NetworkRequest::finished, this, destroy);
    else
        connect(request, &NetworkRequest::replyFinished, this, destroy);
    QVERIFY(request->request(params(NetworkRequest::GET, broker.url(redirect ? "/from" : "/to"))));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), exchangeWait);
    QCOMPARE(body, redirect ? QByteArray() : QByteArray("to"));
    // The reply may go a little later than the request here, so this waits, whereas
    // destroyedWhileRunning() demands it at once.
    QTRY_VERIFY(reply.isNull());
    // A redirect that was followed in spite of the delete would reach /to within this time and
    // raise the count to 2. In the other rows a single request is all there is.
    QTest::qWait(50);
    QCOMPARE(broker.requestCount(), 1);
}

// Needs just one column: the same broker and certificate are used in both rows, and only the
// policy decides about the outcome.
void TestNetworkRequest::selfSignedCertificate_data()
{
    QTest::addColumn<bool>("ignore");
    QTest::newRow("refused by default") << false;
    QTest::newRow("accepted with the global flag") << true;
}

// Checks the policy in three places: the outcome of the exchange, what the broker saw, and what
// was written to the log. The capture starts before the exchange, so that it holds the messages of
// the handshake.
void TestNetworkRequest::selfSignedCertificate()
{
    QFETCH(bool, ignore);
    LogCapture log;
    QVERIFY(log.isValid());
    TestBroker broker(TestBroker::Https);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/secure", TestReply::ok("secret"));

    NetworkRequest::setGlobalIgnoreSslErrors(ignore);
    const NetworkRequest::Params p = params(NetworkRequest::GET, broker.url("/secure"));
    NetworkRequest::setGlobalIgnoreSslErrors(!ignore); // the record already holds its policy
    Exchange x;
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);

    const QString text = QString::fromUtf8(log.contents());
    QVERIFY2(text.contains(QLatin1String("[WARNING] SSL errors total: ")), qPrintable(text));
    // The log has to name the error by its number. It is taken from the enum, so the test does not
    // depend on the value.
    QVERIFY(text.contains(
        QStringLiteral(" SSL error: %1 (").arg(int(QSslError::SelfSignedCertificate))));
    // The errors are logged in both rows, but the remark that they are ignored may appear only
    // where that is so.
    QCOMPARE(text.contains(QLatin1String("SSL errors are ignored!\n")), ignore);
    if (ignore) {
        QCOMPARE(x.request.reply()->error(), QNetworkReply::NoError);
        QCOMPARE(x.request.replyData(), QByteArray("secret"));
        QCOMPARE(broker.requestCount(), 1);
        QVERIFY(broker.lastRequest().secure);
    } else {
        // The handshake fails before any HTTP is sent, so the broker must not have recorded a
        // request: neither path nor headers went to a server that was not accepted.
        QCOMPARE(x.request.reply()->error(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(broker.requestCount(), 0);
    }
}

// Letter case does not matter, but the value has to be the bare type: with a charset parameter
// behind it, the answer is expected to be false. Callers that want to accept such replies cannot
// rely on this method alone.
void TestNetworkRequest::replyContentTypeJson_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("json");
    QTest::newRow("exact") << QByteArray("application/json") << true;
    QTest::newRow("upper case") << QByteArray("Application/JSON") << true;
    QTest::newRow("with charset") << QByteArray("application/json; charset=utf-8") << false;
    QTest::newRow("text") << QByteArray("text/plain") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void TestNetworkRequest::replyContentTypeJson()
{
    QFETCH(QByteArray, contentType);
    QFETCH(bool, json);
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/j", TestReply::ok("{}", contentType));

    Exchange x;
    // Asked before any request was made, when there is no reply to look at, the method has to
    // answer false.
    QVERIFY(!x.request.isReplyContentTypeJson());
    QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url("/j"))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QCOMPARE(x.request.isReplyContentTypeJson(), json);
}

// Tries each way of ending a body, by chunks, by closing the connection and by a declared length.
// For all three there is a row with exactly 1048576 bytes, which is accepted, and one with
// 1048577, which is refused, so the bound itself still counts as allowed.
void TestNetworkRequest::replyMaximumSize_data()
{
    QTest::addColumn<BodyServer::Framing>("framing");
    QTest::addColumn<qint64>("bodySize"); // below 0: without end
    QTest::addColumn<qint64>("declaredLength");
    QTest::addColumn<NetworkRequest::Operation>("operation");
    QTest::addColumn<bool>("tooLarge");

    const qint64 bound = MiB;
    const auto GET = NetworkRequest::GET;
    QTest::newRow("endless chunked body")
        << BodyServer::Chunked << qint64(-1) << qint64(-1) << GET << true;
    QTest::newRow("512 MiB until the server closes")
        << BodyServer::UntilClose << 512 * MiB << qint64(-1) << GET << true;
    QTest::newRow("512 MiB declared and sent")
        << BodyServer::Length << 512 * MiB << qint64(-1) << GET << true;
    QTest::newRow("length one byte over")
        << BodyServer::Length << bound + 1 << qint64(-1) << GET << true;
    QTest::newRow("chunked one byte over")
        << BodyServer::Chunked << bound + 1 << qint64(-1) << GET << true;
    QTest::newRow("until close one byte over")
        << BodyServer::UntilClose << bound + 1 << qint64(-1) << GET << true;
    QTest::newRow("length at the bound")
        << BodyServer::Length << bound << qint64(-1) << GET << false;
    QTest::newRow("chunked at the bound")
        << BodyServer::Chunked << bound << qint64(-1) << GET << false;
    QTest::newRow("until close at the bound")
        << BodyServer::UntilClose << bound << qint64(-1) << GET << false;
    // the length of a HEAD reply tells what a GET would bring; nothing of it comes
    QTest::newRow("HEAD of 512 MiB")
        << BodyServer::Length << qint64(0) << 512 * MiB << NetworkRequest::HEAD << false;
}

// A server may send without end; what this process keeps of it stays within the bound, and
// the exchange ends with its own failure instead of holding the reply.
void TestNetworkRequest::replyMaximumSize()
{
    // Sends one request to a server that produces the row's body and watches three things: how the
    // exchange ended, how much memory the process gained meanwhile, and how much the server
    // managed to send.
    QFETCH(BodyServer::Framing, framing);
    QFETCH(qint64, bodySize);
    QFETCH(qint64, declaredLength);
    QFETCH(NetworkRequest::Operation, operation);
    QFETCH(bool, tooLarge);

    BodyServer server(framing, bodySize, declaredLength);
    QVERIFY(server.listen());
    // Has to come before params(), which copies the bound into the record; the comparison two
    // lines down confirms that it did.
    NetworkRequest::setGlobalReplyMaximumSize(MiB);
    NetworkRequest::Params p = params(operation, server.url());
    QCOMPARE(p.replyMaximumSize, MiB);

    // The peak is reset right before the exchange. Otherwise memory used by an earlier test could
    // hide the growth or be counted as part of it.
    ResidentSize memory;
    QVERIFY2(memory.restart(), "the resident size is read from /proc/self/status after a reset "
                               "of its peak through /proc/self/clear_refs");
    Exchange x;
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, 60000);
    const qint64 growth = memory.peakGrowth();

    QCOMPARE(x.request.isOccurredReplyTooLarge(), tooLarge);
    QCOMPARE(x.replyFinished.count(), 1);
    // far below the 512 MiB a kept reply would have cost, whatever the framework buffers
    QVERIFY2(growth < 64 * MiB + ResidentSize::SanitizerSlack,
             qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
    // A refused reply ends as a cancelled operation, just like an abort or a time-out, so the
    // flags have to tell them apart. What had arrived up to the cut is not handed out: a caller
    // gets the whole body or nothing.
    if (tooLarge) {
        QCOMPARE(x.request.reply()->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(!x.request.hasReplyData());
        QVERIFY(x.request.replyData().isEmpty());
        QVERIFY(!x.request.isOccurredTransferTimeout());
    }
    // Asked only for bodies that are endless or very large. One that is a single byte over the
    // bound may have been sent completely before the exchange was cut, so the server would not
    // notice anything.
    if (bodySize < 0 || bodySize > 128 * MiB) {
        // the server stops because the client went, long before its body ended
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed, exchangeWait);
        // More than the bound, because bytes waiting in socket buffers count as sent too. It is
        // still a quarter of the 512 MiB that the larger rows offer.
        QVERIFY2(server.sent < 128 * MiB, qPrintable(QString::number(server.sent)));
    }
    if (!tooLarge) {
        QCOMPARE(x.request.reply()->error(), QNetworkReply::NoError);
        QCOMPARE(x.request.getHttpStatusCode(), 200);
        // Expected to be true for the HEAD row as well, whose body is empty. The method thus tells
        // that a reply was kept, not that it has any bytes.
        QVERIFY(x.request.hasReplyData());
        const QByteArray body = x.request.replyData();
        QCOMPARE(body.size(), int(bodySize));
        // Each position has its own expected value, so bytes that were lost, doubled or swapped
        // are found, not just a wrong length. For the HEAD row bodySize is 0 and the loop does not
        // run.
        for (int i = 0; i < body.size(); ++i) {
            if (body.at(i) != BodyServer::byteAt(i))
                QFAIL(qPrintable(QStringLiteral("the body differs at byte %1").arg(i)));
        }
    }
}

// The three outcomes that a row can ask for: refused because of the bound, ended by silence, or
// received completely. The first two set different flags, and the last one sets neither.
enum class Ending { TooLarge, TimedOut, Whole };
Q_DECLARE_METATYPE(Ending)

void TestNetworkRequest::replyBoundHoldsForEveryStatusAndEncoding_data()
{
    // The rows fall into two groups. The first sends bodies with statuses such as 401 and 407, the
    // second sends packed bodies, whose size on the wire says little about what they unpack to.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<BodyServer::Framing>("framing");
    QTest::addColumn<qint64>("bodySize"); // below 0: without end
    QTest::addColumn<QByteArray>("body"); // in place of the pattern when not empty
    QTest::addColumn<bool>("stallAtEnd");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QByteArray>("expected"); // the body a whole reply gives

    const QByteArray unauthorized = "401 Unauthorized";
    const QByteArray basic = "WWW-Authenticate: Basic realm=\"broker\"";
    const QByteArray gzip = "Content-Encoding: gzip";

    QTest::newRow("endless 401") << unauthorized << QList<QByteArray>() << BodyServer::Chunked
                                 << qint64(-1) << QByteArray() << false << Ending::TooLarge
                                 << QByteArray();
    QTest::newRow("endless 401 with WWW-Authenticate")
        << unauthorized << QList<QByteArray>{basic} << BodyServer::Chunked << qint64(-1)
        << QByteArray() << false << Ending::TooLarge << QByteArray();
    QTest::newRow("endless 401 until the server closes")
        << unauthorized << QList<QByteArray>{"WWW-Authenticate: Negotiate"}
        << BodyServer::UntilClose << qint64(-1) << QByteArray() << false << Ending::TooLarge
        << QByteArray();
    QTest::newRow("endless 407") << QByteArray("407 Proxy Authentication Required")
                                 << QList<QByteArray>{"Proxy-Authenticate: Basic realm=\"proxy\""}
                                 << BodyServer::Chunked << qint64(-1) << QByteArray() << false
                                 << Ending::TooLarge << QByteArray();
    QTest::newRow("endless 200") << QByteArray("200 OK") << QList<QByteArray>()
                                 << BodyServer::Chunked << qint64(-1) << QByteArray() << false
                                 << Ending::TooLarge << QByteArray();
    QTest::newRow("401 one byte over the bound")
        << unauthorized << QList<QByteArray>{basic} << BodyServer::Length << MiB + 1 << QByteArray()
        << false << Ending::TooLarge << QByteArray();
    // Sends 1.5 MiB, more than the bound, and then keeps the connection open without another byte.
    // The row expects the time-out to end this and to be reported as the reason, so a 401 that
    // stops sending is not flagged as too large.
    QTest::newRow("401 over the bound, then silent")
        << unauthorized << QList<QByteArray>() << BodyServer::Chunked << MiB + MiB / 2
        << QByteArray() << true << Ending::TimedOut << QByteArray();
    const QByteArray detail = R"({"detail":"Negotiate first"})";
    QTest::newRow("401 within the bound: status, challenge and body")
        << unauthorized << QList<QByteArray>{"WWW-Authenticate: Negotiate"} << BodyServer::Length
        << qint64(detail.size()) << detail << false << Ending::Whole << detail;

    // The argument counts MiB of zeros, as the row with gzipOfZeros(1) shows, which expects one
    // MiB of them. Zeros pack to about a thousandth, so 400 MiB travel as some 400 kB, below the
    // bound, and have to be refused for their unpacked size. The 1500 MiB exceed the bound even
    // when packed.
    const QByteArray packed400k = BodyServer::gzipOfZeros(400);
    const QByteArray packed1500k = BodyServer::gzipOfZeros(1500);
    QTest::addRow("gzip of %d kB", int(packed400k.size() / 1000))
        << QByteArray("200 OK") << QList<QByteArray>{gzip} << BodyServer::Length
        << qint64(packed400k.size()) << packed400k << false << Ending::TooLarge << QByteArray();
    QTest::addRow("gzip of %d kB, chunked", int(packed1500k.size() / 1000))
        << QByteArray("200 OK") << QList<QByteArray>{gzip} << BodyServer::Chunked
        << qint64(packed1500k.size()) << packed1500k << false << Ending::TooLarge << QByteArray();
    QTest::newRow("gzip in a 401")
        << unauthorized << QList<QByteArray>{gzip} << BodyServer::Length
        << qint64(packed400k.size()) << packed400k << false << Ending::TooLarge << QByteArray();
    const QByteArray packedAtBound = BodyServer::gzipOfZeros(1);
    // Unpacks to exactly 1048576 bytes, which is still allowed. The coding is written in capitals
    // to show that its name is read without regard to case.
    QTest::newRow("gzip that unpacks to the bound")
        << QByteArray("200 OK") << QList<QByteArray>{"Content-Encoding: GZIP"}
        << BodyServer::Chunked << qint64(packedAtBound.size()) << packedAtBound << false
        << Ending::Whole << QByteArray(int(MiB), '\0');
    const QByteArray text = QByteArray("deflate ").repeated(1000);
    // qCompress() puts four bytes with the unpacked length before the zlib stream; mid(4) removes
    // them and leaves what HTTP calls deflate. The size of -2 keeps this row out of the last check
    // of the test, which applies to endless bodies and asks for exactly -1.
    QTest::newRow("deflate, zlib-wrapped")
        << QByteArray("200 OK") << QList<QByteArray>{"Content-Encoding: deflate"}
        << BodyServer::Length << qint64(-2) << qCompress(text).mid(4) << false << Ending::Whole
        << text;
}

// Neither a status whose body the framework keeps to itself until the end nor a body that the
// server packed lets a reply hold more than the bound: a reply refused stays refused, and the
// process's peak memory stays near the bound.
void TestNetworkRequest::replyBoundHoldsForEveryStatusAndEncoding()
{
    // Sets the server up as the row says and sends a plain GET. The checks on memory and on the
    // flags apply to all rows, those on the contents only to a reply that arrived whole.
    QFETCH(QByteArray, status);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(BodyServer::Framing, framing);
    QFETCH(qint64, bodySize);
    QFETCH(QByteArray, body);
    QFETCH(bool, stallAtEnd);
    QFETCH(Ending, ending);
    QFETCH(QByteArray, expected);

    BodyServer server(framing, bodySize);
    server.status = status;
    server.headers = headers;
    server.body = body;
    server.stallAtEnd = stallAtEnd;
    QVERIFY(server.listen());
    NetworkRequest::setGlobalReplyMaximumSize(MiB);
    // The time-out is switched on only for the row that goes silent. In the others 0 turns it off,
    // so that a slow machine cannot end an exchange that should be cut by its size.
    NetworkRequest::setGlobalTransferTimeout(ending == Ending::TimedOut ? 500 : 0);

    ResidentSize memory;
    QVERIFY2(memory.restart(), "the resident size is read from /proc/self/status after a reset "
                               "of its peak through /proc/self/clear_refs");
    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, server.url())));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, 60000);
    const qint64 growth = memory.peakGrowth();

    // The request asks for an unpacked body. The packed rows therefore stand for a server that
    // does not heed this, and the bound has to hold for it all the same.
    QVERIFY2(server.request.contains("\r\nAccept-Encoding: identity\r\n"),
             server.request.constData());
    QVERIFY2(growth < (1 + 64) * MiB + ResidentSize::SanitizerSlack,
             qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
    QCOMPARE(x.request.isOccurredReplyTooLarge(), ending == Ending::TooLarge);
    QCOMPARE(x.request.isOccurredTransferTimeout(), ending == Ending::TimedOut);
    if (ending != Ending::Whole) {
        QVERIFY(x.request.reply()->error() != QNetworkReply::NoError);
        QVERIFY(!x.request.hasReplyData());
    } else {
        QCOMPARE(x.request.getHttpStatusCode(), status.left(3).toInt());
        // The framework reports a 401 as an error although it arrived completely. Its status,
        // headers and body still have to be readable, since a caller needs the challenge to answer
        // it.
        QCOMPARE(x.request.reply()->error(), status.startsWith("401")
                                                 ? QNetworkReply::AuthenticationRequiredError
                                                 : QNetworkReply::NoError);
        for (const QByteArray &header : qAsConst(headers)) {
            // Splits a line such as "WWW-Authenticate: Negotiate" at the colon. The name has 16
            // characters, and skipping two more for the colon and the space leaves "Negotiate" as
            // the value to compare.
            const QByteArray name = header.left(header.indexOf(':'));
            QCOMPARE(x.request.reply()->rawHeader(name), header.mid(name.size() + 2));
        }
        QVERIFY(x.request.hasReplyData());
        QVERIFY(x.request.replyData() == expected);
    }
    if (bodySize == -1) {
        // the server stops because the client went, long before its body ended
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed, exchangeWait);
        QVERIFY2(server.sent < 128 * MiB, qPrintable(QString::number(server.sent)));
    }
}

void TestNetworkRequest::replyHeadIsBounded_data()
{
    QTest::addColumn<TestBroker::Mode>("mode");
    QTest::addColumn<int>("names");     // distinct header names, "<number in base 36>: v"
    QTest::addColumn<int>("headSize");  // the whole head padded to this size; 0: not padded
    QTest::addColumn<int>("redirects"); // hops before the reply, each with a head the same
    QTest::addColumn<bool>("tooLarge");
    // not empty: the lines all carry this one name, which the framework merges into one header
    QTest::addColumn<QByteArray>("repeated");

    // Two separate bounds are tested here, one on the bytes of the heads and one on the number of
    // their lines. Both are read from the relay's class, so the rows move along when the constants
    // change.
    const int bound = int(NetworkRequestRelay::ReplyHeadMaximum);
    const int lines = NetworkRequestRelay::ReplyHeadLineMaximum;
    for (const TestBroker::Mode mode : {TestBroker::Http, TestBroker::Https}) {
        const char *scheme = mode == TestBroker::Http ? "http" : "https";
        QTest::addRow("%s, 100,000 header names", scheme)
            << mode << 100000 << 0 << 0 << true << QByteArray();
        QTest::addRow("%s, 200 header names", scheme)
            << mode << 200 << 0 << 0 << false << QByteArray();
        // Every hop in a head as large as may be: the exchange's heads share the bound, or a
        // chain of them would hold the window once for every hop.
        QTest::addRow("%s, redirects with heads half the bound", scheme)
            << mode << 10 << bound / 2 << 8 << true << QByteArray();
    }
    QTest::newRow("http, head at the bound")
        << TestBroker::Http << 10 << bound << 0 << false << QByteArray();
    QTest::newRow("http, head one byte over")
        << TestBroker::Http << 10 << bound + 1 << 0 << true << QByteArray();
    // The framework copies the headers in a time that grows with the square of their number;
    // the type and the length are lines too. Short names fill the bound with some 8,000 lines.
    // The relay counts them where it reads the heads, and the exchange's own thread counts them
    // where TLS hides them from the relay, before a copy of them reaches the window's thread.
    const auto packed = [](int headBytes) {
        // Counts how many headers with base 36 names fit into headBytes, of which 70 are set aside
        // for the rest of the head. A line costs its name and five more bytes: colon, space, the v
        // and the line end. Thus the first 36 names take 6 bytes each, the next 1260 take 7, and
        // the loop stops before the line that would not fit.
        int names = 0;
        for (int size = 70; size + QByteArray::number(names, 36).size() + 5 <= headBytes; ++names)
            size += QByteArray::number(names, 36).size() + 5;
        return names;
    };
    const int tlsBound = bound + int(NetworkRequestRelay::TlsHeadAllowance);
    for (const TestBroker::Mode mode : {TestBroker::Http, TestBroker::Https}) {
        const char *scheme = mode == TestBroker::Http ? "http" : "https";
        // The type and the length take two lines, so lines - 2 names reach the bound exactly and
        // are accepted. The next row has one name more and has to be refused.
        QTest::addRow("%s, lines up to their bound", scheme)
            << mode << lines - 2 << 0 << 0 << false << QByteArray();
        QTest::addRow("%s, a line over their bound", scheme)
            << mode << lines - 1 << 0 << 0 << true << QByteArray();
        // By its bytes this head would pass, as packed() fills the limit without going over it.
        // The row is refused for the number of its lines, which shows that the two bounds work
        // independently.
        QTest::addRow("%s, names up to the bound", scheme)
            << mode << packed(mode == TestBroker::Http ? bound : tlsBound) << 0 << 0 << true
            << QByteArray();
        // Eight redirects and the reply make nine heads with a quarter of the allowed lines each,
        // or 2.25 times the bound together. Plain HTTP has to refuse this, so lines add up over
        // the hops there, while over TLS the same chain is expected to get through.
        QTest::addRow("%s, redirects with lines below their bound", scheme)
            << mode << lines / 4 << 0 << 8 << (mode == TestBroker::Http) << QByteArray();
    }
    // where the relay sees TLS records only, it allows for them
    QTest::newRow("https, head at the bound")
        << TestBroker::Https << 10 << bound << 0 << false << QByteArray();
    QTest::newRow("https, head over the bound and its allowance")
        << TestBroker::Https << 10 << bound + int(NetworkRequestRelay::TlsHeadAllowance) + 1 << 0
        << true << QByteArray();
    // Repeated names are merged by the framework as it takes the head in, each line into a copy
    // of all before it; a line over their bound is refused however the lines are named, and the
    // merged Set-Cookie value is parsed anew for every line.
    for (const TestBroker::Mode mode : {TestBroker::Http, TestBroker::Https}) {
        const char *scheme = mode == TestBroker::Http ? "http" : "https";
        QTest::addRow("%s, Set-Cookie lines over their bound", scheme)
            << mode << lines + 500 << 0 << 0 << true << QByteArray("Set-Cookie");
        QTest::addRow("%s, one name on lines over their bound", scheme)
            << mode << lines + 500 << 0 << 0 << true << QByteArray("x-same");
    }
}

// A server may send headers without end; the exchange ends with the reply-size error before the
// framework takes them in, and the window goes on answering meanwhile.
void TestNetworkRequest::replyHeadIsBounded()
{
    // The longest turn of the window's event loop, in ms of its thread's own time. The sanitized
    // build checks every allocation, copy and free, the test broker's included, which shares the
    // window's thread: its rows held the loop 150-340 ms where the optimised build stays near
    // 50 ms. The fault this guards against, heads taken in on the window's thread, held it for
    // seconds there (9 s with 2,500 Set-Cookie lines).
#ifdef __SANITIZE_ADDRESS__
    const qint64 heldLoopBound = 1000;
#else
    // In milliseconds, about five times what is usual in this build according to the note above,
    // so that a busy machine does not fail the test.
    const qint64 heldLoopBound = 250;
#endif
    // Prepares a reply with the head that the row describes, puts as many redirects with heads of
    // the same make before it, and then measures the event loop and the memory during the
    // exchange.
    QFETCH(TestBroker::Mode, mode);
    QFETCH(int, names);
    QFETCH(int, headSize);
    QFETCH(int, redirects);
    QFETCH(bool, tooLarge);
    QFETCH(QByteArray, repeated);

    TestBroker broker(mode);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    NetworkRequest::setGlobalIgnoreSslErrors(true);
    // Works on its own copy of the reply and returns it with the row's headers, so it can serve
    // for the final reply and for each redirect.
    const auto packed = [names, headSize, &repeated](TestReply reply) {
        for (int i = 0; i < names; ++i) {
            if (repeated.isEmpty())
                reply.header(QByteArray::number(i, 36), "v");
            else
                reply.header(repeated, "c" + QByteArray::number(i, 36) + "=v");
        }
        if (headSize == 0)
            return reply;
        // Rebuilt here only to be measured. The text behind the status has to be what the broker
        // sends, since a difference of one byte would move the rows that sit exactly on the bound.
        const QByteArray status = "HTTP/1.1 " + QByteArray::number(reply.status) + " "
                                  + (reply.status == 200 ? "OK" : "Found") + "\r\n";
        const QByteArray fixed =
            "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
        // Adds up the head as it will be on the wire. The length line is not among reply.headers,
        // as the broker adds it, so it comes in through fixed together with the empty line. Each
        // other header counts its name, its value and four bytes for colon, space and line end.
        int size = status.size() + fixed.size();
        for (const auto &h : qAsConst(reply.headers))
            size += h.first.size() + h.second.size() + 4;
        const QByteArray pad = "x-pad";
        // Fills up what is missing. If the rest takes 130 bytes and 1000 are wanted, the value
        // gets 1000 - 130 - 5 - 4 = 861 characters, and with its own name and four separators the
        // head comes to 1000. The wanted size has to be larger than the rest and these nine bytes
        // together.
        return reply.header(pad, QByteArray(headSize - size - pad.size() - 4, 'p'));
    };
    // a body behind the head, which waits for it
    const TestReply reply = packed(TestReply::ok(QByteArray(256 * 1024, 'b')));
    broker.addRoute("GET", "/head", reply);
    // Links /hop0 to /hop1 and so on, and the last hop to /head. Eight hops are just as many as
    // the default limit for redirects allows, so a chain that fails here fails because of its
    // heads and not because of its length.
    for (int hop = 0; hop < redirects; ++hop) {
        const QByteArray next =
            hop + 1 < redirects ? "/hop" + QByteArray::number(hop + 1) : "/head";
        broker.addRoute("GET", "/hop" + QByteArray::number(hop),
                        packed(TestReply::redirect(302, next)));
    }

    ResidentSize memory;
    QVERIFY2(memory.restart(), "the resident size is read from /proc/self/status after a reset "
                               "of its peak through /proc/self/clear_refs");
    // Started right before the exchange and stopped right after it, so that building the large
    // replies above is not counted as time in which the loop was held.
    EventLoopGaps gaps;
    Exchange x;
    QVERIFY(x.request.request(
        params(NetworkRequest::GET, broker.url(redirects > 0 ? "/hop0" : "/head"))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, 60000);
    const qint64 waited = gaps.stop();
    const qint64 growth = memory.peakGrowth();

    // The framework takes the heads in and copies them on the exchange's thread; the window's
    // thread gets a copy of at most the lines that the bound lets through.
    QVERIFY2(waited < heldLoopBound,
             qPrintable(QStringLiteral("the event loop was held %1 ms at once "
                                       "(%2 ms by the clock)")
                            .arg(waited)
                            .arg(gaps.longestByClock())));
    QVERIFY2(growth < 128 * MiB + ResidentSize::SanitizerSlack,
             qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
    QCOMPARE(x.request.isOccurredReplyTooLarge(), tooLarge);
    if (tooLarge) {
        // Which error it is depends on where the head was refused, so only the presence of one is
        // checked. The flag above names the reason.
        QVERIFY(x.request.reply()->error() != QNetworkReply::NoError);
        QVERIFY(!x.request.hasReplyData());
        return;
    }
    QCOMPARE(x.request.reply()->error(), QNetworkReply::NoError);
    // the type and the length beside the names
    QCOMPARE(x.request.reply()->rawHeaderList().size(), names + 2 + (headSize > 0 ? 1 : 0));
    QCOMPARE(x.request.replyData(), reply.body);
}

// The sizes are chosen for the race at the end of the connection: a body that takes many reads,
// one that fits into a few, and a single byte that may arrive together with the close.
void TestNetworkRequest::repliesEndingWithTheirConnectionArriveWhole_data()
{
    QTest::addColumn<TestBroker::Mode>("mode");
    QTest::addColumn<int>("size");
    for (const TestBroker::Mode mode : {TestBroker::Http, TestBroker::Https}) {
        const char *scheme = mode == TestBroker::Http ? "http" : "https";
        QTest::addRow("%s, one byte below the bound", scheme) << mode << int(MiB - 1);
        QTest::addRow("%s, small", scheme) << mode << 1000;
        QTest::addRow("%s, one byte", scheme) << mode << 1;
    }
}

// A reply without length or chunks ends where its connection ends. What the relay took from the
// server before it closed reaches the exchange whole however the two ends race, and a reply
// that came short is never taken for a whole one.
void TestNetworkRequest::repliesEndingWithTheirConnectionArriveWhole()
{
    // Repeats the same exchange, since the order in which data and close are noticed changes from
    // run to run. The body has no length and no chunks, so nothing but the comparison can tell
    // that its end is missing.
    QFETCH(TestBroker::Mode, mode);
    QFETCH(int, size);

    TestBroker broker(mode);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = BodyServer::byteAt(i);
    TestReply reply = TestReply::ok(body, "application/octet-stream");
    // These two settings belong together: without a length the close is the only sign that the
    // body is over, and without the close the exchange would go on waiting.
    reply.contentLength = false;
    reply.closeAfterReply = true;
    broker.addRoute("GET", "/body", reply);
    NetworkRequest::setGlobalReplyMaximumSize(MiB);
    NetworkRequest::setGlobalIgnoreSslErrors(true);

    for (int round = 1; round <= 20; ++round) {
        // A fresh object for each round, because a NetworkRequest accepts one request only.
        Exchange x;
        QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url("/body"))));
        QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
        const QByteArray got = x.request.replyData();
        // Error and contents are checked in one condition, so that a failure reports the round,
        // the bytes received and the framework's text together.
        QVERIFY2(x.request.reply()->error() == QNetworkReply::NoError && got == body,
                 qPrintable(QStringLiteral("round %1: %2 of %3 bytes, %4")
                                .arg(round)
                                .arg(got.size())
                                .arg(size)
                                .arg(x.request.reply()->errorString())));
        QCOMPARE(x.request.getHttpStatusCode(), 200);
        QVERIFY(!x.request.isOccurredReplyTooLarge());
    }
    // One request for each round: a body that came short was not quietly asked for again.
    QCOMPARE(broker.requestCount(), 20);
}

// The bound applies to the body of a redirect too, even though nobody would read it. With 2048
// bytes against a bound of 1024 the exchange ends at the first hop, and the Location in its head
// is not acted on.
void TestNetworkRequest::tooLargeRedirectIsNotFollowed()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    TestReply big = TestReply::redirect(302, "/to");
    big.body = QByteArray(2048, 'r');
    broker.addRoute("GET", "/from", big);
    broker.addRoute("GET", "/to", TestReply::ok("to"));

    Exchange x;
    NetworkRequest::Params p = params(NetworkRequest::GET, broker.url("/from"));
    // Set in the record, so it applies to this exchange alone and leaves the global default as it
    // is.
    p.replyMaximumSize = 1024;
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    QVERIFY(x.request.isOccurredReplyTooLarge());
    QCOMPARE(x.redirected.count(), 0);
    QCOMPARE(broker.requestsTo("/to").size(), 0);
    QVERIFY(!x.request.hasReplyData());
}

// Connections go through the exchange's relay, which reports a server it cannot reach in the
// words a direct connection gives.
void TestNetworkRequest::unreachableServersTellWhy_data()
{
    // The error and its text are both compared, as callers may show the text to the user. A detour
    // through the relay must not turn either into a complaint about a proxy.
    QTest::addColumn<QString>("url"); // "{closed}": a port nothing listens on
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("connection refused")
        << QStringLiteral("http://127.0.0.1:{closed}/x") << QNetworkReply::ConnectionRefusedError
        << QStringLiteral("Connection refused");
    QTest::newRow("connection refused, https")
        << QStringLiteral("https://127.0.0.1:{closed}/x") << QNetworkReply::ConnectionRefusedError
        << QStringLiteral("Connection refused");
    // Names under .invalid are reserved and do not resolve, so the row does not depend on the
    // network the test runs in.
    QTest::newRow("host not found")
        << QStringLiteral("http://no-such-broker.invalid/x") << QNetworkReply::HostNotFoundError
        << QStringLiteral("Host no-such-broker.invalid not found");
}

// Asks for an address that cannot be reached and compares the framework's report with the row.
void TestNetworkRequest::unreachableServersTellWhy()
{
    QFETCH(QString, url);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(QString, text);

    const ClosedPort closed;
    QVERIFY(closed.port());
    // Changes nothing in the row with the unknown host, which has no port to fill in.
    url.replace(QLatin1String("{closed}"), QString::number(closed.port()));

    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, QUrl(url))));
    // Longer than exchangeWait, as a lookup that fails may take the resolver some time.
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, 60000);
    // Shows that the relay really was in use. Without it the right words would prove nothing, for
    // a direct connection gives them anyway.
    QVERIFY(NetworkRequestPrivate::get(&x.request)->relayPort);
    QCOMPARE(x.request.reply()->error(), error);
    QCOMPARE(x.request.reply()->errorString(), text);
}

// A proxy that the application or the system chose carries the exchange, as it did before the
// relay; the relay takes only what would go straight to the server.
void TestNetworkRequest::proxyOfTheApplicationIsUsed()
{
    // A plain body server plays the proxy: it answers whatever it is asked and keeps the request
    // it read, which is enough to see how it was spoken to.
    const QByteArray body = "through the proxy";
    BodyServer proxy(BodyServer::Length, body.size());
    proxy.body = body;
    QVERIFY(proxy.listen());
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.url().port()));
    // The application proxy holds for the whole process and cleanup() does not reset it. The guard
    // also runs when a check fails and returns early, so the next tests do not go through a server
    // that is gone.
    const auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy()); });

    Exchange x;
    QVERIFY(x.request.request(
        params(NetworkRequest::GET, QUrl(QStringLiteral("http://broker.invalid/list")))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
    // A proxy for plain HTTP gets the full address in the request line, where a server would get
    // only the path. Since broker.invalid does not resolve, the reply can have come only from the
    // proxy.
    QVERIFY2(proxy.request.startsWith("GET http://broker.invalid/list HTTP/1.1\r\n"),
             proxy.request.constData());
    QCOMPARE(x.request.getHttpStatusCode(), 200);
    QCOMPARE(x.request.replyData(), body);
}

// The two ways in which the test makes a proxy known: set in the program through QNetworkProxy, or
// taken by Qt from the environment variables.
enum class ProxyFrom { Application, Environment };
Q_DECLARE_METATYPE(ProxyFrom)

void TestNetworkRequest::repliesThroughAProxyAreBounded_data()
{
    QTest::addColumn<ProxyFrom>("from");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QByteArray>("expectedRequest"); // how the proxy's request starts
    // the framework's error where it refuses a tunnel itself; NoError: the reply is too large
    QTest::addColumn<QNetworkReply::NetworkError>("refusal");

    // Plain HTTP is sent to the proxy as a GET with the full address, whereas https first asks it
    // for a tunnel with CONNECT. The framework deals with the answer to a CONNECT itself, which is
    // why the tunnel rows name an error of their own.
    const QList<QByteArray> proxyChallenge{"Proxy-Authenticate: Basic realm=\"proxy\""};
    const QList<QByteArray> challenge{"WWW-Authenticate: Basic realm=\"broker\""};
    const QString plain = QStringLiteral("http://broker.invalid/list");
    const QString tls = QStringLiteral("https://broker.invalid:8443/list");
    const QByteArray get = "GET http://broker.invalid/list HTTP/1.1\r\n";
    const QByteArray tunnel = "CONNECT broker.invalid:8443 HTTP/1.1\r\n";
    for (const ProxyFrom from : {ProxyFrom::Application, ProxyFrom::Environment}) {
        const char *name = from == ProxyFrom::Application ? "application" : "environment";
        QTest::addRow("%s proxy: endless 407", name)
            << from << plain << QByteArray("407 Proxy Authentication Required") << proxyChallenge
            << get << QNetworkReply::NoError;
        QTest::addRow("%s proxy: endless 401 for plain HTTP", name)
            << from << plain << QByteArray("401 Unauthorized") << challenge << get
            << QNetworkReply::NoError;
        QTest::addRow("%s proxy: endless 407 for a tunnel", name)
            << from << tls << QByteArray("407 Proxy Authentication Required") << proxyChallenge
            << tunnel << QNetworkReply::ProxyAuthenticationRequiredError;
        QTest::addRow("%s proxy: endless 401 for a tunnel", name)
            << from << tls << QByteArray("401 Unauthorized") << challenge << tunnel
            << QNetworkReply::UnknownNetworkError;
    }
}

// A proxy that the user or the system chose is spoken to as before, through the exchange's relay,
// which bounds what comes back: an endless body from the proxy, which the framework keeps to
// itself, is cut as one from a server is.
void TestNetworkRequest::repliesThroughAProxyAreBounded()
{
    // The proxy answers with an endless body, whatever is asked. The exchange has to end, hand out
    // no data and make the proxy stop sending.
    QFETCH(ProxyFrom, from);
    QFETCH(QString, url);
    QFETCH(QByteArray, status);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, expectedRequest);
    QFETCH(QNetworkReply::NetworkError, refusal);

    BodyServer proxy(BodyServer::Chunked, -1);
    proxy.status = status;
    proxy.headers = headers;
    QVERIFY(proxy.listen());
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(proxy.url().port());
    if (from == ProxyFrom::Application) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(
            QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.url().port()));
    } else {
        // Makes Qt look for a proxy in the system's settings, which on Linux are the variables set
        // below. Both are needed, as the rows use http as well as https.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        for (const char *name : {"http_proxy", "https_proxy"})
            qputenv(name, address.toLatin1());
    }
    // Undoes both ways of setting the proxy, whichever the row used. Left in place, either would
    // send the exchanges of later tests to a port where nothing listens any more.
    const auto restore = qScopeGuard([] {
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        for (const char *name : {"http_proxy", "https_proxy"})
            qunsetenv(name);
    });
    NetworkRequest::setGlobalReplyMaximumSize(MiB);

    ResidentSize memory;
    QVERIFY(memory.restart());
    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, QUrl(url))));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, 60000);
    const qint64 growth = memory.peakGrowth();

    QVERIFY2(proxy.request.startsWith(expectedRequest), proxy.request.constData());
    QVERIFY2(growth < (1 + 64) * MiB + ResidentSize::SanitizerSlack,
             qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
    // In the rows with plain HTTP the cut by size is the only thing that can end the exchange, so
    // the flag has to be set.
    if (refusal == QNetworkReply::NoError) {
        QVERIFY(x.request.isOccurredReplyTooLarge());
        QVERIFY(x.request.reply()->error() != QNetworkReply::NoError);
    } else {
        // the framework gives up on the tunnel at the answer's head, unless the cut came first
        QVERIFY2(x.request.isOccurredReplyTooLarge() || x.request.reply()->error() == refusal,
                 qPrintable(x.request.reply()->errorString()));
    }
    QVERIFY(x.request.replyData().isEmpty());
    // the proxy stops because the client went, long before its body ended
    QTRY_VERIFY_WITH_TIMEOUT(proxy.clientClosed, exchangeWait);
    // What the proxy sent is limited as well as what was kept. The margin over the 1 MiB bound
    // covers data that was already on its way in socket buffers.
    QVERIFY2(proxy.sent < 128 * MiB, qPrintable(QString::number(proxy.sent)));
}

void TestNetworkRequest::relayLeadsOnlyToItsExchangesServer_data()
{
    // "{port}": the exchange's server; "{other}": another server of this host
    QTest::addColumn<QByteArray>("head");
    // The first line of the relay's answer, without its line end. Each kind of refusal has its own
    // status, so a row fails if the right request is turned down for the wrong reason.
    QTest::addColumn<QByteArray>("answer");
    const QByteArray end = " HTTP/1.1\r\nHost: x\r\n\r\n";
    QTest::newRow("its exchange's server")
        << "CONNECT 127.0.0.1:{port}" + end << QByteArray("HTTP/1.1 200 Connection established");
    QTest::newRow("another port") << "CONNECT 127.0.0.1:{other}" + end
                                  << QByteArray("HTTP/1.1 403 Forbidden");
    // the exchange names its server 127.0.0.1
    QTest::newRow("the same server by another name")
        << "CONNECT localhost:{port}" + end << QByteArray("HTTP/1.1 403 Forbidden");
    // The address is the permitted one; what is refused is the method, as the relay takes nothing
    // but CONNECT.
    QTest::newRow("no tunnel") << "GET http://127.0.0.1:{port}/x" + end
                               << QByteArray("HTTP/1.1 405 Method Not Allowed");
    QTest::newRow("no version") << QByteArray("CONNECT 127.0.0.1:{port}\r\n\r\n")
                                << QByteArray("HTTP/1.1 400 Bad Request");
    // The padding alone is as long as a head may be, and the empty line that would end it never
    // comes. The relay has to give up by itself instead of collecting more.
    QTest::newRow("a head without end")
        << "CONNECT 127.0.0.1:{port} HTTP/1.1\r\nX-Pad: "
               + QByteArray(NetworkRequestRelay::HeadMaximum, 'p')
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

// The relay is a way out of this process for any program of this user: it leads nowhere but to
// the server its exchange goes to, and takes nothing but a tunnel's request.
void TestNetworkRequest::relayLeadsOnlyToItsExchangesServer()
{
    // Starts a real exchange to get a relay that is tied to the broker, then connects to that
    // relay by hand and sends it the row's request.
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, answer);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // the relay lives as long as its exchange, which waits for the rest of this reply
    TestReply stall = TestReply::ok("x");
    stall.stallAfterHeadersMs = -1;
    broker.addRoute("GET", "/x", stall);
    // Only listens and is not asked for anything else. A connection waiting at it would show that
    // the relay had let a request through to it.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost));
    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url("/x"))));
    // Once the broker has the request, the relay is listening and knows its server, so its port
    // can be used from here on.
    QTRY_COMPARE_WITH_TIMEOUT(broker.requestCount(), 1, exchangeWait);
    const quint16 relayPort = NetworkRequestPrivate::get(&x.request)->relayPort;
    QVERIFY(relayPort);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, relayPort);
    QVERIFY(socket.waitForConnected(exchangeWait));
    head.replace("{port}", QByteArray::number(broker.port()));
    head.replace("{other}", QByteArray::number(other.serverPort()));
    socket.write(head);
    QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), exchangeWait);
    QCOMPARE(socket.readLine(), answer + "\r\n");
    // After a refusal the relay has to close the connection. The broker's count still stands at
    // the exchange's own request, and the other server has seen nobody.
    if (!answer.contains(" 200 ")) {
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, exchangeWait);
        QVERIFY(!other.hasPendingConnections());
        QCOMPARE(broker.requestCount(), 1);
        return;
    }
    // through the tunnel to the broker, as the exchange went
    QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), qint64(2), exchangeWait);
    // The empty line ends the answer to the CONNECT. Everything after it belongs to the tunnel, so
    // it has to be read before the tunnel is used.
    QCOMPARE(socket.readAll(), QByteArray("\r\n"));
    // Written by hand through the tunnel. As it arrives as the broker's second request, the relay
    // passes bytes on and leads to the right server.
    socket.write("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(broker.requestCount(), 2, exchangeWait);
}

// An exchange to a port where nothing listened, which the relay itself has taken since: the
// relay must not answer the exchange's request as if it were a tunnel's.
void TestNetworkRequest::relayDoesNotLeadToItself()
{
    // Uses a relay without an exchange around it, since the case needs the relay's own port as the
    // port of the server.
    NetworkRequestRelay relay;
    QVERIFY(relay.listen());
    // Names the relay itself as the permitted server. The request below therefore passes the check
    // of the address, and something else has to keep the relay from connecting to itself; the
    // expected answer is 503 and not 403.
    relay.restart(QStringLiteral("127.0.0.1"), relay.proxy().port(), 1024);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, relay.proxy().port());
    QVERIFY(socket.waitForConnected(exchangeWait));
    socket.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n")
                     .arg(relay.proxy().port())
                     .toLatin1());
    QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), exchangeWait);
    QCOMPARE(socket.readLine(), QByteArray("HTTP/1.1 503 Service Unavailable\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, exchangeWait);
}

// Another user's program is refused at once, before it could ask for anything.
void TestNetworkRequest::relayRefusesAnotherUsersPrograms()
{
    // Only root can start a program under another user's id, so the test is skipped for everyone
    // else.
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    LogCapture log;
    QVERIFY(log.isValid());
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // the relay lives as long as its exchange, which waits for the rest of this reply
    TestReply stall = TestReply::ok("x");
    stall.stallAfterHeadersMs = -1;
    broker.addRoute("GET", "/x", stall);
    Exchange x;
    QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url("/x"))));
    QTRY_COMPARE_WITH_TIMEOUT(broker.requestCount(), 1, exchangeWait);
    const quint16 relayPort = NetworkRequestPrivate::get(&x.request)->relayPort;
    QVERIFY(relayPort);

    // asks for a tunnel to the exchange's own server and prints the first line of the answer
    const QString script = QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 || exit 3; "
                                          "printf 'CONNECT 127.0.0.1:%2 HTTP/1.1\\r\\n\\r\\n' >&3; "
                                          "IFS= read -r line <&3; printf '%s' \"$line\"")
                               .arg(relayPort)
                               .arg(broker.port());
    // The first round uses the test's own user and has to get its tunnel. This shows that the
    // script works, so that the silence in the second round can be put down to the other user.
    for (const bool otherUser : {false, true}) {
        QProcess client;
        QStringList arguments = {QStringLiteral("bash"), QStringLiteral("-c"), script};
        if (otherUser)
            arguments =
                QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups")}
                + arguments;
        // Set by the signal, so that the wait below keeps this thread's event loop turning, which
        // the broker needs while the client runs.
        bool ended = false;
        connect(&client, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                [&ended] { ended = true; });
        // For the own user bash is taken off the list and becomes the program. start() receives
        // the list by reference and so sees it without that entry, in whatever order the two
        // arguments are worked out. For the other user the list stays whole, as setpriv starts the
        // command that follows its options.
        client.start(otherUser ? QStringLiteral("setpriv") : arguments.takeFirst(), arguments);
        QTRY_VERIFY_WITH_TIMEOUT(ended, exchangeWait);
        // The script ends with 3 if it could not connect at all. That would also leave the output
        // empty and look like the refusal expected in the second round.
        QVERIFY2(client.exitCode() != 3, client.readAllStandardError().constData());
        const QByteArray printed = client.readAllStandardOutput();
        // The shell's read takes away the line feed but leaves the carriage return before it,
        // which is why the expected text ends in one.
        QCOMPARE(printed,
                 otherUser ? QByteArray() : QByteArray("HTTP/1.1 200 Connection established\r"));
    }
    QVERIFY2(log.contents().contains("it belongs to user 65534"), log.contents().constData());
    // The first client opened a tunnel but sent nothing through it, so the broker still counts
    // just the exchange's request.
    QCOMPARE(broker.requestCount(), 1);
}

// A redirect's server may keep its connection and go on sending: under the next hop's count it
// would never be cut. The connections of a hop whose server the exchange left go; those to the
// server it goes on with stay.
void TestNetworkRequest::relayCutsTheLinksOfAnEarlierHop()
{
    // Two servers stand for the hops of a redirect, and restart() is called directly where an
    // exchange would do so on its way to the next hop.
    QTcpServer first;
    QTcpServer second;
    QVERIFY(first.listen(QHostAddress::LocalHost));
    QVERIFY(second.listen(QHostAddress::LocalHost));
    NetworkRequestRelay relay;
    QVERIFY(relay.listen());
    relay.restart(QStringLiteral("127.0.0.1"), first.serverPort(), MiB);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.proxy().port());
    QVERIFY(client.waitForConnected(exchangeWait));
    client.write(
        QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(first.serverPort()).toLatin1());
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), exchangeWait);
    // Reads the whole answer, the empty line included, so that whatever arrives next comes from
    // the server through the tunnel.
    QCOMPARE(client.readAll(), QByteArray("HTTP/1.1 200 Connection established\r\n\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(first.hasPendingConnections(), exchangeWait);
    // The server's end of the tunnel. It belongs to the listening server, which deletes it, so the
    // test does not have to.
    QTcpSocket *server = first.nextPendingConnection();

    // a hop to the same server keeps the connection
    relay.restart(QStringLiteral("127.0.0.1"), first.serverPort(), MiB);
    // Sent after the restart for the same address. That these four bytes still arrive shows that
    // the connection was left alone and not replaced.
    server->write("kept");
    QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable(), qint64(4), exchangeWait);
    QCOMPARE(client.readAll(), QByteArray("kept"));

    // Now the port differs, so the tunnel to the first server has no place in the exchange any
    // more. Both of its ends have to be closed, the one to the client and the one to the server.
    relay.restart(QStringLiteral("127.0.0.1"), second.serverPort(), MiB);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, exchangeWait);
    QTRY_COMPARE_WITH_TIMEOUT(server->state(), QAbstractSocket::UnconnectedState, exchangeWait);
}

// Without its relay no reply that the framework keeps to itself would be bounded: the exchange
// is not sent.
void TestNetworkRequest::exchangeWithoutRelayIsNotSent()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/x", TestReply::ok("x"));
    rlimit limits{};
    // Kept to be restored later: the test lowers the limit for the whole process and has to raise
    // it again before anything else needs a descriptor.
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limits), 0);

    // Every descriptor is taken, so that the relay cannot make its socket. The framework's own
    // thread may close a connection of an earlier test meanwhile, which frees one: then the
    // exchange goes, and the next attempt takes that one too.
    for (int attempt = 1;; ++attempt) {
        // Declared before the guard, so it is destroyed after it. The request is thus taken down
        // when the limit is back and the descriptors are closed again.
        Exchange x;
        QList<int> taken;
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_NOFILE, &limits);
            for (const int fd : qAsConst(taken))
                ::close(fd);
        });
        rlimit lowered = limits;
        lowered.rlim_cur = 0;
        // Takes descriptors by copying standard error until none is left. The first copy also sets
        // the limit, so that the loop ends soon even where the system allows a great many: if it
        // gets number 20, the limit becomes 84 and the last number handed out is 83.
        for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) {
            taken << fd;
            if (lowered.rlim_cur == 0) {
                lowered.rlim_cur = rlim_t(fd) + 64;
                QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
            }
        }
        // Confirms that the loop ended because the process had reached its limit and not for some
        // other error, in which case descriptors might still be free.
        QCOMPARE(errno, EMFILE);
        const bool sent = x.request.request(params(NetworkRequest::GET, broker.url("/x")));
        ::setrlimit(RLIMIT_NOFILE, &limits);
        // The first four attempts may go through and are then waited for and repeated; the guard
        // gives back the descriptors each time. The fifth has to be refused, or the check below
        // fails.
        if (sent && attempt < 5) {
            QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
            continue;
        }
        // A refusal has to leave nothing behind: no reply, no thread, and no finished signal that
        // a caller might be waiting for. The return value is the only notice it gets.
        QVERIFY(!sent);
        QVERIFY(!x.request.reply());
        QVERIFY(!NetworkRequestPrivate::get(&x.request)->thread);
        QCOMPARE(x.finished.count(), 0);
        break;
    }
}

// Loads routes from JSON and asks for them one after the other. It covers a text that is not JSON,
// a pattern instead of a path, a series of replies, a connection closed without an answer, and a
// path that has no route.
void TestNetworkRequest::brokerProfileFromJson()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(!broker.loadRoutesJson("{ not json"));
    QVERIFY(broker.loadRoutesJson(R"({"routes": [
        {"method": "GET", "pattern": "/api/v[0-9]+/info",
         "replies": [{"status": 503, "body": "busy"},
                     {"json": {"version": "4.1"}, "headers": [["Server", "Apache/2"]]}]},
        {"method": "POST", "path": "/api/login", "reply": {"close": true}}
    ]})"));

    // The route lists two replies for three requests. They are given in their order and the last
    // one is repeated, so the statuses are 503, 200 and 200. The address has v4 where the pattern
    // has a class of digits.
    for (int expected : {503, 200, 200}) {
        Exchange x;
        QVERIFY(x.request.request(params(NetworkRequest::GET, broker.url("/api/v4/info"))));
        QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);
        QCOMPARE(x.request.getHttpStatusCode(), expected);
        if (expected == 200) {
            // The JSON of the profile contains spaces and the body does not, because the broker
            // writes the value out in compact form. It also sets the content type, which the
            // profile does not mention.
            QCOMPARE(x.request.replyData(), QByteArray(R"({"version":"4.1"})"));
            QVERIFY(x.request.isReplyContentTypeJson());
            QCOMPARE(x.request.getServer(), QStringLiteral("Apache/2"));
        }
    }

    Exchange closed;
    NetworkRequest::Params login = params(NetworkRequest::POST, broker.url("/api/login"), "{}");
    login.headers.insert(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QVERIFY(closed.request.request(login));
    QTRY_COMPARE_WITH_TIMEOUT(closed.finished.count(), 1, exchangeWait);
    // The broker closes the connection without sending a head. There is an error then but no
    // status, for which the getter gives -1.
    QCOMPARE(closed.request.reply()->error(), QNetworkReply::RemoteHostClosedError);
    QCOMPARE(closed.request.getHttpStatusCode(), -1);

    Exchange unrouted;
    QVERIFY(unrouted.request.request(params(NetworkRequest::GET, broker.url("/nowhere"))));
    QTRY_COMPARE_WITH_TIMEOUT(unrouted.finished.count(), 1, exchangeWait);
    QCOMPARE(unrouted.request.getHttpStatusCode(), 404);
    // A request without a route is answered with 404 and still recorded, marked as not matched, so
    // that a test can find out what was asked for in vain.
    QVERIFY(!broker.lastRequest().matched);
}

// Checks that the broker records what was on the wire, without sorting the query or the headers,
// as other tests draw conclusions from that order.
void TestNetworkRequest::brokerRecordsWireOrder()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The route has a function instead of a fixed reply. It builds the body from the request,
    // which the last comparison uses to show that body and query had been read before the function
    // was called.
    broker.addRoute("PUT", "/items", [](const TestRequest &request) {
        return TestReply::ok(request.body + "|" + request.query);
    });

    Exchange x;
    NetworkRequest::Params p =
        params(NetworkRequest::PUT, broker.url("/items?b=2&a=1&b=3"), "data");
    // Inserted against the order of their names, so that the order seen later cannot be that of
    // insertion.
    p.rawHeaders.insert("X-B", "2");
    p.rawHeaders.insert("X-A", "1");
    QVERIFY(x.request.request(p));
    QTRY_COMPARE_WITH_TIMEOUT(x.finished.count(), 1, exchangeWait);

    const TestRequest seen = broker.lastRequest();
    QCOMPARE(seen.method, QByteArray("PUT"));
    QCOMPARE(seen.query, QByteArray("b=2&a=1&b=3"));
    // The key b occurs twice, and both values have to be found in the order in which they were
    // sent.
    QCOMPARE(seen.urlQuery().allQueryItemValues(QStringLiteral("b")), QStringList({"2", "3"}));
    QCOMPARE(seen.body, QByteArray("data"));
    // raw headers go out in byte order of their names
    const QList<QByteArray> names = seen.headerNames();
    // indexOf() gives -1 for a name that is missing, which would count as being before X-B in the
    // next line. The presence of X-A therefore has to be checked by itself.
    QVERIFY(names.indexOf("X-A") >= 0);
    QVERIFY(names.indexOf("X-A") < names.indexOf("X-B"));
    QVERIFY(seen.elapsedMs >= 0);
    QVERIFY(seen.arrival.isValid());
    QCOMPARE(x.request.replyData(), QByteArray("data|b=2&a=1&b=3"));
}

// Provides a main() with a core application, so the tests have an event loop but need no display.
// The class is declared in this source file, which is why the output of moc is included after it.
QTEST_GUILESS_MAIN(TestNetworkRequest)
#include "tst_networkrequest.moc"
