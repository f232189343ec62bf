/*
 * Runs a loopback WebSocket server that records what clients send and answers each connection by a
 * script. start() wires the server's signals; onNewConnection() logs each connection and waits for
 * its first binary message, whereupon answer() passes a copy of the script to sendFrom(), which
 * works through the replies and ends in finish(). Pauses are timers, so a scripted answer needs a
 * running event loop. The records are only ever added to: they outlast stop() and a second
 * start().
 */
#include "testwsproxy.h"

#include "testbroker.h"

#include <QPointer>

#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <memory>

class TestWsProxyPrivate
{
public:
    explicit TestWsProxyPrivate(TestWsProxy *owner, TestWsProxy::Mode mode)
        : q(owner)
        , mode(mode)
    {
    }

    void onNewConnection();
    void answer(QWebSocket *socket);
    void sendFrom(const QPointer<QWebSocket> &socket, int index, const TestWsScript &script);
    void finish(const QPointer<QWebSocket> &socket, const TestWsScript &script);

    TestWsProxy *q;
    TestWsProxy::Mode mode;
    std::unique_ptr<QWebSocketServer> server;
    TestWsScript script;
    QList<QByteArray> messages;
    // QPointer turns null once a socket is deleted, so stop() can walk the list whatever became of
    // the connections.
    QList<QPointer<QWebSocket>> sockets;
    // Entry i here and entry i of requests belong to the same connection.
    QList<QUrl> requestUrls;
    QList<QNetworkRequest> requests;
    int connections = 0;
    QString error;
};

// Each length is the distance from the cut before, so the offsets must ascend. n cuts give n + 1
// pieces, empty ones included: "abcdef" with {0, 6} gives "", "abcdef" and "".
QList<QByteArray> TestWsScript::split(const QByteArray &bytes, const QList<int> &at)
{
    QList<QByteArray> pieces;
    int from = 0;
    for (int cut : at) {
        pieces << bytes.mid(from, cut - from);
        from = cut;
    }
    pieces << bytes.mid(from);
    return pieces;
}

void TestWsProxyPrivate::onNewConnection()
{
    // One signal may find several connections queued, so the queue is drained.
    while (server && server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        ++connections;
        sockets << socket;
        requestUrls << socket->requestUrl();
        requests << socket->request();
        // Such a connection is counted and its request kept, but with no message handler it adds
        // nothing to messages.
        if (script.closeOnConnect) {
            socket->close();
            continue;
        }
        // Shared with the handler so that the flag outlives this loop pass. Each connection has
        // its own: later messages are recorded and signalled but get no second answer.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, q,
                         [this, socket, answered](const QByteArray &message) {
                             messages << message;
                             // Emitted before answer() reads the script, so a directly connected
                             // slot can still set the reply to this very message.
                             emit q->messageReceived(message);
                             if (*answered)
                                 return;
                             *answered = true;
                             answer(socket);
                         });
    }
}

void TestWsProxyPrivate::answer(QWebSocket *socket)
{
    // The copy fixes the whole answer, timers included; a setScript() during a pause affects only
    // answers that start later.
    const TestWsScript current = script;
    QPointer<QWebSocket> guard(socket);
    if (current.delayMs > 0)
        QTimer::singleShot(current.delayMs, q,
                           [this, guard, current] { sendFrom(guard, 0, current); });
    else
        sendFrom(guard, 0, current);
}

void TestWsProxyPrivate::sendFrom(const QPointer<QWebSocket> &socket, int index,
                                  const TestWsScript &script)
{
    for (int i = index; i < script.replies.size(); ++i) {
        if (!socket)
            return;
        // The first reply of each call goes out without a pause, or a resumed call would only
        // schedule itself again. With three replies and an interval, the call at 0 sends reply 0
        // and schedules 1, that one sends reply 1 and schedules 2, and the last sends reply 2 and
        // goes on to finish().
        if (i > index && script.intervalMs > 0) {
            // Pushes the reply out before the pause, so that the client can get it apart from the
            // next.
            socket->flush();
            QTimer::singleShot(script.intervalMs, q,
                               [this, socket, i, script] { sendFrom(socket, i, script); });
            return;
        }
        socket->sendBinaryMessage(script.replies.at(i));
    }
    // Replies without an interval leave in one write, so that the client reads them together
    // however busy the machine is: a test of a message that comes after the answer relies on it.
    socket->flush();
    finish(socket, script);
}

// Also reached with no replies, so closeAfter alone closes the connection on its first message.
// The close comes last, behind the text and the empty message.
void TestWsProxyPrivate::finish(const QPointer<QWebSocket> &socket, const TestWsScript &script)
{
    if (!socket)
        return;
    if (!script.textAfter.isEmpty())
        socket->sendTextMessage(script.textAfter);
    if (script.emptyMessageAfter)
        socket->sendBinaryMessage(QByteArray());
    if (script.closeAfter)
        socket->close();
}

TestWsProxy::TestWsProxy(Mode mode, QObject *parent)
    : QObject(parent)
    , d(new TestWsProxyPrivate(this, mode))
{
}

TestWsProxy::~TestWsProxy()
{
    stop();
}

bool TestWsProxy::start()
{
    // Makes start() repeatable: old sockets and server go first, and the new server gets a new
    // port.
    stop();
    d->error.clear();
    d->server.reset(new QWebSocketServer(QStringLiteral("slvn-test-proxy"),
                                         d->mode == Tls ? QWebSocketServer::SecureMode
                                                        : QWebSocketServer::NonSecureMode));
    if (d->mode == Tls) {
        const QSslCertificate certificate = TestBroker::certificate();
        const QSslKey key = TestBroker::privateKey();
        if (certificate.isNull() || key.isNull()) {
            d->error = QStringLiteral("WebSocket proxy: no self-signed certificate (openssl)");
            return false;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        // The server asks the client for no certificate.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        d->server->setSslConfiguration(configuration);
    }
    // A refusal fails the handshake, so newConnection does not follow and the connection is not
    // counted. The script is read at each handshake, so it may change between connections.
    connect(d->server.get(), &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *authenticator) {
                authenticator->setAllowed(!d->script.refuse);
            });
    connect(d->server.get(), &QWebSocketServer::newConnection, this,
            [this] { d->onNewConnection(); });
    // Port 0 lets the system pick a free one; TLS is set up by now, so it holds from the first
    // connection.
    if (!d->server->listen(QHostAddress::LocalHost, 0)) {
        d->error = QStringLiteral("WebSocket proxy: cannot listen on 127.0.0.1: %1")
                       .arg(d->server->errorString());
        d->server.reset();
        return false;
    }
    return true;
}

void TestWsProxy::stop()
{
    for (const QPointer<QWebSocket> &socket : qAsConst(d->sockets)) {
        if (socket) {
            // Drops the connection at once, without the closing handshake.
            socket->abort();
            socket->deleteLater();
        }
    }
    d->sockets.clear();
    if (d->server)
        d->server->close();
    d->server.reset();
}

QString TestWsProxy::errorString() const
{
    return d->error;
}

quint16 TestWsProxy::port() const
{
    return d->server ? d->server->serverPort() : 0;
}

QUrl TestWsProxy::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(d->mode == Tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                    .arg(port()));
}

void TestWsProxy::setScript(const TestWsScript &script)
{
    d->script = script;
}

QList<QByteArray> TestWsProxy::messages() const
{
    return d->messages;
}

int TestWsProxy::connectionCount() const
{
    return d->connections;
}

QList<QUrl> TestWsProxy::requestUrls() const
{
    return d->requestUrls;
}

QList<QNetworkRequest> TestWsProxy::requests() const
{
    return d->requests;
}

void TestWsProxy::clearProxyEnvironment()
{
    // Both spellings go, since programs differ in which they read. This changes the whole process
    // and nothing puts the values back.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}
