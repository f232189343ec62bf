/*
 * Sends recognisable secrets through the SSO and SSA agent tasks, first straight to an HTTPS
 * broker and then through a WebSocket proxy, while one log capture stays open. runAll does the
 * work of one way and adds the cookie it got to a member list. The test slot then gathers
 * everything the two servers received, checks that the enciphered secrets are there, and only
 * after that searches the log for the same values.
 */
#include "taskssa.h"
#include "tasksso.h"

#include "agenttaskrun.h"
#include "logcapture.h"
#include "qblowfish.h"
#include "testbroker.h"
#include "testwsproxy.h"

#include <QtTest>

namespace {

const QString ServerId = QStringLiteral("c4a7-11e2-90fe");
const QString Password = QStringLiteral("canary-pw-7f3a91");
const QString Pin = QStringLiteral("canary-pin-2b4c");
const QString Ticket = QStringLiteral("canary-tkt-9d8e");
const QString Cookie = QStringLiteral("canary-cookie-5e6f0a");

// The hex text expected after "blowfish:" in a request. The key is the server id without its
// dashes, "c4a711e290fe". The pin has 15 bytes, which is no multiple of Blowfish's 8-byte block,
// so the padding is needed.
QByteArray cipherHex(const QString &secret)
{
    QBlowfish cipher(QString(ServerId).remove(QLatin1Char('-')).toUtf8());
    cipher.setPaddingEnabled(true);
    return cipher.encrypted(secret.toUtf8()).toHex();
}

// Built from Cookie during static initialisation, which follows the order of definition, so it has
// to stay below it.
const QByteArray CookieBody = "{\"cookie\":\"" + Cookie.toUtf8() + "\"}";

QByteArray rawCookieReply()
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(CookieBody.size()) + "\r\n\r\n" + CookieBody;
}

} // namespace

// Unique secrets run through every request of both ways; the log keeps none of them, nor the
// cipher texts, whose key (the server id) the same log shows.
class TestAgentSecretCanary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noSecretInTheLog();

private:
    void runAll(const QString &agentUrl, const QString &proxyUrl, TestWsProxy *proxy);
    // One entry for each finished runAll: the direct way first, the proxied one second.
    QStringList cookies;
};

void TestAgentSecretCanary::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
}

// A null proxy means the direct way. With a proxy, a reply script is set before each task, because
// the answers come from there.
void TestAgentSecretCanary::runAll(const QString &agentUrl, const QString &proxyUrl,
                                   TestWsProxy *proxy)
{
    const QList<QPair<QString, QString>> secrets = {{QStringLiteral("ticket"), Ticket},
                                                    {QStringLiteral("pin"), Pin},
                                                    {QStringLiteral("password"), Password}};
    for (const auto &secret : secrets) {
        if (proxy) {
            TestWsScript script;
            script.replies = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"};
            proxy->setScript(script);
        }
        TaskSSO::Params params;
        params.agentUrl = agentUrl + QStringLiteral("/sso");
        params.wsProxyUrl = proxyUrl;
        params.sso = true;
        params.timezoneRedirection = true;
        params.username = QStringLiteral("alice");
        params.serverId = ServerId;
        params.password = Password;
        // The secrets pile up: the password run carries the password alone, the pin run adds the
        // pin, the ticket run has all three.
        if (secret.first != QLatin1String("password"))
            params.pin = Pin;
        if (secret.first == QLatin1String("ticket"))
            params.kerberosTicket = Ticket;
        QCOMPARE(runAgentTask(new TaskSSO(params)).result, 1);
    }

    if (proxy) {
        // cut inside the cookie, and once more inside its key
        const QByteArray raw = rawCookieReply();
        const int value = raw.indexOf(Cookie.toUtf8());
        TestWsScript script;
        // The cuts fall after "coo" in the key and after "canary" and "canary-cookie" in the
        // value, so no single piece holds the whole cookie.
        script.replies =
            TestWsScript::split(raw, {raw.indexOf("cookie") + 3, value + 6, value + 13});
        proxy->setScript(script);
    }
    TaskSSA::Params params;
    params.agentUrl = agentUrl + QStringLiteral("/ssa");
    params.wsProxyUrl = proxyUrl;
    params.username = QStringLiteral("alice");
    params.password = Password;
    params.serverId = ServerId;
    QString cookie;
    const AgentTaskRun run = runAgentTask<TaskSSA>(
        new TaskSSA(params), [&cookie](TaskSSA *task) { cookie = task->getCookie(); });
    QCOMPARE(run.result, 1);
    cookies << cookie;
}

void TestAgentSecretCanary::noSecretInTheLog()
{
    LogCapture log;
    QVERIFY(log.isValid());

    TestBroker agent(TestBroker::Https);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    agent.addRoute("POST", QStringLiteral("/sso"), TestReply::json("{}"));
    agent.addRoute("POST", QStringLiteral("/ssa"), TestReply::json(CookieBody));
    runAll(agent.baseUrl().toString(), QString(), nullptr);
    // A failed QCOMPARE inside runAll returns from runAll only, so the failure has to be asked for
    // here.
    if (QTest::currentTestFailed())
        return;

    TestWsProxy proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    runAll(QStringLiteral("https://agent.example"), proxy.url().toString(), &proxy);
    if (QTest::currentTestFailed())
        return;

    // the secrets did travel, enciphered, and the cookie came back whole both ways
    QCOMPARE(cookies, QStringList({Cookie, Cookie}));
    QByteArray sent;
    for (const TestRequest &request : agent.requests())
        sent += request.body;
    for (const QByteArray &message : proxy.messages())
        sent += message;
    for (const QString &secret : {Password, Pin, Ticket}) {
        // Each way sends a secret once in its SSO run, and the password once more with SSA: 2 x 2
        // = 4 for the password, 2 for the others. The pin run also has the password set, so a
        // count above this means that a task sent more than the one secret chosen.
        QCOMPARE(sent.count("blowfish:" + cipherHex(secret)), secret == Password ? 4 : 2);
        QVERIFY(!sent.contains(secret.toUtf8()));
    }

    const QByteArray text = log.contents();
    // These two lines show that the capture recorded the traffic; an empty log would pass all the
    // searches below.
    QVERIFY(text.contains("RECEIVED:"));
    QVERIFY(text.contains(ServerId.toUtf8()));
    for (const QString &secret : {Password, Pin, Ticket, Cookie}) {
        QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
        QVERIFY2(!text.contains(cipherHex(secret)), qPrintable(secret));
    }
    // nor the pieces of the cut cookie ("canary" alone is the test's own name)
    for (const QByteArray &piece :
         {QByteArray("canary-cookie"), QByteArray("\"canary"), QByteArray("-cookie-"),
          QByteArray("cookie-5e6f0a"), QByteArray("5e6f0a")})
        QVERIFY2(!text.contains(piece),
                 qPrintable(log.linesContaining(QString::fromLatin1(piece)).join('\n')));
}

QTEST_GUILESS_MAIN(TestAgentSecretCanary)
#include "tst_agentsecretcanary.moc"
