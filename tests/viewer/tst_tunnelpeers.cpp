// The WebSocket tunnel as its peers meet it, in "vdi-proxy" and in the own viewer program: a
// proxy that sends a message together with a control frame, part of a header or the first
// fragment of the next message in the same TCP send; a local program that writes small pieces
// and waits for the answer, through Debian's websockify; and a program of another user that
// connects to the tunnel's loopback port.

#include "fakeviewers.h"
#include "otheruser.h"
#include "ownviewerrun.h"
#include "rawtcpclient.h"
#include "rawwsserver.h"
#include "tcpsendqueue.h"
#include "testbroker.h"
#include "testwsproxy.h"
#include "threadedpeer.h"
#include "websockifyproxy.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const qint64 KiB = 1024;

QByteArray pattern(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char &byte : bytes)
        byte = char(random());
    return bytes;
}

// Whether something listens on the IPv4 address and port, from the kernel's table, so that asking
// opens no connection (a connection to a tunnel opens a WebSocket).
bool listensOn(const QHostAddress &address, quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // the address as the kernel keeps it, in network order, printed as a number of this machine
    const quint32 kept = qFromBigEndian(address.toIPv4Address());
    const QByteArray local = QByteArray::number(kept, 16).toUpper().rightJustified(8, '0') + ':'
                             + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "sl local_address rem_address st ...", LISTEN being state 0A
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

// "vdi-proxy" with a PROGRAM that only keeps it running, or the own viewer program with a
// stand-in xfreerdp that only sleeps, in front of a WebSocket proxy; this test is their local
// program and connects to the tunnel's port itself.
class TunnelProgram
{
public:
    explicit TunnelProgram(const QString &kind)
        : kind(kind)
    {
    }

    ~TunnelProgram()
    {
        if (!run)
            return;
        if (kind == QLatin1String("viewer")) {
            // the viewer program ends with its viewer
            if (viewerPid > 0)
                ::kill(pid_t(viewerPid), SIGTERM);
        } else {
            // "vdi-proxy" passes the signal on to PROGRAM and ends with it
            run->process().terminate();
        }
        run->waitForFinished(20000);
    }

    // Before start(): a variable of the program's environment.
    void setEnvironment(const QString &name, const QString &value) { extra.insert(name, value); }

    // Before start(): the program trusts the test broker's certificate, which the test proxy
    // presents over TLS. False when the file could not be written.
    bool trustTestBroker()
    {
        const QString trusted = dir.filePath(QStringLiteral("trusted.pem"));
        QFile certificate(trusted);
        if (!certificate.open(QIODevice::WriteOnly)
            || certificate.write(TestBroker::certificate().toPem()) < 0)
            return false;
        setEnvironment(QStringLiteral("SSL_CERT_FILE"), trusted);
        return true;
    }

    // The reason when the tunnel does not listen in time; empty once it does. The viewer program
    // listens on 127.0.0.1 whatever `host` says.
    QString start(const QUrl &proxy,
                  const QHostAddress &host = QHostAddress(QHostAddress::LocalHost))
    {
        if (kind == QLatin1String("viewer"))
            return startViewer(proxy);
        listenHost = host;
        listen = freeLoopbackPort();
        const QString ini = dir.filePath(QStringLiteral("tunnel.ini"));
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(ini);
        file.write(QStringLiteral("[section_1]\nlisten = %1:%2\nproxy = %3\n")
                       .arg(host.toString())
                       .arg(listen)
                       .arg(proxy.toString())
                       .toLocal8Bit());
        file.close();
        run = std::make_unique<OwnViewerRun>(QStringLiteral(SLVN_PROXY_PROGRAM));
        applyEnvironment();
        if (!run->start({"-c", ini, "sleep", "600"}))
            return QStringLiteral("vdi-proxy does not start");
        const bool listening = QTest::qWaitFor(
            [this] {
                return listensOn(listenHost, listen)
                       || run->process().state() == QProcess::NotRunning;
            },
            30000);
        if (!listening || run->process().state() == QProcess::NotRunning)
            return QStringLiteral("vdi-proxy does not listen on port %1:\n%2")
                .arg(listen)
                .arg(QString::fromUtf8(run->log(QStringLiteral("Selvarine Proxy"))));
        return QString();
    }

    QHostAddress address() const { return listenHost; }
    quint16 port() const { return listen; }

    // Kills "vdi-proxy" or the viewer program with SIGKILL, which nothing of it can catch, and
    // waits for its end; false when it does not end.
    bool kill()
    {
        ::kill(pid_t(run->process().processId()), SIGKILL);
        return run->waitForFinished(30000);
    }

    // Before start(): the viewer program's stand-in xfreerdp exits, with code 0, after this
    // long.
    void setViewerRunMs(int ms) { viewerRunMs = ms; }

    bool running() const { return run && run->process().state() != QProcess::NotRunning; }
    QByteArray log() const
    {
        return run->log(kind == QLatin1String("viewer") ? QStringLiteral("Selvarine Viewer")
                                                        : QStringLiteral("Selvarine Proxy"));
    }

private:
    QString startViewer(const QUrl &proxy)
    {
        viewers = std::make_unique<FakeViewers>();
        if (!viewers->isValid())
            return viewers->errorString();
        // the stand-in xfreerdp records where the tunnel listens and keeps the program running
        if (viewers->install(QStringLiteral("xfreerdp")).isEmpty()
            || !viewers->configure(QStringLiteral("xfreerdp"), {{"runSleepMs", viewerRunMs}}))
            return QStringLiteral("cannot install the stand-in xfreerdp");
        // after FakeViewers, whose PATH the run takes
        run = std::make_unique<OwnViewerRun>(QStringLiteral(SLVN_VIEWER_PROGRAM));
        applyEnvironment();
        const QString url = "rdp://bob@desk.invalid:3389?/t=Desk&/cert=ignore&sslVerify=0&proxyWS="
                            + QString::fromLatin1(QUrl::toPercentEncoding(proxy.toString()));
        if (!run->start({url}))
            return QStringLiteral("the viewer program does not start");
        static const QRegularExpression target(QStringLiteral("^/v:127\\.0\\.0\\.1:(\\d+)$"));
        const bool started = QTest::qWaitFor(
            [this] {
                for (const FakeViewerRun &viewer : viewers->runs(QStringLiteral("xfreerdp"))) {
                    for (const QString &argument : viewer.argv) {
                        const QRegularExpressionMatch match = target.match(argument);
                        if (match.hasMatch()) {
                            listen = quint16(match.captured(1).toUInt());
                            viewerPid = viewer.pid;
                        }
                    }
                }
                return listen != 0 || run->process().state() == QProcess::NotRunning;
            },
            30000);
        if (!started || listen == 0)
            return QStringLiteral("the viewer program did not route xfreerdp through its tunnel:\n")
                   + QString::fromUtf8(run->log());
        return QString();
    }

    void applyEnvironment()
    {
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            run->environment().insert(it.key(), it.value());
    }

    const QString kind;
    QMap<QString, QString> extra;
    QTemporaryDir dir;
    std::unique_ptr<FakeViewers> viewers;
    std::unique_ptr<OwnViewerRun> run;
    QHostAddress listenHost = QHostAddress(QHostAddress::LocalHost);
    quint16 listen = 0;
    qint64 viewerPid = 0;
    int viewerRunMs = 600000;
};

// The desktop behind websockify for the small writes: on its one connection it answers one byte
// each time another 100 bytes have come in. A thread of its own with blocking sockets, so that it
// answers at once however busy the test's thread is.
class AnswerEvery100
{
public:
    bool listen()
    {
        return peer.listen([](int connection) { serve(connection); });
    }

    quint16 port() const { return peer.port(); }

private:
    static void serve(int connection)
    {
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buffer[4096];
        qint64 pending = 0;
        for (;;) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            for (pending += got; pending >= 100; pending -= 100) {
                if (::send(connection, "k", 1, MSG_NOSIGNAL) != 1)
                    return;
            }
        }
    }

    ThreadedPeer peer;
};

// The desktop behind websockify that ends first, as one whose session ends: on each connection, in
// turn, it reads a request of RequestSize bytes, answers AnswerSize bytes and closes. A thread of
// its own with blocking sockets, so that it ends at once however busy the test's thread is.
class AnswerAndEnd
{
public:
    static constexpr int RequestSize = 4000;
    static constexpr int AnswerSize = 300000;

    static QByteArray request() { return pattern(RequestSize, RequestSize); }
    static QByteArray answer() { return pattern(AnswerSize, AnswerSize); }

    bool listen()
    {
        return peer.listenForEach([this](int connection) { serve(connection); });
    }

    quint16 port() const { return peer.port(); }
    // Connections whose whole request came, and that were answered.
    int answered() const { return served; }

private:
    void serve(int connection)
    {
        QByteArray got;
        char buffer[4096];
        while (got.size() < RequestSize) {
            const ssize_t size =
                ::recv(connection, buffer,
                       size_t(std::min<int>(sizeof buffer, RequestSize - got.size())), 0);
            if (size < 0 && errno == EINTR)
                continue;
            if (size <= 0)
                return;
            got.append(buffer, int(size));
        }
        if (got != expected)
            return;
        for (qint64 sent = 0; sent < reply.size();) {
            const ssize_t size = ::send(connection, reply.constData() + sent,
                                        size_t(reply.size() - sent), MSG_NOSIGNAL);
            if (size < 0 && errno == EINTR)
                continue;
            if (size <= 0)
                return;
            sent += size;
        }
        ++served;
    }

    const QByteArray expected = request();
    const QByteArray reply = answer();
    std::atomic<int> served{0};
    ThreadedPeer peer;
};

// A client that writes 50 bytes, 50 more 2 ms later, and waits for the one byte of answer, as a
// remote-desktop client writes an input event and its follower; each exchange's milliseconds, or
// the reason it could not do them all.
class SmallWriter
{
public:
    ~SmallWriter()
    {
        if (fd >= 0)
            ::close(fd);
    }

    QString connectTo(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const timeval limit = {30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return QStringLiteral("cannot connect to port %1").arg(port);
        return QString();
    }

    // false when the answer did not come
    bool exchange(double *ms)
    {
        const QByteArray half(50, 'x');
        char answer = 0;
        const auto start = std::chrono::steady_clock::now();
        if (::send(fd, half.constData(), size_t(half.size()), MSG_NOSIGNAL) != half.size())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (::send(fd, half.constData(), size_t(half.size()), MSG_NOSIGNAL) != half.size())
            return false;
        if (::recv(fd, &answer, 1, MSG_WAITALL) != 1)
            return false;
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
        return true;
    }

private:
    int fd = -1;
};

// Run as another user: connects to HOST:PORT, sends a greeting and reads until the connection
// ends, WANT bytes have come or 20 s have passed; says which user it was, how many bytes came and
// whether the connection ended.
const QString OtherUserClient =
    QStringLiteral("import os, socket, sys\n"
                   "host, port, want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
                   "s = socket.create_connection((host, port))\n"
                   "s.settimeout(20)\n"
                   "got, how = b'', 'end'\n"
                   "try:\n"
                   "    s.sendall(b'hello from another user')\n"
                   "    while len(got) < want:\n"
                   "        chunk = s.recv(65536)\n"
                   "        if not chunk: break\n"
                   "        got += chunk\n"
                   "    else:\n"
                   "        how = 'open'\n"
                   "except socket.timeout:\n"
                   "    how = 'open'\n"
                   "except OSError:\n"
                   "    pass\n"
                   "print('uid', os.getuid(), 'got', len(got), how)\n");

const QStringList Tunnels{QStringLiteral("vdi-proxy"), QStringLiteral("viewer")};

} // namespace

class TestTunnelPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bytesBeforeWhatFollows_data();
    void bytesBeforeWhatFollows();
    void smallWritesAreNotHeldBack_data() { tunnelsOnly_data(); }
    void smallWritesAreNotHeldBack();
    void otherUsersAreRefused_data();
    void otherUsersAreRefused();
    void tunnelsOnly_data();
    void pingWhileProxyReadsNothing_data() { tunnelsOnly_data(); }
    void pingWhileProxyReadsNothing();
    void echoWithPings_data() { tunnelsOnly_data(); }
    void echoWithPings();
    void halfCloseDeliversEverything_data();
    void halfCloseDeliversEverything();
    void halfCloseAfterUnansweredPings_data() { tunnelsOnly_data(); }
    void halfCloseAfterUnansweredPings();
    void proxyCloseEndsLocalSide_data();
    void proxyCloseEndsLocalSide();
    void cutStreamIsReset_data();
    void cutStreamIsReset();
    void proxyCloseResetsLocalSideThatSendsOn_data() { tunnelsOnly_data(); }
    void proxyCloseResetsLocalSideThatSendsOn();
    void proxyCloseWhileLocalBytesWait_data();
    void proxyCloseWhileLocalBytesWait();
    void lossAfterProxyCloseIsReset_data();
    void lossAfterProxyCloseIsReset();
    void killedTunnelResetsLocalSide_data() { tunnelsOnly_data(); }
    void killedTunnelResetsLocalSide();
    void endedViewersConnectionsHaveDeadline();
    void resetAsLocalBytesGoOut_data();
    void resetAsLocalBytesGoOut();
    void websockifyTargetEndsFirst_data();
    void websockifyTargetEndsFirst();
    void proxyEndsAfterItsClose_data();
    void proxyEndsAfterItsClose();
};

void TestTunnelPeers::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
    const QString missing = WebsockifyProxy::missingPrograms();
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing));
}

void TestTunnelPeers::bytesBeforeWhatFollows_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("follower");
    for (const QString &tunnel : Tunnels) {
        for (const int size : {4 * KiB, 64 * KiB, 256 * KiB}) {
            for (const char *follower :
                 {"ping", "pong", "partial header", "first fragment", "empty first fragment",
                  "another message and a ping", "another message and a partial header",
                  "the next message's first bytes"}) {
                const QString name =
                    QStringLiteral("%1, %2 KiB, then %3").arg(tunnel).arg(size / KiB).arg(follower);
                QTest::newRow(qPrintable(name)) << tunnel << size << QString(follower);
            }
        }
    }
}

// The proxy sends a message and, in the same TCP send, something that carries no byte for the
// local side yet, then nothing until the local side has had the message: it gets every data byte
// sent so far without waiting for more from the proxy, and the stream goes on whole afterwards.
void TestTunnelPeers::bytesBeforeWhatFollows()
{
    QFETCH(QString, tunnel);
    QFETCH(int, size);
    QFETCH(QString, follower);

    const QByteArray message = pattern(size, quint32(size));
    // the next message's: 300 bytes take a header of four bytes
    const QByteArray next = pattern(300, 300);
    QByteArray first = RawWsServer::binary(message);
    QByteArray expected = message;
    QByteArray rest = RawWsServer::binary(next);
    // what the rest carries for the local side
    QByteArray later = next;
    int restAfterMs = 0;
    if (follower.startsWith("another message")) {
        // read ahead with the first and handed over with it; large enough that its end is read
        // past the WebSocket's own small buffer, as a large message's is
        const QByteArray another = pattern(10000, 10000);
        first += RawWsServer::binary(another);
        expected += another;
        follower = follower.mid(follower.lastIndexOf(QLatin1String(" a ")) + 3);
    }
    if (follower == "ping") {
        first += RawWsServer::ping("are you there");
    } else if (follower == "pong") {
        first += RawWsServer::pong("unasked");
    } else if (follower == "partial header") {
        first += rest.left(2);
        rest = rest.mid(2);
    } else if (follower == "the next message's first bytes") {
        // its header and some of its payload, the rest of which comes later
        first += rest.left(4 + 100);
        rest = rest.mid(4 + 100);
        expected += next.left(100);
        later = next.mid(100);
    } else {
        // the first fragment's bytes are data too; the rest comes much later
        const QByteArray fragment =
            follower.startsWith("empty") ? QByteArray() : pattern(1000, 1000);
        first += RawWsServer::binary(fragment, false);
        expected += fragment;
        rest = RawWsServer::frame(RawWsServer::Continuation, next);
        restAfterMs = 5000;
    }

    RawWsServer server;
    server.setScript({{first}, {rest, restAfterMs, true}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/ws?ticket=t-1"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QTcpSocket client;
    QByteArray got;
    connect(&client, &QIODevice::readyRead, &client, [&] { got += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, program.port());
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), expected.size(), 20000);
    QVERIFY(got == expected);
    // the rest is held until now
    QCOMPARE(server.stepsSent(), 1);

    server.release();
    expected += later;
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), expected.size(), 30000);
    QVERIFY(got == expected);
    if (follower == "ping")
        QTRY_COMPARE_WITH_TIMEOUT(server.pongs(), QList<QByteArray>{"are you there"}, 20000);
    QCOMPARE(server.upgradeCount(), 1);
}

// A local program that writes two small pieces 2 ms apart gets its answer in a few milliseconds:
// the second piece does not wait on the socket to the proxy for the first one's acknowledgement,
// which the proxy's side delays by some 40 ms while it has nothing to send.
void TestTunnelPeers::smallWritesAreNotHeldBack()
{
    QFETCH(QString, tunnel);

    AnswerEvery100 desktop;
    QVERIFY(desktop.listen());
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(desktop.port()), qPrintable(websockify.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(websockify.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    SmallWriter writer;
    const QString refused = writer.connectTo(program.port());
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    double ms = 0;
    // the first one waits for the WebSocket to open
    QVERIFY2(writer.exchange(&ms), "no answer through the tunnel");
    QList<double> times;
    for (int i = 0; i < 50; ++i) {
        QVERIFY2(writer.exchange(&ms),
                 qPrintable(QStringLiteral("no answer to exchange %1").arg(i)));
        times << ms;
    }
    QStringList shown;
    for (const double time : times)
        shown << QString::number(time, 'f', 1);
    std::sort(times.begin(), times.end());
    const double median = (times.at(24) + times.at(25)) / 2;
    const auto slow = std::count_if(times.cbegin(), times.cend(), [](double t) { return t > 30; });
    const QString figures = QStringLiteral("median %1 ms, %2 of 50 over 30 ms; each: %3")
                                .arg(median, 0, 'f', 1)
                                .arg(slow)
                                .arg(shown.join(' '));
    qInfo("%s", qPrintable(figures));
    // a held piece costs the delayed acknowledgement, at least 40 ms, nearly every time; a busy
    // machine adds some milliseconds to many
    QVERIFY2(median < 30, qPrintable(figures));
}

void TestTunnelPeers::otherUsersAreRefused_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<bool>("loopback");
    for (const QString &tunnel : Tunnels)
        QTest::newRow(qPrintable(tunnel)) << tunnel << true;
    // "VdiProxyIniHost": who connects is not known there, and everyone is served as before
    QTest::newRow("vdi-proxy on an address that is not loopback") << "vdi-proxy" << false;
}

// The tunnel's port is on the loopback address, which every user of the machine reaches; a
// program of another user gets no byte of the session and opens no WebSocket with its ticket,
// and the owner's own program is served after it as before.
void TestTunnelPeers::otherUsersAreRefused()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, loopback);

    SLVN_NEEDS_ROOT("running a client as another user (setpriv --reuid 65534) needs root");
    const QString python = AnotherUser::systemPython();
    QVERIFY2(!python.isEmpty(), "this test needs /usr/bin/python3 (python3)");
    QHostAddress host(QHostAddress::LocalHost);
    if (!loopback) {
        host.clear();
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                host = address;
        }
        if (host.isNull())
            QSKIP("this machine has no IPv4 address other than loopback");
    }

    RawWsServer server;
    server.setScript({{RawWsServer::binary("WELCOME")}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/ws?ticket=canary-ticket-3c9e"), host);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QProcess other;
    other.start(
        QStringLiteral("setpriv"),
        AnotherUser::setprivArguments(python, {"-c", OtherUserClient, program.address().toString(),
                                               QString::number(program.port()), "7"}));
    QVERIFY(other.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(other.state(), QProcess::NotRunning, 60000);
    const QByteArray said = other.readAllStandardOutput().trimmed();
    const QByteArray expected = loopback ? "uid 65534 got 0 end" : "uid 65534 got 7 open";
    QVERIFY2(said == expected, qPrintable(said + other.readAllStandardError()));
    if (loopback) {
        QCOMPARE(server.upgradeCount(), 0);
        QCOMPARE(server.received(), QByteArray());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("hello from another user"), 20000);
    }

    QTcpSocket owner;
    QByteArray got;
    connect(&owner, &QIODevice::readyRead, &owner, [&] { got += owner.readAll(); });
    owner.connectToHost(program.address(), program.port());
    owner.write("hello from the owner");
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("WELCOME"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(server.received().endsWith("hello from the owner"), 20000);
    QCOMPARE(server.upgradeCount(), loopback ? 1 : 2);
}

void TestTunnelPeers::tunnelsOnly_data()
{
    QTest::addColumn<QString>("tunnel");
    for (const QString &tunnel : Tunnels)
        QTest::newRow(qPrintable(tunnel)) << tunnel;
}

// The proxy reads nothing, as one whose own send to us blocks, while the local program writes
// far more than the sockets between hold; the proxy's messages, a ping among them, all reach the
// local program while our write to the proxy waits, and the pong follows once the proxy reads.
void TestTunnelPeers::pingWhileProxyReadsNothing()
{
    QFETCH(QString, tunnel);

    QByteArray messages;
    QByteArray expected;
    for (int i = 0; i < 10; ++i) {
        const QByteArray message = "message " + QByteArray::number(i) + ';';
        messages += RawWsServer::binary(message);
        expected += message;
        if (i == 2)
            messages += RawWsServer::ping("after the third");
    }
    RawWsServer server;
    server.setReceiveBuffer(4096);
    server.setReadGated(true);
    server.setScript({{messages, 0, true}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const int size = 32 * 1024 * 1024;
    const QByteArray data = pattern(size, 32);
    QTcpSocket client;
    QByteArray got;
    connect(&client, &QIODevice::readyRead, &client, [&] { got += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, program.port());
    QVERIFY(client.waitForConnected(10000));
    client.write(data);
    // the tunnel's write waits for the proxy: a MiB queued towards it, and the program's bytes
    // held back
    QTRY_VERIFY_WITH_TIMEOUT(
        sendQueueTowards(server.port()) >= 1024 * KiB && client.bytesToWrite() > 0, 30000);
    server.release();
    QTRY_COMPARE_WITH_TIMEOUT(got, expected, 20000);
    QVERIFY(server.pongs().isEmpty());

    server.releaseReading();
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size, 60000);
    QVERIFY(server.received() == data);
    QTRY_COMPARE_WITH_TIMEOUT(server.pongs(), QList<QByteArray>{"after the third"}, 20000);
}

// A proxy on one thread echoes what it gets and pings every 256 KiB, blocking on its sends while
// the tunnel does not read: the tunnel never waits for its own write to answer, so all of it
// comes back.
void TestTunnelPeers::echoWithPings()
{
    QFETCH(QString, tunnel);

    RawWsServer server;
    server.setEcho(true, 256 * KiB);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const int size = 32 * 1024 * 1024;
    const QByteArray data = pattern(size, 33);
    QTcpSocket client;
    QByteArray got;
    connect(&client, &QIODevice::readyRead, &client, [&] { got += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, program.port());
    QVERIFY(client.waitForConnected(10000));
    client.write(data);
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), size, 180000);
    QVERIFY(got == data);
    QVERIFY(server.pingsSent() >= 100);
    QTRY_COMPARE_WITH_TIMEOUT(server.pongs().size(), server.pingsSent(), 20000);
}

void TestTunnelPeers::halfCloseDeliversEverything_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<bool>("echo"); // else the proxy sends 4 MiB at once
    for (const QString &tunnel : Tunnels) {
        QTest::newRow(qPrintable(tunnel + ", 4 MiB from the proxy")) << tunnel << false;
        QTest::newRow(qPrintable(tunnel + ", hello to an echo")) << tunnel << true;
    }
}

// The local program ends its sending side while the proxy's bytes are on their way: it still gets
// every one of them, then the end of the stream.
void TestTunnelPeers::halfCloseDeliversEverything()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, echo);

    const QByteArray data = echo ? QByteArray("hello") : pattern(4 * 1024 * 1024, 4);
    RawWsServer server;
    if (echo)
        server.setEcho(true);
    else
        server.setScript({{RawWsServer::binary(data)}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port(), 16 * 1024));
    RawTcpClient::End end = RawTcpClient::End::None;
    QByteArray got;
    if (echo) {
        QVERIFY(client.send(data));
    } else {
        // the proxy's stream is under way, and mostly still to come
        got = client.read(1, &end);
        QCOMPARE(got.size(), 1);
    }
    client.shutdownSending();
    got += client.read(data.size() + 1, &end);
    QVERIFY2(got.size() == data.size(),
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(got.size()).arg(data.size())));
    QVERIFY(got == data);
    QVERIFY2(end == RawTcpClient::End::Clean, "no end of stream");
}

// The proxy reads nothing and pings far more often than pongs are kept for it, a million times,
// then sends data; the local program ends its sending side while pongs still wait for the proxy.
// Reading from the proxy never waits on the pongs, and once the proxy reads again it gets our
// close: everything it sent reaches the local program, and then the end of stream.
void TestTunnelPeers::halfCloseAfterUnansweredPings()
{
    QFETCH(QString, tunnel);

    const QByteArray first = pattern(64 * KiB, 64);
    const QByteArray second = pattern(64 * KiB, 65);
    RawWsServer server;
    server.setReceiveBuffer(4096);
    server.setReadGated(true);
    server.setScript(
        {{RawWsServer::ping(QByteArray()).repeated(1000000) + RawWsServer::binary(first)},
         {RawWsServer::binary(second), 0, true}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    // the close deadline, far beyond the waits below
    program.setEnvironment("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", "120000");
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    RawTcpClient::End end = RawTcpClient::End::None;
    QByteArray got = client.read(first.size(), &end);
    QVERIFY2(
        got == first,
        qPrintable(
            QStringLiteral("%1 of %2 bytes after the pings").arg(got.size()).arg(first.size())));
    client.shutdownSending();
    server.release();
    // the data goes out before the proxy reads our close, which its close frame would answer
    QTRY_COMPARE_WITH_TIMEOUT(server.stepsSent(), 2, 60000);
    server.releaseReading();
    got = client.read(second.size() + 1, &end);
    QVERIFY2(got == second,
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(got.size()).arg(second.size())));
    QVERIFY2(end == RawTcpClient::End::Clean, "no end of stream");
}

void TestTunnelPeers::proxyCloseEndsLocalSide_data()
{
    QTest::addColumn<QString>("tunnel");
    // the local program writes all the time, a read of it waiting to go when the close comes
    QTest::addColumn<bool>("writes");
    for (const QString &tunnel : Tunnels) {
        QTest::newRow(qPrintable(tunnel)) << tunnel << false;
        QTest::newRow(qPrintable(tunnel + ", the local side writes on")) << tunnel << true;
    }
}

// The proxy sends its last bytes and a close frame, and then neither answers our close nor ends
// TCP: the local program gets the bytes and its end at once, and once it closes, the tunnel's
// connection to the proxy ends, long before the close deadline. Its end is an end of stream, or
// a reset where bytes it wrote wait for a taker that will never come.
void TestTunnelPeers::proxyCloseEndsLocalSide()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, writes);

    const int deadlineMs = 120000;
    RawWsServer server;
    server.setKeepsTcpAfterClose(true);
    if (writes) {
        // our writes wait, so that a local read is queued when the close comes
        server.setReceiveBuffer(4096);
        server.setReadGated(true);
    }
    server.setScript({{RawWsServer::binary("bye")
                           + RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2)),
                       0, writes}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    program.setEnvironment("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", QString::number(deadlineMs));
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    std::thread writer;
    std::atomic<int> sendError{0};
    const auto stopWriter = qScopeGuard([&] {
        if (writer.joinable()) {
            client.shutdownBoth();
            writer.join();
        }
    });
    if (writes) {
        writer = std::thread([&client, &sendError] {
            const QByteArray chunk(64 * KiB, 'w');
            // a send cut short tells its error with the next one
            while (client.send(chunk) || client.lastSendError() == 0) {
            }
            sendError = client.lastSendError();
        });
        // a busy machine may take long to fill the queue; nothing is measured by this wait
        QTRY_VERIFY_WITH_TIMEOUT(sendQueueTowards(server.port()) >= 256 * KiB, 120000);
        server.release();
    }
    QElapsedTimer clock;
    clock.start();
    RawTcpClient::End end = RawTcpClient::End::None;
    const QByteArray got = client.read(1024, &end);
    const qint64 took = clock.elapsed();
    if (writes) {
        writer.join();
        server.releaseReading();
    }
    QCOMPARE(got, QByteArray("bye"));
    if (writes) {
        // The first of the program's calls after the reset tells ECONNRESET, its read or its
        // send; a reset after an end of stream is told as EPIPE to the send, and the read sees
        // the end.
        QVERIFY2(end == RawTcpClient::End::Reset || sendError == ECONNRESET,
                 qPrintable(QStringLiteral("the read saw %1, the send %2")
                                .arg(end == RawTcpClient::End::Clean ? "an end" : "no end")
                                .arg(QString::fromLocal8Bit(std::strerror(sendError)))));
    } else {
        QVERIFY2(end == RawTcpClient::End::Clean, "no end of stream");
    }
    // the close deadline, which the end of stream must not wait for
    QVERIFY2(took < 30000, qPrintable(QStringLiteral("the end came after %1 ms").arg(took)));
    client.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.peersGone(), 1, 30000);
}

void TestTunnelPeers::cutStreamIsReset_data()
{
    QTest::addColumn<QString>("tunnel");
    // else the proxy's TCP ends mid-stream
    QTest::addColumn<bool>("localEndsFirst");
    for (const QString &tunnel : Tunnels) {
        QTest::newRow(qPrintable(tunnel + ", the proxy's TCP ends mid-stream")) << tunnel << false;
        QTest::newRow(qPrintable(tunnel + ", the proxy ends TCP after the local side's end"))
            << tunnel << true;
    }
}

// The proxy's TCP ends without a close frame: the local program's stream was cut, and a reset
// tells it so. After the local program's own end, the proxy ending TCP is its answer to our
// close, and the program gets its end of stream.
void TestTunnelPeers::cutStreamIsReset()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, localEndsFirst);

    RawWsServer server;
    RawWsStep step{RawWsServer::binary("part")};
    if (localEndsFirst)
        server.setEndsTcpAfterClose(true);
    else
        step.endsTcp = true;
    server.setScript({step});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    RawTcpClient::End end = RawTcpClient::End::None;
    QCOMPARE(client.read(4, &end), QByteArray("part"));
    if (localEndsFirst)
        client.shutdownSending();
    QCOMPARE(client.read(1024, &end), QByteArray());
    if (localEndsFirst)
        QVERIFY2(end == RawTcpClient::End::Clean, "no clean end of stream");
    else
        QVERIFY2(end == RawTcpClient::End::Reset, "no reset");
}

// The proxy sends its last bytes and its close while the local program is still sending 64 MiB,
// and goes on sending: the program gets the bytes and then a reset in the place of its end of
// stream, so that its sends fail rather than pass for delivered. The first of its calls after
// the reset tells it as ECONNRESET, its read or its send on a thread of its own, and the other
// then sees the connection's end (EPIPE, or a read of 0); a reset that followed an end of stream
// would be told as EPIPE to the send, and the read would see the end.
void TestTunnelPeers::proxyCloseResetsLocalSideThatSendsOn()
{
    QFETCH(QString, tunnel);

    RawWsServer server;
    // the program's bytes go on slowly until the close, however fast the machine
    server.setReadSlowly(64 * KiB, 10);
    server.setScript({{RawWsServer::binary("bye")
                           + RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2)),
                       0, true}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    const qint64 total = 64 * 1024 * KiB;
    std::atomic<qint64> sent{0};
    std::atomic<int> sendError{0};
    std::thread writer([&] {
        const QByteArray chunk(64 * KiB, 'w');
        while (sent < total) {
            if (!client.send(chunk) && client.lastSendError() != 0) {
                sendError = client.lastSendError();
                return;
            }
            sent += chunk.size();
        }
    });
    const auto stopWriter = qScopeGuard([&] {
        client.shutdownBoth();
        writer.join();
    });
    // the close comes while the program is still sending
    QTRY_VERIFY_WITH_TIMEOUT(server.received().size() >= 1024 * KiB, 60000);
    server.release();
    RawTcpClient::End end = RawTcpClient::End::None;
    QCOMPARE(client.read(1024, &end), QByteArray("bye"));
    QVERIFY2(end == RawTcpClient::End::Clean || end == RawTcpClient::End::Reset,
             "the connection did not end");
    QTRY_VERIFY_WITH_TIMEOUT(sendError != 0 || sent >= total, 60000);
    const QString said = QStringLiteral("%1 of %2 bytes sent, then: %3; the read saw %4")
                             .arg(sent)
                             .arg(total)
                             .arg(QString::fromLocal8Bit(std::strerror(sendError)))
                             .arg(end == RawTcpClient::End::Reset ? "a reset" : "an end");
    QVERIFY2(sendError == EPIPE || sendError == ECONNRESET, qPrintable(said));
    QVERIFY2(end == RawTcpClient::End::Reset || sendError == ECONNRESET, qPrintable(said));
}

void TestTunnelPeers::proxyCloseWhileLocalBytesWait_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("shape");
    for (const QString &tunnel : Tunnels) {
        for (const bool tls : {false, true}) {
            // the program sends 1 MiB and ends its sending before the WebSocket opens; the
            // proxy sends 10 bytes and its close with its answer to the upgrade
            // the program writes 16 MiB at once, then reads; the proxy reads nothing meanwhile,
            // then sends 1 MiB and its close
            // the proxy has taken all the program sent when it sends 10 bytes and its close
            // the program sends 12 KiB, which the tunnel hands to its kernel at once, and the
            // proxy, which reads nothing, sends 10 bytes and its close while they wait there; the
            // program has ended its sending before, or not
            for (const char *shape : {"sent and ended", "large request", "nothing waits",
                                      "queued for the proxy", "ended, queued for the proxy"}) {
                QTest::newRow(qPrintable(
                    QStringLiteral("%1 over %2, %3").arg(tunnel, tls ? "wss" : "ws", shape)))
                    << tunnel << tls << QString(shape);
            }
        }
    }
}

// The proxy's close comes while bytes of the local program's are on their way, unread at its
// socket, read by the tunnel and not yet handed to the proxy, or in the kernel's queue towards
// the proxy, whose TCP has not taken them: the program gets all that the
// proxy sent and then a reset, never an end of stream, as a TCP peer that closes with bytes
// unread answers. A program that has had its end of stream reads it whatever follows, so the
// reset must take the place of the end of stream. Where the proxy has taken all the program
// sent, the program gets its end of stream.
void TestTunnelPeers::proxyCloseWhileLocalBytesWait()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, tls);
    QFETCH(QString, shape);

    const QByteArray close = RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2));
    const QByteArray last =
        shape == "large request" ? pattern(int(1024 * KiB), 71) : QByteArray("0123456789");
    RawWsServer server;
    server.setTls(tls);
    // it reads until our close, then ends TCP
    server.setEndsTcpAfterClose(true);
    if (shape == "sent and ended") {
        // read with the answer, before the tunnel reads a byte of the program's
        server.setUpgradeGated(true);
        server.setUpgradeAnswer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n"
                                + RawWsServer::binary(last) + close);
    } else {
        server.setScript({{RawWsServer::binary(last) + close, 0, true}});
    }
    if (shape == "large request" || shape.endsWith("queued for the proxy")) {
        server.setReceiveBuffer(4096);
        server.setReadGated(true);
    }
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    QVERIFY(program.trustTestBroker());
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    RawTcpClient::End end = RawTcpClient::End::None;
    QByteArray got;
    if (shape == "sent and ended") {
        // as much of 1 MiB as the sockets take while the tunnel reads nothing, a MiB here
        const QByteArray data = pattern(int(1024 * KiB), 72);
        qint64 sent = 0;
        for (qint64 taken = 0; sent < data.size(); sent += taken) {
            taken = client.sendWithoutWaiting(data.mid(int(sent), int(64 * KiB)));
            if (taken <= 0)
                break;
        }
        QVERIFY(sent > 0);
        client.shutdownSending();
        server.release();
        got = client.read(last.size() + 1, &end);
        // whatever the proxy took of it, before its close came, is the beginning of it
        QVERIFY(server.received() == data.left(server.received().size()));
        QVERIFY2(server.received().size() < sent,
                 qPrintable(QStringLiteral("the proxy took all %1 bytes").arg(sent)));
    } else if (shape == "large request") {
        const QByteArray request = pattern(int(16 * 1024 * KiB), 73);
        std::atomic<bool> sent{false};
        std::thread writer([&] { sent = client.send(request); });
        const auto stopWriter = qScopeGuard([&] {
            if (writer.joinable()) {
                client.shutdownBoth();
                writer.join();
            }
        });
        // the tunnel's write waits for the proxy, and the program's request is not all taken
        QTRY_VERIFY_WITH_TIMEOUT(sendQueueTowards(server.port()) >= 1024 * KiB, 60000);
        server.release();
        writer.join();
        QVERIFY2(sent, "the program could not write its request");
        got = client.read(last.size() + 1, &end);
        server.releaseReading();
        QVERIFY2(server.received().size() < request.size(),
                 qPrintable(QStringLiteral("the proxy took all %1 bytes").arg(request.size())));
    } else if (shape.endsWith("queued for the proxy")) {
        // the tunnel's kernel takes all of it, so its write to the proxy completes before the
        // proxy's close can come; the proxy's window takes about 6 KiB of it, and what it leaves
        // waits in the tunnel's kernel well above the mark below, however TLS cuts its records
        QVERIFY(client.send(pattern(int(12 * KiB), 75)));
        if (shape.startsWith("ended"))
            client.shutdownSending();
        // under a loaded machine the program took 49 s to hand them over
        QTRY_VERIFY_WITH_TIMEOUT(sendQueueTowards(server.port()) >= 2 * KiB, 120000);
        server.release();
        got = client.read(last.size() + 1, &end);
        server.releaseReading();
    } else {
        const QByteArray data = pattern(int(KiB), 74);
        QVERIFY(client.send(data));
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), data, 30000);
        server.release();
        got = client.read(last.size() + 1, &end);
        // what it sends after its end of stream has no taker, and resets it once the end has
        // reached it
        QTRY_VERIFY_WITH_TIMEOUT(!client.send(data) && client.lastSendError() != 0, 30000);
        QVERIFY2(client.lastSendError() == ECONNRESET || client.lastSendError() == EPIPE,
                 std::strerror(client.lastSendError()));
        QCOMPARE(server.received(), data);
    }
    QVERIFY2(got == last,
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(got.size()).arg(last.size())));
    const RawTcpClient::End expected =
        shape == "nothing waits" ? RawTcpClient::End::Clean : RawTcpClient::End::Reset;
    QVERIFY2(end == expected, end == RawTcpClient::End::Clean   ? "an end of stream"
                              : end == RawTcpClient::End::Reset ? "a reset"
                                                                : "no end");
}

void TestTunnelPeers::lossAfterProxyCloseIsReset_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("shape");
    for (const QString &tunnel : Tunnels) {
        for (const bool tls : {false, true}) {
            // the program's last bytes wait in the tunnel's kernel for a proxy that reads nothing;
            // it sends its data and its close, and reads all after its close, before the program
            // has taken the data
            // the program reads nothing, sends a few bytes after the proxy's close, half-closes and
            // reads only once the close deadline has passed
            // the proxy, which reads nothing, sends its data and its close, and its kernel resets
            // TCP, as a close does while bytes it never read wait
            for (const char *shape : {"drained after its close", "sent after the end of stream",
                                      "reset after its close"}) {
                QTest::newRow(qPrintable(
                    QStringLiteral("%1 over %2, %3").arg(tunnel, tls ? "wss" : "ws", shape)))
                    << tunnel << tls << QString(shape);
            }
        }
    }
}

// Close orders that lose bytes of the local program's, or bytes the proxy never read: the program
// gets a reset, never an end of stream, however the proxy and the deadline go on afterwards. What
// was on its way at the proxy's close stays a loss when the proxy reads it after its close; bytes
// that the tunnel dropped after the program's end of stream reset it at the close deadline too;
// and the end of stream waits for the proxy's TCP to end, which a reset does here.
void TestTunnelPeers::lossAfterProxyCloseIsReset()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, tls);
    QFETCH(QString, shape);

    const QByteArray close = RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2));
    const QByteArray last = pattern(int(8 * KiB), 81);
    RawWsServer server;
    server.setTls(tls);
    if (shape == "reset after its close") {
        RawWsStep reset;
        reset.gated = true;
        reset.resetsTcp = true;
        server.setScript({{RawWsServer::binary(last) + close}, reset});
    } else {
        server.setEndsTcpAfterClose(true);
        server.setScript({{RawWsServer::binary(last) + close, 0, shape.startsWith("drained")}});
    }
    if (shape != "sent after the end of stream") {
        server.setReceiveBuffer(4096);
        server.setReadGated(true);
    }
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    QVERIFY(program.trustTestBroker());
    if (shape == "sent after the end of stream")
        program.setEnvironment("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", "3000");
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    // the proxy's data fills what the program's socket takes, and waits in the tunnel's kernel
    QVERIFY(client.connectTo(program.port(), shape == "reset after its close" ? 0 : 4096));
    RawTcpClient::End end = RawTcpClient::End::None;
    QByteArray got;
    if (shape == "drained after its close") {
        const QByteArray sent = pattern(int(12 * KiB), 82);
        QVERIFY(client.send(sent));
        // the proxy's TCP takes a part of them in steps as its window opens: what waits is known
        // once it has stayed the same for a second
        qint64 waiting = -1;
        QElapsedTimer same;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const qint64 now = sendQueueTowards(server.port());
                if (now != waiting || now < 2 * KiB)
                    same.start();
                waiting = now;
                return same.elapsed() >= 1000;
            }(),
            60000);
        server.release();
        // the tunnel has taken the proxy's close: its answer waits behind the program's bytes
        QTRY_VERIFY_WITH_TIMEOUT(sendQueueTowards(server.port()) > waiting, 30000);
        server.releaseReading();
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), sent.size(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes().size(), 1, 30000);
        got = client.read(last.size() + 1, &end);
    } else if (shape == "sent after the end of stream") {
        // the proxy has our answer to its close
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes().size(), 1, 60000);
        for (int i = 0; i < 5; ++i)
            QVERIFY(client.send(QByteArray(200, 'a')));
        client.shutdownSending();
        QTRY_VERIFY_WITH_TIMEOUT(program.log().contains("did not close within the time-out"),
                                 60000);
        got = client.read(last.size() + 1, &end);
    } else {
        got = client.read(last.size(), &end);
        QCOMPARE(got, last);
        server.release();
        got.clear();
        QCOMPARE(client.read(1, &end), QByteArray());
    }
    QVERIFY2(last.startsWith(got),
             qPrintable(QStringLiteral("%1 bytes, not the proxy's").arg(got.size())));
    QVERIFY2(end == RawTcpClient::End::Reset, end == RawTcpClient::End::Clean  ? "an end of stream"
                                              : end == RawTcpClient::End::None ? "no end"
                                                                               : "a failure");
}

// The viewer program waits for the connections of its ended viewer at most twice the tunnel's
// handshake time-out: one that the viewer left to a program of its own, whose peers keep it open,
// has no end of its own. vdi-proxy's wait is bounded the same way (tst_vdiproxy).
void TestTunnelPeers::endedViewersConnectionsHaveDeadline()
{
    RawWsServer server;
    server.setKeepsTcpAfterClose(true);
    server.setScript({{RawWsServer::binary("part")}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(QStringLiteral("viewer"));
    program.setEnvironment(QStringLiteral("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS"),
                           QStringLiteral("3000"));
    // long enough for the connection below on a busy machine
    program.setViewerRunMs(6000);
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    RawTcpClient::End end = RawTcpClient::End::None;
    QCOMPARE(client.read(4, &end), QByteArray("part"));
    QTRY_VERIFY2_WITH_TIMEOUT(!program.running(), program.log().constData(), 60000);
    QVERIFY2(program.log().contains("Waiting for 1 connections to close, at most 6000 ms"),
             program.log().constData());
    // the stream was cut, not ended
    QCOMPARE(client.read(1024, &end), QByteArray());
    QVERIFY2(end == RawTcpClient::End::Reset,
             end == RawTcpClient::End::Clean ? "a clean end of stream" : "no reset");
}

// The tunnel's program is killed while the local program is in the middle of the proxy's message:
// the kernel ends the connection for it, and with a reset, so that the program does not take the
// part for the whole.
void TestTunnelPeers::killedTunnelResetsLocalSide()
{
    QFETCH(QString, tunnel);

    RawWsServer server;
    server.setKeepsTcpAfterClose(true);
    server.setScript({{RawWsServer::binary("part", false)}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    RawTcpClient::End end = RawTcpClient::End::None;
    QCOMPARE(client.read(4, &end), QByteArray("part"));
    QVERIFY(program.kill());
    QCOMPARE(client.read(1024, &end), QByteArray());
    QVERIFY2(end == RawTcpClient::End::Reset,
             end == RawTcpClient::End::Clean ? "a clean end of stream" : "no reset");
}

void TestTunnelPeers::resetAsLocalBytesGoOut_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<bool>("tls");
    // the order of the two is a race, which each round runs again
    for (int round = 1; round <= 10; ++round) {
        for (const QString &tunnel : Tunnels) {
            for (const bool tls : {false, true}) {
                QTest::newRow(qPrintable(QStringLiteral("%1 over %2, round %3")
                                             .arg(tunnel, tls ? "wss" : "ws")
                                             .arg(round)))
                    << tunnel << tls;
            }
        }
    }
}

// The proxy sends its data and its close and resets TCP while the tunnel writes the local
// program's first bytes: the write may find the reset before the close has been read. The bytes
// never reached the proxy, and the program gets a reset at once, not its end of stream at the
// close deadline.
void TestTunnelPeers::resetAsLocalBytesGoOut()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, tls);

    const QByteArray close = RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2));
    const QByteArray last = pattern(int(8 * KiB), 91);
    RawWsServer server;
    server.setTls(tls);
    server.setKeepsTcpAfterClose(true);
    server.setReadGated(true);
    RawWsStep reset;
    reset.resetsTcp = true;
    server.setScript({{RawWsServer::binary(last) + close, 0, true}, reset});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    QVERIFY(program.trustTestBroker());
    program.setEnvironment("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", "3000");
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    QVERIFY(client.send(pattern(1000, 92)));
    server.release();
    RawTcpClient::End end = RawTcpClient::End::None;
    const QByteArray got = client.read(last.size() + 1, &end);
    QVERIFY2(last.startsWith(got),
             qPrintable(QStringLiteral("%1 bytes, not the proxy's").arg(got.size())));
    QVERIFY2(end == RawTcpClient::End::Reset, end == RawTcpClient::End::Clean  ? "an end of stream"
                                              : end == RawTcpClient::End::None ? "no end"
                                                                               : "a failure");
}

namespace {

QString endName(RawTcpClient::End end)
{
    switch (end) {
    case RawTcpClient::End::Clean:
        return QStringLiteral("end of stream");
    case RawTcpClient::End::Reset:
        return QStringLiteral("reset");
    case RawTcpClient::End::Failed:
        return QStringLiteral("failure");
    case RawTcpClient::End::None:
        break;
    }
    return QStringLiteral("no end");
}

} // namespace

void TestTunnelPeers::websockifyTargetEndsFirst_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<bool>("tls");
    for (const QString &tunnel : Tunnels) {
        for (const bool tls : {false, true})
            QTest::newRow(qPrintable(tunnel + (tls ? " over wss" : " over ws"))) << tunnel << tls;
    }
}

// Sessions through Debian's websockify whose desktop ends first: websockify sends its close frame
// (1000, "Target closed") and closes its socket at once, without reading our answer, so that its
// kernel may reset TCP for our close frame (and over TLS our close_notify) alone. The program had
// every byte both ways, and gets its end of stream, round after round; the order of websockify's
// close and our answer is a race that each round runs again.
void TestTunnelPeers::websockifyTargetEndsFirst()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, tls);

    const int rounds = 20;
    AnswerAndEnd desktop;
    QVERIFY(desktop.listen());
    WebsockifyProxy websockify(tls ? WebsockifyProxy::Tls : WebsockifyProxy::Plain);
    QVERIFY2(websockify.start(desktop.port()), qPrintable(websockify.errorString()));
    TunnelProgram program(tunnel);
    QVERIFY(program.trustTestBroker());
    const QString failure = program.start(websockify.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QByteArray answer = AnswerAndEnd::answer();
    QStringList ends;
    int clean = 0;
    for (int round = 1; round <= rounds; ++round) {
        RawTcpClient client;
        QVERIFY(client.connectTo(program.port()));
        QVERIFY(client.send(AnswerAndEnd::request()));
        RawTcpClient::End end = RawTcpClient::End::None;
        const QByteArray got = client.read(answer.size() + 1, &end);
        QVERIFY2(got == answer, qPrintable(QStringLiteral("round %1: %2 of %3 bytes, then %4")
                                               .arg(round)
                                               .arg(got.size())
                                               .arg(answer.size())
                                               .arg(endName(end))));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.answered(), round, 30000);
        ends << endName(end);
        clean += end == RawTcpClient::End::Clean ? 1 : 0;
    }
    QVERIFY2(clean == rounds, qPrintable(QStringLiteral("%1 of %2 rounds ended in order: %3\n%4")
                                             .arg(clean)
                                             .arg(rounds)
                                             .arg(ends.join(QStringLiteral(", ")))
                                             .arg(QString::fromUtf8(program.log()))));
}

void TestTunnelPeers::proxyEndsAfterItsClose_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("reset");
    for (const QString &tunnel : Tunnels) {
        for (const bool tls : {false, true}) {
            const QString prefix = QStringLiteral("%1 over %2, ").arg(tunnel, tls ? "wss" : "ws");
            // the proxy's close, our answer, which it reads, then its reset
            QTest::newRow(qPrintable(prefix + "reset after our answer"))
                << tunnel << tls << "reset after our answer" << false;
            // the program ends first: our close, the proxy's answer, then its reset
            QTest::newRow(qPrintable(prefix + "reset after its answer"))
                << tunnel << tls << "reset after its answer" << false;
            // the proxy breaks the protocol: a message after its close frame, which has no taker
            QTest::newRow(qPrintable(prefix + "a message in the send of its close"))
                << tunnel << tls << "a message in the send of its close" << true;
            QTest::newRow(qPrintable(prefix + "a message sent after its close"))
                << tunnel << tls << "a message sent after its close" << true;
        }
    }
}

// The proxy's TCP after a closing handshake that is done: a reset that comes once both close
// frames have gone may be about our own close frame (and over TLS our close_notify) alone, and the
// program gets its end of stream. A proxy that sends a message after its close frame has sent
// bytes that nobody takes, and the program gets a reset, over ws as over wss.
void TestTunnelPeers::proxyEndsAfterItsClose()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, tls);
    QFETCH(QString, shape);
    QFETCH(bool, reset);

    const QByteArray close = RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2));
    const QByteArray last = pattern(int(8 * KiB), 101);
    RawWsServer server;
    server.setTls(tls);
    RawWsStep resetStep;
    resetStep.gated = true;
    resetStep.resetsTcp = true;
    if (shape == "reset after our answer") {
        server.setKeepsTcpAfterClose(true);
        server.setScript({{RawWsServer::binary(last) + close}, resetStep});
    } else if (shape == "reset after its answer") {
        server.setKeepsTcpAfterAnswer(true);
        server.setScript({{RawWsServer::binary(last)}, resetStep});
    } else if (shape == "a message in the send of its close") {
        server.setEndsTcpAfterClose(true);
        server.setScript({{RawWsServer::binary(last) + close + RawWsServer::binary("more")}});
    } else {
        server.setEndsTcpAfterClose(true);
        server.setScript({{RawWsServer::binary(last) + close}, {RawWsServer::binary("more")}});
    }
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TunnelProgram program(tunnel);
    QVERIFY(program.trustTestBroker());
    // the message after the close comes while our answer is held, however busy the machine
    if (shape.startsWith("a message"))
        program.setEnvironment("SLVN_TUNNEL_CLOSE_GRACE_MS", "10000");
    const QString failure = program.start(server.url("/"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    RawTcpClient client;
    QVERIFY(client.connectTo(program.port()));
    RawTcpClient::End end = RawTcpClient::End::None;
    QByteArray got = client.read(last.size(), &end);
    QVERIFY2(got == last,
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(got.size()).arg(last.size())));
    if (shape.startsWith("reset after")) {
        if (shape == "reset after its answer")
            client.shutdownSending();
        // both close frames have gone: the proxy has ours
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes().size(), 1, 30000);
        server.release();
    }
    got = client.read(1, &end);
    QCOMPARE(got, QByteArray());
    const RawTcpClient::End expected = reset ? RawTcpClient::End::Reset : RawTcpClient::End::Clean;
    QVERIFY2(end == expected, qPrintable(endName(end) + '\n' + QString::fromUtf8(program.log())));
}

QTEST_GUILESS_MAIN(TestTunnelPeers)
#include "tst_tunnelpeers.moc"
