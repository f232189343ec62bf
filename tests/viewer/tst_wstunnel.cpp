// The own viewer's WebSocket tunnel on its own: a local client on one side, on the other a
// WebSocket proxy of the test (echo, split replies, mid-stream close, header record) or Debian's
// websockify in front of a TCP echo server of the test, plain and TLS.

#include "logcapture.h"
#include "loopbackdesktops.h"
#include "testbroker.h"
#include "testwsproxy.h"
#include "wstunnel.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>
#include <random>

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

// What a WebSocket proxy of the test does with a connection.
enum class ProxyMode { Echo, SplitEcho, CloseAfterFirst, Sink };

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

QString websockifyMissing()
{
    return QStandardPaths::findExecutable(QStringLiteral("websockify")).isEmpty()
               ? QStringLiteral("websockify is missing (Debian package websockify)")
               : QString();
}

} // namespace

class TestWsTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void carriesBytes_data();
    void carriesBytes();
    void failures_data();
    void failures();
    void handshakeHeaders();
    void slowReaderKeepsMemoryBounded();
    void clientCloseReachesProxy();

private:
    // websockify on a free loopback port in front of the echo server
    bool startWebsockify(TestChild &child, quint16 &port, bool tls);

    QTemporaryDir dir;
    TcpEcho echo;
};

void TestWsTunnel::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
    const QString missing = websockifyMissing();
    if (!missing.isEmpty())
        QFAIL(qPrintable(missing));
    QVERIFY(dir.isValid());
    QVERIFY(echo.start());
    QFile certificate(dir.filePath("proxy.pem"));
    QVERIFY(certificate.open(QIODevice::WriteOnly));
    certificate.write(TestBroker::certificate().toPem() + TestBroker::privateKey().toPem());
}

bool TestWsTunnel::startWebsockify(TestChild &child, quint16 &port, bool tls)
{
    port = child.startListening(
        "websockify",
        [this, tls](quint16 listen) {
            QStringList arguments;
            if (tls)
                arguments << "--ssl-only"
                          << "--cert=" + dir.filePath("proxy.pem");
            return arguments << QStringLiteral("127.0.0.1:%1").arg(listen)
                             << QStringLiteral("127.0.0.1:%1").arg(echo.port());
        },
        QProcessEnvironment::systemEnvironment(), 30000);
    return port != 0;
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
}

void TestWsTunnel::carriesBytes()
{
    QFETCH(QString, proxy);
    QFETCH(int, sizeMiB);
    QFETCH(bool, sslVerify);

    WsTunnel::Options options;
    options.sslVerify = sslVerify;
    std::unique_ptr<ScriptedProxy> scripted;
    TestChild websockify;
    if (proxy.startsWith("websockify")) {
        quint16 port = 0;
        const bool tls = proxy.endsWith("-tls");
        QVERIFY2(startWebsockify(websockify, port, tls), qPrintable(websockify.errorString()));
        options.proxy = QUrl(QStringLiteral("%1://127.0.0.1:%2/?token=canary-ticket-51ab")
                                 .arg(tls ? "wss" : "ws")
                                 .arg(port));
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
    // neither direction ran ahead by more than the tunnel lets it: held back at the bound, the
    // paused socket still hands over what it had taken in (up to the bound) and one message more
    QVERIFY2(tunnel.peakBufferedBytes() <= 2 * options.bufferLimit + 512 * 1024,
             qPrintable(QString::number(tunnel.peakBufferedBytes())));

    QSignalSpy allClosed(&tunnel, &WsTunnel::allConnectionsClosed);
    client.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(allClosed.size(), 1, 20000);
    QCOMPARE(tunnel.connectionCount(), 0);
    QVERIFY2(log.leakedSecrets({"canary-ticket-51ab"}).isEmpty(),
             qPrintable(log.leakedSecrets({"canary-ticket-51ab"}).join('\n')));
}

void TestWsTunnel::failures_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");
    QTest::newRow("upgrade refused") << "refuse" << false << "cannot be reached";
    QTest::newRow("closed right after the upgrade")
        << "close-at-once" << true << "WebSocket proxy closed the connection";
    QTest::newRow("closed mid-stream") << "close-mid-stream" << true << "(1001, desk gone)";
    QTest::newRow("nothing listens") << "unreachable" << false << "cannot be reached";
    QTest::newRow("self-signed certificate, verified")
        << "tls-verified" << false << "is not trusted";
}

void TestWsTunnel::failures()
{
    QFETCH(QString, proxy);
    QFETCH(bool, opens);
    QFETCH(QString, reason);

    TestWsProxy wsProxy;
    std::unique_ptr<ScriptedProxy> scripted;
    WsTunnel::Options options;
    if (proxy == "refuse" || proxy == "close-at-once") {
        TestWsScript script;
        script.refuse = proxy == "refuse";
        script.closeOnConnect = proxy == "close-at-once";
        wsProxy.setScript(script);
        QVERIFY2(wsProxy.start(), qPrintable(wsProxy.errorString()));
        options.proxy = wsProxy.url();
    } else if (proxy == "unreachable") {
        options.proxy = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(freeLoopbackPort()));
    } else {
        scripted =
            std::make_unique<ScriptedProxy>(ProxyMode::CloseAfterFirst, proxy == "tls-verified");
        QVERIFY(scripted->start());
        options.proxy = scripted->url();
    }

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
    QSignalSpy &said = opens ? closed : failed;
    QCOMPARE(said.size(), 1);
    QCOMPARE((opens ? failed : closed).size(), 0);
    const QString text = said.at(0).at(0).toString();
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(!text.contains("canary-ticket-51ab"), qPrintable(text));
    if (proxy == "close-mid-stream")
        QCOMPARE(client.readAll(), QByteArray("hello thro"));
}

void TestWsTunnel::handshakeHeaders()
{
    ScriptedProxy proxy(ProxyMode::Echo, true);
    QVERIFY(proxy.start());
    WsTunnel::Options options;
    options.proxy = proxy.url();
    options.sslVerify = false;
    options.gusid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    options.ursi = "ursi\r\nX-Injected: 1";
    WsTunnel tunnel(options);
    QVERIFY(tunnel.listen());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    client.write("ping");
    QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable(), qint64(4), 20000);
    QCOMPARE(proxy.requests.size(), 1);
    const QNetworkRequest request = proxy.requests.first();
    QCOMPARE(request.rawHeader("GUSID"), QByteArray("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    // a value that would add a line to the handshake is not sent
    QVERIFY(!request.hasRawHeader("URSI"));
    QVERIFY(!request.hasRawHeader("X-Injected"));
    QCOMPARE(request.url().query(), QString("ticket=canary-ticket-51ab"));
}

void TestWsTunnel::slowReaderKeepsMemoryBounded()
{
    ScriptedProxy proxy(ProxyMode::Sink, false);
    QVERIFY(proxy.start());
    WsTunnel::Options options;
    options.proxy = proxy.url();
    options.bufferLimit = 1 * MiB;
    WsTunnel tunnel(options);
    QVERIFY(tunnel.listen());

    QTcpSocket client;
    client.setReadBufferSize(64 * 1024);
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    QVERIFY(client.waitForConnected(10000));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.sockets.size(), 1, 20000);

    // the proxy sends far more at once than the client takes in
    const QByteArray data = pattern(24 * MiB, 7);
    proxy.push(data, 256 * 1024);
    QByteArray got;
    qint64 mostBuffered = 0;
    QDeadlineTimer deadline(120000);
    while (got.size() < data.size() && !deadline.hasExpired()) {
        QTest::qWait(2); // the reader's own pace
        got += client.read(128 * 1024);
        mostBuffered = qMax(mostBuffered, tunnel.bufferedBytes());
    }
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    // Held back at the bound, the proxy's socket takes in up to the bound again; once the
    // client has taken half, both go out to it, with at most one more message of the proxy.
    const qint64 bound = 2 * options.bufferLimit + 512 * 1024;
    QVERIFY2(mostBuffered <= bound, qPrintable(QString::number(mostBuffered)));
    QVERIFY2(tunnel.peakBufferedBytes() <= bound,
             qPrintable(QString::number(tunnel.peakBufferedBytes())));
}

void TestWsTunnel::clientCloseReachesProxy()
{
    ScriptedProxy proxy(ProxyMode::Sink, false);
    QVERIFY(proxy.start());
    WsTunnel::Options options;
    options.proxy = proxy.url();
    WsTunnel tunnel(options);
    QVERIFY(tunnel.listen());
    QSignalSpy closed(&tunnel, &WsTunnel::connectionClosed);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, tunnel.port());
    QVERIFY(client.waitForConnected(10000));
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
}

QTEST_GUILESS_MAIN(TestWsTunnel)
#include "tst_wstunnel.moc"
