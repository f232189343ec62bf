#include "taskserverconnect.h"

#include "brokerprofile.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "logcapture.h"
#include "loginroad.h"
#include "otheruser.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "tcpsocketowner.h"
#include "testbroker.h"
#include "webcallbacklistener.h"
#include "xvfbserver.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

// The web login in the user's own browser: the login task opens the broker's page through the
// desktop's "xdg-open", here a stub first on PATH that plays a browser. It takes the callback
// address from the page's query, sends its scripted requests to the loopback listener and
// records the replies, which the test then reads.

namespace {

const QString Token = QStringLiteral("canary-ext-tok-6d21");
// what another user of the machine posts in this user's place
const QString OtherToken = QStringLiteral("canary-other-tok-93fa");
const QString State = QStringLiteral("canary-state-e0b3");
const QString CallbackName = QStringLiteral("redirect_to");

// The browser stand-in. Requests are separated by "||"; within one, "~~" separates the packets
// sent with a pause between them; a request that ends in "^^" ends the sending side afterwards.
// A request that starts with "!other!" is sent by uid 65534 (through setpriv; the test runs as
// root). "!idle:N:K!" opens N connections that send nothing and waits until K of them are closed;
// its reply names those closed, by their order.
const char *const StubSource = R"PY(#!/usr/bin/python3
import json, os, socket, subprocess, sys, time, urllib.parse

SEND = r"""
import socket, sys, time

def send(port, request):
    reply = b""
    s = None
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        halfclose = request.endswith("^^")
        for i, packet in enumerate(request.rstrip("^").split("~~")):
            if i:
                time.sleep(0.4)
            s.sendall(packet.replace("\\r\\n", "\r\n").encode())
        if halfclose:
            s.shutdown(socket.SHUT_WR)
        s.settimeout(2)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        if not reply:
            reply = b"<closed>"
    except socket.timeout:
        reply += b"<no reply>"
    except OSError:
        reply += b"<closed>"
    finally:
        if s:
            s.close()
    return reply.decode("utf-8", "replace")

if sys.argv[0] == "-c":
    sys.stdout.write(send(int(sys.argv[1]), sys.argv[2]))
"""
exec(SEND)

def closed(s):
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True

url = sys.argv[1]
record = os.environ["SLVN_STUB_RECORD"]
script = os.environ["SLVN_STUB_SCRIPT"]
items = urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query, keep_blank_values=True)
port = urllib.parse.urlsplit(dict(items)[os.environ["SLVN_STUB_CALLBACK"]]).port
replies = []
idle = []
for request in script.split("||"):
    if request.startswith("!idle:"):
        count, wanted = (int(n) for n in request.strip("!").split(":")[1:])
        idle += [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(count)]
        deadline = time.time() + 30
        while True:
            gone = [i for i, s in enumerate(idle) if closed(s)]
            if len(gone) >= wanted or time.time() > deadline:
                break
            time.sleep(0.05)
        replies.append("<idle closed %s>" % ",".join(str(i) for i in gone))
    elif request.startswith("!other!"):
        other = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "/usr/bin/python3", "-c", SEND, str(port), request[7:]],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        replies.append(other.stdout.decode("utf-8", "replace")
                       or "<failed: %s>" % other.stderr.decode("utf-8", "replace"))
    else:
        replies.append(send(port, request))
time.sleep(0.3)
listening = True
try:
    socket.create_connection(("127.0.0.1", port), timeout=2).close()
except OSError:
    listening = False
for s in idle:
    s.close()
with open(record + ".part", "w") as f:
    json.dump({"url": url, "query": items, "port": port, "replies": replies,
               "listening": listening}, f)
os.rename(record + ".part", record)
)PY";

QString post(const QString &method, const QByteArray &body, bool split, bool withLength = true)
{
    QString head = method
                   + QStringLiteral(" / HTTP/1.1\\r\\nHost: localhost\\r\\n"
                                    "Content-Type: application/json\\r\\n");
    if (withLength)
        head += QStringLiteral("Content-Length: %1\\r\\n").arg(body.size());
    head += QStringLiteral("\\r\\n");
    return head + (split ? QStringLiteral("~~") : QString()) + QString::fromUtf8(body);
}

QString page(const QString &message)
{
    const QString html =
        QStringLiteral("<html><head><title>%1</title></head><body> %2</body></html>")
            .arg(QCoreApplication::applicationName(), message);
    return QStringLiteral("HTTP/1.0 200 OK \r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
                          "Content-Length: %1\r\nAccess-Control-Allow-Origin: *\r\n\r\n")
               .arg(html.toUtf8().size())
           + html;
}

const QString OptionsReply = QStringLiteral("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
                                            "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
                                            "Access-Control-Allow-Headers: Content-Type\r\n"
                                            "Content-Length: 0\r\n\r\n");
const QString Finished = QStringLiteral("Authentication finished. You can close this tab.");
const QString ParseError = QStringLiteral("Data parsing error. You can close this tab.");

const QByteArray goodBody = R"({"username":"erin","token":")" + Token.toUtf8() + R"("})";
const QByteArray otherBody = R"({"username":"mallory","token":")" + OtherToken.toUtf8() + R"("})";

} // namespace

class TestTaskServerConnectExternal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void browser_data();
    void browser();
    void listenerCannotListen();
    void listenerBounds();

private:
    Server *makeServer();
    QJsonObject waitForRecord();

    QTemporaryDir dir;
    SettingsFile settingsFile;
    TestBroker broker;
    RecordingShell shell;
    Servers *registry = nullptr;
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
    QString recordPath;
};

void TestTaskServerConnectExternal::initTestCase()
{
    // every refusal in full, so that each row counts its own (the bound on them is tested with
    // the owner lookup)
    setRefusalLogIntervalForTesting(std::chrono::milliseconds(0));
    QVERIFY(dir.isValid());
    QVERIFY(settingsFile.isValid());
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    ShellAccess::setInstance(&shell);

    QVERIFY(QDir().mkpath(dir.filePath("bin")));
    QFile stub(dir.filePath("bin/xdg-open"));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write(StubSource);
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY2(QFile::exists("/usr/bin/python3"), "the browser stand-in needs /usr/bin/python3");
    qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ":" + qgetenv("PATH"));
    qputenv("SLVN_STUB_CALLBACK", CallbackName.toUtf8());
    // the desktop's own browser choice would win over xdg-open
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    TaskServerConnect::setExternalWebLoginForTesting(true);
}

void TestTaskServerConnectExternal::init()
{
    registry = new Servers;
    log = new LogCapture;
    QVERIFY(log->isValid());
    Settings::getInstance()->setNotSecureWarning(false);
    static int serial = 0;
    recordPath = dir.filePath(QStringLiteral("record-%1.json").arg(++serial));
    qputenv("SLVN_STUB_RECORD", QFile::encodeName(recordPath));
}

void TestTaskServerConnectExternal::cleanup()
{
    // neither the posted token nor the state of the page's address reaches the log
    const QStringList leaks = log->leakedSecrets({Token, State, OtherToken});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    for (Dialog *left : DialogDriver::findAll("Dialog"))
        left->close();
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    WebCallbackListener::setIdleTimeoutForTesting(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Server *TestTaskServerConnectExternal::makeServer()
{
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    profile->install();
    profile->answer(
        SelvarineRestApi::AuthSettings,
        TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})"));
    const QString loginPage =
        broker.url(QStringLiteral("/sso/login?state=%1&lang=en").arg(State)).toString();
    profile->answer(SelvarineRestApi::ServerAuths,
                    TestReply::json(R"([{"authId":6,"auth":"Company SSO","authSmallName":"W",)"
                                    R"("type":"OIDCAuth","authMeta":{"webAuth":")"
                                    + loginPage.toUtf8() + R"(","redirectUri":")"
                                    + broker.url("/sso/done").toString().toUtf8()
                                    + R"(","client_callback":")" + CallbackName.toUtf8()
                                    + R"("}}])"));
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"));
    Server *server = registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         profile->baseUrl().toString(), true);
    server->setAuth(QStringLiteral("Company SSO"));
    return server;
}

QJsonObject TestTaskServerConnectExternal::waitForRecord()
{
    if (!QTest::qWaitFor([this] { return QFile::exists(recordPath); }, 20000))
        return QJsonObject();
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

void TestTaskServerConnectExternal::browser_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expectedReplies");
    QTest::addColumn<bool>("listeningAfter");
    // what the user does afterwards: "cancel" the busy dialog, or answers for the login road
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("expectedResult");
    // the idle time-out of the listener's connections; 0: the production one
    QTest::addColumn<int>("idleMs");

    const QString ok = page(Finished);
    QTest::newRow("pre-flight, then the POST")
        << QStringLiteral("OPTIONS / HTTP/1.1\\r\\nHost: localhost\\r\\n"
                          "Access-Control-Request-Method: POST\\r\\n\\r\\n||")
               + post("POST", goodBody, false)
        << QStringList{OptionsReply, ok} << false << QStringList{} << 1 << 0;
    QTest::newRow("POST with its body in a later packet")
        << post("POST", goodBody, true) << QStringList{ok} << false << QStringList{} << 1 << 0;
    QTest::newRow("lower-case method")
        << post("post", goodBody, false) << QStringList{ok} << false << QStringList{} << 1 << 0;
    QTest::newRow("POST without a length, body in the same packet")
        << post("POST", goodBody, false, false) << QStringList{ok} << false << QStringList{} << 1
        << 0;
    // The declared length is never reached: what has arrived when the browser stops sending is
    // the body. The login goes on; the socket closes both ways at the peer's end, so the page
    // does not reach it.
    QTest::newRow("POST whose sender stops short of its length")
        << QStringLiteral("POST / HTTP/1.1\\r\\nContent-Length: 500\\r\\n\\r\\n~~")
               + QString::fromUtf8(goodBody) + QStringLiteral("^^")
        << QStringList{"<closed>"} << false << QStringList{} << 1 << 0;
    QTest::newRow("method without a space: no reply")
        << QStringLiteral("POST/ HTTP/1.1\\r\\nContent-Length: 2\\r\\n\\r\\n{}")
        << QStringList{"<no reply>"} << true << QStringList{"cancel"} << 101 << 0;
    QTest::newRow("GET: no reply")
        << QStringLiteral("GET / HTTP/1.1\\r\\n\\r\\n") << QStringList{"<no reply>"} << true
        << QStringList{"cancel"} << 101 << 0;
    QTest::newRow("no blank line: no reply")
        << QStringLiteral("POST / HTTP/1.1\\r\\nContent-Length: 2\\r\\n{}")
        << QStringList{"<no reply>"} << true << QStringList{"cancel"} << 101 << 0;
    QTest::newRow("body over 64 KiB: closed without a reply")
        << post("POST", R"({"username":"erin","token":")" + QByteArray(70000, 'x') + "\"}", false)
        << QStringList{"<closed>"} << true << QStringList{"cancel"} << 101 << 0;
    QTest::newRow("unparsable body")
        << post("POST", "not json at all", false) << QStringList{page(ParseError)} << false
        << QStringList{"box Cancel"} << 101 << 0;
    QTest::newRow("empty token") << post("POST", R"({"username":"erin","token":""})", false)
                                 << QStringList{page(ParseError)} << false
                                 << QStringList{"dialog cancel"} << 101 << 0;
    // Another user of the machine connects first and posts a login of its own: the connection
    // is closed unread, and this user's browser still logs in.
    QTest::newRow("another user's POST first")
        << QStringLiteral("!other!") + post("POST", otherBody, false) + QStringLiteral("||")
               + post("POST", goodBody, false)
        << QStringList{"<closed>", ok} << false << QStringList{} << 1 << 0;
    QTest::newRow("another user's idle connection and pre-flight")
        << QStringLiteral("!other!||!other!OPTIONS / HTTP/1.1\\r\\n\\r\\n||")
               + post("POST", goodBody, false)
        << QStringList{"<closed>", "<closed>", ok} << false << QStringList{} << 1 << 0;
    // More silent connections than the bound: the ones silent longest are closed, and a browser
    // that comes afterwards is still served.
    const int most = WebCallbackListener::MaxConnections;
    QTest::newRow("too many idle connections")
        << QStringLiteral("!idle:%1:2!||").arg(most + 2) + post("POST", goodBody, false)
        << QStringList{"<idle closed 0,1>", ok} << false << QStringList{} << 1 << 0;
    QTest::newRow("a silent connection is closed after the idle time")
        << QString() << QStringList{"<closed>"} << true << QStringList{"cancel"} << 101 << 300;
    QTest::newRow("idle time, then the browser")
        << QStringLiteral("!idle:3:3!||") + post("POST", goodBody, false)
        << QStringList{"<idle closed 0,1,2>", ok} << false << QStringList{} << 1 << 300;
}

void TestTaskServerConnectExternal::browser()
{
    QFETCH(QString, script);
    QFETCH(QStringList, expectedReplies);
    QFETCH(bool, listeningAfter);
    QFETCH(QStringList, actions);
    QFETCH(int, expectedResult);
    QFETCH(int, idleMs);

    if (script.contains(QLatin1String("!other!")))
        SLVN_NEEDS_ROOT("a connection of another user (setpriv --reuid 65534) needs root");
    WebCallbackListener::setIdleTimeoutForTesting(idleMs);
    qputenv("SLVN_STUB_SCRIPT", script.toUtf8());
    Server *server = makeServer();
    const LoginRun run = LoginRun::start(server);
    const QString busyText = QStringLiteral("Authentication in external browser...");
    QVERIFY2(
        QTest::qWaitFor(
            [&busyText] { return DialogDriver::waitForOperationDialog(100).text() == busyText; },
            10000),
        qPrintable(run.describe()));

    const QJsonObject record = waitForRecord();
    QVERIFY2(!record.isEmpty(), "the browser stand-in left no record: was xdg-open called?");
    // the page's own query items stay, the callback comes after them
    const QJsonArray query = record.value("query").toArray();
    QCOMPARE(query.size(), 3);
    QCOMPARE(query.at(0).toArray().at(1).toString(), State);
    QCOMPARE(query.at(1).toArray().at(0).toString(), QStringLiteral("lang"));
    QCOMPARE(query.at(2).toArray().at(0).toString(), CallbackName);
    const int port = record.value("port").toInt();
    // the listener's own address, not a name that may mean [::1] first
    QCOMPARE(query.at(2).toArray().at(1).toString(),
             QStringLiteral("http://127.0.0.1:%1").arg(port));
    QVERIFY(QUrl(record.value("url").toString()).path().endsWith("/sso/login"));

    QStringList replies;
    for (const QJsonValue &reply : record.value("replies").toArray())
        replies.append(reply.toString());
    QCOMPARE(replies, expectedReplies);
    QCOMPARE(record.value("listening").toBool(), listeningAfter);

    if (actions == QStringList{"cancel"}) {
        DialogDriver again = DialogDriver::waitForOperationDialog();
        QVERIFY(again.isValid());
        again.click(QDialogButtonBox::Cancel);
    } else if (!actions.isEmpty()) {
        const QStringList seen = run.drive(actions);
        QVERIFY2(seen.size() == 1 && !seen.first().startsWith("missing"),
                 qPrintable(seen.join('\n')));
    }
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), expectedResult);

    // the listener is gone with the login, and it never listened beyond 127.0.0.1
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(!probe.waitForConnected(1000));
    QTcpSocket probe6;
    probe6.connectToHost(QHostAddress::LocalHostIPv6, quint16(port));
    QVERIFY(!probe6.waitForConnected(1000));

    ServerConnection *connection = server->getConnection();
    if (expectedResult == 1) {
        QCOMPARE(connection->getToken(), Token);
        QCOMPARE(connection->getLogin(), QStringLiteral("erin"));
        const QList<TestRequest> lists = profile->requestsFor(SelvarineRestApi::Workplaces);
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists.at(0).header("X-Auth-Token"), Token.toUtf8());
        // the request as read and its body are logged with the token masked
        QCOMPARE(log->linesContaining(QStringLiteral("\"token\":\"*****\"")).size() >= 2, true);
    } else {
        QVERIFY(connection->getToken().isEmpty());
    }
    QCOMPARE(log->linesContaining(QStringLiteral("Open external URL [%1/sso/login?state=*****")
                                      .arg(broker.baseUrl().toString()))
                 .size(),
             1);
    QCOMPARE(log->linesContaining(QStringLiteral("refused: it belongs to user 65534")).size(),
             script.count(QLatin1String("!other!")));
}

void TestTaskServerConnectExternal::listenerCannotListen()
{
    qputenv("SLVN_STUB_SCRIPT", post("POST", goodBody, false).toUtf8());
    Server *server = makeServer();

    // No descriptor is left for the listener's socket while the login step starts it.
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    const LoginRun run = LoginRun::start(server);
    connect(run.task(), &Task::stepStarting, this, [](int step) {
        if (step != TaskServerConnect::RequestLogin)
            return;
        // below what is open already: no new descriptor at all until the step has ended
        rlimit tight{};
        ::getrlimit(RLIMIT_NOFILE, &tight);
        tight.rlim_cur = 4;
        ::setrlimit(RLIMIT_NOFILE, &tight);
    });
    connect(run.task(), &Task::stepFinished, this, [saved](int step) {
        if (step == TaskServerConnect::RequestLogin)
            ::setrlimit(RLIMIT_NOFILE, &saved);
    });
    const QStringList seen = run.drive({"box Cancel"});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(seen, QStringList{"box Connection error."});
    QCOMPARE(run.result(), 101);
    QCOMPARE(log->linesContaining(QStringLiteral("Can't listen: ")).size(), 1);
    // no browser was sent to a port nobody listens on
    QTest::qWait(500);
    QVERIFY(!QFile::exists(recordPath));
    QVERIFY(log->linesContaining(QStringLiteral("Open external URL")).isEmpty());
}

// The bounds the rows above make short or reach.
void TestTaskServerConnectExternal::listenerBounds()
{
    QCOMPARE(WebCallbackListener::MaxConnections, 16);
    QCOMPARE(WebCallbackListener::IdleTimeoutMs, 30000);
}

SLVN_XVFB_TEST_MAIN(TestTaskServerConnectExternal)

#include "tst_taskserverconnectexternal.moc"
