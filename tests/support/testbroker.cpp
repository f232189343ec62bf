/*
 * Plays scripted HTTP or HTTPS replies to clients on the loopback interface and records what they
 * sent. The server wraps each accepted socket in a connection object, which cuts requests out of
 * its byte buffer, gets the answer of the newest matching route from the private object, has the
 * request recorded and then writes head and body with the pauses the reply asks for. Routes,
 * request log and counters live in that private object, which all connections share. Connections
 * advance on socket signals and timers, so the broker's thread must keep its event loop turning.
 */
#include "testbroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The phrase is used only when a reply brings no reason of its own. An unlisted status gets a
// placeholder, so the status line still has its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 306:
        return "Switch Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// HTTP header names do not depend on case, so "content-length" and "Content-Length" are the same
// header.
bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeaderIn(const TestHeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            return true;
    }
    return false;
}

// The status line and headers of `reply`, as the broker writes them.
QByteArray serialisedHead(const TestReply &reply)
{
    const QByteArray statusLine =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    int size = statusLine.size() + 64;
    bool lengthGiven = false;
    bool connectionGiven = false;
    for (const auto &h : reply.headers) {
        // The 4 extra bytes are ": " and the line end.
        size += h.first.size() + h.second.size() + 4;
        // A length or transfer encoding given by the test wins, even when it does not fit the
        // body, so a test can script a wrong length. No second Content-Length is added next to it.
        lengthGiven = lengthGiven || sameName(h.first, "Content-Length")
                      || sameName(h.first, "Transfer-Encoding");
        connectionGiven = connectionGiven || sameName(h.first, "Connection");
    }
    QByteArray head;
    head.reserve(size);
    head += statusLine;
    for (const auto &h : reply.headers) {
        head += h.first;
        head += ": ";
        head += h.second;
        head += "\r\n";
    }
    // The length is that of the whole body, also for a HEAD request, where writeBody() leaves the
    // body out.
    if (reply.contentLength && !lengthGiven)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (reply.closeAfterReply && !connectionGiven)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// Either `error` is empty and both certificate and key are loaded, or `error` tells why they
// cannot be used.
struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
    QString error;
};

// One throw-away identity per process: generated rather than checked in, so that its
// validity period always starts at the machine's own "now".
const TlsIdentity &tlsIdentity()
{
    // The initialiser runs once, at the first use, and blocks until openssl has ended. A failure
    // is kept as well: later calls return the same error and do not try again.
    static const TlsIdentity identity = [] {
        TlsIdentity result;
        // The folder is deleted when the initialiser returns, so both files have to be read into
        // memory before that.
        QTemporaryDir dir;
        if (!dir.isValid()) {
            result.error = QStringLiteral("cannot create a temporary folder for the certificate");
            return result;
        }
        const QString keyPath = dir.filePath(QStringLiteral("broker.key"));
        const QString certPath = dir.filePath(QStringLiteral("broker.crt"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                       QStringLiteral("/O=Selvarine Test Broker/CN=127.0.0.1"),
                       QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                       QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            result.error =
                QStringLiteral("openssl could not create the test certificate: %1 %2")
                    .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
            return result;
        }
        QFile certFile(certPath);
        QFile keyFile(keyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("cannot read the generated test certificate");
            return result;
        }
        result.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        // The algorithm named here must match the key type in the openssl call above, or the key
        // loads as null.
        result.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
        if (result.certificate.isNull() || result.key.isNull())
            result.error = QStringLiteral("the generated test certificate or key does not load");
        return result;
    }();
    return identity;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TestReply &TestReply::header(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

TestReply TestReply::ok(const QByteArray &body, const QByteArray &contentType)
{
    TestReply reply;
    reply.body = body;
    if (!contentType.isEmpty())
        reply.header("Content-Type", contentType);
    return reply;
}

TestReply TestReply::json(const QByteArray &body, int status)
{
    TestReply reply;
    reply.status = status;
    reply.body = body;
    reply.header("Content-Type", "application/json");
    return reply;
}

TestReply TestReply::withStatus(int status, const QByteArray &body)
{
    TestReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// An empty content type leaves the header out, which differs from sending it with an empty value.
TestReply TestReply::withType(int status, const QByteArray &body, const QByteArray &contentType)
{
    TestReply reply = withStatus(status, body);
    if (!contentType.isEmpty())
        reply.header("Content-Type", contentType);
    return reply;
}

// An empty location gives a redirect status without a Location header, for testing how a client
// copes with that.
TestReply TestReply::redirect(int status, const QByteArray &location)
{
    TestReply reply;
    reply.status = status;
    if (!location.isEmpty())
        reply.header("Location", location);
    return reply;
}

// The connection is closed after the delay without a single byte of reply; play() handles this
// before it writes a head.
TestReply TestReply::close(int delayMs)
{
    TestReply reply;
    reply.closeWithoutReply = true;
    reply.delayMs = delayMs;
    return reply;
}

// Builds a reply from a map, such as one read from JSON. Missing keys take the defaults given
// here: status 200, a Content-Length, no pauses and no closing.
TestReply TestReply::fromVariant(const QVariantMap &map)
{
    TestReply reply;
    reply.status = map.value(QStringLiteral("status"), 200).toInt();
    reply.reason = map.value(QStringLiteral("reason")).toString().toUtf8();
    const QVariant headers = map.value(QStringLiteral("headers"));
    // Headers come as a map or as a list of [name, value] pairs. The map is sorted by name and
    // holds each name once; the list keeps its order and allows repeated names. List entries that
    // are not pairs are skipped.
    if (headers.type() == QVariant::Map) {
        const QVariantMap headerMap = headers.toMap();
        for (auto it = headerMap.cbegin(); it != headerMap.cend(); ++it)
            reply.header(it.key().toUtf8(), it.value().toString().toUtf8());
    } else {
        for (const QVariant &pair : headers.toList()) {
            const QVariantList nameValue = pair.toList();
            if (nameValue.size() == 2)
                reply.header(nameValue.at(0).toString().toUtf8(),
                             nameValue.at(1).toString().toUtf8());
        }
    }
    // "json" takes precedence over "body". A Content-Type from "headers" is kept, so a test can
    // send JSON under another type.
    if (map.contains(QStringLiteral("json"))) {
        reply.body = QJsonDocument::fromVariant(map.value(QStringLiteral("json")))
                         .toJson(QJsonDocument::Compact);
        // a bare JSON value (string, number) is not a document; write it as is
        if (reply.body.isEmpty())
            reply.body = map.value(QStringLiteral("json")).toString().toUtf8();
        if (!hasHeaderIn(reply.headers, "Content-Type"))
            reply.header("Content-Type", "application/json");
    } else {
        reply.body = map.value(QStringLiteral("body")).toString().toUtf8();
    }
    if (map.contains(QStringLiteral("location")))
        reply.header("Location", map.value(QStringLiteral("location")).toString().toUtf8());
    reply.contentLength = map.value(QStringLiteral("contentLength"), true).toBool();
    reply.closeAfterReply = map.value(QStringLiteral("closeAfterReply"), false).toBool();
    reply.delayMs = map.value(QStringLiteral("delay"), 0).toInt();
    // A negative value means that the body is never sent, see play().
    reply.stallAfterHeadersMs = map.value(QStringLiteral("stallAfterHeaders"), 0).toInt();
    reply.dripBytes = map.value(QStringLiteral("dripBytes"), 0).toInt();
    reply.dripIntervalMs = map.value(QStringLiteral("dripInterval"), 0).toInt();
    reply.closeWithoutReply = map.value(QStringLiteral("close"), false).toBool();
    return reply;
}

// Returns the first header of that name. A missing header and an empty one both give an empty
// value; hasHeader() tells them apart.
QByteArray TestRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            return h.second;
    }
    return QByteArray();
}

bool TestRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

// Names keep the order and the spelling in which the client sent them, repeats included.
QList<QByteArray> TestRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &h : headers)
        names.append(h.first);
    return names;
}

QUrlQuery TestRequest::urlQuery() const
{
    return QUrlQuery(QString::fromUtf8(query));
}

// A map with "pattern" makes a regular expression route and its "path" is ignored. A single
// "reply" comes before the entries of "replies". Without "method" the route answers every method.
TestRoute TestRoute::fromVariant(const QVariantMap &map)
{
    TestRoute route;
    route.method = map.value(QStringLiteral("method")).toString().toUtf8();
    if (map.contains(QStringLiteral("pattern"))) {
        route.path = map.value(QStringLiteral("pattern")).toString();
        route.pattern = true;
    } else {
        route.path = map.value(QStringLiteral("path")).toString();
    }
    if (map.contains(QStringLiteral("reply")))
        route.replies.append(TestReply::fromVariant(map.value(QStringLiteral("reply")).toMap()));
    for (const QVariant &reply : map.value(QStringLiteral("replies")).toList())
        route.replies.append(TestReply::fromVariant(reply.toMap()));
    return route;
}

// ---------------------------------------------------------------------------------------------

class TestBrokerConnection;

// Accepts connections for the broker. Its mode decides whether a socket speaks TLS; the connection
// object treats both kinds alike.
class TestBrokerServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit TestBrokerServer(TestBrokerPrivate *owner)
        : owner(owner)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TestBrokerPrivate *owner;
};

// A route with what the broker keeps about it. heads[i] belongs to route.replies[i], and `played`
// counts the requests answered from that list.
struct TestBrokerRouteState
{
    TestRoute route;
    // Set only for pattern routes, already anchored; other routes compare the path as text.
    QRegularExpression expression;
    // The heads of the scripted replies, made when the route was added. A test's reply may
    // carry a head of a megabyte, and the broker shares the thread of the test, which measures
    // how long that thread's event loop goes without turning while the client is at work.
    QList<QByteArray> heads;
    int played = 0;
};

// What a connection plays for one request.
struct TestBrokerAnswer
{
    TestReply reply;
    QByteArray head;
};

// The state behind TestBroker, reached by the server and the connections through their `owner`
// pointer. It has to outlive their use of it, which is why the broker's destructor stops
// everything first.
class TestBrokerPrivate
{
public:
    explicit TestBrokerPrivate(TestBroker *q, TestBroker::Mode mode)
        : q(q)
        , mode(mode)
    {
    }

    // Picks the reply for a request and marks the request as matched when a route was found.
    TestBrokerAnswer answer(TestRequest &request);
    void record(const TestRequest &request);

    TestBroker *q;
    TestBroker::Mode mode;
    QScopedPointer<TestBrokerServer> server;
    QString error;
    // Restarted by each successful start(); the elapsed times of requests and closed connections
    // are counted from there.
    QElapsedTimer clock;
    QList<TestBrokerRouteState> routes;
    QList<TestRequest> requests;
    // Guarded pointers: a connection deletes itself when its client leaves, and its entry here
    // then turns null.
    QList<QPointer<TestBrokerConnection>> connections;
    // The number of the newest connection. It goes on counting over stop() and clearRequests(), so
    // a serial is never used twice by one broker.
    int connectionSerial = 0;
    QList<TestClosedConnection> closedConnections;
    // Requests waiting at this moment over all connections, and below it the highest number
    // reached since the last clearRequests().
    int waitingRequests = 0;
    int mostWaitingRequests = 0;
};

// One client connection: reads requests one after the other and plays the scripted reply
// of each before it reads the next (HTTP/1.1 keep-alive without pipelining).
class TestBrokerConnection : public QObject
{
    Q_OBJECT
public:
    TestBrokerConnection(TestBrokerPrivate *owner, QTcpSocket *socket, int serial)
        : QObject(owner->q)
        , owner(owner)
        , socket(socket)
        , serial(serial)
    {
        // The socket becomes a child, so deleting the connection deletes it too.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &TestBrokerConnection::readRequests);
        // Slots run in the order of their connection, so the close is recorded before the deletion
        // is requested.
        connect(socket, &QTcpSocket::disconnected, this, &TestBrokerConnection::recordClosed);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // An error that leaves the socket connected is ignored. Otherwise the object goes, as a
        // socket that failed before it was connected may never report a disconnect.
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
            if (this->socket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
    }

    // Closes at once but deletes later: the connection may be inside readRequests(), which
    // recorded a request whose handler is stopping the broker.
    void close()
    {
        // Set before abort(), which can emit disconnected() at once: recordClosed() then reports
        // the close as the broker's own.
        closed = true;
        setWaiting(false);
        socket->abort();
        deleteLater();
    }

private:
    void recordClosed()
    {
        // Each connection is reported once, even if its socket signals the end again.
        if (recordedClosed)
            return;
        recordedClosed = true;
        setWaiting(false);
        owner->closedConnections.append(
            TestClosedConnection{serial, owner->clock.elapsed(), closed || brokerCloses});
        emit owner->q->connectionClosed(serial);
    }
    // A request waits from its arrival until its reply is written or its connection ends.
    void setWaiting(bool value)
    {
        // Makes repeated calls harmless. close(), recordClosed() and finishReply() may all clear
        // the same wait, and without this test the shared count would drop below the true number.
        if (waiting == value)
            return;
        waiting = value;
        owner->waitingRequests += value ? 1 : -1;
        owner->mostWaitingRequests = qMax(owner->mostWaitingRequests, owner->waitingRequests);
    }
    void readRequests();
    bool parseRequest(TestRequest *request);
    void play();
    void writeHead();
    void writeBody();
    void dripNext();
    void finishReply();
    void later(int ms, void (TestBrokerConnection::*step)());

    TestBrokerPrivate *owner;
    QTcpSocket *socket;
    int serial;
    bool recordedClosed = false;
    // Set before the broker ends a connection because the script says so; `closed` below stands
    // for an end through stop(). Either one marks the recorded close as made by the broker.
    bool brokerCloses = false;
    bool waiting = false;
    // Received bytes that no request has used yet. It can hold part of a request, or the next one,
    // which arrived during a reply.
    QByteArray buffer;
    // True from the acceptance of a request until its reply is finished. While it is set, new
    // bytes are only collected.
    bool busy = false;
    bool headRequest = false;
    TestReply current;
    QByteArray currentHead;
    int dripped = 0;
    bool closed = false;
};

void TestBrokerServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (owner->mode == TestBroker::Https) {
        // The descriptor is owned by the socket only once it has been set. On failure the object
        // is dropped, and no serial is used up.
        auto ssl = new QSslSocket;
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        // Certificate and key must be in place before the handshake starts on the server side.
        ssl->setLocalCertificate(tlsIdentity().certificate);
        ssl->setPrivateKey(tlsIdentity().key);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    // connections the clients closed are gone by now
    owner->connections.removeAll(QPointer<TestBrokerConnection>());
    // Serials start at 1. The connection is a child of the broker; the list only watches it.
    owner->connections.append(new TestBrokerConnection(owner, socket, ++owner->connectionSerial));
}

void TestBrokerConnection::later(int ms, void (TestBrokerConnection::*step)())
{
    // A step without a pause runs at once, inside the caller. A reply without any delays is
    // therefore completely written before readRequests() looks for the next request.
    if (ms <= 0) {
        (this->*step)();
        return;
    }
    // parented to the connection: a client that goes away takes the pending step with it
    QTimer::singleShot(ms, this, step);
}

void TestBrokerConnection::readRequests()
{
    if (closed)
        return;
    buffer += socket->readAll();
    // The loop goes on only while replies finish at once. A delayed reply leaves `busy` set and
    // ends it; finishReply() calls this method again for what is left in the buffer.
    while (!busy) {
        TestRequest request;
        if (!parseRequest(&request))
            return;
        // These fields are filled in before the route is asked, so that a handler sees them too.
        request.connection = serial;
        request.secure = owner->mode == TestBroker::Https;
        request.arrival = QDateTime::currentDateTime();
        request.elapsedMs = owner->clock.elapsed();
        TestBrokerAnswer answer = owner->answer(request);
        current = std::move(answer.reply);
        currentHead = std::move(answer.head);
        headRequest = request.method == "HEAD";
        // Recorded after the answer was chosen, so the entry knows whether a route matched, but
        // before any byte of the reply is written. A client that has its reply can count on the
        // request being in the log.
        owner->record(request);
        // A slot of requestReceived() may have stopped the broker, and the socket is then already
        // aborted.
        if (closed)
            return;
        busy = true;
        setWaiting(true);
        dripped = 0;
        later(current.delayMs, &TestBrokerConnection::play);
    }
}

// Takes one complete request off the front of the buffer. While something is still to come it
// returns false and leaves the buffer untouched, so the next call parses again from the start with
// more bytes.
bool TestBrokerConnection::parseRequest(TestRequest *request)
{
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request->method = requestLine.value(0);
    request->target = requestLine.value(1);
    // For "GET /a?b=1 HTTP/1.1" the target is "/a?b=1", the path "/a" and the query "b=1". None of
    // them is percent-decoded here.
    const int queryStart = request->target.indexOf('?');
    request->path = queryStart < 0 ? request->target : request->target.left(queryStart);
    request->query = queryStart < 0 ? QByteArray() : request->target.mid(queryStart + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        const int colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped. Space around the value is
        // removed.
        if (colon > 0)
            request->headers.append(qMakePair(line.left(colon), line.mid(colon + 1).trimmed()));
    }

    int consumed = headEnd + 4;
    if (request->header("Transfer-Encoding").toLower().contains("chunked")) {
        QByteArray body;
        int pos = consumed;
        // Each round takes one chunk. For "4\r\nwiki\r\n0\r\n\r\n", counted from the body's start,
        // the first size line ends at 1, the data begins at 3 and the next size line at 9; size 0
        // moves on to 12 and the blank line ends the body at 14.
        for (;;) {
            const int lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal, and anything after a semicolon is a chunk extension, which
            // is dropped.
            const int size =
                buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toInt(&ok, 16);
            if (!ok)
                return false;
            pos = lineEnd + 2;
            if (size == 0) {
                const int trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return false;
                pos = trailerEnd + 2;
                break;
            }
            // The 2 extra bytes are the line end that follows the data of each chunk.
            if (buffer.size() < pos + size + 2)
                return false;
            body += buffer.mid(pos, size);
            pos += size + 2;
        }
        request->body = body;
        consumed = pos;
    } else {
        // A missing Content-Length converts to 0, so such a request has an empty body.
        const int length = request->header("Content-Length").toInt();
        if (buffer.size() < consumed + length)
            return false;
        request->body = buffer.mid(consumed, length);
        consumed += length;
    }
    buffer.remove(0, consumed);
    return true;
}

void TestBrokerConnection::play()
{
    // The delay may have passed after stop() closed the connection, so each delayed step tests
    // this again.
    if (closed)
        return;
    if (current.closeWithoutReply) {
        setWaiting(false);
        // Set before the disconnect, because disconnected() may be emitted from within that call.
        // `busy` stays set, so nothing further is answered on this connection.
        brokerCloses = true;
        socket->disconnectFromHost();
        return;
    }
    writeHead();
    // The connection stays busy and its request keeps waiting until the client leaves or the
    // broker stops.
    if (current.stallAfterHeadersMs < 0)
        return; // the client has to give up
    later(current.stallAfterHeadersMs, &TestBrokerConnection::writeBody);
}

void TestBrokerConnection::writeHead()
{
    socket->write(currentHead);
}

void TestBrokerConnection::writeBody()
{
    if (closed)
        return;
    // A reply to HEAD ends after its headers, even when they announce a length.
    if (headRequest || current.body.isEmpty()) {
        finishReply();
        return;
    }
    if (current.dripBytes <= 0) {
        socket->write(current.body);
        finishReply();
        return;
    }
    dripNext();
}

void TestBrokerConnection::dripNext()
{
    if (closed)
        return;
    // mid() cuts the last piece to what is left: a body of 10 bytes with dripBytes 4 goes out as
    // 4, 4 and 2.
    socket->write(current.body.mid(dripped, current.dripBytes));
    // Pushes each piece out now, so that the client can receive it before the next one is written.
    socket->flush();
    dripped += current.dripBytes;
    if (dripped >= current.body.size()) {
        finishReply();
        return;
    }
    QTimer::singleShot(current.dripIntervalMs, this, &TestBrokerConnection::dripNext);
}

// Ends a reply and frees the connection for its next request, or closes it when the script asks
// for that.
void TestBrokerConnection::finishReply()
{
    socket->flush();
    busy = false;
    setWaiting(false);
    if (current.closeAfterReply || !current.contentLength) {
        // without a length the end of the body is the end of the connection
        brokerCloses = true;
        socket->disconnectFromHost();
        return;
    }
    // Bytes that came during the reply have already had their readyRead, so no further signal may
    // follow for them. The timer has them read without nesting readRequests() in itself.
    if (!buffer.isEmpty())
        QTimer::singleShot(0, this, &TestBrokerConnection::readRequests);
}

TestBrokerAnswer TestBrokerPrivate::answer(TestRequest &request)
{
    const auto made = [](const TestReply &reply) {
        return TestBrokerAnswer{reply, serialisedHead(reply)};
    };
    // Searched from the newest route to the oldest, so a test can override an earlier route by
    // adding another for the same path.
    for (int i = routes.size() - 1; i >= 0; --i) {
        TestBrokerRouteState &state = routes[i];
        const TestRoute &route = state.route;
        // An empty method or "*" fits every request. Otherwise the names must be equal, so a GET
        // route does not answer HEAD.
        if (!route.method.isEmpty() && route.method != "*" && route.method != request.method)
            continue;
        const QString path = QString::fromUtf8(request.path);
        // Only the path is compared, without the query and as the client encoded it.
        if (route.pattern ? !state.expression.match(path).hasMatch() : route.path != path)
            continue;
        request.matched = true;
        // A handler goes before scripted replies. Its head cannot be prepared in advance, since
        // the reply is made for this request.
        if (route.handler)
            return made(route.handler(request));
        if (route.replies.isEmpty())
            return made(TestReply::withStatus(204));
        // The last reply repeats: with two replies the requests get index 0, 1, 1 and so on.
        const int played = qMin(state.played++, route.replies.size() - 1);
        return TestBrokerAnswer{route.replies.at(played), state.heads.at(played)};
    }
    return made(TestReply::withStatus(404, "no route"));
}

void TestBrokerPrivate::record(const TestRequest &request)
{
    // Appended before the signal, so a slot that calls lastRequest() gets this request.
    requests.append(request);
    emit q->requestReceived(request);
}

// ---------------------------------------------------------------------------------------------

TestBroker::TestBroker(Mode mode, QObject *parent)
    : QObject(parent)
    , d(new TestBrokerPrivate(this, mode))
{
    // Lets the type travel in queued signal connections and be recorded by QSignalSpy.
    qRegisterMetaType<TestRequest>();
}

TestBroker::~TestBroker()
{
    // Must happen here, while the private object still exists. The connections are children of the
    // broker and are deleted later, by the base class, but closing them uses that object.
    stop();
}

// Can be called again on a running broker, which is stopped first. Routes and recorded requests
// are kept. Port 0 lets the system choose a free port, which port() then tells.
bool TestBroker::start(quint16 port)
{
    stop();
    if (d->mode == Https && !QSslSocket::supportsSsl()) {
        d->error = QStringLiteral("this Qt build has no TLS support");
        return false;
    }
    // The first HTTPS start makes the certificate here, so a missing openssl shows as a failed
    // start and not as a failed handshake later.
    if (d->mode == Https && !tlsIdentity().error.isEmpty()) {
        d->error = tlsIdentity().error;
        return false;
    }
    d->server.reset(new TestBrokerServer(d.get()));
    if (!d->server->listen(QHostAddress::LocalHost, port)) {
        d->error = d->server->errorString();
        d->server.reset();
        return false;
    }
    d->clock.start();
    return true;
}

void TestBroker::stop()
{
    // The listener goes first, so that no new connection can arrive while the existing ones are
    // closed.
    if (d->server)
        d->server->close();
    d->server.reset();
    for (const QPointer<TestBrokerConnection> &connection : qAsConst(d->connections)) {
        if (connection)
            connection->close();
    }
    d->connections.clear();
}

QString TestBroker::errorString() const
{
    return d->error;
}

TestBroker::Mode TestBroker::mode() const
{
    return d->mode;
}

quint16 TestBroker::port() const
{
    // 0 while the broker is not listening, so baseUrl() is of use only after start().
    return d->server ? d->server->serverPort() : 0;
}

QUrl TestBroker::baseUrl() const
{
    QUrl url;
    url.setScheme(d->mode == Https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

QUrl TestBroker::url(const QString &pathAndQuery) const
{
    // Joined as text, so the argument has to start with a slash: "/a?b=1" is appended directly
    // after the port.
    return QUrl(baseUrl().toString() + pathAndQuery);
}

QSslCertificate TestBroker::certificate()
{
    return tlsIdentity().certificate;
}

QSslKey TestBroker::privateKey()
{
    return tlsIdentity().key;
}

void TestBroker::addRoute(const TestRoute &route)
{
    TestBrokerRouteState state;
    state.route = route;
    // Made in the order of the replies, because answer() uses one index for both lists.
    for (const TestReply &reply : route.replies)
        state.heads.append(serialisedHead(reply));
    // Anchored, so the pattern has to fit the whole path: "/a" does not match "/a/b".
    if (route.pattern)
        state.expression.setPattern(QRegularExpression::anchoredPattern(route.path));
    d->routes.append(state);
}

void TestBroker::addRoute(const QByteArray &method, const QString &path, const TestReply &reply)
{
    addRoute(method, path, QList<TestReply>{reply});
}

void TestBroker::addRoute(const QByteArray &method, const QString &path,
                          const QList<TestReply> &replies)
{
    TestRoute route;
    route.method = method;
    route.path = path;
    route.replies = replies;
    addRoute(route);
}

void TestBroker::addRoute(const QByteArray &method, const QString &path,
                          const TestReplyHandler &handler)
{
    TestRoute route;
    route.method = method;
    route.path = path;
    route.handler = handler;
    addRoute(route);
}

void TestBroker::addPatternRoute(const QByteArray &method, const QString &pattern,
                                 const TestReply &reply)
{
    TestRoute route;
    route.method = method;
    route.path = pattern;
    route.pattern = true;
    route.replies.append(reply);
    addRoute(route);
}

// Takes a list of route maps, or a map that holds such a list under "routes". It is all or
// nothing: the routes are collected first and added only when every entry is usable.
bool TestBroker::loadRoutes(const QVariant &description)
{
    const QVariantList list = description.type() == QVariant::Map
                                  ? description.toMap().value(QStringLiteral("routes")).toList()
                                  : description.toList();
    // An empty list is accepted and adds nothing; a value that cannot be read as a list is
    // refused.
    if (list.isEmpty() && !description.canConvert<QVariantList>())
        return false;
    QList<TestRoute> loaded;
    for (const QVariant &entry : list) {
        if (entry.type() != QVariant::Map)
            return false;
        const TestRoute route = TestRoute::fromVariant(entry.toMap());
        if (route.path.isEmpty())
            return false;
        if (route.pattern && !QRegularExpression(route.path).isValid())
            return false;
        loaded.append(route);
    }
    for (const TestRoute &route : qAsConst(loaded))
        addRoute(route);
    return true;
}

bool TestBroker::loadRoutesJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    return loadRoutes(document.toVariant());
}

void TestBroker::clearRoutes()
{
    // The reply counters are part of the routes, so routes added again start with their first
    // reply.
    d->routes.clear();
}

// With prefix "/r" and 3 hops, "/r/1" leads to "/r/2", that to "/r/3", and "/r/3" to
// finalLocation. The routes answer every method, so a client may change it on the way. Returns the
// path of the first hop.
QString TestBroker::addRedirectChain(const QString &prefix, int hops, int status,
                                     const QByteArray &finalLocation)
{
    for (int hop = 1; hop <= hops; ++hop) {
        const QByteArray location =
            hop == hops ? finalLocation
                        : (prefix + QLatin1Char('/') + QString::number(hop + 1)).toUtf8();
        addRoute("", prefix + QLatin1Char('/') + QString::number(hop),
                 TestReply::redirect(status, location));
    }
    return prefix + QStringLiteral("/1");
}

QList<TestRequest> TestBroker::requests() const
{
    return d->requests;
}

int TestBroker::requestCount() const
{
    return d->requests.size();
}

TestRequest TestBroker::lastRequest() const
{
    return d->requests.isEmpty() ? TestRequest() : d->requests.last();
}

QList<TestRequest> TestBroker::requestsTo(const QByteArray &path) const
{
    QList<TestRequest> result;
    for (const TestRequest &request : qAsConst(d->requests)) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

// The peak falls back to the number of requests still waiting, not to 0, as those count for the
// next peak as well. Routes and the connection count stay.
void TestBroker::clearRequests()
{
    d->requests.clear();
    d->closedConnections.clear();
    d->mostWaitingRequests = d->waitingRequests;
}

int TestBroker::mostWaitingRequests() const
{
    return d->mostWaitingRequests;
}

int TestBroker::connectionCount() const
{
    // All connections ever accepted, including those that are closed by now.
    return d->connectionSerial;
}

QList<TestClosedConnection> TestBroker::closedConnections() const
{
    return d->closedConnections;
}

bool TestBroker::isConnectionClosed(int connection) const
{
    for (const TestClosedConnection &closed : d->closedConnections) {
        if (closed.connection == connection)
            return true;
    }
    return false;
}

#include "testbroker.moc"

namespace {

TestReply htmlPage(const QByteArray &html)
{
    return TestReply::ok(html, "text/html; charset=utf-8");
}

// Runs once the page has loaded, so that the load is reported finished before the script acts.
QByteArray afterLoad(const QByteArray &script)
{
    return "<script>window.addEventListener('load', function () { setTimeout(function () { "
           + script + " }, 0); });</script>";
}

} // namespace

// Adds pages for a browser view. A sign-in runs from /web/redirect?a=1 by a 302 to
// /web/intermediate?a=1, whose script replaces the page with /web/final?a=1, where finalJson is
// served. The query survives each step, and routes match without it.
void TestBroker::addHtmlRoutes(const QByteArray &finalJson)
{
    addRoute("GET", QStringLiteral("/web/redirect"), [](const TestRequest &request) {
        QByteArray location = "/web/intermediate";
        if (!request.query.isEmpty())
            location += '?' + request.query;
        return TestReply::redirect(302, location);
    });
    addRoute("GET", QStringLiteral("/web/intermediate"),
             htmlPage("<!DOCTYPE html><html><head><title>intermediate</title></head><body>"
                      "Signing in..."
                      + afterLoad("location.replace('/web/final' + location.search);")
                      + "</body></html>"));
    addRoute("GET", QStringLiteral("/web/final"), TestReply::json(finalJson));
    addRoute("GET", QStringLiteral("/web/empty"), htmlPage(QByteArray()));
    addRoute("GET", QStringLiteral("/web/setcookie"), [](const TestRequest &request) {
        static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
        const QString value = request.urlQuery().queryItemValue(QStringLiteral("value"));
        // A value outside the pattern, an empty one included, gets a 400, so a test notices that
        // no cookie was set.
        if (!safe.match(value).hasMatch())
            return TestReply::withStatus(400, "bad cookie value");
        return htmlPage("<!DOCTYPE html><html><body>cookie set</body></html>")
            .header("Set-Cookie", "slvn_test=" + value.toLatin1() + "; Path=/");
    });
    addRoute("GET", QStringLiteral("/web/showcookie"), [](const TestRequest &request) {
        // Escaped, so that the cookie text appears on the page as it was sent and is not read as
        // markup.
        const QString cookie = QString::fromLatin1(request.header("Cookie")).toHtmlEscaped();
        return htmlPage("<!DOCTYPE html><html><body>" + cookie.toUtf8() + "</body></html>");
    });
    // The endless loop starts only after the load has ended, so a test gets a loaded page whose
    // script no longer returns.
    addRoute(
        "GET", QStringLiteral("/web/spin"),
        htmlPage("<!DOCTYPE html><html><body>busy" + afterLoad("for (;;) {}") + "</body></html>"));
    addRoute("GET", QStringLiteral("/web/colour"), [](const TestRequest &request) {
        static const QRegularExpression rgb(QStringLiteral("^[0-9A-Fa-f]{6}$"));
        const QString colour = request.urlQuery().queryItemValue(QStringLiteral("rgb"));
        // Exactly six hexadecimal digits are needed, as the value becomes the CSS colour:
        // rgb=ff0000 gives a page filled with red.
        if (!rgb.match(colour).hasMatch())
            return TestReply::withStatus(400, "bad colour");
        return htmlPage("<!DOCTYPE html><html style=\"height:100%\"><body style=\"margin:0;"
                        "height:100%;background:#"
                        + colour.toLatin1() + "\"></body></html>");
    });
}
