#include "loopbackdesktops.h"
#include "testbroker.h"
#include "testwsproxy.h"
#include "websockifyproxy.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>

// What a client of websockify sees: its binary messages reach a TCP target as bytes and the
// target's bytes come back, over ws:// and over wss:// with the test broker's certificate.
class TestWebsockifyProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void carriesBytes_data();
    void carriesBytes();
    void endsWithTheTest();
};

void TestWebsockifyProxy::initTestCase()
{
    const QString missing = WebsockifyProxy::missingPrograms();
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing));
    TestWsProxy::clearProxyEnvironment();
}

void TestWebsockifyProxy::carriesBytes_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("plain") << int(WebsockifyProxy::Plain);
    QTest::newRow("tls") << int(WebsockifyProxy::Tls);
}

void TestWebsockifyProxy::carriesBytes()
{
    QFETCH(int, mode);
    // the target answers every piece it receives with the piece reversed
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost));
    QByteArray received;
    connect(&target, &QTcpServer::newConnection, &target, [&target, &received] {
        QTcpSocket *socket = target.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, &received] {
            const QByteArray piece = socket->readAll();
            received += piece;
            QByteArray reversed = piece;
            std::reverse(reversed.begin(), reversed.end());
            socket->write(reversed);
        });
    });

    WebsockifyProxy proxy{WebsockifyProxy::Mode(mode)};
    QVERIFY2(proxy.start(target.serverPort()), qPrintable(proxy.errorString()));
    QVERIFY(proxy.url().toString().startsWith(mode == WebsockifyProxy::Tls ? "wss://127.0.0.1:"
                                                                           : "ws://127.0.0.1:"));

    QWebSocket client;
    if (mode == WebsockifyProxy::Tls) {
        // verified against the broker's certificate, not waved through
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({TestBroker::certificate()});
        client.setSslConfiguration(tls);
    }
    QSignalSpy answers(&client, &QWebSocket::binaryMessageReceived);
    client.open(proxy.url("/ws/session?ticket=t-1"));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 20000);
    client.sendBinaryMessage("hello");
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("hello"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!answers.isEmpty(), 20000);
    QCOMPARE(answers.first().first().toByteArray(), QByteArray("olleh"));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.paths(), QStringList{"/ws/session?ticket=t-1"}, 20000);
}

// The test runs in a process group of its own: a connection's process left behind fails it.
void TestWebsockifyProxy::endsWithTheTest()
{
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost));
    quint16 port = 0;
    {
        WebsockifyProxy proxy;
        QVERIFY2(proxy.start(target.serverPort()), qPrintable(proxy.errorString()));
        port = proxy.port();
        QWebSocket client;
        client.open(proxy.url("/open"));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(target.hasPendingConnections(), 20000);
    }
    QVERIFY(!isLoopbackListening(port));
}

QTEST_MAIN(TestWebsockifyProxy)
#include "tst_websockifyproxy.moc"
