/*
 * Runs ServerConnection against a loopback broker with scripted replies and checks login,
 * workplace refresh, logout and session expiry. A test that needs the broker calls makeServer(),
 * scripts replies on the profile, starts a task through the connection and then looks at signals,
 * timers and the requests the broker recorded. Tasks delete themselves after they finish, so the
 * tests hold them in QPointer and wait for null. init() and cleanup() give each test its own
 * registry, while the broker, shell and settings file are shared by all tests.
 */
#include "serverconnection.h"

#include "brokerprofile.h"
#include "datetimer.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "logcapture.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection_p.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "taskrequestlogout.h"
#include "taskserverconnect.h"
#include "taskworkplacesupdate.h"
#include "testbroker.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Two workplaces in one group; the second has no "transports" key at all. updateWorkplacesChain()
// counts on two workplaces and on one transport for w1.
const QByteArray workplacesJson =
    R"([{"id":"w1","name":"One","group":{"id":"g","name":"G","priority":1},)"
    R"("transports":[{"id":"t1","name":"RDP"}]},)"
    R"({"id":"w2","name":"Two","group":{"id":"g","name":"G","priority":1}}])";

// What a login needs of the broker to run to its end without asking the user anything.
void answerLogin(BrokerProfile *profile, Server *server)
{
    profile->answer(
        SelvarineRestApi::AuthSettings,
        TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})"));
    profile->answer(
        SelvarineRestApi::ServerAuths,
        TestReply::json(R"([{"authId":1,"auth":"corp","authSmallName":"C","type":"L"}])"));
    profile->answer(SelvarineRestApi::Login,
                    TestReply::json(R"({"result":"ok","token":"tok-1","suid":"g-1"})"));
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"));
    // The name is the same as "auth" in the ServerAuths reply above. Together with the login and
    // password it leaves the login nothing to ask for.
    server->setAuth("corp");
    server->setLogin("user");
    server->setPassword("pw");
}

// Reaches into the private part of the connection, so that tests can see whether the next refresh
// is scheduled and can shorten the wait for it.
QTimer *refreshTimer(ServerConnection *connection)
{
    return ServerConnectionPrivate::get(connection)->refreshTimer;
}

} // namespace

class TestServerConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sessionValues();
    void lastAggregator();
    void gusidLogged();
    void silentRelogin_data();
    void silentRelogin();

    void serverConnectStoresDiscovery();
    void serverConnectReturnsRunningTask();
    void destructorEndsLoginTask();

    void updateWorkplacesChain();
    void updateWorkplacesWhileRunning();
    void updateWorkplacesFailure();
    void updateWorkplacesSkipped();
    void refreshNotRestartedWhenLoggedOut();

    void logoutWithoutToken();
    void logoutSendsRequest();
    void logoutDuringRefresh();
    void sessionExpiry();

private:
    // Creates the profile as well as the server and overwrites the profile pointer, so call it at
    // most once in a test: cleanup() deletes only the profile that the pointer holds at the end.
    Server *makeServer(const QString &version);

    // Members are destroyed in reverse order, so the settings file outlives the shell and the
    // broker.
    SettingsFile settingsFile;
    RecordingShell shell;
    TestBroker broker;
    // Both live for one test. The profile stays null in tests that don't call makeServer(), and
    // deleting null does nothing.
    Servers *registry = nullptr;
    BrokerProfile *profile = nullptr;
};

void TestServerConnection::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    // The failure box in updateWorkplacesFailure() is expected to have this shell's window as its
    // parent.
    ShellAccess::setInstance(&shell);
    // the loopback broker speaks plain http; the question about it belongs to the login's tests
    Settings::getInstance()->setNotSecureWarning(false);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
}

void TestServerConnection::init()
{
    registry = new Servers;
}

void TestServerConnection::cleanup()
{
    // The registry goes first, while the profile and its routes are still there; the broker's
    // routes and recorded requests are cleared only after both are gone.
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    // a finished task asks for its deletion through a queued call
    QCoreApplication::sendPostedEvents();
    // The call above runs the queued calls, which may post deferred deletes. Those are not
    // delivered at this loop level unless their type is named, hence the second pass, and the
    // order of the two matters.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Server *TestServerConnection::makeServer(const QString &version)
{
    profile = new BrokerProfile(&broker, version, "/vdi");
    profile->install();
    // A random id keeps the servers of different tests apart. sessionExpiry() reads it back to
    // build the log lines it expects.
    Server *server = registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         profile->baseUrl().toString(), true);
    // Tests that start a refresh or a logout directly have no discovery before them, so the
    // version is given by hand.
    server->setVersion(version);
    return server;
}

void TestServerConnection::sessionValues()
{
    Server server("id", "h", true);
    ServerConnection *c = server.getConnection();
    c->setLogin("user");
    c->setPassword("pw");
    c->setAuthName("corp");
    c->setToken("tok");
    c->setSmartcardName("card");
    c->setSmartcardPin("1234");
    c->setSmartcardDriverPath("/lib/p11.so");
    // Values are read back only after all of them are set, so a setter that overwrote another
    // one's value would be noticed.
    QCOMPARE(c->getLogin(), QStringLiteral("user"));
    QCOMPARE(c->getPassword(), QStringLiteral("pw"));
    QCOMPARE(c->getAuthName(), QStringLiteral("corp"));
    QCOMPARE(c->getToken(), QStringLiteral("tok"));
    QCOMPARE(c->getSmartcardName(), QStringLiteral("card"));
    QCOMPARE(c->getSmartcardPin(), QStringLiteral("1234"));
    QCOMPARE(c->getSmartcardDriverPath(), QStringLiteral("/lib/p11.so"));
}

void TestServerConnection::lastAggregator()
{
    Server server("id", "h", true);
    ServerConnection *c = server.getConnection();
    QSignalSpy spy(c, &ServerConnection::lastAggregatorChanged);
    // Of these three calls only the first changes anything: a repeated value and an empty one are
    // both ignored, which leaves "agg-1" and one signal. Clearing takes setLastAggregator(""),
    // which does emit, with an empty argument.
    c->updateLastAggregator("agg-1");
    c->updateLastAggregator("agg-1");
    c->updateLastAggregator("");
    QCOMPARE(c->getLastAggregator(), QStringLiteral("agg-1"));
    QCOMPARE(spy.count(), 1);
    c->setLastAggregator("");
    QCOMPARE(spy.count(), 2);
    QVERIFY(spy.last().at(0).toString().isEmpty());
    QVERIFY(c->getLastAggregator().isEmpty());
}

void TestServerConnection::gusidLogged()
{
    LogCapture log;
    QVERIFY(log.isValid());
    Server server("srv-1", "h", true);
    ServerConnection *c = server.getConnection();
    c->setGUSID("g-1");
    c->setGUSID("g-1");
    c->setGUSID("g-2");
    // Three calls give two lines, because setting "g-1" again is no change. An unset old value is
    // written as empty brackets.
    const QStringList lines = log.linesContaining("GUSID changed");
    QCOMPARE(lines, QStringList({"GUSID changed [Server=srv-1] from [] to [g-1]",
                                 "GUSID changed [Server=srv-1] from [g-1] to [g-2]"}));
    QCOMPARE(c->getGUSID(), QStringLiteral("g-2"));
}

void TestServerConnection::silentRelogin_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("pkinit");
    QTest::addColumn<bool>("kerberos");
    QTest::addColumn<bool>("otp");
    QTest::addColumn<bool>("multiStep");
    QTest::addColumn<bool>("expected");
    QTest::newRow("password") << "ldap"
                              << "" << false << false << false << true;
    // One-time passwords rule out a silent relogin, but not under Kerberos: the next row adds only
    // the kerberos flag and the result turns to true.
    QTest::newRow("password with otp") << "ldap"
                                       << "" << false << true << false << false;
    QTest::newRow("kerberos with otp") << "ldap"
                                       << "" << true << true << false << true;
    // The type alone makes the difference from the "password" row; no web address is set.
    QTest::newRow("web") << "OIDCAuth"
                         << "" << false << false << false << false;
    QTest::newRow("smart card") << "ldap"
                                << "true" << false << false << false << false;
    QTest::newRow("multi-step") << "ldap"
                                << "" << false << false << true << false;
}

void TestServerConnection::silentRelogin()
{
    QFETCH(QString, type);
    QFETCH(QString, pkinit);
    QFETCH(bool, kerberos);
    QFETCH(bool, otp);
    QFETCH(bool, multiStep);
    QFETCH(bool, expected);
    ServerAuth auth(1, "s", "n", type, "d");
    auth.pkinit_support = pkinit;
    auth.kerberos_support = kerberos;
    auth.use_otp = otp;
    auth.multi_step = multiStep;
    Server server("id", "h", true);
    server.getConnection()->setAuth(auth);
    QCOMPARE(server.getConnection()->isSilentReloginAvailable(), expected);
}

void TestServerConnection::serverConnectStoresDiscovery()
{
    Server *server = makeServer("7.0");
    // makeServer() has already filled the version in. Emptied here, it can only read "7.0" later
    // if the login stored what discovery returned.
    server->setVersion(QString());
    answerLogin(profile, server);
    // Must come after answerLogin(), which sets a login. Without one the task stops at the dialog,
    // and the server can be examined in the middle of a login.
    server->setLogin(QString());

    ServerConnection *c = server->getConnection();
    QPointer<TaskServerConnect> task = c->serverConnect(true);
    QVERIFY(task);
    QCOMPARE(c->getTaskServerConnect(), task.data());
    // The argument of serverConnect() arrives as this parameter; the workplace name and protocol
    // stay empty.
    QVERIFY(task->getParams().connectSingleAutorun);
    QCOMPARE(task->getParams().server.data(), server);
    QVERIFY(task->getParams().workplaceName.isEmpty());
    QVERIFY(task->getParams().protocol.isEmpty());

    // without a login the user is asked; by then the broker's answers are on the server
    QSignalSpy finished(task.data(), &Task::finished);
    DialogDriver dialog = DialogDriver::waitFor("ServerConnectionDialog");
    QVERIFY(dialog.isValid());
    QCOMPARE(server->getVersion(), QStringLiteral("7.0"));
    QCOMPARE(server->getModules(), profile->modules());
    dialog.pressEscape();
    QTRY_COMPARE(finished.count(), 1);
    // The first argument of finished is the task's result code. Escape gives 101 here; in other
    // tests Cancel on a failed refresh gives 100, and removing the server during a login gives 0.
    QCOMPARE(finished.at(0).at(0).toInt(), 101);
    QTRY_VERIFY(task.isNull());
    QVERIFY(!c->getTaskServerConnect());
}

void TestServerConnection::serverConnectReturnsRunningTask()
{
    Server *server = makeServer("7.0");
    answerLogin(profile, server);
    TestReply slow = TestReply::json(profile->discoveryJson());
    // Holding the discovery reply back for 300 ms keeps the first login running while
    // serverConnect() is called again.
    slow.delayMs = 300;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");

    ServerConnection *c = server->getConnection();
    QPointer<TaskServerConnect> first = c->serverConnect(true);
    QVERIFY(first && first->isRunning());
    // The running task is returned whatever the argument is. The single discovery request counted
    // below confirms that no second login ran beside it.
    QCOMPARE(c->serverConnect(false), first.data());
    QTRY_VERIFY(first.isNull());
    QCOMPARE(profile->requestsFor(SelvarineRestApi::ApiDiscover).size(), 1);

    // once it has ended, a new login starts
    QPointer<TaskServerConnect> second = c->serverConnect(false);
    QVERIFY(second && second != first);
    QTRY_VERIFY(second.isNull());
    // The count grows from 1 to 2, so a new login asks for discovery again instead of reusing the
    // earlier reply.
    QCOMPARE(profile->requestsFor(SelvarineRestApi::ApiDiscover).size(), 2);
}

void TestServerConnection::destructorEndsLoginTask()
{
    Server *server = makeServer("7.0");
    TestReply slow = TestReply::json(profile->discoveryJson());
    // Far longer than the test takes, so the finished signal checked below can't come from a login
    // that ended by itself.
    slow.delayMs = 2000;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");

    QPointer<TaskServerConnect> task = server->getConnection()->serverConnect(true);
    QVERIFY(task);
    QSignalSpy finished(task.data(), &Task::finished);
    QVERIFY(registry->removeServer(server));
    // Deferred deletes are carried out by hand, without waiting for the event loop. By then the
    // task must have finished exactly once, with code 0.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
}

void TestServerConnection::updateWorkplacesChain()
{
    Server *server = makeServer("7.0");
    // Given in seconds, while QTimer counts in milliseconds: the 120 here is expected as an
    // interval of 120000 below.
    server->setRefreshResSec(120);
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json(workplacesJson), "GET");
    ServerConnection *c = server->getConnection();
    c->setToken("tok-1");

    QSignalSpy updating(c, &ServerConnection::updatingWorkplacesChanged);
    QPointer<TaskWorkplacesUpdate> task = c->updateWorkplaces(false);
    QVERIFY(task);
    QVERIFY(task->getParams().background);
    QVERIFY(!task->getParams().userStarted);
    QVERIFY(!task->isManualRefreshing());
    // The signal is emitted before updateWorkplaces() returns, as no events have been processed
    // yet. The second one, after the task is gone, marks the end of the refresh.
    QCOMPARE(updating.count(), 1);
    QVERIFY(c->isUpdatingWorkplaces());

    QTRY_VERIFY(task.isNull());
    QCOMPARE(updating.count(), 2);
    QVERIFY(!c->isUpdatingWorkplaces());
    QVERIFY(!c->isUpdateWorkplacesFailed());
    QCOMPARE(server->getWorkplaces().size(), 2);
    QCOMPARE(server->getWorkplaceById("w1")->getTransports().size(), 1);

    // the next period is counted from the end of the refresh
    QVERIFY(refreshTimer(c)->isActive());
    QCOMPARE(refreshTimer(c)->interval(), 120000);
    QCOMPARE(profile->requestsFor(SelvarineRestApi::Workplaces).at(0).header("X-Auth-Token"),
             QByteArray("tok-1"));

    // and the timer's end starts the next refresh
    refreshTimer(c)->setInterval(0);
    // With an interval of 0 the timer fires on the next turn of the event loop instead of after
    // two minutes. A second request at the broker shows that its timeout leads to a refresh.
    refreshTimer(c)->start();
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::Workplaces).size(), 2);
    // Lets the second refresh run out, so that it isn't still going when cleanup() deletes the
    // registry.
    QTRY_VERIFY(!c->isUpdatingWorkplaces());
}

void TestServerConnection::updateWorkplacesWhileRunning()
{
    Server *server = makeServer("7.0");
    TestReply slow = TestReply::json(workplacesJson);
    slow.delayMs = 300;
    profile->answer(SelvarineRestApi::Workplaces, slow, "GET");
    ServerConnection *c = server->getConnection();
    c->setToken("tok");
    // Started beforehand so that the check below means something: beginning a refresh has to stop
    // a timer that was active.
    c->startRefreshTimer();

    QPointer<TaskWorkplacesUpdate> task = c->updateWorkplaces(false);
    QVERIFY(task);
    QVERIFY(!refreshTimer(c)->isActive());
    QCOMPARE(c->updateWorkplaces(false), task.data());
    QVERIFY(!task->isManualRefreshing());
    // A request by the user during a background refresh starts nothing new. It joins the running
    // task and marks it as manual, which the background call before it did not do.
    QCOMPARE(c->updateWorkplaces(true), task.data());
    QVERIFY(task->isManualRefreshing());
    QTRY_VERIFY(task.isNull());
    QCOMPARE(profile->requestsFor(SelvarineRestApi::Workplaces).size(), 1);

    // With nothing running, a user's request gets a task of its own that is manual from the start.
    QPointer<TaskWorkplacesUpdate> manual = c->updateWorkplaces(true);
    QVERIFY(manual && manual->isManualRefreshing());
    QTRY_VERIFY(manual.isNull());
}

void TestServerConnection::updateWorkplacesFailure()
{
    Server *server = makeServer("7.0");
    server->setRefreshResSec(120);
    profile->answer(SelvarineRestApi::Workplaces, TestReply::withStatus(500), "GET");
    ServerConnection *c = server->getConnection();
    c->setToken("tok");
    QPointer<TaskWorkplacesUpdate> task = c->updateWorkplaces(true);
    QVERIFY(task);
    QSignalSpy finished(task.data(), &Task::finished);

    // the user asked for it: the failure is put to the user, and the timer waits for the answer
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.dialog()->parentWidget(), shell.window.get());
    QCOMPARE(box.text(), QStringLiteral("Connection error: 500 - Internal Server Error."));
    // With the box still open the refresh already counts as failed and no longer as updating, yet
    // the timer is stopped. No periodic refresh can therefore start behind the unanswered
    // question.
    QVERIFY(c->isUpdateWorkplacesFailed());
    QVERIFY(!c->isUpdatingWorkplaces());
    QVERIFY(!refreshTimer(c)->isActive());
    box.click(QDialogButtonBox::Cancel);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 100);
    QTRY_VERIFY(task.isNull());
    // Cancel closes the question but not the session: the failure stays marked, the token is kept
    // and the timer runs again, so a later refresh can still succeed.
    QVERIFY(c->isUpdateWorkplacesFailed());
    QCOMPARE(c->getToken(), QStringLiteral("tok"));
    QVERIFY(refreshTimer(c)->isActive());

    // a good refresh clears the error again
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"), "GET");
    task = c->updateWorkplaces(false);
    QTRY_VERIFY(task.isNull());
    QVERIFY(!c->isUpdateWorkplacesFailed());
}

void TestServerConnection::updateWorkplacesSkipped()
{
    Server test("test", "127.0.0.1", true);
    // With a token set, a missing session can't be the reason why no task is returned.
    test.getConnection()->setToken("tok");
    QVERIFY(!test.getConnection()->updateWorkplaces(true));
    QVERIFY(!test.getConnection()->isUpdatingWorkplaces());

    auto *server = new Server("id", "h", true);
    // A second connection, separate from the one the server holds itself, so it survives the
    // deletion of its server and the test has to delete it.
    auto *orphan = new ServerConnection(server);
    delete server;
    QVERIFY(!orphan->updateWorkplaces(true));
    orphan->startRefreshTimer();
    QVERIFY(!refreshTimer(orphan)->isActive());
    // Nothing is checked afterwards; the call only has to get through without a server.
    orphan->expireSession();
    delete orphan;
}

void TestServerConnection::refreshNotRestartedWhenLoggedOut()
{
    Server *server = makeServer("7.0");
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"), "GET");
    ServerConnection *c = server->getConnection();
    // No token has been set, so the end of this refresh must leave the timer stopped. In
    // updateWorkplacesFailure() the token is there and the timer starts again even after an error.
    QPointer<TaskWorkplacesUpdate> task = c->updateWorkplaces(false);
    QTRY_VERIFY(task.isNull());
    QVERIFY(!refreshTimer(c)->isActive());
}

void TestServerConnection::logoutWithoutToken()
{
    Server *server = makeServer("7.0");
    WorkplaceData a;
    a.id = "a";
    WorkplaceData b;
    b.id = "b";
    server->setWorkplaces({a, b});
    ServerConnection *c = server->getConnection();
    ServerAuth auth(3, "s", "corp", "ldap", "d");
    // Everything from here on is filled in to see what logout() clears. Login, password, last
    // aggregator and workplaces go and both timers stop, while the chosen auth and the smart card
    // driver path remain.
    c->setAuth(auth);
    c->setLogin("user");
    c->setPassword("pw");
    c->setSmartcardDriverPath("/lib/p11.so");
    c->setLastAggregator("agg");
    c->startRefreshTimer();
    c->startExpireSessionTimer(60);

    QSignalSpy logouting(c, &ServerConnection::logouting);
    QSignalSpy aggregator(c, &ServerConnection::lastAggregatorChanged);
    QSignalSpy removed(server, &Server::workplaceDidRemoved);
    // Without a token there is no session to end at the broker, so no task is returned, but the
    // local state is cleared all the same.
    QVERIFY(!c->logout());
    QCOMPARE(logouting.count(), 1);
    // One signal for each workplace, not one for the whole list.
    QCOMPARE(removed.count(), 2);
    QVERIFY(server->getWorkplaces().isEmpty());
    QVERIFY(c->getLogin().isEmpty());
    QVERIFY(c->getPassword().isEmpty());
    QVERIFY(c->getLastAggregator().isEmpty());
    // Logging out empties the last aggregator without a signal, unlike setLastAggregator("") in
    // lastAggregator().
    QCOMPARE(aggregator.count(), 0);
    QCOMPARE(c->getAuth(), auth);
    QCOMPARE(c->getSmartcardDriverPath(), QStringLiteral("/lib/p11.so"));
    QVERIFY(!refreshTimer(c)->isActive());
    QVERIFY(!ServerConnectionPrivate::get(c)->expireTimer->isActive());

    // Gives a request that was merely queued the chance to go out before the broker's count is
    // checked.
    QCoreApplication::processEvents();
    QCOMPARE(broker.requestCount(), 0);
}

void TestServerConnection::logoutSendsRequest()
{
    LogCapture log;
    QVERIFY(log.isValid());
    Server *server = makeServer("7.0");
    ServerConnection *c = server->getConnection();
    // A distinctive value that can be searched for in the whole log at the end.
    c->setToken("canary-token-51c2");
    c->setGUSID("g-1");
    c->setLastAggregator("agg-1");

    QPointer<TaskRequestLogout> request = c->logout();
    QVERIFY(request);
    // The session values are gone as soon as logout() returns, though the request has yet to reach
    // the broker. The task must therefore carry its own copies, which the headers checked below
    // confirm.
    QVERIFY(c->getToken().isEmpty());
    QVERIFY(c->getGUSID().isEmpty());
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::Logout).size(), 1);
    const TestRequest sent = profile->requestsFor(SelvarineRestApi::Logout).at(0);
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.header("X-Auth-Token"), QByteArray("canary-token-51c2"));
    QCOMPARE(sent.header("X-SLVN-GUSID"), QByteArray("g-1"));
    QCOMPARE(sent.header("Last-Aggregator"), QByteArray("agg-1"));
    QCOMPARE(sent.body, QByteArray("{}"));
    // The log is searched only after the task is gone, so that it covers the whole exchange
    // including the reply.
    QTRY_VERIFY(request.isNull());
    QVERIFY(!log.contents().contains("canary-token-51c2"));
}

void TestServerConnection::logoutDuringRefresh()
{
    Server *server = makeServer("7.0");
    TestReply slow = TestReply::json(workplacesJson);
    // Keeps the refresh open for the whole test, so it can end only because logout() ends it.
    slow.delayMs = 2000;
    profile->answer(SelvarineRestApi::Workplaces, slow, "GET");
    ServerConnection *c = server->getConnection();
    c->setToken("tok");

    QPointer<TaskWorkplacesUpdate> task = c->updateWorkplaces(false);
    QVERIFY(task);
    QSignalSpy finished(task.data(), &Task::finished);
    QSignalSpy updating(c, &ServerConnection::updatingWorkplacesChanged);
    const QPointer<TaskRequestLogout> firstLogout = c->logout();
    // No events are processed after logout(), so the refresh has ended inside that call, with code
    // 101.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 101);
    // The spy was created after the refresh began, so it sees only the change back to not
    // updating.
    QCOMPARE(updating.count(), 1);
    QVERIFY(!c->isUpdatingWorkplaces());
    QVERIFY(!refreshTimer(c)->isActive());
    QVERIFY(server->getWorkplaces().isEmpty());

    // a new session refreshes at once, even before the ended task is gone
    QVERIFY(task);
    c->setToken("tok-2");
    QPointer<TaskWorkplacesUpdate> next = c->updateWorkplaces(false);
    // The old task object still exists here, but it has finished, so it must not be returned in
    // place of a new refresh.
    QVERIFY(next && next != task);
    QVERIFY(next->isRunning());
    const QPointer<TaskRequestLogout> secondLogout = c->logout();
    QTRY_VERIFY(task.isNull() && next.isNull());
    // One request for each session: "tok" and "tok-2" are logged out separately.
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::Logout).size(), 2);
    // left running, they would outlive the test
    QTRY_VERIFY(firstLogout.isNull() && secondLogout.isNull());
}

void TestServerConnection::sessionExpiry()
{
    LogCapture log;
    QVERIFY(log.isValid());
    Server *server = makeServer("7.0");
    ServerConnection *c = server->getConnection();
    DateTimer *timer = ServerConnectionPrivate::get(c)->expireTimer;

    c->startExpireSessionTimer(30);
    QVERIFY(timer->isActive());
    // Zero seconds is no immediate expiry: it stops the timer that the call with 30 started.
    c->startExpireSessionTimer(0);
    QVERIFY(!timer->isActive());

    c->setToken("tok");
    QSignalSpy expired(c, &ServerConnection::sessionExpired);
    QSignalSpy logouting(c, &ServerConnection::logouting);
    c->startExpireSessionTimer(1);
    // The timer is set to one second; the limit of five leaves room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, 5000);
    // Expiry goes through a logout: the signal is emitted, the token is emptied and a request
    // reaches the broker.
    QCOMPARE(logouting.count(), 1);
    QVERIFY(c->getToken().isEmpty());
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::Logout).size(), 1);
    // The expiry's logout is nobody's to wait for: it deletes itself once it has its answer,
    // which a busy machine may give only after the broker has heard it.
    QTRY_VERIFY(log.unfinishedTasks(QStringLiteral("TaskRequestLogout")).isEmpty());

    const QString id = server->getId();
    // The timer was also started with 30 earlier in this test, so only the last matching line
    // belongs to the one-second run.
    QCOMPARE(log.linesContaining("Start session expiration timer").last(),
             QStringLiteral("Start session expiration timer [Server=%1] 1 secs").arg(id));
    // Comparing the whole list also makes sure that the expiry was logged just once.
    QCOMPARE(log.linesContaining("Session expired"),
             QStringList(QStringLiteral("Session expired [Server=%1]").arg(id)));
}

// The dialogs driven here are widgets and need a full application object, not the core one that a
// guiless main creates.
QTEST_MAIN(TestServerConnection)
#include "tst_serverconnection.moc"
