#include "wstunnel.h"

#include "dataframe.h"
#include "logs_cli.h"
#include "maskurlforlog.h"
#include "tcpsocketowner.h"

#include <QMetaObject>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/version.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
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

// Lets the name lookups' threads hand their answers to the I/O thread while the tunnel lives.
struct LookupGate
{
    std::mutex mutex;
    // set before the I/O context goes; an answer that comes later is dropped
    bool closed = false;
};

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
    void onAccepted(tcp::socket socket);
    bool isOwnersConnection(const tcp::socket &socket) const;
    // Runs `call` on the tunnel's own thread, the Qt one, unless the tunnel is going away.
    template <class Call> void toQt(Call call)
    {
        if (!stopping)
            QMetaObject::invokeMethod(q, std::move(call), Qt::QueuedConnection);
    }
    void connectionEnded(quint64 end);
    // Takes every connection waiting in the listen queue, then closes the listener.
    void acceptWaitingAndClose();

    WsTunnel *const q;
    const WsTunnel::Options options;
    const Target target;
    std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>(1);
    const std::shared_ptr<LookupGate> lookupGate = std::make_shared<LookupGate>();
    // keeps the thread for the tunnel's whole life, also while nothing is under way
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::unique_ptr<tcp::acceptor> acceptor;
    // the pause after an accept that failed, such as one without a free file descriptor
    std::unique_ptr<net::steady_timer> acceptPause;
    error_code lastAcceptError;
    std::unique_ptr<net::ssl::context> ssl;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // alive on the I/O thread; read from the Qt thread
    std::atomic<int> open{0};
    // connections ended so far; the Qt thread announces the last one's end only from the end
    // that is still the latest, so that an end told late is not taken for one after a newer
    // connection was accepted
    std::atomic<quint64> ends{0};
    int nextNumber = 1;
    QString error;
    QHostAddress boundAddress;
    quint16 boundPort = 0;
};

namespace {

// What a connection as a whole waits on.
enum class Stage {
    // name lookup, connect, TLS handshake and upgrade, under one deadline
    Opening,
    // both pumps run; no deadline, however long either side is quiet
    Open,
    // a side has ended: what was read is handed over and the WebSocket closed, under the close
    // deadline
    Closing,
    // both sockets are closed; the handlers still pending finish
    Ended,
};

// What one direction waits on.
enum class Pump {
    // not started
    Idle,
    Reading,
    // what was read, on its way to the other side
    Writing,
    Ended,
};

// The WebSocket's own closing.
enum class Link {
    Open,
    // our close frame is on its way; the proxy's answer ends it
    Closing,
    Closed,
};

enum class Side { None, Client, Proxy };

// What Beast's WebSocket reads into its own buffer at most, before it hands payload over: its
// private frame buffer size, which the joining of reads below relies on. A larger one in another
// Boost would let held bytes wait, so a new Boost is looked at before it is taken.
constexpr std::size_t BeastReadBuffer = 1536;
static_assert(BOOST_VERSION / 100 == 1074,
              "check Beast's read buffer size against BeastReadBuffer");

// How often a write to the proxy that has not completed looks whether the client has ended.
constexpr std::chrono::milliseconds ClientWatchPeriod(500);

QHostAddress qtAddress(const net::ip::address &address)
{
    return QHostAddress(QString::fromStdString(address.to_string()));
}

TcpEndpoint endpointOf(const tcp::endpoint &endpoint)
{
    return {qtAddress(endpoint.address()), endpoint.port()};
}

} // namespace

// One accepted connection and its WebSocket to the proxy; it lives as long as one of its
// operations is under way and reports its end when the last one is done.
class TunnelConnection
{
public:
    TunnelConnection(WsTunnelPrivate *tunnel, tcp::socket client, int number)
        : tunnel(tunnel)
        , client(std::move(client))
        , deadline(this->client.get_executor())
        , clientWatch(this->client.get_executor())
        , number(number)
    {
    }
    virtual ~TunnelConnection();
    virtual void start() = 0;

protected:
    QString reason() const;
    bool clientHasEnded();

    WsTunnelPrivate *const tunnel;
    tcp::socket client;
    // the opening's, then, once a side has ended, the closing's
    net::steady_timer deadline;
    net::steady_timer clientWatch;
    const int number;
    // each direction's one buffer, taken once the WebSocket is open
    std::unique_ptr<char[]> up;
    std::unique_ptr<char[]> down;
    // bytes at the start of `down` read from the proxy and not yet handed to a write to the client
    std::size_t held = 0;
    Stage stage = Stage::Opening;
    Pump toProxyPump = Pump::Idle;
    Pump toClientPump = Pump::Idle;
    Link link = Link::Open;
    Side endedFirst = Side::None;
    // how the proxy's side ended, when it did so first
    QString proxyEnd;
    qint64 toProxy = 0;
    qint64 toClient = 0;
    // toProxy when the client watch was armed
    qint64 toProxyAtWatch = 0;
};

TunnelConnection::~TunnelConnection()
{
    if (tunnel->stopping)
        return;
    // a connection that failed to open has said so
    if (toClientPump != Pump::Idle) {
        const QString ended = reason();
        LOG_INFO("Tunnel connection %d ended: %s\n", number, qUtf8Printable(ended));
        WsTunnel *q = tunnel->q;
        tunnel->toQt([q, ended] { emit q->connectionClosed(ended); });
    }
    const quint64 end = ++tunnel->ends;
    --tunnel->open;
    WsTunnelPrivate *owner = tunnel;
    tunnel->toQt([owner, end] { owner->connectionEnded(end); });
}

QString TunnelConnection::reason() const
{
    QString ended = endedFirst == Side::Proxy
                        ? QStringLiteral("the WebSocket proxy closed the connection")
                        : QStringLiteral("the local client closed the connection");
    if (!proxyEnd.isEmpty())
        ended += QStringLiteral(" (%1)").arg(proxyEnd);
    return ended + QStringLiteral(" after %1 bytes out and %2 bytes in").arg(toProxy).arg(toClient);
}

// True when the client has gone while bytes of it still wait here: its connection was reset, or
// the kernel's table shows that no process holds its socket any more, so that nobody will read
// what the proxy answers. A client that has only half-closed, with its last bytes still here,
// may be waiting for the answer to them, and is not counted as gone.
bool TunnelConnection::clientHasEnded()
{
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(client.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
        return true;
    error_code peerError;
    error_code ownError;
    const tcp::endpoint peer = client.remote_endpoint(peerError);
    const tcp::endpoint own = client.local_endpoint(ownError);
    // a client on another host has no row here, and one on an address of this host has
    if (peerError || ownError)
        return false;
    // a table that cannot be read says nothing of the client
    const std::optional<TcpSocketOwner> owner =
        findTcpSocketOwner(endpointOf(peer), endpointOf(own));
    return owner && owner->inode == 0;
}

namespace {

// Beast reads each frame's header on its own, so a proxy's stream of 64 KiB messages would cost
// two system calls a message; reading ahead up to a chunk at a time takes what the socket has in
// one. Nothing waits here behind a read: the WebSocket takes what this layer holds before it
// reads the socket again, and the tunnel hands over what it holds before a read that may go to
// the socket.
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

// Plain sockets below: the connection's own deadline limits the opening and the closing, and
// a timed stream layer would only add its cost to each read and write.
using PlainStream = websocket::stream<ReadAhead<tcp::socket>>;
using TlsStream = websocket::stream<ReadAhead<beast::ssl_stream<tcp::socket>>>;

beast::ssl_stream<tcp::socket> &tlsOf(TlsStream &ws)
{
    return ws.next_layer().next_layer();
}

// getaddrinfo cannot be stopped, and Asio's own resolver joins its thread when the tunnel goes,
// so a resolver that never answers would hold the connection, and the program's end, for as long
// as it retries, past the opening's deadline. Each lookup runs on a thread of its own that is
// never joined and holds nothing of the connection: an answer that comes after the deadline, or
// after the tunnel has gone, is dropped.
template <class Executor, class Handler>
void lookUp(const std::shared_ptr<LookupGate> &gate, const Executor &executor,
            const std::string &host, const std::string &port, Handler handler)
{
    std::thread([gate, executor, host, port, handler = std::move(handler)]() mutable {
        net::io_context own(1);
        tcp::resolver resolver(own);
        error_code error;
        tcp::resolver::results_type results = resolver.resolve(host, port, error);
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->closed)
            return;
        net::post(executor,
                  [handler = std::move(handler), error, results] { handler(error, results); });
    }).detach();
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
        , ws(this->client.get_executor(), std::forward<StreamArguments>(arguments)...)
    {
    }

    // The opening: look up the proxy's name, connect, secure, upgrade; one deadline for all.
    void start() override
    {
        armDeadline();
        const std::weak_ptr<Connection> weak = this->shared_from_this();
        lookUp(tunnel->lookupGate, this->client.get_executor(), tunnel->target.host,
               tunnel->target.port,
               [weak](const error_code &error, const tcp::resolver::results_type &results) {
                   if (const auto self = weak.lock())
                       self->onResolved(error, results);
               });
    }

private:
    std::chrono::milliseconds timeout() const
    {
        return std::chrono::milliseconds(tunnel->options.handshakeTimeoutMs);
    }

    // The deadline holds the connection, which the name lookup does not: end() cancels it.
    void armDeadline()
    {
        const auto self = this->shared_from_this();
        deadline.expires_after(timeout());
        deadline.async_wait([self](const error_code &error) {
            if (!error)
                self->onDeadline();
        });
    }

    void onDeadline()
    {
        switch (stage) {
        case Stage::Opening:
            // a name lookup under way is left to itself; its answer finds the connection gone
            failOpening(QStringLiteral("the WebSocket proxy %1 did not complete the upgrade "
                                       "within the time-out of %2 ms")
                            .arg(tunnel->target.forLog)
                            .arg(tunnel->options.handshakeTimeoutMs));
            return;
        case Stage::Closing:
            LOG_WARNING("Tunnel connection %d did not close within the time-out of %d ms\n", number,
                        tunnel->options.handshakeTimeoutMs);
            end();
            return;
        case Stage::Open:
        case Stage::Ended:
            return;
        }
    }

    void failOpening(const QString &reason)
    {
        if (stage != Stage::Opening)
            return;
        LOG_ERROR("%s\n", qUtf8Printable(reason));
        WsTunnel *q = tunnel->q;
        tunnel->toQt([q, reason] { emit q->connectionFailed(reason); });
        end();
    }

    void unreachable(const error_code &error)
    {
        failOpening(QStringLiteral("the WebSocket proxy %1 cannot be reached: %2")
                        .arg(tunnel->target.forLog, text(error)));
    }

    void onResolved(const error_code &error, const tcp::resolver::results_type &results)
    {
        if (stage != Stage::Opening)
            return;
        if (error) {
            unreachable(error);
            return;
        }
        const auto self = this->shared_from_this();
        net::async_connect(
            beast::get_lowest_layer(ws), results,
            [self](const error_code &error, const tcp::endpoint &) { self->onConnected(error); });
    }

    void onConnected(const error_code &error)
    {
        if (stage != Stage::Opening)
            return;
        if (error) {
            unreachable(error);
            return;
        }
        // the client's small writes, keystrokes among them, leave at once
        error_code ignored;
        beast::get_lowest_layer(ws).set_option(tcp::no_delay(true), ignored);
        secure();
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
        ws.async_handshake(target.hostHeader, target.resource,
                           [self](const error_code &error) { self->onUpgraded(error); });
    }

    void onUpgraded(const error_code &error)
    {
        if (stage != Stage::Opening)
            return;
        if (error) {
            failOpening(QStringLiteral("the WebSocket proxy %1 refused the upgrade: %2")
                            .arg(tunnel->target.forLog, text(error)));
            return;
        }
        stage = Stage::Open;
        deadline.cancel();
        // a quiet session has no limit; the closing has the connection's own deadline
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = websocket::stream_base::none();
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws.set_option(timeout);
        up.reset(new char[WsTunnel::ChunkSize]);
        down.reset(new char[WsTunnel::ChunkSize]);
        LOG_INFO("Connected to the WebSocket proxy %s\n", qUtf8Printable(tunnel->target.forLog));
        readClient();
        readProxy();
    }

    // client -> proxy

    void readClient()
    {
        toProxyPump = Pump::Reading;
        const auto self = this->shared_from_this();
        client.async_read_some(
            net::buffer(up.get(), WsTunnel::ChunkSize),
            [self](const error_code &error, std::size_t size) { self->onClientRead(error, size); });
    }

    void onClientRead(const error_code &error, std::size_t size)
    {
        switch (toProxyPump) {
        case Pump::Reading:
            if (error) {
                toProxyPump = Pump::Ended;
                onClientEnded();
            } else if (link == Link::Open) {
                writeProxy(size);
            } else {
                // nobody takes it any more; the client is read until it closes
                readClient();
            }
            return;
        case Pump::Idle:
        case Pump::Writing:
        case Pump::Ended:
            return;
        }
    }

    void writeProxy(std::size_t size)
    {
        toProxyPump = Pump::Writing;
        // one look a period at most, whatever the number of writes in it
        if (stage == Stage::Open && clientWatch.expiry() <= net::steady_timer::clock_type::now())
            watchClient();
        const auto self = this->shared_from_this();
        ws.async_write(net::buffer(up.get(), size),
                       [self, size](const error_code &error, std::size_t) {
                           self->onProxyWritten(error, size);
                       });
    }

    void onProxyWritten(const error_code &error, std::size_t size)
    {
        switch (toProxyPump) {
        case Pump::Writing:
            if (error) {
                // The proxy is gone: the close deadline runs from here, the proxy's loop hands
                // over what came before and then tells the client, and the client is read on
                // so that its end is seen.
                if (endedFirst == Side::None)
                    proxyEnd = text(error);
                link = Link::Closed;
                beginClosing(Side::Proxy);
            } else {
                toProxy += qint64(size);
            }
            readClient();
            return;
        case Pump::Idle:
        case Pump::Reading:
        case Pump::Ended:
            return;
        }
    }

    // A proxy that stops reading holds the client back, and with it the client's end: while a
    // write waits, the client is looked at now and then, so that its end starts the close
    // deadline all the same.
    void watchClient()
    {
        toProxyAtWatch = toProxy;
        const std::weak_ptr<Connection> weak = this->shared_from_this();
        clientWatch.expires_after(ClientWatchPeriod);
        clientWatch.async_wait([weak](const error_code &error) {
            if (const auto self = weak.lock(); self && !error)
                self->onClientWatch();
        });
    }

    void onClientWatch()
    {
        switch (toProxyPump) {
        case Pump::Writing:
            // a side that has already ended has started the close deadline
            if (stage != Stage::Open)
                return;
            // a write that has completed since the last look is no stalled one
            if (toProxy != toProxyAtWatch || !clientHasEnded()) {
                watchClient();
                return;
            }
            LOG_INFO("Tunnel connection %d: the local client has ended while the WebSocket proxy "
                     "does not take its bytes\n",
                     number);
            beginClosing(Side::Client);
            return;
        case Pump::Idle:
        case Pump::Reading:
        case Pump::Ended:
            return;
        }
    }

    void onClientEnded()
    {
        beginClosing(Side::Client);
        if (link == Link::Open)
            sendClose(websocket::close_code::normal);
        settle();
    }

    // proxy -> client

    void readProxy()
    {
        toClientPump = Pump::Reading;
        const auto self = this->shared_from_this();
        ws.async_read_some(
            net::buffer(down.get() + held, WsTunnel::ChunkSize - held),
            [self](const error_code &error, std::size_t size) { self->onProxyRead(error, size); });
    }

    void onProxyRead(const error_code &error, std::size_t size)
    {
        switch (toClientPump) {
        case Pump::Reading:
            held += size;
            if (!error && ws.got_text())
                onText();
            else if (!error && nextReadIsHere(size))
                readProxy();
            else if (held > 0)
                writeClient(error);
            else if (error)
                onProxyEnded(error);
            else
                readProxy();
            return;
        case Pump::Idle:
        case Pump::Writing:
        case Pump::Ended:
            return;
        }
    }

    // Beast hands over a large message in two reads at least, the first from its own small
    // buffer, and a read-ahead of the socket holds several messages: the bytes read go out in one
    // write as long as the next read takes only bytes already read from the socket. That is so
    // while the read-ahead holds some, and either the current frame has two bytes or more to come
    // (Beast's hint for the next read is then the rest of the frame, above the initial size of 1,
    // so that the read does not begin with the next frame's header), or the message is
    // done, Beast's buffer is empty (the last read was larger than that buffer, so it bypassed
    // it) and the read-ahead begins with a data frame's whole header and some of its payload.
    // Once our close frame is on its way, the closing takes over the reading, and what is held
    // goes out at once.
    bool nextReadIsHere(std::size_t lastRead)
    {
        const net::const_buffer here = ws.next_layer().buffer().data();
        if (link != Link::Open || held >= std::size_t(WsTunnel::ChunkSize) || here.size() == 0)
            return false;
        if (!ws.is_message_done())
            return ws.read_size_hint(1) > 1;
        return lastRead > BeastReadBuffer
               && startsDataFrame(static_cast<const unsigned char *>(here.data()), here.size());
    }

    // What was read goes to the client before anything else is read that may have to wait;
    // `proxyError` is what the read said after its bytes.
    void writeClient(const error_code &proxyError)
    {
        toClientPump = Pump::Writing;
        const std::size_t size = held;
        held = 0;
        const auto self = this->shared_from_this();
        net::async_write(client, net::buffer(down.get(), size), wholeChunk,
                         [self, size, proxyError](const error_code &error, std::size_t) {
                             self->onClientWritten(error, size, proxyError);
                         });
    }

    void onClientWritten(const error_code &error, std::size_t size, const error_code &proxyError)
    {
        switch (toClientPump) {
        case Pump::Writing:
            if (error) {
                // the client is gone; what the proxy still sends has no taker
                toClientPump = Pump::Ended;
                toProxyPump = Pump::Ended;
                clientWatch.cancel();
                error_code ignored;
                client.close(ignored);
                onClientEnded();
                return;
            }
            toClient += qint64(size);
            if (proxyError) {
                onProxyEnded(proxyError);
                return;
            }
            switch (link) {
            case Link::Open:
            case Link::Closing:
                readProxy();
                return;
            case Link::Closed:
                // the WebSocket closed while these bytes were on their way
                finishTowardsClient();
                return;
            }
            return;
        case Pump::Idle:
        case Pump::Reading:
        case Pump::Ended:
            return;
        }
    }

    void onText()
    {
        LOG_WARNING("The WebSocket proxy sent a text message, which a byte stream cannot carry; "
                    "connection %d ends\n",
                    number);
        proxyEnd = QStringLiteral("a text message, which a byte stream cannot carry");
        // the text's bytes go nowhere
        held = 0;
        toClientPump = Pump::Ended;
        toProxyPump = Pump::Ended;
        clientWatch.cancel();
        beginClosing(Side::Proxy);
        error_code ignored;
        client.close(ignored);
        if (link == Link::Open)
            sendClose(websocket::close_code::bad_payload);
        settle();
    }

    void onProxyEnded(const error_code &error)
    {
        toClientPump = Pump::Ended;
        switch (link) {
        case Link::Open: {
            // the proxy closed, or the connection to it broke
            link = Link::Closed;
            // a close frame counts also when its teardown failed after it
            const websocket::close_reason &said = ws.reason();
            if (said.code != websocket::close_code::none) {
                proxyEnd = QString::number(said.code);
                if (!said.reason.empty())
                    proxyEnd += QStringLiteral(", ")
                                + QString::fromUtf8(said.reason.data(), int(said.reason.size()));
            } else if (endedFirst == Side::None) {
                proxyEnd = text(error);
            }
            beginClosing(Side::Proxy);
            break;
        }
        case Link::Closing:
            // our own close cut the read short; its answer finishes the WebSocket
            settle();
            return;
        case Link::Closed:
            break;
        }
        finishTowardsClient();
    }

    // Every byte the proxy sent before it ended has been handed over. When the proxy's side
    // ended first, the client sees the end of the stream and is read until it closes, within
    // the close deadline, so that its last bytes do not turn into a reset.
    void finishTowardsClient()
    {
        toClientPump = Pump::Ended;
        if (endedFirst == Side::Proxy && toProxyPump != Pump::Ended) {
            error_code ignored;
            client.shutdown(tcp::socket::shutdown_send, ignored);
        }
        settle();
    }

    // the close sequence

    // The first end of either side: from now on the connection has the close time-out to
    // finish.
    void beginClosing(Side side)
    {
        switch (stage) {
        case Stage::Open:
            stage = Stage::Closing;
            endedFirst = side;
            armDeadline();
            return;
        case Stage::Opening:
        case Stage::Closing:
        case Stage::Ended:
            return;
        }
    }

    void sendClose(websocket::close_code code)
    {
        link = Link::Closing;
        const auto self = this->shared_from_this();
        ws.async_close(code, [self](const error_code &) { self->onClosed(); });
    }

    void onClosed()
    {
        switch (link) {
        case Link::Closing:
            link = Link::Closed;
            // Bytes on their way to the client still arrive; the reader's end is theirs to say.
            // Reads are not joined while our close frame is on its way, but should bytes still be
            // held for a read, they go out once that read returns.
            if (toClientPump == Pump::Reading && held == 0)
                toClientPump = Pump::Ended;
            settle();
            return;
        case Link::Open:
        case Link::Closed:
            return;
        }
    }

    // Once both directions and the WebSocket are done, both sockets close.
    void settle()
    {
        if (toProxyPump == Pump::Ended && toClientPump == Pump::Ended && link == Link::Closed)
            end();
    }

    void end()
    {
        stage = Stage::Ended;
        if (toProxyPump != Pump::Idle) {
            toProxyPump = Pump::Ended;
            toClientPump = Pump::Ended;
        }
        link = Link::Closed;
        deadline.cancel();
        clientWatch.cancel();
        error_code ignored;
        client.close(ignored);
        beast::get_lowest_layer(ws).close(ignored);
    }

    Stream ws;
};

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
        if (self->stage != Stage::Opening)
            return;
        if (!error) {
            self->upgrade();
            return;
        }
        const long verified = SSL_get_verify_result(tlsOf(self->ws).native_handle());
        if (self->tunnel->options.sslVerify && verified != X509_V_OK) {
            self->failOpening(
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
    {
        std::lock_guard<std::mutex> lock(lookupGate->mutex);
        lookupGate->closed = true;
    }
    stopping = true;
    io->stop();
    if (thread.joinable())
        thread.join();
    // the connections go with their operations, while what they use is still here; the guard
    // tells its io_context that the work is done, so it goes first
    work.reset();
    acceptPause.reset();
    acceptor.reset();
    io.reset();
}

void WsTunnelPrivate::accept()
{
    acceptor->async_accept([this](const error_code &error, tcp::socket socket) {
        // a connection accepted just before the listener closed is carried all the same
        if (!error) {
            lastAcceptError.clear();
            onAccepted(std::move(socket));
            if (acceptor->is_open())
                accept();
            return;
        }
        if (error == net::error::operation_aborted || !acceptor->is_open())
            return;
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
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    if (!isOwnersConnection(socket)) {
        socket.close(ignored);
        return;
    }
    const int number = nextNumber++;
    LOG_INFO("Connection %d from %s:%u, to the WebSocket proxy %s\n", number,
             peer.address().to_string().c_str(), unsigned(peer.port()),
             qUtf8Printable(target.forLog));
    socket.set_option(tcp::no_delay(true), ignored);
    ++open;
    std::shared_ptr<TunnelConnection> connection;
    if (target.tls)
        connection = std::make_shared<Connection<TlsStream>>(this, std::move(socket), number, *ssl);
    else
        connection = std::make_shared<Connection<PlainStream>>(this, std::move(socket), number);
    connection->start();
}

// On a loopback address every program of the machine may connect, and the tunnel would carry it
// with this user's ticket: only this user's own programs are let in. Another listen address
// was chosen to take connections from elsewhere.
bool WsTunnelPrivate::isOwnersConnection(const tcp::socket &socket) const
{
    if (!options.listenAddress.isLoopback())
        return true;
    error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    const tcp::endpoint own = error ? tcp::endpoint() : socket.local_endpoint(error);
    const QString from = QStringLiteral("%1:%2")
                             .arg(QString::fromStdString(peer.address().to_string()))
                             .arg(peer.port());
    const std::optional<TcpSocketOwner> owner =
        error ? std::nullopt : findTcpSocketOwner(endpointOf(peer), endpointOf(own));
    if (!owner) {
        LOG_WARNING("Connection from %s refused: the program that opened it cannot be found\n",
                    qUtf8Printable(from));
        return false;
    }
    const uid_t user = ::geteuid();
    if (owner->uid != user) {
        LOG_WARNING("Connection from %s refused: it belongs to user %u, not to this user (%u)\n",
                    qUtf8Printable(from), owner->uid, unsigned(user));
        return false;
    }
    return true;
}

void WsTunnelPrivate::connectionEnded(quint64 end)
{
    if (open == 0 && end == ends)
        emit q->allConnectionsClosed();
}

// PROGRAM may have connected, written and ended before its end is seen here: what waits in
// the listen queue is PROGRAM's too, and is carried like the rest.
void WsTunnelPrivate::acceptWaitingAndClose()
{
    if (!acceptor->is_open())
        return;
    error_code error;
    acceptor->non_blocking(true, error);
    while (!error) {
        tcp::socket socket(*io);
        acceptor->accept(socket, error);
        if (!error)
            onAccepted(std::move(socket));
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
