#include "commandline.h"
#include "environment.h"
#include "localization.h"

#include <QtTest>

// The two URL records read what a clicked link, the command line and DNS hand the client; the
// start-up and the broker search act on their error codes, so each code is pinned here.

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void workplaceUrl_data();
    void workplaceUrl();
    void serverUrl_data();
    void serverUrl();
    void errorTextFollowsTheLanguage();
    void valuesAndBothReadings();
    void environmentReadsAtEachCall();
};

void TestCommandLine::workplaceUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("siteUri");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("scrambler");
    QTest::addColumn<QStringList>("apiVersions");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("canBeWorkplaceUrl");

    const QStringList none;
    QTest::newRow("full")
        << "daass://host:8443/site/T123/S456?api_versions=4.0,6.1,,5.0&site_uri=portal" << 0 << ""
        << "https"
        << "host"
        << "site"
        << "/portal"
        << "T123"
        << "S456" << QStringList{"6.1", "5.0", "4.0"} << 8443 << true;
    QTest::newRow("no path pieces") << "daas://host/T/S" << 0 << ""
                                    << "http"
                                    << "host"
                                    << ""
                                    << ""
                                    << "T"
                                    << "S" << none << -1 << true;
    QTest::newRow("trailing slash") << "daas://host/T/S/" << 0 << ""
                                    << "http"
                                    << "host"
                                    << ""
                                    << ""
                                    << "T"
                                    << "S" << none << -1 << true;
    QTest::newRow("upper-case scheme, deep path")
        << "DAASS://Broker.Test/a/b/T/S?site_uri=/vdi" << 0 << ""
        << "https"
        << "broker.test"
        << "a/b"
        << "/vdi"
        << "T"
        << "S" << none << -1 << true;
    QTest::newRow("percent-encoded host and site")
        << "daas://bro%6Ber.test/T/S?site_uri=%2Fmy%20site" << 0 << ""
        << "http"
        << "broker.test"
        << ""
        << "/my site"
        << "T"
        << "S" << none << -1 << true;
    QTest::newRow("api versions with empty pieces")
        << "daas://h/T/S?api_versions=,,5,,6.0.1,5.0," << 0 << ""
        << "http"
        << "h"
        << ""
        << ""
        << "T"
        << "S" << QStringList{"6.0.1", "5", "5.0"} << -1 << true;
    QTest::newRow("one piece") << "daas://host/S" << 6 << "Wrong path."
                               << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << "" << none << -1 << true;
    QTest::newRow("empty ticket") << "daas://host//S" << 6 << "Wrong path."
                                  << ""
                                  << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "" << none << -1 << true;
    QTest::newRow("no path") << "daas://host" << 5 << "Path is not set."
                             << ""
                             << ""
                             << ""
                             << ""
                             << ""
                             << "" << none << -1 << true;
    QTest::newRow("no host") << "daas:///T/S" << 4 << "Host is not set."
                             << ""
                             << ""
                             << ""
                             << ""
                             << ""
                             << "" << none << -1 << true;
    QTest::newRow("server scheme") << "https://host" << 3 << "Unsupported scheme \"https\"."
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "" << none << -1 << false;
    QTest::newRow("no scheme") << "host/path" << 2 << "Scheme is not set."
                               << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << "" << none << -1 << false;
    QTest::newRow("invalid") << "daas://ho st:99999/T/S" << 1 << "Invalid format."
                             << ""
                             << ""
                             << ""
                             << ""
                             << ""
                             << "" << none << -1 << false;
    QTest::newRow("empty") << "" << 1 << "Invalid format."
                           << ""
                           << ""
                           << ""
                           << ""
                           << ""
                           << "" << none << -1 << false;
}

void TestCommandLine::workplaceUrl()
{
    QFETCH(QString, text);
    QFETCH(int, error);

    const CommandLine::UrlWorkplace record = CommandLine::UrlWorkplace::parse(text);
    QCOMPARE(record.text, text);
    QCOMPARE(record.error, error);
    QTEST(record.errorText.noTr(), "errorText");
    // the detail is the text itself, with every error and only then
    QCOMPARE(record.detail.noTr(), error ? text : QString());
    QTEST(record.scheme, "scheme");
    QTEST(record.host, "host");
    QTEST(record.path, "path");
    QTEST(record.siteUri, "siteUri");
    QTEST(record.ticket, "ticket");
    QTEST(record.scrambler, "scrambler");
    QTEST(record.apiVersions, "apiVersions");
    if (error == 0)
        QTEST(record.url.port(), "port");
    QTEST(record.canBeWorkplaceUrl(), "canBeWorkplaceUrl");
}

void TestCommandLine::serverUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("https") << "https://host" << 0 << "";
    QTest::newRow("http with port and path") << "http://broker.test:8080/vdi" << 0 << "";
    QTest::newRow("scheme in any case") << "HTTPS://host" << 0 << "";
    QTest::newRow("encoded host") << "https://bro%6Ber.test" << 0 << "";
    QTest::newRow("no host") << "https://" << 4 << "Host is not set.";
    QTest::newRow("workplace scheme") << "daas://host/T/S" << 3 << "Unsupported scheme \"daas\".";
    QTest::newRow("ftp") << "ftp://host" << 3 << "Unsupported scheme \"ftp\".";
    QTest::newRow("no scheme") << "host/path" << 2 << "Scheme is not set.";
    QTest::newRow("bad port") << "https://host:99999" << 1 << "Invalid format.";
    QTest::newRow("empty") << "" << 1 << "Invalid format.";
}

void TestCommandLine::serverUrl()
{
    QFETCH(QString, text);
    QFETCH(int, error);

    const CommandLine::UrlServer record = CommandLine::UrlServer::parse(text);
    QCOMPARE(record.text, text);
    QCOMPARE(record.error, error);
    QTEST(record.errorText.noTr(), "errorText");
    QCOMPARE(record.detail.noTr(), error ? text : QString());
    QCOMPARE(record.url, QUrl(text, QUrl::TolerantMode));
}

void TestCommandLine::errorTextFollowsTheLanguage()
{
    Localization::getInstance()->init();
    Localization::getInstance()->registerInfo({QStringLiteral("en"), QStringLiteral("English"),
                                               QStringLiteral(":/translations/client-qt_en.qm")});
    Localization::getInstance()->registerInfo({QStringLiteral("ru"), QStringLiteral("Русский"),
                                               QStringLiteral(":/translations/client-qt_ru.qm")});
    const CommandLine::UrlServer record = CommandLine::UrlServer::parse(QStringLiteral("ftp://h"));
    QVERIFY(Localization::getInstance()->load(QStringLiteral("ru")));
    QCOMPARE(record.errorText.tr(), QStringLiteral("Неподдерживаемая схема \"ftp\"."));
    // the detail is the user's own text in every language
    QCOMPARE(record.detail.tr(), QStringLiteral("ftp://h"));
    QVERIFY(Localization::getInstance()->load(QStringLiteral("en")));
    QCOMPARE(record.errorText.tr(), QStringLiteral("Unsupported scheme \"ftp\"."));
}

void TestCommandLine::valuesAndBothReadings()
{
    const CommandLine empty;
    QVERIFY(empty.getUserName().isEmpty());
    QCOMPARE(empty.getUrlServer().error, -1);
    QCOMPARE(empty.getUrlWorkplace().error, -1);
    QVERIFY(!empty.getUrlWorkplace().canBeWorkplaceUrl());

    const CommandLine line(QStringLiteral("ldap"), QStringLiteral("anna"),
                           QStringLiteral("canary-pw-1c2d"), QStringLiteral("Office"),
                           QStringLiteral("RDP"), QStringLiteral("daas://broker.test/T/S"));
    QCOMPARE(line.getUserAuth(), QStringLiteral("ldap"));
    QCOMPARE(line.getUserName(), QStringLiteral("anna"));
    QCOMPARE(line.getUserPassword(), QStringLiteral("canary-pw-1c2d"));
    QCOMPARE(line.getWorkplaceName(), QStringLiteral("Office"));
    QCOMPARE(line.getProtocol(), QStringLiteral("RDP"));
    // one argument, read both ways
    QCOMPARE(line.getUrlWorkplace().error, 0);
    QCOMPARE(line.getUrlServer().error, 3);
    QCOMPARE(line.getUrlServer().text, QStringLiteral("daas://broker.test/T/S"));
}

void TestCommandLine::environmentReadsAtEachCall()
{
    qunsetenv("SLVN_VDI_URL");
    QVERIFY(Environment::getUrl().isNull());
    qputenv("SLVN_VDI_URL", "https://one.test");
    QCOMPARE(Environment::getUrl(), QStringLiteral("https://one.test"));
    qputenv("SLVN_VDI_URL", "https://two.test");
    QCOMPARE(Environment::getUrl(), QStringLiteral("https://two.test"));
    qputenv("SLVN_USER_AUTH", "a");
    qputenv("SLVN_USER_NAME", "n");
    qputenv("SLVN_USER_PASSWORD", "p");
    QCOMPARE(Environment::getAuth() + Environment::getUsername() + Environment::getPassword(),
             QStringLiteral("anp"));
    qunsetenv("SLVN_USER_PASSWORD");
    QVERIFY(Environment::getPassword().isNull());
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
