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
        << "https://*****@[::1]:8080/a b/c?k=*****&*****&empty=#*****";
    QTest::newRow("no query, no fragment") << "https://broker.example:8443/web/login/final"
                                           << "https://broker.example:8443/web/login/final";
    QTest::newRow("empty query and fragment marks stay empty") << "http://127.0.0.1:1234/p?#"
                                                               << "http://127.0.0.1:1234/p?#";
    QTest::newRow("empty address") << ""
                                   << "";
    // an address that Qt cannot read is not shown in part
    QTest::newRow("invalid address") << "http://bro ker.example/?code=c-1"
                                     << "*****";
    QTest::newRow("password holding ://") << "http://u:pa://LEAKss@host/x"
                                          << "*****";
    // the agent's WebSocket address and a login page's redirect, as brokers send them
    QTest::newRow("agent address, a bare item")
        << "wss://wsu:WSPW@127.0.0.1:1/ws?token=WSTOK&BARE#FRAG"
        << "wss://*****@127.0.0.1:1/ws?token=*****&*****#*****";
    QTest::newRow("redirect with code and state")
        << "https://127.0.0.1:8443/cb?code=CODE1&state=STATE1"
        << "https://127.0.0.1:8443/cb?code=*****&state=*****";
    QTest::newRow("a bare query item") << "https://h.example/open?SECRET1"
                                       << "https://h.example/open?*****";
    QTest::newRow("path parameters")
        << "https://h.example/app;sid=SECRET2/page;x=1;SECRET3?a=b"
        << "https://h.example/app;sid=*****/page;x=*****;*****?a=*****";
    // a secret's name in the path hides the rest of it, as in any text
    QTest::newRow("a session's path parameter") << "https://h.example/app;jsessionid=SECRET4/page"
                                                << "https://h.example/app;jsessionid=*****";
}

void TestMaskUrlForLog::mask()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    QCOMPARE(maskUrlForLog(QUrl(url)), logged);
}

QTEST_GUILESS_MAIN(TestMaskUrlForLog)
#include "tst_maskurlforlog.moc"
