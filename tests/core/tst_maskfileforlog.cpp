#include "maskfileforlog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The rows of an address under a key: the canary that is never to show, and the part of the
// address that is to stay.
void addressColumns()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("canary");
    QTest::addColumn<QString>("host");
}

void addressRow(const char *name, const char *key, const QString &address, const char *canary,
                const char *host)
{
    QTest::newRow(name) << key << address << canary << host;
}

// Each road's masked text, by the road's name.
void checkRoads(const QMap<QString, QString> &roads, const QString &canary, const QString &host)
{
    for (auto it = roads.begin(); it != roads.end(); ++it) {
        QVERIFY2(!it.value().contains(canary), qPrintable(it.key() + ": " + it.value()));
        QVERIFY2(it.value().contains(host), qPrintable(it.key() + ": " + it.value()));
    }
}

} // namespace

class TestMaskFileForLog : public QObject
{
    Q_OBJECT

private slots:
    void file_data();
    void file();
    void value_data();
    void value();
    void proxyPasswords_data();
    void proxyPasswords();
    void addressPasswords_data();
    void addressPasswords();
    void json_data();
    void json();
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
        << "args=--host h --password=*****\nurl=wss://h/p?a=*****&ticket=*****";
    QTest::newRow("a script's assignment")
        << "os.environ['SSO_TOKEN'] = 'tk1'\nexecutable = tools.findApp('remote-viewer')"
        << "os.environ['SSO_TOKEN'] = *****\nexecutable = tools.findApp('remote-viewer')";
    QTest::newRow("a name in a script's subscript")
        << "os.environ['API_KEY'] = 'k1'\nenv[\"SLVN_APIKEY\"]=\"k2\"\nenv['PWD'] = '/home/bob'"
        << "os.environ['API_KEY'] = *****\nenv[\"SLVN_APIKEY\"]=*****\nenv['PWD'] = *****";
    QTest::newRow("a quoted name before a colon")
        << "d = {'password': 'pw1', 'host': 'h'}\n{\"token\":\"t1\"}\nhost: h\n\"title\": \"D:1\""
        << "d = {'password': *****\n{\"token\":\"*****\"}\nhost: h\n\"title\": \"D:1\"";
    QTest::newRow("a name before a colon and a blank")
        << "Authorization: Bearer t1\npassword:\tpw1\nhost: h\nuser:pw\ntoken:\nnext=1"
        << "Authorization: *****\npassword:\t*****\nhost: h\nuser:pw\ntoken:\nnext=1";
    QTest::newRow("a secret's value on the next line")
        << "{\"token\":\n\n  \"t1\",\n\"host\": \"h\"}\nnext=1"
        << "{\"token\":\n\n  \"*****\",\n\"host\": \"h\"}\nnext=1";
    QTest::newRow("a secret's object on the next lines")
        << "{\"host\": \"h\", \"creds\" :\n [\"pw1\",\n \"pw2\"]}\nnext=1"
        << "{\"host\": \"h\", \"creds\" :\n *****}\nnext=1";
    QTest::newRow("an RDP file's lines")
        << "full address:s:h:3389\npassword 51:b:01000000d08c\nGatewayPassword:s:pw1\n"
           "KDCProxyName:s:u:pw2@kdc\nusername:s:bob"
        << "full address:s:h:3389\npassword 51:b:*****\nGatewayPassword:s:*****\n"
           "KDCProxyName:s:*****@kdc\nusername:s:bob";
    // the user information of a URL
    QTest::newRow("proxy with user and password") << "proxy=http://user:SECRET@host:3128"
                                                  << "proxy=http://*****@host:3128";
    QTest::newRow("an @ in the password") << "proxy=http://u:p@ss@host/x@y"
                                          << "proxy=http://*****@host/x@y";
    QTest::newRow("a user name alone") << "proxy=socks5://bob@host"
                                       << "proxy=socks5://*****@host";
    QTest::newRow("two URLs in one word") << "url=https://h/login?next=https://u:pw@i/x"
                                          << "url=https://h/login?next=*****";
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
        << "a=http://*****@proxy:3128\nb=http://*****@h\nc=http://u:123?*****\n"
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
    // any address may carry a ticket in any query item or its fragment
    QTest::newRow("query values and fragments")
        << "proxy=http://host:3128/p?x=1&flag&e=#f\nurl=http://host:3128/p?x=1#f\n"
           "note=see http://h/a?t=c1 and (wss://h/?a=b#c2)"
        << "proxy=http://host:3128/p?x=*****&*****&e=#*****\nurl=http://host:3128/p?x=*****#*****\n"
           "note=see http://h/a?t=***** and (wss://h/?a=*****#*****";
    QTest::newRow("a proxy's address whatever it holds")
        << "proxy=http://alice:Winter 2024!@proxy.corp:3128\nProxyWS = socks5://u:a b@h:1\n"
           "args=--proxy=http://u:x y@h2 --next\nHTTPS_PROXY=u:p q@h3"
        << "proxy=http://*****@proxy.corp:3128\nProxyWS = socks5://*****@h:1\n"
           "args=--proxy=http://*****@h2 --next\nHTTPS_PROXY=*****@h3";
    QTest::newRow("a secret name after a proxy's host") << "proxy=http://h:1 password=pw1"
                                                        << "proxy=http://h:1 password=*****";
    QTest::newRow("one-time codes and PINs") << "pin=1234\nsmartcard-pin=1\nOTP=2\nping=3"
                                             << "pin=*****\nsmartcard-pin=*****\nOTP=*****\nping=3";
    QTest::newRow("carriage returns and an empty last line") << "password=pw1\r\nhost=h\r\n"
                                                             << "password=*****\nhost=h\r\n";
    QTest::newRow("empty") << ""
                           << "";
    // an RDP line's type belongs to a line of that shape only, not to a value after "="
    QTest::newRow("a password holding a type")
        << "password=LEAKPW1:s:x\nsso-token=LEAKT1:i:y\njsessionid=LEAKJ1:b:z\nfull address:s:h"
        << "password=*****\nsso-token=*****\njsessionid=*****\nfull address:s:h";
    QTest::newRow("a script's dictionary, its name escaped")
        << "d = {\"\\u0070assword\": \"LEAKD1\"}\nx = 1"
        << "d = {\"\\u0070assword\": \"*****\"}\nx = 1";
    QTest::newRow("an array of objects") << "ENV=[{\"\\u0074oken\":\"LEAKE1\"}]"
                                         << "ENV=[{\"\\u0074oken\":\"*****\"}]";
    QTest::newRow("a shell's braces and tests stay")
        << "cd ${HOME}\nif [ \"$X\" = y ]; then echo {a}; fi"
        << "cd ${HOME}\nif [ \"$X\" = y ]; then echo {a}; fi";
    QTest::newRow("an address without its scheme") << "gateway=//u:LEAKS1@host:3128"
                                                   << "gateway=//*****@host:3128";
    QTest::newRow("a password holding ://") << "gateway=http://u:pa://LEAKS2@host/x"
                                            << "gateway=http://*****@host/x";
    QTest::newRow("a path parameter in free text") << "open https://h/app;sid=LEAKS3/x ok"
                                                   << "open https://h/app;sid=*****/x ok";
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
    QTest::newRow("a proxy's address, line breaks and all") << "http_proxy"
                                                            << "http://u:a\nb@h:3128"
                                                            << "http://*****@h:3128";
    QTest::newRow("a proxy's address without user information") << "proxyWS"
                                                                << "wss://h:443/ws"
                                                                << "wss://h:443/ws";
    QTest::newRow("a plain value") << "keyboard"
                                   << "de"
                                   << "de";
    QTest::newRow("a JSON object, its names escaped")
        << "SLVN_CONFIG"
        << R"({"\u0074oken":"t1","host":"h"} password=pw1)"
        << R"({"\u0074oken":"*****","host":"h"} password=*****)";
    QTest::newRow("braces without JSON") << "vm-guid"
                                         << "{3F2504E0-4F89-11D3}"
                                         << "{3F2504E0-4F89-11D3}";
}

void TestMaskFileForLog::value()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, logged);
    QCOMPARE(maskFileValueForLog(key, value), logged);
}

// Every spelling of a proxy's password that a viewer or a library sends to the proxy: the mask
// reaches it under every key and road that holds a proxy's address, and the host stays.
void TestMaskFileForLog::proxyPasswords_data()
{
    addressColumns();
    addressRow("space and !", "proxy", "http://alice:Winter 2024!c01@proxy.corp:3128", "c01",
               "@proxy.corp:3128");
    addressRow("a quote", "proxy", "http://bob:LEAK\"c02@proxy.corp:3128", "c02",
               "@proxy.corp:3128");
    addressRow("slashes", "proxy", "http://carol:12/LEAK/c03@proxy.corp:3128", "c03",
               "@proxy.corp:3128");
    addressRow("a port and a path", "proxyWS", "http://alice:2024/c04@proxy.example:3128", "c04",
               "@proxy.example:3128");
    addressRow("a slash", "proxy", "http://alice:Pa/c05@proxy.example:3128", "c05",
               "@proxy.example:3128");
    addressRow("a tab", "proxy", "http://u:a\tc06@proxy.corp:3128", "c06", "@proxy.corp:3128");
    addressRow("a no-break space", "proxy", QStringLiteral("http://u:a\u00a0c07@proxy.corp:3128"),
               "c07", "@proxy.corp:3128");
    addressRow("an ideographic space", "proxy",
               QStringLiteral("http://u:a\u3000c08@proxy.corp:3128"), "c08", "@proxy.corp:3128");
    addressRow("<", "proxy", "http://u:a<c09@proxy.corp:3128", "c09", "@proxy.corp:3128");
    addressRow(">", "proxy", "http://u:a>c10@proxy.corp:3128", "c10", "@proxy.corp:3128");
    addressRow("{", "proxy", "http://u:a{c11@proxy.corp:3128", "c11", "@proxy.corp:3128");
    addressRow("}", "proxy", "http://u:a}c12@proxy.corp:3128", "c12", "@proxy.corp:3128");
    addressRow("a backtick", "proxy", "http://u:a`c13@proxy.corp:3128", "c13", "@proxy.corp:3128");
    addressRow("no scheme", "proxy", "alice:pw c14@host", "c14", "@host");
    addressRow("an @", "ALL_PROXY", "socks5://bob:a@c15@proxy:1080/", "c15", "@proxy:1080/");
    addressRow("? and #", "https_proxy", "http://u:a?b#c16@proxy.corp:3128", "c16",
               "@proxy.corp:3128");
    addressRow("a user alone", "http_proxy", "http://c17@proxy.corp:3128", "c17",
               "@proxy.corp:3128");
    addressRow("a ticket in the query", "proxyWS", "wss://proxy.corp/ws?t=c18", "c18",
               "proxy.corp/ws?t=");
    addressRow("an @ after the host's /", "proxy", "http://u:p/q@r@c19@proxy.corp", "c19",
               "@proxy.corp");
    // an "@" in the query or the fragment is the query's: the gateway's host stays
    addressRow("an @ in the query", "proxy", "wss://gw.example:443/ws?user=bob@corp.example&t=c20",
               "c20", "wss://gw.example:443/ws?user=");
    addressRow("the query's value with an @", "proxyWS",
               "wss://gw.example:443/ws?user=c21@corp.example", "c21",
               "wss://gw.example:443/ws?user=");
    addressRow("an @ in the fragment", "proxy", "wss://gw.example/ws#c22@corp.example", "c22",
               "wss://gw.example/ws#");
    addressRow("an @ in a query without a path", "https_proxy",
               "http://gw.example:8080?a=c23@b&t=1", "c23", "http://gw.example:8080?a=");
}

void TestMaskFileForLog::proxyPasswords()
{
    QFETCH(QString, key);
    QFETCH(QString, address);
    QFETCH(QString, canary);
    QFETCH(QString, host);
    QVERIFY(address.contains(canary));
    const QString json = QString::fromUtf8(
        QJsonDocument(QJsonObject{{key, address}}).toJson(QJsonDocument::Compact));
    const QMap<QString, QString> roads{
        {"file line", maskFileForLog(key + QLatin1Char('=') + address + "\nhost=h")},
        {"file value", maskFileValueForLog(key, address)},
        {"address", maskProxyForLog(address)},
        {"JSON", maskJsonForLog(json)},
    };
    checkRoads(roads, canary, host);
}

// An address under any key is read as one: its password may hold a space, its query and fragment
// a ticket.
void TestMaskFileForLog::addressPasswords_data()
{
    addressColumns();
    addressRow("a gateway", "gateway", "http://u:Win 21c31@host", "c31", "http://*****@host");
    addressRow("a URL", "url", "https://u:Win c32@h.example/p", "c32", "https://*****@h.example/p");
    addressRow("the environment's broker", "SLVN_VDI_URL",
               "https://alice:Win 05c33@broker.example:8443", "c33",
               "https://*****@broker.example:8443");
    addressRow("a record's detail", "detail", "http://u:Xc34@h", "c34", "http://*****@h");
    addressRow("a quoted address", "link", "\"https://u:a b c35@h\"", "c35", "\"https://*****@h");
    addressRow("a ticket in the query", "url", "https://h.example/login?code=c36&state=s", "c36",
               "https://h.example/login?code=*****&state=*****");
    addressRow("a ticket in the fragment", "url", "https://h.example/cb#access_token=c37", "c37",
               "https://h.example/cb#*****");
    addressRow("an @ in the query", "url", "https://h.example:443/p?u=c38@corp.example", "c38",
               "https://h.example:443/p?u=*****");
}

void TestMaskFileForLog::addressPasswords()
{
    QFETCH(QString, key);
    QFETCH(QString, address);
    QFETCH(QString, canary);
    QFETCH(QString, host);
    QVERIFY(address.contains(canary));
    const QMap<QString, QString> roads{
        {"file line", maskFileForLog(key + QLatin1Char('=') + address + "\nhost=h")},
        {"file line with spaces", maskFileForLog(key + QStringLiteral(" = ") + address)},
        {"file value", maskFileValueForLog(key, address)},
    };
    checkRoads(roads, canary, host);
}

void TestMaskFileForLog::json_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("wholeKeys");
    QTest::addColumn<QString>("logged");

    QTest::newRow("secret names")
        << R"({"password":"p1","otp":"1","pin":"2","token":"t","a":"b"})" << QStringList()
        << R"({"password":"*****","otp":"*****","pin":"*****","token":"*****","a":"b"})";
    QTest::newRow("a number under a secret name")
        << R"({"pin": 1234, "ping": 5})" << QStringList() << R"({"pin": *****, "ping": 5})";
    QTest::newRow("escaped quotes and slashes")
        << R"({"kerberos_ticket":"a\"b\\","proxy":"http:\/\/u:p\"q@h:1"})" << QStringList()
        << R"({"kerberos_ticket":"*****","proxy":"http://*****@h:1"})";
    QTest::newRow("a record's own secrets")
        << R"({"result":"script","proxy":"wss://h/p"})" << QStringList{"result", "proxy"}
        << R"({"result":"*****","proxy":"*****"})";
    QTest::newRow("a record's own secrets in a body that is no JSON")
        << "Body: result=\"script\"\nBody: proxy=wss://h/T1/p" << QStringList{"result", "proxy"}
        << "Body: result=*****\nBody: proxy=*****";
    QTest::newRow("empty values stay")
        << R"({"password":""})" << QStringList() << R"({"password":""})";
    QTest::newRow("JSON in an array inside a string")
        << R"({"data":"[{\"\\u0074oken\":\"t1\"}]"})" << QStringList()
        << R"({"data":"[{\"\\u0074oken\":\"*****\"}]"})";
    QTest::newRow("JSON after text inside a string")
        << R"({"data":"Body: {\"\\u0074oken\":\"t1\"}"})" << QStringList()
        << R"({"data":"Body: {\"\\u0074oken\":\"*****\"}"})";
    QTest::newRow("a body that is no JSON")
        << "URL: https://h/login\nBody: login=u&password=P1" << QStringList()
        << "URL: https://h/login\nBody: login=u&password=*****";
    QTest::newRow("text after JSON") << R"(Body: {"a":1} trailing password=P2)" << QStringList()
                                     << R"(Body: {"a":1} trailing password=*****)";
    QTest::newRow("a value after a secret name in free text")
        << R"(token={"a":"T1"} pin="P3" x)" << QStringList() << R"(token=***** pin=*****)";
    // support reads the authenticator, its domain and the flags
    QTest::newRow("what holds no secret stays")
        << R"({"auth":"ldap-corp","use_otp":true,"pin":null,"otp":false,"password":"P4"})"
        << QStringList()
        << R"({"auth":"ldap-corp","use_otp":true,"pin":null,"otp":false,"password":"*****"})";
    QTest::newRow("a connection's authenticator")
        << R"({"auth":{"auth":"corp","domain_name":"corp.example","token":"T2"}})" << QStringList()
        << R"({"auth":{"auth":"corp","domain_name":"corp.example","token":"*****"}})";
    QTest::newRow("JSON inside a string, its names escaped")
        << R"({"data":"{\"\\u0074oken\":\"t1\"}","a":"b"})" << QStringList()
        << R"({"data":"{\"\\u0074oken\":\"*****\"}","a":"b"})";
}

void TestMaskFileForLog::json()
{
    QFETCH(QString, text);
    QFETCH(QStringList, wholeKeys);
    QFETCH(QString, logged);
    QCOMPARE(maskJsonForLog(text, wholeKeys), logged);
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
        // proxies' addresses, one in another's
        QStringLiteral("proxy=") + QStringLiteral("a@/").repeated(size / 3),
        QStringLiteral("proxy=a ").repeated(size / 8) + QLatin1Char('@'),
        QStringLiteral("proxy=http://h/proxy=").repeated(size / 21) + QLatin1Char('@'),
        QStringLiteral("proxy=h?") + QStringLiteral("a=b&").repeated(size / 4),
        // queries of many items, an "@" in each
        QStringLiteral("proxy=wss://gw:443/ws?") + QStringLiteral("u=b@c&").repeated(size / 6),
        QStringLiteral("url=https://h/?") + QStringLiteral("a=1&").repeated(size / 4),
        QStringLiteral("see http://h/?") + QStringLiteral("a=http://h/?b@").repeated(size / 14),
        QStringLiteral("http://h:1?").repeated(size / 11) + QLatin1Char('@'),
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
