/*
 * Drives a TestBroker inside the test's own process with real HTTP requests and compares the
 * replies with what the broker recorded. Client and broker share one event loop, so each wait has
 * to keep that loop turning, as qWaitFor and the QTRY macros do. One test follows how connections
 * end, the other stops the broker in the middle of handling a request.
 */
#include "testbroker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

// The broker's own life: tests may stop and restart it from inside its signals.
class TestTestBroker : public QObject
{
    Q_OBJECT

private slots:
    void stopFromRequestReceived_data();
    void stopFromRequestReceived();
    void closedConnectionsRecorded();

private:
    // The status of a GET, or -1 with the reply's error when no status came.
    int get(const QUrl &url, QNetworkReply::NetworkError *error = nullptr);

    QNetworkAccessManager manager;
};

int TestTestBroker::get(const QUrl &url, QNetworkReply::NetworkError *error)
{
    QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    // A timeout gives -2, not -1, so a test that expects a connection closed without a status
    // fails when the reply merely hangs.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return -2;
    if (error)
        *error = reply->error();
    bool ok = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    return ok ? status : -1;
}

// Whichever side ends a connection, the broker keeps its serial, when it went and who closed it.
void TestTestBroker::closedConnectionsRecorded()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    TestReply slow = TestReply::ok("late");
    // Five seconds hold the answer back long enough for the abort below to come first, so the
    // client is the side that closes.
    slow.delayMs = 5000;
    broker.addRoute("GET", "/slow", slow);
    broker.addRoute("GET", "/closing", TestReply::close());
    QSignalSpy closed(&broker, &TestBroker::connectionClosed);

    QNetworkReply *reply = manager.get(QNetworkRequest(broker.url("/slow")));
    // The request must have arrived before its record is read: at(0) on an empty list is out of
    // range.
    QTRY_COMPARE(broker.requestCount(), 1);
    const int first = broker.requests().at(0).connection;
    QVERIFY(!broker.isConnectionClosed(first));
    reply->abort();
    delete reply;
    QTRY_VERIFY(broker.isConnectionClosed(first));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toInt(), first);
    const TestClosedConnection byClient = broker.closedConnections().at(0);
    QVERIFY(!byClient.byBroker);
    QVERIFY(byClient.elapsedMs >= broker.requests().at(0).elapsedMs);

    // The route closes without answering, so the reply finishes with no status and get() returns
    // -1.
    QCOMPARE(get(broker.url("/closing")), -1);
    // Entry 0 is the aborted connection and entry 1 the first one that /closing ended; further
    // entries do no harm.
    QTRY_VERIFY(broker.closedConnections().size() >= 2);
    QVERIFY(broker.closedConnections().at(1).byBroker);

    broker.clearRequests();
    QVERIFY(broker.closedConnections().isEmpty());
}

void TestTestBroker::stopFromRequestReceived_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("stop") << false;
    QTest::newRow("stop and start again") << true;
}

void TestTestBroker::stopFromRequestReceived()
{
    QFETCH(bool, restart);
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/stop", TestReply::ok("not sent"));
    broker.addRoute("GET", "/after", TestReply::ok("after"));
    // Taken while the broker is running, as the handler below stops it before the reply is
    // finished.
    const QUrl stopUrl = broker.url("/stop");

    bool restarted = false;
    connect(&broker, &TestBroker::requestReceived, this, [&](const TestRequest &request) {
        // Without this check the later request for /after would stop the restarted broker as well.
        if (request.path != "/stop")
            return;
        broker.stop();
        if (restart)
            restarted = broker.start();
    });

    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    const int status = get(stopUrl, &error);
    QCOMPARE(status, -1);
    QVERIFY(error != QNetworkReply::NoError);
    QVERIFY(broker.requestsTo("/stop").size() >= 1);

    QCOMPARE(restarted, restart);
    if (restart) {
        // The route was added before the stop, so a 200 shows that routes outlast a restart.
        QCOMPARE(get(broker.url("/after")), 200);
        QCOMPARE(broker.lastRequest().path, QByteArray("/after"));
    }
    QTest::qWait(50); // the stopped connection's pending steps must not run
}

QTEST_MAIN(TestTestBroker)

#include "tst_testbroker.moc"
