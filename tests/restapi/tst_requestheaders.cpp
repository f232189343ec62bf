#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

class TestRequestHeaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void operations_data();
    void operations();
    void keepsOtherHeaders();
    void userAgent();
    void acceptLanguage_data();
    void acceptLanguage();
    void setLastAggregator();
    void getLastAggregator_data();
    void getLastAggregator();
};

void TestRequestHeaders::initTestCase()
{
    QCoreApplication::setApplicationName("Selvarine Client");
    QCoreApplication::setApplicationVersion(QStringLiteral(SLVN_CLIENT_VERSION));
}

void TestRequestHeaders::init()
{
    QLocale::setDefault(QLocale::c());
}

void TestRequestHeaders::operations_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<QString>("contentType");

    const QString json = QStringLiteral("application/json; charset=utf-8");
    QTest::newRow("HEAD") << int(NetworkRequest::HEAD) << QByteArray() << QString();
    QTest::newRow("GET") << int(NetworkRequest::GET) << QByteArray("application/json") << QString();
    QTest::newRow("PUT") << int(NetworkRequest::PUT) << QByteArray() << json;
    QTest::newRow("POST") << int(NetworkRequest::POST) << QByteArray() << json;
    QTest::newRow("PATCH") << int(NetworkRequest::PATCH) << QByteArray("application/json") << json;
    QTest::newRow("DELETE") << int(NetworkRequest::DELETE) << QByteArray() << QString();
    QTest::newRow("outside the table") << 7 << QByteArray() << QString();
}

void TestRequestHeaders::operations()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, accept);
    QFETCH(QString, contentType);

    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::Operation(operation), params);

    QCOMPARE(int(params.operation), operation);
    QCOMPARE(params.rawHeaders.contains("Accept"), !accept.isEmpty());
    QCOMPARE(params.rawHeaders.value("Accept"), accept);
    QCOMPARE(params.headers.contains(QNetworkRequest::ContentTypeHeader), !contentType.isEmpty());
    QCOMPARE(params.headers.value(QNetworkRequest::ContentTypeHeader).toString(), contentType);
    QCOMPARE(params.headers.value(QNetworkRequest::UserAgentHeader).toString(),
             SelvarineRestApi_getUserAgent());
    QCOMPARE(params.rawHeaders.value("Accept-Language"), QByteArray("en,*"));
}

void TestRequestHeaders::keepsOtherHeaders()
{
    NetworkRequest::Params params;
    params.rawHeaders.insert("Accept", "text/html");
    params.rawHeaders.insert("X-Custom", "kept");
    params.headers.insert(QNetworkRequest::UserAgentHeader, "old");
    SelvarineRestApi_setup(NetworkRequest::POST, params);
    // POST does not touch Accept; the User-Agent is always replaced.
    QCOMPARE(params.rawHeaders.value("Accept"), QByteArray("text/html"));
    QCOMPARE(params.rawHeaders.value("X-Custom"), QByteArray("kept"));
    QCOMPARE(params.headers.value(QNetworkRequest::UserAgentHeader).toString(),
             SelvarineRestApi_getUserAgent());

    SelvarineRestApi_setup(NetworkRequest::GET, params);
    QCOMPARE(params.rawHeaders.value("Accept"), QByteArray("application/json"));
    QCOMPARE(int(params.operation), int(NetworkRequest::GET));
}

void TestRequestHeaders::userAgent()
{
    QCOMPARE(SelvarineRestApi_getUserAgent(),
             QStringLiteral("Mozilla/5.0 (Mac os x) AppleWebKit/537.21 (KHTML, like Gecko) "
                            "Selvarine Client/" SLVN_CLIENT_VERSION " (QtWebKitWidgets)"));
    QCOMPARE(SelvarineRestApi_getOS(), QStringLiteral("Mac os x"));

    // Rebuilt on every call, and the names are put in literally.
    QCoreApplication::setApplicationName("{VERSION}");
    QCoreApplication::setApplicationVersion("1.2");
    QCOMPARE(SelvarineRestApi_getUserAgent(),
             QStringLiteral("Mozilla/5.0 (Mac os x) AppleWebKit/537.21 (KHTML, like Gecko) "
                            "1.2/1.2 (QtWebKitWidgets)"));
    QCoreApplication::setApplicationName("Selvarine Client");
    QCoreApplication::setApplicationVersion(QStringLiteral(SLVN_CLIENT_VERSION));
}

void TestRequestHeaders::acceptLanguage_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ru_RU") << QLocale("ru_RU") << QByteArray("ru-RU,ru,en,*");
    QTest::newRow("de_CH") << QLocale("de_CH") << QByteArray("de-CH,de,en,*");
    QTest::newRow("en_US") << QLocale("en_US") << QByteArray("en-US,en,*");
    QTest::newRow("en_GB") << QLocale("en_GB") << QByteArray("en-GB,en,*");
    QTest::newRow("C") << QLocale::c() << QByteArray("en,*");
}

void TestRequestHeaders::acceptLanguage()
{
    QFETCH(QLocale, locale);
    QFETCH(QByteArray, expected);

    QLocale::setDefault(locale);
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::GET, params);
    QCOMPARE(params.rawHeaders.value("Accept-Language"), expected);
}

void TestRequestHeaders::setLastAggregator()
{
    QMap<QByteArray, QByteArray> headers;
    QVERIFY(!SelvarineRestApi::Header::setLastAggregator(headers, QString()));
    QVERIFY(!headers.contains("Last-Aggregator"));
    QVERIFY(headers.isEmpty());

    QVERIFY(SelvarineRestApi::Header::setLastAggregator(headers, QStringLiteral("agg-ü1")));
    QCOMPARE(headers.value("Last-Aggregator"), QStringLiteral("agg-ü1").toUtf8());
    QVERIFY(SelvarineRestApi::Header::setLastAggregator(headers, QStringLiteral("agg-2")));
    QCOMPARE(headers.value("Last-Aggregator"), QByteArray("agg-2"));
    QCOMPARE(headers.size(), 1);

    QVERIFY(!SelvarineRestApi::Header::setLastAggregator(headers, QString()));
    QCOMPARE(headers.value("Last-Aggregator"), QByteArray("agg-2"));
    QCOMPARE(QByteArray(SelvarineRestApi::Header::Last_Aggregator), QByteArray("Last-Aggregator"));
}

void TestRequestHeaders::getLastAggregator_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("value") << true << QStringLiteral("node-ä").toUtf8() << QStringLiteral("node-ä");
    QTest::newRow("present but empty") << true << QByteArray() << QString();
    QTest::newRow("absent") << false << QByteArray() << QString();
}

void TestRequestHeaders::getLastAggregator()
{
    QFETCH(bool, send);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    TestReply reply = TestReply::json("{}");
    if (send)
        reply.header("last-aggregator", value);
    broker.addRoute("GET", "/x", reply);

    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> networkReply(manager.get(QNetworkRequest(broker.url("/x"))));
    QTRY_VERIFY(networkReply->isFinished());

    bool found = !send;
    QCOMPARE(SelvarineRestApi::Header::getLastAggregator(networkReply.data(), &found), expected);
    QCOMPARE(found, send);
    QCOMPARE(SelvarineRestApi::Header::getLastAggregator(networkReply.data()), expected);

    found = true;
    QVERIFY(SelvarineRestApi::Header::getLastAggregator(nullptr, &found).isEmpty());
    QVERIFY(!found);
}

QTEST_GUILESS_MAIN(TestRequestHeaders)
#include "tst_requestheaders.moc"
