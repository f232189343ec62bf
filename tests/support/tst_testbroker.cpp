#include "testbroker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtTest>

// The broker's own life: tests may stop and restart it from inside its signals.
class TestTestBroker : public QObject
{
    Q_OBJECT

private slots:
    void stopFromRequestReceived_data();
    void stopFromRequestReceived();

private:
    // The status of a GET, or -1 with the reply's error when no status came.
    int get(const QUrl &url, QNetworkReply::NetworkError *error = nullptr);

    QNetworkAccessManager manager;
};

int TestTestBroker::get(const QUrl &url, QNetworkReply::NetworkError *error)
{
    QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return -2;
    if (error)
        *error = reply->error();
    bool ok = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    return ok ? status : -1;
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
    const QUrl stopUrl = broker.url("/stop");

    bool restarted = false;
    connect(&broker, &TestBroker::requestReceived, this, [&](const TestRequest &request) {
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
        QCOMPARE(get(broker.url("/after")), 200);
        QCOMPARE(broker.lastRequest().path, QByteArray("/after"));
    }
    QTest::qWait(50); // the stopped connection's pending steps must not run
}

QTEST_MAIN(TestTestBroker)

#include "tst_testbroker.moc"
