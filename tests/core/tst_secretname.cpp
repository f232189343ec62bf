/*
 * Tables of names fix which ones isSecretName() takes for secrets and which ones isUrlName() takes
 * for addresses. The rows come in pairs of near misses, so a rule made wider or narrower to suit
 * one name shows up at another. Both functions are called with the name alone; no value is looked
 * at.
 */
#include "secretname.h"

#include <QtTest>

class TestSecretName : public QObject
{
    Q_OBJECT

private slots:
    void secret_data();
    void secret();
    void url_data();
    void url();
};

void TestSecretName::secret_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("secret");

    QTest::newRow("password variable") << "SLVN_USER_PASSWORD" << true;
    // The word is found inside a longer one and in either case.
    QTest::newRow("pass inside, lower case") << "db_passphrase" << true;
    QTest::newRow("secret") << "clientSecret" << true;
    QTest::newRow("token") << "GITHUB_TOKEN" << true;
    QTest::newRow("credential") << "credentials" << true;
    QTest::newRow("cookie") << "ssaCookie" << true;
    QTest::newRow("private") << "PRIVATE_DATA" << true;
    QTest::newRow("ends in key") << "apiKey" << true;
    // "key" counts at the end of a name, as in apiKey, but not at its start.
    QTest::newRow("key elsewhere is not enough") << "KEYBOARD_LAYOUT" << false;
    QTest::newRow("auth alone is readable") << "XAUTHORITY" << false;
    // This name stays readable although BASIC_AUTH below, with the same last word, is a secret. A
    // rule on the ending alone cannot satisfy both.
    QTest::newRow("the user's authenticator") << "SLVN_USER_AUTH" << false;
    QTest::newRow("plain") << "HOME" << false;
    // the names of a streaming client's configuration
    QTest::newRow("password") << "password" << true;
    QTest::newRow("PASSWD") << "PASSWD" << true;
    QTest::newRow("session_token") << "session_token" << true;
    QTest::newRow("Cookie") << "Cookie" << true;
    QTest::newRow("client_secret") << "client_secret" << true;
    QTest::newRow("privateKey") << "privateKey" << true;
    QTest::newRow("SSH_KEY") << "SSH_KEY" << true;
    // the keys of the viewers' connection files
    QTest::newRow("sso-token") << "sso-token" << true;
    // This is a secret while XDG_SESSION_ID below is not, so "session" followed by "id" is not
    // enough in general.
    QTest::newRow("jsessionid") << "jsessionid" << true;
    QTest::newRow("ticket") << "ticket" << true;
    QTest::newRow("reconnectToken") << "reconnectToken" << true;
    QTest::newRow("the broker's session ids are readable") << "GUSID" << false;
    QTest::newRow("URSI") << "URSI" << false;
    QTest::newRow("a session's desktop") << "XDG_SESSION_ID" << false;

    QTest::newRow("keyboard") << "keyboard" << false;
    QTest::newRow("server") << "server" << false;
    QTest::newRow("empty") << "" << false;
    // one-time codes and PINs, as words of their own
    QTest::newRow("pin") << "pin" << true;
    QTest::newRow("PIN") << "SLVN_PIN" << true;
    // A capital letter after a small one starts a new word, so "Pin" stands alone here.
    QTest::newRow("smartcardPin") << "smartcardPin" << true;
    QTest::newRow("/smartcard-logon:pin") << "/smartcard-logon:pin" << true;
    QTest::newRow("otp") << "otp" << true;
    // A run of capitals ends before the last one when a small letter follows: the words are OTP
    // and Code.
    QTest::newRow("OTPCode") << "OTPCode" << true;
    QTest::newRow("ping") << "keep-alive-ping" << false;
    // "hotplug" contains "otp" and "spinner" contains "pin", so a plain search for these short
    // words would hide harmless names.
    QTest::newRow("hotplug") << "usb-hotplug" << false;
    QTest::newRow("spinner") << "spinner" << false;
    QTest::newRow("PINENTRY") << "PINENTRY_USER_DATA" << false;
    // spellings of passwords, codes and credentials, whatever list a table kept of its own
    QTest::newRow("pwd") << "pwd" << true;
    QTest::newRow("MYSQL_PWD") << "MYSQL_PWD" << true;
    QTest::newRow("totp") << "totp" << true;
    QTest::newRow("otpcode") << "otpcode" << true;
    QTest::newRow("one_time_code") << "one_time_code" << true;
    QTest::newRow("oneTimeCode") << "oneTimeCode" << true;
    // As a whole name "auth" is a secret; as the first word of a longer one, in the rows further
    // down, it is not.
    QTest::newRow("auth") << "auth" << true;
    QTest::newRow("authorization") << "authorization" << true;
    QTest::newRow("Proxy-Authorization") << "Proxy-Authorization" << true;
    QTest::newRow("BASIC_AUTH") << "BASIC_AUTH" << true;
    QTest::newRow("auth ends the name") << "x-auth" << true;
    // before other words, "auth" names an authenticator of the broker's list
    QTest::newRow("authId") << "authId" << false;
    QTest::newRow("authMeta") << "authMeta" << false;
    QTest::newRow("authSmallName") << "authSmallName" << false;
    QTest::newRow("authUuid") << "authUuid" << false;
    // "Auth" ends this name as it ends x-auth, yet the result differs: a capital letter does not
    // count here like a hyphen or underscore.
    QTest::newRow("a web login's address") << "webAuth" << false;
    QTest::newRow("the way a viewer signs in") << "kerberosAuth" << false;
    QTest::newRow("creds") << "creds" << true;
    // A digit behind the word does not hide it.
    QTest::newRow("pin2") << "pin2" << true;
    QTest::newRow("/correlation-id") << "/correlation-id" << true;
}

void TestSecretName::url_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("url");
    QTest::newRow("proxy") << "proxy" << true;
    QTest::newRow("proxyWS") << "proxyWS" << true;
    QTest::newRow("https_proxy") << "https_proxy" << true;
    QTest::newRow("ALL_PROXY") << "ALL_PROXY" << true;
    QTest::newRow("host") << "host" << false;
    // A name that says "url" is not matched; the accepted rows all contain "proxy".
    QTest::newRow("url") << "url" << false;
}

void TestSecretName::url()
{
    QFETCH(QString, name);
    QFETCH(bool, url);
    QCOMPARE(isUrlName(name), url);
}

void TestSecretName::secret()
{
    QFETCH(QString, name);
    QFETCH(bool, secret);
    QCOMPARE(isSecretName(name), secret);
}

// No application object is created, so the two functions must work without one.
QTEST_APPLESS_MAIN(TestSecretName)
#include "tst_secretname.moc"
