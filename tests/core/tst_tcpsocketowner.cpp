// The owner of a TCP socket, from the kernel's tables: sample tables in a temporary folder, a long
// one from a pipe, and a real loopback connection of this process; the kernel's answer for one
// socket against its tables for real connections, also among thousands of others; the log of
// refused connections, which another user must not be able to fill.

#include "logcapture.h"
#include "tcpsocketowner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray Heading = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n";

// One row as the kernel writes it; the addresses are already in the kernel's notation.
QByteArray row(int number, const QByteArray &local, const QByteArray &remote, int state, uint uid,
               quint64 inode)
{
    return QStringLiteral("%1: %2 %3 %4 00000000:00000000 00:00000000 00000000 %5        0 %6 1 "
                          "0000000000000000 20 4 30 10 -1\n")
        .arg(number, 4)
        .arg(QString::fromLatin1(local), QString::fromLatin1(remote))
        .arg(state, 2, 16, QLatin1Char('0'))
        .arg(uid, 5)
        .arg(inode)
        .toLatin1()
        .toUpper();
}

// 127.0.0.1 and the IPv6 loopback, each 32-bit word printed as this (little-endian) machine
// holds it.
const QByteArray V4Loopback = "0100007F";
const QByteArray V6Loopback = "00000000000000000000000001000000";
const QByteArray V4Mapped = "0000000000000000FFFF00000100007F";
const QByteArray V4Other = "0A00A8C0"; // 192.168.0.10

QByteArray at(const QByteArray &address, quint16 port)
{
    return address + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

QString describe(const std::optional<TcpSocketOwner> &owner)
{
    if (!owner)
        return QStringLiteral("no row");
    return QStringLiteral("uid %1 inode %2 state %3")
        .arg(owner->uid)
        .arg(owner->inode)
        .arg(owner->state);
}

// A descriptor closed when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : fd(fd)
    {
    }
    Fd(Fd &&other) noexcept
        : fd(other.fd)
    {
        other.fd = -1;
    }
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int get() const { return fd; }

private:
    int fd;
};

TcpEndpoint endpointOf(const sockaddr_storage &address)
{
    QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    const quint16 port = address.ss_family == AF_INET
                             ? ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port)
                             : ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return {host, port};
}

// A connection made through the system calls, so that the family of each socket is chosen: the
// client's socket of `clientFamily` connects to `serverAddress` (an address of the listener's
// family, or an IPv4-mapped one for a dual-stack client).
struct RawConnection
{
    Fd client;
    Fd accepted;
    // as the listeners ask: the accepted socket's peer and own end
    TcpEndpoint peer;
    TcpEndpoint own;
};

Fd listenOn(const QHostAddress &address)
{
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    Fd listener(::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage bound{};
    socklen_t size = 0;
    if (v4) {
        auto &in = reinterpret_cast<sockaddr_in &>(bound);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof in;
    } else {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(bound);
        in6.sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, bytes.c, 16);
        size = sizeof in6;
    }
    if (listener.get() < 0
        || ::bind(listener.get(), reinterpret_cast<sockaddr *>(&bound), size) != 0
        || ::listen(listener.get(), 4096) != 0)
        return Fd();
    return listener;
}

// Connects a socket of `clientFamily` to the listener at `target` (as the client sees it) and
// accepts it; the client's socket is left blocking, the connection established.
std::optional<RawConnection> connectTo(int listener, int clientFamily, const QHostAddress &target)
{
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &size) != 0)
        return std::nullopt;
    const quint16 port = endpointOf(bound).port;
    RawConnection connection;
    connection.client = Fd(::socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage to{};
    if (clientFamily == AF_INET) {
        auto &in = reinterpret_cast<sockaddr_in &>(to);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(target.toIPv4Address());
        size = sizeof in;
    } else {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(to);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = target.toIPv6Address();
        std::memcpy(&in6.sin6_addr, bytes.c, 16);
        size = sizeof in6;
    }
    if (connection.client.get() < 0
        || ::connect(connection.client.get(), reinterpret_cast<sockaddr *>(&to), size) != 0)
        return std::nullopt;
    sockaddr_storage peer{};
    size = sizeof peer;
    connection.accepted =
        Fd(::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC));
    sockaddr_storage own{};
    size = sizeof own;
    if (connection.accepted.get() < 0
        || ::getsockname(connection.accepted.get(), reinterpret_cast<sockaddr *>(&own), &size) != 0)
        return std::nullopt;
    connection.peer = endpointOf(peer);
    connection.own = endpointOf(own);
    return connection;
}

bool hasIPv6Loopback()
{
    return listenOn(QHostAddress::LocalHostIPv6).get() >= 0;
}

// The kernel's answer (the default) and the tables' for the same socket.
std::optional<TcpSocketOwner> fromKernel(const TcpEndpoint &local, const TcpEndpoint &remote)
{
    return findTcpSocketOwner(local, remote);
}

std::optional<TcpSocketOwner> fromTables(const TcpEndpoint &local, const TcpEndpoint &remote)
{
    return findTcpSocketOwner(local, remote, QStringLiteral("/proc/net"));
}

// The kernel's answer and the tables' read while the socket's row holds still: the two reads
// cannot be made at once, and a closing socket moves on through its states in between.
struct BothAnswers
{
    QString kernel;
    QString tables;

    bool read(const TcpEndpoint &local, const TcpEndpoint &remote)
    {
        kernel = describe(fromKernel(local, remote));
        tables = describe(fromTables(local, remote));
        return kernel == describe(fromKernel(local, remote));
    }
};

} // namespace

class TestTcpSocketOwner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findsRow_data();
    void findsRow();
    void missingTables();
    void tableWithoutSize();
    void liveConnection();
    void kernelAnswersAsTables_data();
    void kernelAnswersAsTables();
    void manyOtherConnections();
    void refusalsAreCounted();
    void cleanupTestCase();

private:
    QTemporaryDir dir;
    // alive from the first lookup on, to see that the kernel was asked and the tables were not
    std::unique_ptr<LogCapture> log;
};

void TestTcpSocketOwner::initTestCase()
{
    log = std::make_unique<LogCapture>();
    QVERIFY(log->isValid());
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        QSKIP("the sample tables are written as a little-endian machine's kernel writes them");
    QVERIFY(dir.isValid());
    QFile tcp(dir.filePath("tcp"));
    QVERIFY(tcp.open(QIODevice::WriteOnly));
    tcp.write(Heading);
    // the listener, the tunnel's own end of a connection and its peer, whose row is the one
    tcp.write(row(0, at(V4Loopback, 8080), at("00000000", 0), 0x0a, 1000, 1111));
    tcp.write(row(1, at(V4Loopback, 8080), at(V4Loopback, 54321), 0x01, 1000, 3333));
    tcp.write(row(2, at(V4Loopback, 54321), at(V4Loopback, 8080), 0x01, 1001, 2222));
    // a line the parser must step over
    tcp.write("   3: garbage\n");
    tcp.write(row(4, at(V4Other, 40000), at(V4Loopback, 8080), 0x01, 1003, 4444));
    // a peer that has closed: no process holds it, the kernel still sends what it held
    tcp.write(row(5, at(V4Loopback, 54400), at(V4Loopback, 8080), 0x04, 1000, 0));
    tcp.close();
    QFile tcp6(dir.filePath("tcp6"));
    QVERIFY(tcp6.open(QIODevice::WriteOnly));
    tcp6.write(Heading);
    tcp6.write(row(0, at(V6Loopback, 50001), at(V6Loopback, 8081), 0x01, 1002, 5555));
    // an IPv6 socket of a dual-stack program that reached the IPv4 listener
    tcp6.write(row(1, at(V4Mapped, 50000), at(V4Mapped, 8080), 0x01, 1004, 6666));
    tcp6.close();
}

void TestTcpSocketOwner::findsRow_data()
{
    QTest::addColumn<QString>("localAddress");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<QString>("remoteAddress");
    QTest::addColumn<int>("remotePort");
    QTest::addColumn<bool>("found");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<quint64>("inode");
    QTest::addColumn<int>("state");

    QTest::newRow("IPv4 peer") << "127.0.0.1" << 54321 << "127.0.0.1" << 8080 << true << 1001u
                               << quint64(2222) << 1;
    QTest::newRow("the other end of the same connection")
        << "127.0.0.1" << 8080 << "127.0.0.1" << 54321 << true << 1000u << quint64(3333) << 1;
    QTest::newRow("IPv6 peer") << "::1" << 50001 << "::1" << 8081 << true << 1002u << quint64(5555)
                               << 1;
    QTest::newRow("IPv4-mapped row in tcp6, asked as IPv4")
        << "127.0.0.1" << 50000 << "127.0.0.1" << 8080 << true << 1004u << quint64(6666) << 1;
    QTest::newRow("IPv4 row, asked in its mapped form")
        << "::ffff:127.0.0.1" << 54321 << "::ffff:127.0.0.1" << 8080 << true << 1001u
        << quint64(2222) << 1;
    QTest::newRow("other address")
        << "192.168.0.10" << 40000 << "127.0.0.1" << 8080 << true << 1003u << quint64(4444) << 1;
    QTest::newRow("closed peer") << "127.0.0.1" << 54400 << "127.0.0.1" << 8080 << true << 1000u
                                 << quint64(0) << 4;
    QTest::newRow("port not in the table")
        << "127.0.0.1" << 54322 << "127.0.0.1" << 8080 << false << 0u << quint64(0) << 0;
    QTest::newRow("remote port differs")
        << "127.0.0.1" << 54321 << "127.0.0.1" << 8081 << false << 0u << quint64(0) << 0;
    QTest::newRow("address differs, ports match")
        << "127.0.0.2" << 54321 << "127.0.0.1" << 8080 << false << 0u << quint64(0) << 0;
    QTest::newRow("IPv6 loopback is not 127.0.0.1")
        << "::1" << 54321 << "::1" << 8080 << false << 0u << quint64(0) << 0;
}

void TestTcpSocketOwner::findsRow()
{
    QFETCH(QString, localAddress);
    QFETCH(int, localPort);
    QFETCH(QString, remoteAddress);
    QFETCH(int, remotePort);
    QFETCH(bool, found);
    QFETCH(uint, uid);
    QFETCH(quint64, inode);
    QFETCH(int, state);

    const std::optional<TcpSocketOwner> owner =
        findTcpSocketOwner({QHostAddress(localAddress), quint16(localPort)},
                           {QHostAddress(remoteAddress), quint16(remotePort)}, dir.path());
    QCOMPARE(owner.has_value(), found);
    if (!found)
        return;
    QCOMPARE(owner->uid, uid);
    QCOMPARE(owner->inode, inode);
    QCOMPARE(owner->state, state);
}

void TestTcpSocketOwner::missingTables()
{
    QVERIFY(!findTcpSocketOwner({QHostAddress::LocalHost, 54321}, {QHostAddress::LocalHost, 8080},
                                dir.filePath("none"))
                 .has_value());
}

// A file of /proc reports no size and comes in pieces: a row far down a long table, here behind
// 10,000 others from a pipe, is found all the same.
void TestTcpSocketOwner::tableWithoutSize()
{
    QTemporaryDir pipeDir;
    QVERIFY(pipeDir.isValid());
    const QByteArray path = QFile::encodeName(pipeDir.filePath("tcp"));
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    // a reader that stops early must not end the test through the writer's broken pipe
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&path] {
        const int fd = ::open(path.constData(), O_WRONLY);
        if (fd < 0)
            return;
        QByteArray table = Heading;
        for (int number = 0; number < 10000; ++number)
            table += row(number, at(V4Loopback, quint16(20000 + number)), at(V4Loopback, 8080),
                         0x01, 1000, quint64(100000 + number));
        table += row(10000, at(V4Loopback, 54321), at(V4Loopback, 8080), 0x01, 1001, 2222);
        for (qint64 written = 0; written < table.size();) {
            const ssize_t step =
                ::write(fd, table.constData() + written, size_t(table.size() - written));
            if (step <= 0)
                break;
            written += step;
        }
        ::close(fd);
    });
    const std::optional<TcpSocketOwner> owner = findTcpSocketOwner(
        {QHostAddress::LocalHost, 54321}, {QHostAddress::LocalHost, 8080}, pipeDir.path());
    writer.join();
    ::signal(SIGPIPE, previous);
    QVERIFY(owner.has_value());
    QCOMPARE(owner->uid, 1001u);
    QCOMPARE(owner->inode, quint64(2222));
}

void TestTcpSocketOwner::liveConnection()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(10000));
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());

    // as the tunnel asks: the accepted socket's peer is the row's own end
    const std::optional<TcpSocketOwner> owner =
        findTcpSocketOwner({accepted->peerAddress(), accepted->peerPort()},
                           {accepted->localAddress(), accepted->localPort()});
    QVERIFY(owner.has_value());
    QCOMPARE(owner->uid, uint(::geteuid()));
    QVERIFY(owner->inode != 0);
    QCOMPARE(owner->state, 1);

    // closed by its program while the tunnel still holds its end: no process holds the row any
    // more, which is how the tunnel knows that nobody reads what it holds for the peer
    const TcpEndpoint peer{accepted->peerAddress(), accepted->peerPort()};
    const TcpEndpoint own{accepted->localAddress(), accepted->localPort()};
    QCOMPARE(ownerOfConnection(peer, own, "Test: connection"), ConnectionOwner::ThisUser);
    client.abort();
    QTRY_VERIFY(findTcpSocketOwner(peer, own).value_or(TcpSocketOwner{0, 1, 0}).inode == 0);
    const std::optional<TcpSocketOwner> closed = findTcpSocketOwner(peer, own);
    QVERIFY(closed.has_value());

    // Whose it was, the listeners' one rule: a row that still names this user is ours; for user
    // 0, whom many kernels name for any such socket, nobody can tell, and a listener that cannot
    // wait for its program's end refuses it.
    const uint user = ::geteuid();
    const ConnectionOwner expected = closed->uid != user ? ConnectionOwner::OtherUser
                                     : user == 0         ? ConnectionOwner::Unknown
                                                         : ConnectionOwner::ThisUser;
    QCOMPARE(ownerOfConnection(peer, own, "Test: connection"), expected);
    QCOMPARE(isThisUsersConnection(peer, own, "Test: connection"),
             expected == ConnectionOwner::ThisUser);
}

// Real connections of this process, each seen through its accepted end: the kernel's answer for
// the one socket is the row the tables show for it.
void TestTcpSocketOwner::kernelAnswersAsTables_data()
{
    QTest::addColumn<QString>("listenAddress");
    QTest::addColumn<int>("clientFamily");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("closeClient");

    QTest::newRow("IPv4") << "127.0.0.1" << int(AF_INET) << "127.0.0.1" << false;
    QTest::newRow("IPv4, another loopback address")
        << "127.0.0.2" << int(AF_INET) << "127.0.0.2" << false;
    QTest::newRow("IPv6") << "::1" << int(AF_INET6) << "::1" << false;
    // a dual-stack program's IPv6 socket reaching an IPv4 listener: IPv4-mapped addresses
    QTest::newRow("IPv4 listener, IPv6 client")
        << "127.0.0.1" << int(AF_INET6) << "::ffff:127.0.0.1" << false;
    QTest::newRow("IPv4, client closed") << "127.0.0.1" << int(AF_INET) << "127.0.0.1" << true;
    QTest::newRow("IPv6, client closed") << "::1" << int(AF_INET6) << "::1" << true;
    QTest::newRow("IPv4 listener, IPv6 client closed")
        << "127.0.0.1" << int(AF_INET6) << "::ffff:127.0.0.1" << true;
}

void TestTcpSocketOwner::kernelAnswersAsTables()
{
    QFETCH(QString, listenAddress);
    QFETCH(int, clientFamily);
    QFETCH(QString, target);
    QFETCH(bool, closeClient);

    if ((listenAddress == "::1" || clientFamily == AF_INET6) && !hasIPv6Loopback())
        QSKIP("this machine has no IPv6 loopback");
    const Fd listener = listenOn(QHostAddress(listenAddress));
    QVERIFY(listener.get() >= 0);
    std::optional<RawConnection> connection =
        connectTo(listener.get(), clientFamily, QHostAddress(target));
    QVERIFY(connection.has_value());
    const TcpEndpoint peer = connection->peer;
    const TcpEndpoint own = connection->own;

    if (!closeClient) {
        const std::optional<TcpSocketOwner> owner = fromKernel(peer, own);
        QVERIFY(owner.has_value());
        QCOMPARE(owner->uid, uint(::geteuid()));
        QVERIFY(owner->inode != 0);
        QCOMPARE(owner->state, 1);
        QCOMPARE(describe(fromTables(peer, own)), describe(owner));
        // the accepted end is a socket of its own, with its own row
        QCOMPARE(describe(fromKernel(own, peer)), describe(fromTables(own, peer)));
        QVERIFY(fromKernel(own, peer).value_or(TcpSocketOwner{}).inode != owner->inode);
        // asked in the other family's notation of the same addresses
        if (peer.address.protocol() == QAbstractSocket::IPv4Protocol) {
            const TcpEndpoint mappedPeer{
                QHostAddress(QStringLiteral("::ffff:%1").arg(peer.address.toString())), peer.port};
            const TcpEndpoint mappedOwn{
                QHostAddress(QStringLiteral("::ffff:%1").arg(own.address.toString())), own.port};
            QCOMPARE(describe(fromKernel(mappedPeer, mappedOwn)), describe(owner));
        }
    } else {
        connection->client = Fd();
        // no process holds the client's end any more: its row loses the inode, or goes, as the
        // kernel has it; both ways of asking say the same, once the state has settled
        QTRY_VERIFY(fromKernel(peer, own).value_or(TcpSocketOwner{0, 1, 0}).inode == 0);
        // (not QTRY_VERIFY: it reads once more after success, and may catch the next step)
        BothAnswers both;
        QDeadlineTimer deadline(30000);
        bool settled = both.read(peer, own);
        for (; !settled && !deadline.hasExpired(); settled = both.read(peer, own))
            QTest::qWait(10);
        QVERIFY(settled);
        QCOMPARE(both.tables, both.kernel);
    }

    // another port on either end: no such connection, although a socket listens on the own end
    const TcpEndpoint otherPort{peer.address, quint16(peer.port == 65535 ? 1 : peer.port + 1)};
    QCOMPARE(describe(fromKernel(otherPort, own)), describe(std::nullopt));
    const TcpEndpoint listenerAsPeer{own.address, own.port};
    const TcpEndpoint nobody{own.address, quint16(own.port == 1 ? 2 : own.port - 1)};
    QCOMPARE(describe(fromKernel(listenerAsPeer, nobody)), describe(std::nullopt));
    QCOMPARE(describe(fromTables(listenerAsPeer, nobody)), describe(std::nullopt));
    // an IPv4 address against an IPv6 one: no socket has such ends
    QCOMPARE(describe(fromKernel(peer, {QHostAddress(QStringLiteral("::2")), own.port})),
             describe(std::nullopt));

    QCOMPARE(log->linesContaining(QStringLiteral("socket diagnostics")), QStringList());
}

// Thousands of other connections, such as another user may open towards a listener, leave the
// answer for one connection as it was.
void TestTcpSocketOwner::manyOtherConnections()
{
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    const auto restore = qScopeGuard([saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    const int pairs = int(qMin<rlim_t>(2000, (limit.rlim_cur - 100) / 2));
    QVERIFY2(pairs >= 500, "too few file descriptors for the other connections");

    const Fd listener = listenOn(QHostAddress::LocalHost);
    QVERIFY(listener.get() >= 0);
    std::optional<RawConnection> watched =
        connectTo(listener.get(), AF_INET, QHostAddress::LocalHost);
    QVERIFY(watched.has_value());
    const std::optional<TcpSocketOwner> before = fromKernel(watched->peer, watched->own);
    QVERIFY(before.has_value());
    QVERIFY(before->inode != 0);

    std::vector<RawConnection> others;
    others.reserve(size_t(pairs));
    for (int number = 0; number < pairs; ++number) {
        std::optional<RawConnection> other =
            connectTo(listener.get(), AF_INET, QHostAddress::LocalHost);
        QVERIFY2(other.has_value(), qPrintable(QStringLiteral("connection %1").arg(number)));
        others.push_back(std::move(*other));
    }
    QCOMPARE(describe(fromKernel(watched->peer, watched->own)), describe(before));
    QCOMPARE(describe(fromTables(watched->peer, watched->own)), describe(before));
    // a few of the others, each with its own row
    for (const int number : {0, pairs / 2, pairs - 1}) {
        const RawConnection &other = others.at(size_t(number));
        const std::optional<TcpSocketOwner> owner = fromKernel(other.peer, other.own);
        QVERIFY(owner.has_value());
        QVERIFY(owner->inode != before->inode);
        QCOMPARE(describe(fromTables(other.peer, other.own)), describe(owner));
    }
    QCOMPARE(log->linesContaining(QStringLiteral("socket diagnostics")), QStringList());
}

// However many connections are refused, the log gets the first in full and later only lines
// that count them; each kind of connection is counted on its own.
void TestTcpSocketOwner::refusalsAreCounted()
{
    QCOMPARE(RefusalLogInterval, std::chrono::seconds(10));
    const auto restore = qScopeGuard([] { setRefusalLogIntervalForTesting(RefusalLogInterval); });
    // long enough that nothing falls due while the test runs, however slow the machine
    setRefusalLogIntervalForTesting(std::chrono::hours(1));

    // a peer that no socket of this host has: its program cannot be found
    const TcpEndpoint own{QHostAddress::LocalHost, 8080};
    const int refusals = 500;
    for (int number = 0; number < refusals; ++number)
        QVERIFY(!isThisUsersConnection({QHostAddress::LocalHost, quint16(20000 + number)}, own,
                                       "Test callback: connection"));
    QCOMPARE(log->linesContaining(QStringLiteral("Test callback")),
             QStringList{"Test callback: connection from 127.0.0.1:20000 refused: the program "
                         "that opened it cannot be found"});

    // another kind of connection is not held back by the first one's refusals
    QVERIFY(
        !isThisUsersConnection({QHostAddress::LocalHost, 30000}, own, "Test relay: connection"));
    QCOMPARE(log->linesContaining(QStringLiteral("Test relay")).size(), 1);

    // once the interval has passed, the next refusal writes one line with the count and itself
    setRefusalLogIntervalForTesting(std::chrono::milliseconds(0));
    logRefusedConnection("Test callback: connection", QStringLiteral("127.0.0.1:40000"),
                         QStringLiteral("it belongs to user 65534, not to this user (0)"));
    QCOMPARE(log->linesContaining(QStringLiteral("Test callback")),
             (QStringList{"Test callback: connection from 127.0.0.1:20000 refused: the program "
                          "that opened it cannot be found",
                          QStringLiteral("Test callback: connection: %1 refused since the last "
                                         "line on them, the latest from 127.0.0.1:40000: it "
                                         "belongs to user 65534, not to this user (0)")
                              .arg(refusals)}));
    // and with nothing counted since, the next one is written in full again
    logRefusedConnection("Test callback: connection", QStringLiteral("127.0.0.1:40001"),
                         QStringLiteral("it belongs to user 65534, not to this user (0)"));
    QCOMPARE(log->linesContaining(QStringLiteral("Test callback")).constLast(),
             QStringLiteral("Test callback: connection from 127.0.0.1:40001 refused: it belongs "
                            "to user 65534, not to this user (0)"));
}

void TestTcpSocketOwner::cleanupTestCase()
{
    log.reset();
}

QTEST_GUILESS_MAIN(TestTcpSocketOwner)
#include "tst_tcpsocketowner.moc"
