/*
 * Checks TaskRequestComponentInfo, which sends a PATCH describing the client machine and may get a
 * new ticket back. A BrokerProfile makes the broker act as a given version, the test supplies the
 * ComponentInfo answer, and runTask() runs one task whose Outcome is compared along with the
 * recorded request or the captured log. The version decides what happens to a ticket in the reply:
 * the rows for version 7 pass it on, those for 6.1 drop it and log that.
 */
#include "taskrequestcomponentinfo.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QtTest>

namespace {

using Outcome = TicketOutcome;

Outcome runTask(const TaskRequestComponentInfo::Params &params)
{
    // No getter is read after the run, hence nullptr. The tickets have to be caught while the task
    // is running, which is the job of watchTickets.
    return runRequest<TaskRequestComponentInfo, Outcome>(
        params, nullptr, watchTickets<TaskRequestComponentInfo, Outcome>);
}

} // namespace

class TestTaskRequestComponentInfo : public QObject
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
    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestComponentInfo::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestComponentInfo::cleanup()
{
    fixture.reset();
}

void TestTaskRequestComponentInfo::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("lastAggregator");
    QTest::addColumn<QString>("viewerVersion");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("6.1 with aggregator")
        << "6.1"
        << "agg-1"
        << "2.4.1" << QByteArray("/vdi/api/client/v6.1/component_info/tk-1");
    QTest::newRow("7.0, no aggregator, no viewer version")
        << "7.0"
        << ""
        << "" << QByteArray("/vdi/api/client/v7.0/component_info/tk-1");
}

void TestTaskRequestComponentInfo::request()
{
    QFETCH(QString, version);
    QFETCH(QString, lastAggregator);
    QFETCH(QString, viewerVersion);
    QFETCH(QByteArray, path);

    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::ComponentInfo, TestReply::json("{}"));

    const Outcome outcome =
        runTask({version, profile.baseUrl(), lastAggregator, "tk-1", viewerVersion});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.info,
             QStringLiteral("URL=%1").arg(broker.url(QString::fromLatin1(path)).toString()));

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("PATCH"));
    QCOMPARE(request.target, path);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // An empty aggregator must leave the header out, not send it blank. The value comparison below
    // can't tell these two apart, so both checks are needed.
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
    QVERIFY(!request.hasHeader("X-Auth-Token"));
    QVERIFY(!request.hasHeader("X-SLVN-GUSID"));

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject::keys() returns sorted keys, so the expected list must stay in alphabetical
    // order. The match is exact: a new member in the request fails here until it is listed.
    QCOMPARE(body.keys(),
             QStringList({"client_version", "hostname", "platform", "viewer_version"}));
    QCOMPARE(body.value("hostname").toString(), QHostInfo::localHostName());
    QCOMPARE(body.value("platform").toString(), QSysInfo::prettyProductName());
    QCOMPARE(body.value("client_version").toString(), QStringLiteral(SLVN_CLIENT_VERSION));
    // toString() gives an empty string for a missing or null value too, so in the row without a
    // viewer version the comparison below would pass on null. This line insists on a real string.
    QVERIFY(body.value("viewer_version").isString());
    QCOMPARE(body.value("viewer_version").toString(), viewerVersion);
    // compact JSON
    QVERIFY(!request.body.contains('\n'));
}

void TestTaskRequestComponentInfo::replies_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("tickets");
    // The API version named in the "Ignore ticket change" log line, or empty when no such line may
    // appear.
    QTest::addColumn<QString>("ignoredFor");

    const QByteArray withTicket = R"({"ticket":"tk-2"})";
    QTest::newRow("empty object") << "7.0" << 200 << QByteArray("{}") << 1 << QStringList() << "";
    QTest::newRow("ticket from API 7.0")
        << "7.0" << 200 << withTicket << 1 << QStringList{"tk-2"} << "";
    // A version may have one, two or three parts. "7" and "7.0.3" are treated like "7.0", and
    // "6.1.4" below is logged as API "6.1".
    QTest::newRow("ticket from broker 7")
        << "7" << 200 << withTicket << 1 << QStringList{"tk-2"} << "";
    QTest::newRow("ticket from broker 7.0.3")
        << "7.0.3" << 200 << withTicket << 1 << QStringList{"tk-2"} << "";
    QTest::newRow("ticket from API 6.1 is ignored")
        << "6.1" << 200 << withTicket << 1 << QStringList() << "6.1";
    QTest::newRow("ticket from broker 6.1.4 is ignored")
        << "6.1.4" << 200 << withTicket << 1 << QStringList() << "6.1";
    // An empty ticket counts as no ticket: the reply succeeds, but nothing is reported or logged.
    QTest::newRow("empty ticket") << "7.0" << 200 << QByteArray(R"({"ticket":""})") << 1
                                  << QStringList() << "";
    QTest::newRow("array") << "7.0" << 200 << QByteArray(R"([{"ticket":"tk-2"}])") << 103
                           << QStringList() << "";
    QTest::newRow("not JSON") << "7.0" << 200 << QByteArray("tk-2") << 103 << QStringList() << "";
    QTest::newRow("404") << "7.0" << 404 << withTicket << 102 << QStringList() << "";
    // Even another success status gives 102; the ticket in the body is then left alone.
    QTest::newRow("201") << "7.0" << 201 << withTicket << 102 << QStringList() << "";
}

void TestTaskRequestComponentInfo::replies()
{
    QFETCH(QString, version);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QStringList, tickets);
    QFETCH(QString, ignoredFor);

    BrokerProfile profile(&broker, version);
    profile.install();
    profile.answer(SelvarineRestApi::ComponentInfo, TestReply::json(body, status));

    // The capture has to exist before the task runs, or its log lines would be missed.
    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({version, profile.baseUrl(), "", "tk-1", "1.0"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.tickets, tickets);
    // A ticket must be reported before the task finishes, so the finished count noted at that
    // moment is still 0. With no tickets the loop checks nothing.
    for (int finished : outcome.finishedAtTicket)
        QCOMPARE(finished, 0);

    // A ticket is logged as received even when it is then ignored. For "6.1" the tickets list is
    // empty but ignoredFor is set, so one "Ticket received" line and one "Ignore" line are
    // expected.
    const bool announced = !tickets.isEmpty() || !ignoredFor.isEmpty();
    QCOMPARE(log.linesContaining("Ticket received [tk-2]").size(), announced ? 1 : 0);
    const QStringList ignored = log.linesContaining("Ignore ticket change for API [");
    QCOMPARE(ignored.size(), ignoredFor.isEmpty() ? 0 : 1);
    // The size check above ends the test on a mismatch, so first() has an element here. endsWith()
    // allows for text that the log puts before the message.
    if (!ignoredFor.isEmpty())
        QVERIFY(ignored.first().endsWith(
            QStringLiteral("Ignore ticket change for API [%1]").arg(ignoredFor)));
}

QTEST_GUILESS_MAIN(TestTaskRequestComponentInfo)
#include "tst_taskrequestcomponentinfo.moc"
