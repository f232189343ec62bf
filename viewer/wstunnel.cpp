#include "wstunnel.h"

#include "logs_cli.h"
#include "maskurlforlog.h"

#include <QMetaObject>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// A header value with a line break would add lines to the handshake.
bool isHeaderSafe(const QString &value)
{
    return std::none_of(value.cbegin(), value.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString text(const error_code &error)
{
    return QString::fromStdString(error.message());
}

// Where the proxy is and what the handshake asks of it, worked out once from the options.
struct Target
{
    std::string host;
    std::string port;
    // "host[:port]" for the Host header
    std::string hostHeader;
    // path and query, as the URL has them
    std::string resource;
    bool tls = false;
    bool hostIsAddress = false;
    std::string gusid;
    std::string ursi;
    // the address with its query masked, for the log and the texts of failures
    QString forLog;
};

Target targetOf(const WsTunnel::Options &options)
{
    const QUrl &url = options.proxy;
    Target target;
    target.tls = url.scheme() == QLatin1String("wss");
    target.host = url.host(QUrl::FullyEncoded).toStdString();
    target.port = std::to_string(url.port(target.tls ? 443 : 80));
    target.hostIsAddress = !QHostAddress(url.host()).isNull();
    const bool v6 = QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol;
    target.hostHeader = v6 ? "[" + target.host + "]" : target.host;
    if (url.port() >= 0)
        target.hostHeader += ":" + target.port;
    QByteArray resource = url.path(QUrl::FullyEncoded).toUtf8();
    if (resource.isEmpty())
        resource = "/";
    if (url.hasQuery())
        resource += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    target.resource = resource.toStdString();
    const QList<QPair<const char *, QString>> headers{{"GUSID", options.gusid},
                                                      {"URSI", options.ursi}};
    for (const auto &header : headers) {
        if (header.second.isEmpty())
            continue;
        if (!isHeaderSafe(header.second)) {
            LOG_WARNING("The %s holds a control character and is not sent to the proxy\n",
                        header.first);
            continue;
        }
        (qstrcmp(header.first, "GUSID") == 0 ? target.gusid : target.ursi) =
            header.second.toStdString();
    }
    target.forLog = maskUrlForLog(url);
    return target;
}

} // namespace

class TunnelConnection;

class WsTunnelPrivate
{
public:
    WsTunnelPrivate(WsTunnel *q, const WsTunnel::Options &options)
        : q(q)
        , options(options)
        , target(targetOf(options))
    {
    }
    ~WsTunnelPrivate();

    void accept();
    // Runs `call` on the tunnel's own thread, the Qt one, unless the tunnel is going away.
    template <class Call> void toQt(Call call)
    {
        if (!stopping)
            QMetaObject::invokeMethod(q, std::move(call), Qt::QueuedConnection);
    }
    void connectionEnded();

    WsTunnel *const q;
    const WsTunnel::Options options;
    const Target target;
    std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>(1);
    // keeps the thread for the tunnel's whole life, also while nothing is under way
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<net::ssl::context> ssl;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // alive on the I/O thread; read from the Qt thread
    std::atomic<int> open{0};
    // as the Qt thread has been told, so that the last one's end is announced once
    int announced = 0;
    int nextNumber = 1;
    QString error;
    QHostAddress boundAddress;
    quint16 boundPort = 0;
};

// One accepted connection and its WebSocket to the proxy; it lives as long as one of its
// operations is under way and reports its end when the last one is done.
class TunnelConnection
{
public:
    TunnelConnection(WsTunnelPrivate *tunnel, tcp::socket client, int number)
        : tunnel(tunnel)
        , client(std::move(client))
        , openTimer(this->client.get_executor())
        , lingerTimer(this->client.get_executor())
        , number(number)
    {
    }
    virtual ~TunnelConnection();
    virtual void start() = 0;

protected:
    void fail(QString reason);
    void opened();
    QString reason() const;

    WsTunnelPrivate *const tunnel;
    tcp::socket client;
    net::steady_timer openTimer;
    net::steady_timer lingerTimer;
    const int number;
    // each direction's one buffer, taken once the WebSocket is open
    std::unique_ptr<char[]> up;
    std::unique_ptr<char[]> down;
    bool isOpen = false;
    bool failed = false;
    QString failure;
    bool clientEnded = false;
    bool proxyEnded = false;
    bool proxyClosedFirst = false;
    bool closeSent = false;
    // a write to the proxy failed
    bool proxyGone = false;
    QString proxyEnd;
    qint64 toProxy = 0;
    qint64 toClient = 0;
};

TunnelConnection::~TunnelConnection()
{
    if (tunnel->stopping)
        return;
    if (isOpen) {
        const QString ended = reason();
        LOG_INFO("Tunnel connection %d ended: %s\n", number, qUtf8Printable(ended));
        WsTunnel *q = tunnel->q;
        tunnel->toQt([q, ended] { emit q->connectionClosed(ended); });
    }
    --tunnel->open;
    WsTunnelPrivate *owner = tunnel;
    tunnel->toQt([owner] { owner->connectionEnded(); });
}

void TunnelConnection::fail(QString reason)
{
    if (failed)
        return;
    failed = true;
    // the time-out has said why before the operation it cut short
    if (!failure.isEmpty())
        reason = failure;
    LOG_ERROR("%s\n", qUtf8Printable(reason));
    WsTunnel *q = tunnel->q;
    tunnel->toQt([q, reason] { emit q->connectionFailed(reason); });
    openTimer.cancel();
    error_code ignored;
    client.close(ignored);
}

void TunnelConnection::opened()
{
    isOpen = true;
    openTimer.cancel();
    up.reset(new char[WsTunnel::ChunkSize]);
    down.reset(new char[WsTunnel::ChunkSize]);
    LOG_INFO("Connected to the WebSocket proxy %s\n", qUtf8Printable(tunnel->target.forLog));
}

QString TunnelConnection::reason() const
{
    QString ended = proxyClosedFirst ? QStringLiteral("the WebSocket proxy closed the connection")
                                     : QStringLiteral("the local client closed the connection");
    if (!proxyEnd.isEmpty())
        ended += QStringLiteral(" (%1)").arg(proxyEnd);
    return ended + QStringLiteral(" after %1 bytes out and %2 bytes in").arg(toProxy).arg(toClient);
}

namespace {

// Beast reads each frame's header on its own, so a proxy's stream of 64 KiB messages would cost
// two system calls a message; reading ahead up to a chunk at a time takes what the socket has in
// one, and holds at most one chunk more a direction.
template <class Next>
using ReadAheadBase =
    beast::buffered_read_stream<Next, beast::flat_static_buffer<WsTunnel::ChunkSize>>;

template <class Next> class ReadAhead : public ReadAheadBase<Next>
{
public:
    template <class... Arguments>
    explicit ReadAhead(Arguments &&...arguments)
        : ReadAheadBase<Next>(std::forward<Arguments>(arguments)...)
    {
        this->capacity(WsTunnel::ChunkSize);
    }

    // the WebSocket's closing tears down the stream below, as it would without this layer
    friend void teardown(beast::role_type role, ReadAhead &stream, error_code &error)
    {
        using websocket::teardown;
        teardown(role, stream.next_layer(), error);
    }

    template <class Handler>
    friend void async_teardown(beast::role_type role, ReadAhead &stream, Handler &&handler)
    {
        using websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
    }
};

// Plain sockets below: the open timer and the WebSocket's own timeouts limit every wait, so a
// timed stream layer would only add its cost to each read and write.
using PlainStream = websocket::stream<ReadAhead<tcp::socket>>;
using TlsStream = websocket::stream<ReadAhead<beast::ssl_stream<tcp::socket>>>;

beast::ssl_stream<tcp::socket> &tlsOf(TlsStream &ws)
{
    return ws.next_layer().next_layer();
}

// Asio writes at most 64 KiB a system call unless told otherwise: a chunk goes in one.
std::size_t wholeChunk(const error_code &error, std::size_t)
{
    return error ? 0 : std::size_t(WsTunnel::ChunkSize);
}

// Each direction is one loop: read into its buffer, write all of it to the other side, read
// again. Beast allows one read and one write at a time on a WebSocket, which is exactly that.
template <class Stream>
class Connection : public TunnelConnection, public std::enable_shared_from_this<Connection<Stream>>
{
public:
    template <class... StreamArguments>
    Connection(WsTunnelPrivate *tunnel, tcp::socket client, int number,
               StreamArguments &&...arguments)
        : TunnelConnection(tunnel, std::move(client), number)
        , resolver(this->client.get_executor())
        , ws(this->client.get_executor(), std::forward<StreamArguments>(arguments)...)
    {
    }

    void start() override
    {
        const auto self = this->shared_from_this();
        const std::weak_ptr<Connection> weak = self;
        openTimer.expires_after(std::chrono::milliseconds(tunnel->options.handshakeTimeoutMs));
        openTimer.async_wait([weak](const error_code &error) {
            const auto self = weak.lock();
            if (error || !self || self->isOpen || self->failed)
                return;
            self->failure = QStringLiteral("the WebSocket proxy %1 did not complete the upgrade "
                                           "within the time-out of %2 ms")
                                .arg(self->tunnel->target.forLog)
                                .arg(self->tunnel->options.handshakeTimeoutMs);
            self->resolver.cancel();
            error_code ignored;
            beast::get_lowest_layer(self->ws).close(ignored);
        });
        resolver.async_resolve(
            tunnel->target.host, tunnel->target.port,
            [self](const error_code &error, const tcp::resolver::results_type &results) {
                self->onResolved(error, results);
            });
    }

private:
    void unreachable(const error_code &error)
    {
        fail(QStringLiteral("the WebSocket proxy %1 cannot be reached: %2")
                 .arg(tunnel->target.forLog, text(error)));
    }

    void onResolved(const error_code &error, const tcp::resolver::results_type &results)
    {
        if (error) {
            unreachable(error);
            return;
        }
        const auto self = this->shared_from_this();
        net::async_connect(beast::get_lowest_layer(ws), results,
                           [self](const error_code &error, const tcp::endpoint &) {
                               if (error)
                                   self->unreachable(error);
                               else
                                   self->secure();
                           });
    }

    void secure();

    void upgrade()
    {
        const Target &target = tunnel->target;
        ws.set_option(
            websocket::stream_base::decorator([&target](websocket::request_type &request) {
                if (!target.gusid.empty())
                    request.set("GUSID", target.gusid);
                if (!target.ursi.empty())
                    request.set("URSI", target.ursi);
            }));
        ws.binary(true);
        // streamed through, never held whole, so no size is too large
        ws.read_message_max(0);
        // one message a read of the client, in one frame: a proxy need not join fragments
        ws.auto_fragment(false);
        ws.write_buffer_bytes(WsTunnel::ChunkSize);
        const auto self = this->shared_from_this();
        ws.async_handshake(target.hostHeader, target.resource, [self](const error_code &error) {
            if (error) {
                self->fail(QStringLiteral("the WebSocket proxy %1 refused the upgrade: %2")
                               .arg(self->tunnel->target.forLog, text(error)));
                return;
            }
            // the opening is the open timer's; from now on the closing handshake has a limit
            // and a quiet session none
            websocket::stream_base::timeout timeout;
            timeout.handshake_timeout =
                std::chrono::milliseconds(self->tunnel->options.handshakeTimeoutMs);
            timeout.idle_timeout = websocket::stream_base::none();
            timeout.keep_alive_pings = false;
            self->ws.set_option(timeout);
            self->opened();
            self->readClient();
            self->readProxy();
        });
    }

    // client -> proxy

    void readClient()
    {
        const auto self = this->shared_from_this();
        client.async_read_some(net::buffer(up.get(), WsTunnel::ChunkSize),
                               [self](const error_code &error, std::size_t size) {
                                   if (error)
                                       self->onClientEnded();
                                   else
                                       self->writeProxy(size);
                               });
    }

    void writeProxy(std::size_t size)
    {
        if (proxyEnded || closeSent || proxyGone) {
            // nobody takes it any more; the client is read until it closes
            readClient();
            return;
        }
        const auto self = this->shared_from_this();
        ws.async_write(net::buffer(up.get(), size),
                       [self, size](const error_code &error, std::size_t) {
                           if (error) {
                               // The proxy's side ends the connection in its own loop, once it
                               // has handed over what came before; the client is read on so
                               // that its end is seen.
                               self->proxyGone = true;
                               self->readClient();
                               return;
                           }
                           self->toProxy += qint64(size);
                           self->readClient();
                       });
    }

    void onClientEnded()
    {
        clientEnded = true;
        lingerTimer.cancel();
        if (proxyEnded) {
            closeClient();
            return;
        }
        closeProxy(websocket::close_code::normal);
    }

    // proxy -> client

    // Many small messages become one write to the client: the reads go on into the buffer
    // while the proxy's bytes are already here, so no read waits with bytes held.
    void readProxy()
    {
        const auto self = this->shared_from_this();
        ws.async_read_some(
            net::buffer(down.get() + held, WsTunnel::ChunkSize - held),
            [self](const error_code &error, std::size_t size) { self->onProxyRead(error, size); });
    }

    void onProxyRead(const error_code &error, std::size_t size)
    {
        const bool isText = !error && ws.got_text();
        if (!isText)
            held += size;
        if (!error && !isText && held < std::size_t(WsTunnel::ChunkSize) && moreArrived()) {
            readProxy();
            return;
        }
        if (held == 0) {
            afterHandOver(error, isText);
            return;
        }
        const auto self = this->shared_from_this();
        net::async_write(client, net::buffer(down.get(), held), wholeChunk,
                         [self, error, isText](const error_code &writeError, std::size_t) {
                             if (writeError) {
                                 // the client is gone; what the proxy still sends has no taker
                                 self->clientEnded = true;
                                 self->closeClient();
                                 self->closeProxy(websocket::close_code::normal);
                                 return;
                             }
                             self->toClient += qint64(self->held);
                             self->held = 0;
                             self->afterHandOver(error, isText);
                         });
    }

    // what the read that filled the buffer said, once the client has taken the bytes before it
    void afterHandOver(const error_code &error, bool isText)
    {
        if (isText)
            onText();
        else if (error)
            onProxyEnded(error);
        else
            readProxy();
    }

    bool moreArrived()
    {
        error_code ignored;
        return ws.next_layer().buffer().size() > 0
               || beast::get_lowest_layer(ws).available(ignored) > 0 || decipheredWaiting();
    }

    bool decipheredWaiting();

    void onText()
    {
        LOG_WARNING("The WebSocket proxy sent a text message, which a byte stream cannot carry; "
                    "connection %d ends\n",
                    number);
        proxyEnd = QStringLiteral("a text message, which a byte stream cannot carry");
        proxyClosedFirst = !clientEnded;
        closeProxy(websocket::close_code::bad_payload);
        closeClient();
    }

    void onProxyEnded(const error_code &error)
    {
        if (proxyEnded)
            return;
        proxyEnded = true;
        if (!clientEnded)
            proxyClosedFirst = true;
        // a close frame counts also when its teardown failed after it
        const websocket::close_reason &said = ws.reason();
        if (said.code != websocket::close_code::none) {
            proxyEnd = QString::number(said.code);
            if (!said.reason.empty())
                proxyEnd += QStringLiteral(", ")
                            + QString::fromUtf8(said.reason.data(), int(said.reason.size()));
        } else if (proxyEnd.isEmpty() && !closeSent) {
            proxyEnd = text(error);
        }
        if (clientEnded) {
            closeClient();
            return;
        }
        // Every byte the proxy sent before it closed has been handed over, since a read waits
        // for the write before it. The client sees the end of the stream and is read until it
        // closes, for a while at most, so that its last bytes do not turn into a reset.
        error_code ignored;
        client.shutdown(tcp::socket::shutdown_send, ignored);
        const std::weak_ptr<Connection> weak = this->shared_from_this();
        lingerTimer.expires_after(std::chrono::milliseconds(tunnel->options.handshakeTimeoutMs));
        lingerTimer.async_wait([weak](const error_code &error) {
            if (const auto self = weak.lock(); self && !error)
                self->closeClient();
        });
    }

    void closeProxy(websocket::close_code code)
    {
        if (closeSent || proxyEnded)
            return;
        closeSent = true;
        const auto self = this->shared_from_this();
        ws.async_close(code, [self](const error_code &) {
            self->proxyEnded = true;
            self->closeClient();
            error_code ignored;
            beast::get_lowest_layer(self->ws).close(ignored);
        });
    }

    void closeClient()
    {
        lingerTimer.cancel();
        error_code ignored;
        client.close(ignored);
    }

    tcp::resolver resolver;
    Stream ws;
    // bytes of the proxy in `down` that the client has not been handed yet
    std::size_t held = 0;
};

template <> bool Connection<PlainStream>::decipheredWaiting()
{
    return false;
}

template <> bool Connection<TlsStream>::decipheredWaiting()
{
    return SSL_pending(tlsOf(ws).native_handle()) > 0;
}

template <> void Connection<PlainStream>::secure()
{
    upgrade();
}

template <> void Connection<TlsStream>::secure()
{
    const Target &target = tunnel->target;
    SSL *handle = tlsOf(ws).native_handle();
    if (!target.hostIsAddress)
        SSL_set_tlsext_host_name(handle, target.host.c_str());
    if (tunnel->options.sslVerify) {
        tlsOf(ws).set_verify_mode(net::ssl::verify_peer);
        X509_VERIFY_PARAM *param = SSL_get0_param(handle);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (target.hostIsAddress)
            X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
    } else {
        tlsOf(ws).set_verify_mode(net::ssl::verify_none);
    }
    const auto self = shared_from_this();
    tlsOf(ws).async_handshake(net::ssl::stream_base::client, [self](const error_code &error) {
        if (!error) {
            self->upgrade();
            return;
        }
        const long verified = SSL_get_verify_result(tlsOf(self->ws).native_handle());
        if (self->tunnel->options.sslVerify && verified != X509_V_OK) {
            self->fail(
                QStringLiteral("the certificate of the WebSocket proxy %1 is not trusted: %2")
                    .arg(self->tunnel->target.forLog,
                         QString::fromUtf8(X509_verify_cert_error_string(verified))));
            return;
        }
        self->unreachable(error);
    });
}

} // namespace

WsTunnelPrivate::~WsTunnelPrivate()
{
    stopping = true;
    io->stop();
    if (thread.joinable())
        thread.join();
    // the connections go with their operations, while what they use is still here; the guard
    // tells its io_context that the work is done, so it goes first
    work.reset();
    acceptor.reset();
    io.reset();
}

void WsTunnelPrivate::accept()
{
    acceptor->async_accept([this](const error_code &error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor->is_open())
            return;
        if (!error) {
            error_code ignored;
            const tcp::endpoint peer = socket.remote_endpoint(ignored);
            const int number = nextNumber++;
            LOG_INFO("Connection %d from %s:%u, to the WebSocket proxy %s\n", number,
                     peer.address().to_string().c_str(), unsigned(peer.port()),
                     qUtf8Printable(target.forLog));
            socket.set_option(tcp::no_delay(true), ignored);
            ++open;
            toQt([this] { ++announced; });
            std::shared_ptr<TunnelConnection> connection;
            if (target.tls)
                connection =
                    std::make_shared<Connection<TlsStream>>(this, std::move(socket), number, *ssl);
            else
                connection =
                    std::make_shared<Connection<PlainStream>>(this, std::move(socket), number);
            connection->start();
        } else {
            LOG_WARNING("Cannot accept a connection: %s\n", error.message().c_str());
        }
        accept();
    });
}

void WsTunnelPrivate::connectionEnded()
{
    if (--announced == 0)
        emit q->allConnectionsClosed();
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
                       .arg(maskUrlForLog(d->options.proxy));
        return false;
    }
    const QHostAddress &address = d->options.listenAddress;
    error_code error;
    const tcp::endpoint endpoint(net::ip::make_address(address.toString().toStdString(), error),
                                 d->options.listenPort);
    auto acceptor = std::make_unique<tcp::acceptor>(*d->io);
    if (!error)
        acceptor->open(endpoint.protocol(), error);
    if (!error)
        acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor->bind(endpoint, error);
    if (!error)
        acceptor->listen(net::socket_base::max_listen_connections, error);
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
    // on the I/O thread, which owns the acceptor; done once this returns, so that no
    // connection is accepted after it
    std::promise<void> closed;
    net::post(*d->io, [this, &closed] {
        error_code ignored;
        d->acceptor->close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

int WsTunnel::connectionCount() const
{
    return d->open;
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
