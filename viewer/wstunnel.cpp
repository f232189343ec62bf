#include "wstunnel.h"

#include "logs_cli.h"
#include "maskurlforlog.h"
#include "tcpsocketowner.h"
#include "wsframes.h"

#include <QMetaObject>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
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

error_code lastError()
{
    return error_code(errno, boost::system::system_category());
}

// The tunnel's sockets are opened and accepted close-on-exec in one step: Asio's own calls are
// not, and a program started meanwhile (vdi-proxy's PROGRAM, the own viewer's viewer and all they
// start) would keep the listening port and the connections, and could take connections meant for
// the tunnel after it has gone.
template <class Socket> error_code openCloseOnExec(Socket &socket, const tcp &protocol)
{
    const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return lastError();
    error_code error;
    socket.assign(protocol, fd, error);
    if (error)
        ::close(fd);
    return error;
}

// One connection of the listen queue into `socket`; the acceptor does not block.
error_code acceptCloseOnExec(tcp::acceptor &acceptor, tcp::socket &socket)
{
    int fd = -1;
    do {
        fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return lastError();
    error_code error;
    const tcp::endpoint own = acceptor.local_endpoint(error);
    if (!error)
        socket.assign(own.protocol(), fd, error);
    if (error)
        ::close(fd);
    return error;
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

// The name lookups of the proxy's address. getaddrinfo cannot be stopped, and Asio's own resolver
// joins its thread when the tunnel goes, so a resolver that never answers would hold the
// connection, and the program's end, for as long as it retries, past the opening's deadline.
// Lookups run on threads of their own that are never joined and hold nothing of a connection:
// an answer that comes after the deadline, or after the tunnel has gone, is dropped. They are
// LookupsAllowed at most, so that a resolver that hangs does not cost a thread for each opening
// of a program that tries again and again; the openings that come meanwhile wait, and share the
// answer of the next lookup, which is for the same name.
class NameLookups
{
public:
    using Answer = std::function<void(const error_code &, const tcp::resolver::results_type &)>;
    static constexpr int LookupsAllowed = 4;

    NameLookups(net::any_io_executor executor, std::string host, std::string port)
        : executor(std::move(executor))
        , host(std::move(host))
        , port(std::move(port))
    {
        bool ok = false;
        // the tests' stand-in for a resolver that is slow to answer
        const int delay = qEnvironmentVariableIntValue("SLVN_TUNNEL_LOOKUP_DELAY_MS", &ok);
        delayMs = ok ? delay : 0;
    }

    // `answer` runs on the I/O thread, unless the tunnel has gone before.
    static void lookUp(const std::shared_ptr<NameLookups> &self, Answer answer)
    {
        std::unique_lock<std::mutex> lock(self->mutex);
        if (self->running >= LookupsAllowed) {
            self->waiting.push_back(std::move(answer));
            return;
        }
        ++self->running;
        lock.unlock();
        try {
            std::thread([self, answer]() mutable { self->run({std::move(answer)}); }).detach();
        } catch (const std::system_error &failure) {
            // no thread to be had (a process or memory limit): this opening fails, the tunnel
            // goes on
            lock.lock();
            --self->running;
            const error_code error(failure.code().value(), boost::system::system_category());
            net::post(self->executor, [answer = std::move(answer), error] {
                answer(error, tcp::resolver::results_type());
            });
        }
    }

    // Before the I/O context goes: an answer that comes later is dropped.
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }

private:
    // One lookup after the other for those who wait, until none does.
    void run(std::vector<Answer> answers)
    {
        for (;;) {
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            net::io_context own(1);
            tcp::resolver resolver(own);
            error_code error;
            const tcp::resolver::results_type results = resolver.resolve(host, port, error);
            std::lock_guard<std::mutex> lock(mutex);
            if (closed)
                return;
            for (Answer &answer : answers)
                net::post(executor,
                          [answer = std::move(answer), error, results] { answer(error, results); });
            answers.clear();
            answers.swap(waiting);
            if (answers.empty()) {
                --running;
                return;
            }
        }
    }

    const net::any_io_executor executor;
    const std::string host;
    const std::string port;
    int delayMs = 0;
    std::mutex mutex;
    bool closed = false;
    int running = 0;
    std::vector<Answer> waiting;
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
    ConnectionOwner ownerOf(const tcp::socket &socket) const;
    void carry(tcp::socket socket);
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
    const std::shared_ptr<NameLookups> lookups =
        std::make_shared<NameLookups>(io->get_executor(), target.host, target.port);
    // keeps the thread for the tunnel's whole life, also while nothing is under way
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::unique_ptr<tcp::acceptor> acceptor;
    // the connections of ended programs, until the program served ends; on the I/O thread
    std::vector<tcp::socket> held;
    // stopListening() has come: the program served has ended
    bool programEnded = false;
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
    // both directions run; no deadline, however long either side is quiet
    Open,
    // a side has ended: what was sent is handed over and the WebSocket closed, under the close
    // deadline
    Closing,
    // both sockets are closed; the handlers still pending finish
    Ended,
};

// What the way from the proxy to the local side waits on.
enum class Down {
    Reading,
    // the payload of what was read, on its way to the local side
    Writing,
    Ended,
};

// What the way from the local side to the proxy waits on.
enum class Up {
    Reading,
    // what was read, queued as a message, until its bytes are all taken into frames
    Sending,
    // the local side ended its stream: all it sent is queued, our close after it
    EndOfStream,
    // nothing more is carried: the local side was reset or dropped, or the connection ended
    Ended,
};

// What the writer to the proxy is doing.
enum class Writer {
    Idle,
    Writing,
    // our close frame, after all that went before it, is with the proxy's TCP
    CloseDelivered,
};

// What the local side's socket has had from us.
enum class Local {
    Open,
    // its end of stream, after all that came for it
    EndSent,
    // closed: with a reset where its stream was cut, or after it broke off itself
    Closed,
};

enum class Side { None, Client, Proxy };

// How long the proxy's close_notify is waited for after a closing handshake that is done.
constexpr std::chrono::milliseconds CloseNotifyGrace(2000);

// How often a write to the proxy that has not completed looks whether the client has ended.
constexpr std::chrono::milliseconds ClientWatchPeriod(500);

// Connections of ended programs held at most: each holds a file descriptor, and a program of
// another user could make many.
constexpr std::size_t HeldAllowed = 16;

// The largest header of the proxy's answer to the upgrade.
constexpr std::uint32_t UpgradeHeaderLimit = 16 * 1024;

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
    Stage stage = Stage::Opening;
    bool opened = false;
    Side endedFirst = Side::None;
    // how the proxy's side ended, when it did so first
    QString proxyEnd;
    qint64 toProxy = 0;
    qint64 toClient = 0;
    // toProxy when the client watch was armed
    qint64 toProxyAtWatch = 0;
    // what both ways had carried when the deadline was armed
    qint64 carriedAtDeadline = 0;
};

TunnelConnection::~TunnelConnection()
{
    if (tunnel->stopping)
        return;
    // a connection that failed to open has said so
    if (opened) {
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

using TlsSocket = net::ssl::stream<tcp::socket>;

tcp::socket &lowestOf(tcp::socket &socket)
{
    return socket;
}

tcp::socket &lowestOf(TlsSocket &socket)
{
    return socket.next_layer();
}

// The proxy's words, as one line of the log: a line break in them would write a line of its own.
QString escapedForLog(const std::string &words)
{
    QString escaped;
    for (const QChar c : QString::fromStdString(words)) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                 || c.category() == QChar::Separator_Paragraph)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

std::string base64(const unsigned char *bytes, int size)
{
    std::string text(std::size_t(4 * ((size + 2) / 3)), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes, size);
    return text;
}

// The answer a proxy gives to our upgrade key.
std::string acceptFor(const std::string &key)
{
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(joined.data()), joined.size(), digest);
    return base64(digest, SHA_DIGEST_LENGTH);
}

// Asio writes at most 64 KiB a system call unless told otherwise: a chunk goes in one.
std::size_t wholeChunk(const error_code &error, std::size_t)
{
    return error ? 0 : std::size_t(WsTunnel::ChunkSize);
}

// The relay. The socket to the proxy has one read and one write of its own under way at most,
// and the two never wait on each other: the way down reads the proxy, hands the bytes to the
// frames and writes their payload to the local side, then reads again; the writer sends what the
// frames have to send (the local side's messages, pongs, closes) whenever there is some. The way
// up reads the local side and queues what it read as one message, and reads again once the
// frames have taken its bytes.
template <class Socket>
class Connection : public TunnelConnection, public std::enable_shared_from_this<Connection<Socket>>
{
public:
    template <class... SocketArguments>
    Connection(WsTunnelPrivate *tunnel, tcp::socket client, int number,
               SocketArguments &&...arguments)
        : TunnelConnection(tunnel, std::move(client), number)
        , proxy(this->client.get_executor(), std::forward<SocketArguments>(arguments)...)
    {
    }

    // The tunnel goes before the local side has had its end: its stream is cut, and the close
    // resets it, as end() does. The close is made here: the socket's destructor would turn the
    // lingering off again before it closes, and the reset would become an end of stream.
    ~Connection() override
    {
        if (local != Local::Open)
            return;
        error_code ignored;
        client.set_option(net::socket_base::linger(true, 0), ignored);
        client.close(ignored);
    }

    // The opening: look up the proxy's name, connect, secure, upgrade; one deadline for all.
    void start() override
    {
        armDeadline();
        const std::weak_ptr<Connection> weak = this->shared_from_this();
        NameLookups::lookUp(tunnel->lookups, [weak](const error_code &error,
                                                    const tcp::resolver::results_type &results) {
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
        carriedAtDeadline = toProxy + toClient;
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
            if (tearingDown && frames.closeSent() && frames.closeReceived()) {
                LOG_INFO("Tunnel connection %d: the WebSocket proxy has not ended TLS after the "
                         "closing handshake; its connection is closed\n",
                         number);
                end();
                return;
            }
            // a closing whose bytes still move is no stalled one: a local side that has ended
            // its sending may wait for an answer that lasts long
            if (toProxy + toClient != carriedAtDeadline) {
                armDeadline();
                return;
            }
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

    void refused(const QString &why)
    {
        failOpening(QStringLiteral("the WebSocket proxy %1 refused the upgrade: %2")
                        .arg(tunnel->target.forLog, why));
    }

    void onResolved(const error_code &error, const tcp::resolver::results_type &results)
    {
        if (stage != Stage::Opening)
            return;
        if (error) {
            unreachable(error);
            return;
        }
        addresses = results;
        connectTo(addresses.begin(), net::error::host_not_found);
    }

    // The proxy's addresses in the resolver's order, each on a socket of its own, opened
    // close-on-exec; the last one's error when none answers.
    void connectTo(tcp::resolver::results_type::const_iterator next, const error_code &last)
    {
        if (next == addresses.end()) {
            onConnected(last);
            return;
        }
        tcp::socket &socket = lowestOf(proxy);
        error_code error;
        socket.close(error);
        error = openCloseOnExec(socket, next->endpoint().protocol());
        if (error) {
            connectTo(std::next(next), error);
            return;
        }
        const auto self = this->shared_from_this();
        socket.async_connect(next->endpoint(), [self, next](const error_code &error) {
            if (self->stage != Stage::Opening)
                return;
            if (error && error != net::error::operation_aborted) {
                self->connectTo(std::next(next), error);
                return;
            }
            self->onConnected(error);
        });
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
        lowestOf(proxy).set_option(tcp::no_delay(true), ignored);
        secure();
    }

    void secure();

    void upgrade()
    {
        const Target &target = tunnel->target;
        unsigned char nonce[16];
        RAND_bytes(nonce, sizeof nonce);
        key = base64(nonce, sizeof nonce);
        request =
            std::make_unique<http::request<http::empty_body>>(http::verb::get, target.resource, 11);
        request->set(http::field::host, target.hostHeader);
        request->set(http::field::upgrade, "websocket");
        request->set(http::field::connection, "Upgrade");
        request->set(http::field::sec_websocket_key, key);
        request->set(http::field::sec_websocket_version, "13");
        if (!target.gusid.empty())
            request->set("GUSID", target.gusid);
        if (!target.ursi.empty())
            request->set("URSI", target.ursi);
        const auto self = this->shared_from_this();
        http::async_write(proxy, *request, [self](const error_code &error, std::size_t) {
            self->onRequestSent(error);
        });
    }

    void onRequestSent(const error_code &error)
    {
        if (stage != Stage::Opening)
            return;
        request.reset();
        if (error) {
            refused(text(error));
            return;
        }
        answer = std::make_unique<http::response_parser<http::empty_body>>();
        answer->header_limit(UpgradeHeaderLimit);
        // the answer to an upgrade has no body; what follows its header is the proxy's frames
        answer->skip(true);
        const auto self = this->shared_from_this();
        http::async_read(proxy, opening, *answer,
                         [self](const error_code &error, std::size_t) { self->onAnswer(error); });
    }

    void onAnswer(const error_code &error)
    {
        if (stage != Stage::Opening)
            return;
        if (error) {
            refused(text(error));
            return;
        }
        const http::response<http::empty_body> &response = answer->get();
        if (response.result() != http::status::switching_protocols) {
            refused(QStringLiteral("it answered %1 %2")
                        .arg(response.result_int())
                        .arg(QString::fromStdString(std::string(response.reason()))));
            return;
        }
        const QString notWebSocket = whyNoWebSocket(response);
        if (!notWebSocket.isEmpty()) {
            refused(notWebSocket);
            return;
        }
        answer.reset();
        stage = Stage::Open;
        opened = true;
        deadline.cancel();
        upBuffer.reset(new char[WsTunnel::ChunkSize]);
        inBuffer.reset(new char[WsTunnel::ChunkSize]);
        LOG_INFO("Connected to the WebSocket proxy %s\n", qUtf8Printable(tunnel->target.forLog));
        readClient();
        // the proxy's first frames may have come with its answer
        const std::string early(static_cast<const char *>(opening.data().data()),
                                opening.data().size());
        opening = beast::flat_buffer();
        if (early.empty())
            readProxy();
        else
            takeFromProxy(early.data(), early.size());
    }

    // What makes an answer of 101 no opening of the WebSocket asked for (RFC 6455 section 4.1);
    // empty when it is one.
    QString whyNoWebSocket(const http::response<http::empty_body> &response) const
    {
        if (response.version() < 11)
            return QStringLiteral("it answered in HTTP/%1.%2, not HTTP/1.1")
                .arg(response.version() / 10)
                .arg(response.version() % 10);
        if (!beast::iequals(response[http::field::upgrade], "websocket")
            || !http::token_list(response[http::field::connection]).exists("upgrade")
            || response[http::field::sec_websocket_accept] != acceptFor(key))
            return QStringLiteral("its answer is no WebSocket's");
        // the handshake offers no extension and no subprotocol: the proxy may choose none
        for (const http::field field :
             {http::field::sec_websocket_extensions, http::field::sec_websocket_protocol}) {
            if (response.find(field) != response.end())
                return QStringLiteral("it chose %1, which was not offered")
                    .arg(QString::fromStdString(std::string(http::to_string(field))));
        }
        return QString();
    }

    // proxy -> local side

    void readProxy()
    {
        down = Down::Reading;
        const auto self = this->shared_from_this();
        proxy.async_read_some(
            net::buffer(inBuffer.get(), WsTunnel::ChunkSize),
            [self](const error_code &error, std::size_t size) { self->onProxyRead(error, size); });
    }

    void onProxyRead(const error_code &error, std::size_t size)
    {
        if (down != Down::Reading)
            return;
        if (error) {
            onProxyGone(error);
            return;
        }
        takeFromProxy(inBuffer.get(), size);
    }

    void takeFromProxy(const char *bytes, std::size_t size)
    {
        payload.clear();
        const bool ok = frames.receive(bytes, size, payload);
        // the proxy is read on to its close; what it sends has no taker
        if (local != Local::Open)
            payload.clear();
        // pongs, and the answer to the proxy's close
        sendFrames();
        if (stage == Stage::Ended)
            return;
        if (!ok) {
            // wslay has queued a close for it; the proxy's answer is not waited for
            protocolBroken = true;
            if (endedFirst == Side::None)
                proxyEnd = QStringLiteral("it broke the WebSocket protocol");
        }
        if (payload.empty()) {
            afterDelivery(ok);
            return;
        }
        down = Down::Writing;
        const auto self = this->shared_from_this();
        net::async_write(client, net::buffer(payload), wholeChunk,
                         [self, ok](const error_code &error, std::size_t size) {
                             self->onClientWritten(error, size, ok);
                         });
    }

    void onClientWritten(const error_code &error, std::size_t size, bool ok)
    {
        // also what went before a write was cut short: the count is the local side's
        toClient += qint64(size);
        if (down != Down::Writing)
            return;
        if (error)
            onClientGone();
        afterDelivery(ok);
    }

    // What came from the proxy has been handed over.
    void afterDelivery(bool ok)
    {
        // the data before a text message has been delivered; the text's bytes are not
        if (frames.textReceived() && local == Local::Open)
            onText();
        if (!ok || frames.closeReceived()) {
            onProxyClosed();
            return;
        }
        // the pongs that wait for the proxy are bounded by the frames: reading never waits on
        // the proxy's reading
        readProxy();
    }

    // The proxy's close frame, or a frame it had no right to send: what came before it has been
    // handed over, and the local side gets its end of stream at once, whatever the proxy does
    // with TCP afterwards.
    void onProxyClosed()
    {
        down = Down::Ended;
        if (endedFirst == Side::None && frames.closeReceived()) {
            proxyEnd = QString::number(frames.closeCode());
            if (!frames.closeReason().empty())
                proxyEnd += QStringLiteral(", ") + escapedForLog(frames.closeReason());
        }
        beginClosing(Side::Proxy);
        if (frames.closeReceived())
            shutDownClient();
        else
            resetClient();
        settle();
    }

    // The proxy's TCP connection ended or broke, with or without a close frame before.
    void onProxyGone(const error_code &error)
    {
        // a reset, or TLS broken off, is no answer to our close
        const bool whole =
            endedWhole()
            && (error == net::error::eof || error == net::ssl::error::stream_truncated);
        down = Down::Ended;
        proxyGone = true;
        if (endedFirst == Side::None && !frames.closeSent())
            proxyEnd = text(error);
        beginClosing(Side::Proxy);
        // many a proxy ends TCP in answer to our close; before it, its stream was cut
        if (whole)
            shutDownClient();
        else
            resetClient();
        // a message of the local side on its way has no taker now
        sendFrames();
        settle();
    }

    // The local side ended first, what it sent has gone out with our close after it, nothing
    // of the proxy's waits for it, and the proxy is not inside a frame or message: an end of
    // stream without the proxy's close hides no cut.
    bool endedWhole() const
    {
        return up == Up::EndOfStream && writer == Writer::CloseDelivered && down != Down::Writing
               && frames.atMessageBoundary();
    }

    void shutDownClient()
    {
        if (local != Local::Open)
            return;
        local = Local::EndSent;
        error_code ignored;
        client.shutdown(tcp::socket::shutdown_send, ignored);
    }

    // The local side's stream was cut: a reset tells it so, where an end of stream would pass a
    // part for the whole. The proxy is read on, its data dropped.
    void resetClient()
    {
        if (up == Up::Sending)
            frames.dropMessage();
        up = Up::Ended;
        clientWatch.cancel();
        if (local == Local::Closed)
            return;
        error_code ignored;
        if (local == Local::Open)
            client.set_option(net::socket_base::linger(true, 0), ignored);
        local = Local::Closed;
        client.close(ignored);
    }

    void onText()
    {
        LOG_WARNING("The WebSocket proxy sent a text message, which a byte stream cannot carry; "
                    "connection %d ends\n",
                    number);
        proxyEnd = QStringLiteral("a text message, which a byte stream cannot carry");
        beginClosing(Side::Proxy);
        // the text, and what follows it, never reach the local side
        resetClient();
        frames.queueClose(WsFrames::UnacceptableData);
        sendFrames();
    }

    // local side -> proxy

    void readClient()
    {
        up = Up::Reading;
        const auto self = this->shared_from_this();
        client.async_read_some(
            net::buffer(upBuffer.get(), WsTunnel::ChunkSize),
            [self](const error_code &error, std::size_t size) { self->onClientRead(error, size); });
    }

    void onClientRead(const error_code &error, std::size_t size)
    {
        if (up != Up::Reading)
            return;
        if (error) {
            onClientEnded(error);
            return;
        }
        // once the WebSocket closes nobody takes them; the client is read until it ends
        if (proxyGone || !frames.queueMessage(upBuffer.get(), size)) {
            readClient();
            return;
        }
        up = Up::Sending;
        queued = size;
        sendFrames();
    }

    // The local side's end of stream: the bytes it sent go out, then our close frame.
    void onClientEnded(const error_code &error)
    {
        up = error == net::error::eof ? Up::EndOfStream : Up::Ended;
        clientWatch.cancel();
        beginClosing(Side::Client);
        if (up != Up::EndOfStream) {
            // reset: what the proxy still sends has no taker
            onClientGone();
            return;
        }
        frames.queueClose(WsFrames::NormalClosure);
        sendFrames();
        settle();
    }

    // The local side is gone: the proxy is read on, its data dropped, until its close answers ours.
    void onClientGone()
    {
        if (local == Local::Closed)
            return;
        local = Local::Closed;
        up = Up::Ended;
        clientWatch.cancel();
        beginClosing(Side::Client);
        error_code ignored;
        client.close(ignored);
        // not the code of an end: the proxy is to know that the stream was cut
        frames.queueClose(WsFrames::GoingAway);
        sendFrames();
        settle();
    }

    // the writer

    void sendFrames()
    {
        if (stage == Stage::Ended)
            return;
        // A close has come or is queued while a local read waits to go: it never will, and the
        // local side is read on to its end, which ends the way up.
        if (up == Up::Sending && !proxyGone && !frames.takesMessages()) {
            frames.dropMessage();
            readClient();
        }
        if (writer == Writer::Writing)
            return;
        if (proxyGone) {
            // the local side is read until it ends
            if (up == Up::Sending)
                readClient();
            settle();
            return;
        }
        out.clear();
        if (!frames.send(out, WsTunnel::ChunkSize)) {
            onProxyGone(net::error::fault);
            return;
        }
        if (up == Up::Sending && frames.messageTaken()) {
            toProxy += qint64(queued);
            readClient();
        }
        if (out.empty()) {
            settle();
            return;
        }
        writer = Writer::Writing;
        // one look a period at most, whatever the number of writes in it
        if (stage == Stage::Open && clientWatch.expiry() <= net::steady_timer::clock_type::now())
            watchClient();
        const auto self = this->shared_from_this();
        net::async_write(
            proxy, net::buffer(out), wholeChunk,
            [self](const error_code &error, std::size_t) { self->onProxyWritten(error); });
    }

    void onProxyWritten(const error_code &error)
    {
        // the close, if it is out, went after everything before it
        writer = !error && frames.closeSent() ? Writer::CloseDelivered : Writer::Idle;
        if (stage == Stage::Ended)
            return;
        if (error) {
            // the proxy is gone; the local side hears of it, and is read until it ends
            proxyGone = true;
            if (endedFirst == Side::None)
                proxyEnd = text(error);
            beginClosing(Side::Proxy);
            // a read from the proxy under way sees its end too
            sendFrames();
            return;
        }
        sendFrames();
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
        // a side that has already ended has started the close deadline
        if (writer != Writer::Writing || stage != Stage::Open)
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
    }

    // the close sequence

    // The first end of either side: from now on the connection has the close time-out to
    // finish.
    void beginClosing(Side side)
    {
        if (stage != Stage::Open)
            return;
        stage = Stage::Closing;
        endedFirst = side;
        armDeadline();
    }

    // Once both directions are done and the WebSocket has closed, the proxy's connection is torn
    // down, TLS first, within the close deadline.
    void settle()
    {
        if (stage == Stage::Ended || tearingDown || (up != Up::EndOfStream && up != Up::Ended)
            || down != Down::Ended || writer == Writer::Writing)
            return;
        if (!proxyGone && !(frames.closeSent() && (frames.closeReceived() || protocolBroken)))
            return;
        tearDown();
    }

    void tearDown();

    // Also the deadlines' end. The local side's end of stream comes only after the proxy's close
    // frame, or its end of TCP after our close; without it, the stream may be cut, and the local
    // side is reset.
    void end()
    {
        if (local == Local::Open)
            resetClient();
        stage = Stage::Ended;
        up = Up::Ended;
        down = Down::Ended;
        deadline.cancel();
        clientWatch.cancel();
        error_code ignored;
        client.close(ignored);
        lowestOf(proxy).close(ignored);
    }

    Socket proxy;
    tcp::resolver::results_type addresses;
    WsFrames frames;
    // the opening's request, key and answer, and the answer's buffer, whose bytes after the
    // header are the proxy's first frames
    std::unique_ptr<http::request<http::empty_body>> request;
    std::string key;
    std::unique_ptr<http::response_parser<http::empty_body>> answer;
    beast::flat_buffer opening{UpgradeHeaderLimit + WsTunnel::ChunkSize};
    // the buffers, taken once the WebSocket is open: the local side's bytes, the proxy's bytes,
    // their payload for the local side, and the frames on their way to the proxy
    std::unique_ptr<char[]> upBuffer;
    std::unique_ptr<char[]> inBuffer;
    std::string payload;
    std::string out;
    std::size_t queued = 0;
    Down down = Down::Reading;
    Up up = Up::Reading;
    Writer writer = Writer::Idle;
    Local local = Local::Open;
    bool proxyGone = false;
    bool tearingDown = false;
    bool protocolBroken = false;
};

template <> void Connection<tcp::socket>::secure()
{
    upgrade();
}

template <> void Connection<TlsSocket>::secure()
{
    const Target &target = tunnel->target;
    SSL *handle = proxy.native_handle();
    if (!target.hostIsAddress)
        SSL_set_tlsext_host_name(handle, target.host.c_str());
    if (tunnel->options.sslVerify) {
        proxy.set_verify_mode(net::ssl::verify_peer);
        X509_VERIFY_PARAM *param = SSL_get0_param(handle);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (target.hostIsAddress)
            X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
    } else {
        proxy.set_verify_mode(net::ssl::verify_none);
    }
    const auto self = shared_from_this();
    proxy.async_handshake(net::ssl::stream_base::client, [self](const error_code &error) {
        if (self->stage != Stage::Opening)
            return;
        if (!error) {
            self->upgrade();
            return;
        }
        const long verified = SSL_get_verify_result(self->proxy.native_handle());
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

template <> void Connection<tcp::socket>::tearDown()
{
    tearingDown = true;
    end();
}

// TLS says its end before TCP's, unless the proxy's connection has already gone.
template <> void Connection<TlsSocket>::tearDown()
{
    tearingDown = true;
    if (proxyGone) {
        end();
        return;
    }
    // Once the closing handshake is done, nothing that the proxy may still send counts: its
    // close_notify is waited for a moment, not for the rest of the deadline.
    if (frames.closeSent() && frames.closeReceived()) {
        const auto self = shared_from_this();
        deadline.expires_after(std::min(CloseNotifyGrace, timeout()));
        deadline.async_wait([self](const error_code &error) {
            if (!error)
                self->onDeadline();
        });
    }
    const auto self = shared_from_this();
    proxy.async_shutdown([self](const error_code &) {
        if (self->stage != Stage::Ended)
            self->end();
    });
}

} // namespace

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

namespace {

QString peerOf(const tcp::socket &socket)
{
    error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    return QStringLiteral("%1:%2")
        .arg(QString::fromStdString(peer.address().to_string()))
        .arg(peer.port());
}

} // namespace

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
    ++open;
    std::shared_ptr<TunnelConnection> connection;
    if (target.tls)
        connection = std::make_shared<Connection<TlsSocket>>(this, std::move(socket), number, *ssl);
    else
        connection = std::make_shared<Connection<tcp::socket>>(this, std::move(socket), number);
    connection->start();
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
                       .arg(maskUrlForLog(d->options.proxy));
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
