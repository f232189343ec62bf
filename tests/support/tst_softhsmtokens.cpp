/*
 * Checks SoftHsmTokens at both ends: start() without its tools, and a working start that keeps its
 * configuration to itself. Both tests change environment variables of the whole process, so what
 * one leaves behind reaches the code that runs after it.
 */
#include "softhsmtokens.h"

#include <QtTest>

class TestSoftHsmTokens : public QObject
{
    Q_OBJECT

private slots:
    void missingToolsAreNamed();
    void configurationIsItsOwn();
};

void TestSoftHsmTokens::missingToolsAreNamed()
{
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    SoftHsmTokens tokens;
    const bool started = tokens.start();
    // Put back before the first check, since a failing QVERIFY returns at once and would leave the
    // next test with the empty PATH.
    qputenv("PATH", path);
    QVERIFY(!started);
    for (const char *tool : {"softhsm2-util", "pkcs11-tool", "openssl"})
        QVERIFY2(tokens.errorString().contains(QLatin1String(tool)),
                 qPrintable(tokens.errorString()));
}

void TestSoftHsmTokens::configurationIsItsOwn()
{
    qputenv("SOFTHSM2_CONF", "/etc/softhsm/softhsm2.conf");
    {
        SoftHsmTokens tokens;
        QVERIFY2(tokens.start(), qPrintable(tokens.errorString()));
        const QString conf = QFile::decodeName(qgetenv("SOFTHSM2_CONF"));
        QVERIFY(conf.startsWith(tokens.folderPath()));
        QVERIFY2(
            tokens.addToken({QStringLiteral("alpha"),
                             {{QStringLiteral("/CN=Jane Doe"), QStringLiteral("email:j@x.org")}}}),
            qPrintable(tokens.errorString()));
        QCOMPARE(tokens.certificates(QStringLiteral("alpha")).size(), 1);
        QVERIFY(!QDir(tokens.folderPath() + QStringLiteral("/tokens"))
                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                     .isEmpty());
    }
    // The block above has ended, so the destructor has run and the caller's value must be back.
    QCOMPARE(qgetenv("SOFTHSM2_CONF"), QByteArray("/etc/softhsm/softhsm2.conf"));
}

QTEST_GUILESS_MAIN(TestSoftHsmTokens)
#include "tst_softhsmtokens.moc"
