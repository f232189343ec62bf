/*
 * Takes one local connection from its ticket to an open WebSocket: a URL becomes connection facts,
 * a name lookup runs on a thread of its own, the addresses are tried in turn, TLS is set up where
 * asked for, and an HTTP/1.1 upgrade is sent and its answer checked. Each step starts the next
 * from its completion handler, and those handlers hold the opening alive; the lookup holds it
 * weakly. The flag `opening` is cleared once, by success or by the first failure, and a handler
 * that runs later sees it and does nothing. On success the ticket, both sockets and any bytes
 * already read move on to relay().
 */
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "wstunnel_p.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A header value with a line break would add lines to the handshake.
bool isHeaderSafe(const QString &value)
{
    // The control characters below 0x20 are refused, tab included, and so is DEL; characters
    // beyond ASCII pass. An empty value passes too, so callers test for emptiness themselves.
    return std::none_of(value.cbegin(), value.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

std::string base64(const unsigned char *bytes, int size)
{
    // Base64 turns each started group of three bytes into four characters: 16 bytes give 4 * 6 =
    // 24, and a 20-byte digest gives 4 * 7 = 28.
    std::string text(std::size_t(4 * ((size + 2) / 3)), '\0');
    // EVP_EncodeBlock also writes a NUL after the text. It lands on the string's own terminator,
    // so the size needs no extra byte.
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes, size);
    return text;
}

// The answer a proxy gives to our upgrade key.
std::string acceptFor(const std::string &key)
{
    // The key goes in as its base64 text, just as it was sent, not as the 16 bytes behind it.
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(joined.data()), joined.size(), digest);
    return base64(digest, SHA_DIGEST_LENGTH);
}

// The largest header of the proxy's answer to the upgrade.
constexpr std::uint32_t UpgradeHeaderLimit = 16 * 1024;

} // namespace

Target targetOf(const WsTunnel::Options &options)
{
    const QUrl &url = options.proxy;
    Target target;
    // QUrl keeps the scheme in lower case, so WSS in the settings matches too. Any other scheme
    // means plain TCP here.
    target.tls = url.scheme() == QLatin1String("wss");
    target.host = url.host(QUrl::FullyEncoded).toStdString();
    // The port is always a number for the resolver: without one in the URL it is 443 with TLS and
    // 80 without.
    target.port = std::to_string(url.port(target.tls ? 443 : 80));
    target.hostIsAddress = !QHostAddress(url.host()).isNull();
    const bool v6 = QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol;
    target.hostHeader = v6 ? "[" + target.host + "]" : target.host;
    // port() is -1 where the URL names none, and the Host header then carries none either,
    // although target.port holds the default.
    if (url.port() >= 0)
        target.hostHeader += ":" + target.port;
    QByteArray resource = url.path(QUrl::FullyEncoded).toUtf8();
    // The request line needs a target, so a URL without a path asks for "/".
    if (resource.isEmpty())
        resource = "/";
    // A query that is present but empty keeps its question mark. The fragment is left out, as it
    // is no part of a request.
    if (url.hasQuery())
        resource += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    target.resource = resource.toStdString();
    const QList<QPair<const char *, QString>> headers{{"GUSID", options.gusid},
                                                      {"URSI", options.ursi}};
    for (const auto &header : headers) {
        // An empty string in the target means "do not send": upgrade() leaves that header out.
        if (header.second.isEmpty())
            continue;
        // A bad value costs only its header, not the connection, and the warning names the header
        // without showing the value.
        if (!isHeaderSafe(header.second)) {
            LOG_WARNING("The %s holds a control character and is not sent to the proxy\n",
                        header.first);
            continue;
        }
        (qstrcmp(header.first, "GUSID") == 0 ? target.gusid : target.ursi) =
            header.second.toStdString();
    }
    target.forLog = maskProxyForLog(url);
    return target;
}

NameLookups::NameLookups(net::any_io_executor executor, std::string host, std::string port)
    : executor(std::move(executor))
    , host(std::move(host))
    , port(std::move(port))
{
    // The tests' stand-in for a slow resolver: one left set in a shell slows every opening, so
    // it is bounded and said in the log.
    bool ok = false;
    // ok stays false when the variable is unset or is no integer, and there is no delay then. A
    // negative number is clamped to 0.
    const int delay = qEnvironmentVariableIntValue("SLVN_TUNNEL_LOOKUP_DELAY_MS", &ok);
    delayMs = ok ? std::clamp(delay, 0, LookupDelayLimitMs) : 0;
    if (delayMs > 0)
        LOG_WARNING("SLVN_TUNNEL_LOOKUP_DELAY_MS is set: each name lookup of the WebSocket "
                    "proxy waits %d ms first\n",
                    delayMs);
}

// Starts a lookup thread, or queues the request when LookupsAllowed are already running. It takes
// the shared pointer because the thread keeps a copy: a lookup cannot be interrupted, so it may
// outlast whoever owned the object.
void NameLookups::lookUp(const std::shared_ptr<NameLookups> &self, std::weak_ptr<void> asker,
                         Answer answer)
{
    std::unique_lock<std::mutex> lock(self->mutex);
    if (self->running >= LookupsAllowed) {
        // while no lookup ends, those who wait are no more than the openings under way
        std::vector<Waiting> &waiting = self->waiting;
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [](const Waiting &one) { return one.asker.expired(); }),
                      waiting.end());
        // No thread is started for this one: the next running lookup to finish picks it up in
        // run(), together with the others that wait.
        waiting.push_back({std::move(asker), std::move(answer)});
        return;
    }
    // Counted under the lock and before the thread exists, so two callers at once cannot both take
    // the last place.
    ++self->running;
    // The catch block locks again, which would throw if the lock were still held here.
    lock.unlock();
    try {
        // The answer is copied into the thread's function, not moved: if the thread cannot start,
        // the catch block still needs it.
        std::thread([self, answer]() mutable { self->run({std::move(answer)}); }).detach();
    } catch (const std::system_error &failure) {
        // no thread to be had (a process or memory limit): this opening fails, the tunnel goes on
        lock.lock();
        --self->running;
        const error_code error(failure.code().value(), boost::system::system_category());
        // Posted, not called here, so that the answer never runs inside the lookUp() call that
        // asked for it.
        net::post(self->executor, [answer = std::move(answer), error] {
            answer(error, tcp::resolver::results_type());
        });
    }
}

void NameLookups::close()
{
    // run() tests the flag and posts its answers under this same mutex, so once close() has
    // returned no lookup thread posts to the executor any more. Requests still unanswered by then
    // get no answer.
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
}

// Resolves for the answers given, then stays on for those who queued meanwhile. One new lookup
// serves the whole batch: with three waiting and one of them expired, the other two share its
// results, and the thread keeps its place in the count.
void NameLookups::run(std::vector<Answer> answers)
{
    for (;;) {
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // The blocking resolve gets a context of its own, so a slow name server holds up this
        // thread alone.
        net::io_context own(1);
        tcp::resolver resolver(own);
        error_code error;
        const tcp::resolver::results_type results = resolver.resolve(host, port, error);
        // Taken only after the resolve, and released at the end of each round, so lookUp() and
        // close() never wait for a name server.
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        for (Answer &answer : answers)
            net::post(executor,
                      [answer = std::move(answer), error, results] { answer(error, results); });
        answers.clear();
        for (Waiting &one : waiting) {
            if (!one.asker.expired())
                answers.push_back(std::move(one.answer));
        }
        waiting.clear();
        // The count goes down under the lock that showed the queue empty. Were the lock released
        // in between, a request could queue behind a thread that is about to leave and never be
        // answered.
        if (answers.empty()) {
            --running;
            return;
        }
    }
}

namespace {

// The opening of one connection: look up the proxy's name, connect, secure, upgrade, under one
// deadline, in the shape of Beast's client sessions. Once the WebSocket is open, the relay takes
// the two sockets over; an opening that fails resets the local side.
template <class Socket> class WsOpening : public std::enable_shared_from_this<WsOpening<Socket>>
{
public:
    // The further arguments go to the proxy's socket after the executor: the TLS context for a
    // TlsSocket, none for a plain one.
    template <class... SocketArguments>
    WsOpening(std::unique_ptr<ConnectionTicket> ticket, tcp::socket client,
              SocketArguments &&...arguments)
        : tunnel(ticket->tunnel)
        , ticket(std::move(ticket))
        , client(std::move(client))
        , proxy(this->client.get_executor(), std::forward<SocketArguments>(arguments)...)
        , deadline(this->client.get_executor())
    {
    }

    // The tunnel goes while the opening is under way: the local side's stream is cut.
    ~WsOpening()
    {
        // Success and failure both clear the flag first, so this applies only to an opening whose
        // handlers were dropped before either came.
        if (opening && client.is_open())
            resetAndClose(client);
    }

    void start()
    {
        const auto self = this->shared_from_this();
        // Set once and not renewed by later steps: lookup, all connection attempts, TLS and
        // upgrade share this one span.
        deadline.expires_after(std::chrono::milliseconds(tunnel->options.handshakeTimeoutMs));
        // the deadline holds the opening, which the name lookup does not
        deadline.async_wait([self](const error_code &error) {
            // Cancelling the timer also runs this handler, with an error; only a real expiry may
            // fail the opening.
            if (!error)
                self->onDeadline();
        });
        // The same weak pointer serves as the asker, so a queued lookup is discarded once its
        // opening has gone.
        const std::weak_ptr<WsOpening> weak = self;
        NameLookups::lookUp(
            tunnel->lookups, weak,
            [weak](const error_code &error, const tcp::resolver::results_type &results) {
                if (const auto self = weak.lock())
                    self->onResolved(error, results);
            });
    }

private:
    void onDeadline()
    {
        // a name lookup under way is left to itself; its answer finds the opening gone
        failOpening(QStringLiteral("the WebSocket proxy %1 did not complete the upgrade "
                                   "within the time-out of %2 ms")
                        .arg(tunnel->target.forLog)
                        .arg(tunnel->options.handshakeTimeoutMs));
    }

    void failOpening(const QString &reason)
    {
        // The first reason wins: closing the sockets below makes pending operations fail as well,
        // and those must not report a second time.
        if (!opening)
            return;
        opening = false;
        LOG_ERROR("%s\n", qUtf8Printable(reason));
        WsTunnel *q = tunnel->q;
        // The function captures copies, not `this`, as the opening may be gone by the time it
        // runs.
        tunnel->toQt([q, reason] { emit q->connectionFailed(reason); });
        deadline.cancel();
        resetAndClose(client);
        error_code ignored;
        lowestOf(proxy).close(ignored);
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
        if (!opening)
            return;
        if (error) {
            unreachable(error);
            return;
        }
        // Kept as a member because connectTo() carries iterators into it across asynchronous
        // calls.
        addresses = results;
        // The starting error counts only if the list is empty: without it, connectTo() would reach
        // the end at once and report success.
        connectTo(addresses.begin(), net::error::host_not_found);
    }

    // The proxy's addresses in the resolver's order, each on a socket of its own, opened
    // close-on-exec; the last one's error when none answers.
    void connectTo(tcp::resolver::results_type::const_iterator next, const error_code &last)
    {
        // With two addresses, a refusal by the first leads to the second; if that times out, the
        // end is reached with the time-out as the error, and that is what the user is told.
        if (next == addresses.end()) {
            onConnected(last);
            return;
        }
        tcp::socket &socket = lowestOf(proxy);
        error_code error;
        // Drops the socket of the attempt before, as the next address may be of the other IP
        // family. The result does not matter and is overwritten by the open.
        socket.close(error);
        error = openCloseOnExec(socket, next->endpoint().protocol());
        if (error) {
            connectTo(std::next(next), error);
            return;
        }
        const auto self = this->shared_from_this();
        socket.async_connect(next->endpoint(), [self, next](const error_code &error) {
            if (!self->opening)
                return;
            // A cancelled connect says nothing about the address, so it ends the attempts instead
            // of moving on to the next one.
            if (error && error != net::error::operation_aborted) {
                self->connectTo(std::next(next), error);
                return;
            }
            self->onConnected(error);
        });
    }

    void onConnected(const error_code &error)
    {
        if (!opening)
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

    // Specialised below for each socket type; both ways lead to upgrade(), for TLS only after its
    // handshake.
    void secure();

    void upgrade()
    {
        const Target &target = tunnel->target;
        unsigned char nonce[16];
        RAND_bytes(nonce, sizeof nonce);
        // Kept until the answer comes, since whyNoWebSocket() computes the expected accept value
        // from it.
        key = base64(nonce, sizeof nonce);
        // On the heap and owned by the opening: async_write works on the request itself until its
        // handler runs. The 11 stands for HTTP/1.1.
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
        if (!opening)
            return;
        request.reset();
        if (error) {
            refused(text(error));
            return;
        }
        answer = std::make_unique<http::response_parser<http::empty_body>>();
        // A longer header ends the read with an error, which is reported as a refusal.
        answer->header_limit(UpgradeHeaderLimit);
        // the answer to an upgrade has no body; what follows its header is the proxy's frames
        answer->skip(true);
        const auto self = this->shared_from_this();
        http::async_read(proxy, buffer, *answer,
                         [self](const error_code &error, std::size_t) { self->onAnswer(error); });
    }

    void onAnswer(const error_code &error)
    {
        if (!opening)
            return;
        if (error) {
            refused(text(error));
            return;
        }
        // A reference into the parser: it must not be used after answer.reset() below.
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
        // Cleared before the sockets are moved out, so that neither a deadline handler already
        // queued nor the destructor touches them.
        opening = false;
        deadline.cancel();
        LOG_INFO("Connected to the WebSocket proxy %s\n", qUtf8Printable(tunnel->target.forLog));
        // the proxy's first frames may have come with its answer
        std::string early(static_cast<const char *>(buffer.data().data()), buffer.data().size());
        relay(std::move(ticket), std::move(client), std::move(proxy), std::move(early));
    }

    // What makes an answer of 101 no opening of the WebSocket asked for (RFC 6455 section 4.1);
    // empty when it is one.
    QString whyNoWebSocket(const http::response<http::empty_body> &response) const
    {
        // Beast writes the version as major times ten plus minor: 10 is reported as HTTP/1.0.
        if (response.version() < 11)
            return QStringLiteral("it answered in HTTP/%1.%2, not HTTP/1.1")
                .arg(response.version() / 10)
                .arg(response.version() % 10);
        // Upgrade and the Connection tokens are compared without regard to case, and "keep-alive,
        // Upgrade" is accepted; the accept value must match exactly. A missing field reads as
        // empty and fails the same test.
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

    // Declared before the ticket, and so initialised first: the constructor reads it through the
    // ticket before moving that.
    WsTunnelPrivate *const tunnel;
    std::unique_ptr<ConnectionTicket> ticket;
    tcp::socket client;
    Socket proxy;
    net::steady_timer deadline;
    // until the WebSocket is open or the opening has failed
    bool opening = true;
    tcp::resolver::results_type addresses;
    // the request, its key and the answer, and the answer's buffer, whose bytes after the
    // header are the proxy's first frames
    std::unique_ptr<http::request<http::empty_body>> request;
    std::string key;
    std::unique_ptr<http::response_parser<http::empty_body>> answer;
    // The size is an upper limit, not an allocation. The buffer is contiguous, which lets
    // onAnswer() copy what is left as one block.
    beast::flat_buffer buffer{UpgradeHeaderLimit + WsTunnel::ChunkSize};
};

template <> void WsOpening<tcp::socket>::secure()
{
    upgrade();
}

template <> void WsOpening<TlsSocket>::secure()
{
    const Target &target = tunnel->target;
    SSL *handle = proxy.native_handle();
    // The server name extension carries host names only, so nothing is sent for a literal address.
    if (!target.hostIsAddress)
        SSL_set_tlsext_host_name(handle, target.host.c_str());
    if (tunnel->options.sslVerify) {
        proxy.set_verify_mode(net::ssl::verify_peer);
        X509_VERIFY_PARAM *param = SSL_get0_param(handle);
        // A wildcard must stand for a whole label: *.example.org can match, w*.example.org cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An address is compared with the certificate's IP entries, a name with its host names.
        // Length 0 tells OpenSSL to measure the string itself.
        if (target.hostIsAddress)
            X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
    } else {
        proxy.set_verify_mode(net::ssl::verify_none);
    }
    const auto self = shared_from_this();
    proxy.async_handshake(net::ssl::stream_base::client, [self](const error_code &error) {
        if (!self->opening)
            return;
        if (!error) {
            self->upgrade();
            return;
        }
        // The result is also X509_V_OK when no certificate came at all, so a connection that broke
        // earlier is reported as unreachable, not as a certificate problem.
        const long verified = SSL_get_verify_result(self->proxy.native_handle());
        // OpenSSL may record a verification error even with verify_none, so the option is tested
        // as well before the certificate is blamed.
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

void openConnection(std::unique_ptr<ConnectionTicket> ticket, tcp::socket client)
{
    // Read before the ticket is moved into the opening, which leaves the local pointer empty.
    WsTunnelPrivate *tunnel = ticket->tunnel;
    // The shared pointer made here lasts only for the statement; the deadline's handler, set in
    // start(), holds the opening from then on. The TLS context is dereferenced only for a wss
    // target.
    if (tunnel->target.tls)
        std::make_shared<WsOpening<TlsSocket>>(std::move(ticket), std::move(client), *tunnel->ssl)
            ->start();
    else
        std::make_shared<WsOpening<tcp::socket>>(std::move(ticket), std::move(client))->start();
}
