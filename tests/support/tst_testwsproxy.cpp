/*
 * Each test gives the proxy a script and checks, from a real QWebSocket client, that the script
 * was played. The scripted run compares both ends: the messages the client received, and the URL,
 * header and message the proxy recorded. The script is set after start() but before the client
 * connects.
 */
#include "testwsproxy.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

// What a client of the proxy sees of its scripts.
class TestTestWsProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void split();
    void scriptedReplies_data();
    void scriptedReplies();
    void refusedUpgrade();
};

void TestTestWsProxy::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
}

void TestTestWsProxy::split()
{
    // The numbers are positions in the whole text, not piece lengths: cuts at 2 and 4 give "ab",
    // "cd" and "ef". Without positions the text stays one piece.
    QCOMPARE(TestWsScript::split("abcdef", {2, 4}), QList<QByteArray>({"ab", "cd", "ef"}));
    QCOMPARE(TestWsScript::split("abc", {}), QList<QByteArray>({"abc"}));
}

void TestTestWsProxy::scriptedReplies_data()
{
    // Carried as an int, which QtTest knows without a metatype declaration for the enum;
    // scriptedReplies() converts it back.
    QTest::addColumn<int>("mode");
    QTest::newRow("plain") << int(TestWsProxy::Plain);
    QTest::newRow("tls") << int(TestWsProxy::Tls);
}

void TestTestWsProxy::scriptedReplies()
{
    QFETCH(int, mode);
    TestWsProxy proxy{TestWsProxy::Mode(mode)};
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    TestWsScript script;
    // Cuts at 4 and 8 give "one-", "two-" and "three".
    script.replies = TestWsScript::split("one-two-three", {4, 8});
    script.intervalMs = 20;
    script.emptyMessageAfter = true;
    script.closeAfter = true;
    proxy.setScript(script);

    QWebSocket client;
    connect(&client, QOverload<const QList<QSslError> &>::of(&QWebSocket::sslErrors), &client,
            [&client] { client.ignoreSslErrors(); });
    // Both spies are attached before open(), so no early message or close can be missed.
    QSignalSpy received(&client, &QWebSocket::binaryMessageReceived);
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    QUrl url = proxy.url();
    url.setPath(QStringLiteral("/px/1"));
    url.setQuery(QStringLiteral("t=a"));
    QNetworkRequest request(url);
    request.setRawHeader("GUSID", "g-1");
    client.open(request);
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.sendBinaryMessage("request");
    // The close is the script's last step, so once it is seen the messages can be compared without
    // another wait. The empty fourth message comes from emptyMessageAfter.
    QTRY_COMPARE(closed.size(), 1);

    QList<QByteArray> messages;
    for (const QList<QVariant> &arguments : qAsConst(received))
        messages << arguments.at(0).toByteArray();
    QCOMPARE(messages, QList<QByteArray>({"one-", "two-", "three", ""}));
    QCOMPARE(proxy.messages(), QList<QByteArray>({"request"}));
    QCOMPARE(proxy.connectionCount(), 1);
    QCOMPARE(proxy.requestUrls(), QList<QUrl>{url});
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().rawHeader("GUSID"), QByteArray("g-1"));
}

void TestTestWsProxy::refusedUpgrade()
{
    TestWsProxy proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    TestWsScript script;
    script.refuse = true;
    proxy.setScript(script);
    QWebSocket client;
    // QWebSocket::error names both a getter and a signal; the overload picks the signal.
    QSignalSpy errors(&client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
    client.open(proxy.url());
    QTRY_VERIFY(errors.size() > 0);
    QVERIFY(client.state() != QAbstractSocket::ConnectedState);
    // A refused upgrade must not count as a connection.
    QCOMPARE(proxy.connectionCount(), 0);
}

QTEST_GUILESS_MAIN(TestTestWsProxy)
#include "tst_testwsproxy.moc"
