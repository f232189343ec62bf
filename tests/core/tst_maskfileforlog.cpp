#include "maskfileforlog.h"

#include <QtTest>

class TestMaskFileForLog : public QObject
{
    Q_OBJECT

private slots:
    void file_data();
    void file();
    void value_data();
    void value();
    void longLinesStayLinear();
};

void TestMaskFileForLog::file_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");

    // remote-viewer's ".vv" keys, its "[ovirt]" section among them
    QTest::newRow("password") << "[virt-viewer]\npassword=pw1\nhost=h"
                              << "[virt-viewer]\npassword=*****\nhost=h";
    QTest::newRow("sso-token and jsessionid")
        << "[ovirt]\nsso-token=t1\njsessionid=j1\nvm-guid=g"
        << "[ovirt]\nsso-token=*****\njsessionid=*****\nvm-guid=g";
    QTest::newRow("a key in any case") << "Password=pw1\nSSO-TOKEN=t1"
                                       << "Password=*****\nSSO-TOKEN=*****";
    QTest::newRow("a key that ends in a secret name")
        << "credentials-password=pw1\nreconnectToken=t1"
        << "credentials-password=*****\nreconnectToken=*****";
    QTest::newRow("nothing to hide") << "password=\ntitle=Desk"
                                     << "password=\ntitle=Desk";
    QTest::newRow("spaces around the equals sign")
        << "[section_1]\nproxy = wss://h/p\nticket = tk1\nGUSID = G-1"
        << "[section_1]\nproxy = wss://h/p\nticket = *****\nGUSID = G-1";
    QTest::newRow("two secrets on a line, up to its end") << "password=a password=b tail\nnext=1"
                                                          << "password=*****\nnext=1";
    QTest::newRow("a secret name inside a value")
        << "args=--host h --password=pw1\nurl=wss://h/p?a=1&ticket=tk1"
        << "args=--host h --password=*****\nurl=wss://h/p?a=1&ticket=*****";
    QTest::newRow("a script's assignment")
        << "os.environ['SSO_TOKEN'] = 'tk1'\nexecutable = tools.findApp('remote-viewer')"
        << "os.environ['SSO_TOKEN'] = *****\nexecutable = tools.findApp('remote-viewer')";
    // the user information of a URL
    QTest::newRow("proxy with user and password") << "proxy=http://user:SECRET@host:3128"
                                                  << "proxy=http://*****@host:3128";
    QTest::newRow("an @ in the password") << "proxy=http://u:p@ss@host/x@y"
                                          << "proxy=http://*****@host/x@y";
    QTest::newRow("a user name alone") << "proxy=socks5://bob@host"
                                       << "proxy=socks5://*****@host";
    QTest::newRow("two URLs in one word") << "url=https://h/login?next=https://u:pw@i/x"
                                          << "url=https://h/login?next=https://*****@i/x";
    QTest::newRow("URLs among words") << "note=see http://a:b@h1 and \"ftp://c:d@h2\"\n"
                                      << "note=see http://*****@h1 and \"ftp://*****@h2\"\n";
    // user information may hold "!$&'()*+,;=" as they are
    QTest::newRow("sub-delimiters in the password")
        << "proxy=http://user:p=w;x,y(1)'z@host:3128\nnext=http://a:b=c@h"
        << "proxy=http://*****@host:3128\nnext=http://*****@h";
    QTest::newRow("an equals sign in a password without a scheme")
        << "proxy=user:p=w@host:3128\nproxy = u:a;b@h"
        << "proxy=*****@host:3128\nproxy = *****@h";
    // a "/", "?" or "#" ends the authority, but a viewer may read it as the password's
    QTest::newRow("a slash in the password")
        << "proxy=http://user:pa/ss@host:3128\nnext=http://u:a/b@c@h/x@y\nbare=user:pa/ss@h:3128"
        << "proxy=http://*****@host:3128\nnext=http://*****@h/x@y\nbare=*****@h:3128";
    QTest::newRow("a password that reads as a port and a path")
        << "a=http://alice:2024/Winter@proxy:3128\nb=http://u:/pw@h\nc=http://u:123?x@h/p\n"
           "d=http://host:8080/~bob@x"
        << "a=http://*****@proxy:3128\nb=http://*****@h\nc=http://*****@h/p\n"
           "d=http://*****@x";
    QTest::newRow("an @ in a path stays")
        << "v6=http://[::1]/a@b\npath=/srv/a:b/c@d\nh=http://h/a:b@c\ndeep=http://h:1/a/b@c\n"
           "e=http://h:1/a@b:x\nurl=host:8080/~bob@x\nscp=bob@host:/srv/a@b\n"
           "drive=drivestoredirect:s:/home/bob@corp/x\nwin=C:/Users/bob@corp"
        << "v6=http://[::1]/a@b\npath=/srv/a:b/c@d\nh=http://h/a:b@c\ndeep=http://h:1/a/b@c\n"
           "e=http://h:1/a@b:x\nurl=host:8080/~bob@x\nscp=bob@host:/srv/a@b\n"
           "drive=drivestoredirect:s:/home/bob@corp/x\nwin=C:/Users/bob@corp";
    QTest::newRow("a URL in a script's string") << "os.environ['PROXY'] = 'http://u:p=w@h:3128'"
                                                << "os.environ['PROXY'] = 'http://*****@h:3128'";
    QTest::newRow("a proxy without a scheme") << "proxy=user:SECRET@host:3128"
                                              << "proxy=*****@host:3128";
    QTest::newRow("an e-mail address stays") << "username=bob@corp.example"
                                             << "username=bob@corp.example";
    QTest::newRow("a URL without user information stays") << "proxy=http://host:3128/p?x=1#f"
                                                          << "proxy=http://host:3128/p?x=1#f";
    QTest::newRow("carriage returns and an empty last line") << "password=pw1\r\nhost=h\r\n"
                                                             << "password=*****\nhost=h\r\n";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMaskFileForLog::file()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(maskFileForLog(text), logged);
}

void TestMaskFileForLog::value_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("logged");

    QTest::newRow("a secret key") << "session_token"
                                  << "tk1"
                                  << "*****";
    QTest::newRow("a secret key without a value") << "password"
                                                  << ""
                                                  << "";
    QTest::newRow("a URL's user information") << "server"
                                              << "https://u:pw@h/x"
                                              << "https://*****@h/x";
    QTest::newRow("a plain value") << "keyboard"
                                   << "de"
                                   << "de";
}

void TestMaskFileForLog::value()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, logged);
    QCOMPARE(maskFileValueForLog(key, value), logged);
}

// A broker's file is read on the window's thread: no line of it may cost more than its length.
void TestMaskFileForLog::longLinesStayLinear()
{
    const int size = 1 << 20;
    const QStringList lines{
        QString(size, QLatin1Char('a')) + QStringLiteral("=x"),
        QStringLiteral("a=").repeated(size / 2),
        QString(size, QLatin1Char('@')),
        QStringLiteral("http://").repeated(size / 7) + QLatin1Char('@'),
        QStringLiteral("a:").repeated(size / 2) + QLatin1Char('@'),
        // passwords cut by a "/"
        QStringLiteral("http://a:b/").repeated(size / 11) + QLatin1Char('@'),
        QStringLiteral("http://a:b/c@").repeated(size / 12),
        QStringLiteral("http://a:1/").repeated(size / 11) + QStringLiteral("@h"),
        QStringLiteral("password=") + QString(size, QLatin1Char('=')),
    };
    for (const QString &line : lines) {
        QElapsedTimer timer;
        timer.start();
        const QString masked = maskFileForLog(line);
        QVERIFY(!masked.isEmpty());
        // a quadratic scan of a MiB takes minutes; a linear one well under a second, busy or not
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    }
}

QTEST_APPLESS_MAIN(TestMaskFileForLog)
#include "tst_maskfileforlog.moc"
