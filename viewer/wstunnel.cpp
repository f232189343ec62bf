#include "logs_cli.h"
#include "maskfileforlog.h"
#include "wstunnel_p.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <future>

namespace {

// One connection of the listen queue into `socket`; the acceptor does not block.
error_code acceptCloseOnExec(tcp::acceptor &acceptor, tcp::socket &socket)
{
    int fd = -1;
    do {
        fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return lastError();
    // Until the relay decides on an orderly end, the connection ends with a reset, also where
    // the process dies: an end of stream would pass a cut stream for a whole one.
    resetOnClose(fd, true);
    error_code error;
    const tcp::endpoint own = acceptor.local_endpoint(error);
    if (!error)
        socket.assign(own.protocol(), fd, error);
    if (error)
        ::close(fd);
    return error;
}

// Connections of ended programs held at most: each holds a file descriptor, and a program of
// another user could make many.
constexpr std::size_t HeldAllowed = 16;

QString peerOf(const tcp::socket &socket)
{
    error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    return QStringLiteral("%1:%2")
        .arg(QString::fromStdString(peer.address().to_string()))
        .arg(peer.port());
}

} // namespace

QString text(const error_code &error)
{
    return QString::fromStdString(error.message());
}

TcpEndpoint endpointOf(const tcp::endpoint &endpoint)
{
    return {QHostAddress(QString::fromStdString(endpoint.address().to_string())), endpoint.port()};
}

void resetOnClose(int descriptor, bool reset)
{
    const linger how = {reset ? 1 : 0, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &how, sizeof how);
}

void resetAndClose(tcp::socket &socket)
{
    if (socket.is_open())
        resetOnClose(socket.native_handle(), true);
    error_code ignored;
    socket.close(ignored);
}

QString endReason(bool proxyFirst, const QString &proxyEnd, qint64 taken, qint64 handed)
{
    QString ended = proxyFirst ? QStringLiteral("the WebSocket proxy closed the connection")
                               : QStringLiteral("the local client closed the connection");
    if (!proxyEnd.isEmpty())
        ended += QStringLiteral(" (%1)").arg(proxyEnd);
    // what the proxy read of the bytes taken from the local client is not known here
    return ended
           + QStringLiteral(" after %1 bytes taken from the local client and %2 bytes handed to it")
                 .arg(taken)
                 .arg(handed);
}

int unsentIn(tcp::socket &socket)
{
    int unsent = 0;
    return ::ioctl(socket.native_handle(), SIOCOUTQ, &unsent) == 0 ? unsent : -1;
}

int unreadIn(tcp::socket &socket)
{
    int unread = 0;
    return ::ioctl(socket.native_handle(), FIONREAD, &unread) == 0 ? unread : -1;
}

bool tcpEndWaits(tcp::socket &socket)
{
    pollfd look = {socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool peerHasGone(tcp::socket &socket)
{
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
        return true;
    error_code peerError;
    error_code ownError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    const tcp::endpoint own = socket.local_endpoint(ownError);
    // a peer on another host has no row here, and one on an address of this host has
    if (peerError || ownError)
        return false;
    // a table that cannot be read says nothing of the peer
    const std::optional<TcpSocketOwner> owner =
        findTcpSocketOwner(endpointOf(peer), endpointOf(own));
    return owner && owner->inode == 0;
}

ConnectionTicket::ConnectionTicket(WsTunnelPrivate *tunnel, int number)
    : tunnel(tunnel)
    , number(number)
{
    ++tunnel->open;
}

ConnectionTicket::~ConnectionTicket()
{
    if (tunnel->stopping)
        return;
    const quint64 end = ++tunnel->ends;
    --tunnel->open;
    WsTunnelPrivate *owner = tunnel;
    tunnel->toQt([owner, end] { owner->connectionEnded(end); });
}

WsTunnelPrivate::~WsTunnelPrivate()
{
    lookups->close();
    stopping = true;
    io->stop();
    if (thread.joinable())
        thread.join();
    // the connections go with their operations, while what they use is still here; the guard
    // tells its io_context that the work is done, so it goes first
    work.reset();
    held.clear();
    acceptPause.reset();
    acceptor.reset();
    io.reset();
}

void WsTunnelPrivate::accept()
{
    acceptor->async_wait(tcp::acceptor::wait_read, [this](error_code error) {
        if (error == net::error::operation_aborted || !acceptor->is_open())
            return;
        tcp::socket socket(*io);
        if (!error)
            error = acceptCloseOnExec(*acceptor, socket);
        if (!error) {
            lastAcceptError.clear();
            onAccepted(std::move(socket));
            if (acceptor->is_open())
                accept();
            return;
        }
        // the connection went before it was taken, or another thread took it
        if (error == net::error::would_block || error == net::error::try_again
            || error == net::error::connection_aborted || error == net::error::interrupted
            || error.value() == EPROTO) {
            accept();
            return;
        }
        // Out of file descriptors, say: trying again at once would fail again at once, so the
        // next try waits a moment, until a connection may have closed.
        if (error != lastAcceptError)
            LOG_WARNING("Cannot accept a connection: %s\n", error.message().c_str());
        lastAcceptError = error;
        acceptPause->expires_after(std::chrono::milliseconds(200));
        acceptPause->async_wait([this](const error_code &error) {
            if (!error && acceptor->is_open())
                accept();
        });
    });
}

void WsTunnelPrivate::onAccepted(tcp::socket socket)
{
    error_code ignored;
    switch (ownerOf(socket)) {
    case ConnectionOwner::OtherUser:
        socket.close(ignored);
        return;
    // its program has closed its end before it was taken, and the kernel cannot tell whose it
    // was: it is held until the program served ends, which may have written its last bytes
    case ConnectionOwner::Unknown:
        if (programEnded) {
            LOG_INFO("Connection from %s is carried although its program has closed its end: the "
                     "program served has ended, and may have written its last bytes before\n",
                     qUtf8Printable(peerOf(socket)));
            break;
        }
        if (held.size() >= HeldAllowed) {
            LOG_WARNING("Connection from %s refused: its program has closed its end, and %zu "
                        "such connections wait already\n",
                        qUtf8Printable(peerOf(socket)), held.size());
            socket.close(ignored);
            return;
        }
        LOG_INFO("Connection from %s held: its program has closed its end, so that it cannot be "
                 "told whose it was; it is carried if the program served ends\n",
                 qUtf8Printable(peerOf(socket)));
        held.push_back(std::move(socket));
        return;
    case ConnectionOwner::ThisUser:
        break;
    }
    carry(std::move(socket));
}

void WsTunnelPrivate::carry(tcp::socket socket)
{
    error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    const int number = nextNumber++;
    LOG_INFO("Connection %d from %s:%u, to the WebSocket proxy %s\n", number,
             peer.address().to_string().c_str(), unsigned(peer.port()),
             qUtf8Printable(target.forLog));
    socket.set_option(tcp::no_delay(true), ignored);
    openConnection(std::make_unique<ConnectionTicket>(this, number), std::move(socket));
}

// On a loopback address every program of the machine may connect, and the tunnel would carry it
// with this user's ticket: only this user's own programs are let in. Another listen address
// was chosen to take connections from elsewhere.
ConnectionOwner WsTunnelPrivate::ownerOf(const tcp::socket &socket) const
{
    if (!options.listenAddress.isLoopback())
        return ConnectionOwner::ThisUser;
    error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    const tcp::endpoint own = error ? tcp::endpoint() : socket.local_endpoint(error);
    if (error) {
        logRefusedConnection("Connection", peerOf(socket),
                             QStringLiteral("the program that opened it cannot be found"));
        return ConnectionOwner::OtherUser;
    }
    return ownerOfConnection(endpointOf(peer), endpointOf(own), "Connection");
}

void WsTunnelPrivate::connectionEnded(quint64 end)
{
    if (open == 0 && end == ends)
        emit q->allConnectionsClosed();
}

// PROGRAM may have connected, written and ended before its end is seen here: the connections
// held and what waits in the listen queue are PROGRAM's too, and are carried like the rest.
void WsTunnelPrivate::acceptWaitingAndClose()
{
    if (!acceptor->is_open())
        return;
    programEnded = true;
    std::vector<tcp::socket> ended;
    ended.swap(held);
    for (tcp::socket &socket : ended) {
        LOG_INFO("Connection from %s, held while the program served ran, is carried now that it "
                 "has ended\n",
                 qUtf8Printable(peerOf(socket)));
        carry(std::move(socket));
    }
    error_code error;
    while (!error) {
        tcp::socket socket(*io);
        error = acceptCloseOnExec(*acceptor, socket);
        if (!error) {
            onAccepted(std::move(socket));
            continue;
        }
        // one connection that went before it was taken, or a signal: the rest still wait
        if (error == net::error::connection_aborted || error == net::error::interrupted
            || error.value() == EPROTO) {
            LOG_INFO("A waiting connection could not be taken: %s\n", error.message().c_str());
            error.clear();
        }
    }
    if (error != net::error::would_block && error != net::error::try_again)
        LOG_WARNING("Cannot accept a waiting connection: %s\n", error.message().c_str());
    acceptor->close(error);
    acceptPause->cancel();
}

WsTunnel::WsTunnel(const Options &options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<WsTunnelPrivate>(this, options))
{
}

WsTunnel::~WsTunnel() = default;

bool WsTunnel::listen()
{
    if (!isProxyUrl(d->options.proxy)) {
        d->error = QStringLiteral("the proxy address \"%1\" is no ws:// or wss:// URL")
                       .arg(maskProxyForLog(d->options.proxy));
        return false;
    }
    const QHostAddress &address = d->options.listenAddress;
    error_code error;
    const tcp::endpoint endpoint(net::ip::make_address(address.toString().toStdString(), error),
                                 d->options.listenPort);
    auto acceptor = std::make_unique<tcp::acceptor>(*d->io);
    if (!error && d->options.listenDescriptor >= 0) {
        const int descriptor = d->options.listenDescriptor;
        acceptor->assign(endpoint.protocol(), descriptor, error);
        if (!error) {
            // whatever its first owner chose: the programs started from here on are not to
            // hold it
            ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
            // Its first owner's backlog (Qt's is 50) is one that another user's connections
            // could fill ahead of ours, which are refused only once taken; Linux lets a
            // listening socket's backlog grow by listening again.
            error_code relisten;
            acceptor->listen(net::socket_base::max_listen_connections, relisten);
            if (relisten)
                LOG_WARNING("The listening socket handed over keeps its backlog: %s\n",
                            relisten.message().c_str());
        }
    } else {
        if (!error)
            error = openCloseOnExec(*acceptor, endpoint.protocol());
        if (!error)
            acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor->bind(endpoint, error);
        if (!error)
            acceptor->listen(net::socket_base::max_listen_connections, error);
    }
    // accepts take what waits and never block
    if (!error)
        acceptor->non_blocking(true, error);
    if (error) {
        d->error = QStringLiteral("cannot listen on %1:%2: %3")
                       .arg(address.toString())
                       .arg(d->options.listenPort)
                       .arg(text(error));
        return false;
    }
    if (d->target.tls) {
        d->ssl = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
        // the system's trust, or SSL_CERT_FILE and SSL_CERT_DIR where they are set
        d->ssl->set_default_verify_paths(error);
        if (error)
            LOG_WARNING("The system's trusted certificates cannot be read: %s\n",
                        error.message().c_str());
    }
    const tcp::endpoint bound = acceptor->local_endpoint(error);
    d->boundAddress = QHostAddress(QString::fromStdString(bound.address().to_string()));
    d->boundPort = bound.port();
    d->acceptor = std::move(acceptor);
    d->acceptPause = std::make_unique<net::steady_timer>(*d->io);
    if (!d->options.sslVerify)
        LOG_WARNING("The WebSocket proxy's certificate is not checked\n");
    LOG_INFO("Tunnel listens on %s:%u for the WebSocket proxy %s\n",
             qUtf8Printable(d->boundAddress.toString()), d->boundPort,
             qUtf8Printable(d->target.forLog));
    d->accept();
    d->work.emplace(d->io->get_executor());
    d->thread = std::thread([this] { d->io->run(); });
    return true;
}

QString WsTunnel::errorString() const
{
    return d->error;
}

QHostAddress WsTunnel::address() const
{
    return d->boundAddress;
}

quint16 WsTunnel::port() const
{
    return d->boundPort;
}

void WsTunnel::stopListening()
{
    if (!d->acceptor)
        return;
    // On the I/O thread, which owns the acceptor; done once this returns, so that no
    // connection is accepted after it and connectionCount() counts every one that was. The
    // second step runs after the handler of an accept that had completed before the close.
    std::promise<void> closed;
    net::post(*d->io, [this, &closed] {
        d->acceptWaitingAndClose();
        net::post(*d->io, [&closed] { closed.set_value(); });
    });
    closed.get_future().wait();
}

int WsTunnel::connectionCount() const
{
    return d->open;
}

int WsTunnel::connectionsEndMs() const
{
    return 2 * d->options.handshakeTimeoutMs;
}

bool WsTunnel::isProxyUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("ws") || url.scheme() == QLatin1String("wss"));
}

int WsTunnel::defaultHandshakeTimeoutMs()
{
    bool ok = false;
    const int fromTest = qEnvironmentVariableIntValue("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", &ok);
    return ok && fromTest > 0 ? fromTest : 30000;
}

int WsTunnel::defaultAnswerHoldMs()
{
    bool ok = false;
    const int fromTest = qEnvironmentVariableIntValue("SLVN_TUNNEL_CLOSE_GRACE_MS", &ok);
    return ok && fromTest >= 0 ? fromTest : -1;
}
