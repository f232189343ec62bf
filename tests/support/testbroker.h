#ifndef TESTBROKER_H
#define TESTBROKER_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <functional>
#include <memory>

class QSslCertificate;
class QSslKey;
class TestBrokerPrivate;

// The loopback test broker: a small HTTP/1.1 server (plain or TLS with a self-signed
// certificate) inside the test process, listening on 127.0.0.1 on a free port.
//
// A test describes what the broker answers as routes. A route matches a method and a path
// (exact, or a regular expression) and plays a scripted sequence of replies: each matching
// request takes the next reply, and the last reply repeats once the sequence is used up.
// Routes added later win over earlier ones, so a test can override one route of a loaded
// profile. A request that no route matches is answered "404 Not Found".
//
// Every request that reaches the broker is recorded (method, raw target, headers in wire
// order, body, arrival time), so tests assert what went over the wire, not only what the
// client reports.
//
// A whole broker profile can be described as data (see TestRoute::fromVariant) and loaded
// from a QVariant or JSON text with loadRoutes()/loadRoutesJson():
//
//   {"routes": [
//     {"method": "GET", "pattern": "/api/v[0-9]+/info",
//      "replies": [{"status": 503}, {"json": {"version": "4.1"}, "headers": [["Server",
//      "nginx"]]}]},
//     {"method": "POST", "path": "/api/login", "reply": {"status": 302, "location": "/next"}},
//     {"path": "/slow", "reply": {"body": "abcdef", "dripBytes": 2, "dripInterval": 100}}
//   ]}
//
// Note that Qt's HTTP client resends a request once or twice when the connection closes before
// any reply byte arrived, so a `close` reply may be asked for more than once.
//
//   TestBroker broker;
//   QVERIFY2(broker.start(), qPrintable(broker.errorString()));
//   broker.addRoute("GET", "/api/info", TestReply::json(R"({"version":"4.1"})"));
//   ... request broker.url("/api/info") ...
//   QCOMPARE(broker.requests().last().header("X-Auth-Token"), QByteArray("tok"));

typedef QList<QPair<QByteArray, QByteArray>> TestHeaderList;

// One scripted answer.
struct TestReply
{
    int status = 200;
    QByteArray reason;      // empty: the standard reason phrase of the status
    TestHeaderList headers; // written in this order, after the status line
    QByteArray body;
    bool contentLength = true;    // add "Content-Length" unless the headers carry one
    bool closeAfterReply = false; // close the connection once the reply is written

    int delayMs = 0;                // wait before writing anything
    int stallAfterHeadersMs = 0;    // wait between the headers and the body; -1: forever
    int dripBytes = 0;              // > 0: write the body in pieces of this size...
    int dripIntervalMs = 0;         // ...one piece every this many milliseconds
    bool closeWithoutReply = false; // after the delay, close the connection, writing nothing

    TestReply &header(const QByteArray &name, const QByteArray &value);

    static TestReply ok(const QByteArray &body = QByteArray(),
                        const QByteArray &contentType = "text/plain");
    static TestReply json(const QByteArray &body, int status = 200);
    static TestReply withStatus(int status, const QByteArray &body = QByteArray());
    // an empty contentType sends no "Content-Type" at all
    static TestReply withType(int status, const QByteArray &body, const QByteArray &contentType);
    static TestReply redirect(int status, const QByteArray &location); // empty: no Location
    static TestReply close(int delayMs = 0);

    // Keys: "status", "reason", "headers" (list of [name, value] pairs, or an object),
    // "body" (text), "json" (any JSON value, sent compact with "Content-Type:
    // application/json"), "location", "contentLength", "closeAfterReply", "delay",
    // "stallAfterHeaders", "dripBytes", "dripInterval", "close" (close without reply).
    static TestReply fromVariant(const QVariantMap &map);
};

// What one request looked like on the wire.
struct TestRequest
{
    QByteArray method;
    QByteArray target;      // the raw request target: path and query as sent
    QByteArray path;        // raw path, without the query
    QByteArray query;       // raw query, without "?"
    TestHeaderList headers; // as received, in order, names in their original case
    QByteArray body;
    QDateTime arrival;    // when the request was complete
    qint64 elapsedMs = 0; // milliseconds since the broker started, at arrival
    int connection = 0;   // serial number of the connection that carried it
    bool secure = false;
    bool matched = false; // a route answered it

    QByteArray header(const QByteArray &name) const; // first value, case-insensitive
    bool hasHeader(const QByteArray &name) const;
    QList<QByteArray> headerNames() const;
    QUrlQuery urlQuery() const;
};

// A connection that ended, whichever side closed it.
struct TestClosedConnection
{
    int connection = 0;    // serial number, as TestRequest::connection
    qint64 elapsedMs = 0;  // milliseconds since the broker started, when it was seen closed
    bool byBroker = false; // the broker closed it (a scripted close, or stop())
};

// A computed answer, for routes whose reply depends on the request.
typedef std::function<TestReply(const TestRequest &)> TestReplyHandler;

struct TestRoute
{
    QByteArray method;        // empty or "*": any method
    QString path;             // exact raw path (query excluded) or a regular expression
    bool pattern = false;     // path is a regular expression matched against the whole path
    QList<TestReply> replies; // played in order, the last one repeats; none: "204 No Content"
    TestReplyHandler handler; // used instead of replies when set

    // Keys: "method", "path" (exact) or "pattern" (regular expression), and "reply" (one
    // reply map) or "replies" (a list of reply maps).
    static TestRoute fromVariant(const QVariantMap &map);
};

class TestBroker : public QObject
{
    Q_OBJECT

public:
    enum Mode { Http, Https };
    Q_ENUM(Mode)

    explicit TestBroker(Mode mode = Http, QObject *parent = nullptr);
    ~TestBroker() override;

    // Listens on 127.0.0.1; port 0 takes a free one. False with errorString() on failure.
    bool start(quint16 port = 0);
    void stop();
    QString errorString() const;

    Mode mode() const;
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>" (or https)
    QUrl url(const QString &pathAndQuery) const;

    // The self-signed certificate an Https broker presents (created once per process).
    static QSslCertificate certificate();
    static QSslKey privateKey();

    void addRoute(const TestRoute &route);
    void addRoute(const QByteArray &method, const QString &path, const TestReply &reply);
    void addRoute(const QByteArray &method, const QString &path, const QList<TestReply> &replies);
    void addRoute(const QByteArray &method, const QString &path, const TestReplyHandler &handler);
    void addPatternRoute(const QByteArray &method, const QString &pattern, const TestReply &reply);
    // A list of route maps, or a map holding it under "routes". False on malformed input.
    bool loadRoutes(const QVariant &description);
    bool loadRoutesJson(const QByteArray &json);
    void clearRoutes();

    // Routes "<prefix>/1" ... "<prefix>/<hops>": each answers `status` with a Location to the
    // next one, the last with `finalLocation` (absolute, relative or of any scheme).
    // Returns the path of the first hop.
    QString addRedirectChain(const QString &prefix, int hops, int status,
                             const QByteArray &finalLocation);

    // The pages of a web login, under "/web", for the embedded web view:
    //   /web/redirect?<query>      302 to /web/intermediate?<query>
    //   /web/intermediate?<query>  an HTML page whose script, once the page has loaded, goes
    //                              on to /web/final?<query>
    //   /web/final                 `finalJson` as "application/json", whatever the query
    //   /web/empty                 an HTML page with an empty body (no bytes at all)
    //   /web/setcookie?value=<v>   sets the cookie "slvn_test=<v>" (letters, digits, "-", "_")
    //   /web/showcookie            a page whose body text is the Cookie header it received
    //   /web/spin                  a page whose script, once the page has loaded, runs an
    //                              endless loop
    //   /web/colour?rgb=<rrggbb>   a page filled with that background colour
    void addHtmlRoutes(const QByteArray &finalJson);

    QList<TestRequest> requests() const;
    int requestCount() const;
    TestRequest lastRequest() const;
    QList<TestRequest> requestsTo(const QByteArray &path) const;
    // Also starts the count of mostWaitingRequests() again.
    void clearRequests();
    // The most requests that had arrived and were still waiting for their reply at one time.
    int mostWaitingRequests() const;
    int connectionCount() const;
    // The connections seen closed so far, in the order they closed.
    QList<TestClosedConnection> closedConnections() const;
    bool isConnectionClosed(int connection) const;

signals:
    void requestReceived(const TestRequest &request);
    void connectionClosed(int connection);

private:
    Q_DISABLE_COPY(TestBroker)
    const std::unique_ptr<TestBrokerPrivate> d;
    friend class TestBrokerPrivate;
};

Q_DECLARE_METATYPE(TestReply)
Q_DECLARE_METATYPE(TestRequest)

#endif // TESTBROKER_H
