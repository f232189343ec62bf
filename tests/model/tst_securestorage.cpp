/*
 * Checks the password store against a keyring session started for this test case, looking at what
 * is stored, what comes back and which error number stays behind. The keyring is started once and
 * outlives the single tests, so tests that store something also delete it again. Before each test
 * a new storage object comes from the factory, so no error number carries over. Entries are also
 * read and written past that object, through the keyring session. The translation of library
 * errors into error numbers is tested apart, with GError values made on the spot.
 */
#include "securestorage.h"
#include "securestoragebase.h"
#include "securestoragelibsecret.h"
#include "securestoragelibsecret_p.h"

#include "keyringsession.h"
#include "logcapture.h"

#include <QtTest>

#include <memory>

// GLib's headers use "signals" as a field name; this file declares no signals after them.
#undef signals
#include <libsecret/secret.h>

class TestSecureStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void errorTexts_data();
    void errorTexts();
    void missingBackend();
    void factory();
    void storeReadDelete();
    void storeReplaces();
    void bytesAfterZeroAreLost();
    void findsEntryByAttribute();
    void missingEntry();
    void successClearsLastError();
    void errorMapping_data();
    void errorMapping();

private:
    KeyringSession keyring;
    std::unique_ptr<SecureStorageBase> storage;
};

void TestSecureStorage::initTestCase()
{
    // When a check fails in here, Qt Test runs none of the test functions, so no test goes on
    // without a keyring.
    QVERIFY2(keyring.start(), qPrintable(keyring.errorString()));
}

void TestSecureStorage::init()
{
    // Qt Test calls this before each test function and each data row. The factory's result is
    // owned by the pointer, and reset() deletes the object of the test before.
    storage.reset(SecureStorage::CreateSecureStorage());
}

void TestSecureStorage::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0 << "No error";
    QTest::newRow("1") << 1 << "Entry not found";
    QTest::newRow("2") << 2 << "Access Denied";
    QTest::newRow("3") << 3 << "Access denied by user";
    QTest::newRow("4") << 4 << "Other error";
    QTest::newRow("5") << 5 << "No backend available";
    QTest::newRow("6") << 6 << "Max credntial blob size";
    QTest::newRow("7") << 7 << "Max generic target name length";
    // 7 is the highest code with a text of its own. 8 and -1 lie just outside on either side and
    // must both give the fallback text.
    QTest::newRow("8") << 8 << "No description";
    QTest::newRow("-1") << -1 << "No description";
}

void TestSecureStorage::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(SecureStorageBase::errorCodeToString(code), text);
}

void TestSecureStorage::missingBackend()
{
    // The base class itself acts as the store without a backend. Its last error is 0 until the
    // first call, so isAvailable() is what tells this state beforehand.
    SecureStorageBase base;
    QCOMPARE(base.getLastError(), 0);
    QVERIFY(!base.isAvailable());
    QVERIFY(base.getKeychainName().isEmpty());
    base.setValue("name", "value");
    QCOMPARE(base.getLastError(), 5);
    QVERIFY(base.getValue("name").isEmpty());
    QVERIFY(!base.deleteValue("name"));
    QCOMPARE(base.getLastError(), 5);
}

void TestSecureStorage::factory()
{
    QVERIFY(dynamic_cast<SecureStorageLibsecret *>(storage.get()));
    QVERIFY(storage->isAvailable());
    QCOMPARE(storage->getKeychainName(), QStringLiteral("secretservice"));
    QCOMPARE(storage->getLastError(), 0);
}

void TestSecureStorage::storeReadDelete()
{
    // The capture has to exist before the first call, because the number of success messages is
    // counted from here on.
    LogCapture log;
    const QString name = QStringLiteral("Selvarine Client/Servers/6a1e/Password");

    storage->setValue(name, "clear:canary-pw-7f3a");
    QCOMPARE(storage->getLastError(), 0);
    QCOMPARE(log.linesContaining("Password was successfully stored").size(), 1);

    // What another program of the session sees: the entry, its label and its attribute.
    QCOMPARE(keyring.lookup(name), QByteArray("clear:canary-pw-7f3a"));
    QByteArray listing;
    QVERIFY(keyring.secretTool({"search", "--all", "user", name}, &listing));
    QVERIFY2(listing.contains("label = " + name.toUtf8()), listing.constData());

    QCOMPARE(storage->getValue(name), QByteArray("clear:canary-pw-7f3a"));
    QCOMPARE(storage->getLastError(), 0);

    QVERIFY(storage->deleteValue(name));
    QCOMPARE(storage->getLastError(), 0);
    QCOMPARE(log.linesContaining("Password was successfully deleted").size(), 1);
    // A null result is asked for, not just an empty one, since an entry with an empty value would
    // still be an entry.
    QVERIFY(keyring.lookup(name).isNull());

    // Searched for without the "clear:" prefix, so a message that shows the password alone is
    // found too. It comes last to cover storing, reading and deleting.
    QVERIFY(!log.contents().contains("canary-pw-7f3a"));
}

void TestSecureStorage::storeReplaces()
{
    const QString name = QStringLiteral("replaced");
    storage->setValue(name, "first");
    storage->setValue(name, "second");
    QCOMPARE(storage->getLastError(), 0);
    QCOMPARE(storage->getValue(name), QByteArray("second"));

    QByteArray listing;
    QVERIFY(keyring.secretTool({"search", "--all", "user", name}, &listing));
    // secret-tool prints one label line for each entry it finds, so a count of 2 would mean that
    // the second setValue() had added an entry beside the first.
    QCOMPARE(listing.count("label = "), 1);
    QVERIFY(storage->deleteValue(name));
}

void TestSecureStorage::bytesAfterZeroAreLost()
{
    const QString name = QStringLiteral("zero inside");
    // The length 5 must be given: without it QByteArray itself would stop at the zero byte, and
    // the store would only ever get "ab". The last error stays 0, so a caller gets no sign of the
    // loss.
    storage->setValue(name, QByteArray("ab\0cd", 5));
    QCOMPARE(storage->getLastError(), 0);
    QCOMPARE(storage->getValue(name), QByteArray("ab"));
    QVERIFY(storage->deleteValue(name));
}

void TestSecureStorage::findsEntryByAttribute()
{
    // Stored by another program under the same schema and another label: the label is not
    // what an entry is found by.
    const QString name = QStringLiteral("stored elsewhere");
    QVERIFY(keyring.secretTool(
        {"store", "--label=some label", "xdg:schema", "SchemaName", "user", name}, nullptr,
        "from secret-tool"));
    QCOMPARE(storage->getValue(name), QByteArray("from secret-tool"));
    QCOMPARE(storage->getLastError(), 0);
    QVERIFY(storage->deleteValue(name));
    QVERIFY(keyring.lookup(name).isNull());
}

void TestSecureStorage::missingEntry()
{
    LogCapture log;
    QVERIFY(storage->getValue("never stored").isEmpty());
    QCOMPARE(storage->getLastError(), 1);
    QVERIFY(!storage->deleteValue("never stored"));
    QCOMPARE(storage->getLastError(), 1);
    // A delete that found nothing must not be logged as a success.
    QVERIFY(log.linesContaining("Password was successfully").isEmpty());
}

void TestSecureStorage::successClearsLastError()
{
    // The expected codes go 1, 0, 1, 0, so each call has to overwrite the result of the one
    // before, in both directions.
    storage->getValue("never stored");
    QCOMPARE(storage->getLastError(), 1);
    storage->setValue("fresh", "value");
    QCOMPARE(storage->getLastError(), 0);
    storage->deleteValue("never stored");
    QCOMPARE(storage->getLastError(), 1);
    QCOMPARE(storage->getValue("fresh"), QByteArray("value"));
    QCOMPARE(storage->getLastError(), 0);
    storage->deleteValue("fresh");
}

void TestSecureStorage::errorMapping_data()
{
    // Error domains are GQuark values, unsigned numbers handed out at run time, hence a uint
    // column filled from the macros.
    QTest::addColumn<uint>("domain");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("expected");

    QTest::newRow("prompt dismissed") << G_IO_ERROR << int(G_IO_ERROR_CANCELLED) << 3;
    QTest::newRow("no such object") << SECRET_ERROR << int(SECRET_ERROR_NO_SUCH_OBJECT) << 1;
    QTest::newRow("locked") << SECRET_ERROR << int(SECRET_ERROR_IS_LOCKED) << 2;
    QTest::newRow("other store error") << SECRET_ERROR << int(SECRET_ERROR_PROTOCOL) << 4;
    // The same numbers in other domains say something else.
    QTest::newRow("no Secret Service on the bus")
        << G_DBUS_ERROR << int(G_DBUS_ERROR_SERVICE_UNKNOWN) << 4;
    // Both codes are 3 in their own domain. A mapping that looked at the number alone would answer
    // 1 here instead of 4.
    QTest::newRow("D-Bus error numbered like no such object")
        << G_DBUS_ERROR << int(G_DBUS_ERROR_NAME_HAS_NO_OWNER) << 4;
    QTest::newRow("I/O error numbered like locked") << G_IO_ERROR << int(G_IO_ERROR_EXISTS) << 4;
    QTest::newRow("D-Bus error numbered like cancelled")
        << G_DBUS_ERROR << int(G_DBUS_ERROR_UNKNOWN_METHOD) << 4;
    QTest::newRow("no bus") << G_IO_ERROR << int(G_IO_ERROR_NOT_FOUND) << 4;
}

void TestSecureStorage::errorMapping()
{
    QFETCH(uint, domain);
    QFETCH(int, errorCode);
    QFETCH(int, expected);

    GError *error = g_error_new_literal(domain, errorCode, "test error");
    const int code = secretErrorToCode(error);
    // Freed before the comparison, because a failing QCOMPARE returns from the function at once
    // and would leak the error.
    g_error_free(error);
    QCOMPARE(code, expected);
}

QTEST_GUILESS_MAIN(TestSecureStorage)
#include "tst_securestorage.moc"
