// The built "vdi-proxy" as the client starts it: "vdi-proxy [--debug] -c FILE PROGRAM [...]".
// Its bad inputs end it before PROGRAM; a good run carries PROGRAM's bytes through Debian's
// websockify to a TCP server of the test and ends with PROGRAM's exit code, also when PROGRAM
// pauses, when the proxy never answers, when a signal comes and when the proxy sends text.

#include "fakeviewers.h"
#include "loopbackdesktops.h"
#include "otheruser.h"
#include "ownviewerrun.h"
#include "paramscipher.h"
#include "passwordcodec.h"
#include "processtree.h"
#include "rawwsserver.h"
#include "testbroker.h"
#include "testwsproxy.h"
#include "threadedpeer.h"
#include "websockifyproxy.h"
#include "wstunnel.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString Ticket = QStringLiteral("canary-ticket-8e2f");
const QString Gusid = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
const QString Ursi = QStringLiteral("ursi-5c1d-77");
const qint64 MiB = 1024 * 1024;

QString iniFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

// The file as the client writes it for a proxy at `proxy`.
QByteArray proxyIni(const QString &listenHost, quint16 port, const QUrl &proxy)
{
    return QStringLiteral("[section_1]\nlisten = %1:%2\nproxy = %3\nssl-verify = 1\n"
                          "GUSID = %4\nURSI = %5\n")
        .arg(listenHost)
        .arg(port)
        .arg(proxy.toString(), Gusid, Ursi)
        .toLocal8Bit();
}

// PROGRAM: a viewer of the test that sends a megabyte to HOST:PORT, checks the echo, says
// whether the ini file INI was gone when it started, and ends with its own code.
const QString EchoProgram = QStringLiteral("import os, socket, sys\n"
                                           "host, port, ini = sys.argv[1:4]\n"
                                           "print('ini gone' if not os.path.exists(ini) "
                                           "else 'ini kept')\n"
                                           "data = bytes(range(256)) * 4096\n"
                                           "s = socket.create_connection((host, int(port)))\n"
                                           "s.settimeout(120)\n"
                                           "s.sendall(data)\n"
                                           "got = b''\n"
                                           "while len(got) < len(data):\n"
                                           "    chunk = s.recv(65536)\n"
                                           "    if not chunk: break\n"
                                           "    got += chunk\n"
                                           "s.close()\n"
                                           "print('echo ok' if got == data else 'echo wrong')\n"
                                           "sys.exit(7 if got == data else 1)\n");

// PROGRAM: sends SEND bytes first, then reads RECEIVE bytes, stopping PAUSE seconds once
// PAUSE_AFTER bytes are in; prints what it sent and received with their SHA-256.
const QString StreamProgram =
    QStringLiteral("import hashlib, os, socket, sys, time\n"
                   "port, send, receive, pause_after, pause = map(int, sys.argv[1:6])\n"
                   "s = socket.create_connection(('127.0.0.1', port))\n"
                   "s.settimeout(120)\n"
                   "sent = hashlib.sha256()\n"
                   "base = os.urandom(1 << 20)\n"
                   "for i in range(send >> 20):\n"
                   "    chunk = i.to_bytes(8, 'little') + base[8:]\n"
                   "    s.sendall(chunk)\n"
                   "    sent.update(chunk)\n"
                   "got = hashlib.sha256()\n"
                   "n = 0\n"
                   "paused = pause == 0\n"
                   "while n < receive:\n"
                   "    if not paused and n >= pause_after:\n"
                   "        time.sleep(pause)\n"
                   "        paused = True\n"
                   "    limit = receive - n if paused else pause_after - n\n"
                   "    chunk = s.recv(min(1 << 18, limit))\n"
                   "    if not chunk: break\n"
                   "    got.update(chunk)\n"
                   "    n += len(chunk)\n"
                   "s.close()\n"
                   "print('sent', send, sent.hexdigest())\n"
                   "print('received', n, got.hexdigest())\n");

// PROGRAM: holds a connection through PORT that has carried an echo, and writes its process id
// to PIDFILE once it does; it ends only by a signal.
const QString HoldingProgram =
    QStringLiteral("import os, resource, signal, socket, sys, time\n"
                   "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
                   "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n"
                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                   "s.sendall(b'ping')\n"
                   "s.settimeout(120)\n"
                   "assert s.recv(4) == b'ping'\n"
                   "with open(sys.argv[2] + '.new', 'w') as f: f.write(str(os.getpid()))\n"
                   "os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
                   "time.sleep(300)\n"
                   "sys.exit(3)\n");

// PROGRAM: leaves a connection through PORT that has carried an echo to a child of its own, which
// writes its process id to PIDFILE and holds it; PROGRAM itself ends with 4.
const QString LeavingProgram =
    QStringLiteral("import os, socket, sys, time\n"
                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                   "s.sendall(b'ping')\n"
                   "s.settimeout(120)\n"
                   "assert s.recv(4) == b'ping'\n"
                   "if os.fork() == 0:\n"
                   "    with open(sys.argv[2] + '.new', 'w') as f: f.write(str(os.getpid()))\n"
                   "    os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
                   "    time.sleep(300)\n"
                   "    os._exit(0)\n"
                   "sys.exit(4)\n");

// PROGRAM: sends "ping" and reads until the connection ends; prints what came.
const QString ReadToEndProgram = QStringLiteral("import socket, sys\n"
                                                "s = socket.create_connection(('127.0.0.1', "
                                                "int(sys.argv[1])))\n"
                                                "s.settimeout(30)\n"
                                                "s.sendall(b'ping')\n"
                                                "got = b''\n"
                                                "try:\n"
                                                "    while True:\n"
                                                "        chunk = s.recv(65536)\n"
                                                "        if not chunk: break\n"
                                                "        got += chunk\n"
                                                "except socket.timeout:\n"
                                                "    print('no end')\n"
                                                "    sys.exit(9)\n"
                                                "except ConnectionResetError:\n"
                                                "    print('reset')\n"
                                                "except OSError:\n"
                                                "    pass\n"
                                                "print('got', got.decode())\n");

// PROGRAM: connects to the tunnel at PORT, has "hello" echoed through the proxy at PROXY_PORT,
// and says how many sockets of the tunnel it finds in the kernel's table (its listener, the
// connection it took and the one to the proxy), which of them it holds itself, and the backlog
// of the listener, from ss(8).
const QString TunnelSocketsProgram =
    QStringLiteral("import os, socket, subprocess, sys\n"
                   "port, proxy = int(sys.argv[1]), int(sys.argv[2])\n"
                   "s = socket.create_connection(('127.0.0.1', port))\n"
                   "s.settimeout(60)\n"
                   "s.sendall(b'hello')\n"
                   "got = b''\n"
                   "while len(got) < 5:\n"
                   "    chunk = s.recv(5 - len(got))\n"
                   "    if not chunk: break\n"
                   "    got += chunk\n"
                   "print('echo', got.decode())\n"
                   "tunnel = set()\n"
                   "for table in ('/proc/net/tcp', '/proc/net/tcp6'):\n"
                   "    try:\n"
                   "        rows = open(table).read().splitlines()[1:]\n"
                   "    except OSError:\n"
                   "        continue\n"
                   "    for row in rows:\n"
                   "        f = row.split()\n"
                   "        local = int(f[1].split(':')[1], 16)\n"
                   "        remote = int(f[2].split(':')[1], 16)\n"
                   "        if f[9] != '0' and (local == port or remote == proxy):\n"
                   "            tunnel.add(f[9])\n"
                   "held = set()\n"
                   "for fd in os.listdir('/proc/self/fd'):\n"
                   "    try:\n"
                   "        target = os.readlink('/proc/self/fd/' + fd)\n"
                   "    except OSError:\n"
                   "        continue\n"
                   "    if target.startswith('socket:['):\n"
                   "        held.add(target[8:-1])\n"
                   "print('tunnel', len(tunnel))\n"
                   "print('held', *(sorted(held & tunnel) or ['none']))\n"
                   "ss = subprocess.run(['ss', '-Hltn', 'sport = :%d' % port],\n"
                   "                    capture_output=True, text=True).stdout.split()\n"
                   "print('backlog', ss[2] if len(ss) > 2 else 'unknown')\n"
                   "s.close()\n");

// PROGRAM: connects, sends a few bytes and, with "wait", waits for the tunnel to close the
// connection before it ends with 5.
const QString ConnectProgram = QStringLiteral("import socket, sys\n"
                                              "s = socket.create_connection(('127.0.0.1', "
                                              "int(sys.argv[1])))\n"
                                              "s.sendall(b'hello')\n"
                                              "if sys.argv[2] == 'wait':\n"
                                              "    s.settimeout(120)\n"
                                              "    try:\n"
                                              "        if s.recv(1): sys.exit(8)\n"
                                              "    except socket.timeout:\n"
                                              "        sys.exit(9)\n"
                                              "    except OSError:\n"
                                              "        pass\n"
                                              "s.close()\n"
                                              "sys.exit(5)\n");

// PROGRAM: connects through PORT and writes SIZE bytes (0: until a write waits 2 s, since the
// proxy takes no more), then ends with 6 without closing its socket itself.
const QString WriteAndEndProgram =
    QStringLiteral("import socket, sys\n"
                   "s = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
                   "size = int(sys.argv[3])\n"
                   "s.settimeout(2)\n"
                   "sent = 0\n"
                   "try:\n"
                   "    while size == 0 or sent < size:\n"
                   "        n = 65536 if size == 0 else min(65536, size - sent)\n"
                   "        s.sendall(b'x' * n)\n"
                   "        sent += n\n"
                   "    print('wrote', sent)\n"
                   "except socket.timeout:\n"
                   "    print('blocked', sent)\n"
                   "sys.stdout.flush()\n"
                   "import os\n"
                   "os._exit(6)\n");

// PROGRAM: holds COUNT echoed connections through PORT and says so by the file READY; once the
// file GO exists it connects once more, which the tunnel cannot accept while it has no file
// descriptor left, and says so by WAITING; once RELEASE exists it closes the first ones and ends
// with 6 when the late connection carries its echo.
const QString ManyConnectionsProgram =
    QStringLiteral("import os, socket, sys, time\n"
                   "port, count = int(sys.argv[1]), int(sys.argv[2])\n"
                   "ready, go, waiting, release = sys.argv[3:7]\n"
                   "def wait_for(path):\n"
                   "    while not os.path.exists(path): time.sleep(0.05)\n"
                   "def echoed(s, word):\n"
                   "    s.settimeout(120)\n"
                   "    s.sendall(word)\n"
                   "    got = b''\n"
                   "    while len(got) < len(word):\n"
                   "        chunk = s.recv(64)\n"
                   "        if not chunk: break\n"
                   "        got += chunk\n"
                   "    return got == word\n"
                   "held = []\n"
                   "for i in range(count):\n"
                   "    s = socket.create_connection(('127.0.0.1', port))\n"
                   "    if not echoed(s, b'ping'): sys.exit(1)\n"
                   "    held.append(s)\n"
                   "open(ready, 'w').close()\n"
                   "wait_for(go)\n"
                   "late = socket.create_connection(('127.0.0.1', port))\n"
                   "open(waiting, 'w').close()\n"
                   "wait_for(release)\n"
                   "for s in held: s.close()\n"
                   "sys.exit(6 if echoed(late, b'late') else 2)\n");

// PROGRAM: leaves a connection through PORT that has carried an echo to a child of its own, which
// keeps it busy (a few bytes each 100 ms, echoed) for as long as it lives; PROGRAM itself ends
// with 4 once the child has written its process id to PIDFILE.
const QString BusyLeavingProgram =
    QStringLiteral("import os, socket, sys, time\n"
                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                   "s.settimeout(120)\n"
                   "if os.fork() == 0:\n"
                   "    with open(sys.argv[2] + '.new', 'w') as f: f.write(str(os.getpid()))\n"
                   "    os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
                   "    while True:\n"
                   "        s.sendall(b'busy')\n"
                   "        s.recv(4)\n"
                   "        time.sleep(0.1)\n"
                   "while not os.path.exists(sys.argv[2]): time.sleep(0.05)\n"
                   "sys.exit(4)\n");

// PROGRAM: prints the open-file limits of its parent, vdi-proxy, and its own, "proxy SOFT HARD"
// and "own SOFT HARD".
const QString LimitsProgram =
    QStringLiteral("import os, resource\n"
                   "for line in open('/proc/%d/limits' % os.getppid()):\n"
                   "    if line.startswith('Max open files'):\n"
                   "        print('proxy', *line.split()[3:5])\n"
                   "print('own', *resource.getrlimit(resource.RLIMIT_NOFILE))\n");

// The stand-in xfreerdp behind the own viewer: connects where "/v:" says, has "ping" echoed,
// writes its process id to PIDFILE and keeps the connection busy, as a desktop session does; a
// broken connection does not end it, only a signal does.
const QString StandInFreeRdp = QStringLiteral(
    "import os, socket, sys, time\n"
    "host, port = [a[3:] for a in sys.argv if a.startswith('/v:')][0].split(':')\n"
    "s = socket.create_connection((host, int(port)))\n"
    "s.settimeout(120)\n"
    "s.sendall(b'ping')\n"
    "assert s.recv(4) == b'ping'\n"
    "with open(os.environ['PIDFILE'] + '.new', 'w') as f: f.write(str(os.getpid()))\n"
    "os.rename(os.environ['PIDFILE'] + '.new', os.environ['PIDFILE'])\n"
    "while True:\n"
    "    try:\n"
    "        s.sendall(b'busy')\n"
    "        s.recv(4)\n"
    "    except OSError:\n"
    "        pass\n"
    "    time.sleep(0.1)\n");

// The line of `output` that begins with `key`, split at its blanks.
QList<QByteArray> outputLine(const QByteArray &output, const QByteArray &key)
{
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(key + ' '))
            return line.trimmed().split(' ');
    }
    return {};
}

bool mentionsTimeOut(const QByteArray &log)
{
    static const QRegularExpression words(QStringLiteral("time-?out|timed out"),
                                          QRegularExpression::CaseInsensitiveOption);
    return words.match(QString::fromUtf8(log)).hasMatch();
}

// True once process `pid` has ended: a process that has ended may stay a zombie a moment, until
// whoever took it over reaps it.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// The process id that a program of the test wrote to `path`; 0 while there is none.
qint64 pidFrom(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
}

} // namespace

// The desktop behind the proxy: a TCP server on 127.0.0.1 that, on its one connection, sends
// `sendBytes` bytes and reads until the peer closes, each on a thread of its own with blocking
// sockets, so that it keeps pace however busy the test's event loop is.
class FarSide
{
public:
    // `awaitBytes`: nothing is sent until that much has come in. websockify drops what it has
    // not yet handed to its target when the tunnel closes the WebSocket, which the tunnel does
    // once PROGRAM has closed; so PROGRAM gets its last bytes, and closes, only then. And
    // websockify reads nothing from the tunnel while its send to the tunnel blocks: a stream
    // sent while PROGRAM writes without reading would stop PROGRAM's bytes at websockify, by
    // the timing of the two streams.
    explicit FarSide(qint64 sendBytes, qint64 awaitBytes = 0)
        : sendTotal(sendBytes)
        , awaitTotal(awaitBytes)
    {
    }

    bool listen()
    {
        return peer.listen([this](int connection) { serve(connection); });
    }

    quint16 port() const { return peer.port(); }
    // True once the peer has closed its connection.
    bool isDone() const { return done; }
    qint64 sent() const { return sentBytes; }
    QByteArray sentHash() const { return sentDigest; }
    qint64 received() const { return receivedBytes; }
    QByteArray receivedHash() const { return receivedDigest; }

private:
    void serve(int socket)
    {
        connection = socket;
        const timeval limit = {180, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::thread sender([this] { send(); });
        receive();
        // the peer has gone: a send that waits for it is cut short
        peer.shutdownConnection();
        sender.join();
        done = true;
    }

    void send()
    {
        QByteArray chunk(int(MiB), Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                              chunk.size() / 4);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 index = 0; sentBytes < sendTotal; ++index) {
            std::memcpy(chunk.data(), &index, sizeof index);
            const qint64 size = std::min<qint64>(chunk.size(), sendTotal - sentBytes);
            if (index == 0) {
                std::unique_lock<std::mutex> lock(awaiting);
                arrived.wait(lock, [this] { return receivedBytes >= awaitTotal || peerGone; });
            }
            for (qint64 offset = 0; offset < size;) {
                const ssize_t written = ::send(connection, chunk.constData() + offset,
                                               size_t(size - offset), MSG_NOSIGNAL);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0) {
                    sentBytes += offset;
                    return;
                }
                offset += written;
            }
            hash.addData(chunk.constData(), int(size));
            sentBytes += size;
        }
        sentDigest = hash.result().toHex();
    }

    void receive()
    {
        QByteArray buffer(256 * 1024, Qt::Uninitialized);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (;;) {
            const ssize_t got = ::recv(connection, buffer.data(), size_t(buffer.size()), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            hash.addData(buffer.constData(), int(got));
            std::lock_guard<std::mutex> lock(awaiting);
            receivedBytes += got;
            arrived.notify_all();
        }
        receivedDigest = hash.result().toHex();
        std::lock_guard<std::mutex> lock(awaiting);
        peerGone = true;
        arrived.notify_all();
    }

    const qint64 sendTotal;
    const qint64 awaitTotal;
    std::mutex awaiting;
    std::condition_variable arrived;
    bool peerGone = false;
    int connection = -1;
    std::atomic<bool> done{false};
    std::atomic<qint64> sentBytes{0};
    std::atomic<qint64> receivedBytes{0};
    QByteArray sentDigest;
    QByteArray receivedDigest;
    // last, so that its thread has ended before the members it uses go
    ThreadedPeer peer;
};

// A broker's proxy that takes TCP connections (and TLS with the test broker's certificate) but
// never answers the upgrade; it keeps what each connection sent.
class SilentProxy : public QTcpServer
{
public:
    explicit SilentProxy(bool tls)
        : tls(tls)
    {
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/?token=%3")
                        .arg(tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                        .arg(serverPort())
                        .arg(Ticket));
    }

    QByteArray request() const { return received; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QIODevice::readyRead, this,
                [this, socket] { received += socket->readAll(); });
        if (tls) {
            socket->setLocalCertificate(TestBroker::certificate());
            socket->setPrivateKey(TestBroker::privateKey());
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket->startServerEncryption();
        }
    }

private:
    const bool tls;
    QByteArray received;
};

// A broker's proxy that completes the upgrade and then reads nothing more, with a receive buffer
// as small as the kernel allows, so that what the tunnel writes to it soon waits.
class StalledProxy
{
public:
    bool listen()
    {
        return peer.listen([this](int connection) { serve(connection); });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(peer.port()).arg(Ticket));
    }
    bool upgraded() const { return answered; }

private:
    void serve(int connection)
    {
        answered = ThreadedPeer::answerUpgrade(connection);
        // from now on nothing is read; the connection stays until the test ends
    }

    std::atomic<bool> answered{false};
    // last, so that its thread has ended before the members it uses go
    ThreadedPeer peer{4096};
};

// CPU time that process `pid` has used so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // the fields after the command's name in brackets; utime and stime are the 14th and 15th
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

class TestVdiProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void version();
    void badInput_data();
    void badInput();
    void carriesProgramThroughWebsockify_data();
    void carriesProgramThroughWebsockify();
    void keepsEveryByteWhileProgramPauses_data();
    void keepsEveryByteWhileProgramPauses();
    void endsAfterUnansweredUpgrade_data();
    void endsAfterUnansweredUpgrade();
    void openingDeadlineBoundsNameLookup();
    void signalEndsProgram_data();
    void signalEndsProgram();
    void signalEndsWaitForConnections();
    void waitForConnectionsHasDeadline();
    void killEndsTheWholeChain_data();
    void killEndsTheWholeChain();
    void raisesOpenFileLimit();
    void textMessageEndsConnection();
    void endsWhenProxyStopsReading_data();
    void endsWhenProxyStopsReading();
    void carriesConnectionOfEndedProgram();
    void carriesConnectionOfProgramEndedUnseen_data();
    void carriesConnectionOfProgramEndedUnseen();
    void waitsWhenAcceptFails();
    void verifiesProxyCertificate_data();
    void verifiesProxyCertificate();
    void passesTheViewersParameterFile();
    void removesUnreadParameterFile_data();
    void removesUnreadParameterFile();
    void takesInheritedListener_data();
    void takesInheritedListener();
    void tunnelSocketsStayTheTunnels_data();
    void tunnelSocketsStayTheTunnels();

private:
    QTemporaryDir dir;
    QTcpServer echo;
    // the test broker's certificate as a trust store for SSL_CERT_FILE
    QString trustedCertificate;
};

void TestVdiProxy::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
    const QString missing = WebsockifyProxy::missingPrograms();
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing));
    QVERIFY(dir.isValid());
    connect(&echo, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = echo.nextPendingConnection()) {
            connect(socket, &QIODevice::readyRead, socket,
                    [socket] { socket->write(socket->readAll()); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QVERIFY(echo.listen(QHostAddress::LocalHost, 0));
    QVERIFY2(!TestBroker::certificate().isNull(), "no test certificate (openssl)");
    trustedCertificate = iniFile(dir.filePath("trusted.pem"), TestBroker::certificate().toPem());
    QVERIFY(!trustedCertificate.isEmpty());
}

void TestVdiProxy::version()
{
    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.run({"--version"}));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.standardOutput().split('\n').value(0), QByteArray(SLVN_CLIENT_VERSION));
}

void TestVdiProxy::badInput_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");
    // a file the client wrote holds the proxy's ticket and goes; another one is not ours
    QTest::addColumn<bool>("deleted");

    QTest::newRow("missing file") << QByteArray() << "does not exist" << 2 << false;
    QTest::newRow("no listen line") << QByteArray("[section_1]\nproxy = ws://127.0.0.1:1/\n")
                                    << "no \"listen\" line" << 2 << true;
    QTest::newRow("no proxy line") << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\n")
                                   << "no \"proxy\" line" << 2 << false;
    QTest::newRow("proxy not ws") << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\n"
                                                "proxy = http://127.0.0.1:3128/?ticket="
                                                + Ticket.toUtf8() + "\n")
                                  << "is no ws:// or wss:// URL" << 2 << true;
    // an "@" in the query is the query's: the host stays, and the ticket after it is masked
    QTest::newRow("proxy not ws, an @ in its query")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\n"
                      "proxy = http://127.0.0.1:3128/ws?user=bob@corp.example&ticket="
                      + Ticket.toUtf8() + "\n")
        << "\"http://127.0.0.1:3128/ws?user=*****&ticket=*****\" is no ws:// or wss:// URL" << 2
        << true;
    QTest::newRow("listen port taken") << QByteArray("[section_1]\nlisten = 127.0.0.1:%TAKEN%\n"
                                                     "proxy = ws://127.0.0.1:1/\n")
                                       << "cannot listen on 127.0.0.1:" << 3 << true;
    QTest::newRow("listen host no name") << QByteArray("[section_1]\nlisten = my host:%PORT%\n"
                                                       "proxy = ws://127.0.0.1:1/\n")
                                         << "is no address and port" << 2 << true;
    QTest::newRow("listen host unknown")
        << QByteArray("[section_1]\nlisten = no-such-host.invalid:%PORT%\n"
                      "proxy = ws://127.0.0.1:1/\n")
        << "\"no-such-host.invalid\" cannot be resolved" << 2 << true;
    QTest::newRow("listen-fd no number")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\nproxy = ws://127.0.0.1:1/\n"
                      "listen-fd = five\n")
        << "\"listen-fd\" line \"five\" is no descriptor number" << 2 << true;
    QTest::newRow("no section") << QByteArray("listen = 127.0.0.1:%PORT%\nproxy = ws://x/\n")
                                << "no \"[section_1]\"" << 2 << false;
    // a line whose "=" got lost still holds the proxy's credentials
    QTest::newRow("a line without its equals sign")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\nproxy wss://user:" + Ticket.toUtf8()
                      + "@127.0.0.1:1/\n")
        << "the line \"proxy wss://*****@127.0.0.1:1/\" is no \"key = value\"" << 2 << false;
    // a line that cannot be split shows no value but an address; the file is the client's
    QTest::newRow("a secret line without its equals sign")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\nproxy = ws://127.0.0.1:1/\n"
                      "password "
                      + Ticket.toUtf8() + "\n")
        << "the line \"password *****\" is no \"key = value\"" << 2 << true;
    QTest::newRow("a ticket alone on a line")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\nproxy = ws://127.0.0.1:1/\n"
                      + Ticket.toUtf8() + "\n")
        << "the line \"*****\" is no \"key = value\"" << 2 << true;
    QTest::newRow("a value under a plain key without its equals sign")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\nproxy = ws://127.0.0.1:1/\n"
                      "note "
                      + Ticket.toUtf8() + "\n")
        << "the line \"note *****\" is no \"key = value\"" << 2 << true;
    // the line is cut for the message after its masking: cut first, its "@" went and the
    // password stayed
    QTest::newRow("a long line without its equals sign")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\nproxy wss://user:" + Ticket.toUtf8()
                      + QByteArray(80, 'x') + "@127.0.0.1:1/\n")
        << "the line \"proxy wss://*****@127.0.0.1:1/\" is no \"key = value\"" << 2 << false;
}

void TestVdiProxy::badInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, exitCode);
    QFETCH(bool, deleted);

    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    content.replace("%TAKEN%", QByteArray::number(taken.serverPort()));
    content.replace("%PORT%", QByteArray::number(freeLoopbackPort()));
    const QString path = dir.filePath(QTest::currentDataTag() + QStringLiteral(".ini"));
    QFile::remove(path);
    if (!content.isEmpty())
        QVERIFY(!iniFile(path, content).isEmpty());
    const QString marker = dir.filePath(QTest::currentDataTag() + QStringLiteral(".started"));

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.run({"-c", path, "sh", "-c", "touch \"$0\"", marker}));
    QCOMPARE(run.exitCode(), exitCode);
    const QList<QByteArray> lines = run.standardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("vdi-proxy: ") && lines.first().contains(message.toUtf8()),
             run.standardError().constData());
    QVERIFY2(run.log("Selvarine Proxy").contains(message.toUtf8()),
             run.log("Selvarine Proxy").constData());
    QVERIFY(!run.log("Selvarine Proxy").contains(Ticket.toUtf8()));
    QVERIFY(!run.standardError().contains(Ticket.toUtf8()));
    QVERIFY2(!QFile::exists(marker), "PROGRAM was started");
    if (!content.isEmpty())
        QCOMPARE(QFile::exists(path), !deleted);
}

void TestVdiProxy::carriesProgramThroughWebsockify_data()
{
    // where "listen" points; PROGRAM connects to the same name
    QTest::addColumn<QString>("listenHost");
    // the proxy's query before its ticket
    QTest::addColumn<QString>("query");

    QTest::newRow("address") << "127.0.0.1" << QString();
    QTest::newRow("localhost") << "localhost" << QString();
    // the name "VdiProxyIniHost" may hold, resolved by the program
    QTest::newRow("host name") << QHostInfo::localHostName() << QString();
    // the log names the proxy's host, not the one an "@" in the query seems to give
    QTest::newRow("an @ in the proxy's query") << "127.0.0.1"
                                               << "user=bob@corp.example&";
}

void TestVdiProxy::carriesProgramThroughWebsockify()
{
    QFETCH(QString, listenHost);
    QFETCH(QString, query);

    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));

    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("good.ini"),
                proxyIni(listenHost, listen, websockify.url("/?" + query + "token=" + Ticket)));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"--debug", "-c", path, "python3", "-c", EchoProgram, listenHost,
                       QString::number(listen), path}));
    // the echo server answers in this process, so this process waits without blocking
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 7, run.standardOutput() + run.standardError() + log);
    QVERIFY2(run.standardOutput().contains("echo ok"), run.standardOutput().constData());
    // the ticket in the file is gone before PROGRAM runs
    QVERIFY2(run.standardOutput().contains("ini gone"), run.standardOutput().constData());
    QVERIFY(!QFile::exists(path));
    QVERIFY2(log.contains("python3 exited with code 7"), log.constData());
    QVERIFY2(log.contains("Connected to the WebSocket proxy"), log.constData());
    QVERIFY2(!log.contains(Ticket.toUtf8()), log.constData());
    const QString masked = query.isEmpty() ? "token=*****" : "user=*****&token=*****";
    QVERIFY2(log.contains(
                 ("for the WebSocket proxy " + websockify.url("/?" + masked).toString()).toUtf8()),
             log.constData());
}

void TestVdiProxy::keepsEveryByteWhileProgramPauses_data()
{
    QTest::addColumn<qint64>("programSends"); // before PROGRAM reads anything
    QTest::addColumn<int>("pauseSeconds");    // after PROGRAM has read 2 MiB

    // Real pauses: a viewer that stops reading while the desktop sends (video, a moved window,
    // a suspended machine) is what these rows show.
    QTest::newRow("pause 8 s") << qint64(0) << 8;
    QTest::newRow("pause 30 s") << qint64(0) << 30;
    QTest::newRow("writes 64 MiB before reading") << 64 * MiB << 0;
}

void TestVdiProxy::keepsEveryByteWhileProgramPauses()
{
    QFETCH(qint64, programSends);
    QFETCH(int, pauseSeconds);
    const qint64 farSends = 64 * MiB;

    FarSide far(farSends, programSends);
    QVERIFY(far.listen());
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(far.port()), qPrintable(websockify.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("stream.ini"),
                proxyIni("127.0.0.1", listen, websockify.url("/?token=" + Ticket)));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"-c", path, "python3", "-c", StreamProgram, QString::number(listen),
                       QString::number(programSends), QString::number(farSends),
                       QString::number(2 * MiB), QString::number(pauseSeconds)}));
    // a stall ends PROGRAM by its socket's time-out, well inside QtTest's limit for a row
    QVERIFY(run.waitForFinished(pauseSeconds * 1000 + 200000));
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 0, log.constData());
    QTRY_VERIFY_WITH_TIMEOUT(far.isDone(), 30000);

    const QList<QByteArray> received = outputLine(run.standardOutput(), "received");
    QVERIFY2(received.size() == 3, run.standardOutput().constData());
    QVERIFY2(received.at(1).toLongLong() == farSends,
             qPrintable(QStringLiteral("PROGRAM received %1 of %2 bytes; the far side sent %3:\n")
                            .arg(received.at(1).toLongLong())
                            .arg(farSends)
                            .arg(far.sent())
                        + QString::fromUtf8(log)));
    QCOMPARE(received.at(2), far.sentHash());

    const QList<QByteArray> sent = outputLine(run.standardOutput(), "sent");
    QVERIFY2(sent.size() == 3, run.standardOutput().constData());
    QCOMPARE(far.received(), programSends);
    if (programSends > 0)
        QCOMPARE(far.receivedHash(), sent.at(2));
}

void TestVdiProxy::endsAfterUnansweredUpgrade_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("programWaits"); // for the tunnel to close its connection

    QTest::newRow("ws, PROGRAM waits") << false << true;
    QTest::newRow("ws, PROGRAM ends first") << false << false;
    QTest::newRow("wss, PROGRAM waits") << true << true;
}

void TestVdiProxy::endsAfterUnansweredUpgrade()
{
    QFETCH(bool, tls);
    QFETCH(bool, programWaits);

    SilentProxy proxy(tls);
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("silent.ini"), proxyIni("127.0.0.1", listen, proxy.url()));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    // the tunnel's handshake time-out, made short
    run.environment().insert("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", "1500");
    run.environment().insert("SSL_CERT_FILE", trustedCertificate);
    QVERIFY(run.start({"-c", path, "python3", "-c", ConnectProgram, QString::number(listen),
                       programWaits ? "wait" : "end"}));
    // the silent proxy lives in this process
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 5, log.constData());
    QVERIFY2(!log.contains(Ticket.toUtf8()), log.constData());
    if (!programWaits)
        return;

    QVERIFY2(mentionsTimeOut(log), log.constData());
    // what the file says reached the proxy in the upgrade request
    const QByteArray request = proxy.request().toLower();
    QVERIFY2(request.startsWith("get /?token=" + Ticket.toLower().toUtf8() + " http/1.1\r\n"),
             proxy.request().constData());
    QVERIFY2(request.contains("\r\ngusid: " + Gusid.toLower().toUtf8() + "\r\n"),
             proxy.request().constData());
    QVERIFY2(request.contains("\r\nursi: " + Ursi.toLower().toUtf8() + "\r\n"),
             proxy.request().constData());
}

// The proxy's name goes to a resolver that never answers: the opening's deadline still ends the
// connection, and vdi-proxy, whose PROGRAM has ended, exits long before the lookup would give up.
void TestVdiProxy::openingDeadlineBoundsNameLookup()
{
    // vdi-proxy alone gets a resolv.conf of its own through a private mount namespace, and the
    // silent server must sit at port 53, since resolv.conf names no port: both need root, which
    // CI has and a developer's run may not.
    if (::geteuid() != 0)
        QSKIP("a silent resolver needs root: a private mount namespace and port 53");
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is missing");

    // takes the queries and answers none
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(silent >= 0);
    const auto closeSilent = qScopeGuard([silent] { ::close(silent); });
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = inet_addr("127.0.0.86");
    QVERIFY2(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0,
             std::strerror(errno));
    // one try of 30 s, the resolver's longest: the lookup outlasts the deadline many times over
    const QString resolvConf = iniFile(dir.filePath("resolv.conf"),
                                       "nameserver 127.0.0.86\noptions timeout:30 attempts:1\n");
    QVERIFY(!resolvConf.isEmpty());
    const int deadlineMs = 1500;
    const quint16 listen = freeLoopbackPort();
    const QString path = iniFile(
        dir.filePath("lookup.ini"),
        proxyIni("127.0.0.1", listen,
                 QUrl(QStringLiteral("ws://proxy.slvn-test.example:8080/?token=") + Ticket)));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(unshare);
    run.environment().insert("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", QString::number(deadlineMs));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(run.start({"--mount", "--propagation", "private", "sh", "-c",
                       "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolvConf,
                       SLVN_PROXY_PROGRAM, "-c", path, "python3", "-c", ConnectProgram,
                       QString::number(listen), "end"}));
    QVERIFY(run.waitForFinished(60000));
    const qint64 took = clock.elapsed();
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 5, run.standardError() + log);
    QVERIFY2(mentionsTimeOut(log), log.constData());
    QVERIFY2(run.standardError().contains("did not complete"), run.standardError().constData());
    // far below the lookup's 30 s, with room for a busy machine
    QVERIFY2(took < 15000,
             qPrintable(QStringLiteral("vdi-proxy took %1 ms; the deadline is %2 ms\n")
                            .arg(took)
                            .arg(deadlineMs)
                        + QString::fromUtf8(log)));
}

void TestVdiProxy::signalEndsProgram_data()
{
    QTest::addColumn<bool>("toProxy"); // else to PROGRAM
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("SIGTERM to vdi-proxy") << true << int(SIGTERM) << 143;
    QTest::newRow("SIGINT to vdi-proxy") << true << int(SIGINT) << 130;
    QTest::newRow("SIGHUP to vdi-proxy") << true << int(SIGHUP) << 129;
    QTest::newRow("SIGQUIT to vdi-proxy") << true << int(SIGQUIT) << 131;
    QTest::newRow("SIGUSR1 to vdi-proxy") << true << int(SIGUSR1) << 138;
    QTest::newRow("SIGUSR2 to vdi-proxy") << true << int(SIGUSR2) << 140;
    QTest::newRow("SIGPROF to vdi-proxy") << true << int(SIGPROF) << 128 + SIGPROF;
    QTest::newRow("SIGRTMIN+1 to vdi-proxy") << true << SIGRTMIN + 1 << 128 + SIGRTMIN + 1;
    // nobody can catch it: the kernel ends PROGRAM with vdi-proxy, which itself crashed
    QTest::newRow("SIGKILL to vdi-proxy") << true << int(SIGKILL) << -1;
    QTest::newRow("SIGKILL to PROGRAM") << false << int(SIGKILL) << 137;
}

void TestVdiProxy::signalEndsProgram()
{
    QFETCH(bool, toProxy);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);

    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("signal.ini"), proxyIni("127.0.0.1", listen, websockify.url("/?t=1")));
    QVERIFY(!path.isEmpty());
    const QString pidFile =
        dir.filePath(QStringLiteral("program-%1-%2.pid").arg(signalNumber).arg(toProxy));

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(
        run.start({"-c", path, "python3", "-c", HoldingProgram, QString::number(listen), pidFile}));
    // PROGRAM holds a connection through the tunnel when the signal comes
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 60000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t program = pid_t(file.readAll().toInt());
    QVERIFY(program > 0);

    QCOMPARE(::kill(toProxy ? pid_t(run.process().processId()) : program, signalNumber), 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == exitCode, log.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(processGone(program), "PROGRAM outlived vdi-proxy", 30000);
    if (signalNumber == SIGKILL && toProxy)
        return;
    if (toProxy)
        QVERIFY2(log.contains("passed on to python3"), log.constData());
    QVERIFY2(log.contains(QStringLiteral("python3 exited with code %1").arg(exitCode).toUtf8()),
             log.constData());
}

// PROGRAM has ended, and a connection it left open would keep vdi-proxy for as long as it lasts.
void TestVdiProxy::signalEndsWaitForConnections()
{
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("left.ini"), proxyIni("127.0.0.1", listen, websockify.url("/?t=2")));
    QVERIFY(!path.isEmpty());
    const QString pidFile = dir.filePath(QStringLiteral("left.pid"));

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(
        run.start({"-c", path, "python3", "-c", LeavingProgram, QString::number(listen), pidFile}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 60000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t holder = pid_t(file.readAll().toInt());
    QVERIFY(holder > 0);
    const auto endHolder = qScopeGuard([holder] { ::kill(holder, SIGKILL); });
    QTRY_VERIFY_WITH_TIMEOUT(run.log("Selvarine Proxy").contains("Waiting for 1 connections"),
                             60000);
    QCOMPARE(run.process().state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(run.process().processId()), SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    // PROGRAM's own code: the signal only cut the wait short
    QVERIFY2(run.exitCode() == 4, log.constData());
    QVERIFY2(log.contains("closing 1 connections"), log.constData());
}

// PROGRAM has ended and left its connection to a child that keeps it busy: vdi-proxy waits for it
// no longer than its deadline, twice the tunnel's handshake time-out (made short here), and then
// ends with PROGRAM's code.
void TestVdiProxy::waitForConnectionsHasDeadline()
{
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("busy.ini"), proxyIni("127.0.0.1", listen, websockify.url("/?t=5")));
    QVERIFY(!path.isEmpty());
    const QString pidFile = dir.filePath(QStringLiteral("busy.pid"));

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    run.environment().insert("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", "5000");
    QVERIFY(run.start(
        {"-c", path, "python3", "-c", BusyLeavingProgram, QString::number(listen), pidFile}));
    QTRY_VERIFY_WITH_TIMEOUT(pidFrom(pidFile) > 0, 60000);
    const pid_t holder = pid_t(pidFrom(pidFile));
    const auto endHolder = qScopeGuard([holder] { ::kill(holder, SIGKILL); });

    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 4, log.constData());
    QVERIFY2(log.contains("Waiting for 1 connections to close, at most 10000 ms"), log.constData());
    // the deadline, not the connection's end, ended the wait
    QVERIFY2(log.contains("closing 1 connections still open"), log.constData());

    // without the seam the deadline is a minute
    QCOMPARE(WsTunnel(WsTunnel::Options()).connectionsEndMs(), 60000);
}

void TestVdiProxy::killEndsTheWholeChain_data()
{
    QTest::addColumn<QString>("target"); // "proxy", "viewer" (the own viewer)
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode"); // vdi-proxy's

    // passed on from vdi-proxy to the own viewer and from there to xfreerdp, which it ends
    QTest::newRow("SIGTERM to vdi-proxy") << "proxy" << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP to the own viewer") << "viewer" << int(SIGHUP) << 129;
    // nobody can catch it: the kernel sends xfreerdp SIGTERM
    QTest::newRow("SIGKILL to the own viewer") << "viewer" << int(SIGKILL) << 137;
}

// vdi-proxy -> "Selvarine Viewer" -> a stand-in xfreerdp that keeps its connection through
// vdi-proxy busy and outlives a broken connection: a kill of either program ends all three, and
// vdi-proxy ends by the chain's end, not by its deadline for the connections.
void TestVdiProxy::killEndsTheWholeChain()
{
    QFETCH(QString, target);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);

    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("chain.ini"), proxyIni("127.0.0.1", listen, websockify.url("/?t=6")));
    QVERIFY(!path.isEmpty());

    // the own viewer finds xfreerdp on PATH
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY(!python.isEmpty());
    QFile standIn(bin.filePath(QStringLiteral("xfreerdp")));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    standIn.write("#!" + python.toLocal8Bit() + "\n" + StandInFreeRdp.toUtf8());
    standIn.close();
    QVERIFY(standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                   | QFileDevice::ExeOwner));
    const QString pidFile = bin.filePath(QStringLiteral("xfreerdp.pid"));

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    run.environment().insert("PATH", bin.path() + ':' + run.environment().value("PATH"));
    run.environment().insert("PIDFILE", pidFile);
    QVERIFY(run.start({"-c", path, SLVN_VIEWER_PROGRAM,
                       QStringLiteral("rdp://bob@127.0.0.1:%1?/t=Desk&/cert=ignore").arg(listen)}));
    QTRY_VERIFY_WITH_TIMEOUT(pidFrom(pidFile) > 0 || run.process().state() != QProcess::Running,
                             60000);
    const pid_t freerdp = pid_t(pidFrom(pidFile));
    QVERIFY2(freerdp > 0, run.log("Selvarine Proxy") + run.log());
    const auto endStandIn = qScopeGuard([freerdp] { ::kill(freerdp, SIGKILL); });
    // the own viewer is the stand-in's parent
    QFile stat(QStringLiteral("/proc/%1/stat").arg(freerdp));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    const pid_t viewer = pid_t(line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toInt());
    QVERIFY(viewer > 0);

    QCOMPARE(::kill(target == "proxy" ? pid_t(run.process().processId()) : viewer, signalNumber),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    const QByteArray viewerLog = run.log();
    QVERIFY2(run.exitCode() == exitCode, log + viewerLog);
    QTRY_VERIFY2_WITH_TIMEOUT(processGone(viewer), "the own viewer outlived vdi-proxy", 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(processGone(freerdp), "xfreerdp outlived the own viewer", 30000);
    QVERIFY2(!log.contains("connections still open"), log.constData());
    if (signalNumber != SIGKILL)
        QVERIFY2(
            viewerLog.contains("xfreerdp was ended by signal " + QByteArray::number(signalNumber)),
            viewerLog.constData());
}

// vdi-proxy carries as many connections as the system lets it open, whatever soft limit it was
// started with; PROGRAM keeps the limit it would have had without vdi-proxy.
void TestVdiProxy::raisesOpenFileLimit()
{
    rlimit own = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const int soft = 256;
    if (own.rlim_max <= rlim_t(soft))
        QSKIP("the hard limit of open files is too low to raise anything");
    const QString path =
        iniFile(dir.filePath("limits.ini"),
                proxyIni("127.0.0.1", freeLoopbackPort(), QUrl("ws://127.0.0.1:1/")));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(QStringLiteral("/bin/sh"));
    QVERIFY(run.run({"-c", QStringLiteral("ulimit -Sn %1 && exec \"$0\" \"$@\"").arg(soft),
                     SLVN_PROXY_PROGRAM, "-c", path, "python3", "-c", LimitsProgram}));
    const QByteArray output = run.standardOutput();
    QVERIFY2(run.exitCode() == 0, output + run.standardError() + run.log("Selvarine Proxy"));
    const QByteArray hard = QByteArray::number(qulonglong(own.rlim_max));
    QCOMPARE(outputLine(output, "proxy"), QList<QByteArray>({"proxy", hard, hard}));
    QCOMPARE(outputLine(output, "own"), QList<QByteArray>({"own", QByteArray::number(soft), hard}));
}

void TestVdiProxy::textMessageEndsConnection()
{
    TestWsProxy proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    TestWsScript script;
    script.replies = {"hello"};
    script.textAfter = QStringLiteral("not a byte stream");
    proxy.setScript(script);
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("text.ini"), proxyIni("127.0.0.1", listen, proxy.url()));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"-c", path, "python3", "-c", ReadToEndProgram, QString::number(listen)}));
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 0, run.standardOutput() + log);
    // what came before the text still arrives; the text does not, and the cut is told as one
    QCOMPARE(outputLine(run.standardOutput(), "got"), QList<QByteArray>({"got", "hello"}));
    QVERIFY2(run.standardOutput().startsWith("reset\n"), run.standardOutput().constData());
    QCOMPARE(proxy.messages(), QList<QByteArray>{"ping"});
    QVERIFY2(log.toLower().contains("text message"), log.constData());
}

void TestVdiProxy::endsWhenProxyStopsReading_data()
{
    QTest::addColumn<QString>("host");         // where vdi-proxy listens and PROGRAM connects
    QTest::addColumn<qint64>("programWrites"); // 0: until the proxy's side is full

    // the close frame goes out, and its answer never comes
    QTest::newRow("PROGRAM writes a little") << "127.0.0.1" << qint64(1024);
    // nothing more goes out: PROGRAM's end waits behind its own bytes
    QTest::newRow("PROGRAM writes until the proxy takes no more") << "127.0.0.1" << qint64(0);
    // a listen address of this machine's network, where the kernel's table still shows PROGRAM's
    // socket; empty when the machine has none
    QString interfaceAddress;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            interfaceAddress = address.toString();
            break;
        }
    }
    QTest::newRow("on an interface address, PROGRAM writes until the proxy takes no more")
        << interfaceAddress << qint64(0);
}

// PROGRAM has ended, and the proxy reads nothing: vdi-proxy still ends within the close
// time-out, with PROGRAM's code.
void TestVdiProxy::endsWhenProxyStopsReading()
{
    QFETCH(QString, host);
    QFETCH(qint64, programWrites);
    if (host.isEmpty())
        QSKIP("this machine has no IPv4 address besides loopback");

    StalledProxy proxy;
    QVERIFY(proxy.listen());
    const quint16 listen = freeLoopbackPort();
    const QString path = iniFile(dir.filePath("stalled.ini"), proxyIni(host, listen, proxy.url()));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    run.environment().insert("SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS", "1500");
    QVERIFY(run.start({"-c", path, "python3", "-c", WriteAndEndProgram, host,
                       QString::number(listen), QString::number(programWrites)}));
    // without its own deadline vdi-proxy would wait for as long as the proxy lives
    QVERIFY(run.waitForFinished(60000));
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(proxy.upgraded(), log.constData());
    QVERIFY2(run.exitCode() == 6, run.standardOutput() + log);
    QVERIFY2(log.contains("python3 exited with code 6"), log.constData());
    if (programWrites == 0)
        QVERIFY2(run.standardOutput().startsWith("blocked"), run.standardOutput().constData());
    else
        QVERIFY2(run.standardOutput().startsWith("wrote"), run.standardOutput().constData());
}

// PROGRAM connects, writes and ends before vdi-proxy has taken its connection from the listen
// queue: the bytes still reach the proxy, run after run. The test's own proxy keeps the bytes that
// come in the same read as the close frame, which websockify drops.
void TestVdiProxy::carriesConnectionOfEndedProgram()
{
    const QByteArray expected(1024, 'x');
    for (int round = 0; round < 20; ++round) {
        RawWsServer proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        const quint16 listen = freeLoopbackPort();
        const QString path =
            iniFile(dir.filePath("quick.ini"), proxyIni("127.0.0.1", listen, proxy.url("/?t=4")));
        QVERIFY(!path.isEmpty());

        OwnViewerRun run(SLVN_PROXY_PROGRAM);
        QVERIFY(run.start({"-c", path, "python3", "-c", WriteAndEndProgram, "127.0.0.1",
                           QString::number(listen), "1024"}));
        QVERIFY(run.waitForFinished(60000));
        const QByteArray log = run.log("Selvarine Proxy");
        QVERIFY2(run.exitCode() == 6,
                 qPrintable(QStringLiteral("round %1: ").arg(round) + run.standardOutput() + log));
        QVERIFY2(proxy.received() == expected,
                 qPrintable(QStringLiteral("round %1: the proxy got %2 of 1024 bytes\n")
                                .arg(round)
                                .arg(proxy.received().size())
                            + QString::fromUtf8(log)));
    }
}

void TestVdiProxy::carriesConnectionOfProgramEndedUnseen_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::newRow("as the user of the test") << false;
    // The kernel may show a closed connection as user 0's, whoever opened it: for a vdi-proxy of
    // another user it could then be anyone's, and it is refused rather than carried with the
    // ticket.
    QTest::newRow("as another user (65534)") << true;
}

// PROGRAM connects, writes 1 KiB, closes and ends while vdi-proxy is stopped, so that vdi-proxy
// sees the connection only when its program is gone: it is carried where the kernel's row still
// names the user of vdi-proxy, and refused where it does not.
void TestVdiProxy::carriesConnectionOfProgramEndedUnseen()
{
    QFETCH(bool, otherUser);

    if (otherUser)
        SLVN_NEEDS_ROOT("running vdi-proxy as another user (setpriv --reuid 65534) needs root");
    // the run's files, the other user's own
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString config = work.filePath("config");
    QVERIFY(QDir().mkpath(config));
    if (otherUser) {
        for (const QString &path : {work.path(), config})
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    RawWsServer proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(work.filePath("unseen.ini"), proxyIni("127.0.0.1", listen, proxy.url("/?t=5")));
    QVERIFY(!path.isEmpty());
    if (otherUser)
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);

    // PROGRAM: says it runs, connects once told to, writes, closes, says its process id, ends
    const QString program =
        QStringLiteral("import os, socket, sys, time\n"
                       "port, size, d = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
                       "open(d + '/ready', 'w').close()\n"
                       "while not os.path.exists(d + '/go'):\n"
                       "    time.sleep(0.01)\n"
                       "s = socket.create_connection(('127.0.0.1', port))\n"
                       "s.sendall(b'x' * size)\n"
                       "s.close()\n"
                       "with open(d + '/done.new', 'w') as f: f.write(str(os.getpid()))\n"
                       "os.rename(d + '/done.new', d + '/done')\n"
                       "sys.exit(6)\n");
    QStringList arguments{"-c",   path,       "python3", "-c", program, QString::number(listen),
                          "1024", work.path()};
    OwnViewerRun run(otherUser ? QStringLiteral("setpriv") : QStringLiteral(SLVN_PROXY_PROGRAM));
    if (otherUser)
        arguments =
            QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", SLVN_PROXY_PROGRAM}
            + arguments;
    run.environment().insert("XDG_CONFIG_HOME", config);
    QVERIFY(run.start(arguments));
    const auto log = [&config] {
        QFile file(config + "/VELQA/logs/Selvarine Proxy.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(work.filePath("ready")), log().constData(), 30000);

    const pid_t proxyPid = pid_t(run.process().processId());
    QVERIFY(::kill(proxyPid, SIGSTOP) == 0);
    const auto resume = qScopeGuard([proxyPid] { ::kill(proxyPid, SIGCONT); });
    QFile(work.filePath("go")).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath("done")), 30000);
    QFile done(work.filePath("done"));
    QVERIFY(done.open(QIODevice::ReadOnly));
    const QByteArray programPid = done.readAll();
    // ended, and not yet reaped by the stopped vdi-proxy
    const auto state = [&programPid] {
        QFile stat("/proc/" + programPid + "/stat");
        const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        return line.mid(line.lastIndexOf(')') + 2, 1);
    };
    QTRY_COMPARE_WITH_TIMEOUT(state(), QByteArray("Z"), 30000);
    ::kill(proxyPid, SIGCONT);

    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitCode() == 6, qPrintable(run.standardOutput() + run.standardError() + log()));
    // Whether the kernel still names the user depends on the state the closed connection has
    // reached; where it names user 0, nothing may be carried.
    if (otherUser && !log().contains("its program has closed its end")) {
        QVERIFY2(log().contains("refused: it belongs to user 0"), log().constData());
        QVERIFY2(proxy.received().isEmpty(), log().constData());
        return;
    }
    QVERIFY2(
        proxy.received() == QByteArray(1024, 'x'),
        qPrintable(QStringLiteral("the proxy got %1 of 1024 bytes\n").arg(proxy.received().size())
                   + QString::fromUtf8(log())));
    QVERIFY2(log().contains("its program has closed its end"), log().constData());
}

// With no file descriptor left, an accept fails until a connection closes: vdi-proxy waits
// between its tries instead of spinning, and takes the waiting connection once it can.
void TestVdiProxy::waitsWhenAcceptFails()
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens a pipe to make sure of memory before it checks an object's
    // type; with no descriptor left it takes every new check for a fault of ours and ends
    // vdi-proxy, so under the sanitizers this row would show only that.
    QSKIP("the sanitizers need file descriptors, which this row takes away");
#endif
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("emfile.ini"), proxyIni("127.0.0.1", listen, websockify.url("/?t=3")));
    QVERIFY(!path.isEmpty());
    const QString ready = dir.filePath("emfile.ready");
    const QString go = dir.filePath("emfile.go");
    const QString waiting = dir.filePath("emfile.waiting");
    const QString release = dir.filePath("emfile.release");

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"-c", path, "python3", "-c", ManyConnectionsProgram, QString::number(listen),
                       "3", ready, go, waiting, release}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 60000);

    // A limit is the first descriptor number a process may not use: at the lowest number that
    // vdi-proxy does not use now, the next accept has none.
    const qint64 pid = run.process().processId();
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    int lowestFree = 0;
    while (descriptors.exists(QString::number(lowestFree)))
        ++lowestFree;
    const rlimit limit = {rlim_t(lowestFree), rlim_t(lowestFree)};
    QVERIFY2(::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) == 0, std::strerror(errno));
    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(waiting), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(run.log("Selvarine Proxy").contains("Cannot accept a connection"),
                             60000);

    // the CPU time of a few seconds of failing accepts
    const qint64 before = cpuTicks(pid);
    QVERIFY(before >= 0);
    QElapsedTimer measured;
    measured.start();
    QTRY_VERIFY_WITH_TIMEOUT(measured.elapsed() >= 5000, 10000);
    const qint64 used = cpuTicks(pid) - before;
    QVERIFY2(used < ::sysconf(_SC_CLK_TCK),
             qPrintable(QStringLiteral("vdi-proxy used %1 ticks of CPU in %2 ms")
                            .arg(used)
                            .arg(measured.elapsed())));
    QCOMPARE(run.process().state(), QProcess::Running);

    // the first connections close, and the late one is taken
    QVERIFY(QFile(release).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 6, run.standardOutput() + log);
    QVERIFY2(log.contains("Connection 4 from"), log.constData());
}

void TestVdiProxy::verifiesProxyCertificate_data()
{
    QTest::addColumn<bool>("trusted"); // the test's certificate through SSL_CERT_FILE

    QTest::newRow("trusted") << true;
    QTest::newRow("untrusted") << false;
}

void TestVdiProxy::verifiesProxyCertificate()
{
    QFETCH(bool, trusted);

    WebsockifyProxy websockify(WebsockifyProxy::Tls);
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));
    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("wss.ini"),
                proxyIni("127.0.0.1", listen, websockify.url("/?token=" + Ticket)));
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    run.environment().remove("SSL_CERT_DIR");
    run.environment().remove("SSL_CERT_FILE");
    if (trusted)
        run.environment().insert("SSL_CERT_FILE", trustedCertificate);
    QVERIFY(run.start(
        {"-c", path, "python3", "-c", EchoProgram, "127.0.0.1", QString::number(listen), path}));
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == (trusted ? 7 : 1), run.standardOutput() + log);
    QVERIFY2(!log.contains(Ticket.toUtf8()), log.constData());
    if (trusted) {
        QVERIFY2(websockify.paths().contains("/?token=" + Ticket), qPrintable(websockify.log()));
        return;
    }
    QVERIFY2(websockify.paths().isEmpty(), qPrintable(websockify.log()));
    QVERIFY2(run.standardError().toLower().contains("certificate"), run.standardError());
}

// The client names the own viewer's parameter file behind the proxy's command line: the proxy
// passes the name on, the viewer reads the URL from the file and deletes it, and no command line
// of the three programs shows the URL, its password or the proxy's ticket.
void TestVdiProxy::passesTheViewersParameterFile()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("xfreerdp").isEmpty());
    QVERIFY(viewers.configure("xfreerdp",
                              {{"recordStdin", true}, {"mode", "connect"}, {"awaitReply", true}}));
    TestWsProxy proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));

    const QString password = QStringLiteral("canary-pw-21e9");
    const quint16 listen = freeLoopbackPort();
    const QString ini = iniFile(
        dir.filePath("viewer.ini"),
        proxyIni("127.0.0.1", listen, QUrl(proxy.url().toString() + "/ws?ticket=" + Ticket)));
    const QString url =
        QStringLiteral("rdp://bob@127.0.0.1:%1?server_id=%2&pwd=%3&/t=Desk"
                       "&/cert=ignore")
            .arg(listen)
            .arg(Gusid, PasswordCodec::encrypt(password, PasswordCodec::keyOf(Gusid)));
    const QString parameterFile =
        iniFile(dir.filePath("Selvarine Viewer-a1B2c3.slvn"),
                "slvn://viewer?data=" + ParamsCipher::encrypt(url.toUtf8()) + '\n');
    QVERIFY(!ini.isEmpty() && !parameterFile.isEmpty());
    // as the client writes it: the viewer reads a file of this user's alone
    QCOMPARE(::chmod(QFile::encodeName(parameterFile).constData(), 0600), 0);

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"-c", ini, SLVN_VIEWER_PROGRAM, parameterFile, "--debug"}));
    const auto endAll = qScopeGuard([&run] {
        for (const qint64 pid : descendantsOf(run.process().processId()))
            ::kill(pid_t(pid), SIGKILL);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!proxy.messages().isEmpty(), 60000);
    QVERIFY(proxy.messages().first().startsWith("HELLO "));
    const QUrl asked = proxy.requestUrls().first();
    QCOMPARE(asked.path() + '?' + asked.query(), "/ws?ticket=" + Ticket);

    QVERIFY(!QFile::exists(parameterFile));
    const QList<qint64> session =
        QList<qint64>{run.process().processId()} + descendantsOf(run.process().processId());
    QCOMPARE(session.size(), 3);
    for (const qint64 pid : session) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray line = file.readAll();
        for (const QString &secret : {password, Ticket, QStringLiteral("slvn://"),
                                      QStringLiteral("pwd="), QStringLiteral("blowfish:")})
            QVERIFY2(!line.contains(secret.toUtf8()), line.constData());
    }
    const QList<FakeViewerRun> runs = viewers.runs("xfreerdp");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().stdinData, password.toUtf8() + '\n');
    QVERIFY2(runs.first().argv.contains(QStringLiteral("/v:127.0.0.1:%1").arg(listen)),
             qPrintable(runs.first().argv.join(' ')));
}

// PROGRAM never starts, or ends without reading the parameter file that its first argument
// names: the URL's secrets go with the run. What is no parameter file of this user's alone stays.
void TestVdiProxy::removesUnreadParameterFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("command"); // "@name": a path in the test's folder that is missing
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("removed");

    const QByteArray good = "[section_1]\nlisten = 127.0.0.1:%PORT%\nproxy = ws://127.0.0.1:1/\n";
    const QByteArray url = "slvn://viewer?data=" + ParamsCipher::encrypt("rdp://bob@h?/t=x") + "\n";
    QTest::newRow("bad ini file") << QByteArray("[section_1]\nproxy = ws://127.0.0.1:1/\n")
                                  << "true" << url << 0600 << 2 << true;
    QTest::newRow("listen port taken")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%TAKEN%\nproxy = ws://127.0.0.1:1/\n")
        << "true" << url << 0600 << 3 << true;
    QTest::newRow("PROGRAM missing") << good << "@Selvarine Viewer" << url << 0600 << 127 << true;
    QTest::newRow("PROGRAM ends without reading it") << good << "true" << url << 0600 << 0 << true;
    QTest::newRow("connection file stays")
        << good << "true" << QByteArray("[virt-viewer]\nhost=h\n") << 0600 << 0 << false;
    QTest::newRow("parameter file open to others stays")
        << good << "true" << url << 0644 << 0 << false;
}

void TestVdiProxy::removesUnreadParameterFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, command);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(int, exitCode);
    QFETCH(bool, removed);

    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    ini.replace("%TAKEN%", QByteArray::number(taken.serverPort()));
    ini.replace("%PORT%", QByteArray::number(freeLoopbackPort()));
    const QString iniPath = iniFile(dir.filePath("unread.ini"), ini);
    const QString parameterFile = iniFile(dir.filePath("Selvarine Viewer-u1N2r3.slvn"), content);
    QVERIFY(!iniPath.isEmpty() && !parameterFile.isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(parameterFile).constData(), mode_t(mode)), 0);
    const auto cleanUp = qScopeGuard([&] { QFile::remove(parameterFile); });
    if (command.startsWith('@'))
        command = dir.filePath(command.mid(1));

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.run({"-c", iniPath, command, parameterFile, "--debug"}));
    QVERIFY2(run.exitCode() == exitCode, run.standardError().constData());
    QCOMPARE(!QFile::exists(parameterFile), removed);
}

// The client hands down the socket it listens on, named by the "listen-fd" line: vdi-proxy
// carries PROGRAM through it, and refuses any descriptor that is not a TCP socket listening at
// the "listen" address as a failed bind, without PROGRAM.
void TestVdiProxy::takesInheritedListener_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // empty: the run carries PROGRAM

    QTest::newRow("listening") << "listening" << QString();
    QTest::newRow("bound, not listening") << "bound"
                                          << "it is not listening";
    QTest::newRow("listening on another port") << "other port"
                                               << "it listens on 127.0.0.1:";
    QTest::newRow("a pipe") << "pipe"
                            << "it is no socket";
    QTest::newRow("not open") << "closed"
                              << "it is not open";
}

void TestVdiProxy::takesInheritedListener()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    // made inheritable, as the client makes its socket for the start alone
    int descriptor = -1;
    int pipeEnds[2] = {-1, -1};
    quint16 port = freeLoopbackPort();
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(::pipe(pipeEnds), 0);
        descriptor = pipeEnds[0];
    } else if (kind == QLatin1String("closed")) {
        descriptor = 1000;
        QVERIFY(::fcntl(descriptor, F_GETFD) < 0);
    } else {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(descriptor >= 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(kind == QLatin1String("other port") ? 0 : port);
        QCOMPARE(::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        if (kind != QLatin1String("bound"))
            QCOMPARE(::listen(descriptor, 16), 0);
    }
    const auto closeOurs = [&] {
        for (const int end : {descriptor, pipeEnds[1]}) {
            if (end >= 0 && end != 1000)
                ::close(end);
        }
        descriptor = pipeEnds[1] = -1;
    };

    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));
    const QString path = iniFile(dir.filePath("inherited.ini"),
                                 proxyIni("127.0.0.1", port, websockify.url("/?token=" + Ticket))
                                     + "listen-fd = " + QByteArray::number(descriptor) + "\n");
    QVERIFY(!path.isEmpty());
    const QString marker = dir.filePath(QStringLiteral("inherited.started"));
    QFile::remove(marker);

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    const QStringList program =
        message.isEmpty()
            ? QStringList{"python3", "-c", EchoProgram, "127.0.0.1", QString::number(port), path}
            : QStringList{"sh", "-c", "touch \"$0\"", marker};
    // The test holds its copy until the end: a bind of the program's own would fail, so a run
    // that carries PROGRAM took the socket.
    const bool started = run.start(QStringList{"-c", path} + program);
    if (started)
        QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    closeOurs();
    QVERIFY(started);
    QVERIFY(run.waitForFinished());
    const QByteArray log = run.log("Selvarine Proxy");
    if (message.isEmpty()) {
        QVERIFY2(run.exitCode() == 7, run.standardOutput() + run.standardError() + log);
        QVERIFY2(run.standardOutput().contains("echo ok"), run.standardOutput().constData());
        QVERIFY2(log.contains("Tunnel listens on 127.0.0.1:" + QByteArray::number(port)),
                 log.constData());
        return;
    }
    QCOMPARE(run.exitCode(), 3);
    const QList<QByteArray> lines = run.standardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("vdi-proxy: cannot listen on 127.0.0.1:"
                                      + QByteArray::number(port) + " through the descriptor ")
                 && lines.first().contains(message.toUtf8()),
             run.standardError().constData());
    QVERIFY2(log.contains(lines.first().mid(11)), log.constData());
    QVERIFY2(!QFile::exists(marker), "PROGRAM was started");
}

void TestVdiProxy::tunnelSocketsStayTheTunnels_data()
{
    QTest::addColumn<bool>("inherited"); // else vdi-proxy binds its own listener
    QTest::newRow("a listener of its own") << false;
    QTest::newRow("the client's listener, handed down") << true;
}

// PROGRAM, and all it starts, hold none of the tunnel's sockets: one that outlived vdi-proxy would
// keep the port and could take connections meant for the tunnel. The listener has the system's
// largest backlog, also where the client listened with Qt's 50.
void TestVdiProxy::tunnelSocketsStayTheTunnels()
{
    QFETCH(bool, inherited);

    RawWsServer proxy;
    proxy.setEcho(true);
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    const quint16 port = freeLoopbackPort();
    QByteArray ini = proxyIni("127.0.0.1", port, proxy.url("/?token=" + Ticket));
    // inheritable, as the client makes its socket for the start alone
    int descriptor = -1;
    const auto closeOurs = qScopeGuard([&] {
        if (descriptor >= 0)
            ::close(descriptor);
    });
    if (inherited) {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(descriptor >= 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        QCOMPARE(::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(descriptor, 50), 0);
        ini += "listen-fd = " + QByteArray::number(descriptor) + "\n";
    }
    const QString path = iniFile(dir.filePath("sockets.ini"), ini);
    QVERIFY(!path.isEmpty());

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"-c", path, "python3", "-c", TunnelSocketsProgram, QString::number(port),
                       QString::number(proxy.port())}));
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    const QByteArray output = run.standardOutput() + run.standardError();
    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(run.exitCode() == 0, output + log);
    QCOMPARE(outputLine(output, "echo"), QList<QByteArray>({"echo", "hello"}));
    // the listener, the connection taken and the one to the proxy: the check saw them
    QVERIFY2(outputLine(output, "tunnel").value(1).toInt() >= 3, output.constData());
    QCOMPARE(outputLine(output, "held"), QList<QByteArray>({"held", "none"}));
    // Linux bounds a backlog by net.core.somaxconn
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    QVERIFY(limit.open(QIODevice::ReadOnly));
    const int backlog = qMin(SOMAXCONN, limit.readAll().trimmed().toInt());
    QCOMPARE(outputLine(output, "backlog"),
             QList<QByteArray>({"backlog", QByteArray::number(backlog)}));
}

QTEST_GUILESS_MAIN(TestVdiProxy)
#include "tst_vdiproxy.moc"
