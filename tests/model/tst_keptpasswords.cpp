/*
 * Saves a server's password through Settings, then checks the text left in the settings file, the
 * keyring entry and what a later load gives back. The password lies either in the file, ciphered
 * under a key made from the server id, or in the keyring, with only a marker in the file. The
 * settings file and the log capture are made anew for each test function, while one keyring
 * session serves the whole run. The flow tests save, look at the raw value through storedValue(),
 * then load into a temporary Server through loadPassword().
 */
#include "settings.h"
#include "settings_p.h"

#include "keyringsession.h"
#include "logcapture.h"
#include "securestoragebase.h"
#include "server.h"
#include "settingsfile.h"

#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

const QString Id = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
// Plain ASCII letters, digits and hyphens, so no escaping in the file can hide it from the byte
// search in cleanup().
const QString Canary = QStringLiteral("canary-pw-7f3a");
// In ini files QSettings writes the group separator below the section as a backslash, so the
// server's value stands in [Servers] under this key.
const QString PasswordKey = Id + QStringLiteral("\\Password");

} // namespace

class TestKeptPasswords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void key();
    void encrypt_data();
    void encrypt();
    void sameTextsAsTheViewer();
    void decrypt_data();
    void decrypt();
    void fileMode();
    void emptyPassword();
    void storeMode();
    void switchOffAfterStoreMode();
    void switchOnAfterFileMode();
    void storeEntryMissing();
    void storeUnavailable();

private:
    // What the load of a saved server sets as its password; `initial` when it sets nothing.
    QString loadPassword(const QString &initial = QStringLiteral("unset"));
    QString storedValue() const;
    SettingsPrivate *settingsPrivate() const;

    KeyringSession keyring;
    std::unique_ptr<SettingsFile> file;
    std::unique_ptr<LogCapture> log;
};

void TestKeptPasswords::initTestCase()
{
    QVERIFY2(keyring.start(), qPrintable(keyring.errorString()));
}

void TestKeptPasswords::init()
{
    file.reset(new SettingsFile());
    QVERIFY(file->isValid());
    log.reset(new LogCapture());
    QVERIFY(log->isValid());
}

void TestKeptPasswords::cleanup()
{
    // The secret canary: whatever the flow, the password never reaches the file or the log.
    QVERIFY(!file->read().contains(Canary.toUtf8()));
    QVERIFY(!log->contents().contains(Canary.toUtf8()));
    // The keyring outlives the test function. Without this, the entry saved by
    // switchOnAfterFileMode() would still be there for storeEntryMissing(), which needs a marker
    // with no entry behind it.
    keyring.secretTool({"clear", "user", SettingsPrivate::secureStorageEntry(Id)});
    log.reset();
    file.reset();
}

SettingsPrivate *TestKeptPasswords::settingsPrivate() const
{
    return SettingsPrivate::get(Settings::getInstance());
}

// Runs the private load step on a server that already has a password. The default "unset" lets
// emptyPassword() tell an empty password that was set from one that was left alone.
QString TestKeptPasswords::loadPassword(const QString &initial)
{
    Server server(Id, "broker.example", true);
    server.setPassword(initial);
    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    settingsPrivate()->loadPassword(&server, settings);
    return server.getPassword();
}

QString TestKeptPasswords::storedValue() const
{
    // Cuts the key and its equals sign: the id has 36 characters and the key 45, so the value
    // starts at 46. The result is null when the file has no such line.
    const QString line = file->line("Servers", PasswordKey);
    return line.isNull() ? QString() : line.mid(PasswordKey.size() + 1);
}

void TestKeptPasswords::key()
{
    // The id without its four hyphens: 36 - 4 = 32 characters.
    QCOMPARE(Settings::getKey(Id), QStringLiteral("3f2504e04f8941d39a0c0305e82c3301"));
    QCOMPARE(Settings::getKey(Id).size(), 32);
    QCOMPARE(Settings::serverPassword(), QStringLiteral("Password"));
}

void TestKeptPasswords::encrypt_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("hexDigits");

    QTest::newRow("one letter") << "a" << 16;
    // The cipher text is whole 8-byte blocks with at least one byte added, two hex digits a byte:
    // 7 bytes fill one block (16 digits), 8 bytes already need a second (32).
    QTest::newRow("7 bytes") << "1234567" << 16;
    QTest::newRow("8 bytes") << "12345678" << 32;
    // Six letters are 12 bytes in UTF-8, hence two blocks; counted by letters they would fit in
    // one.
    QTest::newRow("two-byte letters") << "пароль" << 32;
    QTest::newRow("colons inside") << "a:b:c" << 16;
}

void TestKeptPasswords::encrypt()
{
    QFETCH(QString, password);
    QFETCH(int, hexDigits);

    const QString stored = Settings::encryptPassword(password, Settings::getKey(Id));
    QVERIFY(stored.startsWith("blowfish:"));
    const QString hex = stored.mid(9);
    QCOMPARE(hex.size(), hexDigits);
    QCOMPARE(hex, hex.toLower());
    QCOMPARE(Settings::decryptPassword(stored, Settings::getKey(Id)), password);
}

// Fixed texts catch a change made to both directions at once, which the round trip in encrypt()
// would let through. They also need the same password and key to give the same text each time.
void TestKeptPasswords::sameTextsAsTheViewer()
{
    // the texts the own viewer program deciphers with its copy of the codec in core
    QCOMPARE(Settings::encryptPassword("canary-pw-7f3a", Settings::getKey(Id)),
             QStringLiteral("blowfish:bc594deaa73fba6793ccbf6d3b7212da"));
    QCOMPARE(Settings::decryptPassword("blowfish:e1d51c5a1fd7bd203f4f48aa71beb471",
                                       Settings::getKey(Id)),
             QStringLiteral("пароль"));
}

void TestKeptPasswords::decrypt_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");

    const QString key = Settings::getKey(Id);
    const QString pw = Settings::encryptPassword("pw", key);
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no method") << "plain text"
                               << "plain text";
    // Only the first colon ends the method name; later ones belong to the password.
    QTest::newRow("clear keeps colons") << "clear:a:b::c"
                                        << "a:b::c";
    QTest::newRow("clear in capitals") << "CLEAR:x"
                                       << "x";
    QTest::newRow("blowfish in capitals") << "BlowFish:" + pw.mid(9) << "pw";
    QTest::newRow("hex in capitals") << "blowfish:" + pw.mid(9).toUpper() << "pw";
    QTest::newRow("leading colon") << ":after"
                                   << "after";
    QTest::newRow("unknown method") << "rot13:cj" << QString();
    QTest::newRow("blowfish without data") << "blowfish:" << QString();
    // "pw" gives 16 hex digits; two fewer leave 7 bytes, which is no whole block, and the result
    // is empty rather than a partial password.
    QTest::newRow("damaged length") << pw.left(pw.size() - 2) << QString();
    QTest::newRow("marker of the store") << "secretservice:" << QString();
    // A wrong key has to give an empty password, not garbled text.
    QTest::newRow("another server's key")
        << Settings::encryptPassword("pw", Settings::getKey("9b2e6a40-1c7d-4e0f-8a55-2b1f3c4d5e6f"))
        << QString();
}

void TestKeptPasswords::decrypt()
{
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QCOMPARE(Settings::decryptPassword(stored, Settings::getKey(Id)), password);
}

void TestKeptPasswords::fileMode()
{
    QVERIFY(Settings::getInstance()->savePassword(Id, Canary));
    const QString stored = storedValue();
    QVERIFY2(stored.startsWith("blowfish:"), qPrintable(stored));
    QCOMPARE(Settings::decryptPassword(stored, Settings::getKey(Id)), Canary);
    // The section holds this single line, so the save put nothing else beside it.
    QCOMPARE(file->section("Servers"), QStringList{PasswordKey + "=" + stored});
    QVERIFY(keyring.lookup(SettingsPrivate::secureStorageEntry(Id)).isNull());
    QCOMPARE(loadPassword(), Canary);
}

void TestKeptPasswords::emptyPassword()
{
    QVERIFY(Settings::getInstance()->savePassword(Id, QString()));
    // An empty password is stored as an empty value, without a method prefix.
    QCOMPARE(file->line("Servers", PasswordKey), PasswordKey + "=");
    QCOMPARE(loadPassword(), QString());

    // An absent value loads as an empty password too.
    QVERIFY(file->write("[Servers]\n"));
    QCOMPARE(loadPassword(), QString());
}

void TestKeptPasswords::storeMode()
{
    Settings::getInstance()->setSecureStorage(true);
    QVERIFY(Settings::getInstance()->savePassword(Id, Canary));
    QCOMPARE(storedValue(), QStringLiteral("secretservice:"));
    // The entry name is spelled out here, where the other tests ask secureStorageEntry(), so a
    // change of the name fails this test. The entry keeps the password unciphered behind the clear
    // prefix.
    QCOMPARE(keyring.lookup("Selvarine Client/Servers/" + Id + "/Password"),
             ("clear:" + Canary).toUtf8());
    QCOMPARE(loadPassword(), Canary);
}

void TestKeptPasswords::switchOffAfterStoreMode()
{
    Settings *settings = Settings::getInstance();
    settings->setSecureStorage(true);
    QVERIFY(settings->savePassword(Id, Canary));

    // The value says where the password lies, whatever the current choice.
    settings->setSecureStorage(false);
    QCOMPARE(loadPassword(), Canary);

    QVERIFY(settings->savePassword(Id, Canary));
    QVERIFY(storedValue().startsWith("blowfish:"));
    // Saving in file mode also removes the keyring entry, so no second copy stays behind.
    QVERIFY(keyring.lookup(SettingsPrivate::secureStorageEntry(Id)).isNull());
    QCOMPARE(loadPassword(), Canary);
}

void TestKeptPasswords::switchOnAfterFileMode()
{
    Settings *settings = Settings::getInstance();
    QVERIFY(settings->savePassword(Id, Canary));
    settings->setSecureStorage(true);
    // The file still holds a blowfish value, so the load deciphers that although the store is now
    // switched on.
    QCOMPARE(loadPassword(), Canary);

    QVERIFY(settings->savePassword(Id, Canary));
    QCOMPARE(storedValue(), QStringLiteral("secretservice:"));
    QCOMPARE(keyring.lookup(SettingsPrivate::secureStorageEntry(Id)), ("clear:" + Canary).toUtf8());
}

void TestKeptPasswords::storeEntryMissing()
{
    QVERIFY(file->write("[Servers]\n" + PasswordKey.toLatin1() + "=secretservice:\n"));
    // A marker without its entry keeps the password the server had, unlike an absent value, which
    // loads as empty.
    QCOMPARE(loadPassword(QStringLiteral("typed")), QStringLiteral("typed"));
    QCOMPARE(log->linesContaining("loadPassword Entry not found").size(), 1);
}

void TestKeptPasswords::storeUnavailable()
{
    SettingsPrivate *d = settingsPrivate();
    // Takes the working store out of the shared Settings object and keeps it alive here; the plain
    // base class put in its place reports no store. It goes back at the end, since later users of
    // the same object need it.
    std::unique_ptr<SecureStorageBase> real(d->secureStorage.release());
    d->secureStorage.reset(new SecureStorageBase());
    Settings *settings = Settings::getInstance();
    QVERIFY(!settings->isSecureStorageAvailable());

    // Store mode without a store: nothing is written anywhere and the old value stays.
    const QString before = Settings::encryptPassword("old", Settings::getKey(Id));
    QVERIFY(file->write("[Global]\nSecureStorage=true\n[Servers]\n" + PasswordKey.toLatin1() + "="
                        + before.toLatin1() + "\n"));
    const QByteArray contents = file->read();
    QVERIFY(!settings->savePassword(Id, Canary));
    QCOMPARE(file->read(), contents);

    // A marker without a store leaves the password alone.
    QVERIFY(file->write("[Servers]\n" + PasswordKey.toLatin1() + "=:\n"));
    QCOMPARE(loadPassword(QStringLiteral("typed")), QStringLiteral("typed"));

    // File mode needs no store.
    QVERIFY(settings->savePassword(Id, Canary));
    // The last write left out the [Global] section with SecureStorage=true, so this save ran in
    // file mode.
    QVERIFY(storedValue().startsWith("blowfish:"));

    d->secureStorage.reset(real.release());
    QVERIFY(settings->isSecureStorageAvailable());
}

QTEST_GUILESS_MAIN(TestKeptPasswords)
#include "tst_keptpasswords.moc"
