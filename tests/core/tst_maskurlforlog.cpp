#include "maskurlforlog.h"

#include <QUrl>
#include <QtTest>

class TestMaskUrlForLog : public QObject
{
    Q_OBJECT

private slots:
    void mask_data();
    void mask();
};

void TestMaskUrlForLog::mask_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");

    QTest::newRow("user and password") << "https://alice:s3cret@broker.example:8443/login"
                                       << "https://*****@broker.example:8443/login";
    QTest::newRow("password without user") << "http://:s3cret@broker.example/"
                                           << "http://*****@broker.example/";
    QTest::newRow("query items with a repeated key")
        << "https://idp.example/cb?code=c-1&state=s-2&code=c-3"
        << "https://idp.example/cb?code=*****&state=*****&code=*****";
    QTest::newRow("percent-encoded value")
        << "https://idp.example/auth?redirect_uri=https%3A%2F%2Fb.example%2Fdone%3Fa%3D1&x=%26%3D"
        << "https://idp.example/auth?redirect_uri=*****&x=*****";
    QTest::newRow("fragment") << "https://idp.example/cb#access_token=t-9&state=s"
                              << "https://idp.example/cb#*****";
    QTest::newRow("everything at once")
        << "https://u:p@[::1]:8080/a%20b/c?k=v&flag&empty=#frag"
        << "https://*****@[::1]:8080/a b/c?k=*****&flag&empty=#*****";
    QTest::newRow("no query, no fragment") << "https://broker.example:8443/web/login/final"
                                           << "https://broker.example:8443/web/login/final";
    QTest::newRow("empty query and fragment marks stay empty") << "http://127.0.0.1:1234/p?#"
                                                               << "http://127.0.0.1:1234/p?#";
    QTest::newRow("empty address") << ""
                                   << "";
    QTest::newRow("invalid address hides its query") << "http://bro ker.example/?code=c-1"
                                                     << "http:///?code=*****";
}

void TestMaskUrlForLog::mask()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    QCOMPARE(maskUrlForLog(QUrl(url)), logged);
}

QTEST_GUILESS_MAIN(TestMaskUrlForLog)
#include "tst_maskurlforlog.moc"
