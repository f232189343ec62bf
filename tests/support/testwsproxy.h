#ifndef TESTWSPROXY_H
#define TESTWSPROXY_H

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class TestWsProxyPrivate;

// What the proxy does on a connection. The replies go out after the first binary message of
// the connection has arrived; no replies and no close leave the proxy silent.
struct TestWsScript
{
    QList<QByteArray> replies;      // binary messages, in this order
    int delayMs = 0;                // before the first reply
    int intervalMs = 0;             // between replies (0: all at once)
    bool emptyMessageAfter = false; // an empty binary message after the replies
    QString textAfter;              // a text message after the replies (none when empty)
    bool closeAfter = false;        // close the connection after the replies
    bool closeOnConnect = false;    // close right after the handshake
    bool refuse = false;            // refuse the upgrade

    // The bytes cut at the given offsets: {"abcdef", {2, 4}} gives "ab", "cd", "ef".
    static QList<QByteArray> split(const QByteArray &bytes, const QList<int> &at);
};

// A WebSocket server on 127.0.0.1 at a free port, plain or TLS with the test broker's
// self-signed certificate, standing in for a broker's proxy in front of a session agent. It
// records every binary message it receives and answers as its script says.
//
//   TestWsProxy proxy;
//   QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
//   TestWsScript script;
//   script.replies = TestWsScript::split("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", {5});
//   proxy.setScript(script);
//   ... open proxy.url() ...
//   QCOMPARE(proxy.messages().size(), 1);
class TestWsProxy : public QObject
{
    Q_OBJECT

public:
    enum Mode { Plain, Tls };
    Q_ENUM(Mode)

    explicit TestWsProxy(Mode mode = Plain, QObject *parent = nullptr);
    ~TestWsProxy() override;

    bool start();
    void stop();
    QString errorString() const;
    quint16 port() const;
    QUrl url() const; // "ws://127.0.0.1:<port>" (or wss)

    void setScript(const TestWsScript &script);
    QList<QByteArray> messages() const;
    int connectionCount() const;
    // The URL each connection asked for (path and query included), in the order they came.
    QList<QUrl> requestUrls() const;
    // Each connection's handshake request, its headers included, in the order they came.
    QList<QNetworkRequest> requests() const;

    // Proxy variables of the environment would route the client's socket elsewhere.
    static void clearProxyEnvironment();

signals:
    void messageReceived(const QByteArray &message);

private:
    Q_DISABLE_COPY(TestWsProxy)
    const std::unique_ptr<TestWsProxyPrivate> d;
    friend class TestWsProxyPrivate;
};

#endif // TESTWSPROXY_H
