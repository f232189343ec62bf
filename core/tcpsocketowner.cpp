#include "tcpsocketowner.h"

#include "logs_cli.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using AddressBytes = std::array<quint8, 16>;

// Every address as 16 bytes, an IPv4 one in its IPv4-mapped form, so that a row of "tcp6" for an
// IPv4 peer compares equal.
AddressBytes bytesOf(const QHostAddress &address)
{
    AddressBytes bytes{};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        bytes[10] = bytes[11] = 0xff;
        bytes[12] = quint8(v4 >> 24);
        bytes[13] = quint8(v4 >> 16);
        bytes[14] = quint8(v4 >> 8);
        bytes[15] = quint8(v4);
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(bytes.data(), v6.c, bytes.size());
    }
    return bytes;
}

struct Endpoint
{
    AddressBytes address{};
    quint16 port = 0;

    bool operator==(const Endpoint &other) const
    {
        return port == other.port && address == other.address;
    }
};

Endpoint endpointOf(const TcpEndpoint &endpoint)
{
    return {bytesOf(endpoint.address), endpoint.port};
}

// "0100007F:1F90" or the 32 digits of an IPv6 address and the port. The kernel prints each 32-bit
// word of the address as the number that its bytes, in network order, make in this machine's order.
std::optional<Endpoint> parseEndpoint(const QByteArray &text)
{
    const int colon = text.indexOf(':');
    const QByteArray hex = text.left(colon);
    if (colon < 0 || (hex.size() != 8 && hex.size() != 32))
        return std::nullopt;
    bool ok = false;
    Endpoint endpoint;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xffff)
        return std::nullopt;
    endpoint.port = quint16(port);
    std::array<quint8, 16> raw{};
    for (int word = 0; word < hex.size() / 8; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(raw.data() + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        endpoint.address[10] = endpoint.address[11] = 0xff;
        std::memcpy(endpoint.address.data() + 12, raw.data(), 4);
    } else {
        endpoint.address = raw;
    }
    return endpoint;
}

// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
std::optional<TcpSocketOwner> findIn(const QString &path, const Endpoint &local,
                                     const Endpoint &remote)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    table.readLine(); // the heading
    // A file of /proc has no size, so atEnd() would end the scan wherever the read buffer
    // happens to run dry at the end of a row; only an empty read is the table's end.
    for (QByteArray row = table.readLine(); !row.isEmpty(); row = table.readLine()) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const std::optional<Endpoint> own = parseEndpoint(fields.at(1));
        const std::optional<Endpoint> peer = parseEndpoint(fields.at(2));
        if (!own || !peer || !(*own == local) || !(*peer == remote))
            continue;
        bool uidOk = false;
        bool stateOk = false;
        bool inodeOk = false;
        TcpSocketOwner owner;
        owner.state = fields.at(3).toInt(&stateOk, 16);
        owner.uid = fields.at(7).toUInt(&uidOk);
        owner.inode = fields.at(9).toULongLong(&inodeOk);
        if (uidOk && stateOk && inodeOk)
            return owner;
    }
    return std::nullopt;
}

std::optional<TcpSocketOwner> findInTables(const QString &dir, const Endpoint &local,
                                           const Endpoint &remote)
{
    for (const char *name : {"tcp", "tcp6"}) {
        if (auto found = findIn(dir + QLatin1Char('/') + QLatin1String(name), local, remote))
            return found;
    }
    return std::nullopt;
}

bool isV4Mapped(const AddressBytes &address)
{
    static const AddressBytes prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(prefix.begin(), prefix.begin() + 12, address.begin());
}

// What the kernel said of one socket: its row, no such socket, or nothing usable (the caller
// reads the tables instead).
struct DiagAnswer
{
    enum Kind { Found, NotFound, Unusable } kind = Unusable;
    TcpSocketOwner owner;
    // why the answer is unusable, for the log
    QString why;

    static DiagAnswer unusable(const QString &why) { return {Unusable, {}, why}; }
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class DiagSocket
{
public:
    DiagSocket()
        : fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        // The kernel answers while it takes the request, before sendto() returns; the time-out
        // only bounds a kernel that would not.
        const timeval timeout{1, 0};
        if (fd < 0)
            return;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Bound to the kernel, the socket takes no message of another process, which could
        // otherwise fill its buffer until the kernel's answer is dropped.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        ::connect(fd, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel);
    }
    ~DiagSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DiagSocket(const DiagSocket &) = delete;
    DiagSocket &operator=(const DiagSocket &) = delete;

    int fd;
};

// aligned for the headers read from it in place
struct alignas(nlmsghdr) DiagBuffer
{
    std::array<char, 8192> bytes;
};

struct DiagRequest
{
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// Sends `message`, reads the one message that answers it and hands that to `readAnswer`; an
// unusable answer saying why, where no answer came.
template <class Read>
DiagAnswer exchange(const DiagSocket &socket, DiagRequest &message, Read readAnswer)
{
    static std::atomic<quint32> sequence{0};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_seq = ++sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(socket.fd, &message, sizeof message, 0,
                        reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof message))
        return DiagAnswer::unusable(QStringLiteral("the request could not be sent: %1")
                                        .arg(errnoText(sent < 0 ? errno : EMSGSIZE)));
    DiagBuffer buffer;
    for (;;) {
        ssize_t read;
        sockaddr_nl from{};
        do {
            socklen_t size = sizeof from;
            read = ::recvfrom(socket.fd, buffer.bytes.data(), buffer.bytes.size(), MSG_TRUNC,
                              reinterpret_cast<sockaddr *>(&from), &size);
        } while (read < 0 && errno == EINTR);
        if (read < 0)
            return DiagAnswer::unusable(QStringLiteral("no answer came: %1").arg(errnoText(errno)));
        if (size_t(read) > buffer.bytes.size())
            return DiagAnswer::unusable(QStringLiteral("the answer is longer than expected"));
        const auto *answer = reinterpret_cast<const nlmsghdr *>(buffer.bytes.data());
        if (!NLMSG_OK(answer, int(read)))
            return DiagAnswer::unusable(QStringLiteral("the answer is cut short"));
        // only the kernel's answer to this request counts, not one to an earlier request that
        // gave up waiting, nor a message another process sent
        if (from.nl_pid != 0 || answer->nlmsg_seq != message.header.nlmsg_seq)
            continue;
        return readAnswer(*answer);
    }
}

DiagAnswer errorAnswer(const nlmsghdr &answer)
{
    if (answer.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
        return DiagAnswer::unusable(QStringLiteral("the error answer is cut short"));
    const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(&answer))->error;
    return DiagAnswer::unusable(QStringLiteral("it answers %1").arg(errnoText(error)));
}

// A kernel without its TCP part of the socket diagnostics answers a lookup with "no such file"
// as it does for a socket it does not have: that every connection was unknown would refuse them
// all. A listing of no states at all tells the two apart; whether it works is known once.
DiagAnswer kernelKnowsTcp(const DiagSocket &socket)
{
    static std::atomic<int> known{0}; // 0 not yet asked, 1 yes, -1 no
    if (known == 1)
        return {DiagAnswer::Found, {}, {}};
    if (known == -1)
        return DiagAnswer::unusable(QStringLiteral("it lists no TCP sockets"));
    DiagRequest message{};
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 0;
    // no answer at all leaves the question open for the next lookup
    return exchange(socket, message, [](const nlmsghdr &answer) -> DiagAnswer {
        if (answer.nlmsg_type == NLMSG_DONE) {
            known = 1;
            return {DiagAnswer::Found, {}, {}};
        }
        DiagAnswer refused = answer.nlmsg_type == NLMSG_ERROR
                                 ? errorAnswer(answer)
                                 : DiagAnswer::unusable(
                                     QStringLiteral("it lists TCP sockets in a message of type %1")
                                         .arg(answer.nlmsg_type));
        refused.why = QStringLiteral("a listing of TCP sockets fails: ") + refused.why;
        known = -1;
        return refused;
    });
}

// The one socket's row in the kernel's answer to askKernel().
DiagAnswer rowOf(const nlmsghdr &answer, const Endpoint &local, const Endpoint &remote)
{
    if (answer.nlmsg_type == NLMSG_ERROR) {
        if (answer.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))
            && static_cast<const nlmsgerr *>(NLMSG_DATA(&answer))->error == -ENOENT)
            return {DiagAnswer::NotFound, {}, {}};
        return errorAnswer(answer);
    }
    if (answer.nlmsg_type != SOCK_DIAG_BY_FAMILY
        || answer.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return DiagAnswer::unusable(
            QStringLiteral("it answers with a message of type %1").arg(answer.nlmsg_type));
    const auto *row = static_cast<const inet_diag_msg *>(NLMSG_DATA(&answer));
    Endpoint own;
    Endpoint peer;
    own.port = ntohs(row->id.idiag_sport);
    peer.port = ntohs(row->id.idiag_dport);
    if (row->idiag_family == AF_INET) {
        own.address[10] = own.address[11] = peer.address[10] = peer.address[11] = 0xff;
        std::memcpy(own.address.data() + 12, row->id.idiag_src, 4);
        std::memcpy(peer.address.data() + 12, row->id.idiag_dst, 4);
    } else if (row->idiag_family == AF_INET6) {
        std::memcpy(own.address.data(), row->id.idiag_src, 16);
        std::memcpy(peer.address.data(), row->id.idiag_dst, 16);
    } else {
        return DiagAnswer::unusable(
            QStringLiteral("it answers for a socket of family %1").arg(row->idiag_family));
    }
    if (!(own == local) || !(peer == remote)) {
        // Where no connection has these ends, the lookup takes a socket listening on the own
        // end, as for a packet that arrives: the connection asked for has no row.
        if (row->idiag_state == TCP_LISTEN && own.port == local.port)
            return {DiagAnswer::NotFound, {}, {}};
        return DiagAnswer::unusable(QStringLiteral("it answers for another socket"));
    }
    TcpSocketOwner owner;
    owner.uid = row->idiag_uid;
    owner.inode = row->idiag_inode;
    owner.state = row->idiag_state;
    return {DiagAnswer::Found, owner, {}};
}

// The kernel's answer for the one TCP socket of `family` with these ends.
DiagAnswer askKernel(const DiagSocket &socket, int family, const Endpoint &local,
                     const Endpoint &remote)
{
    DiagRequest message{};
    message.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_family = quint8(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    inet_diag_sockid &id = request.id;
    id.idiag_sport = htons(local.port);
    id.idiag_dport = htons(remote.port);
    if (family == AF_INET) {
        std::memcpy(id.idiag_src, local.address.data() + 12, 4);
        std::memcpy(id.idiag_dst, remote.address.data() + 12, 4);
    } else {
        std::memcpy(id.idiag_src, local.address.data(), 16);
        std::memcpy(id.idiag_dst, remote.address.data(), 16);
    }
    // any cookie: the socket is known by its ends alone
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return exchange(socket, message, [&local, &remote](const nlmsghdr &answer) {
        return rowOf(answer, local, remote);
    });
}

// The socket's row from the kernel, asked for that socket alone: the tables list every socket
// of the machine, and any user can fill them with connections to make each lookup slow.
DiagAnswer findThroughKernel(const Endpoint &local, const Endpoint &remote)
{
    const bool v4 = isV4Mapped(local.address) && isV4Mapped(remote.address);
    const DiagSocket socket;
    if (socket.fd < 0)
        return DiagAnswer::unusable(
            QStringLiteral("the socket cannot be opened: %1").arg(errnoText(errno)));
    const DiagAnswer usable = kernelKnowsTcp(socket);
    if (usable.kind == DiagAnswer::Unusable)
        return usable;
    // An IPv4 connection may be an IPv4 socket or a dual-stack IPv6 one with IPv4-mapped
    // addresses.
    for (const int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET && !v4)
            continue;
        const DiagAnswer answer = askKernel(socket, family, local, remote);
        if (answer.kind != DiagAnswer::NotFound)
            return answer;
    }
    return {DiagAnswer::NotFound, {}, {}};
}

} // namespace

std::optional<TcpSocketOwner>
findTcpSocketOwner(const TcpEndpoint &local, const TcpEndpoint &remote, const QString &tablesDir)
{
    const Endpoint own = endpointOf(local);
    const Endpoint peer = endpointOf(remote);
    if (!tablesDir.isEmpty())
        return findInTables(tablesDir, own, peer);
    const DiagAnswer answer = findThroughKernel(own, peer);
    switch (answer.kind) {
    case DiagAnswer::Found:
        return answer.owner;
    case DiagAnswer::NotFound:
        return std::nullopt;
    case DiagAnswer::Unusable:
        break;
    }
    static std::once_flag told;
    std::call_once(told, [&answer] {
        LOG_WARNING("The kernel's socket diagnostics cannot tell who owns a TCP connection (%s): "
                    "the tables of /proc/net are read instead\n",
                    qUtf8Printable(answer.why));
    });
    return findInTables(QStringLiteral("/proc/net"), own, peer);
}

namespace {

std::atomic<qint64> refusalLogIntervalMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(RefusalLogInterval).count()};

} // namespace

void logRefusedConnection(const char *what, const QString &from, const QString &why)
{
    struct Refusals
    {
        std::chrono::steady_clock::time_point lastLine;
        quint64 unlogged = 0;
    };
    static std::mutex mutex;
    static std::map<std::string, Refusals> byWhat;

    const auto now = std::chrono::steady_clock::now();
    const std::chrono::milliseconds interval(refusalLogIntervalMs.load());
    std::unique_lock<std::mutex> lock(mutex);
    const auto [place, first] = byWhat.try_emplace(what);
    Refusals &refusals = place->second;
    if (!first && now - refusals.lastLine < interval) {
        ++refusals.unlogged;
        return;
    }
    const quint64 since = refusals.unlogged + 1;
    const bool summary = refusals.unlogged > 0;
    refusals.unlogged = 0;
    refusals.lastLine = now;
    lock.unlock();
    if (!summary) {
        LOG_WARNING("%s from %s refused: %s\n", what, qUtf8Printable(from), qUtf8Printable(why));
        return;
    }
    LOG_WARNING("%s: %llu refused since the last line on them, the latest from %s: %s\n", what,
                static_cast<unsigned long long>(since), qUtf8Printable(from), qUtf8Printable(why));
}

void setRefusalLogIntervalForTesting(std::chrono::milliseconds interval)
{
    refusalLogIntervalMs = interval.count();
}

ConnectionOwner ownerOfConnection(const TcpEndpoint &peer, const TcpEndpoint &own, const char *what)
{
    const QString from = QStringLiteral("%1:%2").arg(peer.address.toString()).arg(peer.port);
    const std::optional<TcpSocketOwner> owner = findTcpSocketOwner(peer, own);
    if (!owner) {
        logRefusedConnection(what, from,
                             QStringLiteral("the program that opened it cannot be found"));
        return ConnectionOwner::OtherUser;
    }
    const uid_t user = ::geteuid();
    if (owner->uid != user) {
        logRefusedConnection(what, from,
                             QStringLiteral("it belongs to user %1, not to this user (%2)")
                                 .arg(owner->uid)
                                 .arg(unsigned(user)));
        return ConnectionOwner::OtherUser;
    }
    // Another user's program that connected, wrote and closed would look the same as ours where
    // the kernel names user 0 for every such socket: for root the row tells nothing.
    if (owner->inode == 0) {
        if (user == 0)
            return ConnectionOwner::Unknown;
        LOG_INFO("%s from %s is taken although its program has closed its end: the kernel still "
                 "names this user as its owner\n",
                 what, qUtf8Printable(from));
    }
    return ConnectionOwner::ThisUser;
}

bool isThisUsersConnection(const TcpEndpoint &peer, const TcpEndpoint &own, const char *what)
{
    const ConnectionOwner owner = ownerOfConnection(peer, own, what);
    if (owner == ConnectionOwner::Unknown)
        logRefusedConnection(what,
                             QStringLiteral("%1:%2").arg(peer.address.toString()).arg(peer.port),
                             QStringLiteral("its program has closed its end, and the kernel's row "
                                            "cannot tell whose it was"));
    return owner == ConnectionOwner::ThisUser;
}
