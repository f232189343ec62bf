/*
 * Checks the JSON body that TaskSSO builds from its parameters and the result it reports after
 * posting that body to an agent. Two tests call createRequestBody() directly and need no server,
 * while result() and loggedRequestIsMasked() run a whole task against a local HTTPS TestBroker and
 * read the captured log. Expected secrets are not stored as fixed text: enciphered() recomputes
 * them, so it has to follow the same key, padding and prefix rules as the task.
 */
#include "tasksso.h"

#include "agenttaskrun.h"
#include "logcapture.h"
#include "qblowfish.h"
#include "testbroker.h"
#include "testwsproxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The dashes matter to the tests: the body sends the id with them, while the cipher key is the id
// without them, here the 16 characters 5f0c41aa9e1d77b2.
const QString ServerId = QStringLiteral("5f0c-41aa-9e1d-77b2");

// "enc:<secret>" in an expected body stands for the secret enciphered for `serverId`.
QString enciphered(const QString &serverId, const QString &secret)
{
    // The key is the text of the id as UTF-8 bytes, not the bytes its hex digits would decode to.
    // remove() works in place, hence the copy of the constant argument.
    QBlowfish cipher(QString(serverId).remove(QLatin1Char('-')).toUtf8());
    // Blowfish works on blocks of 8 bytes, so a short secret such as "pw" has to be padded to fill
    // one.
    cipher.setPaddingEnabled(true);
    return QStringLiteral("blowfish:")
           + QString::fromLatin1(cipher.encrypted(secret.toUtf8()).toHex());
}

// Builds the full body from only the values a row cares about. The seven keys start out empty and
// `values` overwrites some of them, so a key that the task leaves out, or adds, makes the
// comparison fail.
QJsonObject expectedBody(const QVariantMap &values, const QString &serverId)
{
    // A null QString goes into the object as an empty JSON string, not as JSON null, so the task
    // has to send "" for what it does not fill in.
    QJsonObject body;
    for (const char *key : {"username", "password", "domain", "server_id", "pin", "client_timezone",
                            "kerberos_ticket"})
        body.insert(QLatin1String(key), QString());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        QString value = it.value().toString();
        // mid(4) drops the marker: "enc:pw" enciphers "pw". Values without the marker, such as
        // "blowfish:", are taken literally.
        if (value.startsWith(QLatin1String("enc:")))
            value = enciphered(serverId, value.mid(4));
        body.insert(it.key(), value);
    }
    return body;
}

} // namespace

class TestTaskSSO : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void body_data();
    void body();
    void serverIdDashesDoNotMatter();
    void result_data();
    void result();
    void loggedRequestIsMasked();
};

void TestTaskSSO::initTestCase()
{
    // Pins the local zone before a task reads it; body_data() expects exactly this name behind
    // "IANA_ID:", whatever the machine is set to.
    qputenv("TZ", "Europe/Berlin");
    TestWsProxy::clearProxyEnvironment();
}

// The rows show which secret wins when several are set: the ticket before the PIN, the PIN before
// the password. The losing secrets must stay empty in the body, because a row's map names only the
// winner.
void TestTaskSSO::body_data()
{
    QTest::addColumn<bool>("sso");
    QTest::addColumn<bool>("timezone");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("serverId");
    QTest::addColumn<QVariantMap>("expected");

    const QString tz = QStringLiteral("IANA_ID:Europe/Berlin");
    // What sign-on adds besides the secret. The rows below copy this map and insert the one secret
    // they expect.
    const QVariantMap identity{{"username", "alice"}, {"domain", "CORP"}, {"server_id", ServerId}};

    QTest::newRow("nothing asked: every key empty") << false << false << "pw"
                                                    << "1234"
                                                    << "tkt" << ServerId << QVariantMap();
    // The time zone alone brings the user name along, but neither the domain, the server id nor a
    // secret, although the parameters hold them all.
    QTest::newRow("time zone only")
        << false << true << "pw"
        << "1234"
        << "tkt" << ServerId << QVariantMap{{"username", "alice"}, {"client_timezone", tz}};

    QVariantMap password = identity;
    password.insert("password", "enc:pw");
    QTest::newRow("password") << true << false << "pw" << QString() << QString() << ServerId
                              << password;

    QVariantMap pin = identity;
    pin.insert("pin", "enc:1234");
    QTest::newRow("PIN before password") << true << false << "pw"
                                         << "1234" << QString() << ServerId << pin;

    QVariantMap ticket = identity;
    ticket.insert("kerberos_ticket", "enc:tkt");
    QTest::newRow("ticket before PIN and password") << true << false << "pw"
                                                    << "1234"
                                                    << "tkt" << ServerId << ticket;

    // Written as the bare prefix rather than with "enc:", so this row expects no hexadecimal at
    // all after the colon.
    QVariantMap emptySecret = identity;
    emptySecret.insert("password", "blowfish:");
    QTest::newRow("every secret empty: an empty password")
        << true << false << QString() << QString() << QString() << ServerId << emptySecret;

    // The password "pw" is set, yet only the bare prefix may appear: without an id there is no key
    // to encipher it with, and it must not go out in clear.
    QTest::newRow("empty server id: no key, no cipher")
        << true << false << "pw" << QString() << QString() << QString()
        << QVariantMap{{"username", "alice"}, {"domain", "CORP"}, {"password", "blowfish:"}};

    QVariantMap all = ticket;
    all.insert("client_timezone", tz);
    QTest::newRow("sign-on and time zone") << true << true << "pw"
                                           << "1234"
                                           << "tkt" << ServerId << all;
}

// User name and domain are the same for all rows, so a row that expects them empty proves that the
// task held them back.
void TestTaskSSO::body()
{
    QFETCH(bool, sso);
    QFETCH(bool, timezone);
    QFETCH(QString, serverId);
    QFETCH(QVariantMap, expected);

    TaskSSO::Params params;
    params.sso = sso;
    params.timezoneRedirection = timezone;
    params.username = QStringLiteral("alice");
    params.domain = QStringLiteral("CORP");
    params.serverId = serverId;
    QFETCH(QString, password);
    QFETCH(QString, pin);
    QFETCH(QString, ticket);
    params.password = password;
    params.pin = pin;
    params.kerberosTicket = ticket;

    TaskSSO task(params);
    const QByteArray text = task.createRequestBody();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Text that does not parse gives a null document, which is no object either; the message then
    // carries the parser's error.
    QVERIFY2(document.isObject(), qPrintable(error.errorString()));
    // Comparing objects ignores key order and spacing, so the layout is checked on the raw text
    // below. That works because no value in the rows contains a blank.
    QCOMPARE(document.object(), expectedBody(expected, serverId));
    // compact text, lower-case hexadecimal
    QVERIFY(!text.contains(' ') && !text.contains('\n'));
    // Looks for a capital only within the hex run after the prefix, as in "blowfish:3fA". A search
    // of the whole text would trip over "CORP" or "IANA_ID".
    const QRegularExpression upperHex(QStringLiteral("blowfish:[0-9a-f]*[A-F]"));
    QVERIFY(!upperHex.match(QString::fromUtf8(text)).hasMatch());
}

// Builds two bodies that differ only in the dashes of the id and expects the same cipher text,
// then deciphers it to show that the key really is the id without dashes.
void TestTaskSSO::serverIdDashesDoNotMatter()
{
    TaskSSO::Params params;
    params.sso = true;
    params.password = QStringLiteral("same secret");
    params.serverId = ServerId;
    const QJsonObject dashed =
        QJsonDocument::fromJson(TaskSSO(params).createRequestBody()).object();
    params.serverId = QString(ServerId).remove(QLatin1Char('-'));
    const QJsonObject plain = QJsonDocument::fromJson(TaskSSO(params).createRequestBody()).object();
    QCOMPARE(dashed.value("password"), plain.value("password"));
    // The prefix "blowfish:" is 9 characters long. Without this check two bare prefixes would
    // compare equal and the test would prove nothing.
    QVERIFY(dashed.value("password").toString().size() > 9);
    QCOMPARE(dashed.value("server_id").toString(), ServerId);

    // the agent reads the secret back with the same key
    QBlowfish cipher(params.serverId.toUtf8());
    // params.serverId is the dashless id by now. Padding has to be on here as well, so that
    // deciphering strips the fill bytes and leaves the 11 bytes of "same secret".
    cipher.setPaddingEnabled(true);
    const QByteArray hex = plain.value("password").toString().mid(9).toLatin1();
    QCOMPARE(cipher.decrypted(QByteArray::fromHex(hex)), QByteArray("same secret"));
}

// Result 1 is success and 100 failure. Status 200 succeeds whatever the body says; another 2xx
// needs a "result" that equals "ok" in any letter case, so "OK" passes and "okay" does not;
// outside 2xx the body cannot rescue the request.
void TestTaskSSO::result_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("warning");

    QTest::newRow("200") << TestReply::json("{}") << 1 << QString();
    QTest::newRow("200 with any body") << TestReply::withStatus(200, "whatever") << 1 << QString();
    QTest::newRow("other 2xx saying ok")
        << TestReply::json(R"({"result":"OK"})", 202) << 1 << QString();
    QTest::newRow("other 2xx without ok")
        << TestReply::json(R"({"result":"okay"})", 201) << 100 << "SSO failed, status 201";
    QTest::newRow("204 no content")
        << TestReply::withStatus(204) << 100 << "SSO failed, status 204";
    QTest::newRow("error saying ok")
        << TestReply::json(R"({"result":"ok"})", 500) << 100 << "SSO failed, status 500";
    // The connection closes without an answer, so there is no HTTP status to report and the
    // warning shows 0.
    QTest::newRow("no reply") << TestReply::close() << 100 << "SSO failed, status 0";
}

void TestTaskSSO::result()
{
    QFETCH(TestReply, reply);
    QFETCH(QString, warning);

    TestBroker agent(TestBroker::Https);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    agent.addRoute("POST", QStringLiteral("/sso"), reply);
    LogCapture log;

    TaskSSO::Params params;
    params.agentUrl = agent.url(QStringLiteral("/sso")).toString();
    params.sso = true;
    params.password = QStringLiteral("pw");
    params.serverId = ServerId;
    // The task is handed over as a bare pointer and run.deleted is checked below, so this test
    // must not delete it itself.
    const AgentTaskRun run = runAgentTask(new TaskSSO(params));
    QTEST(run.result, "result");
    QCOMPARE(run.finishedCount, 1);
    QVERIFY(run.deleted);
    // An empty warning stands for a successful row: no failure line at all may be logged.
    // Otherwise the line with the row's status must appear exactly once.
    if (warning.isEmpty())
        QCOMPARE(log.linesContaining(QStringLiteral("SSO failed")).size(), 0);
    else
        QCOMPARE(log.linesContaining(warning).size(), 1);
}

void TestTaskSSO::loggedRequestIsMasked()
{
    TestBroker agent(TestBroker::Https);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    agent.addRoute("POST", QStringLiteral("/sso"), TestReply::json("{}"));
    LogCapture log;

    TaskSSO::Params params;
    params.agentUrl = agent.url(QStringLiteral("/sso")).toString();
    params.sso = true;
    params.username = QStringLiteral("alice");
    params.pin = QStringLiteral("4321");
    params.serverId = ServerId;
    QCOMPARE(runAgentTask(new TaskSSO(params)).result, 1);

    const QJsonObject sent = QJsonDocument::fromJson(agent.lastRequest().body).object();
    // First makes sure that the real cipher text reached the agent; only then do the log checks
    // show that masking touched the log and not the request. The cipher text must be absent from
    // the log too, as the server id sent beside it is its key.
    QCOMPARE(sent.value("pin").toString(), enciphered(ServerId, QStringLiteral("4321")));
    QVERIFY(!log.linesContaining(QStringLiteral("\"pin\":\"*****\"")).isEmpty());
    QVERIFY(!log.contents().contains(enciphered(ServerId, QStringLiteral("4321")).toLatin1()));
}

QTEST_GUILESS_MAIN(TestTaskSSO)
#include "tst_tasksso.moc"
