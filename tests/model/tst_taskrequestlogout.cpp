#include "taskrequestlogout.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "testbroker.h"

#include <QtTest>

class TestTaskRequestLogout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void paramsFromServer();
    void request_data();
    void request();
    void replies_data();
    void replies();

private:
    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestLogout::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestLogout::cleanup()
{
    fixture.reset();
}

void TestTaskRequestLogout::paramsFromServer()
{
    Server server("id", "broker.example", true);
    server.setPort(8443);
    server.setVersion("6.1");
    server.getConnection()->setToken("tok");
    server.getConnection()->setGUSID("g");
    server.getConnection()->setLastAggregator("agg");
    const TaskRequestLogout::Params params(&server);
    QCOMPARE(params.brokerVersion, QStringLiteral("6.1"));
    QCOMPARE(params.baseUrl, QUrl("https://broker.example:8443"));
    QCOMPARE(params.token, QStringLiteral("tok"));
    QCOMPARE(params.gusid, QStringLiteral("g"));
    QCOMPARE(params.lastAggregator, QStringLiteral("agg"));

    const TaskRequestLogout::Params empty(nullptr);
    QVERIFY(empty.brokerVersion.isEmpty() && empty.baseUrl.isEmpty() && empty.token.isEmpty()
            && empty.gusid.isEmpty() && empty.lastAggregator.isEmpty());
}

void TestTaskRequestLogout::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("lastAggregator");
    QTest::newRow("4.3 all headers") << "4.3"
                                     << "g-1"
                                     << "agg-1";
    QTest::newRow("6.1 no gusid") << "6.1"
                                  << ""
                                  << "agg-1";
    QTest::newRow("7.0 token only") << "7.0"
                                    << ""
                                    << "";
}

void TestTaskRequestLogout::request()
{
    QFETCH(QString, version);
    QFETCH(QString, gusid);
    QFETCH(QString, lastAggregator);

    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();

    const QUrl base = profile.baseUrl();
    Server server("id", base.host(), true);
    server.setScheme(base.scheme());
    server.setPort(base.port());
    server.setPath(base.path());
    server.setVersion(version);
    server.getConnection()->setToken("canary-token-9e1d");
    server.getConnection()->setGUSID(gusid);
    server.getConnection()->setLastAggregator(lastAggregator);

    auto *task = new TaskRequestLogout(TaskRequestLogout::Params(&server));
    const QString info = task->getInfo();
    const RequestTaskRun run = runRequestTask<TaskRequestLogout>(task);
    QCOMPARE(run.finishedCount, 1);
    QCOMPARE(run.result, 1);
    QVERIFY(run.deleted);

    const QString path = profile.pathOf(SelvarineRestApi::Logout);
    QCOMPARE(info, QStringLiteral("URL=") + broker.url(path).toString());
    QCOMPARE(broker.requestCount(), 1);
    const TestRequest sent = broker.lastRequest();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(QString::fromLatin1(sent.target), path);
    QCOMPARE(sent.body, QByteArray("{}"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(sent.header("X-Auth-Token"), QByteArray("canary-token-9e1d"));
    QCOMPARE(sent.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(sent.header("X-SLVN-GUSID"), gusid.toLatin1());
    QCOMPARE(sent.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(sent.header("Last-Aggregator"), lastAggregator.toUtf8());
    QVERIFY(!log.contents().contains("canary-token-9e1d"));
}

void TestTaskRequestLogout::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("logged");
    QTest::newRow("empty body") << 200 << QByteArray() << 1 << "Response text: ";
    QTest::newRow("any text") << 200 << QByteArray("bye, not json") << 1
                              << "Response text: bye, not json";
    QTest::newRow("json") << 200 << QByteArray(R"({"ok":true})") << 1
                          << R"(Response text: {"ok":true})";
    QTest::newRow("server error") << 500 << QByteArray("{}") << 102 << "";
    // the broker's text is masked as every dump is
    QTest::newRow("json with secrets")
        << 200
        << QByteArray(
               R"({"ok":true,"token":"LEAKLO1","next":"https://u:LEAKLO2@h.example/x?t=LEAKLO3"})")
        << 1
        << R"(Response text: {"ok":true,"token":"*****","next":"https://*****@h.example/x?t=*****"})";
    QTest::newRow("text with a secret")
        << 200 << QByteArray("bye password=LEAKLO4") << 1 << "Response text: bye password=*****";
}

void TestTaskRequestLogout::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QString, logged);

    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::Logout, TestReply::withStatus(status, body), "POST");

    Server server("id", "127.0.0.1", true);
    server.setScheme("http");
    server.setPort(broker.port());
    server.setVersion("7.0");
    server.getConnection()->setToken("tok");
    const RequestTaskRun run = runRequestTask<TaskRequestLogout>(
        new TaskRequestLogout(TaskRequestLogout::Params(&server)));
    QCOMPARE(run.result, result);

    bool found = false;
    for (const QString &line : log.linesContaining("Response text: ")) {
        if (line.endsWith(logged) && !logged.isEmpty())
            found = true;
    }
    QCOMPARE(found, !logged.isEmpty());
    QVERIFY2(!log.contents().contains("LEAKLO"), log.contents().constData());
}

QTEST_GUILESS_MAIN(TestTaskRequestLogout)
#include "tst_taskrequestlogout.moc"
