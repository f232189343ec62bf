/*
 * Checks the request that enables a workplace in steps: one POST creates a broker task, and GETs
 * with its id then poll it until a ticket comes. The same class does both, and an empty taskId in
 * its parameters selects creation. runEnableAsync() sends a single step and returns the getters as
 * a copy; a test that follows the whole exchange feeds the returned taskId into the next step.
 * Result 1 means the reply was understood, even if it reports a failure, which errorParsed shows.
 * The broker is shared and reset after every row.
 */
#include "taskrequestenableasync.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

struct AsyncOutcome : RequestOutcome
{
    bool forbidden = false;
    bool errorParsed = false;
    QString taskId;
    // Starts at a value the tests never expect, so a delay that was not copied from the task
    // cannot pass for the default of 10.
    int delay = -1;
    QString ticket;
    QString scrambler;
    // The message from the parsed reply, kept apart from run.message, the message of the task's
    // result. They differ for "402 is not parsed", where this one is empty and run.message is
    // "Pay".
    QString message;
};

AsyncOutcome runEnableAsync(const TaskRequestEnableAsync::Params &params)
{
    return runRequest<TaskRequestEnableAsync, AsyncOutcome>(
        params, [](TaskRequestEnableAsync *t, AsyncOutcome &outcome) {
            outcome.forbidden = t->isForbidden();
            outcome.errorParsed = t->isErrorParsed();
            outcome.taskId = t->getTaskId();
            outcome.delay = t->getDelay();
            outcome.ticket = t->getTicket();
            outcome.scrambler = t->getScrambler();
            outcome.message = t->getMessage();
        });
}

// Builds a task state with the four keys that the test replies share. extra is spliced in just
// before the closing brace, so it has to begin with a comma: state("RUNNING", R"(,"delay":3)")
// ends in "transport":"t1","delay":3}. Without extra the object closes right after the transport.
QByteArray state(const QString &status, const QString &extra = QString())
{
    return QStringLiteral(R"({"uuid":"task-1","status":"%1","service":"w1","transport":"t1"%2})")
        .arg(status, extra)
        .toUtf8();
}

// These paths fit version 7.0 and a base URL without a prefix; requests_data uses the "/vdi"
// prefix and therefore spells out its own.
const char *const CollectionPath = "/api/client/v7.0/enable_async";
const char *const TaskPath = "/api/client/v7.0/enable_async/task-1";

} // namespace

class TestTaskRequestEnableAsync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void requests_data();
    void requests();
    void pollUntilTicket();
    void replies_data();
    void replies();
    void unusableDelay_data();
    void unusableDelay();
    void acceptedStatusIsNoError_data();
    void acceptedStatusIsNoError();
    void tokenNeverLogged();

private:
    RequestFixture fixture;
    // An alias into fixture, so the order of these two members matters.
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestEnableAsync::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestEnableAsync::cleanup()
{
    fixture.reset();
}

void TestTaskRequestEnableAsync::requests_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("lastAggregator");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("create, 7.0") << "7.0"
                                 << ""
                                 << "g-1"
                                 << "agg-1" << QByteArray("POST")
                                 << QByteArray("/vdi/api/client/v7.0/enable_async");
    // The version is 7.0.3, but the path keeps only the first two numbers, v7.0.
    QTest::newRow("poll, 7.0, no gusid")
        << "7.0.3"
        << "task-1"
        << ""
        << "agg-1" << QByteArray("GET") << QByteArray("/vdi/api/client/v7.0/enable_async/task-1");
    QTest::newRow("create, 6.1, no aggregator")
        << "6.1"
        << ""
        << "g-1"
        << "" << QByteArray("POST") << QByteArray("/vdi/api/client/v6.1/enable_async");
    QTest::newRow("poll, 6.1, token only")
        << "6.1"
        << "task-1"
        << ""
        << "" << QByteArray("GET") << QByteArray("/vdi/api/client/v6.1/enable_async/task-1");
}

void TestTaskRequestEnableAsync::requests()
{
    QFETCH(QString, version);
    QFETCH(QString, taskId);
    QFETCH(QString, gusid);
    QFETCH(QString, lastAggregator);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);

    // The route is tied to the expected method and path, so a task that chose the wrong one would
    // not receive this state. The 201 is used for the poll rows too and is accepted there as well.
    broker.addRoute(method, QString::fromLatin1(path), TestReply::json(state("PENDING"), 201));
    BrokerProfile profile(&broker, version, "/vdi");

    auto *task = new TaskRequestEnableAsync(
        {version, profile.baseUrl(), taskId, "w1", "t1", "tok-1", gusid, lastAggregator});
    // Has to be read before the run, because runRequestTask() leaves the task deleted, as the
    // check of run.deleted confirms.
    QCOMPARE(task->getInfo(), "URL=" + broker.url(QString::fromLatin1(path)).toString());
    const RequestTaskRun run = runRequestTask(task);
    QCOMPARE(run.finishedCount, 1);
    QVERIFY(run.deleted);
    QCOMPARE(run.result, 1);

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, path);
    QCOMPARE(request.header("X-Auth-Token"), QByteArray("tok-1"));
    QCOMPARE(request.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(request.header("X-SLVN-GUSID"), gusid.toLatin1());
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
    if (taskId.isEmpty()) {
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // Compared as parsed objects, so neither key order nor spacing in the body matters.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 (QJsonObject{{"service", "w1"}, {"transport", "t1"}}));
    } else {
        // A poll carries the task id in its path only; service and transport are passed to the
        // task but must not be sent again.
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("Content-Type"));
        QVERIFY(request.body.isEmpty());
    }
}

void TestTaskRequestEnableAsync::pollUntilTicket()
{
    // the connection flow's road: create, poll while the broker works, stop at the ticket
    broker.addRoute("POST", CollectionPath,
                    TestReply::json(state("PENDING", R"(,"message":"Queued","delay":2)"), 201));
    // The replies are served in order, one for each GET, so the number of polls has to match the
    // list.
    broker.addRoute("GET", TaskPath,
                    QList<TestReply>{
                        TestReply::json(state("RUNNING", R"(,"message":"Starting VM","delay":3)")),
                        TestReply::json(state("RUNNING", R"(,"message":"Booting","delay":1)")),
                        TestReply::json(state("SUCCESS", R"(,"ticket":"T","scrambler":"S")")),
                    });
    BrokerProfile profile(&broker, "7.0");

    struct Expected
    {
        QString message;
        int delay;
    };
    const QList<Expected> progress = {{"Queued", 2}, {"Starting VM", 3}, {"Booting", 1}};

    // Empty for the first round, which makes it a POST. That reply sets it to "task-1", and the
    // two remaining rounds and the final request are then GETs on TaskPath.
    QString taskId;
    for (const Expected &expected : progress) {
        const AsyncOutcome outcome =
            runEnableAsync({"7.0", profile.baseUrl(), taskId, "w1", "t1", "tok-1", "", ""});
        QCOMPARE(outcome.run.result, 1);
        QVERIFY(!outcome.errorParsed);
        QCOMPARE(outcome.taskId, QStringLiteral("task-1"));
        QCOMPARE(outcome.message, expected.message);
        // While the broker works, its progress text is also the message of the task's result, so
        // both places are checked.
        QCOMPARE(outcome.run.message, expected.message);
        QCOMPARE(outcome.delay, expected.delay);
        // An unfinished state is a success with result 1, so the missing ticket is what tells the
        // caller to go on polling.
        QVERIFY(outcome.ticket.isEmpty());
        taskId = outcome.taskId;
    }
    const AsyncOutcome done =
        runEnableAsync({"7.0", profile.baseUrl(), taskId, "w1", "t1", "tok-1", "", ""});
    QCOMPARE(done.run.result, 1);
    QVERIFY(!done.errorParsed);
    QCOMPARE(done.ticket, QStringLiteral("T"));
    QCOMPARE(done.scrambler, QStringLiteral("S"));
    // The final state has no delay, so the default of 10 appears and not the 1 from the poll
    // before; each step uses a new task.
    QCOMPARE(done.delay, 10);

    const QList<TestRequest> requests = broker.requests();
    // One POST and three GETs: two for the RUNNING states and one for the SUCCESS.
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests.at(0).method, QByteArray("POST"));
    for (int i = 1; i < requests.size(); ++i) {
        QCOMPARE(requests.at(i).method, QByteArray("GET"));
        QCOMPARE(requests.at(i).target, QByteArray(TaskPath));
    }
}

void TestTaskRequestEnableAsync::replies_data()
{
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<bool>("forbidden");
    QTest::addColumn<QString>("gotTaskId");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("resultMsg");

    // Only the four basic keys are present: the optional ones may be missing, and the delay then
    // falls back to 10.
    QTest::newRow("201 without delay, ticket and scrambler")
        << "" << 201 << state("PENDING") << 1 << false << false << "task-1" << 10 << ""
        << "";
    // A failed broker task is still an understood reply: result 1 with errorParsed set. The task
    // id is kept, unlike with an HTTP error record, which has none.
    QTest::newRow("FAILED with a message")
        << "task-1" << 200 << state("FAILED", R"(,"message":"No capacity")") << 1 << true << false
        << "task-1" << 10 << "No capacity"
        << "No capacity";
    // The status word is matched without regard to case, and a failure needs no message to be
    // recognised.
    QTest::newRow("failed in lower case")
        << "task-1" << 200 << state("failed") << 1 << true << false << "task-1" << 10 << ""
        << "";
    // All four basic keys are required. Although uuid is present, the task id stays empty, because
    // nothing is taken from an incomplete state.
    QTest::newRow("reply without transport")
        << "task-1" << 200 << QByteArray(R"({"uuid":"task-1","status":"PENDING","service":"w1"})")
        << 103 << false << false << "" << 10 << ""
        << "Data parsing error.";
    QTest::newRow("403 with error record")
        << "task-1" << 403 << QByteArray(R"({"status_code":403,"detail":"Token expired"})") << 1
        << true << true << "" << 10 << "Token expired"
        << "Token expired";
    // This request reads a 401 as an answer, whereas TaskRequestEnable ends the same reply with
    // 102. Both set forbidden.
    QTest::newRow("401 with error record")
        << "" << 401 << QByteArray(R"({"status_code":401,"detail":"Who are you"})") << 1 << true
        << true << "" << 10 << "Who are you"
        << "Who are you";
    // The record is unusable without status_code, hence 103, but forbidden is still set because it
    // depends on the HTTP status.
    QTest::newRow("401 without status_code")
        << "" << 401 << QByteArray(R"({"detail":"Who are you"})") << 103 << false << true << ""
        << 10 << ""
        << "";
    QTest::newRow("404 on creation with error record")
        << "" << 404 << QByteArray(R"({"status_code":404,"detail":"Not found"})") << 1 << true
        << false << "" << 10 << "Not found"
        << "Not found";
    QTest::newRow("404 not JSON") << "" << 404 << QByteArray("<html>Not Found</html>") << 103
                                  << false << false << "" << 10 << ""
                                  << "";
    // An unaccepted status gives 102 and leaves the getters at their defaults, yet the detail
    // still reaches the result message.
    QTest::newRow("402 is not parsed")
        << "task-1" << 402 << QByteArray(R"({"status_code":402,"detail":"Pay"})") << 102 << false
        << false << "" << 10 << ""
        << "Pay";
    // TaskRequestEnable does parse a 500 with a JSON record for version 7.0; this request does
    // not.
    QTest::newRow("500 is not parsed")
        << "task-1" << 500 << QByteArray(R"({"status_code":500,"detail":"Down"})") << 102 << false
        << false << "" << 10 << ""
        << "Down";
}

void TestTaskRequestEnableAsync::replies()
{
    QFETCH(QString, taskId);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(bool, forbidden);
    QFETCH(QString, gotTaskId);
    QFETCH(int, delay);
    QFETCH(QString, message);
    QFETCH(QString, resultMsg);

    TestReply reply = TestReply::withStatus(status, body);
    // Derived from the first character of the body, so the HTML row is sent as text/html without a
    // column of its own.
    reply.header("Content-Type", body.startsWith('{') ? "application/json" : "text/html");
    broker.addRoute(taskId.isEmpty() ? "POST" : "GET", taskId.isEmpty() ? CollectionPath : TaskPath,
                    reply);
    BrokerProfile profile(&broker, "7.0");

    const AsyncOutcome outcome =
        runEnableAsync({"7.0", profile.baseUrl(), taskId, "w1", "t1", "tok-1", "g-1", ""});
    QCOMPARE(broker.requestCount(), 1);
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.httpCode, status);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.forbidden, forbidden);
    QCOMPARE(outcome.taskId, gotTaskId);
    QCOMPARE(outcome.delay, delay);
    QCOMPARE(outcome.message, message);
    // An empty resultMsg has two meanings: with result 1 the message must really be empty, while
    // for a failure such as "404 not JSON" the text is left unchecked.
    if (!resultMsg.isEmpty())
        QCOMPARE(outcome.run.message, resultMsg);
    else if (result == 1)
        QVERIFY(outcome.run.message.isEmpty());
}

void TestTaskRequestEnableAsync::unusableDelay_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("warning");
    // Zero and negative delays would have a caller poll without any pause, so both are replaced by
    // the default of 10.
    QTest::newRow("zero") << 0 << 10 << "Delay 0 is not positive, using 10 seconds";
    QTest::newRow("negative") << -5 << 10 << "Delay -5 is not positive, using 10 seconds";
    // seconds whose milliseconds do not fit an int
    QTest::newRow("days") << 2147484 << 3600
                          << "Delay 2147484 is above 3600 seconds, using 3600 seconds";
}

void TestTaskRequestEnableAsync::unusableDelay()
{
    QFETCH(int, delay);
    QFETCH(int, used);
    QFETCH(QString, warning);

    LogCapture log;
    QVERIFY(log.isValid());
    broker.addRoute("GET", TaskPath,
                    TestReply::json(state("RUNNING", QStringLiteral(R"(,"delay":%1)").arg(delay))));
    BrokerProfile profile(&broker, "7.0");

    const AsyncOutcome outcome =
        runEnableAsync({"7.0", profile.baseUrl(), "task-1", "w1", "t1", "tok-1", "", ""});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.delay, used);

    // The warning names both the received and the used value, and has to appear exactly once per
    // reply.
    QCOMPARE(log.linesContaining(warning).size(), 1);
    QVERIFY2(log.contents().contains("[WARNING] TaskRequestEnableAsync("),
             log.contents().constData());
}

void TestTaskRequestEnableAsync::acceptedStatusIsNoError_data()
{
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result");
    // the line the base writes for a status the request does not accept; empty for none
    QTest::addColumn<QString>("errorLine");

    QTest::newRow("201 on creation") << "" << 201 << 1 << "";
    QTest::newRow("200 on a poll") << "task-1" << 200 << 1 << "";
    // Being in the 2xx range is not enough: 202 and 204 end as server errors, just as an
    // unexpected 4xx would.
    QTest::newRow("202 is not accepted") << "" << 202 << 102 << "Status code error 202";
    QTest::newRow("204 is not accepted") << "task-1" << 204 << 102 << "Status code error 204";
}

// The log that support reads says error only where there is one: a status the request reads as
// its answer ends the request step with success.
void TestTaskRequestEnableAsync::acceptedStatusIsNoError()
{
    QFETCH(QString, taskId);
    QFETCH(int, status);
    QFETCH(int, result);
    QFETCH(QString, errorLine);

    LogCapture log;
    QVERIFY(log.isValid());
    // Every row sends the same complete state, so the outcome depends on the status alone.
    broker.addRoute(taskId.isEmpty() ? "POST" : "GET", taskId.isEmpty() ? CollectionPath : TaskPath,
                    TestReply::json(state("PENDING", R"(,"delay":2)"), status));
    BrokerProfile profile(&broker, "7.0");

    const AsyncOutcome outcome =
        runEnableAsync({"7.0", profile.baseUrl(), taskId, "w1", "t1", "tok-1", "", ""});
    QCOMPARE(broker.requestCount(), 1);
    QCOMPARE(outcome.run.httpCode, status);
    QCOMPARE(outcome.run.result, result);
    const QString contents = QString::fromUtf8(log.contents());
    if (errorLine.isEmpty()) {
        QCOMPARE(outcome.taskId, QStringLiteral("task-1"));
        QCOMPARE(outcome.delay, 2);
        // Searches the whole log, as an error line from any layer would mislead whoever reads it.
        // On failure the log itself is printed.
        QVERIFY2(!contents.contains(QStringLiteral("[ERROR]")), qPrintable(contents));
        QVERIFY2(!contents.contains(QStringLiteral("ServerError")), qPrintable(contents));
        // The request step and the task as a whole write separate finish lines. This one belongs
        // to the step; the task's line is checked at the end for both branches.
        QCOMPARE(log.linesContaining(QStringLiteral("Request(0): STEP FINISHED Success(1)")).size(),
                 1);
        QCOMPARE(log.linesContaining(QStringLiteral("Response PARSED: OK")).size(), 1);
    } else {
        const QStringList lines = log.linesContaining(errorLine);
        QCOMPARE(lines.size(), 1);
        // The lines returned by linesContaining() come without their level, so the level is
        // checked by looking for "[ERROR] " directly before the same text in the full log.
        QVERIFY2(contents.contains(QStringLiteral("[ERROR] ") + lines.first()),
                 qPrintable(contents));
        QCOMPARE(log.linesContaining(QStringLiteral("STEP FINISHED ServerError(102)")).size(), 1);
        // a status the request does not read is not parsed
        QVERIFY(outcome.taskId.isEmpty());
    }
    // Expands to "TASK FINISHED Success(1)" or "TASK FINISHED ServerError(102)", so the task must
    // end with the same verdict as its request step.
    QCOMPARE(log.linesContaining(QStringLiteral("TASK FINISHED %1(%2)")
                                     .arg(result == 1 ? "Success" : "ServerError")
                                     .arg(result))
                 .size(),
             1);
}

void TestTaskRequestEnableAsync::tokenNeverLogged()
{
    LogCapture log;
    QVERIFY(log.isValid());
    // Creation is the step that sends a body as well as the session headers, so its log is the one
    // searched for the token.
    broker.addRoute("POST", CollectionPath, TestReply::json(state("PENDING"), 201));
    BrokerProfile profile(&broker, "7.0");

    const AsyncOutcome outcome =
        runEnableAsync({"7.0", profile.baseUrl(), "", "w1", "t1", "canary-tok-7f3a", "g", "a"});
    QCOMPARE(outcome.run.result, 1);
    // Confirms that the token was really sent before its absence from the log is checked.
    QCOMPARE(broker.lastRequest().header("X-Auth-Token"), QByteArray("canary-tok-7f3a"));
    QVERIFY(log.contents().contains("X-Auth-Token: *****"));
    QVERIFY(!log.contents().contains("canary-tok-7f3a"));
}

QTEST_GUILESS_MAIN(TestTaskRequestEnableAsync)
#include "tst_taskrequestenableasync.moc"
