/*
 * Checks which ServerAuth settings pass validation, which error text a bad one yields, what a
 * default object reports and which fields comparison looks at. webAuth() and cardAuth() build the
 * objects; the rows of isValid_data() vary a field or two and name the expected result. QtTest
 * runs isValid() once for each row.
 */
#include "serverauth.h"

#include <QtTest>

namespace {

ServerAuth webAuth(const QString &webAuthUrl, const QString &redirect)
{
    ServerAuth auth(1, "web", "Web", "OIDCAuth", "");
    auth.webAuth = webAuthUrl;
    auth.redirectUri = redirect;
    return auth;
}

ServerAuth cardAuth(const QString &support, const QString &raw)
{
    ServerAuth auth(2, "card", "Card", "ldap", "corp");
    auth.pkinit_support = support;
    auth.pkinit_login = "https://b/login";
    auth.pkinit_finalize = "http://b/finalize";
    auth.pkinit_raw = raw;
    return auth;
}

} // namespace

class TestServerAuth : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void isValid_data();
    void isValid();
    void equality();
    void webAndCardBothChecked();
};

void TestServerAuth::defaults()
{
    const ServerAuth auth;
    QCOMPARE(auth.getId(), -1);
    QVERIFY(auth.isValid());
    QVERIFY(!auth.isWebAuth() && !auth.isSmartcardAuth() && !auth.isKerberosAuth() && !auth.isOTP()
            && !auth.isMultiStep());
    // Looking the type up by name works only if it has been registered under exactly this string.
    QVERIFY(QMetaType::type("ServerAuth") != QMetaType::UnknownType);
    const QVariant carried = QVariant::fromValue(ServerAuth(3, "s", "n", "t", "d"));
    QCOMPARE(carried.value<ServerAuth>().getDomainName(), QStringLiteral("d"));
}

void TestServerAuth::isValid_data()
{
    QTest::addColumn<ServerAuth>("auth");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("error");

    QTest::newRow("web ok") << webAuth("https://idp/login", "http://localhost/cb") << true << "";
    QTest::newRow("web ftp") << webAuth("ftp://idp", "http://x") << false
                             << "webAuth is unknown scheme";
    QTest::newRow("web no redirect")
        << webAuth("https://idp", "") << false << "redirectUri is empty";
    // Two spaces must give the same error as an empty string.
    QTest::newRow("web blank redirect")
        << webAuth("https://idp", "  ") << false << "redirectUri is empty";
    QTest::newRow("web no host") << webAuth("https://", "http://x") << false
                                 << "webAuth is empty host";
    QTest::newRow("card ok") << cardAuth("true", "https://b/raw") << true << "";
    QTest::newRow("card no raw") << cardAuth("true", "") << false << "pkinit_raw is empty";
    // Only lower-case "true" switches the card checks on: with "TRUE" the empty pkinit_raw, an
    // error in the row above, goes unnoticed.
    QTest::newRow("card support in capitals") << cardAuth("TRUE", "") << true << "";
}

void TestServerAuth::isValid()
{
    QFETCH(ServerAuth, auth);
    QFETCH(bool, valid);
    QFETCH(QString, error);
    // A valid object must also clear the text: the rows that pass expect "", so "stale" left in
    // place would fail them.
    QString reason = "stale";
    QCOMPARE(auth.isValid(&reason), valid);
    QCOMPARE(reason, error);
    QCOMPARE(auth.isValid(), valid);
}

void TestServerAuth::equality()
{
    ServerAuth a(1, "s", "n", "t", "d");
    ServerAuth b = a;
    QVERIFY(a == b);
    b.client_callback = "cb";
    QVERIFY(a != b);
    b = a;
    b.use_otp = true;
    QVERIFY(a != b);
    QVERIFY(a != ServerAuth(1, "s", "n", "t", "other"));
}

void TestServerAuth::webAndCardBothChecked()
{
    // The web part is complete here, so validation goes on to the card part and stops at its
    // missing login. Once the redirect is cleared both parts are wrong, and the web error is the
    // one reported.
    ServerAuth both = webAuth("https://idp", "https://cb");
    both.pkinit_support = "true";
    QString reason;
    QVERIFY(!both.isValid(&reason));
    QCOMPARE(reason, QStringLiteral("pkinit_login is empty"));

    both.redirectUri.clear();
    QVERIFY(!both.isValid(&reason));
    QCOMPARE(reason, QStringLiteral("redirectUri is empty"));
}

QTEST_GUILESS_MAIN(TestServerAuth)
#include "tst_serverauth.moc"
