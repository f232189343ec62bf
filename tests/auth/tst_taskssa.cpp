/*
 * Checks the request body that TaskSSA builds and what it makes of an agent's replies. body()
 * looks at the text alone, with no connection. status() runs the task to its end, once directly
 * against a local HTTPS broker and once through a WebSocket proxy that plays the same reply back
 * as raw HTTP, and both ways have to give the same result. Cookie and detail are copied in the
 * callback given to runAgentTask(), because the task is deleted by the end of the run.
 */
#include "taskssa.h"

#include "agenttaskrun.h"
#include "logcapture.h"
#include "qblowfish.h"
#include "testbroker.h"
#include "testwsproxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Has dashes on purpose: they are sent in the body but are not part of the cipher's key.
const QString ServerId = QStringLiteral("0a1b-2c3d-4e5f");

// The key is the text of the id without dashes, here "0a1b2c3d4e5f", not the bytes it would decode
// to. Padding lets a secret have any length: the two bytes of "pw" fill one block of 8, which
// gives 16 hex digits.
QString enciphered(const QString &serverId, const QString &secret)
{
    QBlowfish cipher(QString(serverId).remove(QLatin1Char('-')).toUtf8());
    cipher.setPaddingEnabled(true);
    return QStringLiteral("blowfish:")
           + QString::fromLatin1(cipher.encrypted(secret.toUtf8()).toHex());
}

struct SsaOutcome
{
    QString cookie;
    QString detail;
};

} // namespace

class TestTaskSSA : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void body_data();
    void body();
    void status_data();
    void status();
    void timeoutLeavesNothing();
};

void TestTaskSSA::initTestCase()
{
    // Proxy settings of the machine could otherwise divert the requests meant for the local
    // servers.
    TestWsProxy::clearProxyEnvironment();
}

void TestTaskSSA::body_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("transportToken");
    QTest::addColumn<QString>("serverId");
    QTest::addColumn<QString>("expectedPassword");

    QTest::newRow("password enciphered")
        << "pw" << QString() << ServerId << enciphered(ServerId, QStringLiteral("pw"));
    // The body must still carry the id as it was given, without dashes; only the key is the same.
    QTest::newRow("same id without dashes, same cipher")
        << "pw" << QString() << QString(ServerId).remove(QLatin1Char('-'))
        << enciphered(ServerId, QStringLiteral("pw"));
    // The password field has to stay empty although a password is set.
    QTest::newRow("transport token stands in") << "pw"
                                               << "tok" << ServerId << QString();
    QTest::newRow("empty password is not sent") << QString() << QString() << ServerId << QString();
    // Without an id there is no key, and just the prefix is expected.
    QTest::newRow("empty server id: no cipher") << "pw" << QString() << QString() << "blowfish:";
}

void TestTaskSSA::body()
{
    QFETCH(QString, password);
    QFETCH(QString, transportToken);
    QFETCH(QString, serverId);
    QFETCH(QString, expectedPassword);

    TaskSSA::Params params;
    params.username = QStringLiteral("alice");
    params.password = password;
    params.domain = QStringLiteral("CORP");
    params.serverId = serverId;
    params.data = QStringLiteral("opaque-ssa-data");
    params.transportToken = transportToken;
    const QByteArray text = TaskSSA(params).createRequestBody();

    QJsonObject expected;
    expected.insert("username", "alice");
    expected.insert("password", expectedPassword);
    expected.insert("domain", "CORP");
    expected.insert("server_id", serverId);
    expected.insert("data", "opaque-ssa-data");
    // The order of the fields does not matter, but one too many fails, so the transport token must
    // not appear in the body.
    QCOMPARE(QJsonDocument::fromJson(text).object(), expected);
    // None of the values holds a space, so any space would come from JSON that is not compact.
    QVERIFY(!text.contains(' '));
}

void TestTaskSSA::status_data()
{
    QTest::addColumn<bool>("tunnelled");
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<QString>("detail");
    // Empty where the row does not check the log.
    QTest::addColumn<QString>("logLine");

    for (bool tunnelled : {false, true}) {
        const char *way = tunnelled ? "tunnelled" : "direct";
        QTest::addRow("%s 200 cookie", way)
            << tunnelled << TestReply::json(R"({"cookie":"c-200"})") << 1 << "c-200" << QString()
            << R"(Cookie found: {"cookie":"*****"})";
        QTest::addRow("%s 201 cookie", way)
            << tunnelled << TestReply::json(R"({"cookie":"c-201"})", 201) << 1 << "c-201"
            << QString() << R"(Cookie found: {"cookie":"*****"})";
        // Success does not depend on a cookie: the result is 1 and the cookie stays empty.
        QTest::addRow("%s 200 without cookie", way)
            << tunnelled << TestReply::json(R"({"other":"x"})") << 1 << QString() << QString()
            << R"(No cookie found: {"other":"x"})";
        QTest::addRow("%s 202 accepted", way)
            << tunnelled << TestReply::withStatus(202) << 2 << QString() << QString() << QString();
        // Counts as a failure although it is a 2xx status, unlike the 202 above with its own
        // result 2.
        QTest::addRow("%s 204", way) << tunnelled << TestReply::withStatus(204) << 100 << QString()
                                     << QString() << "No detail found: ";
        QTest::addRow("%s 500 with detail", way)
            << tunnelled << TestReply::json(R"({"detail":"session limit reached"})", 500) << 100
            << QString() << "session limit reached" << QString();
        QTest::addRow("%s 500 not JSON", way)
            << tunnelled << TestReply::withStatus(500, "<html>oops</html>") << 100 << QString()
            << QString() << "No detail found: <html>oops</html>";
    }
}

void TestTaskSSA::status()
{
    QFETCH(bool, tunnelled);
    QFETCH(TestReply, reply);
    QFETCH(QString, logLine);

    TestBroker agent(TestBroker::Https);
    TestWsProxy proxy;
    TaskSSA::Params params;
    params.username = QStringLiteral("alice");
    params.password = QStringLiteral("pw");
    params.serverId = ServerId;
    if (tunnelled) {
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        // the agent's reply as raw HTTP, as the proxy passes it on
        QByteArray raw = "HTTP/1.1 " + QByteArray::number(reply.status) + " Reason\r\n";
        for (const auto &header : qAsConst(reply.headers))
            raw += header.first + ": " + header.second + "\r\n";
        // Tells the receiver where the reply ends, also for an empty body, where it is 0.
        raw += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
        TestWsScript script;
        script.replies = {raw};
        proxy.setScript(script);
        // Names under .example do not resolve, so a request that went around the proxy could not
        // succeed.
        params.agentUrl = QStringLiteral("https://agent.example/ssa");
        params.wsProxyUrl = proxy.url().toString();
    } else {
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        agent.addRoute("POST", QStringLiteral("/ssa"), reply);
        params.agentUrl = agent.url(QStringLiteral("/ssa")).toString();
    }

    // Has to be in place before the run, whose lines are searched below.
    LogCapture log;
    SsaOutcome outcome;
    const AgentTaskRun run = runAgentTask<TaskSSA>(new TaskSSA(params), [&outcome](TaskSSA *task) {
        outcome.cookie = task->getCookie();
        outcome.detail = task->getDetail().noTr();
    });
    QTEST(run.result, "result");
    QCOMPARE(run.finishedCount, 1);
    QVERIFY(run.deleted);
    QTEST(outcome.cookie, "cookie");
    QTEST(outcome.detail, "detail");
    if (!logLine.isEmpty())
        QVERIFY2(!log.linesContaining(logLine).isEmpty(), qPrintable(log.lines().join('\n')));
    // the cookie opens the session: never in the log
    if (!outcome.cookie.isEmpty())
        QVERIFY(!log.contents().contains(outcome.cookie.toUtf8()));
}

void TestTaskSSA::timeoutLeavesNothing()
{
    TestWsProxy proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    TaskSSA::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/ssa");
    params.wsProxyUrl = proxy.url().toString();
    params.timeout = 1;
    // Filled with "x" so that empty values at the end prove that the callback ran and overwrote
    // them.
    SsaOutcome outcome{QStringLiteral("x"), QStringLiteral("x")};
    const AgentTaskRun run = runAgentTask<TaskSSA>(new TaskSSA(params), [&outcome](TaskSSA *task) {
        outcome.cookie = task->getCookie();
        outcome.detail = task->getDetail().noTr();
    });
    QCOMPARE(run.result, int(TaskAgentRequest::Timeout));
    QCOMPARE(outcome.cookie, QString());
    QCOMPARE(outcome.detail, QString());
}

QTEST_GUILESS_MAIN(TestTaskSSA)
#include "tst_taskssa.moc"
