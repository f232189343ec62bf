#include "jsonmasker.h"
#include "maskfileforlog.h"

#include <QtTest>

class TestJsonMasker : public QObject
{
    Q_OBJECT

private slots:
    void logged_data();
    void logged();
    void valueRule();
    void urlsUnderAnyKey_data();
    void urlsUnderAnyKey();
};

void TestJsonMasker::logged_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("wholeKeys");
    QTest::addColumn<QString>("logged");

    const QStringList none;
    const auto row = [](const char *name, const QString &text, const QString &logged,
                        const QStringList &wholeKeys = {}) {
        QTest::newRow(name) << text << wholeKeys << logged;
    };

    // strings of any length before the secret
    for (const int length : {22000, 1 << 20}) {
        const QString pad(length, QLatin1Char('a'));
        row(qPrintable(QStringLiteral("a secret after %1 characters").arg(length)),
            R"({"motd":")" + pad + R"(","token":"canary-t1"})",
            R"({"motd":")" + pad + R"(","token":"*****"})");
    }
    const QString escapes = QString("\\\"\\\\\\u0041\\n").repeated(10000);
    row("a secret after long escaped strings",
        R"({"a":")" + escapes + R"(","b":")" + escapes + R"(","password":"canary-p1"})",
        R"({"a":")" + escapes + R"(","b":")" + escapes + R"(","password":"*****"})");

    // keys compared as the client reads them
    row("an escaped key", R"({"\u0074oken":"canary-t2"})", R"({"\u0074oken":"*****"})");
    row("a key of escapes only", R"({"\u0070\u0061\u0073\u0073word" : "canary-p2"})",
        R"({"\u0070\u0061\u0073\u0073word" : "*****"})");
    row("a surrogate pair in a key", R"({"\ud83d\udd11token":"canary-t3"})",
        R"({"\ud83d\udd11token":"*****"})");
    row("blanks around a key", R"({" apikey ":"canary-k1"})", R"({" apikey ":"*****"})");
    row("an escaped slash in a key", R"({"sso\/token":"canary-t4"})", R"({"sso\/token":"*****"})");
    row("a record's own key escaped", R"({"res\u0075lt":"script"})", R"({"res\u0075lt":"*****"})",
        {"result"});
    row("escaped quotes in a key", "{\"a\\\"token\\\"\":\"x\"}", "{\"a\\\"token\\\"\":\"*****\"}");

    // a secret's value, whatever its type
    row("a number", R"({"pin": 1234, "ping": 5})", R"({"pin": *****, "ping": 5})");
    row("a number with a fraction and an exponent", R"({"pin":-12.5e+3,"a":0})",
        R"({"pin":*****,"a":0})");
    // a flag can hold no secret, and support reads it ("use_otp")
    row("true and false", R"({"password":true,"otp":false})", R"({"password":true,"otp":false})");
    row("an array", R"({"token":["canary-t5",{"a":"canary-t6"}],"n":1})",
        R"({"token":*****,"n":1})");
    row("an object", R"({"credentials":{"user":"u","pw":"canary-p3"},"n":[1]})",
        R"({"credentials":*****,"n":[1]})");
    row("null and an empty string stay", R"({"password":null,"token":""})",
        R"({"password":null,"token":""})");
    row("escaped quotes and slashes",
        "{\"kerberos_ticket\":\"a\\\"b\\\\\",\"proxy\":\"http:\\/\\/u:p\\\"q@h:1\"}",
        R"({"kerberos_ticket":"*****","proxy":"http://*****@h:1"})");
    row("a record's own secrets", R"({"result":{"script":1},"proxy":"wss://h/p"})",
        R"({"result":*****,"proxy":"*****"})", {"result", "proxy"});

    // where secrets stand
    row("nested objects and arrays", R"({"a":[{"b":{"password":"c1"}},[{"token":"c2"}]],"c":2})",
        R"({"a":[{"b":{"password":"*****"}},[{"token":"*****"}]],"c":2})");
    row("a top-level array", R"([{"token":"c1"},"x",2,null])", R"([{"token":"*****"},"x",2,null])");
    row("a dump of a request and its reply",
        "URL: https://[::1]:8443/api/login\nHeaders:\n X-Auth-Token: *****\n"
        "Body: {\"login\":\"u\",\"password\":\"c1\"}\nREPLY\nCode status: 200 (OK)\n"
        "Body: {\"token\" : \"c2\", \"n\": \"{\"}",
        "URL: https://[::1]:8443/api/login\nHeaders:\n X-Auth-Token: *****\n"
        "Body: {\"login\":\"u\",\"password\":\"*****\"}\nREPLY\nCode status: 200 (OK)\n"
        "Body: {\"token\" : \"*****\", \"n\": \"{\"}");
    row("members of a piece of a record", R"(piece: "token": "c1", "a": {"pin": 1}})",
        R"(piece: "token": "*****", "a": {"pin": *****}})");
    row("quoted words in free text stay", R"(Error: 3 ("Host" not found))",
        R"(Error: 3 ("Host" not found))");

    // what cannot be read to its end
    row("a string that never closes", R"({"a":"b","note":"never closes, token: c1)",
        R"({"a":"b","note":"*****)");
    row("a key that never closes", R"({"a":1,"tok)", R"({"a":1,"*****)");
    row("a lone quote in free text", "He said \"hi\n{\"token\":\"c1\"}", "He said \"*****");
    row("a raw line break in a string", "{\"a\":\"x\ny\",\"token\":\"c1\"}", R"({"a":"*****)");
    row("an unknown escape read as its character", R"({"a":"\q","\pin":"c1"})",
        R"({"a":"\q","\pin":"*****"})");
    row("a short unicode escape", R"({"a":"\u12","token":"c1"})", R"({"a":"*****)");
    row("no JSON after a brace", R"({"a":1, token=c1})", R"({"a":1, *****)");
    row("a missing colon", R"({"token" "c1"})", R"({"token" *****)");
    row("a bare word as a value", R"({"token": c1})", R"({"token": *****)");
    row("a number with a leading zero", R"({"a":012,"token":"c1"})", R"({"a":0*****)");
    row("a broken value inside a secret", R"({"token":["c1",x]})", R"({"token":*****)");

    // a text cut short, as the log cuts a long body
    row("cut inside a secret", R"({"a":"b","token":"canary)", R"({"a":"b","token":"*****)");
    row("cut after a backslash in a secret", R"({"token":"canary\)", R"({"token":"*****)");
    row("cut in a secret number", R"({"pin":12)", R"({"pin":*****)");
    row("cut in a secret object", R"({"token":{"a":"b")", R"({"token":*****)");
    row("cut in a harmless string", R"({"a":"bcd)", R"({"a":"*****)");
    row("cut between members keeps what was read", R"({"a":"b","c":[1,2)", R"({"a":"b","c":[1,2)");
    row("cut after a key", R"({"a":"b","token")", R"({"a":"b","token")");
    const QString deep = QString(R"({"a":)") + QString(100000, QLatin1Char('['));
    row("deep nesting cut", deep, deep);
    row("deep nesting in a secret", R"({"token":)" + deep, R"({"token":*****)");
}

void TestJsonMasker::logged()
{
    QFETCH(QString, text);
    QFETCH(QStringList, wholeKeys);
    QFETCH(QString, logged);
    const QString masked = maskJsonForLog(text, wholeKeys);
    QVERIFY2(masked == logged, qPrintable(masked.left(300)));
}

// Every string value goes through the value rule with its member's key, an array's elements with
// the array's; what the rule changes is written back as JSON, what it keeps stays as it was sent.
void TestJsonMasker::valueRule()
{
    QStringList seen;
    JsonMasker masker([](const QString &key) { return key == QLatin1String("token"); },
                      QStringLiteral("#"));
    masker.setValueRule([&seen](const QString &key, const QString &value) {
        seen << key + QLatin1Char('=') + value;
        return value == QLatin1String("swap") ? QStringLiteral("q\"\\\n\x01") : value;
    });
    const QString text =
        R"({"a":["x",["y"]],"b":{"c":"\u0041\/"},"token":"t","d":"swap"} "e" "f": "swap")";
    QCOMPARE(masker.mask(text), QString("{\"a\":[\"x\",[\"y\"]],\"b\":{\"c\":\"\\u0041\\/"
                                        "\"},\"token\":\"#\",\"d\":\"q\\\"\\\\\\n\\u0001\"} \"e\" "
                                        "\"f\": \"q\\\"\\\\\\n\\u0001\""));
    QCOMPARE(seen, QStringList({"a=x", "a=y", "c=A/", "d=swap", "=e", "f=swap"}));
}

// A URL in a string keeps its host for support but not its password, under any key.
void TestJsonMasker::urlsUnderAnyKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canary");
    QTest::addColumn<QString>("kept");

    QTest::newRow("a member") << R"({"link":"https:\/\/alice:canary-u1@help.example\/x"})"
                              << "canary-u1"
                              << "help.example";
    QTest::newRow("an array's element") << R"({"links":["wss://bob:canary-u2@gw.example:443/ws"]})"
                                        << "canary-u2"
                                        << "gw.example:443";
    QTest::newRow("a file under an unrelated key")
        << R"({"file":"[virt-viewer]\r\nhost=h1\r\npassword=canary-u3\r\n"})"
        << "canary-u3"
        << "host=h1";
}

void TestJsonMasker::urlsUnderAnyKey()
{
    QFETCH(QString, text);
    QFETCH(QString, canary);
    QFETCH(QString, kept);
    const QString masked = maskJsonForLog(text);
    QVERIFY2(!masked.contains(canary), qPrintable(masked));
    QVERIFY2(masked.contains(kept), qPrintable(masked));
}

QTEST_GUILESS_MAIN(TestJsonMasker)
#include "tst_jsonmasker.moc"
