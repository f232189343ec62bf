#include "wstunnel.h"

#include "logs_cli.h"
#include "maskurlforlog.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <vector>

namespace {

// one read of the local side becomes one binary message; small enough to keep latency low
const qint64 ChunkSize = 256 * 1024;

// A header value with a line break would add lines to the handshake.
bool isHeaderSafe(const QString &value)
{
    return std::none_of(value.cbegin(), value.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString sslErrorsText(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts << error.errorString();
    return texts.join(QStringLiteral("; "));
}

} // namespace

// One accepted connection and its WebSocket to the proxy.
class TunnelConnection : public QObject
{
public:
    TunnelConnection(WsTunnelPrivate *tunnel, QTcpSocket *socket);
    ~TunnelConnection() override;

    void open();
    qint64 unsentToProxy() const;
    qint64 unsentToClient() const;

private:
    void onProxyConnected();
    void onProxyFrame(const QByteArray &frame);
    void onProxyError();
    void onProxyClosed();
    void onClientClosed();
    void pumpToProxy();
    void pauseProxyReading();
    void resumeProxyReading();
    void finish();
    void noteBuffered();

    WsTunnelPrivate *const tunnel;
    const std::unique_ptr<QTcpSocket> client;
    std::unique_ptr<QWebSocket> proxy;
    // the WebSocket's own socket: its unsent bytes and, while the client lags, its reading
    QPointer<QAbstractSocket> proxySocket;
    bool proxyOpen = false;
    bool proxyPaused = false;
    bool proxyEnded = false;
    bool clientEnded = false;
    bool proxyClosedFirst = false;
    bool closeSent = false;
    bool finished = false;
    QString failure;
    qint64 toProxy = 0;
    qint64 toClient = 0;
};

class WsTunnelPrivate
{
public:
    WsTunnelPrivate(WsTunnel *q, const WsTunnel::Options &options)
        : q(q)
        , options(options)
    {
    }

    void accept();
    void remove(TunnelConnection *connection);

    WsTunnel *const q;
    const WsTunnel::Options options;
    QTcpServer server;
    std::vector<std::unique_ptr<TunnelConnection>> connections;
    QString error;
    qint64 peak = 0;
    int nextNumber = 1;
};

TunnelConnection::TunnelConnection(WsTunnelPrivate *owner, QTcpSocket *socket)
    : tunnel(owner)
    , client(socket)
{
    client->setParent(nullptr);
    // what the client sends before the proxy answers, or while the proxy lags, stays bounded
    client->setReadBufferSize(tunnel->options.bufferLimit);
    connect(client.get(), &QIODevice::readyRead, this, [this] { pumpToProxy(); });
    connect(client.get(), &QIODevice::bytesWritten, this, [this] {
        if (proxyPaused && unsentToClient() <= tunnel->options.bufferLimit / 2)
            resumeProxyReading();
        if (proxyEnded && unsentToClient() == 0)
            client->disconnectFromHost();
    });
    connect(client.get(), &QAbstractSocket::disconnected, this, [this] { onClientClosed(); });
}

TunnelConnection::~TunnelConnection()
{
    // the sockets announce their own close while they are destroyed; nobody listens by then
    client->disconnect(this);
    if (proxy)
        proxy->disconnect(this);
    if (proxySocket)
        proxySocket->blockSignals(false);
}

void TunnelConnection::open()
{
    const WsTunnel::Options &options = tunnel->options;
    proxy = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
    connect(proxy.get(), &QWebSocket::connected, this, [this] { onProxyConnected(); });
    connect(proxy.get(), &QWebSocket::binaryFrameReceived, this,
            [this](const QByteArray &frame, bool) { onProxyFrame(frame); });
    connect(proxy.get(), &QWebSocket::textMessageReceived, this, [](const QString &) {
        LOG_WARNING("A text message from the WebSocket proxy is ignored\n");
    });
    connect(proxy.get(), &QWebSocket::bytesWritten, this, [this] { pumpToProxy(); });
    connect(proxy.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { onProxyError(); });
    connect(proxy.get(), &QWebSocket::disconnected, this, [this] { onProxyClosed(); });
    connect(proxy.get(), &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (!tunnel->options.sslVerify) {
            LOG_WARNING("The WebSocket proxy's certificate is not checked: %s\n",
                        qUtf8Printable(sslErrorsText(errors)));
            proxy->ignoreSslErrors();
            return;
        }
        failure = QStringLiteral("the certificate of the WebSocket proxy %1 is not trusted: %2")
                      .arg(maskUrlForLog(tunnel->options.proxy), sslErrorsText(errors));
    });

    QNetworkRequest request(options.proxy);
    const QList<QPair<QByteArray, QString>> headers{{"GUSID", options.gusid},
                                                    {"URSI", options.ursi}};
    for (const auto &header : headers) {
        if (header.second.isEmpty())
            continue;
        if (isHeaderSafe(header.second))
            request.setRawHeader(header.first, header.second.toLatin1());
        else
            LOG_WARNING("The %s holds a control character and is not sent to the proxy\n",
                        header.first.constData());
    }
    proxy->open(request);
}

qint64 TunnelConnection::unsentToProxy() const
{
    if (!proxySocket)
        return 0;
    qint64 unsent = proxySocket->bytesToWrite();
    // what TLS has already enciphered waits in the socket below it
    if (auto *ssl = qobject_cast<QSslSocket *>(proxySocket.data()))
        unsent += ssl->encryptedBytesToWrite();
    return unsent;
}

qint64 TunnelConnection::unsentToClient() const
{
    return client->bytesToWrite();
}

void TunnelConnection::onProxyConnected()
{
    proxyOpen = true;
    proxySocket = proxy->findChild<QAbstractSocket *>(QString(), Qt::FindDirectChildrenOnly);
    if (auto *ssl = qobject_cast<QSslSocket *>(proxySocket.data()))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { pumpToProxy(); });
    // The frame reader waits for a whole frame in the socket's buffer without reading it; a
    // frame larger than the bounded buffer would wait for ever. After the socket's own handlers:
    // a buffer still full holds such a frame, and grows.
    connect(
        proxySocket, &QIODevice::readyRead, this,
        [this] {
            const qint64 bound = proxySocket ? proxySocket->readBufferSize() : 0;
            if (!proxyPaused && bound > 0 && proxySocket->bytesAvailable() >= bound)
                proxySocket->setReadBufferSize(bound * 2);
        },
        Qt::QueuedConnection);
    LOG_INFO("Connected to the WebSocket proxy %s\n",
             qUtf8Printable(maskUrlForLog(tunnel->options.proxy)));
    pumpToProxy();
}

void TunnelConnection::pumpToProxy()
{
    if (!proxyOpen || proxyEnded)
        return;
    const qint64 limit = tunnel->options.bufferLimit;
    while (client->bytesAvailable() > 0 && unsentToProxy() < limit) {
        const QByteArray chunk = client->read(ChunkSize);
        proxy->sendBinaryMessage(chunk);
        toProxy += chunk.size();
        noteBuffered();
    }
    if (clientEnded && client->bytesAvailable() == 0 && !closeSent) {
        closeSent = true;
        proxy->close();
    }
}

void TunnelConnection::onProxyFrame(const QByteArray &frame)
{
    if (frame.isEmpty() || client->state() != QAbstractSocket::ConnectedState)
        return;
    client->write(frame);
    toClient += frame.size();
    noteBuffered();
    if (unsentToClient() > tunnel->options.bufferLimit)
        pauseProxyReading();
}

// QWebSocket reads whatever its socket has and offers no way to stop it. Holding back its
// socket's readyRead keeps the bytes in that socket, whose read buffer is bounded from then on,
// so the proxy is held back by TCP itself until the client has taken what it was sent.
void TunnelConnection::pauseProxyReading()
{
    if (proxyPaused || !proxySocket)
        return;
    proxyPaused = true;
    proxySocket->setReadBufferSize(tunnel->options.bufferLimit);
    proxySocket->blockSignals(true);
}

void TunnelConnection::resumeProxyReading()
{
    if (!proxyPaused)
        return;
    proxyPaused = false;
    if (!proxySocket)
        return;
    proxySocket->blockSignals(false);
    // setting the bound again lets a socket whose buffer was full read from the network again
    proxySocket->setReadBufferSize(proxySocket->readBufferSize() + 1);
    // what arrived (or ended) while held back was not announced
    if (proxySocket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(proxySocket, "readyRead", Qt::QueuedConnection);
    if (proxySocket->state() == QAbstractSocket::UnconnectedState) {
        QMetaObject::invokeMethod(
            proxySocket, "stateChanged", Qt::QueuedConnection,
            Q_ARG(QAbstractSocket::SocketState, QAbstractSocket::UnconnectedState));
    }
    pumpToProxy();
}

void TunnelConnection::onProxyError()
{
    if (proxyOpen) {
        LOG_WARNING("WebSocket proxy: %s\n", qUtf8Printable(proxy->errorString()));
        return;
    }
    if (failure.isEmpty()) {
        failure = QStringLiteral("the WebSocket proxy %1 cannot be reached: %2")
                      .arg(maskUrlForLog(tunnel->options.proxy), proxy->errorString());
    }
    // a refused upgrade leaves the socket to the proxy, which may keep it open
    proxy->abort();
    if (proxy->state() == QAbstractSocket::UnconnectedState)
        onProxyClosed();
}

void TunnelConnection::onProxyClosed()
{
    if (proxyEnded)
        return;
    proxyEnded = true;
    proxyClosedFirst = !clientEnded;
    if (!proxyOpen) {
        if (failure.isEmpty()) {
            failure = QStringLiteral("the WebSocket proxy %1 cannot be reached: %2")
                          .arg(maskUrlForLog(tunnel->options.proxy), proxy->errorString());
        }
        LOG_ERROR("%s\n", qUtf8Printable(failure));
        emit tunnel->q->connectionFailed(failure);
        client->abort();
        finish();
        return;
    }
    // frames still held in the socket are delivered before the client is let go
    QTimer::singleShot(0, this, [this] {
        if (unsentToClient() == 0)
            client->disconnectFromHost();
        if (client->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
}

void TunnelConnection::onClientClosed()
{
    clientEnded = true;
    // nobody is left to wait for, and a held-back proxy socket would not see its own close
    resumeProxyReading();
    // what the client sent before it closed still goes out, also when the proxy answers later
    pumpToProxy();
    if (proxyEnded)
        finish();
}

void TunnelConnection::noteBuffered()
{
    tunnel->peak = std::max(tunnel->peak, std::max(unsentToProxy(), unsentToClient()));
}

void TunnelConnection::finish()
{
    if (finished)
        return;
    finished = true;
    if (proxyOpen) {
        QString reason = !proxyClosedFirst
                             ? QStringLiteral("the local client closed the connection")
                             : QStringLiteral("the WebSocket proxy closed the connection (%1%2)")
                                   .arg(int(proxy->closeCode()))
                                   .arg(proxy->closeReason().isEmpty()
                                            ? QString()
                                            : QStringLiteral(", ") + proxy->closeReason());
        reason += QStringLiteral(" after %1 bytes out and %2 bytes in").arg(toProxy).arg(toClient);
        LOG_INFO("Tunnel connection ended: %s\n", qUtf8Printable(reason));
        emit tunnel->q->connectionClosed(reason);
    }
    tunnel->remove(this);
}

void WsTunnelPrivate::accept()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        LOG_INFO("Connection %d from %s:%u, to the WebSocket proxy %s\n", nextNumber++,
                 qUtf8Printable(socket->peerAddress().toString()), socket->peerPort(),
                 qUtf8Printable(maskUrlForLog(options.proxy)));
        connections.push_back(std::make_unique<TunnelConnection>(this, socket));
        connections.back()->open();
    }
}

void WsTunnelPrivate::remove(TunnelConnection *connection)
{
    // not from inside the connection's own handlers
    QTimer::singleShot(0, q, [this, connection] {
        const auto found = std::find_if(connections.begin(), connections.end(),
                                        [connection](const std::unique_ptr<TunnelConnection> &c) {
                                            return c.get() == connection;
                                        });
        if (found == connections.end())
            return;
        connections.erase(found);
        if (connections.empty())
            emit q->allConnectionsClosed();
    });
}

WsTunnel::WsTunnel(const Options &options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<WsTunnelPrivate>(this, options))
{
    qRegisterMetaType<QAbstractSocket::SocketState>();
    connect(&d->server, &QTcpServer::newConnection, this, [this] { d->accept(); });
}

WsTunnel::~WsTunnel() = default;

bool WsTunnel::listen()
{
    if (!isProxyUrl(d->options.proxy)) {
        d->error = QStringLiteral("the proxy address \"%1\" is no ws:// or wss:// URL")
                       .arg(maskUrlForLog(d->options.proxy));
        return false;
    }
    if (!d->server.listen(d->options.listenAddress, d->options.listenPort)) {
        d->error = QStringLiteral("cannot listen on %1:%2: %3")
                       .arg(d->options.listenAddress.toString())
                       .arg(d->options.listenPort)
                       .arg(d->server.errorString());
        return false;
    }
    LOG_INFO("Tunnel listens on %s:%u for the WebSocket proxy %s\n",
             qUtf8Printable(address().toString()), port(),
             qUtf8Printable(maskUrlForLog(d->options.proxy)));
    return true;
}

QString WsTunnel::errorString() const
{
    return d->error;
}

QHostAddress WsTunnel::address() const
{
    return d->server.serverAddress();
}

quint16 WsTunnel::port() const
{
    return d->server.serverPort();
}

void WsTunnel::stopListening()
{
    d->server.close();
}

int WsTunnel::connectionCount() const
{
    return int(d->connections.size());
}

qint64 WsTunnel::bufferedBytes() const
{
    qint64 most = 0;
    for (const auto &connection : d->connections)
        most = std::max(most, std::max(connection->unsentToProxy(), connection->unsentToClient()));
    return most;
}

qint64 WsTunnel::peakBufferedBytes() const
{
    return d->peak;
}

bool WsTunnel::isProxyUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("ws") || url.scheme() == QLatin1String("wss"));
}
