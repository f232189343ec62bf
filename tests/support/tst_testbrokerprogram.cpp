/*
 * Starts the broker as a separate program through TestBrokerProcess and judges it from outside: by
 * its HTTP answers, its exit and the record it leaves. A good run goes through start(), requests,
 * the end of the program and then, in the first test, its records. Bad options must already make
 * start() fail, with the reason in errorString(). The tests share one network manager, and get()
 * serves the plain HTTP requests.
 */
#include "filemodes.h"
#include "testbrokerprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>

// The program test-broker: its options, what it answers and records, and its clean end.

class TestTestBrokerProgram : public QObject
{
    Q_OBJECT

private slots:
    void profileUnderBasePath_data();
    void profileUnderBasePath();
    void scriptOverridesTheProfile();
    void badOptionsEndIt_data();
    void badOptionsEndIt();

private:
    QByteArray get(const QUrl &url, int *status);
    QNetworkAccessManager network;
};

// Waits up to 20 seconds for the reply. On a timeout it returns an empty body and leaves *status
// as it was, so the caller's old value must differ from the one it expects: 0 before the 200, then
// 200 before the 404.
QByteArray TestTestBrokerProgram::get(const QUrl &url, int *status)
{
    QNetworkRequest request(url);
    QNetworkReply *reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(20000))
        return QByteArray();
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Deletion waits for the event loop, so the body can still be read on the next line.
    reply->deleteLater();
    return reply->readAll();
}

// Each row pairs a profile with a signal, so both SIGINT and SIGTERM are shown to end the program
// cleanly.
void TestTestBrokerProgram::profileUnderBasePath_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("signal");
    QTest::newRow("5.0, SIGINT") << "5.0" << SIGINT;
    QTest::newRow("6.1, SIGTERM") << "6.1" << SIGTERM;
    QTest::newRow("7.0, SIGTERM") << "7.0" << SIGTERM;
}

// The discovery names every module at the broker's own address, below the base path; the
// record holds each request once the program has ended, and only its user may read it (it holds
// logins as they came), whatever the process mask.
void TestTestBrokerProgram::profileUnderBasePath()
{
    QFETCH(QString, profile);
    QFETCH(int, signal);
    TestBrokerProcess broker;
    {
        // A mask of 0 takes no permission bits away, so the 0600 checked below has to come from
        // the program itself.
        ScopedUmask openMask(0);
        QVERIFY2(broker.start({"--profile", profile, "--base-path", "/broker/"}),
                 qPrintable(broker.errorString()));
    }
    QCOMPARE(fileModeOf(broker.recordPath()), 0600);
    // The base path was given as "/broker/" but the address ends without the slash, which lets the
    // paths below be appended with their own.
    QCOMPARE(broker.url().toString(),
             QStringLiteral("http://127.0.0.1:%1/broker").arg(broker.url().port()));

    int status = 0;
    const QByteArray discovery = get(QUrl(broker.url().toString() + "/api/discover?x=1"), &status);
    QCOMPARE(status, 200);
    const QJsonObject reply = QJsonDocument::fromJson(discovery).object();
    QCOMPARE(reply.value("server").toObject().value("version").toString(), profile);
    const QJsonArray modules = reply.value("modules").toArray();
    QVERIFY(!modules.isEmpty());
    for (const QJsonValue &module : modules) {
        for (const QJsonValue &version : module.toObject().value("versions").toArray())
            QVERIFY2(version.toObject().value("url").toString().startsWith(broker.url().toString()
                                                                           + "/api/"),
                     discovery.constData());
    }
    get(QUrl(broker.url().toString() + "/nothing"), &status);
    QCOMPARE(status, 404);

    QCOMPARE(::kill(pid_t(broker.processId()), signal), 0);
    // The program has to end through the signal alone; stop() is called only afterwards and must
    // still report success.
    QTRY_VERIFY(!broker.isRunning());
    QVERIFY2(broker.stop(), broker.output().constData());
    bool complete = false;
    // Read after the program has ended, when the record must be complete: two entries in the order
    // of the requests, the discovery and then /nothing.
    const QList<QJsonObject> records = broker.records(&complete);
    QVERIFY(complete);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).value("method").toString(), QStringLiteral("GET"));
    // The target keeps the base path and the query as sent, while the query field holds "x=1"
    // without the question mark.
    QCOMPARE(records.at(0).value("target").toString(), QStringLiteral("/broker/api/discover?x=1"));
    QCOMPARE(records.at(0).value("query").toString(), QStringLiteral("x=1"));
    // Headers are stored as an array of name and value pairs, so the first of the first is a
    // header's name.
    QCOMPARE(records.at(0).value("headers").toArray().first().toArray().first().toString(),
             QStringLiteral("Host"));
    QVERIFY(records.at(1).value("monotonicMs").toDouble()
            >= records.at(0).value("monotonicMs").toDouble());
    QVERIFY(records.at(0).value("wallMs").toDouble() > 0);
}

void TestTestBrokerProgram::scriptOverridesTheProfile()
{
    QTemporaryFile script;
    QVERIFY(script.open());
    script.write(R"({"routes":[{"method":"GET","path":"/api/discover",)"
                 R"("reply":{"status":503,"headers":[["Retry-After","5"]],"body":"busy"}}]})");
    // Closing flushes the text to disk before the program reads it; the file itself stays until
    // script is destroyed.
    script.close();
    TestBrokerProcess broker;
    // This profile answers the same path with 200 in the test above, so the 503 can only come from
    // the script.
    QVERIFY2(broker.start({"--profile", "7.0", "--tls", "--script", script.fileName()}),
             qPrintable(broker.errorString()));
    QCOMPARE(broker.url().scheme(), QStringLiteral("https"));

    QNetworkRequest request(QUrl(broker.url().toString() + "/api/discover"));
    QSslConfiguration tls = request.sslConfiguration();
    // Lets the request go on with a certificate this machine does not trust; otherwise the
    // handshake could fail before any status came. The setting belongs to the request, which is
    // why get() is not used here.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(tls);
    QNetworkReply *reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    QCOMPARE(reply->rawHeader("Retry-After"), QByteArray("5"));
    QCOMPARE(reply->readAll(), QByteArray("busy"));
    reply->deleteLater();
    QVERIFY(broker.stop());
}

void TestTestBrokerProgram::badOptionsEndIt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown profile")
        << QStringList{"--profile", "4.2"} << "unknown profile \"4.2\"";
    // 70000 is above 65535, the highest port number.
    QTest::newRow("port out of range") << QStringList{"--port", "70000"} << "bad port \"70000\"";
    QTest::newRow("missing script") << QStringList{"--script", "/nonexistent/routes.json"}
                                    << "cannot read /nonexistent/routes.json";
}

void TestTestBrokerProgram::badOptionsEndIt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    TestBrokerProcess broker;
    // start() itself must report the failure, and its error must carry the program's message, such
    // as: bad port "70000".
    QVERIFY(!broker.start(arguments));
    QVERIFY2(broker.errorString().contains(message), qPrintable(broker.errorString()));
}

QTEST_GUILESS_MAIN(TestTestBrokerProgram)
#include "tst_testbrokerprogram.moc"
