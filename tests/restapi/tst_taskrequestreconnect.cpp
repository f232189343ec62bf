/*
 * Checks the reconnect task, which posts a token to the broker and receives a new token and a
 * proxy address. A test installs a BrokerProfile, sets the answer of the Reconnect endpoint, runs
 * the task through runTask and compares the Outcome with the recorded request, the expected values
 * or the captured log. The HTTP status selects how the body is read: as tokens, as an error, or
 * not at all. Result 1 is shared by the first two cases, and errorParsed tells them apart.
 */
#include "taskrequestreconnect.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

struct Outcome : RequestOutcome
{
    bool errorParsed = false;
    QString reconnectToken;
    QString proxy;
};

// Copies the getters while the task still exists; the tests expect it to be deleted by the time
// the outcome is examined.
Outcome runTask(const TaskRequestReconnect::Params &params)
{
    return runRequest<TaskRequestReconnect, Outcome>(
        params, [](TaskRequestReconnect *t, Outcome &outcome) {
            outcome.errorParsed = t->isErrorParsed();
            outcome.reconnectToken = t->getReconnectToken();
            outcome.proxy = t->getProxy();
        });
}

} // namespace

class TestTaskRequestReconnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void replies_data();
    void replies();
    void secretsMasked();

private:
    RequestFixture fixture;
    // Needs fixture above it, because the reference is bound while the members are initialised in
    // order.
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestReconnect::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

// Called between data rows too, so that the single request expected by request() is the one made
// for the current row.
void TestTaskRequestReconnect::cleanup()
{
    fixture.reset();
}

// An empty gusid stands for a session without one: the header must then be left out, not sent
// empty.
void TestTaskRequestReconnect::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("5.1 with gusid") << "5.1"
                                    << "g-1" << QByteArray("/vdi/api/client/v5.1/reconnect");
    QTest::newRow("7.0 without gusid") << "7.0"
                                       << "" << QByteArray("/vdi/api/client/v7.0/reconnect");
}

void TestTaskRequestReconnect::request()
{
    QFETCH(QString, version);
    QFETCH(QString, gusid);
    QFETCH(QByteArray, path);

    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::Reconnect,
                   TestReply::json(R"({"reconnectToken":"rt-2","proxy":"wss://p2"})"));

    const Outcome outcome = runTask({version, profile.baseUrl(), "rt-1", gusid});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    // The plain address is expected here, with no masking step, because the token travels in the
    // body and the target has no query.
    QCOMPARE(outcome.info,
             QStringLiteral("URL=%1").arg(broker.url(QString::fromLatin1(path)).toString()));

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, path);
    // Compared byte for byte, so this fixes the compact form without blanks as well as the single
    // "token" key.
    QCOMPARE(request.body, QByteArray(R"({"token":"rt-1"})"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // hasHeader() separates a missing header from an empty one; the comparison after it would
    // accept both when gusid is empty.
    QCOMPARE(request.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(request.header("X-SLVN-GUSID"), gusid.toLatin1());
    QVERIFY(!request.hasHeader("X-Auth-Token"));
    QVERIFY(!request.hasHeader("Last-Aggregator"));
    QVERIFY(request.hasHeader("User-Agent"));
}

// Status 200 and 201 are read as tokens, and 400, 403, 404 and 500 as an error; either gives 103
// if the body does not fit. The rows with 401 and 202 expect 102.
void TestTaskRequestReconnect::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<QString>("reconnectToken");
    QTest::addColumn<QString>("proxy");
    // empty: not checked
    QTest::addColumn<QString>("message");

    const QByteArray json = "application/json";
    const QByteArray html = "text/html";
    const QByteArray both = R"({"reconnectToken":"rt-2","proxy":"wss://p2"})";

    QTest::newRow("200 both") << 200 << json << both << 1 << false << "rt-2"
                              << "wss://p2"
                              << "";
    QTest::newRow("201 both") << 201 << json << both << 1 << false << "rt-2"
                              << "wss://p2"
                              << "";
    QTest::newRow("201 HTML type") << 201 << html << both << 1 << false << "rt-2"
                                   << "wss://p2"
                                   << "";
    // The keys have to be present but may be empty: this reply is accepted with result 1, so a
    // caller cannot take 1 as proof of a usable token.
    QTest::newRow("200 empty values")
        << 200 << json << QByteArray(R"({"reconnectToken":"","proxy":""})") << 1 << false << ""
        << ""
        << "";
    // With proxy missing the reply is refused, and the token "rt-2" that did arrive is not handed
    // out.
    QTest::newRow("200 token only")
        << 200 << json << QByteArray(R"({"reconnectToken":"rt-2"})") << 103 << false << ""
        << ""
        << "Data parsing error.";
    QTest::newRow("200 not JSON") << 200 << html << QByteArray("<html/>") << 103 << false << ""
                                  << ""
                                  << "";
    QTest::newRow("400 error") << 400 << json
                               << QByteArray(R"({"status_code":400,"detail":"Bad token"})") << 1
                               << true << ""
                               << ""
                               << "Bad token";
    QTest::newRow("403 error") << 403 << json
                               << QByteArray(R"({"status_code":403,"detail":"Token expired"})") << 1
                               << true << ""
                               << ""
                               << "Token expired";
    // The content type is not consulted: a JSON error labelled as HTML, or as plain text in the
    // next row, is still parsed.
    QTest::newRow("404 error, HTML type")
        << 404 << html << QByteArray(R"({"status_code":404,"detail":"No session"})") << 1 << true
        << ""
        << ""
        << "No session";
    QTest::newRow("500 error, text type")
        << 500 << QByteArray("text/plain")
        << QByteArray(R"({"status_code":500,"detail":"Broker down"})") << 1 << true << ""
        << ""
        << "Broker down";
    // Status 500 is among those parsed as an error, so an HTML page gives 103 here and not the 102
    // of an unread status.
    QTest::newRow("500 HTML") << 500 << html << QByteArray("<html>oops</html>") << 103 << false
                              << ""
                              << ""
                              << "";
    // A 403 is read as an error only. Valid tokens in its body must not be taken over, so both
    // getters stay empty.
    QTest::newRow("403 tokens in place of an error") << 403 << json << both << 103 << false << ""
                                                     << ""
                                                     << "";
    // Although the body is not parsed as an error, its detail still becomes the run's message.
    QTest::newRow("401 is not parsed")
        << 401 << json << QByteArray(R"({"status_code":401,"detail":"Who"})") << 102 << false << ""
        << ""
        << "Who";
    // Being a 2xx status is not enough: 202 with the same body as the 200 and 201 rows yields no
    // tokens.
    QTest::newRow("202 is not parsed") << 202 << json << both << 102 << false << ""
                                       << ""
                                       << "";
}

void TestTaskRequestReconnect::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(QString, reconnectToken);
    QFETCH(QString, proxy);
    QFETCH(QString, message);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::Reconnect, TestReply::withType(status, body, contentType));

    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "rt-1", "g-1"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.reconnectToken, reconnectToken);
    QCOMPARE(outcome.proxy, proxy);
    // Rows with an empty message leave the text open, so they do not depend on its wording.
    if (!message.isEmpty())
        QCOMPARE(outcome.run.message, message);
}

// Uses two different tokens, one sent and one received, so that a leak in either direction shows
// up and the output tells which it was.
void TestTaskRequestReconnect::secretsMasked()
{
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(
        SelvarineRestApi::Reconnect,
        TestReply::json(R"({"reconnectToken":"canary-rt2-7f3a","proxy":"wss://p2"})", 201));

    // Has to be active before the task starts, since the request body is logged as well as the
    // reply.
    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({"7.0", profile.baseUrl(), "canary-rt1-7f3a", "g-1"});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.reconnectToken, QStringLiteral("canary-rt2-7f3a"));
    // The real token must have gone over the wire; the mask applies to the logged copy and not to
    // the request itself.
    QCOMPARE(QJsonDocument::fromJson(broker.lastRequest().body).object().value("token").toString(),
             QStringLiteral("canary-rt1-7f3a"));

    const QByteArray contents = log.contents();
    const QByteArray maskedBody = R"(Body: {"token":"*****"})";
    QVERIFY(contents.contains(maskedBody));
    // Exactly one such line is expected, which makes parsed.first() below valid and rules out a
    // second copy of the reply.
    const QStringList parsed = log.linesContaining("Response to text: ");
    QCOMPARE(parsed.size(), 1);
    // the renewed proxy's address may carry a ticket
    const QString maskedReply = R"({"proxy":"*****","reconnectToken":"*****"})";
    // The end of the line is compared, so whatever the log puts in front does not matter. Proxy
    // comes first although the broker sent reconnectToken first, so the expected text is not the
    // reply's own key order.
    QVERIFY2(parsed.first().endsWith(maskedReply), qPrintable(parsed.first()));
    // Searches the complete log and not just the two lines above, so a token printed elsewhere
    // also fails the test.
    for (const char *canary : {"canary-rt1-7f3a", "canary-rt2-7f3a"})
        QVERIFY2(!contents.contains(canary), contents.constData());
}

QTEST_GUILESS_MAIN(TestTaskRequestReconnect)
#include "tst_taskrequestreconnect.moc"
