/*
 * Checks TaskRequestClientVersion against a TestBroker: first the request it sends, then what it
 * makes of good, malformed and failed replies. A test sets up a route on the broker, calls
 * runTask() to run one task to its end, and compares the returned Outcome with the expected
 * values, the recorded request or the log. The fixture is started once for the whole class and
 * reset after each data row, which the check for exactly one recorded request relies on.
 */
#include "maskurlforlog.h"
#include "taskrequestclientversion.h"

#include "logcapture.h"
#include "requestfixture.h"
#include "testbroker.h"

#include <QtTest>

namespace {

struct Outcome : RequestOutcome
{
    QString requiredVersion;
    QString downloadUrl;
};

Outcome runTask(const TaskRequestClientVersion::Params &params)
{
    // The getters are read inside the callback because the task no longer exists once the run is
    // over, as request() verifies through run.deleted. Copy any new value here too and don't keep
    // the pointer.
    return runRequest<TaskRequestClientVersion, Outcome>(
        params, [](TaskRequestClientVersion *t, Outcome &outcome) {
            outcome.requiredVersion = t->getRequiredVersion();
            outcome.downloadUrl = t->getDownloadUrl();
        });
}

const QByteArray validReply =
    R"({"result":{"downloadUrl":"https://b/dl","availableVersion":"7.1","requiredVersion":"6.0"}})";

} // namespace

class TestTaskRequestClientVersion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void replies_data();
    void replies();

private:
    // Must stay above broker, whose initializer refers to a member of it.
    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestClientVersion::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestClientVersion::cleanup()
{
    fixture.reset();
}

void TestTaskRequestClientVersion::request_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QByteArray>("target");

    // An empty path is replaced by "/rest/client", and a query doesn't count as a path, so "?a=1"
    // becomes "/rest/client?a=1". Even a lone "/" counts as a path and is left as it is.
    QTest::newRow("no path") << "" << QByteArray("/rest/client");
    QTest::newRow("root path kept") << "/" << QByteArray("/");
    QTest::newRow("own path kept") << "/vdi/rest/client" << QByteArray("/vdi/rest/client");
    QTest::newRow("query kept, path added") << "?a=1" << QByteArray("/rest/client?a=1");
}

void TestTaskRequestClientVersion::request()
{
    QFETCH(QString, basePath);
    QFETCH(QByteArray, target);

    // The pattern matches any target, so a wrong one shows up in the target comparison below
    // instead of as an unanswered request.
    broker.addPatternRoute("GET", ".*", TestReply::json(validReply));

    const Outcome outcome = runTask({broker.url(basePath)});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.info,
             QStringLiteral("URL=%1").arg(maskUrlForLog(broker.url(QString::fromLatin1(target)))));

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, target);
    QVERIFY(!request.hasHeader("X-Auth-Token"));
    QVERIFY(!request.hasHeader("X-SLVN-GUSID"));
    QVERIFY(!request.hasHeader("Last-Aggregator"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QVERIFY(request.body.isEmpty());
}

void TestTaskRequestClientVersion::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("requiredVersion");
    QTest::addColumn<QString>("downloadUrl");

    QTest::newRow("valid") << 200 << validReply << 1 << "6.0"
                           << "https://b/dl";
    // 103 marks a 200 reply that can't be used. The version sits outside "result" here and is not
    // picked up. In the next two rows one missing field leaves both strings empty.
    QTest::newRow("without result")
        << 200 << QByteArray(R"({"requiredVersion":"6.0"})") << 103 << ""
        << "";
    QTest::newRow("without requiredVersion")
        << 200 << QByteArray(R"({"result":{"downloadUrl":"u","availableVersion":"7.1"}})") << 103
        << ""
        << "";
    QTest::newRow("without downloadUrl")
        << 200 << QByteArray(R"({"result":{"availableVersion":"7.1","requiredVersion":"6.0"}})")
        << 103 << ""
        << "";
    QTest::newRow("not JSON") << 200 << QByteArray("6.0") << 103 << ""
                              << "";
    // The body is valid, so 102 and the empty strings come from the status alone.
    QTest::newRow("404") << 404 << validReply << 102 << ""
                         << "";
    QTest::newRow("500") << 500 << validReply << 102 << ""
                         << "";
}

void TestTaskRequestClientVersion::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QString, requiredVersion);
    QFETCH(QString, downloadUrl);

    broker.addPatternRoute("GET", ".*", TestReply::json(body, status));

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({broker.baseUrl()});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.requiredVersion, requiredVersion);
    QCOMPARE(outcome.downloadUrl, downloadUrl);
    // The reply text is logged just for a usable reply.
    QCOMPARE(log.linesContaining("Response to text: ").size(), result == 1 ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestTaskRequestClientVersion)
#include "tst_taskrequestclientversion.moc"
