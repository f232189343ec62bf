#include "networkrequestrelay.h"

#include "logs_cli.h"
#include "tcpsocketowner.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace {

// what is taken from a socket at once, and what may wait towards the other side before the relay
// stops reading: the rest waits in the kernel, so that a fast server cannot fill this process
const qint64 ChunkSize = 64 * 1024;
const qint64 PendingMaximum = 4 * ChunkSize;

// The framework's client turns these into the errors a direct connection gives: 404 into "host
// not found", 503 into "connection refused"; any other status into a proxy error.
QByteArray statusFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return "404 Not Found";
    case QAbstractSocket::ConnectionRefusedError:
        return "503 Service Unavailable";
    case QAbstractSocket::SocketTimeoutError:
        return "504 Gateway Timeout";
    default:
        return "502 Bad Gateway";
    }
}

// One read of at most `most` bytes. A socket whose buffer is full stops reading and starts again
// only when a read asks for more than its buffer holds; the last read of a drained buffer does
// so, else the next bytes and the end of the connection would never be seen.
QByteArray readChunk(QTcpSocket *from, qint64 most = ChunkSize)
{
    const qint64 buffered = from->bytesAvailable();
    return from->read(buffered > most ? most : buffered + 1);
}

bool isWithoutProxy(const QNetworkProxy &proxy)
{
    return proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy;
}

} // namespace

struct NetworkRequestRelay::Link
{
    // what the link waits for: the client's CONNECT request, the server's connection, data, the
    // client's end after a refusal
    enum State { Head, Connecting, Open, Refused };
    State state = Head;
    // carried as it is to a proxy, without a CONNECT request of its own
    bool toProxy = false;
    // where it leads, once known
    QString host;
    quint16 port = 0;
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> server;
    // the CONNECT request as far as it came
    QByteArray head;
    bool serverEnded = false;
    // The reply's head as it passes, where it is read: until the end of the final one, since
    // an interim reply (100 Continue) brings its own before it.
    bool inReplyHead = true;
    bool onStatusLine = true;
    bool interimReply = false;
    int lineLength = 0;
};

NetworkRequestRelay::NetworkRequestRelay(QObject *parent)
    : QObject(parent)
    , server(this)
    , headWait(this)
{
    connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
    headWait.setSingleShot(true);
    headWait.setInterval(HeadWait);
    connect(&headWait, &QTimer::timeout, this, [this] {
        // Decided behind what waits in the event queue already: the framework's thread may have
        // handed the headers on while this thread was busy, and its event then comes first.
        const quint64 hop = hops;
        QMetaObject::invokeMethod(
            this,
            [this, hop] {
                if (hop == hops)
                    onHeadWaitEnded();
            },
            Qt::QueuedConnection);
    });
}

NetworkRequestRelay::~NetworkRequestRelay()
{
    // the sockets go with their parent; nothing of theirs may reach a relay half destroyed
    for (const std::unique_ptr<Link> &link : links) {
        for (QTcpSocket *socket : {link->client.data(), link->server.data()}) {
            if (socket) {
                socket->disconnect(this);
                socket->abort();
            }
        }
    }
}

bool NetworkRequestRelay::listen()
{
    return server.isListening() || server.listen(QHostAddress::LocalHost);
}

QString NetworkRequestRelay::errorString() const
{
    return server.errorString();
}

QNetworkProxy NetworkRequestRelay::proxy() const
{
    QNetworkProxy relay(QNetworkProxy::HttpProxy, QHostAddress(QHostAddress::LocalHost).toString(),
                        server.serverPort());
    // Tunnelling only: the framework sends plain HTTP through a CONNECT tunnel too, where it
    // would hand a caching proxy the request itself and read the reply from it directly. Names
    // are looked up by the relay, so that a tunnel is asked for by the name the exchange goes to.
    relay.setCapabilities(QNetworkProxy::TunnelingCapability
                          | QNetworkProxy::HostNameLookupCapability);
    return relay;
}

QNetworkProxy NetworkRequestRelay::chosenProxy(const QUrl &url)
{
    const QList<QNetworkProxy> chosen =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    const bool encrypted = url.scheme().toLower() == QLatin1String("https");
    for (const QNetworkProxy &proxy : chosen) {
        if (isWithoutProxy(proxy))
            return QNetworkProxy(QNetworkProxy::NoProxy);
        const bool caching = proxy.capabilities() & QNetworkProxy::CachingCapability;
        const bool http = proxy.type() == QNetworkProxy::HttpProxy
                          || proxy.type() == QNetworkProxy::HttpCachingProxy;
        if ((!encrypted && caching && http) || proxy.isTransparentProxy())
            return proxy;
    }
    return chosen.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : chosen.first();
}

void NetworkRequestRelay::restart(const QUrl &url, qint64 bytes)
{
    // the same choice as the relay's proxy factory makes for the framework
    const QNetworkProxy proxy = chosenProxy(url);
    const bool encrypted = url.scheme().toLower() == QLatin1String("https");
    const qint64 head = ReplyHeadMaximum + (encrypted ? TlsHeadAllowance : 0);
    if (isWithoutProxy(proxy))
        restart(url.host(), quint16(url.port(encrypted ? 443 : 80)), bytes, false, head,
                !encrypted);
    else
        restart(proxy.hostName(), proxy.port(), bytes, true, head);
}

void NetworkRequestRelay::restart(const QString &host, quint16 port, qint64 bytes,
                                  bool throughProxy, qint64 headBytes, bool readable)
{
    targetHost = host;
    targetPort = port;
    targetIsProxy = throughProxy;
    limit = bytes;
    count = 0;
    headOpen = true;
    headLimit = headBytes;
    hopHeadCount = 0;
    headsReadable = readable;
    headWait.stop();
    ++hops;
    // a kept connection brings the next hop's reply from its start
    for (const std::unique_ptr<Link> &link : links) {
        link->inReplyHead = true;
        link->onStatusLine = true;
        link->lineLength = 0;
    }
    // An earlier hop's server would go on sending on its kept connection under the new count.
    std::vector<Link *> elsewhere;
    for (const std::unique_ptr<Link> &link : links) {
        if ((link->state == Link::Connecting || link->state == Link::Open)
            && (link->toProxy != throughProxy || link->port != port || link->host != host))
            elsewhere.push_back(link.get());
    }
    for (Link *link : elsewhere)
        drop(link);
}

void NetworkRequestRelay::headersHandedOn()
{
    if (!headOpen)
        return;
    headOpen = false;
    headWait.stop();
    // what waited goes on; a link may go while another is served
    std::vector<Link *> open;
    for (const std::unique_ptr<Link> &link : links)
        open.push_back(link.get());
    const QPointer<NetworkRequestRelay> alive(this);
    for (Link *link : open) {
        if (!alive || headOpen)
            return;
        const bool listed = std::any_of(links.cbegin(), links.cend(),
                                        [link](const auto &held) { return held.get() == link; });
        if (listed)
            toClient(link);
    }
}

void NetworkRequestRelay::onHeadWaitEnded()
{
    if (!headOpen)
        return;
    refuseHead(headLimit, "bytes");
}

void NetworkRequestRelay::refuseHead(qint64 bound, const char *unit)
{
    LOG_MSG(LOG_LEVEL_ERROR,
            "Relay: the exchange's status lines and headers did not end within %lld %s\n",
            static_cast<long long>(bound), unit);
    const QPointer<NetworkRequestRelay> alive(this);
    emit headLimitPassed();
    if (alive)
        cutAll();
}

// Counts the lines of the reply's head in `data`; false once the exchange's heads took more
// than their share.
bool NetworkRequestRelay::readReplyHead(Link *link, const QByteArray &data)
{
    for (const char c : data) {
        if (!link->inReplyHead)
            return true;
        if (c == '\r')
            continue;
        if (c != '\n') {
            // "HTTP/1.1 100 Continue": the status code's first digit
            if (link->onStatusLine && link->lineLength == 9)
                link->interimReply = c == '1';
            ++link->lineLength;
            continue;
        }
        const bool empty = link->lineLength == 0;
        link->lineLength = 0;
        if (link->onStatusLine) {
            link->onStatusLine = empty; // empty lines before a status line are let be
            continue;
        }
        if (empty) {
            link->inReplyHead = link->interimReply;
            link->onStatusLine = true;
            continue;
        }
        if (++headLines > ReplyHeadLineMaximum)
            return false;
    }
    return true;
}

void NetworkRequestRelay::accept()
{
    while (QTcpSocket *client = server.nextPendingConnection()) {
        client->setParent(this);
        // the relay would take any program wherever this user may go
        if (!isThisUsersConnection({client->peerAddress(), client->peerPort()},
                                   {client->localAddress(), client->localPort()},
                                   "Relay: connection")) {
            client->abort();
            client->deleteLater();
            continue;
        }
        client->setReadBufferSize(PendingMaximum);
        links.push_back(std::make_unique<Link>());
        Link *link = links.back().get();
        link->client = client;
        connect(client, &QTcpSocket::readyRead, this, [this, link] { readClient(link); });
        connect(client, &QTcpSocket::bytesWritten, this, [this, link] { toClient(link); });
        connect(client, &QTcpSocket::disconnected, this, [this, link] { drop(link); });
        if (targetIsProxy) {
            // the framework speaks to the proxy itself: nothing of it is read here
            link->toProxy = true;
            connectServer(link, targetHost, targetPort);
        } else {
            readClient(link);
        }
    }
}

void NetworkRequestRelay::readClient(Link *link)
{
    switch (link->state) {
    case Link::Head:
        readHead(link);
        return;
    case Link::Connecting:
        return; // what the client sends early waits in its socket
    case Link::Open:
        toServer(link);
        return;
    case Link::Refused:
        return;
    }
}

void NetworkRequestRelay::readHead(Link *link)
{
    // the head alone, so that what the client sends behind it stays in its socket
    while (link->client->bytesAvailable() > 0 && !link->head.endsWith("\r\n\r\n")
           && link->head.size() <= HeadMaximum) {
        const QByteArray line = link->client->readLine(HeadMaximum + 2 - link->head.size());
        if (line.isEmpty())
            break;
        link->head += line;
    }
    if (!link->head.endsWith("\r\n\r\n")) {
        if (link->head.size() > HeadMaximum)
            refuse(link, "431 Request Header Fields Too Large");
        return;
    }
    // "CONNECT host:port HTTP/1.1"
    const QList<QByteArray> request = link->head.left(link->head.indexOf("\r\n")).split(' ');
    if (request.size() != 3 || !request.at(2).startsWith("HTTP/1.")) {
        refuse(link, "400 Bad Request");
        return;
    }
    if (request.at(0) != "CONNECT") {
        refuse(link, "405 Method Not Allowed");
        return;
    }
    if (!isTarget(request.at(1))) {
        LOG_MSG(LOG_LEVEL_WARNING, "Relay: a tunnel to %s refused: the exchange goes to %s:%u\n",
                request.at(1).left(256).constData(), qUtf8Printable(targetHost),
                unsigned(targetPort));
        refuse(link, "403 Forbidden");
        return;
    }
    link->head.clear();
    connectServer(link, targetHost, targetPort);
}

void NetworkRequestRelay::connectServer(Link *link, const QString &host, quint16 port)
{
    link->state = Link::Connecting;
    link->host = host;
    link->port = port;
    auto *socket = new QTcpSocket(this);
    link->server = socket;
    // the exchange chose its way already, a proxy or none; the relay does not choose again
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(PendingMaximum);
    connect(socket, &QTcpSocket::connected, this, [this, link] { onServerConnected(link); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, link] { onServerError(link); });
    connect(socket, &QTcpSocket::readyRead, this, [this, link] { toClient(link); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, link] { toServer(link); });
    connect(socket, &QTcpSocket::disconnected, this, [this, link] {
        link->serverEnded = true;
        toClient(link);
    });
    socket->connectToHost(host, port);
}

bool NetworkRequestRelay::isTarget(const QByteArray &authority) const
{
    const int colon = authority.lastIndexOf(':');
    bool ok = false;
    const uint port = authority.mid(colon + 1).toUInt(&ok);
    if (colon <= 0 || !ok || port != targetPort)
        return false;
    QByteArray host = authority.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    // an address may be written in more than one way; a name is sent in its ASCII form
    QHostAddress address;
    QHostAddress target;
    if (address.setAddress(QString::fromLatin1(host)) && target.setAddress(targetHost))
        return address == target;
    const QByteArray ace = QUrl::toAce(targetHost);
    return !ace.isEmpty() && host.compare(ace, Qt::CaseInsensitive) == 0;
}

void NetworkRequestRelay::refuse(Link *link, const QByteArray &status)
{
    link->state = Link::Refused;
    link->client->write("HTTP/1.1 " + status
                        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    link->client->disconnectFromHost(); // once written; then the link goes
}

void NetworkRequestRelay::onServerConnected(Link *link)
{
    // Where nothing listened, the relay itself may have taken the port since: it would then read
    // the exchange's own request as a tunnel's and answer it. It is the refusal it stands for.
    if (link->server->peerPort() == server.serverPort()
        && link->server->peerAddress().isEqual(server.serverAddress())) {
        link->server->disconnect(this);
        link->server->abort();
        link->server->deleteLater();
        if (link->toProxy)
            drop(link);
        else
            refuse(link, statusFor(QAbstractSocket::ConnectionRefusedError));
        return;
    }
    link->state = Link::Open;
    if (!link->toProxy)
        link->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
    toServer(link);
    toClient(link);
}

void NetworkRequestRelay::onServerError(Link *link)
{
    if (link->state == Link::Connecting) {
        if (link->toProxy) {
            // no answer of the relay's may stand for the proxy's: the framework sees it closed
            LOG_MSG(LOG_LEVEL_WARNING, "Relay: the proxy %s:%u cannot be reached: %s\n",
                    qUtf8Printable(link->host), unsigned(link->port),
                    qUtf8Printable(link->server->errorString()));
            drop(link);
        } else {
            refuse(link, statusFor(link->server->error()));
        }
        return;
    }
    // an end from the server comes as disconnected(), after its last bytes
    if (link->server->error() != QAbstractSocket::RemoteHostClosedError)
        drop(link);
}

void NetworkRequestRelay::toServer(Link *link)
{
    if (link->state != Link::Open)
        return;
    QTcpSocket *from = link->client.data();
    QTcpSocket *to = link->server.data();
    while (to->bytesToWrite() < PendingMaximum && from->bytesAvailable() > 0)
        to->write(readChunk(from));
}

void NetworkRequestRelay::toClient(Link *link)
{
    if (link->state != Link::Open)
        return;
    QTcpSocket *from = link->server.data();
    QTcpSocket *to = link->client.data();
    while (to->bytesToWrite() < PendingMaximum && from->bytesAvailable() > 0) {
        qint64 most = ChunkSize;
        if (headOpen) {
            most = std::min(most, headLimit - headCount);
            if (most <= 0 && hopHeadCount == 0) {
                // earlier hops took all of it: nothing of this reply can reach the framework
                refuseHead(headLimit, "bytes");
                return;
            }
            if (most <= 0) {
                // The framework has all that a head may take; if the head ended there, it hands
                // it on before long, and what waits goes on.
                if (!headWait.isActive())
                    headWait.start();
                return;
            }
        }
        const QByteArray data = readChunk(from, most);
        count += data.size();
        if (headOpen) {
            headCount += data.size();
            hopHeadCount += data.size();
        }
        if (count > limit) {
            const QPointer<NetworkRequestRelay> alive(this);
            emit limitPassed();
            if (alive)
                cutAll();
            return;
        }
        if (headOpen && headsReadable && !link->toProxy && !readReplyHead(link, data)) {
            refuseHead(ReplyHeadLineMaximum, "lines");
            return;
        }
        to->write(data);
    }
    if (link->serverEnded && from->bytesAvailable() == 0)
        to->disconnectFromHost(); // once written; then the link goes
}

// Every connection of the exchange: none may go on bringing what was refused.
void NetworkRequestRelay::cutAll()
{
    headOpen = false;
    headWait.stop();
    std::vector<std::unique_ptr<Link>> cut;
    cut.swap(links);
    for (const std::unique_ptr<Link> &link : cut) {
        for (QTcpSocket *socket : {link->client.data(), link->server.data()}) {
            if (socket) {
                socket->disconnect(this);
                socket->abort();
                socket->deleteLater();
            }
        }
    }
}

void NetworkRequestRelay::drop(Link *link)
{
    for (QTcpSocket *socket : {link->client.data(), link->server.data()}) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    for (auto it = links.begin(); it != links.end(); ++it) {
        if (it->get() == link) {
            links.erase(it);
            break;
        }
    }
}

RelayProxyFactory::RelayProxyFactory(const NetworkRequestRelay &relay)
    : tunnel(relay.proxy())
    , relayPort(tunnel.port())
{
}

QList<QNetworkProxy> RelayProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const QNetworkProxy chosen = NetworkRequestRelay::chosenProxy(query.url());
    if (isWithoutProxy(chosen))
        return {tunnel};
    QNetworkProxy through(chosen);
    through.setHostName(tunnel.hostName());
    through.setPort(relayPort);
    return {through};
}
