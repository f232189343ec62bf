/*
 * Checks the request that asks the broker for a ticket and scrambler, over the legacy REST
 * interface (4.3 or an empty version) and the newer client API. runEnable() sends one task and
 * returns its getters as a copy, which the test functions compare with the request the broker
 * recorded and with the expected row. Result 1 means only that the reply was understood: it may
 * still be a refusal, which isErrorParsed() tells apart. isForbidden() follows the HTTP status
 * independently of whether the body could be read. The fixture's broker is started once and reset
 * after every row.
 */
#include "taskrequestenable.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QtTest>

namespace {

struct EnableOutcome : RequestOutcome
{
    // The flags start as false and are overwritten from the task, so a test reads the task's own
    // answer and not these defaults.
    bool forbidden = false;
    bool errorParsed = false;
    QString ticket;
    QString scrambler;
    QString errorText;
};

EnableOutcome runEnable(const TaskRequestEnable::Params &params)
{
    return runRequest<TaskRequestEnable, EnableOutcome>(
        params, [](TaskRequestEnable *t, EnableOutcome &outcome) {
            outcome.forbidden = t->isForbidden();
            outcome.errorParsed = t->isErrorParsed();
            outcome.ticket = t->getTicket();
            outcome.scrambler = t->getScrambler();
            outcome.errorText = t->getErrorText();
        });
}

} // namespace

class TestTaskRequestEnable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void replies_data();
    void replies();
    void identifiersStayInPath();
    void connectionLost_data();
    void connectionLost();
    void tokenNeverLogged();

private:
    RequestFixture fixture;
    // Refers into fixture, which therefore has to stay declared above it.
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestEnable::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestEnable::cleanup()
{
    fixture.reset();
}

void TestTaskRequestEnable::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("lastAggregator");
    QTest::addColumn<QByteArray>("path");

    // The path depends on the version in steps: 4.3 uses the old rest path, 5.0 maps to v1.3
    // rather than v5.0, and from 6.1 on the first two numbers are used, so 6.1.2 gives v6.1.
    QTest::newRow("4.3, all headers") << "4.3"
                                      << "g-1"
                                      << "agg-1" << QByteArray("/vdi/rest/selvarine/enable/w1/t1");
    QTest::newRow("5.0, no gusid") << "5.0"
                                   << ""
                                   << "agg-1" << QByteArray("/vdi/api/client/v1.3/enable/w1/t1");
    QTest::newRow("6.1.2, no aggregator") << "6.1.2"
                                          << "g-1"
                                          << "" << QByteArray("/vdi/api/client/v6.1/enable/w1/t1");
    QTest::newRow("7.0, token only") << "7.0"
                                     << ""
                                     << "" << QByteArray("/vdi/api/client/v7.0/enable/w1/t1");
}

void TestTaskRequestEnable::request()
{
    QFETCH(QString, version);
    QFETCH(QString, gusid);
    QFETCH(QString, lastAggregator);
    QFETCH(QByteArray, path);

    BrokerProfile profile(&broker, version, "/vdi");
    // The legacy interface wraps ticket and scrambler in a "result" object next to "date" and
    // "error", while the newer API returns them at the top level. The version alone selects how
    // the task reads the body, so the reply has to match it.
    profile.answer(
        SelvarineRestApi::Enable,
        TestReply::json(version == "4.3"
                            ? R"({"date":1,"result":{"ticket":"T","scrambler":"S"},"error":""})"
                            : R"({"ticket":"T","scrambler":"S"})"));

    const EnableOutcome outcome =
        runEnable({version, profile.baseUrl(), "w1", "t1", "tok-1", gusid, lastAggregator});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.ticket, QStringLiteral("T"));
    QCOMPARE(outcome.scrambler, QStringLiteral("S"));
    // The info text must name the very URL that was requested, so it is built from the same path
    // as the target check below.
    QCOMPARE(outcome.info,
             QStringLiteral("URL=") + broker.url(QString::fromLatin1(path)).toString());

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, path);
    QCOMPARE(request.header("X-Auth-Token"), QByteArray("tok-1"));
    QCOMPARE(request.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(request.header("X-SLVN-GUSID"), gusid.toLatin1());
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    // A GET without a body must not announce a content type.
    QVERIFY(!request.hasHeader("Content-Type"));
    QVERIFY(request.hasHeader("User-Agent"));
    QVERIFY(request.body.isEmpty());
}

void TestTaskRequestEnable::replies_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<bool>("forbidden");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("errorText");
    // empty: not checked
    QTest::addColumn<QString>("message");

    const QByteArray json = "application/json";
    const QByteArray legacyOk = R"({"date":1,"result":{"ticket":"T","scrambler":"S"},"error":""})";
    // Says 404 whatever HTTP status it is sent with. The rows that pair it with 403 and 502
    // thereby show that the HTTP status decides, not the number in the body.
    const QByteArray errorRecord = R"({"status_code":404,"detail":"Workplace is gone"})";

    QTest::newRow("legacy success")
        << "4.3" << 200 << legacyOk << json << 1 << false << false << "T"
        << ""
        << "";
    // A refusal arrives with HTTP 200 and still gives result 1, because the reply was understood.
    // A caller has to look at errorParsed before it uses the ticket.
    QTest::newRow("legacy refusal")
        << "4.3" << 200 << QByteArray(R"({"result":"error","error":"No free machines"})") << json
        << 1 << true << false << ""
        << "No free machines"
        << "";
    // The word in "result" is compared with case: "ok" together with an error text is
    // contradictory and ends in 103, whereas "OK" in the next row is treated as a refusal, just
    // like "error".
    QTest::newRow("legacy refusal with result ok")
        << "4.3" << 200 << QByteArray(R"({"result":"ok","error":"No free machines"})") << json
        << 103 << false << false << ""
        << ""
        << "Data parsing error.";
    QTest::newRow("legacy refusal with result OK in capitals")
        << "4.3" << 200 << QByteArray(R"({"result":"OK","error":"No free machines"})") << json << 1
        << true << false << ""
        << "No free machines"
        << "";
    // A legacy refusal needs a text; without one the reply counts as unusable. The newer API
    // differs, see "404 with empty detail".
    QTest::newRow("legacy refusal with empty error")
        << "4.3" << 200 << QByteArray(R"({"result":"error","error":""})") << json << 103 << false
        << false << ""
        << ""
        << "";
    // The legacy interface does not parse the record of an error status, so the result is 102 and
    // errorParsed stays false; forbidden is set all the same.
    QTest::newRow("legacy 403") << "4.3" << 403 << errorRecord << json << 102 << false << true << ""
                                << ""
                                << "";
    QTest::newRow("legacy 404 with error record")
        << "4.3" << 404 << errorRecord << json << 102 << false << false << ""
        << ""
        << "Workplace is gone";
    QTest::newRow("empty version is legacy")
        << "" << 200 << legacyOk << json << 1 << false << false << "T"
        << ""
        << "";

    QTest::newRow("5.0 success") << "5.0" << 200 << QByteArray(R"({"ticket":"T","scrambler":"S"})")
                                 << json << 1 << false << false << "T"
                                 << ""
                                 << "";
    QTest::newRow("5.0 legacy body is not understood")
        << "5.0" << 200 << legacyOk << json << 103 << false << false << ""
        << ""
        << "";
    // Ticket and scrambler are only useful as a pair, so a ticket on its own is not passed on and
    // the getter stays empty.
    QTest::newRow("ticket without scrambler")
        << "5" << 200 << QByteArray(R"({"ticket":"T"})") << json << 103 << false << false << ""
        << ""
        << "Data parsing error.";
    // Unlike the legacy 404 above, this one is read as an answer: result 1, with the detail
    // available both as error text and as result message.
    QTest::newRow("404 with detail")
        << "6.1" << 404 << errorRecord << json << 1 << true << false << ""
        << "Workplace is gone"
        << "Workplace is gone";
    QTest::newRow("404 detail without status_code")
        << "6.1" << 404 << QByteArray(R"({"detail":"Workplace is gone"})") << json << 103 << false
        << false << ""
        << ""
        << "";
    // The record is complete, so it counts as parsed although its text is empty. Code that tests
    // errorText instead of errorParsed would miss this refusal.
    QTest::newRow("404 with empty detail")
        << "6.1" << 404 << QByteArray(R"({"status_code":404,"detail":""})") << json << 1 << true
        << false << ""
        << ""
        << "";
    QTest::newRow("403 with error record")
        << "7.0" << 403 << QByteArray(R"({"status_code":403,"detail":"Token expired"})") << json
        << 1 << true << true << ""
        << "Token expired"
        << "Token expired";
    QTest::newRow("400 with error record")
        << "7.0" << 400 << QByteArray(R"({"status_code":400,"detail":"Bad transport"})") << json
        << 1 << true << false << ""
        << "Bad transport"
        << "Bad transport";
    QTest::newRow("500 with JSON error record")
        << "7.0" << 500 << QByteArray(R"({"status_code":500,"detail":"Hypervisor down"})") << json
        << 1 << true << false << ""
        << "Hypervisor down"
        << "Hypervisor down";
    // Without a JSON record the task supplies its own text, "Server error.", yet errorParsed
    // remains false and the result is 103.
    QTest::newRow("500 with HTML") << "7.0" << 500 << QByteArray("<html>oops</html>")
                                   << QByteArray("text/html") << 103 << false << false << ""
                                   << "Server error."
                                   << "";
    // The body is the one from "500 with JSON error record"; only the charset parameter differs.
    // With it the reply is no longer taken as JSON and is handled like the HTML page above.
    QTest::newRow("500 with JSON and a charset")
        << "7.0" << 500 << QByteArray(R"({"status_code":500,"detail":"Hypervisor down"})")
        << QByteArray("application/json; charset=utf-8") << 103 << false << false << ""
        << "Server error."
        << "";
    // A 401 sets forbidden but, unlike a 403 here, is not read as an answer: the detail reaches
    // the result message while errorText stays empty.
    QTest::newRow("401 is not parsed")
        << "7.0" << 401 << QByteArray(R"({"status_code":401,"detail":"Who are you"})") << json
        << 102 << false << true << ""
        << ""
        << "Who are you";
    QTest::newRow("502 is not parsed")
        << "7.0" << 502 << errorRecord << json << 102 << false << false << ""
        << ""
        << "";
    QTest::newRow("200 not JSON") << "7.0" << 200 << QByteArray("ticket=T")
                                  << QByteArray("text/plain") << 103 << false << false << ""
                                  << ""
                                  << "Data parsing error.";
}

void TestTaskRequestEnable::replies()
{
    QFETCH(QString, version);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    TestReply reply = TestReply::withStatus(status, body);
    // Set per row, since the content type decides for a 500 whether the error record is read.
    reply.header("Content-Type", contentType);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(bool, forbidden);
    QFETCH(QString, ticket);
    QFETCH(QString, errorText);
    QFETCH(QString, message);

    BrokerProfile profile(&broker, version);
    profile.answer(SelvarineRestApi::Enable, reply);

    const EnableOutcome outcome =
        runEnable({version, profile.baseUrl(), "w1", "t1", "tok-1", "g-1", ""});
    QCOMPARE(broker.requestCount(), 1);
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.forbidden, forbidden);
    QCOMPARE(outcome.ticket, ticket);
    // The rows have no scrambler column: in this table a ticket always comes with the scrambler
    // "S", and without a ticket there must be none.
    QCOMPARE(outcome.scrambler, ticket.isEmpty() ? QString() : QStringLiteral("S"));
    QCOMPARE(outcome.errorText, errorText);
    if (!message.isEmpty())
        QCOMPARE(outcome.run.message, message);
}

void TestTaskRequestEnable::identifiersStayInPath()
{
    // identifiers come from the broker's lists; characters that end a path must not start a
    // query or a fragment of their own
    BrokerProfile profile(&broker, "7.0");

    // "w 1?admin=1" has to arrive as w%201%3Fadmin=1 and "t#1" as t%231. The "=" is legal within a
    // path segment and stays as it is.
    const EnableOutcome outcome =
        runEnable({"7.0", profile.baseUrl(), "w 1?admin=1", "t#1", "tok-1", "", ""});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(broker.requestCount(), 1);
    QCOMPARE(broker.lastRequest().target,
             QByteArray("/api/client/v7.0/enable/w%201%3Fadmin=1/t%231"));
}

void TestTaskRequestEnable::connectionLost_data()
{
    // Both versions are covered because they read replies differently, and neither may mistake a
    // closed connection for a refusal.
    QTest::addColumn<QString>("version");
    QTest::newRow("legacy") << "4.3";
    QTest::newRow("current") << "7.0";
}

void TestTaskRequestEnable::connectionLost()
{
    // no reply at all: a network failure, and nothing that would send the flow to a new login
    QFETCH(QString, version);

    BrokerProfile profile(&broker, version);
    profile.answer(SelvarineRestApi::Enable, TestReply::close());

    const EnableOutcome outcome =
        runEnable({version, profile.baseUrl(), "w1", "t1", "tok-1", "g-1", ""});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 101);
    // A forbidden flag here would make a network failure look like a rejected session, so it has
    // to stay false along with the other reply values.
    QVERIFY(!outcome.forbidden);
    QVERIFY(!outcome.errorParsed);
    QVERIFY(outcome.ticket.isEmpty());
    QVERIFY(outcome.scrambler.isEmpty());
    QVERIFY(outcome.errorText.isEmpty());
}

void TestTaskRequestEnable::tokenNeverLogged()
{
    // Has to exist before the task runs, since the checks below look for lines written during the
    // request.
    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, "7.0");
    profile.answer(SelvarineRestApi::Enable, TestReply::json(R"({"ticket":"T","scrambler":"S"})"));

    const EnableOutcome outcome =
        runEnable({"7.0", profile.baseUrl(), "w1", "t1", "canary-tok-7f3a", "g-1", "agg-1"});
    QCOMPARE(outcome.run.result, 1);
    // The broker must have received the real token, otherwise the masked header in the log would
    // prove nothing.
    QCOMPARE(broker.lastRequest().header("X-Auth-Token"), QByteArray("canary-tok-7f3a"));

    const QByteArray contents = log.contents();
    QVERIFY(contents.contains("X-Auth-Token: *****"));
    QVERIFY(!contents.contains("canary-tok-7f3a"));
    QCOMPARE(log.linesContaining("Response to text: {\"").size(), 1);
}

QTEST_GUILESS_MAIN(TestTaskRequestEnable)
#include "tst_taskrequestenable.moc"
