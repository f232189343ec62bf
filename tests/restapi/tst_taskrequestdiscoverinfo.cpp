/*
 * Runs the discover info request against a test broker and checks both directions: the target and
 * headers the broker received, and the values, result code and log lines the task made of the
 * reply. run() sends one task through runRequest, which copies the getters into an Outcome, and
 * the test functions compare that copy with what the broker recorded. Result 1 stands for a parsed
 * reply, 102 for an HTTP status treated as an error and 103 for a body that could not be used. The
 * test functions share one broker, which is started once and reset between them.
 */
#include "taskrequestdiscoverinfo.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QNetworkReply>
#include <QPointer>
#include <QtTest>

namespace {

// Holds copies of the getter values, because the task itself is already deleted when a test
// function looks at the outcome.
struct Outcome : RequestOutcome
{
    int replyFinishedCount = 0;
    QString lastAggregatorSeen;
    QString fqdn;
    QString portalName;
    QString ipAddress;
};

Outcome run(const TaskRequestDiscoverInfo::Params &params)
{
    return runRequest<TaskRequestDiscoverInfo, Outcome>(
        params,
        [](TaskRequestDiscoverInfo *t, Outcome &outcome) {
            outcome.fqdn = t->getFQDN();
            outcome.portalName = t->getPortalName();
            outcome.ipAddress = t->getIpAddress();
        },
        [](TaskRequestDiscoverInfo *t, Outcome &outcome) {
            // The task is also the context object, so the connection ends with it and the captured
            // reference to outcome is not used afterwards. The hook has to be in place before the
            // reply arrives, or replyFinishedCount would stay 0.
            QObject::connect(
                t, &TaskNetworkRequest::replyFinished, t, [&outcome](const QNetworkReply *reply) {
                    ++outcome.replyFinishedCount;
                    outcome.lastAggregatorSeen = SelvarineRestApi::Header::getLastAggregator(reply);
                });
        });
}

} // namespace

class TestTaskRequestDiscoverInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void sessionHeaders_data();
    void sessionHeaders();
    void replies_data();
    void replies();
    void expiredSession();
    void infoText();
    void secretCanary();

private:
    RequestFixture fixture;
    // Bound to a member of fixture, so fixture has to be declared before it.
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestDiscoverInfo::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them runs against a broker
    // that is not listening.
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestDiscoverInfo::cleanup()
{
    // Qt Test calls this after each data row as well, which lets every row of sessionHeaders
    // expect a request count of exactly 1.
    fixture.reset();
}

void TestTaskRequestDiscoverInfo::sessionHeaders_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("lastAggregator");

    QTest::newRow("all") << "tok-1"
                         << "gusid-1"
                         << "agg-1";
    QTest::newRow("no gusid") << "tok-1"
                              << ""
                              << "agg-1";
    QTest::newRow("no aggregator") << "tok-1"
                                   << "gusid-1"
                                   << "";
    QTest::newRow("token only") << "tok-1"
                                << ""
                                << "";
    // The token differs from the other two values: an empty gusid or aggregator leaves its header
    // out, while an empty token is sent as an X-Auth-Token header without a value.
    QTest::newRow("empty token still sent") << ""
                                            << ""
                                            << "";
}

void TestTaskRequestDiscoverInfo::sessionHeaders()
{
    QFETCH(QString, token);
    QFETCH(QString, gusid);
    QFETCH(QString, lastAggregator);

    BrokerProfile profile(&broker, "7.0.2", "/vdi");
    profile.install();
    TestReply reply = TestReply::json(BrokerProfile::sampleDiscoverInfo());
    // Deliberately not the "agg-1" that the request sends, so the check of lastAggregatorSeen
    // passes only if the value was read from the reply.
    reply.header("Last-Aggregator", "agg-2");
    profile.answer(SelvarineRestApi::DiscoverInfo, reply, "GET");

    const Outcome outcome =
        run({profile.version(), profile.baseUrl(), token, gusid, lastAggregator});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.fqdn, QStringLiteral("broker.test.example"));
    QCOMPARE(outcome.portalName, QStringLiteral("Test portal"));
    QCOMPARE(outcome.ipAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(outcome.replyFinishedCount, 1);
    QCOMPARE(outcome.lastAggregatorSeen, QStringLiteral("agg-2"));

    const QList<TestRequest> requests = profile.requestsFor(SelvarineRestApi::DiscoverInfo);
    QCOMPARE(requests.size(), 1);
    // The count over all paths shows that the task sent nothing besides the one discover info
    // request found above.
    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/vdi/api/discover/info"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QVERIFY(request.hasHeader("User-Agent"));
    QVERIFY(request.hasHeader("Accept-Language"));
    QVERIFY(request.hasHeader("X-Auth-Token"));
    QCOMPARE(request.header("X-Auth-Token"), token.toLatin1());
    // Comparing values alone could not tell a missing header from an empty one, so presence is
    // checked separately.
    QCOMPARE(request.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(request.header("X-SLVN-GUSID"), gusid.toLatin1());
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
    QVERIFY(request.body.isEmpty());
}

void TestTaskRequestDiscoverInfo::replies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("values");

    // Empty strings are valid values: the keys have to be there and hold strings, but the strings
    // may be empty.
    QTest::newRow("some empty") << QByteArray(
        R"({"fqdn":"","portal_name":"Portal","ip_address":""})")
                                << 1 << QStringList{"", "Portal", ""};
    QTest::newRow("extra key") << QByteArray(
        R"({"fqdn":"h","portal_name":"p","ip_address":"10.0.0.1","x":[1]})")
                               << 1 << QStringList{"h", "p", "10.0.0.1"};
    // Values are taken all or none: fqdn and portal_name are fine in this body, yet they stay
    // empty because ip_address is missing. A number or null in place of a string has the same
    // effect.
    QTest::newRow("no ip_address")
        << QByteArray(R"({"fqdn":"h","portal_name":"p"})") << 103 << QStringList{"", "", ""};
    QTest::newRow("number") << QByteArray(R"({"fqdn":"h","portal_name":"p","ip_address":5})") << 103
                            << QStringList{"", "", ""};
    QTest::newRow("null") << QByteArray(R"({"fqdn":null,"portal_name":"p","ip_address":"i"})")
                          << 103 << QStringList{"", "", ""};
    QTest::newRow("array") << QByteArray(R"([{"fqdn":"h","portal_name":"p","ip_address":"i"}])")
                           << 103 << QStringList{"", "", ""};
}

void TestTaskRequestDiscoverInfo::replies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QStringList, values);

    BrokerProfile profile(&broker, "7");
    profile.install();
    profile.answer(SelvarineRestApi::DiscoverInfo, TestReply::json(body));

    LogCapture log;
    const Outcome outcome = run({profile.version(), profile.baseUrl(), "t", "", ""});
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(QStringList({outcome.fqdn, outcome.portalName, outcome.ipAddress}), values);
    QCOMPARE(log.linesContaining("Response to text: ").size(), result == 1 ? 1 : 0);
    if (result == 1)
        QVERIFY(
            log.linesContaining("Response to text: ")
                .first()
                .endsWith(QStringLiteral(R"({"fqdn":"%1","ip_address":"%3","portal_name":"%2"})")
                              .arg(values.at(0), values.at(1), values.at(2))));
}

void TestTaskRequestDiscoverInfo::expiredSession()
{
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::DiscoverInfo,
                   TestReply::json(R"({"status_code":401,"detail":"Session expired"})", 401));
    const Outcome outcome = run({profile.version(), profile.baseUrl(), "old", "g", ""});
    // The 401 gives 102 rather than 103, and the detail from the error record becomes the result
    // message.
    QCOMPARE(outcome.run.result, 102);
    QCOMPARE(outcome.run.message, QStringLiteral("Session expired"));
    QVERIFY(outcome.run.errorDetails);
    QVERIFY(outcome.fqdn.isEmpty());
}

void TestTaskRequestDiscoverInfo::infoText()
{
    // The task is never started: getInfo() builds its text from the parameters alone, keeps the
    // path of the base URL and shows neither token nor gusid.
    TaskRequestDiscoverInfo task({"6.1", QUrl("http://b:8080/x"), "t", "g", "a"});
    QCOMPARE(task.getInfo(), QStringLiteral("URL=http://b:8080/x/api/discover/info"));
}

void TestTaskRequestDiscoverInfo::secretCanary()
{
    BrokerProfile profile(&broker, "7.0");
    profile.install();

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome ok =
        run({profile.version(), profile.baseUrl(), "canary-tok-7f3a", "canary-gusid-7f3a", "agg"});
    QCOMPARE(ok.run.result, 1);
    // Replaces the good reply that install() provided for the first run, so that the log also
    // covers a reply that fails to parse.
    profile.answer(SelvarineRestApi::DiscoverInfo, TestReply::ok("garbage", "text/plain"));
    const Outcome bad = run({profile.version(), profile.baseUrl(), "canary-tok-7f3a", "", ""});
    QCOMPARE(bad.run.result, 103);

    // Proves that the token really went out; without this, its absence from the log would mean
    // little.
    QCOMPARE(broker.requests().first().header("X-Auth-Token"), QByteArray("canary-tok-7f3a"));
    const QByteArray contents = log.contents();
    QVERIFY(contents.contains("X-Auth-Token: *****"));
    QVERIFY2(!contents.contains("canary-tok-7f3a"), contents.constData());
}

QTEST_GUILESS_MAIN(TestTaskRequestDiscoverInfo)
#include "tst_taskrequestdiscoverinfo.moc"
