// The owner of a TCP socket, from the kernel's tables: sample tables in a temporary folder, a long
// one from a pipe, and a real loopback connection of this process.

#include "tcpsocketowner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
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

private:
    QTemporaryDir dir;
};

void TestTcpSocketOwner::initTestCase()
{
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
    client.abort();
    QTRY_VERIFY(findTcpSocketOwner(peer, own).value_or(TcpSocketOwner{0, 1, 0}).inode == 0);
    QVERIFY(findTcpSocketOwner(peer, own).has_value());
}

QTEST_GUILESS_MAIN(TestTcpSocketOwner)
#include "tst_tcpsocketowner.moc"
