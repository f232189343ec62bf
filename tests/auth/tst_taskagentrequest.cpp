#include "taskagentrequest.h"

#include "httpparser.h"
#include "logcapture.h"
#include "rawwsserver.h"
#include "residentsize.h"
#include "selvarinerestapi.h"
#include "tasknetworkrequest.h"
#include "testbroker.h"
#include "testwsproxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QWebSocketProtocol>
#include <QtTest>

#include <limits>

namespace {

const QByteArray ProbeBody = R"({"probe":"body"})";

// What the caller of one request saw.
struct Outcome
{
    int result = -1;
    int finishedCount = 0;
    int responses = 0;
    int status = -1;
    QByteArray body;
    bool deleted = false;
};

// The smallest complete agent request: a fixed body, success for status 200.
class ProbeRequest : public TaskAgentRequest
{
public:
    ProbeRequest(const Params &params, Outcome *outcome)
        : TaskAgentRequest(params)
        , outcome(outcome)
    {
    }

    QByteArray createRequestBody() const override { return ProbeBody; }

    int processResponse() override
    {
        ++outcome->responses;
        outcome->status = getResponseStatusCode();
        outcome->body = getResponseBody();
        return outcome->status == 200 ? Success : Failure;
    }

    Outcome *outcome;
};

Outcome run(const TaskAgentRequest::Params &params, int waitMs = 10000)
{
    Outcome outcome;
    auto *task = new ProbeRequest(params, &outcome);
    QObject::connect(task, &Task::finished, [&outcome](int result) {
        ++outcome.finishedCount;
        outcome.result = result;
    });
    QPointer<ProbeRequest> guard(task);
    task->execute();
    if (!QTest::qWaitFor([&outcome] { return outcome.finishedCount > 0; }, waitMs))
        return outcome;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    outcome.deleted = QTest::qWaitFor([&guard] { return guard.isNull(); }, 2000);
    // a second finished() would come from the event loop
    QTest::qWait(50);
    return outcome;
}

QByteArray expectedText(const QByteArray &path, const QByteArray &host, const QByteArray &gusid,
                        const QByteArray &ursi)
{
    NetworkRequest::Params defaults;
    SelvarineRestApi_setup(NetworkRequest::POST, defaults);
    QByteArray text = "POST " + path + " HTTP/1.0\r\n";
    text += "Host: " + host + "\r\n";
    text += "Content-Type: application/json; charset=utf-8\r\n";
    text += "User-Agent: " + SelvarineRestApi_getUserAgent().toUtf8() + "\r\n";
    text += "Accept-Language: " + defaults.rawHeaders.value("Accept-Language") + "\r\n";
    if (!gusid.isEmpty())
        text += "X-SLVN-GUSID: " + gusid + "\r\n";
    if (!ursi.isEmpty())
        text += "X-SLVN-URSI: " + ursi + "\r\n";
    text += "Content-Length: " + QByteArray::number(ProbeBody.size()) + "\r\n\r\n";
    text += ProbeBody;
    return text;
}

const QByteArray OkReply = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                           "Content-Length: 11\r\n\r\n{\"ok\":true}";

} // namespace

Q_DECLARE_METATYPE(TestWsScript)
Q_DECLARE_METATYPE(QList<RawWsStep>)

class TestTaskAgentRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultSteps_data();
    void defaultSteps();
    void requestText_data();
    void requestText();
    void tunnelled_data();
    void tunnelled();
    void lateMessage();
    void boundedReply_data();
    void boundedReply();
    void tls();
    void closeReasonMasked();
    void networkProxyFromFactory();
    void wsOpenLineMasked();
    void direct_data();
    void direct();
    void getHttpCode_data();
    void getHttpCode();

private:
    TestWsProxy proxy;
};

void TestTaskAgentRequest::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
}

void TestTaskAgentRequest::init()
{
    NetworkRequest::setGlobalTransferTimeout(0);
}

void TestTaskAgentRequest::defaultSteps_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("globalTimeout");
    QTest::addColumn<QString>("wsProxyUrl");
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("limit");

    const QList<int> direct{TaskAgentRequest::SetTimeout, TaskAgentRequest::SendRequest};
    const QList<int> tunnelled{TaskAgentRequest::SetTimeout, TaskAgentRequest::OpenWS,
                               TaskAgentRequest::SendWSMessage};
    QTest::newRow("defaults") << 40 << 0 << QString() << direct << 40000;
    QTest::newRow("proxy url") << 40 << 0 << "wss://proxy.example/ws" << tunnelled << 40000;
    QTest::newRow("no limit and the network time-out off")
        << 0 << 0 << QString() << QList<int>{TaskAgentRequest::SendRequest} << 0;
    QTest::newRow("no limit: the network time-out") << 0 << 60000 << QString() << direct << 60000;
    QTest::newRow("negative limit: the network time-out")
        << -5 << 30000 << QString() << direct << 30000;
    QTest::newRow("own limit wins") << 1 << 60000 << QString() << direct << 1000;
    // the milliseconds of 2147484 s and more would wrap to a negative, disabled time-out
    QTest::newRow("longest limit") << 2147483 << 30000 << QString() << direct << 2147483000;
    QTest::newRow("limit beyond the longest: the longest")
        << 2147484 << 30000 << QString() << direct << 2147483000;
    QTest::newRow("largest int: the longest")
        << std::numeric_limits<int>::max() << 0 << "wss://proxy.example/ws" << tunnelled
        << 2147483000;
}

void TestTaskAgentRequest::defaultSteps()
{
    QFETCH(int, timeout);
    QFETCH(int, globalTimeout);
    QFETCH(QString, wsProxyUrl);

    NetworkRequest::setGlobalTransferTimeout(globalTimeout);
    TaskAgentRequest::Params params;
    QCOMPARE(params.timeout, 40);
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl = wsProxyUrl;
    params.timeout = timeout;
    Outcome outcome;
    ProbeRequest task(params, &outcome);
    QTEST(task.getDefaultSteps(), "steps");
    QCOMPARE(task.hasWsProxy(), !wsProxyUrl.isEmpty());

    const NetworkRequest::Params request = task.createRequestParams();
    QTEST(request.transferTimeout, "limit");
    QCOMPARE(request.operation, NetworkRequest::POST);
    QVERIFY(request.ignoreSslErrors);
    QCOMPARE(request.url, QUrl(QStringLiteral("https://agent.example/sso")));
    QCOMPARE(request.data, ProbeBody);
}

void TestTaskAgentRequest::requestText_data()
{
    QTest::addColumn<QString>("agentUrl");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("ursi");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("port, query and fragment are not sent")
        << "https://agent.example:8443/api/v1/sso?x=1#top" << QString() << QString()
        << expectedText("/api/v1/sso", "agent.example", "", "");
    QTest::newRow("no path: the root") << "https://agent.example:8443" << QString() << QString()
                                       << expectedText("/", "agent.example", "", "");
    QTest::newRow("session ids") << "https://agent.example/sso"
                                 << "gusid-1"
                                 << "ursi-2"
                                 << expectedText("/sso", "agent.example", "gusid-1", "ursi-2");
    QTest::newRow("only the second id") << "https://agent.example/sso" << QString() << "ursi-2"
                                        << expectedText("/sso", "agent.example", "", "ursi-2");
    QTest::newRow("path decoded") << "https://agent.example/a%20b/c" << QString() << QString()
                                  << expectedText("/a b/c", "agent.example", "", "");
}

// The request reaches the agent as raw text; the proxy sees it byte for byte.
void TestTaskAgentRequest::requestText()
{
    QFETCH(QString, agentUrl);
    QFETCH(QString, gusid);
    QFETCH(QString, ursi);

    TestWsScript script;
    script.replies = {OkReply};
    proxy.setScript(script);
    QSignalSpy received(&proxy, &TestWsProxy::messageReceived);

    TaskAgentRequest::Params params;
    params.agentUrl = agentUrl;
    params.wsProxyUrl = proxy.url().toString();
    params.gusid = gusid;
    params.ursi = ursi;
    const Outcome outcome = run(params);
    QCOMPARE(outcome.result, 1);
    QCOMPARE(received.size(), 1);
    QTEST(received.at(0).at(0).toByteArray(), "expected");
}

void TestTaskAgentRequest::tunnelled_data()
{
    QTest::addColumn<TestWsScript>("script");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("responses");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logLine");

    TestWsScript one;
    one.replies = {OkReply};
    QTest::newRow("one message") << one << 5 << 1 << 1 << 200 << QByteArray("{\"ok\":true}")
                                 << "Socket State changed: 3";

    TestWsScript two;
    two.replies = TestWsScript::split(OkReply, {30});
    two.intervalMs = 100;
    QTest::newRow("reply split over two messages")
        << two << 5 << 1 << 1 << 200 << QByteArray("{\"ok\":true}") << "RECEIVED:";

    TestWsScript bytes;
    QList<int> cuts;
    for (int i = 1; i < OkReply.size(); ++i)
        cuts << i;
    bytes.replies = TestWsScript::split(OkReply, cuts);
    QTest::newRow("a message per byte")
        << bytes << 5 << 1 << 1 << 200 << QByteArray("{\"ok\":true}") << "RECEIVED:";

    const QByteArray noLength = "HTTP/1.0 200 OK\r\nServer: agent\r\n\r\n{\"ok\":1}";
    TestWsScript empty;
    empty.replies = {noLength};
    empty.emptyMessageAfter = true;
    QTest::newRow("no length, then an empty message")
        << empty << 5 << 1 << 1 << 200 << QByteArray("{\"ok\":1}") << "RECEIVED:";

    TestWsScript noLengthClosed;
    noLengthClosed.replies = {noLength};
    noLengthClosed.closeAfter = true;
    QTest::newRow("no length, then the socket closes")
        << noLengthClosed << 5 << 102 << 0 << -1 << QByteArray() << "Socket State changed: 0";

    TestWsScript cut;
    cut.replies = {OkReply.left(OkReply.size() - 3)};
    cut.closeAfter = true;
    QTest::newRow("socket closed before the end")
        << cut << 5 << 102 << 0 << -1 << QByteArray() << "Socket State changed: ";

    TestWsScript refused;
    refused.refuse = true;
    QTest::newRow("upgrade refused while opening")
        << refused << 5 << 102 << 0 << -1 << QByteArray() << "Socket State changed: 0";

    TestWsScript closedAtOnce;
    closedAtOnce.closeOnConnect = true;
    QTest::newRow("closed right after the handshake")
        << closedAtOnce << 5 << 102 << 0 << -1 << QByteArray() << "Socket State changed: ";

    QTest::newRow("silence: the time limit")
        << TestWsScript() << 1 << 101 << 0 << -1 << QByteArray() << "Task timeout";

    TestWsScript garbage;
    garbage.replies = {"SSH-2.0-OpenSSH_9.2\r\n"};
    QTest::newRow("not HTTP") << garbage << 5 << 100 << 1 << 0 << QByteArray()
                              << "SSH-2.0-OpenSSH_9.2";

    TestWsScript error;
    error.replies = {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"};
    QTest::newRow("agent error") << error << 5 << 100 << 1 << 500 << QByteArray("oops")
                                 << "RECEIVED:";
}

void TestTaskAgentRequest::tunnelled()
{
    QFETCH(TestWsScript, script);
    QFETCH(int, timeout);
    QFETCH(QString, logLine);

    proxy.setScript(script);
    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl = proxy.url().toString();
    params.timeout = timeout;

    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = run(params);
    QTEST(outcome.result, "result");
    QCOMPARE(outcome.finishedCount, 1);
    QVERIFY(outcome.deleted);
    QTEST(outcome.responses, "responses");
    QTEST(outcome.status, "status");
    QTEST(outcome.body, "body");
    QVERIFY2(!log.linesContaining(logLine).isEmpty(), qPrintable(log.lines().join('\n')));
    if (outcome.result == TaskAgentRequest::Timeout) {
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(log.linesContaining(QStringLiteral("Timeout - 1000 msecs")).size(), 1);
    }
    if (!script.refuse)
        QVERIFY(!proxy.messages().isEmpty() || script.closeOnConnect);
}

// A message after the reply finds the task finished: only the error line, no second result.
void TestTaskAgentRequest::lateMessage()
{
    TestWsScript script;
    script.replies = {OkReply, "HTTP/1.0 500 Late\r\nContent-Length: 0\r\n\r\n"};
    proxy.setScript(script);
    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl = proxy.url().toString();
    const Outcome outcome = run(params);
    QCOMPARE(outcome.result, 1);
    QCOMPARE(outcome.responses, 1);
    QCOMPARE(outcome.finishedCount, 1);
    QTRY_COMPARE(log.linesContaining(QStringLiteral("Received SSA/SSO web socket message, but "
                                                    "TaskAgentRequest object is already gone"))
                     .size(),
                 1);
    QCOMPARE(log.linesContaining(QStringLiteral("500 Late")).size(), 0);
}

void TestTaskAgentRequest::boundedReply_data()
{
    QTest::addColumn<QList<RawWsStep>>("script");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("responses");
    QTest::addColumn<int>("status");

    const quint64 bound = quint64(HttpParser::MaxBodySize);
    const QByteArray piece(64 * 1024, 'x');
    const auto endless = [](const QByteArray &bytes) {
        RawWsStep step;
        step.bytes = bytes;
        step.repeat = RawWsStep::Forever;
        return step;
    };
    const int closed = TaskAgentRequest::WSError;

    // the proxy announces a frame and sends its payload for as long as the client reads it
    QTest::newRow("one frame of 1.9 GB")
        << QList<RawWsStep>{{RawWsServer::frameHeader(RawWsServer::Binary, 1900000000ull)},
                            endless(piece)}
        << closed << 0 << -1;
    QTest::newRow("one frame a byte over the bound")
        << QList<RawWsStep>{{RawWsServer::frameHeader(RawWsServer::Binary, bound + 1)},
                            endless(piece)}
        << closed << 0 << -1;
    QTest::newRow("continuation frames without end")
        << QList<RawWsStep>{{RawWsServer::binary(piece, false)},
                            endless(RawWsServer::frame(RawWsServer::Continuation, piece, false))}
        << closed << 0 << -1;

    // messages each far below the bound, adding up past it: the parser refuses the reply
    const int refused = Task::Failure;
    QTest::newRow("a body over the bound in many messages")
        << QList<RawWsStep>{{RawWsServer::binary("HTTP/1.0 200 OK\r\n"
                                                 "Content-Length: 1000000000\r\n\r\n")},
                            endless(RawWsServer::binary(piece))}
        << refused << 1 << 0;
    QTest::newRow("a body without a length in many messages")
        << QList<RawWsStep>{{RawWsServer::binary("HTTP/1.0 200 OK\r\n\r\n")},
                            endless(RawWsServer::binary(piece))}
        << refused << 1 << 0;
    QTest::newRow("a chunked body without end")
        << QList<RawWsStep>{{RawWsServer::binary("HTTP/1.1 200 OK\r\n"
                                                 "Transfer-Encoding: chunked\r\n\r\n")},
                            endless(RawWsServer::binary("10000\r\n" + piece + "\r\n"))}
        << refused << 1 << 0;
    QTest::newRow("headers without end")
        << QList<RawWsStep>{{RawWsServer::binary("HTTP/1.0 200 OK\r\n")},
                            endless(RawWsServer::binary("X-Pad: " + piece + "\r\n"))}
        << refused << 1 << 0;
}

// A proxy may send without end, in one frame, in frames of one message or in many messages:
// the task ends with a failure as soon as the reply passes the parser's bound, and what this
// process keeps of it stays near that bound.
void TestTaskAgentRequest::boundedReply()
{
    QFETCH(QList<RawWsStep>, script);
    QFETCH(int, result);

    RawWsServer server;
    server.setScript(script);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl = server.url().toString();
    // far beyond what the bound takes on a busy machine: the bound, not the limit, ends it
    params.timeout = 120;

    ResidentSize memory;
    QVERIFY2(memory.restart(), "the resident size is read from /proc/self/status after a reset "
                               "of its peak through /proc/self/clear_refs");
    const Outcome outcome = run(params, 150000);
    const qint64 growth = memory.peakGrowth();

    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(outcome.result, result);
    QVERIFY(outcome.deleted);
    QTEST(outcome.responses, "responses");
    QTEST(outcome.status, "status");
    QVERIFY(outcome.body.isNull());
    QVERIFY(log.linesContaining(QStringLiteral("Task timeout")).isEmpty());
    if (result == TaskAgentRequest::WSError) {
        const QStringList closing = log.linesContaining(
            QStringLiteral("Socket closed: %1").arg(int(QWebSocketProtocol::CloseCodeTooMuchData)));
        QVERIFY2(!closing.isEmpty(), qPrintable(log.linesContaining("Socket").join('\n')));
    }
    const qint64 allowed =
        HttpParser::MaxBodySize + 64 * 1024 * 1024 + ResidentSize::SanitizerSlack;
    QVERIFY2(growth < allowed, qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
}

// The reason of a close frame is the peer's text, and is masked as its messages are.
void TestTaskAgentRequest::closeReasonMasked()
{
    RawWsServer server;
    server.setScript({{RawWsServer::frame(
        RawWsServer::Close,
        QByteArray("\x0f\xa0", 2) + "bye token=LEAKCR1 https://u:LEAKCR2@127.0.0.1/x")}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl = server.url().toString();
    const Outcome outcome = run(params);

    QCOMPARE(outcome.finishedCount, 1);
    const QStringList closing = log.linesContaining(QStringLiteral("Socket closed: 4000"));
    QVERIFY2(!closing.isEmpty(), log.contents().constData());
    QVERIFY2(closing.first().contains("bye token=*****"), qPrintable(closing.first()));
    QVERIFY2(!log.contents().contains("LEAKCR"), log.contents().constData());
}

// The proxy's certificate is self-signed: the error is logged and ignored.
void TestTaskAgentRequest::tls()
{
    TestWsProxy secure(TestWsProxy::Tls);
    QVERIFY2(secure.start(), qPrintable(secure.errorString()));
    TestWsScript script;
    script.replies = {OkReply};
    secure.setScript(script);
    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl = secure.url().toString();
    const Outcome outcome = run(params);
    QCOMPARE(outcome.result, 1);
    QCOMPARE(secure.messages().size(), 1);
    QVERIFY2(!log.linesContaining(QStringLiteral("SSL errors total: ")).isEmpty(),
             qPrintable(log.lines().join('\n')));
    QVERIFY(!log.linesContaining(QStringLiteral("SSL errors are ignored!")).isEmpty());
}

// The socket goes the way the application's proxy settings say for a TCP connection to the
// proxy URL; here an HTTP proxy on a closed port of 127.0.0.1. Qt never proxies a loopback
// address, so the proxy URL names a host that only that proxy would resolve.
void TestTaskAgentRequest::networkProxyFromFactory()
{
    class Factory : public QNetworkProxyFactory
    {
    public:
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
        {
            queries << query;
            return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1)};
        }
        QList<QNetworkProxyQuery> queries;
    };
    auto *factory = new Factory;
    QNetworkProxyFactory::setApplicationProxyFactory(factory);

    const QUrl wsProxyUrl(QStringLiteral("ws://ws-proxy.invalid:8080/agent"));
    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl = wsProxyUrl.toString();
    const Outcome outcome = run(params);
    const QList<QNetworkProxyQuery> queries = factory->queries;
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);

    QVERIFY2(outcome.result == TaskAgentRequest::WSError, qPrintable(log.lines().join('\n')));
    QVERIFY(!queries.isEmpty());
    QCOMPARE(queries.first().queryType(), QNetworkProxyQuery::TcpSocket);
    QCOMPARE(queries.first().url(), wsProxyUrl);
    const QStringList open = log.linesContaining(QStringLiteral("ws open, proxy ["));
    QCOMPARE(open.size(), 1);
    QVERIFY2(open.first().contains(QStringLiteral("HttpProxy")), qPrintable(open.first()));
    QVERIFY2(open.first().contains(QStringLiteral("127.0.0.1")), qPrintable(open.first()));
    QVERIFY2(open.first().contains(wsProxyUrl.toString()), qPrintable(open.first()));
}

// The broker's WebSocket address may carry the agent's user, password, ticket and fragment; the
// line that names it goes through the address rule, in debug mode or not.
void TestTaskAgentRequest::wsOpenLineMasked()
{
    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = QStringLiteral("https://agent.example/sso");
    params.wsProxyUrl =
        QStringLiteral("wss://wsu:LEAKWS1@127.0.0.1:1/ws?token=LEAKWS2&LEAKWS3#LEAKWS4");
    const Outcome outcome = run(params);
    QCOMPARE(outcome.result, int(TaskAgentRequest::WSError));
    const QStringList open = log.linesContaining(QStringLiteral("ws open, proxy ["));
    QCOMPARE(open.size(), 1);
    QVERIFY2(open.first().contains(
                 QStringLiteral("url [wss://*****@127.0.0.1:1/ws?token=*****&*****#*****]")),
             qPrintable(open.first()));
    QVERIFY2(!log.contents().contains("LEAKWS"), log.contents().constData());
}

void TestTaskAgentRequest::direct_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("responses");

    QTest::newRow("200") << TestReply::json("{\"ok\":true}") << "gusid-7" << 1 << 200 << 1;
    QTest::newRow("500") << TestReply::withStatus(500, "oops") << QString() << 100 << 500 << 1;
    // a reply without a status reads as status 0
    QTest::newRow("connection closed") << TestReply::close() << QString() << 100 << 0 << 1;
    // an answer past the bound of a record is not taken, and its status with it
    QTest::newRow("answer past the bound") << TestReply::json(
        "\"" + QByteArray(int(TaskNetworkRequest::RecordReplyMaximumSize), 'x') + "\"")
                                           << QString() << 100 << 0 << 1;
}

void TestTaskAgentRequest::direct()
{
    QFETCH(TestReply, reply);
    QFETCH(QString, gusid);

    TestBroker agent(TestBroker::Https);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    agent.addRoute("POST", QStringLiteral("/api/sso"), reply);

    LogCapture log;
    TaskAgentRequest::Params params;
    params.agentUrl = agent.url(QStringLiteral("/api/sso")).toString();
    params.gusid = gusid;
    params.ursi = QStringLiteral("ursi-3");
    const Outcome outcome = run(params);
    QTEST(outcome.result, "result");
    QCOMPARE(outcome.finishedCount, 1);
    QVERIFY(outcome.deleted);
    QTEST(outcome.status, "status");
    QTEST(outcome.responses, "responses");

    const TestRequest request = agent.requests().last();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.body, ProbeBody);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(request.header("X-SLVN-GUSID"), gusid.toLatin1());
    QCOMPARE(request.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(request.header("X-SLVN-URSI"), QByteArray("ursi-3"));
    QVERIFY(!log.linesContaining(QStringLiteral("Timeout - 40000 msecs")).isEmpty());
}

void TestTaskAgentRequest::getHttpCode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("warning");

    QTest::newRow("status line") << "HTTP/1.1 201 Created\r\nX: y\r\n" << 201 << QString();
    QTest::newRow("lower case, extra spaces") << "http/1.0   404  Not Found\n" << 404 << QString();
    QTest::newRow("code not a number") << "HTTP/1.1 abc OK\n"
                                       << -1 << "Got message with wrong HTTP code";
    QTest::newRow("no code") << "HTTP/1.1\nServer: x" << -1 << "Got wrong HTTP message";
    QTest::newRow("not HTTP/1") << "HTTP/2 200\n" << -1 << "Got message with wrong HTTP version";
    QTest::newRow("empty") << QString() << -1 << "Got message with wrong HTTP version";
}

void TestTaskAgentRequest::getHttpCode()
{
    QFETCH(QString, text);
    QFETCH(QString, warning);

    LogCapture log;
    Outcome outcome;
    ProbeRequest task(TaskAgentRequest::Params(), &outcome);
    QTEST(task.getHttpCode(text), "code");
    if (warning.isEmpty())
        QCOMPARE(log.lines(), QStringList());
    else
        QCOMPARE(log.linesContaining(warning).size(), 1);
}

QTEST_GUILESS_MAIN(TestTaskAgentRequest)
#include "tst_taskagentrequest.moc"
