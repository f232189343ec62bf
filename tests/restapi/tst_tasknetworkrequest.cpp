#include "tasknetworkrequest.h"

#include "jsongadget.h"
#include "logcapture.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>

// A request task as small as a real one: one call, optional extra statuses, a parser that wants
// a JSON object with a "value" text, and the secret fields of its bodies.
class ProbeTask : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QUrl url;
        NetworkRequest::Operation operation = NetworkRequest::GET;
        QByteArray body;
        QString token;
        QList<int> extraCodes;
        QStringList secretFields;
        bool makeRequest = true;
    };

    explicit ProbeTask(const Params &params)
        : params(params)
    {
        setUrl(params.url);
    }

    QString value;
    int parseCalls = 0;

protected:
    void createRequest() override
    {
        if (!params.makeRequest)
            return;
        NetworkRequest::Params request;
        SelvarineRestApi_setup(params.operation, request);
        request.url = params.url;
        request.data = params.body;
        if (!params.token.isEmpty())
            request.rawHeaders.insert("X-Auth-Token", params.token.toLatin1());
        auto *exchange = new NetworkRequest();
        setRequest(exchange);
        exchange->request(request);
    }

    bool isHttpStatusCodeSupported(int code) const override
    {
        return TaskNetworkRequest::isHttpStatusCodeSupported(code)
               || params.extraCodes.contains(code);
    }

    bool parseReply() override
    {
        ++parseCalls;
        const QJsonDocument document = QJsonDocument::fromJson(getRequest()->replyData());
        if (!document.isObject() || !document.object().value("value").isString())
            return false;
        value = document.object().value("value").toString();
        return true;
    }

    QStringList secretKeys() const override { return params.secretFields; }

private:
    Params params;
};

// TestReply travels through the data tables wrapped, so that this test declares no meta-type
// for a fixture type it does not own.
struct Scripted
{
    TestReply reply;
};
Q_DECLARE_METATYPE(Scripted)

QTestData &operator<<(QTestData &data, const TestReply &reply)
{
    return data << Scripted{reply};
}

namespace {

struct Outcome
{
    int result = -1;
    int finishedCount = 0;
    QString message;
    bool details = false;
    int requestResult = -1;
    int parseReplyResult = -1;
    int parseCalls = 0;
    int replyFinishedCount = 0;
    QString value;
    bool deleted = false;
};

// Runs the task to its end and reads it in the finished handler, as the flows do.
Outcome run(ProbeTask *task)
{
    Outcome outcome;
    QObject::connect(task, &TaskNetworkRequest::replyFinished, task,
                     [&outcome](const QNetworkReply *) { ++outcome.replyFinishedCount; });
    QObject::connect(task, &Task::finished, task, [&outcome, task](int result) {
        ++outcome.finishedCount;
        outcome.result = result;
        outcome.message = task->getResultMsg().noTr();
        outcome.details = task->hasErrorDetails();
        outcome.requestResult = task->getRequestResult();
        outcome.parseReplyResult = task->getParseReplyResult();
        outcome.parseCalls = task->parseCalls;
        outcome.value = task->value;
    });
    QPointer<ProbeTask> guard(task);
    task->execute();
    if (!QTest::qWaitFor([&] { return outcome.finishedCount > 0; }, 10000))
        return outcome;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    outcome.deleted = QTest::qWaitFor([&] { return guard.isNull(); }, 2000);
    return outcome;
}

} // namespace

class TestTaskNetworkRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void classification_data();
    void classification();
    void whatReachedTheBroker();
    void connectionRefused();
    void transferTimeout();
    void replyTooLarge_data();
    void replyTooLarge();
    void brokerTextStaysInItsRecord();
    void terminateDuringRequest();
    void noRequest();
    void exchangeNotStarted();
    void redirectChain();
    void resultTexts();
    void secretsNeverLogged_data();
    void secretsNeverLogged();
    void everyCallMasked_data();
    void everyCallMasked();
    void redirectMasked();

private:
    TestBroker broker;
};

void TestTaskNetworkRequest::initTestCase()
{
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
}

void TestTaskNetworkRequest::cleanup()
{
    broker.clearRoutes();
    broker.clearRequests();
    NetworkRequest::setGlobalTransferTimeout(0);
    NetworkRequest::setGlobalReplyMaximumSize(64 * 1024 * 1024);
}

void TestTaskNetworkRequest::classification_data()
{
    QTest::addColumn<Scripted>("reply");
    QTest::addColumn<QList<int>>("extraCodes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("details");
    QTest::addColumn<int>("requestResult");
    QTest::addColumn<QString>("logLine");

    const QByteArray record = R"({"status_code":401,"detail":"Token expired"})";
    const QList<int> none;

    QTest::newRow("200 json") << TestReply::json(R"({"value":"v1"})") << none << 1 << "" << false
                              << 1 << "Response PARSED: OK";
    QTest::newRow("200 unparsable")
        << TestReply::ok("<html>oops</html>", "text/html") << none << 103 << "Data parsing error."
        << false << 1 << "Can't parse: <html>oops</html>";
    QTest::newRow("200 empty body") << TestReply::ok() << none << 103 << "Data parsing error."
                                    << false << 1 << "Response PARSED: ERROR";
    QTest::newRow("401 detail") << TestReply::json(record, 401) << none << 102 << "Token expired"
                                << true << 102 << "Server error 204";
    QTest::newRow("401 detail, plain content type")
        << TestReply::withStatus(401, record).header("Content-Type", "text/plain") << none << 102
        << "Token expired" << true << 102 << "Server error 204";
    QTest::newRow("401 empty detail")
        << TestReply::json(R"({"status_code":401,"detail":""})", 401) << none << 102
        << "Connection error: 401 - Unauthorized." << false << 102 << "Server error 204";
    QTest::newRow("401 record without status_code")
        << TestReply::json(R"({"detail":"Token expired"})", 401) << none << 102
        << "Connection error: 401 - Unauthorized." << false << 102 << "Server error 204";
    QTest::newRow("403 no body") << TestReply::withStatus(403) << none << 102
                                 << "Connection error: 403 - Forbidden." << false << 102
                                 << "Server error 201";
    QTest::newRow("404") << TestReply::withStatus(404, "missing") << none << 102
                         << "Connection error: 404 - Not Found." << false << 102
                         << "Server error 203";
    QTest::newRow("500 detail") << TestReply::json(
        R"({"status_code":500,"detail":"Broker is down"})", 500)
                                << none << 102 << "Broker is down" << true << 102
                                << "Server error 401";
    QTest::newRow("503 html") << TestReply::withStatus(503, "<html><body>busy</body></html>")
                                     .header("Content-Type", "text/html")
                              << none << 102 << "Connection error: 503 - Service Unavailable."
                              << false << 102 << "Server error 403";
    QTest::newRow("400 is a protocol error")
        << TestReply::withStatus(400) << none << 101 << "Connection error: 400 - Bad Request."
        << false << 101 << "Network error 302";
    QTest::newRow("440 from IIS") << TestReply::withStatus(440).header("Server",
                                                                       "Microsoft-IIS/10.0")
                                  << none << 102 << "Connection error: 440 - Login Time-out."
                                  << false << 102 << "Server error 299";
    QTest::newRow("440 from elsewhere") << TestReply::withStatus(440) << none << 102
                                        << "Server error." << false << 102 << "Server error 299";
    QTest::newRow("202 unsupported") << TestReply::json(R"({"value":"later"})", 202) << none << 102
                                     << "Server error." << false << 102 << "Status code error 202";
    QTest::newRow("204 unsupported") << TestReply::withStatus(204) << none << 102 << "Server error."
                                     << false << 102 << "Status code error 204";
    // a status the call reads is its success
    QTest::newRow("202 supported, parsed")
        << TestReply::json(R"({"value":"later"})", 202) << QList<int>{202} << 1 << "" << false << 1
        << "Request(0): STEP FINISHED Success(1)";
    QTest::newRow("202 supported, unparsable")
        << TestReply::json("[]", 202) << QList<int>{202} << 103 << "Data parsing error." << false
        << 1 << "Can't parse: []";
    QTest::newRow("401 supported keeps details")
        << TestReply::json(R"({"status_code":401,"detail":"Denied","value":"v"})", 401)
        << QList<int>{401} << 1 << "Denied" << true << 102 << "Response PARSED: OK";
    QTest::newRow("401 supported, unparsable")
        << TestReply::json(record, 401) << QList<int>{401} << 103 << "Token expired" << true << 102
        << "Response PARSED: ERROR";
    QTest::newRow("connection closed") << TestReply::close() << none << 101 << "Connection error."
                                       << false << 101 << "Network error 2";
}

void TestTaskNetworkRequest::classification()
{
    QFETCH(Scripted, reply);
    QFETCH(QList<int>, extraCodes);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(bool, details);
    QFETCH(int, requestResult);
    QFETCH(QString, logLine);

    broker.addRoute("GET", "/call", reply.reply);
    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/call");
    params.extraCodes = extraCodes;
    const Outcome outcome = run(new ProbeTask(params));

    QCOMPARE(outcome.finishedCount, 1);
    QVERIFY(outcome.deleted);
    QCOMPARE(outcome.result, result);
    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.details, details);
    QCOMPARE(outcome.requestResult, requestResult);
    const bool parsed = result == 1 || result == 103;
    QCOMPARE(outcome.parseCalls, parsed ? 1 : 0);
    QCOMPARE(outcome.parseReplyResult, parsed ? result : 0);
    QVERIFY2(!log.linesContaining(logLine).isEmpty(), qPrintable(log.contents()));
    // The result codes of the base are named in the task's last line.
    const QMap<int, QString> names{
        {1, "Success"}, {101, "NetworkError"}, {102, "ServerError"}, {103, "ParseError"}};
    QCOMPARE(log.linesContaining(
                    QStringLiteral("TASK FINISHED %1(%2)").arg(names.value(result)).arg(result))
                 .size(),
             1);
    // The framework resends an idempotent request once when the broker drops the connection.
    if (QByteArray(QTest::currentDataTag()) != "connection closed")
        QCOMPARE(broker.requestCount(), 1);
}

void TestTaskNetworkRequest::whatReachedTheBroker()
{
    broker.addRoute("POST", "/submit", TestReply::json(R"({"value":"done"})"));
    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/submit?b=2&a=1");
    params.operation = NetworkRequest::POST;
    params.body = R"({"name":"x"})";
    params.token = "session-token";
    auto *task = new ProbeTask(params);
    const QString uuid = task->getUuid();
    const Outcome outcome = run(task);

    QCOMPARE(outcome.result, 1);
    QCOMPARE(outcome.value, QStringLiteral("done"));
    QCOMPARE(outcome.replyFinishedCount, 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/submit"));
    QCOMPARE(request.query, QByteArray("b=2&a=1"));
    QCOMPARE(request.body, QByteArray(R"({"name":"x"})"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(request.header("X-Auth-Token"), QByteArray("session-token"));
    QVERIFY(!request.hasHeader("Accept") || request.header("Accept") != "application/json");
    QVERIFY(request.header("User-Agent").startsWith("Mozilla/5.0 (Mac os x)"));
    QVERIFY(request.hasHeader("Accept-Language"));

    // Both sides are dumped through the step, the token masked.
    const QString contents = QString::fromUtf8(log.contents());
    QVERIFY(contents.contains(QStringLiteral("%1): Request(0): Request ID (request): ").arg(uuid)));
    QVERIFY(contents.contains(QStringLiteral("%1): Request(0): Request ID (reply): ").arg(uuid)));
    QVERIFY(contents.contains(QStringLiteral("X-Auth-Token: *****")));
    QVERIFY(!contents.contains(QStringLiteral("session-token")));
    // the call's address through the address rule, its query's values masked
    QVERIFY(contents.contains(QStringLiteral("TASK STARTING [URL=%1?b=*****&a=*****]")
                                  .arg(broker.url("/submit").toString())));
    QVERIFY(contents.contains(QStringLiteral("ParseReply(1): Response PARSED: OK")));
    QVERIFY(contents.contains(QStringLiteral("TASK FINISHED Success(1)")));
}

void TestTaskNetworkRequest::connectionRefused()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    LogCapture log;
    ProbeTask::Params params;
    params.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.result, 101);
    QCOMPARE(outcome.message, QStringLiteral("Connection error."));
    QVERIFY(!outcome.details);
    QCOMPARE(outcome.parseCalls, 0);
    QCOMPARE(log.linesContaining("Network error 1").size(), 1);
}

void TestTaskNetworkRequest::transferTimeout()
{
    TestReply silent = TestReply::json(R"({"value":"late"})");
    silent.stallAfterHeadersMs = -1;
    broker.addRoute("GET", "/slow", silent);
    NetworkRequest::setGlobalTransferTimeout(300);

    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/slow");
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.result, 104);
    QCOMPARE(outcome.message, QStringLiteral("Server timeout error."));
    QVERIFY(!outcome.details);
    QCOMPARE(outcome.requestResult, 104);
    QCOMPARE(outcome.parseCalls, 0);
    QCOMPARE(log.linesContaining("Network transfer timeout error").size(), 1);
    QCOMPARE(log.linesContaining("TASK FINISHED TransferTimeoutError(104)").size(), 1);
    QVERIFY(log.linesContaining("Network error").isEmpty());
}

void TestTaskNetworkRequest::replyTooLarge_data()
{
    QTest::addColumn<Scripted>("reply");
    QTest::addColumn<QList<int>>("extraCodes");

    const QByteArray large = R"({"value":")" + QByteArray(4096, 'v') + R"("})";
    TestReply unannounced = TestReply::json(large);
    unannounced.contentLength = false;
    unannounced.closeAfterReply = true;
    QTest::newRow("200") << TestReply::json(large) << QList<int>();
    QTest::newRow("200 without length") << unannounced << QList<int>();
    QTest::newRow("supported 202, not parsed") << TestReply::json(large, 202) << QList<int>{202};
    QTest::newRow("500 with the broker's detail") << TestReply::json(
        R"({"status_code":500,"detail":")" + QByteArray(4096, 'd') + R"("})", 500)
                                                  << QList<int>();
    // the framework keeps these bodies to itself until they end
    QTest::newRow("401") << TestReply::json(large, 401) << QList<int>();
    QTest::newRow("401 with a challenge")
        << TestReply::json(large, 401).header("WWW-Authenticate", "Basic realm=\"broker\"")
        << QList<int>();
    QTest::newRow("407") << TestReply::json(large, 407) << QList<int>();
    // small on the wire, past the bound once unpacked
    TestReply packed = TestReply::json(qCompress(large + QByteArray(64 * 1024, 'v')).mid(4));
    packed.header("Content-Encoding", "deflate");
    QTest::newRow("deflate") << packed << QList<int>();
}

// A reply over the bound is a failure of its own, which the user is told in words.
void TestTaskNetworkRequest::replyTooLarge()
{
    QFETCH(Scripted, reply);
    QFETCH(QList<int>, extraCodes);
    broker.addRoute("GET", "/large", reply.reply);
    NetworkRequest::setGlobalReplyMaximumSize(1024);

    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/large");
    params.extraCodes = extraCodes;
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(outcome.result, 101);
    QCOMPARE(outcome.requestResult, 101);
    QCOMPARE(outcome.message, QStringLiteral("The server's reply is too large."));
    QVERIFY(!outcome.details);
    QCOMPARE(outcome.parseCalls, 0);
    QCOMPARE(log.linesContaining("Network error: Reply too large").size(), 1);
    QCOMPARE(log.linesContaining("TASK FINISHED NetworkError(101)").size(), 1);
    QVERIFY(log.linesContaining("vvvv").isEmpty());
}

// A reply the task cannot read is logged as the broker wrote it: the line breaks in it, and a
// record forged behind them, stay inside the task's one record; a line of the file is a
// record's start or the fold of one of the client's own lines.
void TestTaskNetworkRequest::brokerTextStaysInItsRecord()
{
    broker.addRoute(
        "GET", "/call",
        TestReply::json("[\r\n\"[2026-12-17 03:00:00.000 +0000] [PID:1] [ERROR] forged\"\n]", 202));
    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/call");
    params.extraCodes = {202};
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.result, 103);

    const QList<QByteArray> lines = log.contents().split('\n');
    QVERIFY(lines.size() > 2);
    QVERIFY(lines.last().isEmpty());
    const QRegularExpression record(
        QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} [+-]\\d{4}\\] "
                       "\\[PID:%1\\] \\[[A-Z]+\\] ")
            .arg(QCoreApplication::applicationPid()));
    for (int i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(lines.at(i).startsWith('\t')
                     || record.match(QString::fromUtf8(lines.at(i))).hasMatch(),
                 lines.at(i).constData());
    QVERIFY(!log.contents().contains("\n[2026-12-17 03:00:00.000"));
    const QStringList unread = log.linesContaining(QStringLiteral("Can't parse: "));
    QCOMPARE(unread.size(), 1);
    QVERIFY2(unread.first().contains(QStringLiteral("[\\u000d\\u000a")),
             qPrintable(unread.first()));
}

void TestTaskNetworkRequest::terminateDuringRequest()
{
    TestReply slow = TestReply::json(R"({"value":"late"})");
    slow.delayMs = 60000;
    broker.addRoute("GET", "/hang", slow);

    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/hang");
    auto *task = new ProbeTask(params);
    QPointer<ProbeTask> guard(task);
    QSignalSpy finished(task, &Task::finished);
    QSignalSpy replies(task, &TaskNetworkRequest::replyFinished);
    QVERIFY(task->execute());
    QTRY_COMPARE(broker.requestCount(), 1);

    QVERIFY(task->terminate(101));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 101);
    QCOMPARE(task->getResultMsg().noTr(), QStringLiteral("Connection error."));

    QTRY_VERIFY(guard.isNull());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(replies.count(), 0);
    QVERIFY(log.linesContaining("Network error").isEmpty());
    QVERIFY(log.linesContaining("Request ID (reply)").isEmpty());
    QVERIFY(!log.linesContaining("TERMINATING").isEmpty());
}

void TestTaskNetworkRequest::noRequest()
{
    ProbeTask::Params params;
    params.makeRequest = false;
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(outcome.result, 0);
    QCOMPARE(outcome.message, QString());
    QCOMPARE(outcome.parseCalls, 0);
}

void TestTaskNetworkRequest::exchangeNotStarted()
{
    // An operation the exchange does not know leaves it without a reply and without signals;
    // the task must still come to an end.
    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/never");
    params.operation = NetworkRequest::Operation(7);
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.finishedCount, 1);
    QVERIFY(outcome.deleted);
    QCOMPARE(outcome.result, 0);
    QVERIFY(outcome.message.isEmpty());
    QCOMPARE(outcome.parseCalls, 0);
    QCOMPARE(outcome.replyFinishedCount, 0);
    QCOMPARE(log.linesContaining("No Reply").size(), 2); // the reply dump and the check
    QCOMPARE(broker.requestCount(), 0);
}

void TestTaskNetworkRequest::redirectChain()
{
    broker.addRoute("GET", "/end", TestReply::json(R"({"value":"arrived"})"));
    const QString first = broker.addRedirectChain("/hop", 2, 302, "/end");

    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url(first);
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.result, 1);
    QCOMPARE(outcome.value, QStringLiteral("arrived"));
    QCOMPARE(outcome.replyFinishedCount, 3);
    const QStringList redirects = log.linesContaining("Redirected from [");
    QCOMPARE(redirects.size(), 2);
    QVERIFY2(redirects.first().endsWith(
                 QStringLiteral("Redirected from [%1] to [%2]")
                     .arg(broker.url("/hop/1").toString(), broker.url("/hop/2").toString())),
             qPrintable(redirects.first()));

    // a password that the broker puts into its next address shows in no line of the log
    QUrl withPassword = broker.url("/end");
    withPassword.setUserInfo(QStringLiteral("bob:canary-hop-7f3a"));
    broker.addRoute("GET", "/hop-with-password",
                    TestReply::redirect(302, withPassword.toEncoded()));
    params.url = broker.url("/hop-with-password");
    QCOMPARE(run(new ProbeTask(params)).value, QStringLiteral("arrived"));
    QCOMPARE(log.linesContaining("Redirected from [").size(), 3);
    QCOMPARE(log.linesContaining("canary-hop-7f3a"), QStringList());
}

void TestTaskNetworkRequest::resultTexts()
{
    ProbeTask task({});
    QCOMPARE(task.getResultMsg(101).noTr(), QStringLiteral("Connection error."));
    QCOMPARE(task.getResultMsg(102).noTr(), QStringLiteral("Server error."));
    QCOMPARE(task.getResultMsg(103).noTr(), QStringLiteral("Data parsing error."));
    QCOMPARE(task.getResultMsg(104).noTr(), QStringLiteral("Server timeout error."));
    QVERIFY(task.getResultMsg(100).noTr().isEmpty());
    QVERIFY(task.getResultMsg(1).noTr().isEmpty());
    QVERIFY(task.getResultMsg(0).noTr().isEmpty());
    QVERIFY(
        TranslatableText("TaskNetworkRequest", "Server error.").isEqual(task.getResultMsg(102)));
    QCOMPARE(task.getReplyError(), -1);
    bool ok = true;
    QCOMPARE(task.getReplyHttpCode(&ok), -1);
    QVERIFY(!ok);
    bool found = true;
    QVERIFY(task.getServer(&found).isEmpty());
    QVERIFY(!found);
    QVERIFY(task.getRequest() == nullptr);
}

void TestTaskNetworkRequest::secretsNeverLogged_data()
{
    QTest::addColumn<Scripted>("reply");
    QTest::newRow("parsed") << TestReply::json(
        R"({"value":"ok","token":"canary-tok-7f3a","password":"canary-pw-7f3a"})");
    QTest::newRow("unparsable echo")
        << TestReply::json(R"({"token":"canary-tok-7f3a","password":"canary-pw-7f3a",)");
    QTest::newRow("unparsable error echo") << TestReply::json(
        R"({"detail":"bad","password" : "canary-pw-7f3a","token":"canary-tok-7f3a")", 400);
    // Bodies that end inside a secret value leave it without its closing quote.
    QTest::newRow("cut inside a secret")
        << TestReply::json(R"({"value":"ok","token":"canary-tok-7f3a)");
    QTest::newRow("cut after a backslash")
        << TestReply::json(R"({"value":"ok","password":"canary-pw-7f3a\)");
    QTest::newRow("cut after an escaped backslash")
        << TestReply::json(R"({"value":"ok","password":"canary-pw-7f3a\\)");
    const char zero[] = "{\"password\":\"canary-pw-7f3a\0\",\"token\":\"canary-tok-7f3a\"}";
    QTest::newRow("zero byte inside a secret")
        << TestReply::json(QByteArray(zero, int(sizeof(zero) - 1)));

    // the log shows the start of a long body, which here ends inside a secret
    QTest::newRow("long body cut inside a secret")
        << TestReply::json(R"({"pad":")" + QByteArray(60000, 'p') + R"(","token":"canary-tok-7f3a)"
                           + QByteArray(8 * 1024 * 1024, 'z'));
}

void TestTaskNetworkRequest::secretsNeverLogged()
{
    QFETCH(Scripted, reply);
    broker.addRoute("POST", "/login", reply.reply);

    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/login");
    params.operation = NetworkRequest::POST;
    params.body = R"({"login":"user","password":"canary-pw-7f3a"})";
    params.token = "canary-tok-7f3a";
    params.secretFields = QStringList{"password", "token"};
    params.extraCodes = {400};
    const Outcome outcome = run(new ProbeTask(params));
    QCOMPARE(outcome.finishedCount, 1);

    QVERIFY(broker.lastRequest().body.contains("canary-pw-7f3a"));
    const QByteArray contents = log.contents();
    QVERIFY(!contents.isEmpty());
    QVERIFY2(!contents.contains("canary-tok-7f3a"), contents.constData());
    QVERIFY2(!contents.contains("canary-pw-7f3a"), contents.constData());
    QVERIFY(contents.contains(R"("password":"*****")"));
    // a whole body is shown whole, a cut one up to its cut
    const QByteArray tag = QTest::currentDataTag();
    if (tag == "parsed")
        QVERIFY(contents.contains(R"(Body: {"value":"ok","token":"*****","password":"*****"})"
                                  "\n"));
    if (tag == "cut inside a secret")
        QVERIFY(contents.contains(R"(Body: {"value":"ok","token":"*****)"
                                  "\n"));
    QCOMPARE(outcome.result, tag == "parsed" ? 1 : 103);
    if (outcome.result == TaskNetworkRequest::ParseError) {
        const QStringList cantParse = log.linesContaining("Can't parse: ");
        QCOMPARE(cantParse.size(), 1);
        QVERIFY2(cantParse.first().contains("*****"), qPrintable(cantParse.first()));
    }
    // what the log keeps of a long body, not the body
    QVERIFY2(contents.size() < 1024 * 1024, qPrintable(QString::number(contents.size())));
    if (QByteArray(QTest::currentDataTag()).startsWith("long body"))
        QCOMPARE(log.linesContaining("more bytes not shown").size(), 1);
}

// A call that names no secret of its own, as most do, is masked all the same: the base masks
// every dump, and what holds no secret stays for support.
void TestTaskNetworkRequest::everyCallMasked_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Scripted>("reply");
    QTest::addColumn<QStringList>("canaries");
    QTest::addColumn<QStringList>("readable");

    QTest::newRow("a workplace's help address")
        << "/call"
        << TestReply::json(
               R"({"value":"ok","help_url":"https://hu:LEAKHU1@help.example/x?ticket=LEAKHT1"})")
        << QStringList{"LEAKHU1", "LEAKHT1"}
        << QStringList{R"("help_url":"https://*****@help.example/x?ticket=*****")"};
    QTest::newRow("a picture's signed address")
        << "/img/0.png?X-Sig=LEAKSIG1&token=LEAKTOK1" << TestReply::json(R"({"value":"ok"})")
        << QStringList{"LEAKSIG1", "LEAKTOK1"} << QStringList{"/img/0.png?X-Sig=*****&token=*****"};
    // the broker names a picture by its path on the broker, its signature and all
    QTest::newRow("a picture's signed path in a record")
        << "/call"
        << TestReply::json(
               R"({"value":"ok","img_url":"/img/1.png?X-Sig=LEAKIS1&X-Exp=9;LEAKIB1&LEAKIB2#LEAKIF1"})")
        << QStringList{"LEAKIS1", "LEAKIB1", "LEAKIB2", "LEAKIF1"}
        << QStringList{R"("img_url":"/img/1.png?X-Sig=*****&X-Exp=*****&*****#*****")"};
    QTest::newRow("a discovery reply's address")
        << "/call" << TestReply::json(R"({"value":"ok","api":"https://bu:LEAKBU1@127.0.0.1/a"})")
        << QStringList{"LEAKBU1"} << QStringList{R"("api":"https://*****@127.0.0.1/a")"};
    QTest::newRow("an agent's address in a record")
        << "/call"
        << TestReply::json(
               R"({"value":"ok","ws":"wss://wsu:LEAKWP1@127.0.0.1:1/ws?token=LEAKWT1&LEAKWB1#LEAKWF1"})")
        << QStringList{"LEAKWP1", "LEAKWT1", "LEAKWB1", "LEAKWF1"}
        << QStringList{R"("ws":"wss://*****@127.0.0.1:1/ws?token=*****&*****#*****")"};
    QTest::newRow("a body that is no JSON")
        << "/call" << TestReply::withStatus(200, "login=u&password=LEAKNJ1")
        << QStringList{"LEAKNJ1"} << QStringList{"Body: login=u&password=*****"};
    QTest::newRow("text after JSON")
        << "/call" << TestReply::json(R"({"value":"ok"} trailing password=LEAKTR1)")
        << QStringList{"LEAKTR1"} << QStringList{R"(Body: {"value":"ok"} trailing password=*****)"};
    QTest::newRow("escaped names in a string")
        << "/call" << TestReply::json(R"({"value":"ok","n":"[{\"\\u0074oken\":\"LEAKES1\"}]"})")
        << QStringList{"LEAKES1"} << QStringList{R"("n":"[{\"\\u0074oken\":\"*****\"}]")"};
    QTest::newRow("an authenticator and its flags stay")
        << "/call"
        << TestReply::json(
               R"({"value":"ok","auth":"ldap-corp","domain_name":"corp.example","use_otp":true,"password":"LEAKAP1"})")
        << QStringList{"LEAKAP1"}
        << QStringList{
               R"("auth":"ldap-corp","domain_name":"corp.example","use_otp":true,"password":"*****")"};
}

void TestTaskNetworkRequest::everyCallMasked()
{
    QFETCH(QString, path);
    QFETCH(Scripted, reply);
    QFETCH(QStringList, canaries);
    QFETCH(QStringList, readable);
    broker.addRoute("GET", QUrl(path).path(), reply.reply);

    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url(QUrl(path).path());
    params.url.setQuery(QUrl(path).query());
    QCOMPARE(run(new ProbeTask(params)).finishedCount, 1);

    const QByteArray contents = log.contents();
    for (const QString &canary : canaries)
        QVERIFY2(!contents.contains(canary.toUtf8()), contents.constData());
    for (const QString &text : readable)
        QVERIFY2(contents.contains(text.toUtf8()), contents.constData());
}

// A redirect's addresses go through the address rule: a login page's code and state stay out.
void TestTaskNetworkRequest::redirectMasked()
{
    broker.addRoute("GET", "/landing", TestReply::json(R"({"value":"arrived"})"));
    QUrl target = broker.url("/landing");
    target.setQuery(QStringLiteral("code=LEAKRC1&state=LEAKRS1"));
    broker.addRoute("GET", "/to-landing", TestReply::redirect(302, target.toEncoded()));

    LogCapture log;
    ProbeTask::Params params;
    params.url = broker.url("/to-landing");
    QCOMPARE(run(new ProbeTask(params)).value, QStringLiteral("arrived"));
    const QStringList redirects = log.linesContaining("Redirected from [");
    QCOMPARE(redirects.size(), 1);
    QVERIFY2(redirects.first().endsWith("/landing?code=*****&state=*****]"),
             qPrintable(redirects.first()));
    QVERIFY2(!log.contents().contains("LEAKR"), log.contents().constData());
}

QTEST_GUILESS_MAIN(TestTaskNetworkRequest)
#include "tst_tasknetworkrequest.moc"
