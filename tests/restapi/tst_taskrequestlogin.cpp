/*
 * Runs the password and second-factor login tasks against a TestBroker and checks both ends of the
 * exchange: the HTTP request that arrives and the values the task hands back. BrokerProfile
 * supplies the version and base address and ties a canned reply to a call; runLogin runs the task
 * and copies its results into a LoginOutcome, which the test compares with the recorded request at
 * hand. The fixture and its broker are shared by the test functions, so cleanup has to reset them
 * between rows or the request counts would add up. Some tests also capture the log and look for
 * credentials in it, and the last one parses a web authentication payload without using the
 * broker.
 */
#include "taskrequestlogin.h"
#include "taskrequestlogin2fa.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_1_0_webauth.h"
#include "testbroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Holds copies of what the login getters returned, because the task itself is deleted by the time
// the checks run. The defaults describe a login that reported nothing.
struct LoginOutcome : RequestOutcome
{
    // A refusal the broker explained. It comes together with run.result 1, which only says that
    // the reply was understood, so a test has to look at this flag, need2FA and the token to tell
    // the three kinds of reply apart.
    bool errorParsed = false;
    QString token;
    QString gusid;
    QString resultText;
    QString errorText;
    QString errorDetail;
    TranslatableText errorMsg;
    bool need2FA = false;
    TranslatableText detail2FA;
    // Opaque value from the broker's demand; secondFactorRoad hands it back unchanged in the
    // second request.
    QString state2FA;
};

// Serves both login tasks, since it relies only on getters they have in common. The pointer must
// not be used after the call: the tests check through run.deleted that the task is gone.
template <typename T> LoginOutcome runLogin(T *task)
{
    LoginOutcome outcome;
    // Read before the run, while the task is certain to exist.
    outcome.info = task->getInfo();
    // The getters are called from the callback because the task does not outlive the run. The
    // lambda writes into a local by reference, so it may only be called before runLogin returns.
    runRequestTask<T>(task, outcome.run, [&outcome](T *t) {
        outcome.errorParsed = t->isErrorParsed();
        outcome.token = t->getToken();
        outcome.gusid = t->getGUSID();
        outcome.resultText = t->getResultText();
        outcome.errorText = t->getErrorText();
        outcome.errorDetail = t->getErrorDetail();
        outcome.errorMsg = t->getErrorMsg();
        outcome.need2FA = t->is2FA();
        outcome.detail2FA = t->get2FADetail();
        outcome.state2FA = t->get2FAState();
    });
    return outcome;
}

// An empty negotiateToken stands for a plain password login; loginRequest checks that no
// Authorization header is sent in that case.
TaskRequestLogin::Params loginParams(const BrokerProfile &profile, const QString &password = "pw",
                                     const QByteArray &negotiateToken = QByteArray())
{
    TaskRequestLogin::Params params;
    params.brokerVersion = profile.version();
    params.baseUrl = profile.baseUrl();
    params.auth = "AD";
    params.username = "alice";
    params.password = password;
    params.negotiateToken = negotiateToken;
    return params;
}

// Takes the code and the state where loginParams takes a password. An empty lastAggregator is
// expected to leave its header out of the request.
TaskRequestLogin2FA::Params login2FAParams(const BrokerProfile &profile, const QString &otp,
                                           const QString &state, const QString &lastAggregator)
{
    TaskRequestLogin2FA::Params params;
    params.brokerVersion = profile.version();
    params.baseUrl = profile.baseUrl();
    params.auth = "AD";
    params.username = "alice";
    params.otp = otp;
    params.state = state;
    params.lastAggregator = lastAggregator;
    return params;
}

// The text a user should see for wrong credentials, as opposed to the broker's own wording.
// errorMessage compares with it through isEqual.
const TranslatableText InvalidCredentials("TaskRequestLoginBase", "Invalid credentials.");

} // namespace

// QtTest runs the private slots in the order of declaration and calls each function once per row
// of the _data slot that bears its name.
class TestTaskRequestLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void loginRequest_data();
    void loginRequest();
    void negotiateHeader();
    void replies_data();
    void replies();
    void errorMessage_data();
    void errorMessage();
    void secondFactorRequest_data();
    void secondFactorRequest();
    void secondFactorRoad();
    void secretsNeverLogged();
    void unusualRepliesNotLogged_data();
    void unusualRepliesNotLogged();
    void webAuthPayload();

private:
    // Has to stay above broker: members are initialised in declaration order, and broker is a
    // reference into this object.
    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestLogin::initTestCase()
{
    // A failure here makes QtTest skip the test functions, so the broker's error text is the one
    // clue to what went wrong.
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestLogin::cleanup()
{
    // QtTest calls this after every row, including a failed one, so the next row starts with a
    // clean request list. Checks such as requestCount() being 1 depend on it.
    fixture.reset();
}

// Maps the broker version to the login path. The version in the path is that of the API, not of
// the broker: 5.0 uses v1.4, and 7.0.2 uses v7.0 and drops the "legacy" segment. Without a known
// version the oldest form, v1, is expected.
void TestTaskRequestLogin::loginRequest_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("no version") << "" << QByteArray("/vdi/api/auth/v1/legacy/login");
    QTest::newRow("4.3") << "4.3" << QByteArray("/vdi/api/auth/v1.2/legacy/login");
    QTest::newRow("5.0") << "5.0" << QByteArray("/vdi/api/auth/v1.4/legacy/login");
    QTest::newRow("6.1.2") << "6.1.2" << QByteArray("/vdi/api/auth/v6.1/legacy/login");
    QTest::newRow("7.0.2") << "7.0.2" << QByteArray("/vdi/api/auth/v7.0/login");
}

void TestTaskRequestLogin::loginRequest()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, path);

    BrokerProfile profile(&broker, version, "/vdi");
    // The route is registered under the literal path of the row rather than through
    // profile.answer, so the address the task builds is measured against the table above.
    broker.addRoute("POST", QString::fromLatin1(path),
                    TestReply::json(R"({"token":"tok-1","result":"ok","suid":"g-1"})"));

    auto *task = new TaskRequestLogin(loginParams(profile, "pw 1"));
    // a caller can read the address before the request runs
    QCOMPARE(task->getUrl(), broker.url(QString::fromLatin1(path)));
    const LoginOutcome outcome = runLogin(task);
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.token, QStringLiteral("tok-1"));
    QCOMPARE(outcome.info, "URL=" + broker.url(QString::fromLatin1(path)).toString());

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, path);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // Comparing parsed objects ignores the order of the keys but still fails on a missing or an
    // additional one.
    QCOMPARE(QJsonDocument::fromJson(request.body).object(),
             (QJsonObject{{"auth", "AD"}, {"password", "pw 1"}, {"username", "alice"}}));
    QVERIFY(!request.body.contains('\n'));
    // no session exists yet
    for (const char *name : {"X-Auth-Token", "X-SLVN-GUSID", "Last-Aggregator", "Authorization"})
        QVERIFY2(!request.hasHeader(name), name);
}

// Login with a negotiate ticket in place of a password. The ticket travels in the Authorization
// header while the JSON body keeps its usual form.
void TestTaskRequestLogin::negotiateHeader()
{
    BrokerProfile profile(&broker, "7.0");
    profile.answer(SelvarineRestApi::Login,
                   TestReply::json(R"({"token":"tok-1","result":"ok","suid":"g-1"})"));

    const LoginOutcome outcome = runLogin(
        new TaskRequestLogin(loginParams(profile, QString(), QByteArray("\x60\x82\x01\xff", 4))));
    QCOMPARE(outcome.run.result, 1);
    const TestRequest request = broker.lastRequest();
    // The header carries the raw ticket in Base64: the bytes 60 82 01 give "YIIB", and the single
    // byte ff left over gives "/w" with two padding signs.
    QCOMPARE(request.header("Authorization"), QByteArray("Negotiate YIIB/w=="));
    // The key must be present even without a password. A missing key would read as an undefined
    // value, which is not equal to an empty string.
    QCOMPARE(QJsonDocument::fromJson(request.body).object().value("password"), QJsonValue(""));
    QVERIFY(!request.hasHeader("X-Auth-Token"));
}

// Decision table for login replies. A result of 1 means the body was recognised as a session, a
// refusal or a demand for a second factor; 103 means the status was accepted but the body fits
// none of these; 102 is what the 401 row gets, whose body is not read.
void TestTaskRequestLogin::replies_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<bool>("need2FA");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail2FA");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("noGusidWarning");

    QTest::newRow("session") << "7.0" << 200
                             << QByteArray(R"({"result":"ok","token":"tok-1","suid":"g-1"})") << 1
                             << false << "tok-1"
                             << "g-1" << false << ""
                             << ""
                             << "" << false;
    // This row and the next send the same body to two versions. Both logins succeed with an empty
    // gusid, but only 5.0 is expected to log a warning about it.
    QTest::newRow("session without suid, broker with session ids")
        << "5.0" << 200 << QByteArray(R"({"result":"ok","token":"tok-1"})") << 1 << false << "tok-1"
        << "" << false << ""
        << ""
        << "" << true;
    QTest::newRow("session without suid, older broker")
        << "4.3" << 200 << QByteArray(R"({"result":"ok","token":"tok-1"})") << 1 << false << "tok-1"
        << "" << false << ""
        << ""
        << "" << false;
    QTest::newRow("refusal")
        << "7.0" << 200
        << QByteArray(R"({"result":"error","error":"Account locked","detail":"Call desk"})") << 1
        << true << ""
        << "" << false << ""
        << ""
        << "Account locked" << false;
    // A refusal needs the error key. With "result":"error" alone the body fits no known form, so
    // the outcome is 103 and errorParsed stays false.
    QTest::newRow("refusal without error text")
        << "7.0" << 200 << QByteArray(R"({"result":"error"})") << 103 << false << ""
        << "" << false << ""
        << ""
        << "" << false;
    QTest::newRow("demand")
        << "7.0" << 202
        << QByteArray(R"({"result":"need_2fa","state":"st-1","detail":"Enter the code"})") << 1
        << false << ""
        << "" << true << "st-1"
        << "Enter the code"
        << "" << false;
    QTest::newRow("demand without detail")
        << "7.0" << 202 << QByteArray(R"({"result":"need_2fa","state":"st-1"})") << 1 << false << ""
        << "" << true << "st-1"
        << ""
        << "" << false;
    // A demand is recognised by status and body together. Here the body is right but the status is
    // 200, which gives 103; the next row has status 202 with a session body and is read as a
    // session.
    QTest::newRow("demand with status 200")
        << "7.0" << 200 << QByteArray(R"({"result":"need_2fa","state":"st-1"})") << 103 << false
        << ""
        << "" << false << ""
        << ""
        << "" << false;
    QTest::newRow("202 with a token is a session")
        << "7.0" << 202 << QByteArray(R"({"result":"ok","token":"tok-1","suid":"g-1"})") << 1
        << false << "tok-1"
        << "g-1" << false << ""
        << ""
        << "" << false;
    // The presence of an error key does not make a refusal: with "result":"ok" and a token the
    // reply still opens a session.
    QTest::newRow("error key with result ok is a session")
        << "7.0" << 200 << QByteArray(R"({"result":"ok","error":"","token":"tok-1","suid":"g"})")
        << 1 << false << "tok-1"
        << "g" << false << ""
        << ""
        << "" << false;
    // The body looks like a refusal, yet errorText stays empty because the status alone settles
    // the outcome.
    QTest::newRow("401 is not parsed")
        << "7.0" << 401 << QByteArray(R"({"result":"error","error":"Invalid credentials"})") << 102
        << false << ""
        << "" << false << ""
        << ""
        << "" << false;
    QTest::newRow("not JSON") << "7.0" << 200 << QByteArray("<html/>") << 103 << false << ""
                              << "" << false << ""
                              << ""
                              << "" << false;
}

// Checks every result of the task in each row, also those that should stay empty, so that a value
// from one kind of reply cannot turn up in another.
void TestTaskRequestLogin::replies()
{
    QFETCH(QString, version);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(QString, token);
    QFETCH(QString, gusid);
    QFETCH(bool, need2FA);
    QFETCH(QString, state);
    QFETCH(QString, detail2FA);
    QFETCH(QString, errorText);
    QFETCH(bool, noGusidWarning);

    // Created before the login runs, so that the lines the task writes are captured.
    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, version);
    profile.answer(SelvarineRestApi::Login, TestReply::json(body, status));

    const LoginOutcome outcome = runLogin(new TaskRequestLogin(loginParams(profile)));
    QCOMPARE(broker.requestCount(), 1);
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.token, token);
    QCOMPARE(outcome.gusid, gusid);
    // Derived from the token instead of having a column: only sessions report a result text. For a
    // refusal or a demand it stays empty although the body has a "result" of its own.
    QCOMPARE(outcome.resultText, token.isEmpty() ? QString() : QStringLiteral("ok"));
    QCOMPARE(outcome.need2FA, need2FA);
    QCOMPARE(outcome.state2FA, state);
    QCOMPARE(outcome.detail2FA.tr(), detail2FA);
    QCOMPARE(outcome.errorText, errorText);
    // Tied to the single row with errorParsed set. A further refusal row with another detail text
    // would need a column for it.
    QCOMPARE(outcome.errorDetail, errorParsed ? QStringLiteral("Call desk") : QString());
    // Compares the count, not just the presence, so a warning written twice fails as well.
    QCOMPARE(log.linesContaining("No GUSID received").size(), noGusidWarning ? 1 : 0);
    if (noGusidWarning)
        QVERIFY(log.contents().contains("[WARNING] TaskRequestLogin("));
    // a status the login reads is no error of the request
    QVERIFY2(log.linesContaining("Status code error").isEmpty(), log.contents().constData());
    if (status >= 400) {
        // the refusal reaches the user through the base's details, not the login results
        QVERIFY2(outcome.run.message.contains(QString::number(status)),
                 qPrintable(outcome.run.message));
    }
}

// Shows which broker texts are replaced by the translatable message. The whole text is compared
// without regard to case, so "Invalid Credentials" matches, while the same words with a full stop
// are passed on as they came.
void TestTaskRequestLogin::errorMessage_data()
{
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<bool>("translatable");

    QTest::newRow("invalid credentials") << QByteArray("invalid credentials") << true;
    QTest::newRow("mixed case") << QByteArray("Invalid Credentials") << true;
    // An empty error text still counts as a refusal because the key is there; compare the "refusal
    // without error text" row, where the key is absent and the result is 103.
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("other text") << QByteArray("Password expired") << false;
    QTest::newRow("with a full stop") << QByteArray("invalid credentials.") << false;
}

void TestTaskRequestLogin::errorMessage()
{
    QFETCH(QByteArray, error);
    QFETCH(bool, translatable);

    BrokerProfile profile(&broker, "7.0");
    // The error text is pasted into the JSON unescaped, so rows must not contain quotes or
    // backslashes.
    profile.answer(SelvarineRestApi::Login,
                   TestReply::json(R"({"result":"error","error":")" + error + "\"}"));

    const LoginOutcome outcome = runLogin(new TaskRequestLogin(loginParams(profile)));
    QCOMPARE(outcome.run.result, 1);
    QVERIFY(outcome.errorParsed);
    QVERIFY(outcome.token.isEmpty());
    // Text that is not recognised is expected to come through unchanged and marked as not
    // translatable.
    if (translatable)
        QVERIFY(outcome.errorMsg.isEqual(InvalidCredentials));
    else
        QVERIFY(outcome.errorMsg.isEqual(TranslatableText::noTr(QString::fromUtf8(error))));
}

// The path depends on the API version again: broker 7.1 is expected to use the v7.0 path.
void TestTaskRequestLogin::secondFactorRequest_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("lastAggregator");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("7.0 with aggregator") << "7.0"
                                         << "agg-1" << QByteArray("/vdi/api/auth/v7.0/login/2fa");
    QTest::newRow("7.1 without aggregator") << "7.1"
                                            << "" << QByteArray("/vdi/api/auth/v7.0/login/2fa");
    // no second-factor call in the catalogue: the request goes to the base address
    QTest::newRow("6.1 has no path") << "6.1"
                                     << "" << QByteArray("/vdi");
}

void TestTaskRequestLogin::secondFactorRequest()
{
    QFETCH(QString, version);
    QFETCH(QString, lastAggregator);
    QFETCH(QByteArray, path);

    BrokerProfile profile(&broker, version, "/vdi");
    broker.addRoute("POST", QString::fromLatin1(path),
                    TestReply::json(R"({"token":"tok-2","result":"ok","suid":"g-2"})"));

    auto *task = new TaskRequestLogin2FA(login2FAParams(profile, "123456", "st-1", lastAggregator));
    QCOMPARE(task->getUrl(), broker.url(QString::fromLatin1(path)));
    const LoginOutcome outcome = runLogin(task);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.token, QStringLiteral("tok-2"));
    QCOMPARE(outcome.gusid, QStringLiteral("g-2"));

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, path);
    // The password is not repeated in this step; the state is what links the request to the first
    // one. Since whole objects are compared, an added password key would fail here.
    QCOMPARE(
        QJsonDocument::fromJson(request.body).object(),
        (QJsonObject{{"username", "alice"}, {"otp", "123456"}, {"auth", "AD"}, {"state", "st-1"}}));
    // Presence is checked apart from the value, because an absent header and one sent empty would
    // both compare equal to an empty string.
    QCOMPARE(request.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(request.header("Last-Aggregator"), lastAggregator.toUtf8());
    for (const char *name : {"X-Auth-Token", "X-SLVN-GUSID", "Authorization"})
        QVERIFY2(!request.hasHeader(name), name);
}

void TestTaskRequestLogin::secondFactorRoad()
{
    // password first, the broker demands a code, the code with the demand's state opens the
    // session; a wrong state would be refused
    BrokerProfile profile(&broker, "7.0");
    profile.answer(
        SelvarineRestApi::Login,
        TestReply::json(R"({"result":"need_2fa","state":"st-9","detail":"Code?"})", 202));
    // The reply is worked out from each request, so a session here proves that both the state and
    // the code arrived; if either differs, the broker answers with the error.
    profile.answer(SelvarineRestApi::Login2FA, [](const TestRequest &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (body.value("state") == QJsonValue("st-9") && body.value("otp") == QJsonValue("4242"))
            return TestReply::json(R"({"result":"ok","token":"tok-3","suid":"g-3"})");
        return TestReply::json(R"({"result":"error","error":"Wrong code"})");
    });

    const LoginOutcome first = runLogin(new TaskRequestLogin(loginParams(profile)));
    QCOMPARE(first.run.result, 1);
    QVERIFY(first.need2FA);
    QVERIFY(first.token.isEmpty());
    QCOMPARE(first.detail2FA.tr(), QStringLiteral("Code?"));

    // Uses the state the first task reported rather than the literal "st-9", so the value is
    // followed from the reply of one task into the request of the next.
    const LoginOutcome second =
        runLogin(new TaskRequestLogin2FA(login2FAParams(profile, "4242", first.state2FA, "agg-1")));
    QCOMPARE(second.run.result, 1);
    QVERIFY(!second.need2FA);
    QVERIFY(!second.errorParsed);
    QCOMPARE(second.token, QStringLiteral("tok-3"));
    QCOMPARE(second.gusid, QStringLiteral("g-3"));

    // Same state, wrong code. The task still ends with result 1, and only errorParsed and the
    // message show that the login was refused.
    const LoginOutcome wrong =
        runLogin(new TaskRequestLogin2FA(login2FAParams(profile, "0000", first.state2FA, "")));
    QCOMPARE(wrong.run.result, 1);
    QVERIFY(wrong.errorParsed);
    QVERIFY(wrong.errorMsg.isEqual(TranslatableText::noTr("Wrong code")));
}

// Each secret has its own recognisable canary value, so a hit in the log tells which one was
// written. The runs cover a session, a demand, an unrecognised body and a second-factor login.
void TestTaskRequestLogin::secretsNeverLogged()
{
    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, "7.0");
    // The replies are used up one per login request, so the three logins below must stay in this
    // order: session, demand, then the body that gives 103.
    profile.answer(SelvarineRestApi::Login,
                   QList<TestReply>{
                       TestReply::json(R"({"result":"ok","token":"canary-tok-7f3a","suid":"g"})"),
                       TestReply::json(R"({"result":"need_2fa","state":"st-1"})", 202),
                       // matches no shape: the raw body goes to the log as well
                       TestReply::json(R"({"token":"canary-tok-7f3a"})"),
                   });
    profile.answer(SelvarineRestApi::Login2FA,
                   TestReply::json(R"({"result":"ok","token":"canary-tok-7f3a","suid":"g"})"));

    const QByteArray kerberos("canary-krb-7f3a");
    QCOMPARE(runLogin(new TaskRequestLogin(loginParams(profile, "canary-pw-7f3a"))).run.result, 1);
    QCOMPARE(
        runLogin(new TaskRequestLogin(loginParams(profile, "canary-pw-7f3a", kerberos))).run.result,
        1);
    QCOMPARE(runLogin(new TaskRequestLogin(loginParams(profile, "canary-pw-7f3a"))).run.result,
             103);
    QCOMPARE(runLogin(new TaskRequestLogin2FA(
                          login2FAParams(profile, "canary-otp-7f3a", "st-1", "agg-1")))
                 .run.result,
             1);
    QCOMPARE(broker.requestCount(), 4);
    // Confirms that the ticket was really sent with the second request; otherwise its absence from
    // the log would prove nothing.
    QVERIFY(broker.requests().at(1).header("Authorization").contains(kerberos.toBase64()));

    const QByteArray contents = log.contents();
    // The masked forms must be present. They show that the headers and bodies were logged at all,
    // without which the search for the secrets below would pass on an empty log.
    QVERIFY(contents.contains("\"password\":\"*****\""));
    QVERIFY(contents.contains("\"otp\":\"*****\""));
    QVERIFY(contents.contains("\"token\":\"*****\""));
    QVERIFY(contents.contains("Authorization: *****"));
    QVERIFY(contents.contains("Can't parse: "));
    // The ticket is searched for both as raw bytes and in the Base64 form used in the header.
    for (const QByteArray &secret : {QByteArray("canary-pw-7f3a"), QByteArray("canary-otp-7f3a"),
                                     QByteArray("canary-tok-7f3a"), kerberos, kerberos.toBase64()})
        QVERIFY2(!contents.contains(secret), secret.constData());
}

// Replies the client reads as any JSON parser does, however long their strings or however their
// keys are written: the token they carry stays out of the log.
void TestTaskRequestLogin::unusualRepliesNotLogged_data()
{
    QTest::addColumn<QByteArray>("body");

    // Puts 22,000 characters between the start of the body and the token, so masking has to work
    // far into a long reply too.
    QTest::newRow("a 22,000-character member before the token")
        << R"({"result":"ok","motd":")" + QByteArray(22000, 'm')
               + R"(","token":"canary-tok-9d21","suid":"g"})";
    QTest::newRow("an escaped key")
        << QByteArray(R"({"result":"ok","\u0074oken":"canary-tok-9d21","suid":"g"})");
}

void TestTaskRequestLogin::unusualRepliesNotLogged()
{
    QFETCH(QByteArray, body);
    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, "7.0");
    profile.answer(SelvarineRestApi::Login, TestReply::json(body));

    const LoginOutcome outcome = runLogin(new TaskRequestLogin(loginParams(profile)));
    QCOMPARE(outcome.run.result, 1);
    // The client must have read the token, or its absence from the log would say nothing about
    // masking.
    QCOMPARE(outcome.token, QStringLiteral("canary-tok-9d21"));
    const QStringList leaks = log.leakedSecrets({"canary-tok-9d21"});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    // The masked token is expected on two log lines. The key may appear plain or escaped depending
    // on the row, so adding both counts lets one check serve both.
    QCOMPARE(log.linesContaining(R"("token":"*****")").size()
                 + log.linesContaining(R"("\u0074oken":"*****")").size(),
             2);
}

// Covers the payload type alone: username and token are enough, expires_at may be missing and is
// then empty, and a text without a token is rejected.
void TestTaskRequestLogin::webAuthPayload()
{
    SelvarineRestApi_4_1_0_WebAuth webAuth;
    QVERIFY(webAuth.fromText(R"({"username":"alice","token":"tok-1"})"));
    QCOMPARE(webAuth.token, QStringLiteral("tok-1"));
    QVERIFY(webAuth.expires_at.isEmpty());
    // Parses into the same object again, which is why the empty expires_at had to be checked
    // before this call fills it.
    QVERIFY(webAuth.fromText(R"({"username":"a","token":"t","expires_at":"2025-03-01"})"));
    QCOMPARE(webAuth.expires_at, QStringLiteral("2025-03-01"));
    QVERIFY(!webAuth.fromText(R"({"username":"alice"})"));
}

// Provides a main() with a QCoreApplication, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTaskRequestLogin)
#include "tst_taskrequestlogin.moc"
