// The own viewer's WebSocket tunnel on its own: a local client on one side, on the other a
// WebSocket proxy of the test (echo, split replies, mid-stream close, text, silence, header
// record) or Debian's websockify in front of a TCP server of the test, plain and TLS. What the
// tunnel holds is read as the resident size of "vdi-proxy", which runs it in a process of its own.

#include "logcapture.h"
#include "loopbackdesktops.h"
#include "ownviewerrun.h"
#include "rawtcpclient.h"
#include "rawwsserver.h"
#include "tcpsendqueue.h"
#include "testbroker.h"
#include "testwsproxy.h"
#include "threadedpeer.h"
#include "websockifyproxy.h"
#include "wstunnel.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>
#include <random>
#include <sys/socket.h>

namespace {

const qint64 MiB = 1024 * 1024;

QByteArray pattern(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    std::mt19937 random(seed);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    for (qint64 i = 0; i < size / 4; ++i)
        words[i] = random();
    return bytes;
}

// The most a TCP socket's buffer may grow to, from the kernel's setting `name` ("tcp_rmem",
// "tcp_wmem"), whose last field it is; 32 MiB when it cannot be read.
qint64 kernelBufferMaximum(const char *name)
{
    QFile setting(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    if (!setting.open(QIODevice::ReadOnly))
        return 32 * MiB;
    bool ok = false;
    const qint64 maximum = setting.readAll().simplified().split(' ').value(2).toLongLong(&ok);
    return ok ? maximum : 32 * MiB;
}

// What a WebSocket proxy of the test does with a connection.
enum class ProxyMode { Echo, SplitEcho, CloseAfterFirst, TextAfterFirst, Sink };

// A WebSocket proxy of the test, plain or TLS with the test broker's certificate.
class ScriptedProxy : public QObject
{
public:
    ScriptedProxy(ProxyMode mode, bool tls)
        : mode(mode)
        , server(QStringLiteral("scripted"),
                 tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode)
    {
        if (tls) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(TestBroker::certificate());
            configuration.setPrivateKey(TestBroker::privateKey());
            server.setSslConfiguration(configuration);
        }
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = server.nextPendingConnection())
                take(socket);
        });
    }

    bool start() { return server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/desk?ticket=canary-ticket-51ab")
                        .arg(server.secureMode() == QWebSocketServer::SecureMode
                                 ? QStringLiteral("wss")
                                 : QStringLiteral("ws"))
                        .arg(server.serverPort()));
    }

    // the handshake's request of each connection
    QList<QNetworkRequest> requests;
    QByteArray received;
    QList<std::shared_ptr<QWebSocket>> sockets;

    // sends what the sink mode pushes to the client
    void push(const QByteArray &bytes, int messageSize)
    {
        for (int at = 0; at < bytes.size(); at += messageSize)
            sockets.last()->sendBinaryMessage(bytes.mid(at, messageSize));
    }

private:
    void take(QWebSocket *raw)
    {
        std::shared_ptr<QWebSocket> socket(raw, [](QWebSocket *s) { s->deleteLater(); });
        sockets << socket;
        requests << socket->request();
        connect(raw, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray &m) {
            received += m;
            switch (mode) {
            case ProxyMode::Echo:
                raw->sendBinaryMessage(m);
                break;
            case ProxyMode::SplitEcho:
                // many small messages, cut at a different place each time
                for (int at = 0, step = 1; at < m.size(); at += step, step = step % 97 + 1)
                    raw->sendBinaryMessage(m.mid(at, step));
                break;
            case ProxyMode::CloseAfterFirst:
                raw->sendBinaryMessage(m.left(10));
                raw->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("desk gone"));
                break;
            case ProxyMode::TextAfterFirst:
                raw->sendBinaryMessage(m.left(10));
                raw->sendTextMessage(QStringLiteral("no bytes here"));
                break;
            case ProxyMode::Sink:
                break;
            }
        });
    }

    ProxyMode mode;
    QWebSocketServer server;
};

// A TCP echo server behind websockify; it stops reading while its replies wait.
class TcpEcho : public QObject
{
public:
    bool start()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setReadBufferSize(4 * MiB);
                auto pump = [socket] {
                    while (socket->bytesAvailable() > 0 && socket->bytesToWrite() < 4 * MiB)
                        socket->write(socket->read(256 * 1024));
                };
                connect(socket, &QIODevice::readyRead, socket, pump);
                connect(socket, &QIODevice::bytesWritten, socket, pump);
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }

private:
    QTcpServer server;
};

// A TCP server behind websockify that sends `data` to each connection as fast as it is taken and
// reads what comes in on its own, whatever its own sending does.
class TcpSource : public QObject
{
public:
    explicit TcpSource(const QByteArray &data)
        : data(data)
    {
    }

    bool start()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                auto pump = [this, socket] {
                    while (sent < data.size() && socket->bytesToWrite() < 4 * MiB) {
                        const qint64 step = qMin<qint64>(256 * 1024, data.size() - sent);
                        socket->write(data.constData() + sent, step);
                        sent += step;
                    }
                };
                connect(socket, &QIODevice::bytesWritten, socket, pump);
                connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                    const QByteArray got = socket->readAll();
                    hash.addData(got);
                    received += got.size();
                });
                pump();
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }

    const QByteArray data;
    qint64 sent = 0;
    qint64 received = 0;
    QCryptographicHash hash{QCryptographicHash::Sha256};

private:
    QTcpServer server;
};

// A TcpSource behind websockify, reached through a tunnel of its own.
class TunnelledSource
{
public:
    explicit TunnelledSource(const QByteArray &data)
        : desktop(data)
    {
    }

    // what does not listen, or nothing once all do
    QString start()
    {
        if (!desktop.start())
            return QStringLiteral("the desktop cannot listen");
        if (!websockify.start(desktop.port()))
            return websockify.errorString();
        WsTunnel::Options options;
        options.proxy = websockify.url("/");
        tunnel = std::make_unique<WsTunnel>(options);
        return tunnel->listen() ? QString() : tunnel->errorString();
    }

    TcpSource desktop;
    WebsockifyProxy websockify;
    std::unique_ptr<WsTunnel> tunnel;
};

// Reads what a socket brings in: `first` bytes, then nothing for `pauseMs` (the socket's small
// buffer fills and TCP holds the sender back), then the rest.
class PausingReader : public QObject
{
public:
    PausingReader(QTcpSocket &socket, qint64 first, int pauseMs)
        : socket(socket)
        , first(first)
        , pauseMs(pauseMs)
    {
        socket.setReadBufferSize(64 * 1024);
        connect(&socket, &QIODevice::readyRead, this, [this] { take(); });
    }

    void take()
    {
        if (paused)
            return;
        const QByteArray got = socket.readAll();
        hash.addData(got);
        received += got.size();
        if (!pausedOnce && received >= first) {
            pausedOnce = paused = true;
            QTimer::singleShot(this->pauseMs, this, [this] {
                paused = false;
                take();
            });
        }
    }

    QTcpSocket &socket;
    const qint64 first;
    const int pauseMs;
    bool paused = false;
    bool pausedOnce = false;
    qint64 received = 0;
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

// A process's resident size, now ("VmRSS") or at its most ("VmHWM"), in bytes.
qint64 residentBytes(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Sends `data` through the socket and reads as much back, each way in steps as the socket allows.
// The SHA-256 of what came back, or an empty array when it did not all come back in time.
QByteArray exchange(QTcpSocket &socket, const QByteArray &data, int timeoutMs)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 sent = 0;
    qint64 received = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (received < data.size() && !deadline.hasExpired()) {
        while (sent < data.size() && socket.bytesToWrite() < 2 * MiB) {
            const qint64 step = qMin<qint64>(512 * 1024, data.size() - sent);
            socket.write(data.constData() + sent, step);
            sent += step;
        }
        const QByteArray got = socket.readAll();
        hash.addData(got);
        received += got.size();
        if (got.isEmpty() && socket.state() != QAbstractSocket::ConnectedState)
            break;
        if (got.isEmpty())
            QTest::qWait(1); // lets the tunnel, the proxy and the echo of this process run
    }
    return received == data.size() ? hash.result() : QByteArray();
}

// The test broker's certificate, which websockify and the TLS proxy of the test show, as the only
// trusted one of the process; the tunnel reads OpenSSL's trust when it starts listening.
class TrustedCertificate
{
public:
    explicit TrustedCertificate(const QString &path)
        : old(qgetenv("SSL_CERT_FILE"))
        , had(qEnvironmentVariableIsSet("SSL_CERT_FILE"))
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(TestBroker::certificate().toPem());
        qputenv("SSL_CERT_FILE", path.toLocal8Bit());
    }
    ~TrustedCertificate()
    {
        if (had)
            qputenv("SSL_CERT_FILE", old);
        else
            qunsetenv("SSL_CERT_FILE");
    }

private:
    const QByteArray old;
    const bool had;
};

// The own viewer's tunnel in front of a proxy of the test that takes every byte, and a client
// connected to it.
class SinkSession
{
public:
    // `readBuffer` bounds what the client takes in while the test reads nothing; 0: no bound
    bool open(qint64 readBuffer = 0, int deadlineMs = WsTunnel::defaultHandshakeTimeoutMs())
    {
        if (!proxy.start())
            return false;
        WsTunnel::Options options;
        options.proxy = proxy.url();
        options.handshakeTimeoutMs = deadlineMs;
        tunnel = std::make_unique<WsTunnel>(options);
        if (!tunnel->listen())
            return false;
        closed = std::make_unique<QSignalSpy>(tunnel.get(), &WsTunnel::connectionClosed);
        client.setReadBufferSize(readBuffer);
        client.connectToHost(QHostAddress::LocalHost, tunnel->port());
        return client.waitForConnected(10000);
    }

    ScriptedProxy proxy{ProxyMode::Sink, false};
    std::unique_ptr<WsTunnel> tunnel;
    std::unique_ptr<QSignalSpy> closed;
    QTcpSocket client;
};

} // namespace

class TestWsTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void carriesBytes_data();
    void carriesBytes();
    void readerPauses_data();
    void readerPauses();
    void directionsDoNotWaitForEachOther();
    void failures_data();
    void failures();
    void handshakeHeaders_data();
    void handshakeHeaders();
    void residentSizeStaysBounded_data();
    void residentSizeStaysBounded();
    void clientCloseReachesProxy();
    void clientHalfCloseKeepsBytesOnTheirWay();
    void proxyResetDuringUploadReachesClient();
    void cutStreamIsReset_data();
    void programsStartedHoldNoTunnelSocket();
    void nameLookupsAreBounded();
    void cutStreamIsReset();

private:
    QTemporaryDir dir;
    TcpEcho echo;
};

void TestWsTunnel::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
    const QString missing = WebsockifyProxy::missingPrograms();
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing));
    QVERIFY(dir.isValid());
    QVERIFY(echo.start());
}

void TestWsTunnel::carriesBytes_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<int>("sizeMiB");
    QTest::addColumn<bool>("sslVerify");
    QTest::newRow("proxy of the test, echo") << "echo" << 8 << true;
    QTest::newRow("replies split into small messages") << "split" << 1 << true;
    QTest::newRow("websockify, 64 MiB each way") << "websockify" << 64 << true;
    QTest::newRow("websockify over TLS, not verified") << "websockify-tls" << 8 << false;
    QTest::newRow("websockify over TLS, verified and trusted") << "websockify-tls" << 8 << true;
}

void TestWsTunnel::carriesBytes()
{
    QFETCH(QString, proxy);
    QFETCH(int, sizeMiB);
    QFETCH(bool, sslVerify);

    WsTunnel::Options options;
    options.sslVerify = sslVerify;
    std::unique_ptr<ScriptedProxy> scripted;
    const bool tls = proxy.endsWith("-tls");
    WebsockifyProxy websockify(tls ? WebsockifyProxy::Tls : WebsockifyProxy::Plain);
    std::unique_ptr<TrustedCertificate> trust;
    if (proxy.startsWith("websockify")) {
        QVERIFY2(websockify.start(echo.port()), qPrintable(websockify.errorString()));
        options.proxy = websockify.url("/?token=canary-ticket-51ab");
        if (tls && sslVerify)
            trust = std::make_unique<TrustedCertificate>(dir.filePath("trusted.pem"));
    } else {
        scripted = std::make_unique<ScriptedProxy>(
            proxy == "split" ? ProxyMode::SplitEcho : ProxyMode::Echo, false);
        QVERIFY(scripted->start());
        options.proxy = scripted->url();
    }

    LogCapture log;
    WsTunnel tunnel(options);
    QVERIFY2(tunnel.listen(), qPrintable(tunnel.errorString()));
    QCOMPARE(tunnel.address(), QHostAddress(QHostAddress::LocalHost));
    QSignalSpy failed(&tunnel, &WsTunnel::connectionFailed);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    QVERIFY(client.waitForConnected(10000));
    const QByteArray data = pattern(sizeMiB * MiB, quint32(sizeMiB));
    const QByteArray back = exchange(client, data, 240000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QCOMPARE(back.toHex(), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());

    QSignalSpy allClosed(&tunnel, &WsTunnel::allConnectionsClosed);
    client.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(allClosed.size(), 1, 20000);
    QCOMPARE(tunnel.connectionCount(), 0);
    QVERIFY2(log.leakedSecrets({"canary-ticket-51ab"}).isEmpty(),
             qPrintable(log.leakedSecrets({"canary-ticket-51ab"}).join('\n')));
}

void TestWsTunnel::readerPauses_data()
{
    QTest::addColumn<int>("pauseMs");
    // past the 5 s after which a WebSocket that waits inside a frame gave up before
    QTest::newRow("8 s") << 8000;
    QTest::newRow("30 s") << 30000;
}

// A viewer that stops reading for a while (a busy or suspended machine, a window being moved)
// while the desktop sends keeps its session and loses nothing.
void TestWsTunnel::readerPauses()
{
    QFETCH(int, pauseMs);

    TunnelledSource path(pattern(64 * MiB, 64));
    const QString failure = path.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const TcpSource &desktop = path.desktop;
    QSignalSpy closed(path.tunnel.get(), &WsTunnel::connectionClosed);

    QTcpSocket client;
    PausingReader reader(client, 2 * MiB, pauseMs);
    client.connectToHost(QHostAddress::LocalHost, path.tunnel->port());
    QTRY_COMPARE_WITH_TIMEOUT(reader.received, desktop.data.size(), pauseMs + 180000);
    QCOMPARE(reader.hash.result().toHex(),
             QCryptographicHash::hash(desktop.data, QCryptographicHash::Sha256).toHex());
    QVERIFY2(closed.isEmpty(), qPrintable(closed.value(0).value(0).toString()));
}

// The viewer writes 64 MiB before it reads anything, while the desktop sends 64 MiB and reads on
// its own: a direction held back by its reader never holds back the other one.
// The proxy of the test takes the upload and sends its own stream independently. Behind
// websockify the two directions would wait for each other outside the tunnel: once its send to
// the tunnel blocks, websockify reads nothing more from it, so the row would show websockify's
// habit and pass or hang by the timing of the two streams.
void TestWsTunnel::directionsDoNotWaitForEachOther()
{
    SinkSession session;
    QVERIFY(session.open(64 * 1024));
    ScriptedProxy &proxy = session.proxy;
    QTcpSocket &client = session.client;
    QTRY_COMPARE_WITH_TIMEOUT(proxy.sockets.size(), 1, 20000);
    const QByteArray download = pattern(64 * MiB, 65);
    proxy.push(download, 64 * 1024);

    const QByteArray upload = pattern(64 * MiB, 66);
    qint64 written = 0;
    auto write = [&] {
        while (written < upload.size() && client.bytesToWrite() < 4 * MiB) {
            const qint64 step = qMin<qint64>(256 * 1024, upload.size() - written);
            client.write(upload.constData() + written, step);
            written += step;
        }
    };
    connect(&client, &QIODevice::bytesWritten, &client, write);
    write();
    QTRY_COMPARE_WITH_TIMEOUT(proxy.received.size(), upload.size(), 240000);
    QVERIFY(proxy.received == upload);

    // only now the viewer reads
    PausingReader reader(client, download.size(), 0);
    reader.take();
    QTRY_COMPARE_WITH_TIMEOUT(reader.received, download.size(), 240000);
    QCOMPARE(reader.hash.result().toHex(),
             QCryptographicHash::hash(download, QCryptographicHash::Sha256).toHex());
}

void TestWsTunnel::failures_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");
    QTest::newRow("upgrade refused") << "refuse" << false << "refused the upgrade";
    QTest::newRow("closed right after the upgrade")
        << "close-at-once" << true << "WebSocket proxy closed the connection";
    QTest::newRow("closed mid-stream") << "close-mid-stream" << true << "(1001, desk gone)";
    QTest::newRow("a text message") << "text" << true << "text message";
    QTest::newRow("nothing listens") << "unreachable" << false << "cannot be reached";
    QTest::newRow("the upgrade is never answered")
        << "silent" << false << "did not complete the upgrade within the time-out of 1000 ms";
    QTest::newRow("self-signed certificate, verified")
        << "tls-verified" << false << "is not trusted";
    // the proxy's close reason is the proxy's to choose, and stays on its own line of the log
    QTest::newRow("a close reason with line breaks")
        << "reason:desk\ngone\r\nInjected: 1" << true
        << "(1001, desk\\u000agone\\u000d\\u000aInjected: 1)";
    // a right-to-left override, an invisible tag, a private and an unassigned character would
    // show other words than those written; a character beyond 16 bits stays itself
    QTest::newRow("a close reason with format controls")
        << QStringLiteral("reason:desk\u202Eenog\u200B%1\uE000\u0378 \\ %2")
               .arg(QString::fromUcs4(U"\U000E0041"), QString::fromUcs4(U"\U0001F600"))
        << true
        << QStringLiteral("(1001, desk\\u202eenog\\u200b\\U000e0041\\ue000\\u0378 \\\\ %1)")
               .arg(QString::fromUcs4(U"\U0001F600"));
    // RFC 6455 section 4.1: what the client did not ask for fails the connection
    const QString upgrade = "Upgrade: websocket\r\nSec-WebSocket-Accept: {accept}\r\n";
    QTest::newRow("an extension not offered")
        << QStringLiteral("answer:HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n")
               + upgrade + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n"
        << false << "chose Sec-WebSocket-Extensions, which was not offered";
    QTest::newRow("a subprotocol not offered")
        << QStringLiteral("answer:HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n")
               + upgrade + "Sec-WebSocket-Protocol: binary\r\n\r\n"
        << false << "chose Sec-WebSocket-Protocol, which was not offered";
    QTest::newRow("no Connection: Upgrade")
        << QStringLiteral("answer:HTTP/1.1 101 Switching Protocols\r\nConnection: keep-alive\r\n")
               + upgrade + "\r\n"
        << false << "its answer is no WebSocket's";
    QTest::newRow("HTTP/1.0")
        << QStringLiteral("answer:HTTP/1.0 101 Switching Protocols\r\nConnection: Upgrade\r\n")
               + upgrade + "\r\n"
        << false << "answered in HTTP/1.0";
}

void TestWsTunnel::failures()
{
    QFETCH(QString, proxy);
    QFETCH(bool, opens);
    QFETCH(QString, reason);

    TestWsProxy wsProxy;
    std::unique_ptr<ScriptedProxy> scripted;
    RawWsServer raw;
    QTcpServer silent;
    WsTunnel::Options options;
    options.handshakeTimeoutMs = 1000;
    if (proxy.startsWith(QLatin1String("answer:"))) {
        raw.setUpgradeAnswer(proxy.mid(7).toUtf8());
        QVERIFY2(raw.start(), qPrintable(raw.errorString()));
        options.proxy = raw.url();
    } else if (proxy.startsWith(QLatin1String("reason:"))) {
        raw.setScript({{RawWsServer::binary("hello thro")
                        + RawWsServer::frame(RawWsServer::Close,
                                             QByteArray("\x03\xe9", 2) + proxy.mid(7).toUtf8())}});
        QVERIFY2(raw.start(), qPrintable(raw.errorString()));
        options.proxy = raw.url();
    } else if (proxy == "refuse" || proxy == "close-at-once") {
        TestWsScript script;
        script.refuse = proxy == "refuse";
        script.closeOnConnect = proxy == "close-at-once";
        wsProxy.setScript(script);
        QVERIFY2(wsProxy.start(), qPrintable(wsProxy.errorString()));
        options.proxy = wsProxy.url();
    } else if (proxy == "unreachable") {
        options.proxy = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(freeLoopbackPort()));
    } else if (proxy == "silent") {
        // takes the connection and never says a word
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        options.proxy = QUrl(QStringLiteral("ws://127.0.0.1:%1/?ticket=canary-ticket-51ab")
                                 .arg(silent.serverPort()));
    } else {
        scripted = std::make_unique<ScriptedProxy>(proxy == "text" ? ProxyMode::TextAfterFirst
                                                                   : ProxyMode::CloseAfterFirst,
                                                   proxy == "tls-verified");
        QVERIFY(scripted->start());
        options.proxy = scripted->url();
    }

    LogCapture log;
    WsTunnel tunnel(options);
    QVERIFY2(tunnel.listen(), qPrintable(tunnel.errorString()));
    QSignalSpy failed(&tunnel, &WsTunnel::connectionFailed);
    QSignalSpy closed(&tunnel, &WsTunnel::connectionClosed);
    QSignalSpy allClosed(&tunnel, &WsTunnel::allConnectionsClosed);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    QVERIFY(client.waitForConnected(10000));
    client.write("hello through the tunnel");

    // the local client is let go, with what the proxy sent before it closed
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(allClosed.size(), 1, 10000);
    QCOMPARE(tunnel.connectionCount(), 0);
    QSignalSpy &said = opens ? closed : failed;
    QCOMPARE(said.size(), 1);
    QCOMPARE((opens ? failed : closed).size(), 0);
    const QString text = said.at(0).at(0).toString();
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(!text.contains("canary-ticket-51ab"), qPrintable(text));
    // the log says it too
    const QString logged = opens && proxy != "text" ? "Tunnel connection 1 ended" : reason;
    QVERIFY2(!log.linesContaining(logged).isEmpty(), log.contents().constData());
    if (proxy == "close-mid-stream" || proxy == "text"
        || proxy.startsWith(QLatin1String("reason:")))
        QCOMPARE(client.readAll(), QByteArray("hello thro"));
    for (const QString &line : log.lines())
        QVERIFY2(!line.startsWith(QLatin1String("Injected")), log.contents().constData());
}

void TestWsTunnel::handshakeHeaders_data()
{
    QTest::addColumn<bool>("sslVerify");
    QTest::newRow("certificate not checked") << false;
    QTest::newRow("certificate checked and trusted") << true;
}

void TestWsTunnel::handshakeHeaders()
{
    QFETCH(bool, sslVerify);

    ScriptedProxy proxy(ProxyMode::Echo, true);
    QVERIFY(proxy.start());
    TrustedCertificate trust(dir.filePath("trusted.pem"));
    WsTunnel::Options options;
    options.proxy = proxy.url();
    options.sslVerify = sslVerify;
    options.gusid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    options.ursi = "ursi\r\nX-Injected: 1";
    WsTunnel tunnel(options);
    QVERIFY(tunnel.listen());
    QSignalSpy failed(&tunnel, &WsTunnel::connectionFailed);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    client.write("ping");
    QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable(), qint64(4), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QCOMPARE(proxy.requests.size(), 1);
    const QNetworkRequest request = proxy.requests.first();
    QCOMPARE(request.rawHeader("GUSID"), QByteArray("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    // a value that would add a line to the handshake is not sent
    QVERIFY(!request.hasRawHeader("URSI"));
    QVERIFY(!request.hasRawHeader("X-Injected"));
    QCOMPARE(request.url().query(), QString("ticket=canary-ticket-51ab"));

    // a proxy that checks the connection is answered
    QSignalSpy pong(proxy.sockets.first().get(), &QWebSocket::pong);
    proxy.sockets.first()->ping("are you there");
    QTRY_COMPARE_WITH_TIMEOUT(pong.size(), 1, 20000);
    QCOMPARE(pong.at(0).at(1).toByteArray(), QByteArray("are you there"));
}

void TestWsTunnel::residentSizeStaysBounded_data()
{
    QTest::addColumn<int>("messageSize"); // the first message's; 1-byte messages follow
    QTest::addColumn<int>("firstMessages");
    QTest::addColumn<int>("pauseMs"); // the reader's, after its first 2 MiB
    QTest::newRow("one 16 MiB message, then 1-byte messages") << int(16 * MiB) << 1 << 0;
    QTest::newRow("64 MiB in 1 MiB messages to a reader that pauses") << int(MiB) << 64 << 2000;
}

// What the proxy sends waits in the proxy, not in the tunnel: "vdi-proxy", which runs the
// tunnel, grows by less than one large message, whatever the proxy sends and the reader takes.
void TestWsTunnel::residentSizeStaysBounded()
{
    QFETCH(int, messageSize);
    QFETCH(int, firstMessages);
    QFETCH(int, pauseMs);

    ScriptedProxy proxy(ProxyMode::Sink, false);
    QVERIFY(proxy.start());
    const quint16 listen = freeLoopbackPort();
    const QString ini = dir.filePath(QStringLiteral("rss-%1.ini").arg(QTest::currentDataTag()));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[section_1]\nlisten = 127.0.0.1:%1\nproxy = %2\n")
                   .arg(listen)
                   .arg(proxy.url().toString())
                   .toLocal8Bit());
    file.close();
    // PROGRAM only keeps "vdi-proxy" running; this test is the viewer
    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"-c", ini, "sleep", "600"}));
    const qint64 pid = run.process().processId();

    QTcpSocket client;
    // until "vdi-proxy" listens
    const auto connected = [&] {
        if (client.state() != QAbstractSocket::ConnectedState) {
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, listen);
            client.waitForConnected(1000);
        }
        return client.state() == QAbstractSocket::ConnectedState;
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(proxy.sockets.size(), 1, 20000);
    const qint64 idle = residentBytes(pid, "VmRSS");
    QVERIFY(idle > 0);

    QByteArray data = pattern(qint64(messageSize) * firstMessages, 16);
    proxy.push(data, messageSize);
    const int small = 20000;
    const QByteArray tail = pattern(small, 17);
    proxy.push(tail, 1);
    data += tail;

    PausingReader reader(client, 2 * MiB, pauseMs);
    reader.take();
    QTRY_COMPARE_WITH_TIMEOUT(reader.received, qint64(data.size()), 240000);
    QCOMPARE(reader.hash.result().toHex(),
             QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    const qint64 peak = residentBytes(pid, "VmHWM");
    QVERIFY2(peak - idle < 16 * MiB,
             qPrintable(QStringLiteral("idle %1 bytes, at most %2 bytes").arg(idle).arg(peak)));

    // "vdi-proxy" passes the signal on to PROGRAM and ends with it
    client.abort();
    run.process().terminate();
    // the proxy of this process answers the tunnel's closing handshake meanwhile
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 30000);
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 128 + SIGTERM);
}
void TestWsTunnel::clientCloseReachesProxy()
{
    SinkSession session;
    QVERIFY(session.open());
    ScriptedProxy &proxy = session.proxy;
    QTcpSocket &client = session.client;
    QSignalSpy &closed = *session.closed;
    // written and closed at once: the bytes arrive before the close
    const QByteArray data = pattern(3 * MiB, 3);
    client.write(data);
    client.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
    QVERIFY2(closed.at(0).at(0).toString().contains("local client closed"),
             qPrintable(closed.at(0).at(0).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.received.size(), data.size(), 10000);
    QVERIFY(proxy.received == data);
    QTRY_COMPARE(proxy.sockets.last()->state(), QAbstractSocket::UnconnectedState);
    // with the closing handshake
    QCOMPARE(proxy.sockets.last()->closeCode(), QWebSocketProtocol::CloseCodeNormal);
}

// The client ends its sending while the proxy's bytes wait for it unread: the WebSocket closes,
// and the close deadline ends the connection long before the proxy's close could come after all
// its bytes. The client gets the bytes that reached its socket, whole and in order, and then a
// reset, since its stream was cut: an end of stream would pass the part for the whole.
void TestWsTunnel::clientHalfCloseKeepsBytesOnTheirWay()
{
    SinkSession session;
    // the closing deadline counts from the last byte that moved, and a few may still trickle
    // into the client's buffers after its end
    QVERIFY(session.open(64 * 1024, 10000));
    ScriptedProxy &proxy = session.proxy;
    QTcpSocket &client = session.client;
    QSignalSpy &closed = *session.closed;
    QTRY_COMPARE_WITH_TIMEOUT(proxy.sockets.size(), 1, 10000);
    // more than the sockets on the way can hold at most, two for receiving and two for sending,
    // so that the tunnel's write to the client waits
    const QByteArray data = pattern(
        2 * kernelBufferMaximum("tcp_rmem") + 2 * kernelBufferMaximum("tcp_wmem") + 32 * MiB, 7);
    proxy.push(data, int(MiB));
    // the kernel gives a loopback socket a send buffer of some MiB from its start, so a MiB
    // waiting towards the client, which reads nothing, is a write of the tunnel's that waits
    QTRY_VERIFY_WITH_TIMEOUT(sendQueueTowards(client.localPort()) >= MiB
                                 && proxy.sockets.last()->bytesToWrite() > 0,
                             30000);

    QCOMPARE(::shutdown(int(client.socketDescriptor()), SHUT_WR), 0);
    QTRY_COMPARE_WITH_TIMEOUT(proxy.sockets.last()->state(), QAbstractSocket::UnconnectedState,
                              90000);
    QCOMPARE(proxy.sockets.last()->closeCode(), QWebSocketProtocol::CloseCodeNormal);

    // Only now the client reads, to its end: what Qt has taken in, then the socket itself, which
    // tells a reset from an end of stream where Qt does not; Qt reads nothing meanwhile, since
    // its event loop does not run.
    QByteArray received = client.readAll();
    const int fd = int(client.socketDescriptor());
    int endError = -1;
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0)
            break;
        char buffer[65536];
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size > 0) {
            received.append(buffer, int(size));
            continue;
        }
        if (size < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        endError = size < 0 ? errno : 0;
        break;
    }
    QVERIFY2(endError == ECONNRESET,
             qPrintable(QStringLiteral("the stream ended with %1").arg(endError)));
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
    const QString said = closed.at(0).at(0).toString();
    const QRegularExpressionMatch in =
        QRegularExpression(QStringLiteral("and (\\d+) bytes handed to it")).match(said);
    QVERIFY2(in.hasMatch(), qPrintable(said));
    // the reset drops what was still in the tunnel's socket
    QVERIFY2(
        received.size() <= in.captured(1).toLongLong() && received.size() > 0,
        qPrintable(
            QStringLiteral("the client received %1 bytes; %2").arg(received.size()).arg(said)));
    QVERIFY(received == data.left(received.size()));
}

// A proxy that takes nothing after the upgrade and then goes away resets the connection, since
// the tunnel's bytes lie unread in its socket: the tunnel's pending write fails, and so does its
// read of the proxy, in whichever order they are told. The client must see the end of its
// stream, and the connection must end once the client closes, with the proxy named, long before
// the close time-out; a connection that kept waiting on its write left the client open for as
// long as it lived.
void TestWsTunnel::proxyResetDuringUploadReachesClient()
{
    std::atomic<bool> upgraded{false};
    ThreadedPeer proxy(4096);
    QVERIFY(proxy.listen(
        [&upgraded](int connection) { upgraded = ThreadedPeer::answerUpgrade(connection); }));
    WsTunnel::Options options;
    options.proxy = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(proxy.port()));
    options.handshakeTimeoutMs = 120000;
    WsTunnel tunnel(options);
    QVERIFY(tunnel.listen());
    QSignalSpy closed(&tunnel, &WsTunnel::connectionClosed);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    QVERIFY(client.waitForConnected(10000));
    QTRY_VERIFY_WITH_TIMEOUT(upgraded, 10000);
    // more than the sockets on the way hold; a MiB waiting towards the proxy, whose socket takes
    // a few KiB, is a write of the tunnel's that waits
    const QByteArray upload = pattern(64 * MiB, 8);
    client.write(upload);
    QTRY_VERIFY_WITH_TIMEOUT(sendQueueTowards(proxy.port()) >= MiB && client.bytesToWrite() > 0,
                             30000);
    proxy.closeConnection();

    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 60000);
    const QString said = closed.at(0).at(0).toString();
    QVERIFY2(said.contains(QLatin1String("the WebSocket proxy closed the connection")),
             qPrintable(said));
}

namespace {

// The inodes of the TCP sockets in the kernel's table whose local port is `local` or whose remote
// port is `remote`.
QSet<QByteArray> socketInodes(quint16 local, quint16 remote)
{
    QSet<QByteArray> inodes;
    for (const char *name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table{QString::fromLatin1(name)};
        if (!table.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> rows = table.readAll().split('\n');
        for (const QByteArray &row : rows.mid(1)) {
            // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode"
            const QList<QByteArray> fields = row.simplified().split(' ');
            if (fields.size() < 10 || fields.at(9) == "0")
                continue;
            const auto port = [](const QByteArray &address) {
                return address.mid(address.indexOf(':') + 1).toUInt(nullptr, 16);
            };
            if (port(fields.at(1)) == local || port(fields.at(2)) == remote)
                inodes.insert(fields.at(9));
        }
    }
    return inodes;
}

} // namespace

// A program started while the tunnel carries a connection, as the own viewer starts its viewer,
// holds none of the tunnel's sockets: not its listener, not the connection taken, not the one
// to the proxy.
void TestWsTunnel::programsStartedHoldNoTunnelSocket()
{
    RawWsServer server;
    server.setEcho(true);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    WsTunnel::Options options;
    options.proxy = server.url();
    WsTunnel tunnel(options);
    QVERIFY2(tunnel.listen(), qPrintable(tunnel.errorString()));
    QTcpSocket client;
    QByteArray got;
    connect(&client, &QIODevice::readyRead, &client, [&] { got += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    client.write("hello");
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("hello"), 20000);
    const QSet<QByteArray> tunnels = socketInodes(tunnel.port(), server.port());
    // the listener, the connection taken and the one to the proxy
    QVERIFY2(tunnels.size() >= 3, qPrintable(QByteArrayList(tunnels.values()).join(' ')));

    QProcess lister;
    lister.start(QStringLiteral("sh"),
                 {"-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done"});
    QVERIFY(lister.waitForFinished(30000));
    QStringList held;
    for (const QByteArray &line : lister.readAllStandardOutput().split('\n')) {
        if (line.startsWith("socket:[") && tunnels.contains(line.mid(8).chopped(1)))
            held << QString::fromLatin1(line);
    }
    QVERIFY2(held.isEmpty(), qPrintable(held.join(' ')));
}

// A resolver that is slow to answer, and a program that opens one connection after the other:
// the lookups under way are bounded, whatever the number of openings that wait for them, and
// every opening gets its answer. The slow resolver is the tests' stand-in, which a variable left
// set in a shell would give every viewer: it is bounded to a few seconds, and the log says so.
void TestWsTunnel::nameLookupsAreBounded()
{
    RawWsServer server;
    server.setEcho(true);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    qputenv("SLVN_TUNNEL_LOOKUP_DELAY_MS", "600000");
    const auto unset = qScopeGuard([] { qunsetenv("SLVN_TUNNEL_LOOKUP_DELAY_MS"); });
    LogCapture log;
    WsTunnel::Options options;
    options.proxy = server.url();
    options.handshakeTimeoutMs = 120000;
    WsTunnel tunnel(options);
    QVERIFY2(tunnel.listen(), qPrintable(tunnel.errorString()));
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
    };
    const int before = threads();

    const int openings = 40;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < openings; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, tunnel.port());
        clients.back()->write("x");
    }
    // every opening has asked for the proxy's address
    QTRY_COMPARE_WITH_TIMEOUT(tunnel.connectionCount(), openings, 30000);
    const int during = threads();
    QVERIFY2(during - before <= 4,
             qPrintable(QStringLiteral("%1 threads more").arg(during - before)));
    for (const auto &client : clients)
        QTRY_COMPARE_WITH_TIMEOUT(client->bytesAvailable(), qint64(1), 60000);
    QCOMPARE(server.upgradeCount(), openings);
    QCOMPARE(log.linesContaining("SLVN_TUNNEL_LOOKUP_DELAY_MS is set: each name lookup of the "
                                 "WebSocket proxy waits 3000 ms first")
                 .size(),
             1);
}

void TestWsTunnel::cutStreamIsReset_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("reset");    // else a clean end of stream
    QTest::addColumn<int>("closeCode"); // of the close that reaches the proxy; -1: none looked at
    QTest::newRow("the proxy's TCP ends mid-stream") << "tcp ends" << true << -1;
    QTest::newRow("a frame the proxy has no right to send") << "bad frame" << true << 1002;
    QTest::newRow("a control frame longer than 125 bytes") << "long ping" << true << 1002;
    QTest::newRow("a length not in its shortest form") << "long length" << true << 1002;
    QTest::newRow("a close whose body is one byte") << "close of one byte" << true << 1002;
    QTest::newRow("a text message") << "text" << true << 1003;
    QTest::newRow("the close deadline while the proxy's stream goes on")
        << "deadline" << true << -1;
    QTest::newRow("the tunnel ends while the proxy is inside a message")
        << "tunnel ends" << true << -1;
    QTest::newRow("the proxy's close frame") << "close frame" << false << 1000;
    // the message's first fragment has been handed over, its last never comes
    QTest::newRow("the proxy's close frame inside a message")
        << "close in a message" << true << 1000;
    QTest::newRow("the proxy's close frame with code 1012") << "close 1012" << false << -1;
    QTest::newRow("the proxy's close frame with code 1014") << "close 1014" << false << -1;
    // one TCP send each: the close is judged whole, not read by read
    QTest::newRow("the proxy's close reason cut inside a character")
        << "close reason cut" << false << 1000;
    QTest::newRow("a close reason that is no UTF-8, byte by byte")
        << "close reason not utf-8" << true << 1007;
    QTest::newRow("the local side ends first, the proxy ends TCP in answer")
        << "local first, tcp ends" << false << 1000;
    QTest::newRow("the local side ends first, the proxy ends TCP inside a frame")
        << "local first, tcp ends in a frame" << true << 1000;
    QTest::newRow("the local side ends first, the proxy ends TCP inside a message")
        << "local first, tcp ends in a message" << true << 1000;
    QTest::newRow("the local side ends first, the proxy ends TLS and TCP in answer")
        << "local first, tls and tcp end" << false << 1000;
    // anyone on the path can end TCP, only the proxy TLS
    QTest::newRow("the local side ends first, TCP ends over TLS without close_notify")
        << "local first, tls cut" << true << 1000;
    // the closing deadline is long: the proxy's close_notify is waited for a moment only
    QTest::newRow("the local side ends first, the proxy answers over TLS and sends no close_notify")
        << "local first, tls without close_notify" << false << 1000;
    QTest::newRow("the local side ends first, the proxy neither answers nor ends")
        << "local first, silence" << true << 1000;
    QTest::newRow("the local side ends first, the answer lasts past the close deadline")
        << "local first, long answer" << false << 1000;
    // its last bytes wait in the kernel's buffer, which the proxy empties for longer than the
    // deadline
    QTest::newRow("the local side ends first, the proxy reads its bytes slowly past the deadline")
        << "local first, slow proxy" << false << 1000;
    QTest::newRow("the local side resets") << "local resets" << true << 1001;
}

// The proxy's "part" reaches the local side, then the connection ends: with the proxy's close,
// or with the proxy's end of TCP after the local side's end once everything has gone both ways, the
// local side gets its end of stream; a stream cut any other way is reset, so that the program
// does not take a part for the whole. Our close tells the proxy why, in the code RFC 6455 gives.
void TestWsTunnel::cutStreamIsReset()
{
    QFETCH(QString, how);
    QFETCH(bool, reset);
    QFETCH(int, closeCode);

    const QByteArray part("part");
    const bool localFirst = how.startsWith(QLatin1String("local first"));
    RawWsServer server;
    RawWsStep step{RawWsServer::binary(part)};
    QList<RawWsStep> script;
    // the answer after the local side's end, one piece a second, for longer than the deadline
    QByteArray longAnswer;
    if (how == "tcp ends") {
        step.endsTcp = true;
    } else if (how == "bad frame") {
        // opcode 3 is reserved
        step.bytes += QByteArray("\x83\x00", 2);
    } else if (how == "long ping") {
        step.bytes += RawWsServer::ping(QByteArray(126, 'p'));
    } else if (how == "long length") {
        // 5 bytes told in the two bytes of a length of 126 or more
        step.bytes += QByteArray("\x82\x7e\x00\x05", 4) + "fives";
    } else if (how == "close of one byte") {
        step.bytes += RawWsServer::frame(RawWsServer::Close, QByteArray("\x03", 1));
    } else if (how == "text") {
        step.bytes += RawWsServer::frame(RawWsServer::Text, "text");
    } else if (how == "close frame") {
        step.bytes += RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2));
    } else if (how == "close in a message") {
        step = {RawWsServer::binary(part, false)
                + RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2))};
    } else if (how == "close 1012" || how == "close 1014") {
        const char low = how.endsWith(QLatin1String("2")) ? '\xf4' : '\xf6';
        step.bytes += RawWsServer::frame(RawWsServer::Close, QByteArray("\x03", 1) + low + "bye");
    } else if (how == "close reason cut" || how == "close reason not utf-8") {
        // the code, 1000, and "ab" and the euro sign, or a byte that UTF-8 never has
        const QByteArray reason =
            how == "close reason cut" ? QByteArray("ab\xe2\x82\xac") : QByteArray("ab\xff");
        const QByteArray close =
            RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2) + reason);
        if (how == "close reason cut") {
            step.bytes += close.left(7);
            script << RawWsStep{close.mid(7), 200};
        } else {
            for (const char byte : close)
                script << RawWsStep{QByteArray(1, byte), 50};
        }
    } else if (how == "deadline") {
        // far more than the sockets on the way hold, which the local side does not read
        step = {RawWsServer::binary(pattern(64 * 1024, 9)), 0, false, RawWsStep::Forever};
        server.setKeepsTcpAfterClose(true);
    } else if (how == "tunnel ends") {
        step = {RawWsServer::binary(part, false)};
        server.setKeepsTcpAfterClose(true);
    } else if (how.startsWith(QLatin1String("local first, tcp ends"))) {
        if (how.endsWith(QLatin1String("in a frame")))
            step.bytes += RawWsServer::frameHeader(RawWsServer::Binary, 100);
        else if (how.endsWith(QLatin1String("in a message")))
            step = {RawWsServer::binary(part, false)};
        server.setEndsTcpAfterClose(true);
    } else if (how == "local first, tls and tcp end" || how == "local first, tls cut") {
        server.setTls(true);
        server.setSendsCloseNotify(how != "local first, tls cut");
        server.setEndsTcpAfterClose(true);
    } else if (how == "local first, tls without close_notify") {
        server.setTls(true);
        server.setKeepsTcpAfterAnswer(true);
    } else if (how == "local first, long answer") {
        // the answer begins once the local side has ended, which the test releases
        for (int i = 0; i < 8; ++i) {
            const QByteArray piece = "answer " + QByteArray::number(i) + ";";
            longAnswer += piece;
            script << RawWsStep{RawWsServer::binary(piece), 1000, i == 0};
        }
        script << RawWsStep{RawWsServer::frame(RawWsServer::Close, QByteArray("\x03\xe8", 2))};
        server.setKeepsTcpAfterClose(true);
    } else if (how == "local first, silence") {
        server.setKeepsTcpAfterClose(true);
    } else if (how == "local first, slow proxy") {
        server.setReadSlowly(4096, 25);
    }
    script.prepend(step);
    server.setScript(script);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    WsTunnel::Options options;
    options.proxy = server.url();
    options.sslVerify = false;
    const bool deadlineEnds =
        how == "deadline" || how == "local first, silence" || how == "local first, long answer";
    // long enough for the opening on a slow, sanitized build, which the same deadline bounds
    options.handshakeTimeoutMs = deadlineEnds                       ? 3000
                                 : how == "local first, slow proxy" ? 1500
                                                                    : 120000;
    auto tunnel = std::make_unique<WsTunnel>(options);
    QVERIFY2(tunnel->listen(), qPrintable(tunnel->errorString()));
    QSignalSpy closed(tunnel.get(), &WsTunnel::connectionClosed);

    RawTcpClient client;
    QVERIFY(client.connectTo(tunnel->port(), 16 * 1024));
    RawTcpClient::End end = RawTcpClient::End::None;
    QByteArray got;
    if (how == "deadline") {
        QTRY_VERIFY_WITH_TIMEOUT(server.stepsSent() > 0, 20000);
        client.shutdownSending();
        // the deadline has ended the proxy's side while the local side read nothing
        QTRY_COMPARE_WITH_TIMEOUT(server.peersGone(), 1, 60000);
        got = client.read(1 << 30, &end);
        QVERIFY(!got.isEmpty());
    } else {
        got = client.read(part.size(), &end);
        QCOMPARE(got, part);
        // a few seconds of the proxy's reading
        const QByteArray last = how == "local first, slow proxy" ? pattern(512 * 1024, 5) : "";
        if (!last.isEmpty())
            QVERIFY(client.send(last));
        if (localFirst)
            client.shutdownSending();
        if (how == "local first, long answer") {
            QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes().size(), 1, 30000);
            server.release();
        } else if (how == "tunnel ends") {
            // as vdi-proxy's second SIGTERM or the own viewer's end take it
            tunnel.reset();
        } else if (how == "local resets") {
            client.reset();
            QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes().size(), 1, 30000);
            QCOMPARE(server.closeCodes().first(), closeCode);
            QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
            QVERIFY2(closed.at(0).at(0).toString().contains("local client closed"),
                     qPrintable(closed.at(0).at(0).toString()));
            return;
        }
        got = client.read(1024, &end);
        QCOMPARE(got, longAnswer);
        QVERIFY(server.received() == last);
    }
    const RawTcpClient::End expected = reset ? RawTcpClient::End::Reset : RawTcpClient::End::Clean;
    QVERIFY2(end == expected, reset ? "no reset" : "no clean end of stream");
    if (closeCode >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes().size(), 1, 30000);
        QCOMPARE(server.closeCodes().first(), closeCode);
    }
    if (!tunnel)
        return;
    // after the proxy's close, the connection waits for the local side's end
    client.close();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tunnel->connectionCount(), 0, 30000);
    if (how.startsWith(QLatin1String("close 101")))
        QVERIFY2(closed.at(0).at(0).toString().contains("(" + how.mid(6) + ", bye)"),
                 qPrintable(closed.at(0).at(0).toString()));
}

QTEST_GUILESS_MAIN(TestWsTunnel)
#include "tst_wstunnel.moc"
