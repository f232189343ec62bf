/*
 * Checks the task that sends a restart request for a workplace to the broker, from the PATCH
 * request on the wire to the result, timeout and message that come back. restart() fills the
 * parameters, runTask() runs the task and copies its values into an Outcome, and the test compares
 * these with what the broker was told to answer. The broker lives in a fixture that is started
 * once and reset after each row. A final test looks in the log for the session token.
 */
#include "taskrequestmachinestate.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QtTest>

namespace {

// timeout starts at 0, a value no row of replies_data expects, so a run in which the callback
// never fired cannot pass for one without a timeout, which the task reports as -1.
struct Outcome : RequestOutcome
{
    bool errorParsed = false;
    int timeout = 0;
};

// The getters are read in the callback because the task is deleted by the end of the run, as the
// tests check through run.deleted.
Outcome runTask(const TaskRequestMachineState::Params &params)
{
    return runRequest<TaskRequestMachineState, Outcome>(
        params, [](TaskRequestMachineState *t, Outcome &outcome) {
            outcome.errorParsed = t->isErrorParsed();
            outcome.timeout = t->getTimeout();
        });
}

// The members are filled by position, so the list must follow the declaration order of Params.
// Swapping two neighbouring strings, such as gusid and lastAggregator, would still compile and
// only show up in the headers.
TaskRequestMachineState::Params restart(const QUrl &baseUrl, const QString &gusid = "g-1",
                                        const QString &lastAggregator = "agg-1")
{
    return {"7.0",
            baseUrl,
            "tok-1",
            gusid,
            lastAggregator,
            "wp-42",
            QString::fromLatin1(TaskRequestMachineState::actionRestart)};
}

} // namespace

class TestTaskRequestMachineState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void replies_data();
    void replies();
    void tokenNeverLogged();

private:
    // Must be declared before broker, which refers into it and is initialised after it.
    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestMachineState::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestMachineState::cleanup()
{
    // Runs after every row, so that requestCount() and lastRequest() speak only of the current
    // one.
    fixture.reset();
}

// The session id and the aggregator are optional and must leave no header behind when empty. The
// token is sent in both rows.
void TestTaskRequestMachineState::request_data()
{
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("lastAggregator");

    QTest::newRow("all headers") << "g-1"
                                 << "agg-1";
    QTest::newRow("token only") << ""
                                << "";
}

void TestTaskRequestMachineState::request()
{
    QFETCH(QString, gusid);
    QFETCH(QString, lastAggregator);

    BrokerProfile profile(&broker, "7.0", "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::MachineState,
                   TestReply::json(R"({"status":"ok","message":"Restarting"})"));

    const Outcome outcome = runTask(restart(profile.baseUrl(), gusid, lastAggregator));
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);

    const QByteArray path = "/vdi/api/client/v7.0/service/wp-42/machine_state";
    QCOMPARE(outcome.info,
             QStringLiteral("URL=%1").arg(broker.url(QString::fromLatin1(path)).toString()));
    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("PATCH"));
    QCOMPARE(request.target, path);
    // actionRestart goes out as "reboot". The body is compared byte for byte, so added white space
    // would fail as well.
    QCOMPARE(request.body, QByteArray(R"({"action":"reboot"})"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QCOMPARE(request.header("X-Auth-Token"), QByteArray("tok-1"));
    // An empty id must lead to no header at all, which the comparison of the values alone would
    // not show.
    QCOMPARE(request.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(request.header("X-SLVN-GUSID"), gusid.toLatin1());
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
}

// Decision table for broker replies. A result of 1 covers both success and an error the broker
// explained, told apart by errorParsed; 103 is a body that does not fit its status, and 102 a
// status whose body the task does not read.
void TestTaskRequestMachineState::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("message");

    const QByteArray json = "application/json";
    const QByteArray html = "text/html";

    QTest::newRow("200 with timeout")
        << 200 << json << QByteArray(R"({"status":"ok","message":"Restarting","timeout":120})") << 1
        << false << 120 << "Restarting";
    QTest::newRow("200 without timeout")
        << 200 << json << QByteArray(R"({"status":"ok","message":"Restarting"})") << 1 << false
        << -1 << "Restarting";
    QTest::newRow("200 empty message")
        << 200 << json << QByteArray(R"({"status":"ok","message":"","timeout":5})") << 1 << false
        << 5 << "";
    // Status and message are both required. Without either the whole reply is rejected, so the
    // timeout of 5 is dropped too and -1 is reported.
    QTest::newRow("200 without message")
        << 200 << json << QByteArray(R"({"status":"ok","timeout":5})") << 103 << false << -1
        << "Data parsing error.";
    QTest::newRow("200 without status")
        << 200 << json << QByteArray(R"({"message":"Restarting","timeout":5})") << 103 << false
        << -1 << "Data parsing error.";
    QTest::newRow("400 error") << 400 << json
                               << QByteArray(R"({"status_code":400,"detail":"Unknown action"})")
                               << 1 << true << -1 << "Unknown action";
    QTest::newRow("403 error") << 403 << json
                               << QByteArray(R"({"status_code":403,"detail":"Not allowed"})") << 1
                               << true << -1 << "Not allowed";
    // The declared content type does not matter: this row and the next are parsed as JSON although
    // they are labelled as HTML and plain text.
    QTest::newRow("404 error, HTML type")
        << 404 << html << QByteArray(R"({"status_code":404,"detail":"No such workplace"})") << 1
        << true << -1 << "No such workplace";
    QTest::newRow("500 error, text type")
        << 500 << QByteArray("text/plain")
        << QByteArray(R"({"status_code":500,"detail":"Hypervisor down"})") << 1 << true << -1
        << "Hypervisor down";
    QTest::newRow("500 HTML") << 500 << html << QByteArray("<html>oops</html>") << 103 << false
                              << -1 << "";
    QTest::newRow("404 without detail")
        << 404 << json << QByteArray(R"({"status_code":404})") << 103 << false << -1 << "";
    // The task does not parse this body, hence errorParsed is false, yet the detail is still
    // expected in the message of the failed request.
    QTest::newRow("401 is not parsed")
        << 401 << json << QByteArray(R"({"status_code":401,"detail":"Session expired"})") << 102
        << false << -1 << "Session expired";
    // A body that would be a success with status 200 is ignored here: the timeout stays -1 instead
    // of 3.
    QTest::newRow("409 is not parsed")
        << 409 << json << QByteArray(R"({"status":"ok","message":"m","timeout":3})") << 102 << false
        << -1 << "";
}

void TestTaskRequestMachineState::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(int, timeout);
    QFETCH(QString, message);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::MachineState, TestReply::withType(status, body, contentType));

    const Outcome outcome = runTask(restart(profile.baseUrl()));
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.timeout, timeout);
    // An empty expectation leaves the text unchecked, as in the "500 HTML" and 409 rows; the one
    // exception is a successful 200 reply, handled below.
    if (!message.isEmpty())
        QCOMPARE(outcome.run.message, message);
    // An empty broker message leaves the result's own text.
    if (status == 200 && result == 1 && message.isEmpty())
        QCOMPARE(outcome.run.message, QString());
}

void TestTaskRequestMachineState::tokenNeverLogged()
{
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::MachineState,
                   TestReply::json(R"({"status":"ok","message":"Restarting"})"));

    LogCapture log;
    QVERIFY(log.isValid());
    TaskRequestMachineState::Params params = restart(profile.baseUrl());
    params.token = QStringLiteral("canary-tok-7f3a");
    QCOMPARE(runTask(params).run.result, 1);
    // Makes sure the token really went out, so that its absence from the log means something.
    QCOMPARE(broker.lastRequest().header("X-Auth-Token"), QByteArray("canary-tok-7f3a"));

    const QByteArray contents = log.contents();
    // The masked header proves that the request headers were logged; without it the next check
    // would also pass on an empty log.
    QVERIFY(contents.contains("X-Auth-Token: *****"));
    QVERIFY2(!contents.contains("canary-tok-7f3a"), contents.constData());
}

QTEST_GUILESS_MAIN(TestTaskRequestMachineState)
#include "tst_taskrequestmachinestate.moc"
