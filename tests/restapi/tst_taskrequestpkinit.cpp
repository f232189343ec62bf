/*
 * Runs the two PKINIT tasks against a test broker and checks what they send, how they treat
 * replies and what reaches the log. A test registers a PATCH route with a canned reply, runs the
 * task through runLogin or runFinalize, then compares the returned outcome with the row's values
 * or with the request the broker recorded. The route has to be in place before the task runs, and
 * the shared fixture is reset after a test. Result 1 covers a server's error answer as well as
 * usable values, so the getters and the empty-value flag are compared too.
 */
#include "maskurlforlog.h"
#include "taskrequestpkinitfinalize.h"
#include "taskrequestpkinitlogin.h"

#include "logcapture.h"
#include "requestfixture.h"
#include "testbroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The authenticator advertises these; they belong to no endpoint catalogue.
const char *const LoginPath = "/sso/pkinit/login";
const char *const FinalizePath = "/sso/pkinit/finalize";

// One outcome type serves both tasks: a login run fills dataToSign and kdcReq, a finalize run
// fills response, and the other task's fields stay empty. Both runs set leastOneEmpty.
struct PkinitOutcome : RequestOutcome
{
    QString dataToSign;
    QString kdcReq;
    QString response;
    bool leastOneEmpty = false;
};

// The getters are copied into the outcome because the task does not outlive the run;
// loginRequest() checks run.deleted, so the pointer must not be kept.
PkinitOutcome runLogin(const TaskRequestPkinitLogin::Params &params)
{
    return runRequest<TaskRequestPkinitLogin, PkinitOutcome>(
        params, [](TaskRequestPkinitLogin *t, PkinitOutcome &outcome) {
            outcome.dataToSign = t->getDataToSign();
            outcome.kdcReq = t->getKdcReq();
            outcome.leastOneEmpty = t->isLeastOneResultEmpty();
        });
}

PkinitOutcome runFinalize(const TaskRequestPkinitFinalize::Params &params)
{
    return runRequest<TaskRequestPkinitFinalize, PkinitOutcome>(
        params, [](TaskRequestPkinitFinalize *t, PkinitOutcome &outcome) {
            outcome.response = t->getResponse();
            outcome.leastOneEmpty = t->isLeastOneResultEmpty();
        });
}

// A failing check returns from this helper alone: the test is marked as failed, but the calling
// function carries on with its own checks.
void checkCommonHeaders(const TestRequest &request)
{
    QCOMPARE(request.method, QByteArray("PATCH"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QVERIFY(request.hasHeader("User-Agent"));
    QVERIFY(request.hasHeader("Accept-Language"));
    // These four headers must be absent from both requests. The name doubles as the failure
    // message, so the output shows which one turned up.
    for (const char *name : {"X-Auth-Token", "X-SLVN-GUSID", "Last-Aggregator", "Authorization"})
        QVERIFY2(!request.hasHeader(name), name);
}

} // namespace

class TestTaskRequestPkinit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loginRequest();
    void finalizeRequest();
    void loginReplies_data();
    void loginReplies();
    void finalizeReplies_data();
    void finalizeReplies();
    void unusableAddress_data();
    void unusableAddress();

private:
    RequestFixture fixture;
    // Must stay declared after fixture: members are initialised in declaration order, and this
    // reference binds to a member of it.
    TestBroker &broker = fixture.broker;
};

// A failure here makes QtTest skip the test functions, so a broker that cannot start is reported
// once, with its own error text.
void TestTaskRequestPkinit::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

// QtTest calls this after each test function and after each row of a data-driven one, which is why
// a test can expect a request count of exactly 1.
void TestTaskRequestPkinit::cleanup()
{
    fixture.reset();
}

void TestTaskRequestPkinit::loginRequest()
{
    broker.addRoute("PATCH", LoginPath,
                    TestReply::json(R"({"data_to_sign":"ZGF0YQ==","kdc_req":"a2RjLXJlcQ=="})"));
    // The route is registered by path alone while the address carries a query; the target compared
    // below shows that realm=CORP is sent on unchanged.
    const QString url = broker.url(QStringLiteral("/sso/pkinit/login?realm=CORP")).toString();

    // The certificate text holds +, / and =, which must arrive in the JSON body as they are,
    // without URL-style escaping.
    const PkinitOutcome outcome = runLogin({url, "MIIBcert+/=", "alice@CORP"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.info, "URL=" + maskUrlForLog(QUrl(url)));
    QCOMPARE(outcome.dataToSign, QStringLiteral("ZGF0YQ=="));
    QCOMPARE(outcome.kdcReq, QStringLiteral("a2RjLXJlcQ=="));
    QVERIFY(!outcome.leastOneEmpty);

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    checkCommonHeaders(request);
    QCOMPARE(request.target, QByteArray("/sso/pkinit/login?realm=CORP"));
    // Comparing parsed objects ignores key order and spacing, but a missing or additional key
    // still fails.
    QCOMPARE(QJsonDocument::fromJson(request.body).object(),
             (QJsonObject{{"certificate", "MIIBcert+/="}, {"username", "alice@CORP"}}));
}

void TestTaskRequestPkinit::finalizeRequest()
{
    broker.addRoute("PATCH", FinalizePath, TestReply::json(R"({"response":"dGlja2V0"})"));
    const QString url = broker.url(QString::fromLatin1(FinalizePath)).toString();

    // The second value must arrive as signed_authpack and the third as kdc_req_body; both are
    // strings, so swapping them would compile.
    const PkinitOutcome outcome = runFinalize({url, "c2lnbmVk", "a2RjLXJlcQ=="});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.info, "URL=" + maskUrlForLog(QUrl(url)));
    QCOMPARE(outcome.response, QStringLiteral("dGlja2V0"));
    QVERIFY(!outcome.leastOneEmpty);

    const TestRequest request = broker.lastRequest();
    checkCommonHeaders(request);
    QCOMPARE(request.target, QByteArray(FinalizePath));
    QCOMPARE(QJsonDocument::fromJson(request.body).object(),
             (QJsonObject{{"signed_authpack", "c2lnbmVk"}, {"kdc_req_body", "a2RjLXJlcQ=="}}));
}

// Only status 200 has its body read. There the result is 1 or 103 depending on the body, while the
// rows with 201 and 500 expect 102.
void TestTaskRequestPkinit::loginReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("dataToSign");
    QTest::addColumn<QString>("kdcReq");
    QTest::addColumn<bool>("errorAnswer");

    QTest::newRow("both values") << 200 << QByteArray(R"({"data_to_sign":"d","kdc_req":"k"})") << 1
                                 << "d"
                                 << "k" << false;
    // A key that is present but empty is accepted with result 1; leastOneEmpty is then what tells
    // the caller that a value is lacking.
    QTest::newRow("empty kdc_req")
        << 200 << QByteArray(R"({"data_to_sign":"d","kdc_req":""})") << 1 << "d"
        << "" << false;
    // An error answer sent with status 200 also ends in result 1, with both values empty.
    QTest::newRow("error answer") << 200
                                  << QByteArray(
                                         R"({"result":"error","error":"Unknown certificate"})")
                                  << 1 << ""
                                  << "" << true;
    QTest::newRow("result ok with the login reply")
        << 200 << QByteArray(R"({"result":"ok","data_to_sign":"d","kdc_req":"k"})") << 1 << "d"
        << "k" << false;
    // One missing key rejects the whole reply: data_to_sign was sent as "d", yet the getter is
    // expected to return nothing.
    QTest::newRow("no kdc_req") << 200 << QByteArray(R"({"data_to_sign":"d"})") << 103 << ""
                                << "" << false;
    QTest::newRow("201 is not read")
        << 201 << QByteArray(R"({"data_to_sign":"d","kdc_req":"k"})") << 102 << ""
        << "" << false;
    QTest::newRow("500") << 500 << QByteArray(R"({"status_code":500,"detail":"KDC down"})") << 102
                         << ""
                         << "" << false;
}

void TestTaskRequestPkinit::loginReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QString, dataToSign);
    QFETCH(QString, kdcReq);
    QFETCH(bool, errorAnswer);

    // The capture has to exist before the task runs, as the reply is logged during the run.
    LogCapture log;
    QVERIFY(log.isValid());
    broker.addRoute("PATCH", LoginPath, TestReply::json(body, status));

    const PkinitOutcome outcome =
        runLogin({broker.url(QString::fromLatin1(LoginPath)).toString(), "cert", "alice"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.dataToSign, dataToSign);
    QCOMPARE(outcome.kdcReq, kdcReq);
    // The flag follows from the expected values: "d" with "" gives true, "d" with "k" gives false,
    // and a failed run with two empty strings gives true.
    QCOMPARE(outcome.leastOneEmpty, dataToSign.isEmpty() || kdcReq.isEmpty());
    if (errorAnswer)
        QCOMPARE(log.linesContaining("Response to text: {").size(), 1);
    // The body of a 500 is not read into the values, but its detail text still becomes the run's
    // message.
    if (status == 500)
        QCOMPARE(outcome.run.message, QStringLiteral("KDC down"));
}

void TestTaskRequestPkinit::finalizeReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("logLine");

    // the response is the ticket the broker login uses as its secret: masked in the log
    QTest::newRow("response") << 200 << QByteArray(R"({"response":"canary-tgt-2f6d"})") << 1
                              << "canary-tgt-2f6d"
                              << R"( Response to text: {"response":"*****"})";
    QTest::newRow("error answer") << 200
                                  << QByteArray(R"({"result":"error","error":"Bad signature"})")
                                  << 1 << ""
                                  << "Response to text: {";
    // Result and response are the same as for the error answer above; the blank before "Response"
    // in the log line is what tells the two cases apart.
    QTest::newRow("empty response") << 200 << QByteArray(R"({"response":""})") << 1 << ""
                                    << " Response to text: {";
    QTest::newRow("no response") << 200 << QByteArray(R"({"result":"ok"})") << 103 << ""
                                 << "";
    QTest::newRow("201 is not read") << 201 << QByteArray(R"({"response":"r"})") << 102 << ""
                                     << "";
}

void TestTaskRequestPkinit::finalizeReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QString, response);
    // An empty logLine means that the row makes no claim about the log.
    QFETCH(QString, logLine);

    LogCapture log;
    QVERIFY(log.isValid());
    broker.addRoute("PATCH", FinalizePath, TestReply::json(body, status));

    const PkinitOutcome outcome =
        runFinalize({broker.url(QString::fromLatin1(FinalizePath)).toString(), "s", "k"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.response, response);
    QCOMPARE(outcome.leastOneEmpty, response.isEmpty());
    if (!logLine.isEmpty()) {
        // the success line keeps its leading blank, the error answer's has none
        const QString marker = ": ParseReply(1): " + logLine;
        QVERIFY2(log.contents().contains(marker.toUtf8()), log.contents().constData());
    }
    // The response must reach the caller but not the log. The value is long and distinctive, so a
    // match cannot be chance.
    if (!response.isEmpty())
        QVERIFY2(!log.contents().contains(response.toUtf8()), log.contents().constData());
}

void TestTaskRequestPkinit::unusableAddress_data()
{
    QTest::addColumn<QString>("url");

    // the authenticator's metadata may lack the addresses or carry something unusable
    QTest::newRow("empty") << "";
    QTest::newRow("path only") << "/sso/pkinit/login";
    QTest::newRow("unknown scheme") << "ftp://127.0.0.1/sso/pkinit/login";
}

// Both tasks must still finish, once, with result 101, so a caller waiting for the end is not left
// hanging when the address cannot be used.
void TestTaskRequestPkinit::unusableAddress()
{
    QFETCH(QString, url);

    const PkinitOutcome login = runLogin({url, "cert", "alice"});
    QCOMPARE(login.run.finishedCount, 1);
    QVERIFY(login.run.deleted);
    QCOMPARE(login.run.result, 101);
    QVERIFY(login.leastOneEmpty);

    const PkinitOutcome finalize = runFinalize({url, "s", "k"});
    QCOMPARE(finalize.run.finishedCount, 1);
    QCOMPARE(finalize.run.result, 101);
    QVERIFY(finalize.leastOneEmpty);
    // Checked after both runs, so it covers the login and the finalize task: neither may have
    // contacted the broker.
    QCOMPARE(broker.requestCount(), 0);
}

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the meta-object code would be missing at link time.
QTEST_GUILESS_MAIN(TestTaskRequestPkinit)
#include "tst_taskrequestpkinit.moc"
