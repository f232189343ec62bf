/*
 * Each of the two tests builds its own Kerberos realm fixture and starts it before asking anything
 * of it. One records the fixture's folder and port while it runs, lets it go out of scope and then
 * looks at what is left. The other goes from a password to a ticket cache, lists that cache, and
 * feeds malformed input to the two static helpers.
 */
#include "testkdc.h"

#include <QFile>
#include <QTcpSocket>
#include <QtTest>

// The realm's own life: later tests rely on it leaving the process as it found it.
class TestTestKdc : public QObject
{
    Q_OBJECT

private slots:
    void environmentRestoredAfterStop();
    void ticketsAndTokens();
};

void TestTestKdc::environmentRestoredAfterStop()
{
    // One variable is set and the other unset beforehand, so the checks after the block cover both
    // putting a value back and removing a variable again.
    qputenv("KRB5_CONFIG", "/nonexistent/krb5.conf");
    qunsetenv("KRB5CCNAME");

    // Copied while the realm runs, because the fixture no longer exists when the folder and the
    // port are probed.
    QString folder;
    quint16 port = 0;
    {
        TestKdc kdc;
        QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
        QVERIFY(kdc.isRunning());
        folder = kdc.folder();
        port = kdc.port();
        QVERIFY(port > 0);
        QCOMPARE(qgetenv("KRB5_CONFIG"), QFile::encodeName(folder + QStringLiteral("/krb5.conf")));
        QCOMPARE(QString::fromUtf8(qgetenv("KRB5CCNAME")), kdc.cacheName());
        QVERIFY(QFile::exists(kdc.keytabPath()));
    }
    QCOMPARE(qgetenv("KRB5_CONFIG"), QByteArray("/nonexistent/krb5.conf"));
    QVERIFY(!qEnvironmentVariableIsSet("KRB5CCNAME"));
    QVERIFY(!qEnvironmentVariableIsSet("KRB5_KTNAME"));
    QVERIFY(!QFile::exists(folder));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(500));
    qunsetenv("KRB5_CONFIG");
}

void TestTestKdc::ticketsAndTokens()
{
    TestKdc kdc;
    QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
    // The wrong password goes first, so the successful kinit below also shows that a refused
    // attempt leaves the realm usable.
    QVERIFY(!kdc.kinit(QStringLiteral("alice"), QStringLiteral("wrong password")));
    QVERIFY(kdc.errorString().contains(QStringLiteral("kinit")));

    QVERIFY2(kdc.kinit(QStringLiteral("alice"), QLatin1String(TestKdc::AlicePassword)),
             qPrintable(kdc.errorString()));
    // Needs the ticket from kinit above; the service ticket it fetches is the second credential in
    // the list below.
    QVERIFY2(kdc.kvno(QStringLiteral("host/localhost")), qPrintable(kdc.errorString()));
    QFile cache(kdc.cachePath());
    QVERIFY(cache.open(QIODevice::ReadOnly));
    QString principal;
    QList<TestKdc::Credential> credentials;
    QString error;
    QVERIFY2(TestKdc::listCache(cache.readAll(), &principal, &credentials, &error),
             qPrintable(error));
    QCOMPARE(principal, QStringLiteral("alice@SELV.TEST"));
    QCOMPARE(credentials.size(), 2);
    QCOMPARE(credentials.at(0).server, QStringLiteral("krbtgt/SELV.TEST@SELV.TEST"));
    QVERIFY(credentials.at(0).forwardable);
    QVERIFY(!credentials.at(0).forwarded);
    QCOMPARE(credentials.at(1).server, QStringLiteral("host/localhost@SELV.TEST"));

    QVERIFY(!TestKdc::listCache("not a cache", &principal, &credentials, &error));
    QVERIFY(!error.isEmpty());
    // Emptied so that the text checked below can only come from acceptToken().
    error.clear();
    QCOMPARE(TestKdc::acceptToken("not a token", &error), QString());
    QVERIFY(error.startsWith(QStringLiteral("gss_accept_sec_context: ")));
}

QTEST_GUILESS_MAIN(TestTestKdc)
#include "tst_testkdc.moc"
