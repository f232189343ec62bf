#include "securestorage.h"
#include "securestoragebase.h"

#include "keyringsession.h"
#include "logcapture.h"
#include "server.h"
#include "settings.h"
#include "settings_p.h"
#include "settingsfile.h"

#include <QSettings>

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The store when there is no Secret Service: first without any session bus, then with a bus on
// which nobody serves it. GLib keeps a session bus once connected, so the bus comes second.
class TestSecureStorageUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void noSessionBus();
    void keptPasswordWithoutStore();
    void busWithoutSecretService();

private:
    void checkStoreFails(const QByteArray &canary);

    QTemporaryDir dir;
    QByteArray savedAddress;
    bool hadAddress = false;
};

void TestSecureStorageUnavailable::initTestCase()
{
    QVERIFY(dir.isValid());
    hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Without a display GLib cannot launch a bus of its own either.
    qunsetenv("DISPLAY");
}

void TestSecureStorageUnavailable::cleanupTestCase()
{
    if (hadAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void TestSecureStorageUnavailable::checkStoreFails(const QByteArray &canary)
{
    LogCapture log;
    std::unique_ptr<SecureStorageBase> storage(SecureStorage::CreateSecureStorage());
    QVERIFY(storage->isAvailable());

    // A missing store is neither a refused access nor a dismissed prompt.
    storage->setValue(QStringLiteral("Selvarine Client/Servers/x/Password"), "clear:" + canary);
    QCOMPARE(storage->getLastError(), 4);
    // the library's own explanation
    QCOMPARE(log.lines().size(), 1);
    QCOMPARE(SecureStorageBase::errorCodeToString(storage->getLastError()),
             QStringLiteral("Other error"));

    QVERIFY(storage->getValue(QStringLiteral("Selvarine Client/Servers/x/Password")).isEmpty());
    QCOMPARE(storage->getLastError(), 1);
    QVERIFY(!storage->deleteValue(QStringLiteral("Selvarine Client/Servers/x/Password")));
    QCOMPARE(storage->getLastError(), 1);

    QVERIFY(log.linesContaining("Password was successfully").isEmpty());
    QVERIFY(!log.contents().contains(canary));
}

void TestSecureStorageUnavailable::noSessionBus()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus-here"))));
    checkStoreFails("canary-pw-no-bus");
}

void TestSecureStorageUnavailable::keptPasswordWithoutStore()
{
    const QString id = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    const QString passwordKey = id + QStringLiteral("\\Password");
    SettingsFile file;
    QVERIFY(file.isValid());
    LogCapture log;

    // Store mode with the store gone: the save fails, is logged, and the old value stays.
    const QString old = Settings::encryptPassword("old", Settings::getKey(id));
    QVERIFY(file.write("[Global]\nSecureStorage=true\n[Servers]\n" + passwordKey.toLatin1() + "="
                       + old.toLatin1() + "\n"));
    const QByteArray before = file.read();
    QVERIFY(!Settings::getInstance()->savePassword(id, "canary-pw-7f3a"));
    QCOMPARE(file.read(), before);
    QCOMPARE(log.linesContaining("savePassword Other error").size(), 1);

    // A password kept in the store cannot be loaded; what the user typed stays.
    QVERIFY(file.write("[Servers]\n" + passwordKey.toLatin1() + "=secretservice:\n"));
    Server server(id, "broker.example", true);
    server.setPassword("typed");
    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    SettingsPrivate::get(Settings::getInstance())->loadPassword(&server, settings);
    QCOMPARE(server.getPassword(), QStringLiteral("typed"));
    QCOMPARE(log.linesContaining("loadPassword Entry not found").size(), 1);
    QVERIFY(!log.contents().contains("canary-pw-7f3a"));
}

void TestSecureStorageUnavailable::busWithoutSecretService()
{
    KeyringSession session;
    QVERIFY2(session.start(false), qPrintable(session.errorString()));
    checkStoreFails("canary-pw-no-service");
}

QTEST_GUILESS_MAIN(TestSecureStorageUnavailable)
#include "tst_securestorageunavailable.moc"
