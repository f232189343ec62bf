/*
 * Drives a broker login from start to finish against an HTTP broker run inside the test process,
 * and checks what the user is shown, which requests arrive and how the task ends. Most cases are
 * rows of a table: road_data() describes a login as settings, broker replies, user actions and
 * expectations, and road() plays any such row. The other tests cover what a row can't express,
 * such as deletion, logout or expiry while a request runs, dialog parents, Kerberos and smart
 * cards. The broker, the shell and the settings live for the whole run, while init() and cleanup()
 * renew the server registry, the log capture and the routes around each test.
 */
#include "taskserverconnect.h"

#include "brokerprofile.h"
#include "brokersamples.h"
#include "dialogdriver.h"
#include "localization.h"
#include "logcapture.h"
#include "loginroad.h"
#include "otpdialog.h"
#include "passtypewrapper.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "serverconnectiondialog.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "testbroker.h"
#include "testkdc.h"
#include "tokenbench.h"
#include "touchmemorystate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace BrokerSamples;

namespace {

// Bodies of the client settings reply. makeServer() installs keepBoth, so a test that says nothing
// else gets a server that keeps login and password.
const QByteArray keepBoth = R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})";
// The password switch stays true on purpose: without a kept login the password is dropped as well,
// which the row "saved server, login not kept" shows by a dialog with both fields empty.
const QByteArray keepNone = R"({"clientKeepUserPassword":true,"clientKeepUserLogin":false})";

// The entries are complete JSON objects already and are joined as they are; an empty list gives
// "[]".
QByteArray authsJson(const QList<QByteArray> &entries)
{
    return "[" + entries.join(",") + "]";
}

// The texts are pasted into the JSON without escaping, so they must not contain quotes,
// backslashes or line breaks. A refusal travels in the body, unlike the failures made with
// TestReply::withStatus(), and leads to a login dialog with an error instead of a Retry box.
TestReply refusal(const QByteArray &error, const QByteArray &detail)
{
    return TestReply::json(R"({"result":"error","error":")" + error + R"(","detail":")" + detail
                           + R"("})");
}

// Sent with HTTP status 202. The client shows the prompt in the one-time code dialog and returns
// the state unchanged with the code: state "st-1" comes back in the request "2fa alice
// canary-otp-d1 st-1". The arguments are not escaped here either.
TestReply secondFactor(const QByteArray &state, const QByteArray &prompt)
{
    return TestReply::json(
        R"({"result":"need_2fa","state":")" + state + R"(","detail":")" + prompt + R"("})", 202);
}

} // namespace

// Fixture for the login tests. Qt Test calls init() and cleanup() around each test function and,
// for the table-driven ones, around each row, so no row sees the requests, routes or servers of
// the one before.
class TestTaskServerConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void road_data();
    void road();
    void defaultSteps();
    void withoutClientSettings();
    void kerberos();
    void smartcard_data();
    void smartcard();
    void serverDeletedWhileRequestRuns();
    void busyDialogCancelled();
    void busyDialogReused();
    void logoutDuringTouchMemory();
    void dialogsOverMainWindow();
    void sessionExpiry();
    void lastAggregator();
    void russianTexts();

private:
    // Call it once per test: it overwrites the profile pointer, and cleanup() deletes only the
    // profile found there.
    Server *makeServer(const QString &version, const QString &host = "127.0.0.1",
                       bool runtime = false);

    // Declared first, so it is constructed before the broker and the shell and destroyed after
    // them.
    SettingsFile settingsFile;
    TestBroker broker;
    RecordingShell shell;
    // These three are created anew for each test and deleted in cleanup(). The profile stays null
    // until makeServer() runs.
    Servers *registry = nullptr;
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
    // Secrets the running test uses. A test has to add its own values here, or cleanup() has
    // nothing to look for in the log.
    QStringList canaries;
};

void TestTaskServerConnect::initTestCase()
{
    // A failed check in initTestCase() makes Qt Test skip all test functions, so a missing
    // precondition shows up once and not as a row of unrelated failures.
    QVERIFY(settingsFile.isValid());
    QString error;
    // The touch memory library is replaced by a fake one for the whole run. Its path is a string
    // literal supplied by the build, and the fake is steered through the FAKE_WINNET_ environment
    // variables.
    QVERIFY2(TouchMemoryState::useLibrary(QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The shell supplies the main window that dialogs get as parent and counts the messages about
    // an expired session. dialogsOverMainWindow() takes it away for a moment and must put it back.
    ShellAccess::setInstance(&shell);
}

void TestTaskServerConnect::init()
{
    registry = new Servers;
    // A new capture for each test, so that the leak check and the line counts cover this test
    // alone.
    log = new LogCapture;
    QVERIFY(log->isValid());
    canaries.clear();
    // Settings is a singleton that outlives the test. The servers here are reached by plain http,
    // so a warning left on by an earlier row would open a box that the next test doesn't expect.
    Settings::getInstance()->setNotSecureWarning(false);
    shell.expiredMessages = 0;
    // The environment belongs to the process and outlives a test too. With FAKE_WINNET_WAIT_FOR
    // still set from logoutDuringTouchMemory(), a later touch memory row would wait for a file
    // that nobody creates.
    qunsetenv("FAKE_WINNET_CODE");
    qunsetenv("FAKE_WINNET_OUTPUT");
    qunsetenv("FAKE_WINNET_WAIT_FOR");
}

void TestTaskServerConnect::cleanup()
{
    // Every secret a test used is a unique value; none of them may reach the log.
    const QStringList leaks = log->leakedSecrets(canaries);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    // The broker is shared by all tests. Left-over routes could answer for the next profile, and
    // left-over requests would break the comparisons of whole request lists.
    broker.clearRoutes();
    broker.clearRequests();
    // Carries out the deletions that are still queued. Otherwise a dialog or task of this test
    // could survive into the next one, where searches such as findAll("Dialog") would find it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Sets up a broker of the given version below "/vdi" and registers a server that points to it. The
// replies installed here are defaults: a test replaces one by calling answer() again for the same
// request. The workplace list needs an answer because a successful login asks for it next.
Server *TestTaskServerConnect::makeServer(const QString &version, const QString &host, bool runtime)
{
    profile = new BrokerProfile(&broker, version, "/vdi");
    profile->install();
    profile->answer(SelvarineRestApi::AuthSettings, TestReply::json(keepBoth));
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"));
    QUrl url = profile->baseUrl();
    // Only the host changes; port and path stay those of the broker. Kerberos needs this, since
    // its service ticket is issued for a host name.
    url.setHost(host);
    // A fresh id for each server keeps anything stored under an id from reaching another test.
    return registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces), url.toString(),
                               !runtime);
}

// Each row is one login. The actions are played in order: "box Yes" presses a button, "otp X"
// enters a code, and "dialog LOGIN PASSWORD CODE" fills the connection dialog, where "-" leaves a
// field as it was prefilled. The seen list holds the dialogs in the order they appeared, with
// their contents on opening. In the results, 101 stands for a login the user broke off and 100 for
// a broker that was refused.
void TestTaskServerConnect::road_data()
{
    QTest::addColumn<LoginRoad>("road");

    // ---- the frame
    QTest::newRow("stored password, no dialog")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-a1", PassTypeWrapper::Keyboard)
               .auths({PasswordAuth})
               .login({session("tok-1", "g-1")})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-a1"})
               .expectSession("tok-1", "g-1");
    // The empty request list is the point: the question comes before the first byte is sent, so
    // after No even discovery has not taken place.
    QTest::newRow("http answered No")
        << LoginRoad()
               .warnNotSecure()
               .stored("corp", "alice", "canary-pw-a2", PassTypeWrapper::Keyboard)
               .act("box No")
               .expectSeen({"box Your connection is not secure (http). / Are you sure you want to "
                            "continue?"})
               .expectRequests({})
               .expectResult(101);
    QTest::newRow("http answered Yes")
        << LoginRoad()
               .warnNotSecure()
               .stored("corp", "alice", "canary-pw-a3", PassTypeWrapper::Keyboard)
               .auths({PasswordAuth})
               .login({session("tok-1", "g-1")})
               .act("box Yes")
               .expectSeen({"box Your connection is not secure (http). / Are you sure you want to "
                            "continue?"})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-a3"})
               .expectSession("tok-1", "g-1");
    // The version is judged right after discovery, so neither settings nor authenticators are
    // requested from a broker that is too old.
    QTest::newRow("broker version 4.9")
        << LoginRoad()
               .version("4.9")
               .act("box Ok")
               .expectRequests({"discover"})
               .expectSeen({"box Unsupported server version. / Current server version is "
                            "4.9.<br>Minimum required version is 5.0."})
               .expectResult(100);
    // the box is of the client's own markup: the broker's version in it reads as written
    QTest::newRow("broker version 4.9 with markup")
        << LoginRoad()
               .version("4.9 <b>beta</b>")
               .act("box Ok")
               .expectRequests({"discover"})
               .expectSeen({"box Unsupported server version. / Current server version is "
                            "4.9 &lt;b&gt;beta&lt;/b&gt;.<br>Minimum required version is 5.0."})
               .expectResult(100);
    // The version itself would pass, so the box lacks the sentence about the minimum version; it
    // is the missing module that ends the login with the same result, 100.
    QTest::newRow("API module missing")
        << LoginRoad()
               .dropModule()
               .act("box Ok")
               .expectRequests({"discover"})
               .expectSeen({"box Unsupported server version. / Current server version is 7.0."})
               .expectResult(100);
    // The lower bound is inclusive, and the third number doesn't matter here: 5.0.0 counts as the
    // required 5.0.
    QTest::newRow("broker 5.0.0 passes")
        << LoginRoad()
               .version("5.0.0")
               .stored("corp", "alice", "canary-pw-a4", PassTypeWrapper::Keyboard)
               .auths({PasswordAuth})
               .login({session("tok-5", "g-5")})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-a4"})
               .expectSession("tok-5", "g-5");
    // The broker's settings override what is stored on the client. The dialog opens although login
    // and password were stored, and what the user types is sent.
    QTest::newRow("saved server, login not kept: dialog opens empty")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-a5", PassTypeWrapper::Keyboard)
               .settings(keepNone)
               .auths({PasswordAuth})
               .login({session("tok-1", "g-1")})
               .act("dialog bob canary-pw-b1")
               .expectSeen({"dialog login= password= no error"})
               .expectRequests({"discover", "settings", "auths", "login bob canary-pw-b1"})
               .expectSession("tok-1", "g-1");
    // The counterpart to the row above: alice is still filled in, and the "-" in the action keeps
    // her, so only the new password differs from the stored data.
    QTest::newRow("saved server, password not kept: dialog opens with the login")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-a9", PassTypeWrapper::Keyboard)
               .settings(R"({"clientKeepUserPassword":false,"clientKeepUserLogin":true})")
               .auths({PasswordAuth})
               .login({session("tok-1", "g-1")})
               .act("dialog - canary-pw-b2")
               .expectSeen({"dialog login=alice password= no error"})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-b2"})
               .expectSession("tok-1", "g-1");
    // Same settings reply as for the saved server, but a runtime server ignores it: the stored
    // login and password go out without a dialog.
    QTest::newRow("runtime server, login not kept: kept")
        << LoginRoad()
               .runtime()
               .stored("corp", "alice", "canary-pw-a6", PassTypeWrapper::Keyboard)
               .settings(keepNone)
               .auths({PasswordAuth})
               .login({session("tok-1", "g-1")})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-a6"})
               .expectSession("tok-1", "g-1");
    // The first authenticator reply is an empty list, the second a usable one. An empty list
    // counts as unreadable data, and Retry repeats this one request, without a new discovery.
    QTest::newRow("empty authenticator list, Retry")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-a7", PassTypeWrapper::Keyboard)
               .auths({}, {PasswordAuth})
               .login({session("tok-1", "g-1")})
               .act("box Retry")
               .expectSeen({"box Data parsing error."})
               .expectRequests(
                   {"discover", "settings", "auths", "auths", "login alice canary-pw-a7"})
               .expectSession("tok-1", "g-1");
    // Retry repeats the failed step and then carries on, which is why "discover" appears twice and
    // each later request once.
    QTest::newRow("discovery failure, Retry")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-a8", PassTypeWrapper::Keyboard)
               .discoveryFailsOnce()
               .auths({PasswordAuth})
               .login({session("tok-1", "g-1")})
               .act("box Retry")
               .expectSeen({"box Connection error: 500 - Internal Server Error."})
               .expectRequests(
                   {"discover", "discover", "settings", "auths", "login alice canary-pw-a8"})
               .expectSession("tok-1", "g-1");
    QTest::newRow("discovery failure, Cancel")
        << LoginRoad()
               .discoveryFailsOnce()
               .act("box Cancel")
               .expectSeen({"box Connection error: 500 - Internal Server Error."})
               .expectRequests({"discover"})
               .expectResult(101);
    // Nothing is stored here, so the dialog opens with empty fields as soon as the authenticators
    // are known, and cancelling it means no login request is sent.
    QTest::newRow("connection dialog cancelled")
        << LoginRoad()
               .auths({PasswordAuth})
               .act("dialog cancel")
               .expectSeen({"dialog login= password= no error"})
               .expectRequests({"discover", "settings", "auths"})
               .expectResult(101);

    // The sample's page address is replaced by text that is no address, which makes the stored
    // authenticator unusable. The user gets the dialog with the stored login and password and no
    // error, instead of a failed login.
    QTest::newRow("stored authenticator no longer valid: dialog")
        << LoginRoad()
               .stored("web", "alice", "canary-pw-a10", PassTypeWrapper::Keyboard)
               .auths({QByteArray(WebAuth).replace("http://127.0.0.1:9/login", "not a page")})
               .act("dialog cancel")
               .expectSeen({"dialog login=alice password=canary-pw-a10 no error"})
               .expectRequests({"discover", "settings", "auths"})
               .expectResult(101);

    // ---- one-time codes
    QTest::newRow("single-step code, network failure, Retry sends the same code")
        << LoginRoad()
               .stored("corp-otp", "alice", "canary-pw-c1", PassTypeWrapper::Keyboard)
               .auths({OtpAuth})
               .login({TestReply::withStatus(500), session("tok-2", "g-2")})
               .act("dialog - - canary-otp-c1")
               .act("box Retry")
               .expectSeen({"dialog login=alice password=canary-pw-c1 no error",
                            "box Connection error: 500 - Internal Server Error."})
               .expectRequests({"discover", "settings", "auths",
                                "login alice canary-pw-c1canary-otp-c1",
                                "login alice canary-pw-c1canary-otp-c1"})
               .expectSession("tok-2", "g-2");
    // In the single-step form the code is appended to the password, giving
    // "canary-pw-c2canary-otp-c2". A refusal goes back to the settings step, so settings and
    // authenticators are requested again but discovery is not. The second request must hold the
    // password with the new code only, not with both codes in a row. The error shows the detail
    // first and the short text below it.
    QTest::newRow("single-step code refused, second attempt carries the new code")
        << LoginRoad()
               .stored("corp-otp", "alice", "canary-pw-c2", PassTypeWrapper::Keyboard)
               .auths({OtpAuth})
               .login({refusal("Wrong code", "The code has expired"), session("tok-3", "g-3")})
               .act("dialog - - canary-otp-c2")
               .act("dialog - - canary-otp-c3")
               .expectSeen({"dialog login=alice password=canary-pw-c2 no error",
                            "dialog login=alice password=canary-pw-c2 error[The code has "
                            "expired\nWrong code]"})
               .expectRequests({"discover", "settings", "auths",
                                "login alice canary-pw-c2canary-otp-c2", "settings", "auths",
                                "login alice canary-pw-c2canary-otp-c3"})
               .expectSession("tok-3", "g-3");
    // The password was accepted before the failure, so Retry repeats just the second request with
    // the same code and the same state; "login" occurs once.
    QTest::newRow("second factor, network failure, Retry repeats the second factor")
        << LoginRoad()
               .stored("corp-2fa", "alice", "canary-pw-d1", PassTypeWrapper::Keyboard)
               .auths({TwoFactorAuth})
               .login({secondFactor("st-1", "Code from the app")})
               .secondFactor({TestReply::withStatus(500), session("tok-4", "g-4")})
               .act("otp canary-otp-d1")
               .act("box Retry")
               .expectSeen(
                   {"otp Code from the app", "box Connection error: 500 - Internal Server Error."})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-d1",
                                "2fa alice canary-otp-d1 st-1", "2fa alice canary-otp-d1 st-1"})
               .expectSession("tok-4", "g-4");
    // Cancelling the code ends the whole login with 101. It does not lead back to the connection
    // dialog, as cancelling the PIN of a card does.
    QTest::newRow("second factor cancelled")
        << LoginRoad()
               .stored("corp-2fa", "alice", "canary-pw-d2", PassTypeWrapper::Keyboard)
               .auths({TwoFactorAuth})
               .login({secondFactor("st-2", "Code")})
               .act("otp cancel")
               .expectSeen({"otp Code"})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-d2"})
               .expectResult(101);

    // ---- refusals
    QTest::newRow("refusal, text and detail differ in case only: the detail alone")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-e1", PassTypeWrapper::Keyboard)
               .auths({PasswordAuth})
               .login({refusal("Account Locked", "account locked")})
               .act("dialog cancel")
               .expectSeen({"dialog login=alice password=canary-pw-e1 error[account locked]"})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-e1",
                                "settings", "auths"})
               .expectResult(101);
    // An empty token is no session even if the broker says "ok". The dialog returns with an error
    // that has no text, written "error[]", which differs from "no error" on a first opening.
    QTest::newRow("reply without token, error or second factor")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-e2", PassTypeWrapper::Keyboard)
               .auths({PasswordAuth})
               .login({TestReply::json(R"({"result":"ok","token":""})")})
               .act("dialog cancel")
               .expectSeen({"dialog login=alice password=canary-pw-e2 error[]"})
               .expectRequests({"discover", "settings", "auths", "login alice canary-pw-e2",
                                "settings", "auths"})
               .expectResult(101);
    // No HTTP reply arrived, so the box has no status to name, unlike "Connection error: 500 -
    // Internal Server Error.". This row lists no requests and checks the box and the result.
    QTest::newRow("login connection closed, Cancel")
        << LoginRoad()
               .stored("corp", "alice", "canary-pw-e3", PassTypeWrapper::Keyboard)
               .auths({PasswordAuth})
               .login({TestReply::close()})
               .act("box Cancel")
               .expectSeen({"box Connection error."})
               .expectResult(101);

    // ---- touch memory
    QTest::newRow("touch memory, code 0")
        << LoginRoad()
               .stored("corp", "alice", "", PassTypeWrapper::TMOnly)
               .touchMemory(0, "canary-tm-f1")
               .auths({PasswordAuth})
               .login({session("tok-6", "g-6")})
               .expectRequests({"discover", "settings", "auths", "login alice canary-tm-f1"})
               .expectSession("tok-6", "g-6");
    // With a code other than 0 the key's output must not be used: no login request follows, the
    // password field stays empty, and the dialog opens after settings and authenticators have been
    // requested once more.
    QTest::newRow("touch memory, code 5")
        << LoginRoad()
               .stored("corp", "alice", "", PassTypeWrapper::TMOnly)
               .touchMemory(5, "canary-tm-f2")
               .auths({PasswordAuth})
               .act("dialog cancel")
               .expectSeen({"dialog login=alice password= error[WinNET authentication failed]"})
               .expectRequests({"discover", "settings", "auths", "settings", "auths"})
               .expectResult(101);
}

// Plays one row. An expected token decides which half of the checks applies: with one, the login
// must reach the workplaces; without one, it must end with the given result and leave no token
// behind.
void TestTaskServerConnect::road()
{
    QFETCH(LoginRoad, road);
    // Registered before anything runs, so the leak check in cleanup() works even if a check below
    // fails and ends the test early.
    canaries = road.secrets();

    Server *server = makeServer(road.brokerVersion, QStringLiteral("127.0.0.1"), road.isRuntime);
    road.install(profile);
    road.applyTo(server);
    // Must come before the start, since the warning is the first thing a login may show; init()
    // has switched it off.
    Settings::getInstance()->setNotSecureWarning(road.notSecureWarning);

    const LoginRun run = LoginRun::start(server);
    const QStringList seen = run.drive(road.actions);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

    // Compares the whole sequence, so a dialog too many fails the row just as a missing one does.
    QCOMPARE(seen, road.seen);
    if (road.checkRequests) {
        // a login that succeeded asks for the workplace list next
        QStringList requests = road.requests;
        // Rows leave "list" out. For a row expecting discover, settings, auths and login, the
        // broker must have seen these four and then the list.
        if (!road.token.isEmpty())
            requests.append(QStringLiteral("list"));
        QCOMPARE(LoginRun::requestNames(profile, broker.requests()), requests);
    }
    // The token is checked on the connection too: a login that was broken off must not leave a
    // session that later requests could use.
    if (road.token.isEmpty()) {
        QCOMPARE(run.result(), road.result);
        QVERIFY(!run.reachedWorkplaces());
        QVERIFY(server->getConnection()->getToken().isEmpty());
    } else {
        QVERIFY2(run.reachedWorkplaces(), qPrintable(run.describe()));
        QCOMPARE(run.tokenAtWorkplaces(), road.token);
        QCOMPARE(run.gusidAtWorkplaces(), road.gusid);
        // Once the workplaces are reached, the login steps must be used up, with the switch to the
        // server as the one step left.
        QCOMPARE(run.stepsAtWorkplaces(), QList<int>({TaskServerConnect::SwitchToServer}));
    }
}

// Checks the planned steps and that the task copes with a server that disappears before the start:
// it doesn't keep the server alive and notices that it is gone.
void TestTaskServerConnect::defaultSteps()
{
    Server *server = makeServer("7.0");
    // Held by a QPointer because a task deletes itself after it has finished; a plain pointer
    // would dangle.
    QPointer<TaskServerConnect> task = new TaskServerConnect({server, true, {}, {}});
    QCOMPARE(task->getDefaultSteps(), QList<int>({0, 1, 2, 3, 4, 6, 9, 10}));
    QCOMPARE(task->getInfo(), QStringLiteral("Server=%1").arg(server->getId()));
    registry->removeServer(server);
    // No event loop runs here, so a deletion that was merely queued has to be delivered by hand
    // before the task is asked again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(task->getDefaultSteps().isEmpty());

    // started without its server it has nothing to do: it ends at once, asking and sending nothing
    QSignalSpy finished(task.data(), &Task::finished);
    task->execute();
    // Checked without waiting: the task must finish inside execute(), before control returns to an
    // event loop.
    QCOMPARE(finished.count(), 1);
    QVERIFY(DialogDriver::findAll("Dialog").isEmpty());
    QCOMPARE(broker.requestCount(), 0);
}

void TestTaskServerConnect::withoutClientSettings()
{
    // Brokers below 4.3.1 know no client settings; below 5.0 they are refused afterwards, so
    // the road shows both: the settings step dropped, the keep switches on, then the box.
    Server *server = makeServer("4.3");
    // Both switches start off, so finding them on at the end proves that the login set them.
    server->setKeepLogin(false);
    server->setKeepPassword(false);
    const LoginRun run = LoginRun::start(server);
    const QStringList seen = run.drive({"box Ok"});
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    // The login still ends as unsupported, since 4.3 is below 5.0; the keep switches are changed
    // before that verdict.
    QCOMPARE(run.result(), 100);
    QCOMPARE(seen.size(), 1);
    QVERIFY(server->isKeepLogin());
    QVERIFY(server->isKeepPassword());
    // the list as it stood while the box was open
    QCOMPARE(run.stepsWhenSeen().value(0), QList<int>({4, 6, 9, 10}));
    QCOMPARE(LoginRun::requestNames(profile, broker.requests()), QStringList({"discover"}));
}

// Single sign-on with a real ticket from a local KDC. The request must carry a token that the
// service accepts as alice's, and the user must not be asked for anything.
void TestTaskServerConnect::kerberos()
{
    TestKdc kdc;
    QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
    // The ticket has to be in place before the login starts, because the client takes it from the
    // credential cache and asks for no password.
    QVERIFY2(kdc.kinit("alice", TestKdc::AlicePassword), qPrintable(kdc.errorString()));

    // The service ticket is for "HTTP/localhost": the server is reached by that name.
    Server *server = makeServer("7.0", QStringLiteral("localhost"));
    server->setAuth("krb");
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json(authsJson({KerberosAuth})));
    profile->answer(SelvarineRestApi::Login, session("tok-k", "g-k"));

    const LoginRun run = LoginRun::start(server);
    // With no actions to play, the list of seen dialogs must be empty: a Kerberos login runs
    // without any.
    QVERIFY(run.drive({}).isEmpty());
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QVERIFY2(run.reachedWorkplaces(), qPrintable(run.describe()));
    QCOMPARE(run.tokenAtWorkplaces(), QStringLiteral("tok-k"));

    const QList<TestRequest> logins = profile->requestsFor(SelvarineRestApi::Login);
    QCOMPARE(logins.size(), 1);
    const QByteArray authorization = logins.at(0).header("Authorization");
    // "Negotiate " is 10 characters long, so mid(10) below leaves the bare Base64 token, which is
    // decoded before the service side checks it.
    QVERIFY2(authorization.startsWith("Negotiate "), authorization.constData());
    const QByteArray token = QByteArray::fromBase64(authorization.mid(10));
    QString error;
    QCOMPARE(TestKdc::acceptToken(token, &error), QStringLiteral("alice@SELV.TEST"));
    // The token is known only after the login, yet cleanup() still searches the whole log of this
    // test for it.
    canaries << QString::fromLatin1(authorization.mid(10));
}

// Rows for the card login. A result of 1 marks a login that reaches the workplaces; other values
// are compared with the result of the run.
void TestTaskServerConnect::smartcard_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<QList<TestReply>>("logins");
    QTest::addColumn<QStringList>("actions");
    // "<user>" stands for the name the certificate gives
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<int>("result");

    QTest::newRow("session") << keepBoth << false << QList<TestReply>{session("tok-s", "g-s")}
                             << QStringList{"pin canary-pin-5d1c"} << QStringList{"pin <user>"}
                             << 1;
    // Denied after the PIN, the dialog offers the certificate's user in place of the stored alice,
    // because this server keeps logins. The password stays empty, so the ticket used as the secret
    // doesn't show up there.
    QTest::newRow("refused, the server keeps logins: the certificate's user")
        << keepBoth << false << QList<TestReply>{refusal("Denied", "Denied")}
        << QStringList{"pin canary-pin-5d1c", "dialog cancel"}
        << QStringList{"pin <user>", "dialog login=<user> password= error[Denied]"} << 101;
    // Differs from the row above in the settings reply and in being a runtime server. The name
    // from the certificate is not taken over, and alice stays in the field.
    QTest::newRow("refused, the server keeps no login: the login stays")
        << keepNone << true << QList<TestReply>{refusal("Denied", "Denied")}
        << QStringList{"pin canary-pin-5d1c", "dialog cancel"}
        << QStringList{"pin <user>", "dialog login=alice password= error[Denied]"} << 101;
    // The login reply is installed but must stay unused: without a PIN nothing is signed, so there
    // is no ticket to log in with. The error is there but has no text.
    QTest::newRow("PIN dialog cancelled: back to the connection dialog")
        << keepBoth << false << QList<TestReply>{session("tok-s", "g-s")}
        << QStringList{"pin cancel", "dialog cancel"}
        << QStringList{"pin <user>", "dialog login=alice password= error[]"} << 101;
}

// The card login takes three requests: "/pkinit/login" returns data to sign, "/pkinit/finalize"
// exchanges the signature for a ticket, and the normal login request then carries the ticket in
// place of a password.
void TestTaskServerConnect::smartcard()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, runtime);
    QFETCH(QList<TestReply>, logins);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, seen);
    QFETCH(int, result);

    TokenBench bench;
    // One software token holding one certificate. Its UPN, not the common name "Carol Card", is
    // the user name that the client must send.
    QVERIFY2(bench.start({{"card-1", {{"/CN=Carol Card", SoftHsmTokens::upn("carol@SELV.TEST")}}}}),
             qPrintable(bench.errorString()));
    // Both the PIN and the ticket are secrets and must stay out of the log.
    canaries << QString::fromLatin1(SoftHsmTokens::UserPin) << "canary-ticket-s1";

    Server *server = makeServer("7.0", QStringLiteral("127.0.0.1"), runtime);
    server->setAuth("card");
    server->setLogin("alice");
    const QByteArray card = cardAuth(broker);
    // Replaces the keepBoth reply that makeServer() installed, so the row decides what the server
    // keeps.
    profile->answer(SelvarineRestApi::AuthSettings, TestReply::json(settings));
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json(authsJson({card})));
    profile->answer(SelvarineRestApi::Login, logins);
    // The data to sign is Base64 inside the JSON, so it can be pasted between quotes without
    // escaping.
    broker.addRoute("PATCH", "/pkinit/login",
                    TestReply::json(R"({"data_to_sign":")" + QByteArray("to be signed").toBase64()
                                    + R"(","kdc_req":"kdc-req-1"})"));
    broker.addRoute("PATCH", "/pkinit/finalize",
                    TestReply::json(R"({"response":"canary-ticket-s1"})"));

    const LoginRun run = LoginRun::start(server);
    QStringList shown = run.drive(actions);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

    // the user name the certificate gives, as the card task sends it
    const QString user = QStringLiteral("carol@SELV.TEST");
    shown.replaceInStrings(user, QStringLiteral("<user>"));
    QCOMPARE(shown, seen);
    const QList<TestRequest> certificates = broker.requestsTo("/pkinit/login");
    // No certificate request exists when the PIN was cancelled; the branch below insists on that
    // for the cancelled row, so the condition can't hide a missing request in the others.
    if (!certificates.isEmpty())
        QCOMPARE(QJsonDocument::fromJson(certificates.at(0).body).object().value("username"),
                 QJsonValue(user));

    const QStringList requests = LoginRun::requestNames(profile, broker.requests());
    if (actions.at(0) == QLatin1String("pin cancel")) {
        QVERIFY(certificates.isEmpty());
        QVERIFY(requests.filter(QRegularExpression("^login ")).isEmpty());
    } else {
        // the certificate's user with the broker's ticket as the secret
        QCOMPARE(requests.filter(QRegularExpression("^login ")),
                 QStringList(QStringLiteral("login %1 canary-ticket-s1").arg(user)));
    }
    if (result == 1) {
        QVERIFY2(run.reachedWorkplaces(), qPrintable(run.describe()));
        QCOMPARE(run.tokenAtWorkplaces(), QStringLiteral("tok-s"));
    } else {
        QCOMPARE(run.result(), result);
    }
}

// The server vanishes while discovery is on its way. The task must end by itself, leave no dialog
// open and delete itself.
void TestTaskServerConnect::serverDeletedWhileRequestRuns()
{
    Server *server = makeServer("7.0");
    TestReply slow = TestReply::json(profile->discoveryJson());
    // Long enough for the server to be deleted before the reply arrives.
    slow.delayMs = 300;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");

    QPointer<TaskServerConnect> task = new TaskServerConnect({server, true, {}, {}});
    QSignalSpy finished(task.data(), &Task::finished);
    task->execute();
    // Waits until the broker has the request; deleting the server earlier would test a task that
    // has sent nothing.
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::ApiDiscover).size(), 1);
    // Deleted without the connection's own ending of its login: the task finds out itself.
    registry->removeServer(server);
    QTRY_COMPARE(finished.count(), 1);
    // The result is 0 and not 101, which sets a lost server apart from a login that was cancelled
    // or logged out.
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QTRY_VERIFY(DialogDriver::findAll("Dialog").isEmpty());
    QTRY_VERIFY(task.isNull());
}

void TestTaskServerConnect::busyDialogCancelled()
{
    Server *server = makeServer("7.0");
    TestReply slow = TestReply::json(profile->discoveryJson());
    // The reply is held back so long that the busy dialog appears and can be cancelled while the
    // request is still open.
    slow.delayMs = 3000;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");

    const LoginRun run = LoginRun::start(server);
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.title(), QStringLiteral("Connecting to %1").arg(server->getFullUrl().toString()));
    QCOMPARE(busy.text(), QStringLiteral("Requesting server information."));
    // Escape on the busy dialog cancels the whole login, not just the request, hence 101.
    busy.pressEscape();
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), 101);
    QVERIFY(busy.waitForDeleted());
}

// Discovery, settings and authenticators share a single busy dialog whose text changes. Opening a
// new one for each request would make the window flicker.
void TestTaskServerConnect::busyDialogReused()
{
    Server *server = makeServer("7.0");
    TestReply discovery = TestReply::json(profile->discoveryJson());
    // Each of the three replies is delayed by half a second, so that each text stays up long
    // enough for the polling checks below to catch it.
    discovery.delayMs = 500;
    profile->answer(SelvarineRestApi::ApiDiscover, discovery, "GET");
    TestReply settings = TestReply::json(keepBoth);
    settings.delayMs = 500;
    profile->answer(SelvarineRestApi::AuthSettings, settings);
    TestReply auths = TestReply::json(authsJson({PasswordAuth}));
    auths.delayMs = 500;
    profile->answer(SelvarineRestApi::ServerAuths, auths);

    const LoginRun run = LoginRun::start(server);
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.dialog()->parentWidget(), shell.window.get());
    QCOMPARE(busy.text(), QStringLiteral("Requesting server information."));
    // The same DialogDriver is read again, so a second dialog with the right text would not
    // satisfy this check.
    QTRY_COMPARE(busy.text(), QStringLiteral("Requesting server settings."));
    QTRY_COMPARE(busy.text(), QStringLiteral("Requesting Authenticators."));
    // Counted after the third text has appeared, when extra dialogs from the earlier requests
    // would have shown up.
    QCOMPARE(DialogDriver::findAll("OperationDialog").size(), 1);

    // the connection dialog takes its place
    DialogDriver dialog = DialogDriver::waitFor("ServerConnectionDialog");
    QVERIFY(dialog.isValid());
    QVERIFY(busy.waitForDeleted());
    dialog.pressEscape();
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), 101);
}

void TestTaskServerConnect::logoutDuringTouchMemory()
{
    // The touch-memory call keeps the event loop running; a logout meanwhile ends the login,
    // and the password the key produced afterwards must not be sent.
    QTemporaryDir dir;
    const QString release = dir.filePath(QStringLiteral("release"));
    // Set before the login starts. The fake key then answers only once this file exists, which
    // lets the test decide when the call returns.
    qputenv("FAKE_WINNET_WAIT_FOR", QFile::encodeName(release));
    canaries << "canary-tm-h1";
    Server *server = makeServer("7.0");
    const LoginRoad road = LoginRoad()
                               .stored("corp", "alice", "", PassTypeWrapper::TMOnly)
                               .touchMemory(0, "canary-tm-h1")
                               .auths({PasswordAuth})
                               .login({session("tok-h", "g-h")});
    road.install(profile);
    road.applyTo(server);

    // Started through the connection, so that the connection knows the task and its logout() can
    // end it.
    QPointer<TaskServerConnect> task = server->getConnection()->serverConnect(true);
    QSignalSpy finished(task.data(), &Task::finished);
    // Creating the file is the whole signal; its contents don't matter. The path is captured by
    // value because the lambda is also run from timers and from the task's destruction.
    const auto releaseKey = [release] {
        QFile file(release);
        file.open(QIODevice::WriteOnly);
    };
    connect(task.data(), &Task::stepStarting, this, [server, releaseKey](int step) {
        // The signal comes for each step, and only the login request matters here.
        if (step != TaskServerConnect::RequestLogin)
            return;
        // stepStarting is emitted before the step does its work, so the logout is postponed by 100
        // ms to fall into the running touch memory call.
        QTimer::singleShot(100, server, [server] { server->getConnection()->logout(); });
        // a key that never answers would hold the test for good
        QTimer::singleShot(20000, server, releaseKey);
    });
    // released only once the ended task has been deleted inside the call's event loop
    connect(task.data(), &QObject::destroyed, server, releaseKey);
    // Stays below the 20 seconds of the fallback release, so the task has to finish while the key
    // is still being held.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toInt(), 101);
    // Longer than the fallback release, so if the task isn't deleted during the call, the key is
    // let go before this wait gives up.
    QTRY_VERIFY_WITH_TIMEOUT(task.isNull(), 30000);
    // The key did deliver a password with code 0 afterwards. Neither a request nor a token may
    // come of it, since the login had already ended.
    QVERIFY(profile->requestsFor(SelvarineRestApi::Login).isEmpty());
    QVERIFY(server->getConnection()->getToken().isEmpty());
}

void TestTaskServerConnect::dialogsOverMainWindow()
{
    Server *server = makeServer("7.0");
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json(authsJson({PasswordAuth})));
    const LoginRun run = LoginRun::start(server);
    DialogDriver dialog = DialogDriver::waitFor("ServerConnectionDialog");
    QVERIFY(dialog.isValid());
    QCOMPARE(dialog.dialog()->parentWidget(), shell.window.get());
    // Window modal blocks the main window below the dialog and leaves other windows of the program
    // usable.
    QCOMPARE(dialog.dialog()->windowModality(), Qt::WindowModal);
    // Ending the task from outside must also take its open dialog away.
    run.task()->terminate(101);
    QVERIFY(dialog.waitForDeleted());

    // without a main window they are free windows
    ShellAccess::setInstance(nullptr);
    const LoginRun second = LoginRun::start(server);
    DialogDriver free = DialogDriver::waitFor("ServerConnectionDialog");
    // Put back before the checks: a failing check leaves the function at once, and the later tests
    // would then run without a shell.
    ShellAccess::setInstance(&shell);
    QVERIFY(free.isValid());
    QVERIFY(!free.dialog()->parentWidget());
    second.task()->terminate(101);
    QVERIFY(free.waitForDeleted());
}

// A session that expires during a login must give one message and end the login, and the finished
// task must not react to a further expiry.
void TestTaskServerConnect::sessionExpiry()
{
    Server *server = makeServer("7.0");
    TestReply slow = TestReply::json(profile->discoveryJson());
    // Keeps discovery unanswered during the checks, so the end of the login comes from the expiry
    // and not from a reply.
    slow.delayMs = 3000;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");

    QPointer<TaskServerConnect> task = server->getConnection()->serverConnect(true);
    QSignalSpy finished(task.data(), &Task::finished);
    // The request must be under way before the session expires, so that there is a running login
    // to end.
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::ApiDiscover).size(), 1);
    server->getConnection()->expireSession();
    // Read right after the call without waiting, so the message has to come synchronously.
    QCOMPARE(shell.expiredMessages, 1);
    // the expiry logs the server out, which ends its login
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 101);

    // a finished task no longer speaks for the session
    QVERIFY(task);
    // Emits the signal directly while the finished task still exists and waits for its deletion.
    // The count must stay at 1, or the user would get the same message twice.
    emit server->getConnection()->sessionExpired();
    QCOMPARE(shell.expiredMessages, 1);
    QTRY_VERIFY(task.isNull());
}

// The broker names an aggregator in a reply header. The client must return that name with its next
// request and adopt a new one when a later reply brings it.
void TestTaskServerConnect::lastAggregator()
{
    Server *server = makeServer("7.0");
    server->setAuth("corp-2fa");
    server->setLogin("alice");
    server->setPassword("canary-pw-g1");
    canaries << "canary-pw-g1"
             << "canary-otp-g1";
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json(authsJson({TwoFactorAuth})));
    TestReply demand = secondFactor("st-9", "Code");
    // Arrives with the demand for the code, so it is known before the second-factor request goes
    // out.
    demand.header("Last-Aggregator", "agg-9");
    profile->answer(SelvarineRestApi::Login, demand);
    TestReply opened = session("tok-9", "g-9");
    opened.header("Last-Aggregator", "agg-10");
    profile->answer(SelvarineRestApi::Login2FA, opened);

    const LoginRun run = LoginRun::start(server);
    run.drive({"otp canary-otp-g1"});
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QVERIFY(run.reachedWorkplaces());
    const QList<TestRequest> second = profile->requestsFor(SelvarineRestApi::Login2FA);
    QCOMPARE(second.size(), 1);
    // The request still carries agg-9, because agg-10 only comes with the reply to it; the
    // connection holds agg-10 afterwards.
    QCOMPARE(second.at(0).header("Last-Aggregator"), QByteArray("agg-9"));
    QCOMPARE(server->getConnection()->getLastAggregator(), QStringLiteral("agg-10"));
    // Two changes are logged: the one to agg-9 on the demand and the one from agg-9 to agg-10 on
    // the opened session.
    QCOMPARE(log->linesContaining("Aggregator changed from").size(), 2);
    QVERIFY(log->contents().contains("Aggregator changed from [agg-9] to [agg-10]"));
}

// One run shows two translated boxes: the http warning, answered with Yes, and the refusal of
// version 4.9. The version numbers and the line break must survive translation.
void TestTaskServerConnect::russianTexts()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    // Loaded before the login starts, since the boxes take their texts at the moment they are
    // built.
    QVERIFY(localization->load("ru"));

    Server *server = makeServer("4.9");
    Settings::getInstance()->setNotSecureWarning(true);
    const LoginRun run = LoginRun::start(server);
    const QStringList seen = run.drive({"box Yes", "box Ok"});
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    // Back to English before the texts are compared, so a mismatch doesn't leave the other tests
    // with Russian texts.
    QVERIFY(localization->load("en"));
    QCOMPARE(seen,
             QStringList({QStringLiteral("box Ваше подключение не защищено (http). / Вы уверены, "
                                         "что хотите продолжить?"),
                          QStringLiteral("box Неподдерживаемая версия сервера. / Текущая версия "
                                         "сервера: 4.9.<br>Минимальная требуемая версия: 5.0.")}));
}

// Creates the application object and runs the test slots. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestTaskServerConnect)
#include "tst_taskserverconnect.moc"
