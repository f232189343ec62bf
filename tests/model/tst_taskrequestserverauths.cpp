#include "taskrequestserverauths.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QtTest>

namespace {

struct AuthsOutcome : RequestOutcome
{
    QList<ServerAuth> auths;
};

AuthsOutcome runAuths(const TaskRequestServerAuths::Params &params)
{
    return runRequest<TaskRequestServerAuths, AuthsOutcome>(
        params,
        [](TaskRequestServerAuths *t, AuthsOutcome &outcome) { outcome.auths = t->getAuths(); });
}

} // namespace

class TestTaskRequestServerAuths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void mapping();
    void replies_data();
    void replies();
    void invalidAuthListedAndLogged();
    void webAddressesMaskedWhateverTheirLength();

private:
    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestServerAuths::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestServerAuths::cleanup()
{
    fixture.reset();
}

void TestTaskRequestServerAuths::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("4.3") << "4.3";
    QTest::newRow("5.0") << "5.0";
    QTest::newRow("7.0.2") << "7.0.2";
}

void TestTaskRequestServerAuths::request()
{
    QFETCH(QString, version);

    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::ServerAuths, TestReply::json("[]"));

    const AuthsOutcome outcome = runAuths({profile.baseUrl(), version});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QVERIFY(outcome.auths.isEmpty());

    const QString path = profile.pathOf(SelvarineRestApi::ServerAuths);
    QCOMPARE(outcome.info, QStringLiteral("URL=") + broker.url(path).toString());
    QCOMPARE(broker.requestCount(), 1);
    const TestRequest sent = broker.lastRequest();
    QCOMPARE(sent.method, QByteArray("GET"));
    QCOMPARE(QString::fromLatin1(sent.target), path);
    // nobody is logged in yet
    QVERIFY(!sent.hasHeader("X-Auth-Token"));
    QVERIFY(!sent.hasHeader("X-SLVN-GUSID"));
    QVERIFY(!sent.hasHeader("Last-Aggregator"));
    QVERIFY(sent.body.isEmpty());
}

void TestTaskRequestServerAuths::mapping()
{
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::ServerAuths, TestReply::json(R"([
        {"authId": 7, "auth": "ldap-main", "authSmallName": "LDAP", "type": "Ldap",
         "domain_name": "corp.example", "authUuid": "u-7",
         "authMeta": {"type": "meta-type", "webAuth": "https://idp/login",
                      "redirectUri": "https://idp/cb", "pkinit_support": "true",
                      "pkinit_login": "https://b/pl", "pkinit_finalize": "https://b/pf",
                      "pkinit_raw": "https://b/pr", "client_callback": "cb-text",
                      "kerberos_support": true, "use_otp": true, "multi_step": true}},
        {"authId": 2, "auth": "plain", "authSmallName": "P", "type": "Internal"},
        {"authId": 5, "auth": "otp", "authSmallName": "O", "type": "Internal",
         "authMeta": {"use_otp": true}}
    ])"));

    const AuthsOutcome outcome = runAuths({profile.baseUrl(), "7.0"});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.auths.size(), 3);

    // the broker's order, not sorted by id
    const ServerAuth full = outcome.auths.at(0);
    QCOMPARE(full.getId(), 7);
    QCOMPARE(full.getName(), QStringLiteral("ldap-main"));
    QCOMPARE(full.getSmallName(), QStringLiteral("LDAP"));
    QCOMPARE(full.getType(), QStringLiteral("Ldap"));
    QCOMPARE(full.getDomainName(), QStringLiteral("corp.example"));
    QCOMPARE(full.type, QStringLiteral("meta-type"));
    QCOMPARE(full.webAuth, QStringLiteral("https://idp/login"));
    QCOMPARE(full.redirectUri, QStringLiteral("https://idp/cb"));
    QCOMPARE(full.pkinit_support, QStringLiteral("true"));
    QCOMPARE(full.pkinit_login, QStringLiteral("https://b/pl"));
    QCOMPARE(full.pkinit_finalize, QStringLiteral("https://b/pf"));
    QCOMPARE(full.pkinit_raw, QStringLiteral("https://b/pr"));
    QCOMPARE(full.client_callback, QStringLiteral("cb-text"));
    QVERIFY(full.isKerberosAuth() && full.isOTP() && full.isMultiStep() && full.isSmartcardAuth());

    ServerAuth bare(2, "P", "plain", "Internal", QString());
    QCOMPARE(outcome.auths.at(1), bare);
    QVERIFY(!outcome.auths.at(1).isKerberosAuth() && !outcome.auths.at(1).isOTP()
            && !outcome.auths.at(1).isMultiStep());

    ServerAuth otp(5, "O", "otp", "Internal", QString());
    otp.use_otp = true;
    QCOMPARE(outcome.auths.at(2), otp);
}

void TestTaskRequestServerAuths::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");

    QTest::newRow("wrapped in an object") << 200 << QByteArray(R"({"result": []})") << 103;
    QTest::newRow("not json") << 200 << QByteArray("<html/>") << 103;
    QTest::newRow("missing authId")
        << 200 << QByteArray(R"([{"auth": "a", "authSmallName": "A", "type": "t"}])") << 103;
    QTest::newRow("missing type") << 200
                                  << QByteArray(
                                         R"([{"authId": 1, "auth": "a", "authSmallName": "A"}])")
                                  << 103;
    QTest::newRow("id as an object")
        << 200
        << QByteArray(R"([{"authId": {"n": 1}, "auth": "a", "authSmallName": "A", "type": "t"}])")
        << 103;
    QTest::newRow("one good, one bad")
        << 200 << QByteArray(R"([{"authId": 1, "auth": "a", "authSmallName": "A", "type": "t"},
                          {"authId": 2, "auth": "b", "type": "t"}])")
        << 103;
    QTest::newRow("server error") << 500 << QByteArray(R"([{"authId": 1}])") << 102;
}

void TestTaskRequestServerAuths::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::ServerAuths, TestReply::json(body, status));

    const AuthsOutcome outcome = runAuths({profile.baseUrl(), "7.0"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.run.result, result);
    QVERIFY(outcome.auths.isEmpty());
}

void TestTaskRequestServerAuths::invalidAuthListedAndLogged()
{
    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::ServerAuths, TestReply::json(R"([
        {"authId": 3, "auth": "saml-idp", "authSmallName": "SSO", "type": "SAMLAuthenticator",
         "authMeta": {"redirectUri": "https://cb"}},
        {"authId": 4, "auth": "card", "authSmallName": "Card", "type": "Internal",
         "authMeta": {"pkinit_support": "TRUE"}}
    ])"));

    const AuthsOutcome outcome = runAuths({profile.baseUrl(), "7.0"});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.auths.size(), 2);
    QVERIFY(outcome.auths.at(0).isWebAuth());
    QVERIFY(!outcome.auths.at(0).isValid());

    const QStringList errors = log.linesContaining("INVALID AUTH");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().endsWith("INVALID AUTH [3][SSO][saml-idp] - webAuth is empty"),
             qPrintable(errors.first()));
    QVERIFY(log.contents().contains("[ERROR] INVALID AUTH [3]"));
    QCOMPARE(log.linesContaining("Response to text: [{").size(), 1);
}

// The query of a web login's address may carry a state or a ticket, however long the address.
void TestTaskRequestServerAuths::webAddressesMaskedWhateverTheirLength()
{
    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    const QByteArray webAuth =
        "https://idp/login?pad=" + QByteArray(22000, 'p') + "&state=canary-st-4e1";
    profile.answer(SelvarineRestApi::ServerAuths,
                   TestReply::json(R"([{"authId": 3, "auth": "saml-idp", "authSmallName": "SSO",
         "type": "SAMLAuthenticator", "authMeta": {"webAuth": ")"
                                   + webAuth + R"(", "redirectUri": "https://cb/x"}}])"));

    const AuthsOutcome outcome = runAuths({profile.baseUrl(), "7.0"});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.auths.size(), 1);
    QCOMPARE(outcome.auths.at(0).webAuth, QString::fromLatin1(webAuth));
    QVERIFY(log.contents().contains("https://idp/login?pad=*****&state=*****"));
    const QStringList leaks = log.leakedSecrets({"canary-st-4e1"});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestTaskRequestServerAuths)
#include "tst_taskrequestserverauths.moc"
