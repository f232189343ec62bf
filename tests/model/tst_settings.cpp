/*
 * Checks what the Settings singleton reads from and writes to its ini file. A test either writes
 * raw text and asks the getters, or calls setters and compares the raw lines, so key names and
 * stored forms are pinned as well as values. The file object is replaced around every test and
 * data row, while Settings and the shared Servers registry live as long as the process; whatever a
 * test adds to that registry it has to remove. migration() instead drives the static prepare(),
 * which reports the version found in the file and stores the current one.
 */
#include "settings.h"

#include "server.h"
#include "servers.h"
#include "settingsfile.h"

#include <QtTest>

#include <memory>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileName();
    void defaultsWithoutFile();
    void globalOptionsWritten();
    void mainWindowOptionsWritten();
    void unchangedValueIsWrittenAgain();
    void storedValuesRead();
    void trustedLinkBroker_data();
    void trustedLinkBroker();
    void trustedLinkBrokerAdded();
    void ticketHeartbeatTimeout_data();
    void ticketHeartbeatTimeout();
    void geometry();
    void serversOrder();
    void fixedAnswers();
    void limits();
    void migration_data();
    void migration();

private:
    std::unique_ptr<SettingsFile> file;
};

void TestSettings::init()
{
    file.reset(new SettingsFile());
    QVERIFY(file->isValid());
}

// Runs after every test and row. Without it init() would construct the next file object while the
// previous one still exists, since reset() takes the new object before it deletes the old.
void TestSettings::cleanup()
{
    file.reset();
}

void TestSettings::fileName()
{
    QCOMPARE(Settings::getInstance()->getFileName(), file->path());
    // The ini of the application in its organisation's folder of the user's configuration home.
    QCOMPARE(file->path(), QFile::decodeName(qgetenv("XDG_CONFIG_HOME"))
                               + QStringLiteral("/VELQA/Selvarine Client.ini"));
    QVERIFY(!file->exists());
}

void TestSettings::defaultsWithoutFile()
{
    const Settings *settings = Settings::getInstance();
    QVERIFY(settings->isNotSecureWarning());
    QVERIFY(settings->isOneInstance());
    QVERIFY(!settings->isIgnoreSslErrors());
    QVERIFY(!settings->isSecureStorage());
    QVERIFY(!settings->isCloseToTray());
    QVERIFY(settings->getLanguage().isEmpty());
    QVERIFY(settings->getStyle().isEmpty());
    QVERIFY(settings->getVersion().isEmpty());
    QVERIFY(settings->getVdiProxyIniHost().isEmpty());
    QVERIFY(settings->getRDPSignSHA256().isEmpty());
    QCOMPARE(settings->getWorkplacesViewMode(), 0);
    QVERIFY(settings->getServersOrder().isEmpty());
    QVERIFY(settings->getGeometry(Settings::mainWindowGroup()).isEmpty());
    // A missing key gives 2, whereas a stored value that is no number gives 1 (see
    // ticketHeartbeatTimeout_data()).
    QCOMPARE(settings->getTicketHeartbeatTimeout(), 2);
    // Reading creates nothing.
    QVERIFY(!file->exists());
}

void TestSettings::globalOptionsWritten()
{
    Settings *settings = Settings::getInstance();
    settings->setLanguage("ru");
    settings->setStyle("dark");
    // Each of the four flags is set to the opposite of its default, so the getters below cannot
    // pass by falling back.
    settings->setIgnoreSslErrors(true);
    settings->setNotSecureWarning(false);
    settings->setSecureStorage(true);
    settings->setOneInstance(false);
    settings->setVersion("6.2");

    // Each change is on disk as soon as the call returns, under its exact key.
    QCOMPARE(
        file->section("Global"),
        QStringList({"Language=ru", "NotSecureWarning=false", "OneInstance=false",
                     "SecureStorage=true", "Style=dark", "Version=6.2", "ignoreSslErrors=true"}));
    QCOMPARE(settings->getLanguage(), QStringLiteral("ru"));
    QVERIFY(settings->isIgnoreSslErrors());
    QVERIFY(!settings->isNotSecureWarning());
    QVERIFY(settings->isSecureStorage());
    QVERIFY(!settings->isOneInstance());
}

void TestSettings::mainWindowOptionsWritten()
{
    Settings *settings = Settings::getInstance();
    settings->setCloseToTray(true);
    settings->setWorkplacesViewMode(2);
    QCOMPARE(file->section("MainWindow"),
             QStringList({"CloseToTray=true", "WorkplacesViewMode=2"}));
    QVERIFY(settings->isCloseToTray());
    QCOMPARE(settings->getWorkplacesViewMode(), 2);
}

void TestSettings::unchangedValueIsWrittenAgain()
{
    // A comment survives only as long as the file is not rewritten.
    QVERIFY(file->write("; written by hand\n[Global]\nLanguage=en\n"));
    // The stored value is already en: a setter that compared first and returned early would leave
    // the hand-written line in place.
    Settings::getInstance()->setLanguage("en");
    QVERIFY(!file->read().contains("written by hand"));
    QCOMPARE(file->section("Global"), QStringList{"Language=en"});
}

void TestSettings::storedValuesRead()
{
    QVERIFY(file->write("[Global]\n"
                        "VdiProxyIniHost=proxy.example\n"
                        "RDPSignSHA256=ab12\n"
                        "ignoreSslErrors=true\n"
                        "IgnoreSslErrors=false\n"
                        "[MainWindow]\n"
                        "ServersOrder=b, a, unknown\n"
                        "WorkplacesViewMode=abc\n"));
    const QByteArray before = file->read();
    const Settings *settings = Settings::getInstance();
    QCOMPARE(settings->getVdiProxyIniHost(), QStringLiteral("proxy.example"));
    QCOMPARE(settings->getRDPSignSHA256(), QStringLiteral("ab12"));
    // Two keys differ only in the case of their first letter; the lower-case one is the one that
    // counts.
    QVERIFY(settings->isIgnoreSslErrors());
    // The comma list is split and its blanks dropped. Reading keeps ids that no server has; the
    // filtering happens in setServersOrder().
    QCOMPARE(settings->getServersOrder(), QStringList({"b", "a", "unknown"}));
    QCOMPARE(settings->getWorkplacesViewMode(), 0);
    QCOMPARE(file->read(), before);
}

// The result is kept within 1 to 15: 0 and -4 are raised to 1, 16 is lowered to 15, and abc ends
// at the lower bound.
void TestSettings::ticketHeartbeatTimeout_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("minutes");

    QTest::newRow("0") << QByteArray("0") << 1;
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("7") << QByteArray("7") << 7;
    QTest::newRow("15") << QByteArray("15") << 15;
    QTest::newRow("16") << QByteArray("16") << 15;
    QTest::newRow("negative") << QByteArray("-4") << 1;
    QTest::newRow("not a number") << QByteArray("abc") << 1;
}

void TestSettings::ticketHeartbeatTimeout()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, minutes);
    QVERIFY(file->write("[Global]\nTicketHeartbeatTimeout=" + stored + "\n"));
    QCOMPARE(Settings::getInstance()->getTicketHeartbeatTimeout(), minutes);
}

void TestSettings::trustedLinkBroker_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("trusted");
    // Entries are compared by scheme, host and port. In links daass stands for https and daas for
    // http, so the second entry, with its capitals and path, still matches a daas link on port
    // 8080.
    const QByteArray list = "TrustedLinkBrokers=https://a.example, HTTP://10.0.0.7:8080/portal\n";
    // The link names port 443, the https default, and the entry names none: they are equal.
    QTest::newRow("a site's list, first entry") << list << "daass://A.example:443/T/S" << true;
    QTest::newRow("a site's list, second entry") << list << "daas://10.0.0.7:8080/T/S" << true;
    // Without a port daas means 80, which is not the entry's 8080.
    QTest::newRow("a site's list, another port") << list << "daas://10.0.0.7/T/S" << false;
    QTest::newRow("a site's list, plain HTTP to an https entry")
        << list << "daas://a.example/T/S" << false;
    QTest::newRow("one entry without a scheme is https")
        << QByteArray("TrustedLinkBrokers=broker.example:8443\n")
        << "daass://broker.example:8443/T/S" << true;
    // Quotes make QSettings return one string containing a comma instead of a list, so it has to
    // be split afterwards.
    QTest::newRow("a quoted list, second entry")
        << QByteArray("TrustedLinkBrokers=\"https://a.example, https://b.example\"\n")
        << "daass://b.example/T/S" << true;
    // Hosts are compared whole: example does not cover broker.example.
    QTest::newRow("an entry is no suffix")
        << QByteArray("TrustedLinkBrokers=example\n") << "daass://broker.example/T/S" << false;
    QTest::newRow("an entry that is no address")
        << QByteArray("TrustedLinkBrokers=\"::, \", https://\n") << "daass://broker.example/T/S"
        << false;
    QTest::newRow("no setting") << QByteArray() << "daass://broker.example/T/S" << false;
}

void TestSettings::trustedLinkBroker()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, link);
    QFETCH(bool, trusted);
    QVERIFY(file->write("[Global]\n" + line));
    QCOMPARE(Settings::getInstance()->isTrustedLinkBroker(QUrl(link)), trusted);
}

void TestSettings::trustedLinkBrokerAdded()
{
    Settings *settings = Settings::getInstance();
    const QUrl link(QStringLiteral("daas://Broker.example:8080/T/S"));
    settings->addTrustedLinkBroker(link);
    // The link is reduced to its broker before it is stored: daas becomes http, the host is
    // lower-cased and the path dropped.
    QCOMPARE(file->line("Global", "TrustedLinkBrokers"),
             QStringLiteral("TrustedLinkBrokers=http://broker.example:8080"));
    QVERIFY(settings->isTrustedLinkBroker(link));

    // a site's entries stay as the site wrote them; the same broker is not added twice
    QVERIFY(file->write("[Global]\nTrustedLinkBrokers=HTTPS://A.example/x, broker.example\n"));
    // Equal to the first entry, since 443 is the https default, so nothing is added.
    settings->addTrustedLinkBroker(QUrl(QStringLiteral("https://a.example:443")));
    // The entry broker.example means https on 443, so http on 8080 is another broker and is
    // appended. The next call differs from it only in the path and adds nothing.
    settings->addTrustedLinkBroker(link);
    settings->addTrustedLinkBroker(QUrl(QStringLiteral("http://broker.example:8080/other")));
    QCOMPARE(settings->getTrustedLinkBrokers(),
             QStringList({"HTTPS://A.example/x", "broker.example", "http://broker.example:8080"}));
    QVERIFY(settings->isTrustedLinkBroker(QUrl(QStringLiteral("daass://a.example/T/S"))));
    QVERIFY(settings->isTrustedLinkBroker(QUrl(QStringLiteral("daass://broker.example/T/S"))));
    QVERIFY(settings->isTrustedLinkBroker(link));

    // a link that names no broker adds nothing
    QVERIFY(file->write("[Global]\n"));
    settings->addTrustedLinkBroker(QUrl(QStringLiteral("daas:///T/S")));
    // Null means that the key is absent, not merely empty: nothing was written.
    QVERIFY(file->line("Global", "TrustedLinkBrokers").isNull());
}

void TestSettings::geometry()
{
    Settings *settings = Settings::getInstance();
    // The explicit size is needed because the data contains a zero byte; a length taken from the
    // terminator would stop after three bytes.
    const QByteArray bytes("\x01\xAB\xff\x00\x7f", 5);
    settings->setGeometry(Settings::mainWindowGroup(), bytes);
    // Stored as lower-case hex, two digits a byte, so the five bytes take ten digits and the zero
    // survives.
    QCOMPARE(file->section("MainWindow"), QStringList{"Geometry=01abff007f"});
    QCOMPARE(settings->getGeometry(Settings::mainWindowGroup()), bytes);

    settings->setGeometry("Dialog", QByteArray("\xCD", 1));
    QCOMPARE(file->section("Dialog"), QStringList{"Geometry=cd"});
    QCOMPARE(settings->getGeometry("Dialog"), QByteArray("\xCD", 1));
}

void TestSettings::serversOrder()
{
    // The servers go into the shared registry because that is where the setter looks up the ids.
    Servers *registry = Servers::getInstance();
    Server *saved =
        registry->addServer("0f8fad5b-d9cb-469f-a165-70867728950e", "broker.example", true);
    Server *runtime =
        registry->addServer("7c9e6679-7425-40de-944b-e07fc1f90ae7", "runtime.example", false);
    Settings *settings = Settings::getInstance();

    // Of the four ids the runtime and the unknown one are dropped, while the repeated one is kept
    // twice.
    settings->setServersOrder({runtime->getId(), "unknown", saved->getId(), saved->getId()});
    QCOMPARE(file->line("MainWindow", "ServersOrder"),
             QStringLiteral("ServersOrder=%1, %1").arg(saved->getId()));
    QCOMPARE(settings->getServersOrder(), QStringList({saved->getId(), saved->getId()}));

    settings->setServersOrder({"unknown", runtime->getId()});
    QVERIFY(settings->getServersOrder().isEmpty());
    // Nothing was left to store, yet the key stays in the file with an empty value.
    QVERIFY(!file->line("MainWindow", "ServersOrder").isNull());

    // The registry outlives this test, so the servers must not stay for later ones.
    registry->removeServer(saved);
    registry->removeServer(runtime);
}

// These two options ignore the file: the getters answer true against a stored false, and the
// setters write nothing.
void TestSettings::fixedAnswers()
{
    QVERIFY(file->write("[Global]\nHiDPI=false\nUseSelvarineRDP=false\n"));
    const QByteArray before = file->read();
    Settings *settings = Settings::getInstance();
    QVERIFY(settings->isHiDpi());
    QVERIFY(settings->isUseSelvarineRDP());
    settings->setHiDpi(false);
    settings->setUseSelvarineRDP(false);
    QCOMPARE(file->read(), before);
}

// The refresh and attempt bounds are the ones a loaded server record is clamped to, and 1024 is
// the length at which its comment is cut, so changing a limit also changes how existing files are
// read.
void TestSettings::limits()
{
    QCOMPARE(Settings::getServerRefreshResSecMin(), 60);
    QCOMPARE(Settings::getServerRefreshResSecDefault(), 300);
    QCOMPARE(Settings::getServerRefreshResSecMax(), 28800);
    QCOMPARE(Settings::getServerReconnectionAttemptsMin(), 0);
    QCOMPARE(Settings::getServerReconnectionAttemptsDefault(), 5);
    QCOMPARE(Settings::getServerReconnectionAttemptsMax(), 30);
    QCOMPARE(Settings::getServerReconnectionAttemptsStandartValues(), QList<int>({5, 10, 30}));
    QCOMPARE(Settings::getTextEditMaxLength(), 1024);
    QCOMPARE(Settings::getSelvarineBUSLogsPath(), QStringLiteral("/var/log/selvarine/"));
}

// The UseSelvarineRDP key is dropped when the file comes from a version below 7.0: 6.9.9 loses it,
// while 7, 7.0 and 7.0.1 keep it. A file without a version is treated as older.
void TestSettings::migration_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("previous");
    QTest::addColumn<bool>("keepsRdpKey");

    // A null array, as opposed to an empty one, means that no file is written beforehand.
    QTest::newRow("new file") << QByteArray() << QString() << false;
    QTest::newRow("written by 6.2")
        << QByteArray("[Global]\nVersion=6.2\nUseSelvarineRDP=true\nLanguage=ru\n") << "6.2"
        << false;
    QTest::newRow("written by 6.9.9")
        << QByteArray("[Global]\nVersion=6.9.9\nUseSelvarineRDP=true\n") << "6.9.9" << false;
    QTest::newRow("written by 7.0")
        << QByteArray("[Global]\nVersion=7.0\nUseSelvarineRDP=true\n") << "7.0" << true;
    QTest::newRow("written by 7") << QByteArray("[Global]\nVersion=7\nUseSelvarineRDP=true\n")
                                  << "7" << true;
    QTest::newRow("written by 7.0.1")
        << QByteArray("[Global]\nVersion=7.0.1\nUseSelvarineRDP=true\n") << "7.0.1" << true;
    QTest::newRow("no version") << QByteArray("[Global]\nUseSelvarineRDP=true\n") << QString()
                                << false;
}

void TestSettings::migration()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, previous);
    QFETCH(bool, keepsRdpKey);

    if (!contents.isNull())
        QVERIFY(file->write(contents));
    QCOMPARE(Settings::prepare(), previous);
    QCOMPARE(file->line("Global", "Version"), QStringLiteral("Version=" SLVN_CLIENT_VERSION));
    QCOMPARE(!file->line("Global", "UseSelvarineRDP").isNull(), keepsRdpKey);
    // The one row that has a language shows that migration leaves other keys alone.
    if (contents.contains("Language"))
        QCOMPARE(file->line("Global", "Language"), QStringLiteral("Language=ru"));

    // The next start sees this version.
    QCOMPARE(Settings::prepare(), QStringLiteral(SLVN_CLIENT_VERSION));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
