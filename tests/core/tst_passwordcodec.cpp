// The "blowfish:" text of enciphered passwords, which the settings file and the own viewer
// program share. The expected texts were made with an independent Blowfish implementation.

#include "passwordcodec.h"

#include <QtTest>

class TestPasswordCodec : public QObject
{
    Q_OBJECT

private slots:
    void knownTexts_data();
    void knownTexts();
};

void TestPasswordCodec::knownTexts_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("stored");

    QTest::newRow("ASCII") << "canary-pw-7f3a"
                           << "blowfish:bc594deaa73fba6793ccbf6d3b7212da";
    QTest::newRow("two-byte letters") << "пароль"
                                      << "blowfish:e1d51c5a1fd7bd203f4f48aa71beb471";
}

void TestPasswordCodec::knownTexts()
{
    QFETCH(QString, password);
    QFETCH(QString, stored);

    const QString key = PasswordCodec::keyOf("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    QCOMPARE(key, QStringLiteral("3f2504e04f8941d39a0c0305e82c3301"));
    QCOMPARE(PasswordCodec::encrypt(password, key), stored);
    QCOMPARE(PasswordCodec::decrypt(stored, key), password);
}

QTEST_GUILESS_MAIN(TestPasswordCodec)
#include "tst_passwordcodec.moc"
