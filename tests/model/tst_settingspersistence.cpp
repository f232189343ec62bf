/*
 * Checks how server records pass between the ini file, a Servers registry and the keyring. load()
 * writes raw text, lets SettingsPrivate fill a registry made for the test and returns the server;
 * from then on setters and registry changes are expected on disk at once, and the tests compare
 * raw lines. Secrets are planted in and looked up from one keyring session that serves the whole
 * class. processLoadOnlyOnce() is the exception: it uses Settings::init() and the shared registry,
 * and since init() loads once a process, no other test here may call it first.
 */
#include "settings.h"
#include "settings_p.h"

#include "keyringsession.h"
#include "logcapture.h"
#include "server.h"
#include "servers.h"
#include "settingsfile.h"
#include "workplace.h"

#include <QtTest>

#include <memory>

namespace {

// Fixed ids make the expected keys predictable; the id also goes into getKey(), so a password
// encrypted for one record belongs to that id.
const QString Id = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
const QString OtherId = QStringLiteral("9b2e6a40-1c7d-4e0f-8a55-2b1f3c4d5e6f");

// The raw key of a server's record inside the [Servers] section.
QString key(const QString &name, const QString &id = Id)
{
    // QSettings writes the nested group separator as a backslash in an ini file, so the Port of a
    // server appears as its id, a backslash and Port.
    return id + QLatin1Char('\\') + name;
}

// Builds a [Servers] section by putting the id before each line: Url=b and Port=1 on two lines
// give two keys of one record. The text ends with a newline, so callers can append further raw
// lines.
QByteArray record(const QByteArray &lines, const QString &id = Id)
{
    QByteArray text = "[Servers]\n";
    for (const QByteArray &line : lines.split('\n')) {
        // Blank pieces come from rows without lines or from a trailing newline; they would
        // otherwise become a bare id without a key.
        if (!line.isEmpty())
            text += id.toLatin1() + '\\' + line + '\n';
    }
    return text;
}

// The id doubles as the name. Transports keep the given order and repeated ids, which
// favouriteTransport() needs for its indexes.
WorkplaceData workplaceData(const QString &id, const QStringList &transportIds = {})
{
    WorkplaceData data;
    data.id = id;
    data.name = id;
    for (const QString &transportId : transportIds)
        data.transports.append(WorkplaceTransport(transportId, transportId, "RDP"));
    return data;
}

} // namespace

class TestSettingsPersistence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadSkipsRecordWithoutUrl();
    void loadedValues_data();
    void loadedValues();
    void loginNotKept();
    void writeThrough_data();
    void writeThrough();
    void everyEmissionWrites();
    void keepLoginOffAndOn();
    void keepPasswordOffAndOn();
    void addedServerRecord();
    void addedServerKeepsPassword();
    void addedServerPortSurvivesRestart();
    void runtimeServerNeverWritten();
    void removedServer();
    void favouriteWorkplaces();
    void favouriteTransport_data();
    void favouriteTransport();
    void processLoadOnlyOnce();

private:
    Server *load(const QByteArray &contents, const QString &id = Id);
    SettingsPrivate *settingsPrivate() const;

    KeyringSession keyring;
    std::unique_ptr<SettingsFile> file;
    // Declared after the file and so destroyed before it, the same order cleanup() uses.
    std::unique_ptr<Servers> registry;
};

// Runs once before all tests; if the keyring cannot be started, Qt Test runs none of them.
void TestSettingsPersistence::initTestCase()
{
    QVERIFY2(keyring.start(), qPrintable(keyring.errorString()));
}

void TestSettingsPersistence::init()
{
    file.reset(new SettingsFile());
    QVERIFY(file->isValid());
    registry.reset(new Servers());
}

void TestSettingsPersistence::cleanup()
{
    // The registry goes first, so that no server of this test outlives the file it writes to.
    registry.reset();
    file.reset();
}

SettingsPrivate *TestSettingsPersistence::settingsPrivate() const
{
    // The private part lets a test name the registry to load into, here the one made by init().
    return SettingsPrivate::get(Settings::getInstance());
}

// Returns null when the file cannot be written or when no server has the id; an empty id serves
// tests that only want Settings to follow the registry.
Server *TestSettingsPersistence::load(const QByteArray &contents, const QString &id)
{
    // Null contents leave the file as it is, which is how a test reloads what an earlier step
    // wrote.
    if (!contents.isNull() && !file->write(contents))
        return nullptr;
    settingsPrivate()->load(registry.get());
    return registry->getServerById(id);
}

void TestSettingsPersistence::loadSkipsRecordWithoutUrl()
{
    LogCapture log;
    // The other id has a comment and an empty Url, both in one record: an empty address counts as
    // missing, and one record gives one log line.
    const QByteArray contents = record("Url=broker.example\nComment=first") + OtherId.toLatin1()
                                + "\\Comment=no address\n" + OtherId.toLatin1() + "\\Url=\n";
    QVERIFY(load(contents));
    QCOMPARE(registry->getServers().size(), 1);
    QVERIFY(!registry->getServerById(OtherId));
    QCOMPARE(log.linesContaining(QString("Server %1 : URL missed").arg(OtherId)).size(), 1);
    // Loading writes nothing: the skipped record is still there, byte for byte.
    QCOMPARE(file->read(), contents);
}

void TestSettingsPersistence::loadedValues_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // The record's address carries port 81, yet a missing Port line gives -1, not 81.
    QTest::newRow("port absent") << QByteArray() << "port" << QVariant(-1);
    QTest::newRow("port") << QByteArray("Port=8443") << "port" << QVariant(8443);
    QTest::newRow("port not a number") << QByteArray("Port=abc") << "port" << QVariant(-1);
    QTest::newRow("port empty") << QByteArray("Port=") << "port" << QVariant(-1);
    QTest::newRow("scheme absent") << QByteArray() << "scheme" << QVariant("https");
    QTest::newRow("scheme") << QByteArray("Scheme=http") << "scheme" << QVariant("http");
    QTest::newRow("path") << QByteArray("Path=/vdi") << "path" << QVariant("/vdi");
    // Loading limits the period to 60..28800: 10 becomes 60 and 100000 becomes 28800. Text that is
    // no number ends at 60, while a missing key gives 300.
    QTest::newRow("refresh period too short")
        << QByteArray("RefreshResSec=10") << "refreshResSec" << QVariant(60);
    QTest::newRow("refresh period too long")
        << QByteArray("RefreshResSec=100000") << "refreshResSec" << QVariant(28800);
    QTest::newRow("refresh period not a number")
        << QByteArray("RefreshResSec=abc") << "refreshResSec" << QVariant(60);
    QTest::newRow("refresh period absent") << QByteArray() << "refreshResSec" << QVariant(300);
    QTest::newRow("attempts below")
        << QByteArray("ReconnectionAttempts=-3") << "reconnectionAttempts" << QVariant(0);
    QTest::newRow("attempts above")
        << QByteArray("ReconnectionAttempts=99") << "reconnectionAttempts" << QVariant(30);
    QTest::newRow("attempts absent") << QByteArray() << "reconnectionAttempts" << QVariant(5);
    QTest::newRow("long comment") << QByteArray("Comment=" + QByteArray(2000, 'c')) << "comment"
                                  << QVariant(QString(1024, 'c'));
    QTest::newRow("roaming absent") << QByteArray() << "sessionRoaming" << QVariant(1);
    // A missing key reads as 3, but the record of a newly added server says 1 (see
    // addedServerRecord()).
    QTest::newRow("reconnect absent") << QByteArray() << "sessionReconnect" << QVariant(3);
    QTest::newRow("reconnect") << QByteArray("sessionReconnect=6") << "sessionReconnect"
                               << QVariant(6);
    // Missing means true for both keep flags, so switching one off has to be stored explicitly.
    QTest::newRow("keep login absent") << QByteArray() << "keepLogin" << QVariant(true);
    QTest::newRow("keep password absent") << QByteArray() << "keepPassword" << QVariant(true);
    QTest::newRow("launch refresh absent")
        << QByteArray() << "refreshResListOnResLaunch" << QVariant(true);
    QTest::newRow("address change absent")
        << QByteArray() << "allowServerAddressChange" << QVariant(true);
    QTest::newRow("address change") << QByteArray("AllowServerAddressChange=false")
                                    << "allowServerAddressChange" << QVariant(false);
    QTest::newRow("broker flags") << QByteArray("ReconnectionAttemptsFromServer=true")
                                  << "reconnectionAttemptsFromServer" << QVariant(true);
    QTest::newRow("version") << QByteArray("Version=7.0.2") << "version" << QVariant("7.0.2");
    QTest::newRow("farm") << QByteArray("FarmName=north") << "farmName" << QVariant("north");
    QTest::newRow("auth") << QByteArray("Auth=ldap") << "auth" << QVariant("ldap");
    QTest::newRow("pass type absent") << QByteArray() << "passType" << QVariant(0);
    // The type is stored by name and matched with case: TMCombo is 2, tmcombo is unknown and gives
    // 3, and a missing key gives 0.
    QTest::newRow("pass type") << QByteArray("PassType=TMCombo") << "passType" << QVariant(2);
    QTest::newRow("pass type unknown")
        << QByteArray("PassType=tmcombo") << "passType" << QVariant(3);
    QTest::newRow("login") << QByteArray("Login=ivan") << "login" << QVariant("ivan");
    QTest::newRow("blowfish password")
        << ("Password="
            + Settings::encryptPassword("canary-pw-7f3a", Settings::getKey(Id)).toLatin1())
        << "password" << QVariant("canary-pw-7f3a");
    // The flag outweighs a password that is still in the record: it is not taken into memory.
    QTest::newRow("password not kept")
        << ("KeepPassword=false\nPassword="
            + Settings::encryptPassword("canary-pw-7f3a", Settings::getKey(Id)).toLatin1())
        << "password" << QVariant("");
}

void TestSettingsPersistence::loadedValues()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    // The address names scheme, port and path; the record's values (defaults included) win.
    const QByteArray contents = record("Url=http://broker.example:81/old\n" + lines);
    Server *server = load(contents);
    QVERIFY(server);
    QCOMPARE(server->getUrl(), QStringLiteral("broker.example"));
    QCOMPARE(server->property(property.toLatin1().constData()), expected);
    QVERIFY(!server->isRuntime());
    QCOMPARE(file->read(), contents);
}

void TestSettingsPersistence::loginNotKept()
{
    LogCapture log;
    // KeepLogin=false overrules KeepPassword=true: neither the login nor the password is taken
    // over, and the password flag ends up false.
    Server *server = load(record(
        "Url=broker.example\nKeepLogin=false\nLogin=ivan\nKeepPassword=true\nPassword=clear:x"));
    QVERIFY(server);
    QVERIFY(!server->isKeepLogin());
    QVERIFY(server->getLogin().isEmpty());
    QVERIFY(!server->isKeepPassword());
    QVERIFY(server->getPassword().isEmpty());
    QVERIFY(log.linesContaining("trimmed").isEmpty());

    // A new registry is needed because the first one already has a server with this id, and
    // getServerById() returns the first match.
    registry.reset(new Servers());
    // The quotes keep the outer blanks through QSettings, which would strip them from a bare
    // value.
    server = load(record("Url=broker.example\nLogin=\"  ivan \"") + "[Other]\nx=1\n");
    QVERIFY(server);
    QCOMPARE(server->getLogin(), QStringLiteral("ivan"));
    QCOMPARE(log.linesContaining(
                    QString("Server %1 : Login was trimmed while it was being pulled from settings "
                            "file")
                        .arg(Id))
                 .size(),
             1);
    // Trimming happens in memory; the file keeps the blanks.
    QCOMPARE(file->line("Servers", key("Login")), key("Login") + "=\"  ivan \"");
}

void TestSettingsPersistence::writeThrough_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("keyName");
    QTest::addColumn<QString>("written");

    // A null `written` means the key is removed from the record.
    QTest::newRow("scheme HTTPS") << "scheme" << QVariant("HTTPS") << "Scheme" << QString();
    // https is the default, so it is stored as the absence of the key, whether given in capitals
    // or not.
    QTest::newRow("scheme https") << "scheme" << QVariant("https") << "Scheme" << QString();
    QTest::newRow("scheme http") << "scheme" << QVariant("http") << "Scheme"
                                 << "http";
    QTest::newRow("port") << "port" << QVariant(8443) << "Port"
                          << "8443";
    // 0 and 65535 are the ends of the valid range and are written; -1 and 70000 remove the key.
    QTest::newRow("port 0") << "port" << QVariant(0) << "Port"
                            << "0";
    QTest::newRow("port 65535") << "port" << QVariant(65535) << "Port"
                                << "65535";
    QTest::newRow("port none") << "port" << QVariant(-1) << "Port" << QString();
    QTest::newRow("port too large") << "port" << QVariant(70000) << "Port" << QString();
    QTest::newRow("url") << "url" << QVariant("other.example") << "Url"
                         << "other.example";
    QTest::newRow("path") << "path" << QVariant("/vdi") << "Path"
                          << "/vdi";
    QTest::newRow("comment") << "comment" << QVariant(QString(1500, 'c')) << "Comment"
                             << QString(1024, 'c');
    QTest::newRow("version") << "version" << QVariant("7.1") << "Version"
                             << "7.1";
    QTest::newRow("login") << "login" << QVariant("petr") << "Login"
                           << "petr";
    QTest::newRow("auth") << "auth" << QVariant("ldap") << "Auth"
                          << "ldap";
    QTest::newRow("pass type") << "passType" << QVariant(2) << "PassType"
                               << "TMCombo";
    QTest::newRow("pass type unknown") << "passType" << QVariant(9) << "PassType"
                                       << "Undefined";
    QTest::newRow("roaming") << "sessionRoaming" << QVariant(6) << "sessionRoaming"
                             << "6";
    QTest::newRow("reconnect") << "sessionReconnect" << QVariant(0) << "sessionReconnect"
                               << "0";
    // Setters do not clamp: 10 reaches the file, and the limit of 60 applies when it is loaded
    // again.
    QTest::newRow("refresh not clamped") << "refreshResSec" << QVariant(10) << "RefreshResSec"
                                         << "10";
    QTest::newRow("refresh from broker")
        << "refreshResSecFromServer" << QVariant(true) << "RefreshResSecFromServer"
        << "true";
    QTest::newRow("launch refresh")
        << "refreshResListOnResLaunch" << QVariant(false) << "RefreshResListOnResLaunch"
        << "false";
    QTest::newRow("launch refresh from broker")
        << "refreshResListOnResLaunchFromServer" << QVariant(true)
        << "RefreshResListOnResLaunchFromServer"
        << "true";
    QTest::newRow("attempts not clamped")
        << "reconnectionAttempts" << QVariant(99) << "ReconnectionAttempts"
        << "99";
    QTest::newRow("attempts from broker")
        << "reconnectionAttemptsFromServer" << QVariant(true) << "ReconnectionAttemptsFromServer"
        << "true";
    QTest::newRow("address change")
        << "allowServerAddressChange" << QVariant(false) << "AllowServerAddressChange"
        << "false";
    QTest::newRow("farm") << "farmName" << QVariant("south") << "FarmName"
                          << "south";
}

void TestSettingsPersistence::writeThrough()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, keyName);
    QFETCH(QString, written);

    // The starting record has Scheme and Port, so the rows that expect a removal have a line to
    // lose.
    Server *server = load(record("Url=broker.example\nScheme=HTTP\nPort=81\nLogin=ivan"));
    QVERIFY(server);
    const QStringList before = file->section("Servers");

    // setProperty() returns true only for a declared property that accepts the value, which
    // catches a misspelt name in a row.
    QVERIFY(server->setProperty(property.toLatin1().constData(), value));
    const QString line = file->line("Servers", key(keyName));
    if (written.isNull())
        QVERIFY2(line.isNull(), qPrintable(line));
    else
        QCOMPARE(line, key(keyName) + QLatin1Char('=') + written);

    // Nothing else of the record changed.
    QStringList others = file->section("Servers");
    QStringList previous = before;
    for (QStringList *lines : {&others, &previous}) {
        // Counted down because removeAt() shifts the entries behind it.
        for (int i = lines->size() - 1; i >= 0; --i) {
            // The equals sign keeps RefreshResSec from also matching RefreshResSecFromServer.
            if (lines->at(i).startsWith(key(keyName) + QLatin1Char('=')))
                lines->removeAt(i);
        }
        // The order of lines may change when the file is rewritten and is not part of the check.
        lines->sort();
    }
    QCOMPARE(others, previous);
}

void TestSettingsPersistence::everyEmissionWrites()
{
    // The pass type signals even an unchanged value, and every signal is a write.
    Server *server = load(record("Url=broker.example\nPassType=TMOnly"));
    QVERIFY(server);
    QVERIFY(file->write("; by hand\n" + file->read()));
    server->setPassType(1);
    QVERIFY(!file->read().contains("by hand"));
    QCOMPARE(file->line("Servers", key("PassType")), key("PassType=TMOnly"));
}

void TestSettingsPersistence::keepLoginOffAndOn()
{
    const QString entry = SettingsPrivate::secureStorageEntry(Id);
    QCOMPARE(entry, "Selvarine Client/Servers/" + Id + "/Password");
    // Plants the secret under the attributes Settings searches by; the clear: prefix is part of
    // the stored text and is gone from the password read below.
    QVERIFY(
        keyring.secretTool({"store", "--label=" + entry, "xdg:schema", "SchemaName", "user", entry},
                           nullptr, "clear:canary-pw-7f3a"));

    // The value secretservice: holds no password itself; loading takes it from the keyring entry.
    Server *server = load(record("Url=broker.example\nLogin=ivan\nPassword=secretservice:"));
    QVERIFY(server);
    QCOMPARE(server->getPassword(), QStringLiteral("canary-pw-7f3a"));

    // One call changes five things: both flags are stored as false, the login is blanked but its
    // key stays, the password line goes, and so does the keyring entry.
    server->setKeepLogin(false);
    QCOMPARE(file->line("Servers", key("KeepLogin")), key("KeepLogin=false"));
    QCOMPARE(file->line("Servers", key("Login")), key("Login="));
    QCOMPARE(file->line("Servers", key("KeepPassword")), key("KeepPassword=false"));
    QVERIFY(file->line("Servers", key("Password")).isNull());
    QVERIFY(keyring.lookup(entry).isNull());
    // Memory keeps what the user typed for this run.
    QCOMPARE(server->getLogin(), QStringLiteral("ivan"));
    QCOMPARE(server->getPassword(), QStringLiteral("canary-pw-7f3a"));

    const QStringList off = file->section("Servers");
    server->setKeepLogin(true);
    QVERIFY(file->line("Servers", key("KeepLogin")).isNull());
    // Switching on only removes the flag, as true is the default. Login and password are not
    // written back, although memory still has them.
    QStringList expected = off;
    expected.removeAll(key("KeepLogin=false"));
    QCOMPARE(file->section("Servers"), expected);
}

void TestSettingsPersistence::keepPasswordOffAndOn()
{
    const QString entry = SettingsPrivate::secureStorageEntry(Id);
    // The record's password is in the file, but a keyring entry is planted too: switching off has
    // to clear both places.
    QVERIFY(keyring.secretTool({"store", "--label=x", "xdg:schema", "SchemaName", "user", entry},
                               nullptr, "clear:pw"));
    const QString stored = Settings::encryptPassword("pw", Settings::getKey(Id));
    Server *server = load(record("Url=broker.example\nLogin=ivan\nPassword=" + stored.toLatin1()));
    QVERIFY(server);

    server->setKeepPassword(false);
    QCOMPARE(file->line("Servers", key("KeepPassword")), key("KeepPassword=false"));
    QVERIFY(file->line("Servers", key("Password")).isNull());
    QCOMPARE(file->line("Servers", key("Login")), key("Login=ivan"));
    QVERIFY(keyring.lookup(entry).isNull());

    // Back to the default, so the flag's line goes; the deleted password does not return.
    server->setKeepPassword(true);
    QVERIFY(file->line("Servers", key("KeepPassword")).isNull());
    QVERIFY(file->line("Servers", key("Password")).isNull());
}

void TestSettingsPersistence::addedServerRecord()
{
    // Loads a file without servers so that Settings follows this registry before one is added.
    QVERIFY(load(QByteArray("[Global]\nLanguage=en\n"), QString()) == nullptr);
    QVERIFY(registry->addServer(Id, "https://broker.example:8443/vdi", true));

    // Scheme is absent because https is the default. KeepLogin=false, KeepPassword=false and
    // sessionReconnect=1 must be spelled out, since missing keys would load as true, true and 3.
    QCOMPARE(file->section("Servers"),
             QStringList({key("Auth="), key("Comment="), key("KeepLogin=false"),
                          key("KeepPassword=false"), key("Login="), key("PassType=Keyboard"),
                          key("Password="), key("Path=/vdi"), key("Port=8443"),
                          key("Url=broker.example"), key("sessionReconnect=1"),
                          key("sessionRoaming=1")}));

    // From now on its changes are written through.
    registry->getServerById(Id)->setFarmName("north");
    QCOMPARE(file->line("Servers", key("FarmName")), key("FarmName=north"));

    // Without a port in the address there is no "Port"; a scheme other than https is kept.
    QVERIFY(registry->addServer(OtherId, "http://other.example", true));
    QVERIFY(file->line("Servers", key("Port", OtherId)).isNull());
    QCOMPARE(file->line("Servers", key("Scheme", OtherId)), key("Scheme=http", OtherId));
    QCOMPARE(file->line("Global", "Language"), QStringLiteral("Language=en"));
}

void TestSettingsPersistence::addedServerKeepsPassword()
{
    LogCapture log;
    load(QByteArray(), QString());
    auto *server = new Server(Id, "broker.example", true);
    // The fields are filled in before the server joins the registry, so it is the first record
    // written that has to carry them.
    server->setKeepLogin(true);
    server->setLogin("ivan");
    server->setKeepPassword(true);
    server->setPassword("canary-pw-7f3a");
    registry->addServer(server);

    // A new record states even a true flag, while a later switch to true removes the line.
    QCOMPARE(file->line("Servers", key("KeepLogin")), key("KeepLogin=true"));
    QCOMPARE(file->line("Servers", key("KeepPassword")), key("KeepPassword=true"));
    QCOMPARE(file->line("Servers", key("Login")), key("Login=ivan"));
    const QString stored = file->line("Servers", key("Password")).mid(key("Password=").size());
    QVERIFY(stored.startsWith("blowfish:"));
    // The value is checked by decrypting it, prefix included, with the key of the same id.
    QCOMPARE(Settings::decryptPassword(stored, Settings::getKey(Id)),
             QStringLiteral("canary-pw-7f3a"));

    // The secret never appears in clear.
    QVERIFY(!file->read().contains("canary-pw-7f3a"));
    QVERIFY(!log.contents().contains("canary-pw-7f3a"));
}

void TestSettingsPersistence::addedServerPortSurvivesRestart()
{
    load(QByteArray(), QString());
    registry->addServer(Id, "https://broker.example:8443", true);

    // A fresh registry on the same file acts as the next start.
    registry.reset(new Servers());
    Server *server = load(QByteArray());
    QVERIFY(server);
    // It can come only from the Port line, since Url is stored as the bare host.
    QCOMPARE(server->getPort(), 8443);
    QCOMPARE(server->getScheme(), QStringLiteral("https"));
    QVERIFY(!server->isKeepLogin());
}

void TestSettingsPersistence::runtimeServerNeverWritten()
{
    const QByteArray contents = record("Url=broker.example");
    load(contents);
    // The false makes it a runtime server: adding it and changing it must leave the file
    // untouched, byte for byte.
    Server *runtime = registry->addServer(OtherId, "https://runtime.example:9443", false);
    runtime->setComment("not saved");
    runtime->setKeepLogin(true);
    runtime->setPort(1);
    QCOMPARE(file->read(), contents);

    // Its removal still clears a store entry under its id, and leaves the file as it was.
    const QString entry = SettingsPrivate::secureStorageEntry(OtherId);
    QVERIFY(keyring.secretTool({"store", "--label=x", "xdg:schema", "SchemaName", "user", entry},
                               nullptr, "clear:pw"));
    QVERIFY(registry->removeServer(runtime));
    QCOMPARE(file->read(), contents);
    QVERIFY(keyring.lookup(entry).isNull());
}

void TestSettingsPersistence::removedServer()
{
    const QString entry = SettingsPrivate::secureStorageEntry(Id);
    QVERIFY(keyring.secretTool({"store", "--label=x", "xdg:schema", "SchemaName", "user", entry},
                               nullptr, "clear:pw"));
    // The record has a key in a nested Workplaces group, which must go along with the direct ones.
    Server *server = load(record("Url=broker.example\nFavoriteWorkplaces=w1\n"
                                 "Workplaces\\w1\\FavoriteTransportId=t1")
                          + OtherId.toLatin1()
                          + "\\Url=other.example\n"
                            "[MainWindow]\nServersOrder="
                          + Id.toLatin1() + "\n");
    QVERIFY(server);

    QVERIFY(registry->removeServer(server));
    for (const QString &line : file->section("Servers"))
        QVERIFY2(!line.startsWith(Id), qPrintable(line));
    QCOMPARE(file->line("Servers", key("Url", OtherId)), key("Url=other.example", OtherId));
    // The order list keeps the removed id; getServersOrder() hands out unknown ids as they are.
    QCOMPARE(file->line("MainWindow", "ServersOrder"), "ServersOrder=" + Id);
    QVERIFY(keyring.lookup(entry).isNull());
}

void TestSettingsPersistence::favouriteWorkplaces()
{
    // No workplace w9 is delivered below, so each rewrite shows whether an absent workplace keeps
    // its mark.
    Server *server = load(record("Url=broker.example\nFavoriteWorkplaces=w2, w9"));
    QVERIFY(server);
    server->setWorkplaces({workplaceData("w1"), workplaceData("w2")});
    Workplace *first = server->getWorkplaceById("w1");
    Workplace *second = server->getWorkplaceById("w2");
    QVERIFY(!first->isFavorite());
    QVERIFY(second->isFavorite());
    // Arrival reads, it does not write.
    QCOMPARE(file->line("Servers", key("FavoriteWorkplaces")), key("FavoriteWorkplaces=w2, w9"));

    // New marks go to the end, so switching w1 off and on again gives the same list.
    first->setFavorite(true);
    QCOMPARE(file->line("Servers", key("FavoriteWorkplaces")),
             key("FavoriteWorkplaces=w2, w9, w1"));
    first->setFavorite(false);
    first->setFavorite(true);
    QCOMPARE(file->line("Servers", key("FavoriteWorkplaces")),
             key("FavoriteWorkplaces=w2, w9, w1"));

    second->setFavorite(false);
    QCOMPARE(file->line("Servers", key("FavoriteWorkplaces")), key("FavoriteWorkplaces=w9, w1"));

    // Unmarking a workplace the list lacks rewrites the list unchanged.
    QVERIFY(file->write("; by hand\n" + file->read()));
    // Emitted by hand, as w2 is already unmarked; this reaches the handler without relying on the
    // setter to signal.
    emit second->favoriteChanged(false);
    QVERIFY(!file->read().contains("by hand"));
    QCOMPARE(file->line("Servers", key("FavoriteWorkplaces")), key("FavoriteWorkplaces=w9, w1"));

    first->setFavoriteTransportId("t7");
    QCOMPARE(file->line("Servers", key("Workplaces\\w1\\FavoriteTransportId")),
             key("Workplaces\\w1\\FavoriteTransportId=t7"));
    // A null id empties the value but keeps the key.
    first->setFavoriteTransportId(QString());
    QCOMPARE(file->line("Servers", key("Workplaces\\w1\\FavoriteTransportId")),
             key("Workplaces\\w1\\FavoriteTransportId="));
}

void TestSettingsPersistence::favouriteTransport_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("selected");

    QTest::newRow("third transport") << QByteArray("t3") << 2;
    // The id t2 is at indexes 1 and 3 of the transports set up by the test; the first match is
    // selected.
    QTest::newRow("first of two equal ids") << QByteArray("t2") << 1;
    QTest::newRow("no match") << QByteArray("t9") << 0;
    QTest::newRow("none stored") << QByteArray() << 0;
}

void TestSettingsPersistence::favouriteTransport()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, selected);

    QByteArray lines = "Url=broker.example\n";
    if (!stored.isNull())
        lines += "Workplaces\\w1\\FavoriteTransportId=" + stored;
    Server *server = load(record(lines));
    QVERIFY(server);
    const QByteArray before = file->read();

    server->setWorkplaces({workplaceData("w1", {"t1", "t2", "t3", "t2"})});
    Workplace *workplace = server->getWorkplaceById("w1");
    QCOMPARE(workplace->getSelectedTransport(), selected);
    // A stored t9 matches no transport: the selection falls back to 0, but the id is still
    // reported.
    QCOMPARE(workplace->getFavoriteTransportId(), QString::fromLatin1(stored));
    QCOMPARE(file->read(), before);
}

void TestSettingsPersistence::processLoadOnlyOnce()
{
    // Has to be in place before init(), which reads the file on its first call.
    QVERIFY(file->write(record("Url=broker.example")));
    Servers *shared = Servers::getInstance();
    Settings::init();
    QVERIFY(shared->getServerById(Id));
    const int count = shared->getServers().size();

    QVERIFY(file->write(record("Url=broker.example") + OtherId.toLatin1() + "\\Url=b.example\n"));
    // A second call loads nothing, so the record just added to the file does not reach the
    // registry.
    Settings::init();
    QCOMPARE(shared->getServers().size(), count);
    QVERIFY(!shared->getServerById(OtherId));

    // The registry's handlers were connected once: one add, one record.
    shared->addServer(OtherId, "b2.example", true);
    QCOMPARE(file->line("Servers", key("Url", OtherId)), key("Url=b2.example", OtherId));
    // The shared registry outlives the test; removing both servers also empties the section.
    shared->removeServer(shared->getServerById(Id));
    shared->removeServer(shared->getServerById(OtherId));
    QVERIFY(file->section("Servers").isEmpty());
}

QTEST_GUILESS_MAIN(TestSettingsPersistence)
#include "tst_settingspersistence.moc"
