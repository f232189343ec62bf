/*
 * Checks the preconnection info task from the GET request it builds to the data, ticket signals
 * and log lines that a reply produces. A test installs a BrokerProfile for a broker version,
 * replaces the answer of the PreconnectionInfo endpoint, and calls runTask, which returns
 * everything observed in one Outcome. The profile must be installed and given its answer before
 * the task runs. Status and body together decide the outcome: result 1 stands for a parsed record
 * as well as a parsed error, and errorParsed and the other fields separate the two.
 */
#include "maskurlforlog.h"
#include "taskrequestpreconnectioninfo.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QHostInfo>
#include <QtTest>

namespace {

// The alias gives the type a name without a comma, which the QFETCH macro needs: a comma inside
// the template arguments would split the macro argument.
typedef QList<QPair<QString, QString>> QueryItems;

// Joins the ticket, refusal and session id results with the two values specific to this task, so
// that one run can be checked from several sides.
struct Outcome : TicketOutcome, RefusalOutcome, SessionIdsOutcome
{
    QString protocol;
    SelvarineRestApi_4_1_0_preconnectionInfo record;
};

// The getters are read by the first lambda, while watchTickets records the ticket signals as they
// occur; a signal leaves nothing that a getter could report afterwards.
Outcome runTask(const TaskRequestPreconnectionInfo::Params &params)
{
    return runRequest<TaskRequestPreconnectionInfo, Outcome>(
        params,
        [](TaskRequestPreconnectionInfo *t, Outcome &outcome) {
            readRefusal(t, outcome);
            outcome.protocol = t->getProtocol();
            readSessionIds(t, outcome);
            outcome.record = t->getInfo();
        },
        watchTickets<TaskRequestPreconnectionInfo, Outcome>);
}

} // namespace

class TestTaskRequestPreconnectionInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void replies_data();
    void replies();
    void sessionIds_data();
    void sessionIds();
    void ticketSignal_data();
    void ticketSignal();
    void secretsMasked_data();
    void secretsMasked();

private:
    RequestFixture fixture;
    // Bound to a member of fixture, so it has to remain declared below it.
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestPreconnectionInfo::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

// Runs after each data row as well, so the routes and request counts that one row relies on do not
// mix with those of the next.
void TestTaskRequestPreconnectionInfo::cleanup()
{
    fixture.reset();
}

// Version, base query and the full data flag decide the address; an empty lastAggregator means
// that its header must be absent.
void TestTaskRequestPreconnectionInfo::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("baseQuery");
    QTest::addColumn<bool>("fullData");
    QTest::addColumn<QString>("lastAggregator");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QueryItems>("query");

    // The expected host name is looked up at run time because the task sends the name of the
    // machine on which the test runs.
    const QString host = QHostInfo::localHostName();
    const QueryItems plain = {{"hostname", host}, {"version", SLVN_CLIENT_VERSION}};
    // The order counts, since the query is compared as a list: full_data has to come after
    // hostname and version.
    const QueryItems full = plain + QueryItems{{"full_data", "1"}};

    QTest::newRow("6.1 full data")
        << "6.1" << QString() << true << "agg-1"
        << QByteArray("/vdi/api/client/v6.1/preconnectionInfo/tk-1") << full;
    QTest::newRow("7.0 without full data")
        << "7.0" << QString() << false << ""
        << QByteArray("/vdi/api/client/v7.0/preconnectionInfo/tk-1") << plain;
    // The version in the path need not be the broker's own: 4.3.1 is expected under v1.2, whereas
    // 6.1 and 7.0 appear unchanged.
    QTest::newRow("4.3.1 without full data")
        << "4.3.1" << QString() << false << "agg-1"
        << QByteArray("/vdi/api/client/v1.2/preconnectionInfo/tk-1") << plain;
    // A query already on the base address replaces the generated one entirely: with tenant=a and
    // fullData true, neither hostname, version nor full_data is added.
    QTest::newRow("base query kept, no full data added")
        << "7.0" << QString("tenant=a") << true << ""
        << QByteArray("/vdi/api/client/v7.0/preconnectionInfo/tk-1") << QueryItems{{"tenant", "a"}};
}

void TestTaskRequestPreconnectionInfo::request()
{
    QFETCH(QString, version);
    QFETCH(QString, baseQuery);
    QFETCH(bool, fullData);
    QFETCH(QString, lastAggregator);
    QFETCH(QByteArray, path);
    QFETCH(QueryItems, query);

    // The "/vdi" prefix shows that a path on the base address is kept in front of /api/client.
    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::PreconnectionInfo,
                   TestReply::json(R"({"protocol":"RDPTransport"})"));

    QUrl base = profile.baseUrl();
    if (!baseQuery.isEmpty())
        base.setQuery(baseQuery);
    // The ticket "tk-1" is expected as the last path segment, so it is part of the address and not
    // of a header or body.
    const Outcome outcome = runTask({version, base, lastAggregator, "tk-1", "sc-1", fullData});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.urlQuery().queryItems(), query);
    // The expected text is rebuilt from the target that the broker received, so the logged address
    // must match what was really sent, query included, after masking.
    QCOMPARE(outcome.info, QStringLiteral("URL=%1").arg(
                               maskUrlForLog(broker.url(QString::fromLatin1(request.target)))));
    // Both checks are needed: header() alone cannot tell an absent header from one sent with an
    // empty value, as either compares equal to an empty string.
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
    QVERIFY(!request.hasHeader("X-Auth-Token"));
    QVERIFY(!request.hasHeader("X-SLVN-GUSID"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QVERIFY(request.body.isEmpty());
}

// Bodies are parsed for status 200, 400 and 404, giving 1 or, if unreadable, 103; the rows with
// 403 and 500 expect 102. The content type has no influence on this.
void TestTaskRequestPreconnectionInfo::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("protocol");
    // empty: not checked
    QTest::addColumn<QString>("message");

    const QByteArray json = "application/json";
    const QByteArray html = "text/html";
    const QByteArray error404 = R"({"status_code":404,"detail":"Ticket is unknown"})";

    QTest::newRow("200 protocol only")
        << 200 << json << QByteArray(R"({"protocol":"RDPTransport"})") << 1 << false << false << ""
        << "RDPTransport"
        << "";
    // A retryable reply sets errorParsed although the status is 200 and there is no error text,
    // and the protocol is still delivered. With "retryable":false neither flag is set.
    QTest::newRow("200 retryable")
        << 200 << json << QByteArray(R"({"protocol":"RDPTransport","retryable":true})") << 1 << true
        << true << ""
        << "RDPTransport"
        << "";
    QTest::newRow("200 not retryable")
        << 200 << json << QByteArray(R"({"protocol":"RDPTransport","retryable":false})") << 1
        << false << false << ""
        << "RDPTransport"
        << "";
    // Without a protocol the reply is rejected as a whole, so even the retryable flag that it did
    // carry is not reported.
    QTest::newRow("200 retryable without protocol")
        << 200 << json << QByteArray(R"({"retryable":true})") << 103 << false << false << ""
        << ""
        << "Data parsing error.";
    // connection_info is an array here instead of an object. That spoils the complete record: the
    // valid protocol beside it is dropped too.
    QTest::newRow("200 bad nested record")
        << 200 << json << QByteArray(R"({"protocol":"RDPTransport","connection_info":[]})") << 103
        << false << false << ""
        << ""
        << "";
    QTest::newRow("400 JSON") << 400 << json
                              << QByteArray(R"({"status_code":400,"detail":"Bad ticket"})") << 1
                              << true << false << "Bad ticket"
                              << ""
                              << "Bad ticket";
    QTest::newRow("404 JSON") << 404 << json << error404 << 1 << true << false
                              << "Ticket is unknown"
                              << ""
                              << "Ticket is unknown";
    // The same body as in the row above but labelled as HTML gives the same outcome, so the parser
    // goes by the content.
    QTest::newRow("404 HTML type, JSON body")
        << 404 << html << error404 << 1 << true << false << "Ticket is unknown"
        << ""
        << "";
    // An empty detail still counts as a parsed error. errorParsed has to be tested for a refusal,
    // not whether errorText is empty.
    QTest::newRow("404 empty detail")
        << 404 << json << QByteArray(R"({"status_code":404,"detail":""})") << 1 << true << false
        << ""
        << ""
        << "";
    QTest::newRow("404 HTML") << 404 << html << QByteArray("<html>no</html>") << 103 << false
                              << false << ""
                              << ""
                              << "";
    // status_code is required in an error body; a detail text alone leads to 103.
    QTest::newRow("400 without status_code")
        << 400 << json << QByteArray(R"({"detail":"Bad ticket"})") << 103 << false << false << ""
        << ""
        << "";
    // The detail reaches run.message even though the body is not parsed as an error, so errorText
    // stays empty while the message is filled.
    QTest::newRow("500 JSON is not parsed")
        << 500 << json << QByteArray(R"({"status_code":500,"detail":"Hypervisor down"})") << 102
        << false << false << ""
        << ""
        << "Hypervisor down";
    QTest::newRow("500 HTML") << 500 << html << QByteArray("<html>oops</html>") << 102 << false
                              << false << ""
                              << ""
                              << "";
    // The body claims 404 but the HTTP status is 403: it is the HTTP status that decides whether
    // the body is parsed.
    QTest::newRow("403 is not parsed") << 403 << json << error404 << 102 << false << false << ""
                                       << ""
                                       << "";
}

void TestTaskRequestPreconnectionInfo::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(bool, retryable);
    QFETCH(QString, errorText);
    QFETCH(QString, protocol);
    QFETCH(QString, message);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::PreconnectionInfo,
                   TestReply::withType(status, body, contentType));

    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "", "tk-1", "sc-1", true});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.retryable, retryable);
    QCOMPARE(outcome.errorText, errorText);
    // The getter and the record must agree in failing rows as well, where both are expected to be
    // empty.
    QCOMPARE(outcome.protocol, protocol);
    QCOMPARE(outcome.record.protocol, protocol);
    if (!message.isEmpty())
        QCOMPARE(outcome.run.message, message);
}

// A missing id is logged as a warning for broker 5.0 but not for 4.3. In the reply, suid supplies
// the gusid and uizr the ursi.
void TestTaskRequestPreconnectionInfo::sessionIds_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("ursi");
    QTest::addColumn<int>("warnings");

    const QByteArray noIds = R"({"protocol":"RDPTransport"})";
    QTest::newRow("5.0 without ids") << "5.0" << noIds << ""
                                     << "" << 1;
    QTest::newRow("4.3 without ids") << "4.3" << noIds << ""
                                     << "" << 0;
    QTest::newRow("7.0 with ids") << "7.0"
                                  << QByteArray(
                                         R"({"protocol":"RDPTransport","suid":"g-1","uizr":"u-1"})")
                                  << "g-1"
                                  << "u-1" << 0;
}

void TestTaskRequestPreconnectionInfo::sessionIds()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, body);
    QFETCH(QString, gusid);
    QFETCH(QString, ursi);
    QFETCH(int, warnings);

    BrokerProfile profile(&broker, version);
    profile.install();
    profile.answer(SelvarineRestApi::PreconnectionInfo, TestReply::json(body));

    // Created before the run so that the warnings are caught; the profile is already set up by
    // then.
    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({version, profile.baseUrl(), "", "tk-1", "sc-1", false});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.gusid, gusid);
    QCOMPARE(outcome.ursi, ursi);
    // One expected count serves both messages because the rows either omit both ids or send both.
    // The run succeeds either way, with result 1.
    QCOMPARE(log.linesContaining("No GUSID received").size(), warnings);
    QCOMPARE(log.linesContaining("No URSI received").size(), warnings);
}

// A ticket is announced only from a readable 200 reply and only if it is not empty. Without a
// protocol, or in a 404 body, "tk-2" is ignored.
void TestTaskRequestPreconnectionInfo::ticketSignal_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("tickets");

    QTest::newRow("new ticket") << 200
                                << QByteArray(R"({"protocol":"RDPTransport","ticket":"tk-2"})")
                                << QStringList{"tk-2"};
    // The new ticket must also be announced when the caller is told to retry, not just with a
    // final answer.
    QTest::newRow("new ticket while retrying")
        << 200 << QByteArray(R"({"protocol":"RDPTransport","retryable":true,"ticket":"tk-2"})")
        << QStringList{"tk-2"};
    QTest::newRow("empty ticket") << 200 << QByteArray(R"({"protocol":"RDPTransport","ticket":""})")
                                  << QStringList();
    QTest::newRow("no protocol") << 200 << QByteArray(R"({"ticket":"tk-2"})") << QStringList();
    QTest::newRow("error reply") << 404
                                 << QByteArray(
                                        R"({"status_code":404,"detail":"gone","ticket":"tk-2"})")
                                 << QStringList();
}

void TestTaskRequestPreconnectionInfo::ticketSignal()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, tickets);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::PreconnectionInfo, TestReply::json(body, status));

    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "", "tk-1", "sc-1", false});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.tickets, tickets);
    // The stored number is how often the task had finished when the ticket arrived; 0 means that
    // the ticket comes first, so a listener has it before handling the end of the task.
    for (int finished : outcome.finishedAtTicket)
        QCOMPARE(finished, 0);
}

void TestTaskRequestPreconnectionInfo::secretsMasked_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    // "reconnectToken":"*****" in the raw reply dump, then in the parsed reply or the
    // unparsable body
    QTest::addColumn<int>("maskedTokens");

    // Two masked tokens are expected: one in the raw dump and one in the parsed record.
    QTest::newRow("full data") << 200 << QByteArray(R"({
        "protocol":"RDPTransport","suid":"g-1","uizr":"u-1",
        "connection_info":{"reconnectToken":"canary-rt-7f3a","suid":"g-1"}})")
                               << 1 << 2;
    // The protocol is missing, so parsing fails with 103 and the body is logged a second time;
    // that copy has to be masked as well.
    QTest::newRow("unreadable full data") << 200 << QByteArray(R"({
        "connection_info":{"reconnectToken":"canary-rt-7f3a"},
        "password":"canary-pw-7f3a","connectionPassword":"canary-cpw-7f3a"})")
                                          << 103 << 2;
    // One masked token is enough here: the raw dump shows it, while the parsed error does not
    // repeat it.
    QTest::newRow("error reply echoing secrets") << 404 << QByteArray(R"({
        "status_code":404,"detail":"refused","reconnectToken":"canary-rt-7f3a",
        "password":"canary-pw-7f3a","connectionPassword":"canary-cpw-7f3a"})")
                                                 << 1 << 1;
}

void TestTaskRequestPreconnectionInfo::secretsMasked()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(int, maskedTokens);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::PreconnectionInfo, TestReply::json(body, status));

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "", "tk-1", "sc-1", true});
    QCOMPARE(outcome.run.result, result);
    // The caller still gets the token; only the log is spared it.
    if (status == 200 && result == 1)
        QCOMPARE(outcome.record.connection_info.reconnectToken, QStringLiteral("canary-rt-7f3a"));

    const QByteArray contents = log.contents();
    // Counting the masked form proves that the field was logged at all; otherwise the search below
    // would also pass on a log without the reply. The pattern has no blank after the colon,
    // matching the bodies above.
    QCOMPARE(contents.count(R"("reconnectToken":"*****")"), maskedTokens);
    // A row that lacks one of the passwords passes for that value trivially, so the same list can
    // serve the three rows.
    for (const char *canary : {"canary-rt-7f3a", "canary-pw-7f3a", "canary-cpw-7f3a"})
        QVERIFY2(!contents.contains(canary), contents.constData());
}

QTEST_GUILESS_MAIN(TestTaskRequestPreconnectionInfo)
#include "tst_taskrequestpreconnectioninfo.moc"
