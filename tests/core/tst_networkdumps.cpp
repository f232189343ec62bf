#include "networkrequest.h"
#include "networkrequestlogtext.h"

#include "logcapture.h"
#include "testbroker.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(NetworkRequest::Operation)
Q_DECLARE_METATYPE(NetworkRequest::DumpOptions)

namespace {

const int exchangeWait = 10000;

// Runs one exchange to its end; false when it did not finish in time.
bool run(NetworkRequest *request, const NetworkRequest::Params &params)
{
    QSignalSpy finished(request, &NetworkRequest::finished);
    if (!request->request(params))
        return false;
    return finished.count() == 1 || finished.wait(exchangeWait);
}

NetworkRequest::Params params(NetworkRequest::Operation operation, const QUrl &url,
                              const QByteArray &data = QByteArray())
{
    NetworkRequest::Params p;
    p.operation = operation;
    p.url = url;
    p.data = data;
    return p;
}

} // namespace

class TestNetworkDumps : public QObject
{
    Q_OBJECT

private slots:
    void beforeRequest();
    void exchangeDump_data();
    void exchangeDump();
    void requestBodyLine_data();
    void requestBodyLine();
    void headerMasking_data();
    void headerMasking();
    void emptyHeaderLists();
    void largeReplyBodyIsCutForTheLog();
    void replyErrorAndStatusLines_data();
    void replyErrorAndStatusLines();
    void replyDumpShowsLastHop();
    void bodyKeepsItsLineBreaks();

    void statusDescription_data();
    void statusDescription();
    void generalStatusTableIsComplete();
    void operationNames();
    void headerNames_data();
    void headerNames();
};

void TestNetworkDumps::beforeRequest()
{
    NetworkRequest request;
    QCOMPARE(request.dumpRequest(),
             QStringLiteral("Request ID (request): %1\nNo Request").arg(request.id()));
    QCOMPARE(request.dumpReply(),
             QStringLiteral("Request ID (reply): %1\nNo Reply").arg(request.id()));
}

void TestNetworkDumps::exchangeDump_data()
{
    QTest::addColumn<NetworkRequest::DumpOptions>("options");
    QTest::addColumn<bool>("requestBody");
    QTest::addColumn<bool>("replyBody");
    QTest::newRow("everything") << NetworkRequest::DumpOptions() << true << true;
    QTest::newRow("no request body")
        << NetworkRequest::DumpOptions(NetworkRequest::NoRequestBody) << false << true;
    QTest::newRow("no reply body")
        << NetworkRequest::DumpOptions(NetworkRequest::NoReplyBody) << true << false;
    QTest::newRow("neither body") << (NetworkRequest::NoRequestBody | NetworkRequest::NoReplyBody)
                                  << false << false;
}

void TestNetworkDumps::exchangeDump()
{
    QFETCH(NetworkRequest::DumpOptions, options);
    QFETCH(bool, requestBody);
    QFETCH(bool, replyBody);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("POST", "/login",
                    TestReply::json(R"({"token":"t"})", 201)
                        .header("Set-Cookie", "sid=canary-cookie-7f3a")
                        .header("x-auth-token", "canary-token-reply")
                        .header("Server", "nginx"));

    NetworkRequest request;
    NetworkRequest::Params p =
        params(NetworkRequest::POST, broker.url("/login?x=1"), R"({"password":"pw"})");
    p.headers.insert(QNetworkRequest::ContentTypeHeader,
                     QByteArray("application/json; charset=utf-8"));
    p.rawHeaders.insert("X-Custom", "visible");
    p.rawHeaders.insert("X-Auth-Token", "canary-token-7f3a");
    p.rawHeaders.insert("Authorization", "Negotiate canary");
    QVERIFY(run(&request, p));

    // the address through the one address rule: its query's value masked
    const QString url = broker.url("/login").toString() + QStringLiteral("?x=*****");
    const QString top = QStringLiteral("URL: %1\n"
                                       "Operation: POST\n"
                                       "Headers:\n")
                            .arg(url);
    const QString headers = QStringLiteral(" Content-Type: application/json; charset=utf-8\n"
                                           " Authorization: *****\n"
                                           " X-Auth-Token: *****\n"
                                           " X-Custom: visible");
    const QString body = requestBody ? QStringLiteral("\nBody: {\"password\":\"pw\"}") : QString();
    const QString block = top + headers + body;
    // the reply shows the request as the framework sent it: asked for an unpacked body, with the
    // length the framework added
    const QString sentBlock = top + QStringLiteral(" Accept-Encoding: identity\n") + headers
                              + QStringLiteral("\n Content-Length: 17") + body;

    const QString expectedRequest =
        QStringLiteral("Request ID (request): %1\n").arg(request.id()) + block;
    QCOMPARE(request.dumpRequest(options), expectedRequest);
    QCOMPARE(request.dumpRequestLines(options), expectedRequest.split(QLatin1Char('\n')));

    const QString expectedReply =
        QStringLiteral("Request ID (reply): %1\n").arg(request.id()) + QStringLiteral("REQUEST\n")
        + sentBlock
        + QStringLiteral("\nREPLY\n"
                         "URL: %1\n"
                         "No error\n"
                         "Code status: 201 (Created)\n"
                         "Headers:\n"
                         " Content-Type: application/json\n"
                         " Set-Cookie: *****\n"
                         " x-auth-token: *****\n"
                         " Server: nginx\n"
                         " Content-Length: 13\n")
              .arg(url)
        + (replyBody ? QStringLiteral("Body: {\"token\":\"t\"}") : QString());
    // line by line, so that a difference shows where it is
    QCOMPARE(request.dumpReply(options).split(QLatin1Char('\n')),
             expectedReply.split(QLatin1Char('\n')));
    QVERIFY(!request.dumpReply(options).contains(QLatin1String("canary")));
    QCOMPARE(request.dumpReplyLines(options), expectedReply.split(QLatin1Char('\n')));
}

// The lines of a dump are the dump's own: a body's line breaks stay inside the body's line.
void TestNetworkDumps::bodyKeepsItsLineBreaks()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    const QByteArray replyBody("{\n \"a\": 1\n}\n[2026-12-17 03:00:00.000 +0000] [ERROR] x");
    broker.addRoute("POST", "/login", TestReply::json(replyBody, 200));

    NetworkRequest request;
    QVERIFY(run(&request, params(NetworkRequest::POST, broker.url("/login"), "a\r\nb")));

    const QStringList sent = request.dumpRequestLines();
    QCOMPARE(sent.last(), QStringLiteral("Body: a\r\nb"));
    const QStringList received = request.dumpReplyLines();
    QCOMPARE(received.last(), QStringLiteral("Body: ") + QString::fromUtf8(replyBody));
    QCOMPARE(received.filter(QStringLiteral("Body: ")).size(), 2);
}

void TestNetworkDumps::requestBodyLine_data()
{
    QTest::addColumn<NetworkRequest::Operation>("operation");
    QTest::addColumn<NetworkRequest::DumpOptions>("options");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedLine"); // empty: no body line

    const NetworkRequest::DumpOptions none;
    QTest::newRow("GET") << NetworkRequest::GET << none << QByteArray("x") << QString();
    QTest::newRow("DELETE") << NetworkRequest::DELETE << none << QByteArray("x") << QString();
    QTest::newRow("HEAD") << NetworkRequest::HEAD << none << QByteArray("x") << QString();
    QTest::newRow("PUT") << NetworkRequest::PUT << none << QByteArray("put")
                         << QStringLiteral("Body: put");
    QTest::newRow("POST empty") << NetworkRequest::POST << none << QByteArray()
                                << QStringLiteral("Body: ");
    QTest::newRow("PATCH") << NetworkRequest::PATCH << none << QByteArray("p")
                           << QStringLiteral("Body: p");
    QTest::newRow("PATCH without body")
        << NetworkRequest::PATCH << NetworkRequest::DumpOptions(NetworkRequest::NoRequestBody)
        << QByteArray("p") << QString();
    QTest::newRow("zero byte ends the body")
        << NetworkRequest::POST << none << QByteArray("ab\0cd", 5) << QStringLiteral("Body: ab");
    QTest::newRow("UTF-8 body") << NetworkRequest::PUT << none << QByteArray("\xc3\xa9t\xc3\xa9")
                                << QString::fromUtf8("Body: \xc3\xa9t\xc3\xa9");

    // a record holds 64 KiB: of a longer body the line shows the start and says so before it
    const int bound = NetworkLogTextMaximum;
    const QByteArray filled(bound, 'a');
    QTest::newRow("body at the log bound")
        << NetworkRequest::POST << none << filled << QStringLiteral("Body: ") + filled;
    QTest::newRow("body past the log bound")
        << NetworkRequest::POST << none << filled + "b"
        << QStringLiteral("Body (the first %1 of %2 bytes): ").arg(bound).arg(bound + 1) + filled;
    QTest::newRow("cut before a character it would split")
        << NetworkRequest::POST << none
        << filled.left(bound - 1)
               + "\xc3\xa9"
                 "b"
        << QStringLiteral("Body (the first %1 of %2 bytes): ").arg(bound - 1).arg(bound + 2)
               + filled.left(bound - 1);
    QTest::newRow("zero byte before the bound")
        << NetworkRequest::POST << none << QByteArray("ab\0", 3) + filled + filled
        << QStringLiteral("Body: ab");
}

void TestNetworkDumps::requestBodyLine()
{
    QFETCH(NetworkRequest::Operation, operation);
    QFETCH(NetworkRequest::DumpOptions, options);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedLine);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("*", "/b", TestReply::ok("reply"));
    NetworkRequest request;
    NetworkRequest::Params p = params(operation, broker.url("/b"), body);
    p.headers.insert(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    QVERIFY(run(&request, p));

    const QString dump = request.dumpRequest(options);
    const QString replyRequestBlock =
        request.dumpReply(options).section(QLatin1String("\nREPLY\n"), 0, 0);
    if (expectedLine.isEmpty()) {
        QVERIFY2(dump.endsWith(QLatin1String(" Content-Type: text/plain")), qPrintable(dump));
        QVERIFY(!replyRequestBlock.contains(QLatin1String("Body:")));
    } else {
        QVERIFY2(dump.endsWith(QLatin1String("\n") + expectedLine), qPrintable(dump));
        QVERIFY(replyRequestBlock.endsWith(QLatin1String("\n") + expectedLine));
    }
}

void TestNetworkDumps::headerMasking_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("shown");
    QTest::newRow("X-Auth-Token") << QByteArray("X-Auth-Token") << false;
    QTest::newRow("x-auth-token") << QByteArray("x-auth-token") << false;
    QTest::newRow("X-AUTH-TOKEN") << QByteArray("X-AUTH-TOKEN") << false;
    QTest::newRow("AUTHORIZATION") << QByteArray("AUTHORIZATION") << false;
    QTest::newRow("Authorization") << QByteArray("Authorization") << false;
    QTest::newRow("Set-Cookie") << QByteArray("Set-Cookie") << false;
    QTest::newRow("set-cookie") << QByteArray("set-cookie") << false;
    QTest::newRow("name only begins with X-Auth-Token") << QByteArray("X-Auth-Token-Id") << true;
    QTest::newRow("Cookie") << QByteArray("Cookie") << false;
    QTest::newRow("cookie") << QByteArray("cookie") << false;
    QTest::newRow("X-SLVN-GUSID") << QByteArray("X-SLVN-GUSID") << true;
}

void TestNetworkDumps::headerMasking()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, shown);
    QCOMPARE(NetworkRequest::isLogSensHeader(name), shown);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/h", TestReply::ok().header(name, "reply-value"));
    NetworkRequest request;
    NetworkRequest::Params p = params(NetworkRequest::GET, broker.url("/h"));
    p.rawHeaders.insert(name, "request-value");
    QVERIFY(run(&request, p));

    const QString requestLine = QStringLiteral(" %1: %2").arg(
        QString::fromLatin1(name),
        shown ? QStringLiteral("request-value") : QStringLiteral("*****"));
    const QString replyLine =
        QStringLiteral(" %1: %2\n")
            .arg(QString::fromLatin1(name),
                 shown ? QStringLiteral("reply-value") : QStringLiteral("*****"));
    QVERIFY2(request.dumpRequest().endsWith(requestLine), qPrintable(request.dumpRequest()));
    const QString reply = request.dumpReply();
    QVERIFY2(reply.contains(requestLine + QLatin1String("\nREPLY\n")), qPrintable(reply));
    QVERIFY2(reply.contains(replyLine), qPrintable(reply));
}

// A reply of megabytes costs its dump no more than the log keeps of it.
void TestNetworkDumps::largeReplyBodyIsCutForTheLog()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QByteArray body(8 * 1024 * 1024, 'r');
    body[0] = '{';
    broker.addRoute("GET", "/big", TestReply::ok(body, "application/json"));
    NetworkRequest request;
    QVERIFY(run(&request, params(NetworkRequest::GET, broker.url("/big"))));
    QCOMPARE(request.replyData().size(), body.size());

    const QString dump = request.dumpReply();
    const int bound = NetworkLogTextMaximum;
    QVERIFY2(dump.endsWith(
                 QStringLiteral("\nBody (the first %1 of %2 bytes): ").arg(bound).arg(body.size())
                 + QString::fromLatin1(body.left(bound))),
             qPrintable(dump.left(2000)));
    QVERIFY(dump.size() < bound + 4096);
}

void TestNetworkDumps::emptyHeaderLists()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    TestReply bare = TestReply::ok("hello", QByteArray());
    bare.contentLength = false; // no header at all: the body ends with the connection
    broker.addRoute("GET", "/bare", bare);

    NetworkRequest request;
    QVERIFY(run(&request, params(NetworkRequest::GET, broker.url("/bare"))));
    QVERIFY2(request.dumpRequest().endsWith(QLatin1String("\nOperation: GET\nHeaders:")),
             qPrintable(request.dumpRequest()));
    QVERIFY2(
        request.dumpReply().endsWith(QLatin1String("Code status: 200 (OK)\nHeaders:\nBody: hello")),
        qPrintable(request.dumpReply()));
}

void TestNetworkDumps::replyErrorAndStatusLines_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<bool>("error");

    QTest::newRow("not found") << TestReply::withStatus(404, "gone")
                               << QStringLiteral("Code status: 404 (Not Found)") << true;
    QTest::newRow("unknown code") << TestReply::withStatus(299)
                                  << QStringLiteral("Code status: 299 ()") << false;
    QTest::newRow("nginx code") << TestReply::withStatus(499).header("Server", "nginx/1.22")
                                << QStringLiteral("Code status: 499 (Client Closed Request)")
                                << true;
    QTest::newRow("no reply at all")
        << TestReply::close() << QStringLiteral("Code status: NOT SET") << true;
}

void TestNetworkDumps::replyErrorAndStatusLines()
{
    QFETCH(TestReply, reply);
    QFETCH(QString, statusLine);
    QFETCH(bool, error);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/s", reply);
    NetworkRequest request;
    QVERIFY(run(&request, params(NetworkRequest::GET, broker.url("/s"))));

    const QString dump = request.dumpReply();
    const QNetworkReply *r = request.reply();
    const QString errorLine =
        error ? QStringLiteral("Error: %1 (%2)").arg(int(r->error())).arg(r->errorString())
              : QStringLiteral("No error");
    QVERIFY(error == (r->error() != QNetworkReply::NoError));
    QVERIFY2(dump.contains(QLatin1Char('\n') + errorLine + QLatin1Char('\n') + statusLine
                           + QLatin1String("\nHeaders:\n")),
             qPrintable(dump));
}

void TestNetworkDumps::replyDumpShowsLastHop()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("POST", "/form", TestReply::redirect(303, "/result"));
    broker.addRoute("GET", "/result", TestReply::ok("done"));

    NetworkRequest request;
    NetworkRequest::Params p = params(NetworkRequest::POST, broker.url("/form"), "field=1");
    p.headers.insert(QNetworkRequest::ContentTypeHeader,
                     QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(run(&request, p));

    // the request dump keeps the request as first built, under the operation now in force
    QVERIFY2(request.dumpRequest().contains(
                 QStringLiteral("URL: %1\nOperation: GET\n").arg(broker.url("/form").toString())),
             qPrintable(request.dumpRequest()));
    const QString reply = request.dumpReply();
    QVERIFY2(
        reply.contains(QStringLiteral("REQUEST\nURL: %1\nOperation: GET\nHeaders:\n"
                                      " Accept-Encoding: identity\n"
                                      " Content-Type: application/x-www-form-urlencoded\nREPLY\n")
                           .arg(broker.url("/result").toString())),
        qPrintable(reply));
    QVERIFY(reply.endsWith(QLatin1String("Body: done")));
}

void TestNetworkDumps::statusDescription_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("200") << 200 << QString() << QByteArray("OK");
    QTest::newRow("418") << 418 << QString() << QByteArray("I'm a teapot (Unused)");
    QTest::newRow("599") << 599 << QString() << QByteArray("Network Connect Timeout Error");
    QTest::newRow("451 from IIS") << 451 << QStringLiteral("Microsoft-IIS/10.0")
                                  << QByteArray("Unavailable For Legal Reasons");
    QTest::newRow("440 no server") << 440 << QString() << QByteArray();
    QTest::newRow("440 IIS") << 440 << QStringLiteral("Microsoft-IIS/10.0")
                             << QByteArray("Login Time-out");
    QTest::newRow("440 iis lower case")
        << 440 << QStringLiteral("microsoft-IIS/10.0") << QByteArray();
    QTest::newRow("449 HTTPAPI") << 449 << QStringLiteral("Microsoft-HTTPAPI/2.0")
                                 << QByteArray("Retry With");
    QTest::newRow("450 IIS") << 450 << QStringLiteral("Microsoft-IIS")
                             << QByteArray("Blocked by Windows Parental Controls");
    QTest::newRow("444 nginx") << 444 << QStringLiteral("nginx") << QByteArray("No Response");
    QTest::newRow("497 nginx") << 497 << QStringLiteral("nginx/1.22.1")
                               << QByteArray("HTTP Request Sent to HTTPS Port");
    QTest::newRow("444 Apache") << 444 << QStringLiteral("Apache") << QByteArray();
    QTest::newRow("218 Apache") << 218 << QStringLiteral("Apache/2.4.57 (Debian)")
                                << QByteArray("This is fine");
    QTest::newRow("509 Apache") << 509 << QStringLiteral("Apache")
                                << QByteArray("Bandwidth Limit Exceeded");
    QTest::newRow("509 nginx") << 509 << QStringLiteral("nginx") << QByteArray();
    QTest::newRow("prefix must begin the text")
        << 444 << QStringLiteral("my nginx") << QByteArray();
    QTest::newRow("99 nginx") << 99 << QStringLiteral("nginx") << QByteArray();
    QTest::newRow("600 Apache") << 600 << QStringLiteral("Apache") << QByteArray();
}

void TestNetworkDumps::statusDescription()
{
    QFETCH(int, code);
    QFETCH(QString, server);
    QFETCH(QByteArray, text);

    const TranslatableText description = NetworkRequest::getHttpStatusCodeDescr(code, server);
    QCOMPARE(description.noTr(), QString::fromUtf8(text));
    if (text.isEmpty())
        QVERIFY(description.isEqual(TranslatableText()));
    else
        QVERIFY(description.isEqual(TranslatableText("NetworkRequest", text)));
}

void TestNetworkDumps::generalStatusTableIsComplete()
{
    int known = 0;
    for (int code = 0; code < 1000; ++code) {
        if (!NetworkRequest::getHttpStatusCodeDescr(code, QString()).noTr().isEmpty())
            ++known;
    }
    QCOMPARE(known, 65);
}

void TestNetworkDumps::operationNames()
{
    const QStringList names = {"HEAD", "GET", "PUT", "POST", "PATCH", "DELETE"};
    for (int operation = 1; operation <= 6; ++operation)
        QCOMPARE(NetworkRequest::getOperationName(operation), names.at(operation - 1));

    LogCapture log;
    QVERIFY(log.isValid());
    QCOMPARE(NetworkRequest::getOperationName(7), QStringLiteral("UNKNOWN"));
    const QStringList lines = log.lines();
    QCOMPARE(lines, QStringList(QStringLiteral(
                        "FAILED NetworkRequest::Operation valueToKey index 7, value 0")));
    QVERIFY(log.contents().contains("[CRITICAL] FAILED NetworkRequest::Operation"));
}

void TestNetworkDumps::headerNames_data()
{
    QTest::addColumn<int>("header");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Content-Type") << int(QNetworkRequest::ContentTypeHeader)
                                  << QByteArray("Content-Type");
    QTest::newRow("Content-Length")
        << int(QNetworkRequest::ContentLengthHeader) << QByteArray("Content-Length");
    QTest::newRow("Location") << int(QNetworkRequest::LocationHeader) << QByteArray("Location");
    QTest::newRow("Last-Modified")
        << int(QNetworkRequest::LastModifiedHeader) << QByteArray("Last-Modified");
    QTest::newRow("Cookie") << int(QNetworkRequest::CookieHeader) << QByteArray("Cookie");
    QTest::newRow("Set-Cookie") << int(QNetworkRequest::SetCookieHeader)
                                << QByteArray("Set-Cookie");
    QTest::newRow("Content-Disposition")
        << int(QNetworkRequest::ContentDispositionHeader) << QByteArray("Content-Disposition");
    QTest::newRow("User-Agent") << int(QNetworkRequest::UserAgentHeader)
                                << QByteArray("User-Agent");
    QTest::newRow("Server") << int(QNetworkRequest::ServerHeader) << QByteArray("Server");
    QTest::newRow("If-Modified-Since")
        << int(QNetworkRequest::IfModifiedSinceHeader) << QByteArray();
    QTest::newRow("ETag") << int(QNetworkRequest::ETagHeader) << QByteArray();
}

void TestNetworkDumps::headerNames()
{
    QFETCH(int, header);
    QFETCH(QByteArray, name);
    QCOMPARE(NetworkRequest::getHeaderName(QNetworkRequest::KnownHeaders(header)), name);
}

QTEST_GUILESS_MAIN(TestNetworkDumps)
#include "tst_networkdumps.moc"
