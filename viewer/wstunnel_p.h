#ifndef WSTUNNEL_P_H
#define WSTUNNEL_P_H

// What the tunnel's three rooms share: the listener (wstunnel.cpp), which takes the local side's
// connections; the opening (wsopening.cpp), which reaches the proxy for one of them; and the
// relay (wsrelay.cpp), which carries its bytes both ways and closes it.

#include "tcpsocketowner.h"
#include "wstunnel.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QString>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using TlsSocket = net::ssl::stream<tcp::socket>;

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

Target targetOf(const WsTunnel::Options &options);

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
    // SLVN_TUNNEL_LOOKUP_DELAY_MS at most
    static constexpr int LookupDelayLimitMs = 3000;

    NameLookups(net::any_io_executor executor, std::string host, std::string port);
    // `answer` runs on the I/O thread, unless the tunnel or `asker` has gone before; an opening
    // that has gone while it waited for a lookup to begin costs nothing more.
    static void lookUp(const std::shared_ptr<NameLookups> &self, std::weak_ptr<void> asker,
                       Answer answer);
    // Before the I/O context goes: an answer that comes later is dropped.
    void close();

private:
    // One lookup after the other for those who wait, until none does.
    void run(std::vector<Answer> answers);

    const net::any_io_executor executor;
    const std::string host;
    const std::string port;
    // the tests' stand-in for a resolver that is slow to answer
    int delayMs = 0;
    std::mutex mutex;
    bool closed = false;
    int running = 0;
    struct Waiting
    {
        std::weak_ptr<void> asker;
        Answer answer;
    };
    std::vector<Waiting> waiting;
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

// One connection taken, from its opening to the end of its relay: it counts as open while this
// lives, and its end is told when this goes.
class ConnectionTicket
{
public:
    ConnectionTicket(WsTunnelPrivate *tunnel, int number);
    ~ConnectionTicket();
    ConnectionTicket(const ConnectionTicket &) = delete;
    ConnectionTicket &operator=(const ConnectionTicket &) = delete;

    WsTunnelPrivate *const tunnel;
    const int number;
};

// The opening of the proxy's side for the local side's connection `client`; the relay takes the
// connection over once the WebSocket is open.
void openConnection(std::unique_ptr<ConnectionTicket> ticket, tcp::socket client);

// The relay of an open WebSocket; `early` holds the proxy's first bytes, read with its answer to
// the upgrade.
template <class Socket>
void relay(std::unique_ptr<ConnectionTicket> ticket, tcp::socket client, Socket proxy,
           std::string early);

QString text(const error_code &error);
// How a relayed connection ended, for the log and the tunnel's user.
QString endReason(bool proxyFirst, const QString &proxyEnd, qint64 taken, qint64 handed);
TcpEndpoint endpointOf(const tcp::endpoint &endpoint);

inline tcp::socket &lowestOf(tcp::socket &socket)
{
    return socket;
}

inline tcp::socket &lowestOf(TlsSocket &socket)
{
    return socket.next_layer();
}

inline error_code lastError()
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

// How the kernel ends the local side's connection when it is closed, also where the process dies
// without a word (SIGKILL, a crash): with a reset, as every connection is from its accept on, or
// in order, once the relay has decided on an end of stream. Set past Asio, whose socket would
// turn a lingering that it set itself off again when it goes.
void resetOnClose(int descriptor, bool reset);

// A stream that was cut is reset, so that its program does not take a part for the whole.
void resetAndClose(tcp::socket &socket);

// The bytes that the peer's TCP has not yet taken from the kernel's buffer of `socket` (TLS's
// bytes where there is TLS), and those the kernel holds that the process has not read; -1 where
// the kernel does not say, such as once it is closed.
int unsentIn(tcp::socket &socket);
int unreadIn(tcp::socket &socket);

// True when the peer's end of TCP, its FIN or its reset, has come and waits to be read.
bool tcpEndWaits(tcp::socket &socket);

// True when the peer has gone while bytes of it may still wait here: its connection was reset, or
// the kernel's table shows that no process holds its socket any more, so that nobody will read
// what is sent to it. A peer that has only half-closed, with its last bytes still here, may be
// waiting for the answer to them, and is not counted as gone.
bool peerHasGone(tcp::socket &socket);

#endif // WSTUNNEL_P_H
