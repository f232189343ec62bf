/*
 * Runs a login with a stored touch-memory pass type while no touch-memory library can be loaded,
 * and checks that it falls back to the login dialog instead of sending a login request. The
 * process-wide state is set up once, and each data row then builds its own server list and broker
 * profile on the shared broker. The road object both prepares the stored server and holds the
 * scripted answers that drive the dialogs.
 */
#include "taskserverconnect.h"

#include "brokerprofile.h"
#include "loginroad.h"
#include "passtypewrapper.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "testbroker.h"
#include "touchmemorystate.h"

#include <QtTest>

// The login of a server that keeps a touch-memory pass type, on a machine without the vendor
// library: the touch-memory service loads its library once per process, so this state has a
// program of its own.
class TestTaskServerConnectNoKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void touchMemoryWithoutLibrary_data();
    void touchMemoryWithoutLibrary();

private:
    SettingsFile settingsFile;
    RecordingShell shell;
    TestBroker broker;
};

void TestTaskServerConnectNoKey::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    QString error;
    // Has to come before the first login, because the library state cannot be changed once the
    // service has tried to load it.
    QVERIFY2(TouchMemoryState::useNoLibrary(&error), qPrintable(error));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    ShellAccess::setInstance(&shell);
    Settings::getInstance()->setNotSecureWarning(false);
}

void TestTaskServerConnectNoKey::touchMemoryWithoutLibrary_data()
{
    QTest::addColumn<int>("passType");
    // Both pass types must end the same way: the password stored with the server does not rescue
    // the combined type.
    QTest::newRow("touch memory only") << int(PassTypeWrapper::TMOnly);
    QTest::newRow("touch memory combined") << int(PassTypeWrapper::TMCombo);
}

void TestTaskServerConnectNoKey::touchMemoryWithoutLibrary()
{
    QFETCH(int, passType);
    Servers registry;
    BrokerProfile profile(&broker, "7.0", "/vdi");
    profile.install();
    const LoginRoad road =
        LoginRoad()
            .stored("corp", "alice", "canary-pw-n1", passType)
            .settings(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})")
            .auths({R"({"authId":1,"auth":"corp","authSmallName":"C","type":"Ldap"})"})
            .act("dialog cancel");
    road.install(&profile);
    Server *server = registry.addServer("nokey", profile.baseUrl().toString(), true);
    road.applyTo(server);

    const LoginRun run = LoginRun::start(server);
    const QStringList seen = run.drive(road.actions);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    // One dialog is expected, and its text has to end in the library error.
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen.at(0).endsWith("error[WinNET library is not loaded]"), qPrintable(seen.at(0)));
    QCOMPARE(run.result(), 101);
    // back to the dialog without a login request
    QCOMPARE(LoginRun::requestNames(&profile, broker.requests()),
             QStringList({"discover", "settings", "auths", "settings", "auths"}));
    // The broker outlives the row, so its routes and recorded requests are emptied here; otherwise
    // the next row's request list would begin with these five.
    broker.clearRoutes();
    broker.clearRequests();
}

QTEST_MAIN(TestTaskServerConnectNoKey)
#include "tst_taskserverconnectnokey.moc"
