/*
 * Checks TaskRequestConnectionInfo, which trades a ticket for the data needed to open a session.
 * Tests prepare a BrokerProfile for one broker version, supply the ConnectionInfo answer, run one
 * task through runTask() and compare the Outcome with the recorded request or the captured log. A
 * result of 1 covers two cases, a connection or a refusal that the broker explained, and
 * errorParsed tells them apart. Further tests cover session ids, the order of ticket and finish,
 * and the masking of secrets in the log.
 */
#include "maskurlforlog.h"
#include "taskrequestconnectioninfo.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QHostInfo>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The least that is accepted as a connection. Both members must be present, but transportParams
// may be an empty object; replies_data() shows that leaving out either one gives 103.
const QByteArray minimalInfo = R"({"transport":"RDPTransport","transportParams":{}})";

// The base types hold what the shared helpers in runTask() collect, so the same helpers can serve
// other tasks. The fields below belong to this task alone.
struct Outcome : TicketOutcome, RefusalOutcome, SessionIdsOutcome
{
    QString host;
    QString port;
    QString proxy;
    QString transport;
    SelvarineRestApi_4_0_0_transportParams transportParams;
    SelvarineRestApi_4_0_0_connectionInfo connectionInfo;
};

Outcome runTask(const TaskRequestConnectionInfo::Params &params)
{
    // Two moments matter here. The first callback copies the getters while the task still exists,
    // and watchTickets follows the tickets during the run. Values are copied into the Outcome
    // because the tests look at it after the task has been deleted.
    return runRequest<TaskRequestConnectionInfo, Outcome>(
        params,
        [](TaskRequestConnectionInfo *t, Outcome &outcome) {
            readRefusal(t, outcome);
            outcome.host = t->getConnectionHost();
            outcome.port = t->getConnectionPort();
            outcome.proxy = t->getConnectionProxy();
            outcome.transport = t->getConnectionTransport();
            outcome.transportParams = t->getTransportParams();
            outcome.connectionInfo = t->getConnectionInfo();
            readSessionIds(t, outcome);
        },
        watchTickets<TaskRequestConnectionInfo, Outcome>);
}

} // namespace

class TestTaskRequestConnectionInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void baseQueryKept();
    void replies_data();
    void replies();
    void storedValues();
    void sessionIds_data();
    void sessionIds();
    void ticketSignal_data();
    void ticketSignal();
    void secretsMasked_data();
    void secretsMasked();

private:
    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestConnectionInfo::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestConnectionInfo::cleanup()
{
    fixture.reset();
}

void TestTaskRequestConnectionInfo::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("lastAggregator");
    QTest::addColumn<QByteArray>("path");

    // The version in the path is that of the API, not of the broker: broker 4.1 is asked through
    // v1.1 and 5.0 through v1.3, while for 7.0 the two numbers agree.
    QTest::newRow("4.1, aggregator")
        << "4.1"
        << "agg-1" << QByteArray("/vdi/api/client/v1.1/connectionInfo/tk-1");
    QTest::newRow("5.0, no aggregator")
        << "5.0"
        << "" << QByteArray("/vdi/api/client/v1.3/connectionInfo/tk-1");
    QTest::newRow("7.0, aggregator")
        << "7.0"
        << "agg-2" << QByteArray("/vdi/api/client/v7.0/connectionInfo/tk-1");
}

void TestTaskRequestConnectionInfo::request()
{
    QFETCH(QString, version);
    QFETCH(QString, lastAggregator);
    QFETCH(QByteArray, path);

    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::ConnectionInfo, TestReply::json(minimalInfo));

    // The fields are positional: broker version, base URL, last aggregator, ticket, and a last
    // value that shows up in neither the path nor the query.
    const Outcome outcome = runTask({version, profile.baseUrl(), lastAggregator, "tk-1", "sc-1"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, path);
    const QList<QPair<QString, QString>> items = request.urlQuery().queryItems();
    // The comparison covers order as well as content, so an added or moved query item fails.
    const QList<QPair<QString, QString>> expected = {
        {"hostname", QHostInfo::localHostName()},
        {"version", SLVN_CLIENT_VERSION},
    };
    QCOMPARE(items, expected);
    // The expected URL is built from the target the broker received, so it includes the query with
    // this machine's host name. Both sides go through maskUrlForLog(), so this shows that masking
    // is applied, not what it hides.
    QCOMPARE(outcome.info, QStringLiteral("URL=%1").arg(
                               maskUrlForLog(broker.url(QString::fromLatin1(request.target)))));

    // An empty aggregator means no header at all. The value check below would also accept a blank
    // one.
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
    QVERIFY(!request.hasHeader("X-Auth-Token"));
    QVERIFY(!request.hasHeader("X-SLVN-GUSID"));
    // A GET without a body has no content to describe.
    QVERIFY(!request.hasHeader("Content-Type"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QVERIFY(request.hasHeader("User-Agent"));
    QVERIFY(request.hasHeader("Accept-Language"));
    QVERIFY(request.body.isEmpty());
}

void TestTaskRequestConnectionInfo::baseQueryKept()
{
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::ConnectionInfo, TestReply::json(minimalInfo));

    QUrl base = profile.baseUrl();
    // The value contains an escaped space, so the test also notices a query that is decoded or
    // escaped twice on its way.
    base.setQuery(QStringLiteral("tenant=a%20b"));
    const Outcome outcome = runTask({"7.0", base, "", "tk-1", "sc-1"});
    QCOMPARE(outcome.run.result, 1);
    // A query in the base URL replaces the usual one: neither hostname nor version is added to it.
    // The raw bytes are compared, so "%20" must arrive as "%20" and not as "%2520" or a plain
    // space.
    QCOMPARE(broker.lastRequest().query, QByteArray("tenant=a%20b"));
    QCOMPARE(broker.lastRequest().path, QByteArray("/api/client/v7.0/connectionInfo/tk-1"));
}

void TestTaskRequestConnectionInfo::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    // True when the broker's error record was read. The result is then 1 although there is no
    // connection, so a caller must look at this flag before using the connection data.
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<QString>("errorText");
    // empty: not checked
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("transport");

    const QByteArray json = "application/json";
    const QByteArray html = "text/html";
    const QByteArray error404 = R"({"status_code":404,"detail":"Ticket is unknown"})";
    const QByteArray error500 = R"({"status_code":500,"detail":"Hypervisor down"})";

    QTest::newRow("200 JSON") << 200 << json << minimalInfo << 1 << false << ""
                              << ""
                              << "RDPTransport";
    // On a 200 the content type is not needed; the body decides.
    QTest::newRow("200 without content type")
        << 200 << QByteArray() << minimalInfo << 1 << false << ""
        << ""
        << "RDPTransport";
    // Valid JSON with a required member missing gives 103, and the host that was present is not
    // kept: the connectionInfo must still equal a default one.
    QTest::newRow("200 without transport")
        << 200 << json << QByteArray(R"({"transportParams":{},"host":"h"})") << 103 << false << ""
        << "Data parsing error."
        << "";
    QTest::newRow("200 without transportParams")
        << 200 << json << QByteArray(R"({"transport":"RDPTransport"})") << 103 << false << ""
        << "Data parsing error."
        << "";
    QTest::newRow("200 array") << 200 << json << QByteArray("[]") << 103 << false << ""
                               << ""
                               << "";
    QTest::newRow("400 JSON") << 400 << json
                              << QByteArray(R"({"status_code":400,"detail":"Bad ticket"})") << 1
                              << true << "Bad ticket"
                              << "Bad ticket"
                              << "";
    QTest::newRow("404 JSON") << 404 << json << error404 << 1 << true << "Ticket is unknown"
                              << "Ticket is unknown"
                              << "";
    // On a 404 the record is read in spite of the HTML type. The 500 rows below are stricter and
    // look at the type first.
    QTest::newRow("404 HTML type, JSON body")
        << 404 << html << error404 << 1 << true << "Ticket is unknown"
        << "Ticket is unknown"
        << "";
    // An empty detail is still a complete record. Here errorText is empty although errorParsed is
    // true, so the text can't serve as a test for a refusal.
    QTest::newRow("404 empty detail")
        << 404 << json << QByteArray(R"({"status_code":404,"detail":""})") << 1 << true << ""
        << ""
        << "";
    // An error record needs both status_code and detail. This row and the next leave out one each,
    // and both give 103 with errorParsed false.
    QTest::newRow("404 without status_code")
        << 404 << json << QByteArray(R"({"detail":"Ticket is unknown"})") << 103 << false << ""
        << ""
        << "";
    QTest::newRow("400 without detail")
        << 400 << json << QByteArray(R"({"status_code":400})") << 103 << false << ""
        << ""
        << "";
    QTest::newRow("500 JSON") << 500 << json << error500 << 1 << true << "Hypervisor down"
                              << "Hypervisor down"
                              << "";
    // A 500 without a usable record still gets a text, "Server error.", but errorParsed stays
    // false and the result is 103, not 1.
    QTest::newRow("500 HTML") << 500 << html << QByteArray("<html>oops</html>") << 103 << false
                              << "Server error."
                              << ""
                              << "";
    // The body is the same record that is accepted above with a JSON type, so the type alone makes
    // the difference.
    QTest::newRow("500 JSON body, text type")
        << 500 << QByteArray("text/plain") << error500 << 103 << false << "Server error."
        << ""
        << "";
    // The type is compared without regard to case.
    QTest::newRow("500 JSON, type in capitals")
        << 500 << QByteArray("Application/JSON") << error500 << 1 << true << "Hypervisor down"
        << "Hypervisor down"
        << "";
    // Only the bare JSON type vouches for an error record on a 500.
    QTest::newRow("500 JSON body, type with charset")
        << 500 << QByteArray("application/json; charset=utf-8") << error500 << 103 << false
        << "Server error."
        << ""
        << "";
    QTest::newRow("500 JSON body, no type")
        << 500 << QByteArray() << error500 << 103 << false << "Server error."
        << ""
        << "";
    // Statuses other than 200, 400, 404 and 500 give 102 in this table and no error record is
    // taken from them. The detail can still reach run.message, as here, while errorText stays
    // empty.
    QTest::newRow("403 is not parsed")
        << 403 << json << QByteArray(R"({"status_code":403,"detail":"Forbidden here"})") << 102
        << false << ""
        << "Forbidden here"
        << "";
    QTest::newRow("401 is not parsed") << 401 << json << error404 << 102 << false << ""
                                       << ""
                                       << "";
    QTest::newRow("502 HTML") << 502 << html << QByteArray("<html>bad gateway</html>") << 102
                              << false << ""
                              << ""
                              << "";
    // The body would be a valid connection on a 200. With 201 it is not read, and the transport
    // stays empty.
    QTest::newRow("201 is not parsed") << 201 << json << minimalInfo << 102 << false << ""
                                       << ""
                                       << "";
}

void TestTaskRequestConnectionInfo::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(QString, errorText);
    QFETCH(QString, message);
    QFETCH(QString, transport);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::ConnectionInfo,
                   TestReply::withType(status, body, contentType));

    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "", "tk-1", "sc-1"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.errorText, errorText);
    // No row yields a retryable refusal, not even those with status 500.
    QCOMPARE(outcome.retryable, false);
    // An empty message in a row means that the row makes no claim about it, not that the message
    // must be empty.
    if (!message.isEmpty())
        QCOMPARE(outcome.run.message, message);
    QCOMPARE(outcome.transport, transport);
    // A refusal and a connection are never both reported.
    if (errorParsed || result != 1)
        QCOMPARE(outcome.connectionInfo, SelvarineRestApi_4_0_0_connectionInfo());
}

void TestTaskRequestConnectionInfo::storedValues()
{
    BrokerProfile profile(&broker, "6.1");
    profile.install();
    // Note the types: port is a JSON string, while tlsPort is a number.
    profile.answer(SelvarineRestApi::ConnectionInfo, TestReply::json(R"({
        "host":"10.0.0.5","port":"3389","proxy":"wss://proxy/ws","transport":"WSTRDPTransport",
        "transportParams":{"username":"alice","domain":"CORP","tlsPort":5901},
        "suid":"gusid-1","uizr":"ursi-1","reconnectToken":"rt-1"})"));

    const Outcome outcome = runTask({"6.1", profile.baseUrl(), "", "tk-1", "sc-1"});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(outcome.port, QStringLiteral("3389"));
    QCOMPARE(outcome.proxy, QStringLiteral("wss://proxy/ws"));
    QCOMPARE(outcome.transport, QStringLiteral("WSTRDPTransport"));
    QCOMPARE(outcome.transportParams.username, QStringLiteral("alice"));
    QCOMPARE(outcome.transportParams.tlsPort, 5901);
    // The parameters are reachable through two getters, and both must give the same values.
    QCOMPARE(outcome.connectionInfo.transportParams, outcome.transportParams);
    QCOMPARE(outcome.connectionInfo.reconnectToken, QStringLiteral("rt-1"));
    QCOMPARE(outcome.connectionInfo.host, QStringLiteral("10.0.0.5"));
    // The ids have other names in the reply: "suid" is reported as gusid and "uizr" as ursi.
    QCOMPARE(outcome.gusid, QStringLiteral("gusid-1"));
    QCOMPARE(outcome.ursi, QStringLiteral("ursi-1"));
    // The reply has no "ticket" member, so the ticket in use stays valid and nothing is reported.
    QVERIFY(outcome.tickets.isEmpty());
}

void TestTaskRequestConnectionInfo::sessionIds_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("ursi");
    // The number of "No GUSID received" lines expected in the log. The two ids are counted
    // separately because either can be missing alone.
    QTest::addColumn<int>("gusidWarnings");
    QTest::addColumn<int>("ursiWarnings");

    const QByteArray noIds = minimalInfo;
    QTest::newRow("5.1 without ids") << "5.1" << noIds << ""
                                     << "" << 1 << 1;
    // A version without a minor part is treated like 5.1 here: both missing ids are logged.
    QTest::newRow("5 without ids") << "5" << noIds << ""
                                   << "" << 1 << 1;
    // For 4.3 missing ids are normal, so the same reply leaves no warning.
    QTest::newRow("4.3 without ids") << "4.3" << noIds << ""
                                     << "" << 0 << 0;
    // One id is present, so one warning remains, the one for the URSI. A missing id doesn't stop
    // the other from being stored, and the result is still 1.
    QTest::newRow("5.1 with suid only")
        << "5.1" << QByteArray(R"({"transport":"RDPTransport","transportParams":{},"suid":"g-7"})")
        << "g-7"
        << "" << 0 << 1;
    QTest::newRow("7.0 with both")
        << "7.0"
        << QByteArray(
               R"({"transport":"RDPTransport","transportParams":{},"suid":"g-7","uizr":"u-7"})")
        << "g-7"
        << "u-7" << 0 << 0;
}

void TestTaskRequestConnectionInfo::sessionIds()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, body);
    QFETCH(QString, gusid);
    QFETCH(QString, ursi);
    QFETCH(int, gusidWarnings);
    QFETCH(int, ursiWarnings);

    BrokerProfile profile(&broker, version);
    profile.install();
    profile.answer(SelvarineRestApi::ConnectionInfo, TestReply::json(body));

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({version, profile.baseUrl(), "", "tk-1", "sc-1"});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.gusid, gusid);
    QCOMPARE(outcome.ursi, ursi);
    // The counts are exact, so a warning logged twice fails as well.
    QCOMPARE(log.linesContaining("No GUSID received").size(), gusidWarnings);
    QCOMPARE(log.linesContaining("No URSI received").size(), ursiWarnings);
}

void TestTaskRequestConnectionInfo::ticketSignal_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("tickets");

    QTest::newRow("new ticket")
        << 200 << QByteArray(R"({"transport":"RDPTransport","transportParams":{},"ticket":"tk-2"})")
        << QStringList{"tk-2"};
    QTest::newRow("empty ticket")
        << 200 << QByteArray(R"({"transport":"RDPTransport","transportParams":{},"ticket":""})")
        << QStringList();
    QTest::newRow("no ticket") << 200 << minimalInfo << QStringList();
    // The transport is missing, so the reply is rejected as a whole and its ticket goes with it. A
    // ticket is passed on after the reply has proved usable, not as soon as it is seen.
    QTest::newRow("ticket in an unreadable reply")
        << 200 << QByteArray(R"({"transportParams":{},"ticket":"tk-2"})") << QStringList();
    // This refusal is a complete error record and would give a result of 1, but a ticket inside it
    // is not taken over.
    QTest::newRow("ticket in an error reply")
        << 404 << QByteArray(R"({"status_code":404,"detail":"gone","ticket":"tk-2"})")
        << QStringList();
}

void TestTaskRequestConnectionInfo::ticketSignal()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, tickets);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::ConnectionInfo, TestReply::json(body, status));

    LogCapture log;
    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "", "tk-1", "sc-1"});
    // The result is not compared, since it differs between rows: the unreadable reply gives 103,
    // the others 1. What counts here is that the task finishes once in either case.
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.tickets, tickets);
    // The finished count noted with a ticket must be 0, so a listener has the new ticket before it
    // learns that the task is done.
    for (int finished : outcome.finishedAtTicket)
        QCOMPARE(finished, 0);
    // Every ticket in the rows is "tk-2" or empty, so the fixed text is enough. A ticket that is
    // not reported must not be logged as received either.
    QCOMPARE(log.linesContaining("Ticket received [tk-2]").size(), tickets.size());
}

void TestTaskRequestConnectionInfo::secretsMasked_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");

    // Three different values are used, so a failure shows which member was not masked. They sit at
    // two levels, the token at the top and the passwords inside transportParams.
    QTest::newRow("connection information") << 200 << QByteArray(R"({
        "transport":"RDPTransport","reconnectToken":"canary-rt-7f3a",
        "transportParams":{"password":"canary-pw-7f3a","connectionPassword":"canary-cpw-7f3a"}})")
                                            << 1;
    // Without "transport" the task can't use this reply, but the text still reaches the log, so
    // masking must not depend on the reply being accepted.
    QTest::newRow("unreadable connection information") << 200 << QByteArray(R"({
        "reconnectToken":"canary-rt-7f3a",
        "transportParams":{"password":"canary-pw-7f3a","connectionPassword":"canary-cpw-7f3a"}})")
                                                       << 103;
    // Here the passwords are at the top level of an error record, so masking can't be tied to
    // transportParams.
    QTest::newRow("error reply echoing secrets") << 404 << QByteArray(R"({
        "status_code":404,"detail":"refused","reconnectToken":"canary-rt-7f3a",
        "password":"canary-pw-7f3a","connectionPassword":"canary-cpw-7f3a"})")
                                                 << 1;
    // read as any JSON parser reads them, whatever the length of a string or the spelling of a key
    QTest::newRow("a 22,000-character member before the secrets")
        << 200 << R"({"transport":"RDPTransport","motd":")" + QByteArray(22000, 'm') + R"(",
        "reconnectToken":"canary-rt-7f3a",
        "transportParams":{"password":"canary-pw-7f3a","connectionPassword":"canary-cpw-7f3a"}})"
        << 1;
    QTest::newRow("escaped keys") << 200 << QByteArray(R"({
        "transport":"RDPTransport","\u0072econnectToken":"canary-rt-7f3a",
        "transportParams":{"p\u0061ssword":"canary-pw-7f3a",
        "connection\u0050assword":"canary-cpw-7f3a"}})")
                                  << 1;
}

void TestTaskRequestConnectionInfo::secretsMasked()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::ConnectionInfo, TestReply::json(body, status));

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "", "tk-1", "sc-1"});
    QCOMPARE(outcome.run.result, result);
    // Masking must affect the log alone: the task still has to hand over the real values. The
    // status is tested too because the 404 row also has a result of 1, but carries no connection.
    if (result == 1 && status == 200) {
        QCOMPARE(outcome.connectionInfo.reconnectToken, QStringLiteral("canary-rt-7f3a"));
        QCOMPARE(outcome.transportParams.password, QStringLiteral("canary-pw-7f3a"));
    }

    const QByteArray contents = log.contents();
    // Proves that the reply was logged at all; with an empty log the loop below would pass without
    // checking anything. The row with escaped keys must also show the plain spelling of the key
    // here.
    QVERIFY(contents.contains(R"("reconnectToken":"*****")"));
    // The whole log is searched, so a secret in any line fails, not just one in the logged reply.
    // On failure the log itself is printed.
    for (const char *canary : {"canary-rt-7f3a", "canary-pw-7f3a", "canary-cpw-7f3a"})
        QVERIFY2(!contents.contains(canary), contents.constData());
}

QTEST_GUILESS_MAIN(TestTaskRequestConnectionInfo)
#include "tst_taskrequestconnectioninfo.moc"
