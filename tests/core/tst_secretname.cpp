#include "secretname.h"

#include <QtTest>

class TestSecretName : public QObject
{
    Q_OBJECT

private slots:
    void secret_data();
    void secret();
};

void TestSecretName::secret_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("secret");

    QTest::newRow("password variable") << "SLVN_USER_PASSWORD" << true;
    QTest::newRow("pass inside, lower case") << "db_passphrase" << true;
    QTest::newRow("secret") << "clientSecret" << true;
    QTest::newRow("token") << "GITHUB_TOKEN" << true;
    QTest::newRow("credential") << "credentials" << true;
    QTest::newRow("cookie") << "ssaCookie" << true;
    QTest::newRow("private") << "PRIVATE_DATA" << true;
    QTest::newRow("ends in key") << "apiKey" << true;
    QTest::newRow("key elsewhere is not enough") << "KEYBOARD_LAYOUT" << false;
    QTest::newRow("auth alone is readable") << "XAUTHORITY" << false;
    QTest::newRow("the user's authenticator") << "SLVN_USER_AUTH" << false;
    QTest::newRow("plain") << "HOME" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSecretName::secret()
{
    QFETCH(QString, name);
    QFETCH(bool, secret);
    QCOMPARE(isSecretName(name), secret);
}

QTEST_APPLESS_MAIN(TestSecretName)
#include "tst_secretname.moc"
