/*
 * Runs whole logins against a loopback broker and checks what they leave behind: the connection's
 * session data and timers, the requests sent, the shell's current server and the workplaces
 * opened. A test calls makeServer, then answerLogin, then adds any replies of its own, and starts
 * the login last. A handler connected once for the whole program watches the broker's requests,
 * notes which connections run at each enable call and cancels a connection once its workplace is
 * enabled. Cleanup searches the log for the secrets the test registered and then drops the
 * per-test objects.
 */
#include "taskserverconnect.h"

#include "brokerprofile.h"
#include "brokersamples.h"
#include "datetimer.h"
#include "dialogdriver.h"
#include "logcapture.h"
#include "loginroad.h"
#include "passtypewrapper.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "serverconnection_p.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "taskworkplaceconnect.h"
#include "testbroker.h"
#include "testkdc.h"
#include "tokenbench.h"
#include "touchmemorystate.h"
#include "workplace.h"
#include "workplaceconnection.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

using namespace BrokerSamples;

// What a login leaves on the server's connection, the workplace list that follows it, and the
// workplaces the login opens at once, against the loopback broker. A connection is watched at
// the broker's enable call; the enable reply is held back to keep a connection open.

namespace {

const QByteArray keepBoth = R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})";
// The session length of 3600 is what starts the expiry timer, and sessionSetup looks for the same
// number in the log.
const QByteArray sessionSettings =
    R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,"userSessionLength":3600})";

// One workplace record. flags: "a" autorun, "u" in use, "v" viewer connected, "h" hidden
// from the pool (not allowed).
QJsonObject workplace(const QString &id, const QString &name, const QString &flags = QString(),
                      const QStringList &transports = {"rdp", "spice"},
                      const QString &publishedName = QString())
{
    // Transport ids are built from the workplace id, so an enable call shows which pair was
    // chosen: "w1" with "rdp" gives the id "w1-rdp" and the name "RDP". Any transport other than
    // "rdp" gets the SPICE type.
    QJsonArray list;
    for (const QString &transport : transports)
        list.append(
            QJsonObject{{"id", id + "-" + transport},
                        {"name", transport.toUpper()},
                        {"type", transport == "rdp" ? "RDPTransport" : "SLVNSPICETransport"}});
    // Flags are looked up letter by letter, so "uv" means in use with a viewer connected. The "h"
    // flag is inverted: a record without it is allowed.
    QJsonObject record{{"id", id},
                       {"name", name},
                       {"autorun", flags.contains('a')},
                       {"in_use", flags.contains('u')},
                       {"viewer_connected", flags.contains('v')},
                       {"allowed_show_pool", !flags.contains('h')},
                       {"group", QJsonObject{{"id", "g"}, {"name", "G"}, {"priority", 1}}},
                       {"transports", list}};
    // The key is left out altogether when there is no published name, so such a record offers its
    // plain name alone.
    if (!publishedName.isEmpty())
        record.insert("published_name", publishedName);
    return record;
}

// The order of the records is the order in the broker's reply, which several tests rely on: the
// first match wins for a named workplace, and the reconnect queue follows it.
QByteArray listJson(const QList<QJsonObject> &records)
{
    QJsonArray array;
    for (const QJsonObject &record : records)
        array.append(record);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

typedef QList<QJsonObject> Records;

} // namespace

class TestTaskServerConnectSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void road_data();
    void road();
    void sessionSetup_data();
    void sessionSetup();
    void kerberosPrincipalBecomesLogin();
    void pinKeptAsPolicyAllows_data();
    void pinKeptAsPolicyAllows();
    void opened_data();
    void opened();
    void connectionsOneAfterAnother();
    void queuedWorkplaceDeletedBeforeItsTurn();
    void workplaceWithoutTransportsStopsTheQueue();
    void connectionEndingAtOnceDoesNotHoldTheLogin();
    void switchReachesTheShell();

private:
    Server *makeServer(const QString &version = QStringLiteral("7.0"),
                       const QString &host = QStringLiteral("127.0.0.1"));
    // Answers the login calls and the list; the enable calls are recorded as
    // "enable <workplace> <transport>" and answered after `enableDelayMs`.
    void answerLogin(const QList<TestReply> &lists, int enableDelayMs = 0);
    // The recorded requests as short names in order of arrival, with the enable calls rewritten to
    // name their workplace and transport.
    QStringList requestNames() const;
    QStringList enables() const;
    bool isRefreshTimerActive(Server *server) const;
    bool isExpireTimerActive(Server *server) const;

    SettingsFile settingsFile;
    TestBroker broker;
    RecordingShell shell;
    // The registry, the profile and the log are made anew for each test and deleted in cleanup.
    // The broker and the shell live as long as the program, so what they recorded has to be
    // cleared between tests.
    Servers *registry = nullptr;
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
    // Secrets that must not show up in the log. A test adds each one it uses, and cleanup fails
    // the test if the log contains any of them.
    QStringList canaries;
    // For each enable call: the workplaces whose connection task was running when it arrived.
    QList<QStringList> runningAtEnable;
    // The server the broker handler looks at. The handler stays connected between tests, so a
    // guarded pointer is used: it turns null when the server is destroyed.
    QPointer<Server> current;
};

void TestTaskServerConnectSession::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    QString error;
    // The fake library is chosen before any login starts, since the touch-memory service loads its
    // library once per process. The tests steer it later through environment variables.
    QVERIFY2(TouchMemoryState::useLibrary(QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    ShellAccess::setInstance(&shell);
    connect(&broker, &TestBroker::requestReceived, this, [this](const TestRequest &request) {
        // The road after the enable is the connection's own tests' business: here the user
        // cancels each connection as soon as its workplace is enabled.
        if (current && request.path.contains("/preconnectionInfo/")) {
            // The request does not say which task sent it, so every workplace of the server with a
            // running task is cancelled. As connections run one after another, that is the one
            // just enabled.
            for (Workplace *w : current->getWorkplaces()) {
                const QPointer<TaskWorkplaceConnect> task =
                    w->getConnection()->getTaskWorkplaceConnect();
                // Termination is put off to the next turn of the event loop, so the task is not
                // ended while the broker is still delivering this signal. The task may finish or
                // be deleted before then, hence the guarded pointer and the second check.
                if (task && task->isRunning())
                    QTimer::singleShot(0, this, [task] {
                        if (task && task->isRunning())
                            task->terminate(TaskWorkplaceConnect::Cancelled);
                    });
            }
            return;
        }
        // Requests other than enable calls are of no interest, and neither are those that arrive
        // when no test has a server set up.
        if (!profile || !current || !request.path.contains("/enable/"))
            return;
        QStringList running;
        for (Workplace *w : current->getWorkplaces()) {
            TaskWorkplaceConnect *task = w->getConnection()->getTaskWorkplaceConnect();
            if (task && task->isRunning())
                running.append(w->getId());
        }
        // One entry per enable call, in order of arrival. Two ids in an entry would mean that two
        // connections overlapped.
        runningAtEnable.append(running);
    });
}

void TestTaskServerConnectSession::init()
{
    registry = new Servers;
    log = new LogCapture;
    QVERIFY(log->isValid());
    canaries.clear();
    runningAtEnable.clear();
    // The shell object is shared by all tests, so a switch made by an earlier one would spoil the
    // counts here.
    shell.switchedTo.clear();
    Settings::getInstance()->setNotSecureWarning(false);
    // The touch-memory row of sessionSetup sets these two variables for the whole process;
    // unsetting them keeps its key from answering in later tests.
    qunsetenv("FAKE_WINNET_CODE");
    qunsetenv("FAKE_WINNET_OUTPUT");
}

void TestTaskServerConnectSession::cleanup()
{
    // The search has to come first, while the log capture still exists.
    const QStringList leaks = log->leakedSecrets(canaries);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    // The servers go before the broker profile they were logged in to, and the routes and requests
    // are cleared last, ready for the next test.
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    // Objects handed to deleteLater() are destroyed now. Otherwise they would live on into the
    // next test and could still react to its events.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Call this once per test: cleanup deletes the one profile that is remembered here. The server
// comes with a stored login and password, so an ordinary password login runs without showing a
// dialog.
Server *TestTaskServerConnectSession::makeServer(const QString &version, const QString &host)
{
    profile = new BrokerProfile(&broker, version, "/vdi");
    profile->install();
    // A default that a test may replace by calling answer() again for the same request, as long as
    // it does so after makeServer and before the login starts.
    profile->answer(SelvarineRestApi::AuthSettings, TestReply::json(sessionSettings));
    QUrl url = profile->baseUrl();
    // Only the host name is replaced; port and path stay those of the broker profile. The Kerberos
    // test needs this to reach the same broker as "localhost".
    url.setHost(host);
    Server *server = registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         url.toString(), true);
    server->setAuth("corp");
    server->setLogin("alice");
    server->setPassword("canary-pw-5e01");
    canaries << "canary-pw-5e01";
    // From here on the broker handler watches this server's workplaces.
    current = server;
    return server;
}

// Several list replies serve successive list requests, which is how road() lets the first request
// fail and the second succeed. The function also sets the list of authentication methods, so a
// test that wants a different one has to set it after this call.
void TestTaskServerConnectSession::answerLogin(const QList<TestReply> &lists, int enableDelayMs)
{
    profile->answer(SelvarineRestApi::ServerAuths,
                    TestReply::json("[" + PasswordAuth + "," + KerberosAuth + "]"));
    profile->answer(SelvarineRestApi::Login, session("canary-tok-77a1", "g-1"));
    canaries << "canary-tok-77a1";
    profile->answer(SelvarineRestApi::Workplaces, lists);
    TestReply enabled = TestReply::json(R"({"ticket":"T","scrambler":"S"})");
    // While this reply is held back the connection stays open, which gives a test time to act
    // during it or to measure the gap to the next one.
    enabled.delayMs = enableDelayMs;
    profile->answer(SelvarineRestApi::Enable, enabled);
    // a broker without the asynchronous enable
    profile->answer(SelvarineRestApi::EnableAsync, TestReply::withStatus(404));
}

QStringList TestTaskServerConnectSession::requestNames() const
{
    QStringList names = LoginRun::requestNames(profile, broker.requests());
    for (QString &name : names) {
        // The marker "/enable/" is eight characters long, so the text after it starts at that
        // offset: "/enable/w1/w1-rdp" leaves "w1/w1-rdp", which becomes "enable w1 w1-rdp". Names
        // without the marker stay as they are.
        const int at = name.indexOf(QLatin1String("/enable/"));
        if (at >= 0)
            name = QStringLiteral("enable ")
                   + name.mid(at + 8).replace(QLatin1Char('/'), QLatin1Char(' '));
    }
    return names;
}

QStringList TestTaskServerConnectSession::enables() const
{
    // The trailing space in the pattern matches the rewritten names and nothing that merely begins
    // with the word.
    return requestNames().filter(QRegularExpression(QStringLiteral("^enable ")));
}

bool TestTaskServerConnectSession::isRefreshTimerActive(Server *server) const
{
    // The timer is read from the connection's private part. A timer that was never created counts
    // as inactive, so the helper can also be used after a login that failed.
    QTimer *timer = ServerConnectionPrivate::get(server->getConnection())->refreshTimer;
    return timer && timer->isActive();
}

bool TestTaskServerConnectSession::isExpireTimerActive(Server *server) const
{
    // Works like the refresh check, with a null timer counting as inactive, but for the timer that
    // ends the user session.
    DateTimer *timer = ServerConnectionPrivate::get(server->getConnection())->expireTimer;
    return timer && timer->isActive();
}

// ---- the road after the login

void TestTaskServerConnectSession::road_data()
{
    // "lists" holds the replies to successive list requests, "actions" the user's scripted
    // answers, and "seen" the beginnings of the dialog texts expected for them, one per action.
    QTest::addColumn<QList<TestReply>>("lists");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("refreshing");

    const TestReply oneList = TestReply::json(listJson({workplace("w1", "Desk")}));
    const QString login = QStringLiteral("login alice canary-pw-5e01");

    QTest::newRow("list after the login, refresh timer started")
        << QList<TestReply>{oneList} << QStringList() << QStringList()
        << QStringList{"discover", "settings", "auths", login, "list"} << 1 << true;
    // After the 403 the road starts again at the settings and shows the dialog with the stored
    // data filled in. The "-" keeps the login as it is, so the second attempt sends "alice" with
    // the newly typed password.
    QTest::newRow("403 right after the login: the dialog with its error line, a new list")
        << QList<TestReply>{TestReply::withStatus(403), oneList}
        << QStringList{"dialog - canary-pw-5e02"}
        << QStringList{"dialog login=alice password=canary-pw-5e01 error[]"}
        << QStringList{"discover", "settings", "auths", login,
                       "list",     "settings", "auths", "login alice canary-pw-5e02",
                       "list"}
        << 1 << true;
    // Cancelling at this dialog ends the login with 101, with no second login request and no
    // refresh timer.
    QTest::newRow("403, then the dialog cancelled")
        << QList<TestReply>{TestReply::withStatus(403)} << QStringList{"dialog cancel"}
        << QStringList{"dialog login=alice password=canary-pw-5e01 error[]"}
        << QStringList{"discover", "settings", "auths", login, "list", "settings", "auths"} << 101
        << false;
    // Unlike a 403, a server error keeps the session: Retry repeats the list request alone, so
    // "list" appears twice in a row without a login between.
    QTest::newRow("list fails: Retry asks again")
        << QList<TestReply>{TestReply::withStatus(500), oneList} << QStringList{"box Retry"}
        << QStringList{"box Connection error: 500 - Internal Server Error."}
        << QStringList{"discover", "settings", "auths", login, "list", "list"} << 1 << true;
    QTest::newRow("list fails: Cancel")
        << QList<TestReply>{TestReply::withStatus(500)} << QStringList{"box Cancel"}
        << QStringList{"box Connection error: 500 - Internal Server Error."}
        << QStringList{"discover", "settings", "auths", login, "list"} << 101 << false;
}

void TestTaskServerConnectSession::road()
{
    QFETCH(QList<TestReply>, lists);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, seen);
    QFETCH(QStringList, requests);
    QFETCH(int, result);
    QFETCH(bool, refreshing);
    // The second password is typed in one row only, but registering it for every row does no harm.
    canaries << "canary-pw-5e02";

    Server *server = makeServer();
    answerLogin(lists);
    const LoginRun run = LoginRun::start(server);
    const QStringList shown = run.drive(actions);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    // The sizes are compared first because the loop below uses the same index for both lists.
    QCOMPARE(shown.size(), seen.size());
    // Expected texts are matched as beginnings, so a row can leave out whatever follows in the
    // dialog's description.
    for (int i = 0; i < seen.size(); ++i)
        QVERIFY2(shown.at(i).startsWith(seen.at(i)), qPrintable(shown.at(i)));
    // All expected boxes have been answered by now; one that is still open would be an error the
    // row did not foresee.
    QVERIFY2(DialogDriver::findAll("MessageBox").isEmpty(), qPrintable(run.describe()));
    QCOMPARE(requestNames(), requests);
    QCOMPARE(run.result(), result);
    QCOMPARE(isRefreshTimerActive(server), refreshing);
    if (result == 1) {
        QCOMPARE(server->getWorkplaces().size(), 1);
        QCOMPARE(server->getConnection()->getToken(), QStringLiteral("canary-tok-77a1"));
        // One switch is expected even in the 403 row, where the user logged in twice: the shell is
        // told once, after the list has arrived.
        QCOMPARE(shell.switchedTo.size(), 1);
        QCOMPARE(shell.switchedTo.first().data(), server);
    } else {
        QVERIFY(shell.switchedTo.isEmpty());
    }
    // The list carries the session of this login, whichever attempt it was.
    for (const TestRequest &request : profile->requestsFor(SelvarineRestApi::Workplaces))
        QVERIFY(!request.headers.isEmpty());
}

// ---- what the connection keeps

void TestTaskServerConnectSession::sessionSetup_data()
{
    // "password" is what the connection should hold after the login, which may differ from what
    // was used to log in.
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("passwordAccess");
    QTest::addColumn<int>("passType");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("expiryTimer");

    QTest::newRow("password access on") << "7.0" << true << 0 << "canary-pw-5e01" << true;
    // The stored password still logs the user in, but the connection does not keep it when the
    // policy forbids its use for workplaces.
    QTest::newRow("password access off") << "7.0" << false << 0 << "" << true;
    // The same policy as in the row before, yet the password read from the key stays on the
    // connection. It differs from the stored one, so the comparison also shows where it came from.
    QTest::newRow("touch memory, password access off: the key's password is kept")
        << "7.0" << false << int(PassTypeWrapper::TMCombo) << "canary-tm-6c02" << true;
    QTest::newRow("broker 5.0: the oldest with the user session")
        << "5.0" << true << 0 << "canary-pw-5e01" << true;
}

void TestTaskServerConnectSession::sessionSetup()
{
    QFETCH(QString, version);
    QFETCH(bool, passwordAccess);
    QFETCH(int, passType);
    QFETCH(QString, password);
    QFETCH(bool, expiryTimer);

    Server *server = makeServer(version);
    // This replaces the reply set by makeServer, so the session length has to be repeated; without
    // it the expiry timer expected in these rows would have nothing to start it.
    if (!passwordAccess)
        profile->answer(SelvarineRestApi::AuthSettings,
                        TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":)"
                                        R"(true,"userSessionLength":3600,)"
                                        R"("clientUsePasswordWorkplaceAccess":false})"));
    server->setPassType(passType);
    // The fake library takes its return code and its output from the environment. The output is
    // the password the row expects on the connection.
    if (passType != 0) {
        qputenv("FAKE_WINNET_CODE", "0");
        qputenv("FAKE_WINNET_OUTPUT", "canary-tm-6c02");
        canaries << "canary-tm-6c02";
    }
    // An empty list is still a successful login: the result is 1 and no workplace is opened, so
    // nothing disturbs the checks on the connection.
    answerLogin({TestReply::json("[]")});
    const LoginRun run = LoginRun::start(server);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), 1);

    ServerConnection *connection = server->getConnection();
    QCOMPARE(connection->getAuthName(), QStringLiteral("corp"));
    QCOMPARE(connection->getAuth().getName(), QStringLiteral("corp"));
    QCOMPARE(connection->getLogin(), QStringLiteral("alice"));
    QCOMPARE(connection->getPassword(), password);
    QCOMPARE(connection->getToken(), QStringLiteral("canary-tok-77a1"));
    QCOMPARE(connection->getGUSID(), QStringLiteral("g-1"));
    QCOMPARE(isExpireTimerActive(server), expiryTimer);
    // The log line is checked along with the timer itself, because it also shows the length the
    // timer was started with.
    QCOMPARE(!log->linesContaining(QStringLiteral("Start user session timer 3600 secs")).isEmpty(),
             expiryTimer);
}

void TestTaskServerConnectSession::kerberosPrincipalBecomesLogin()
{
    TestKdc kdc;
    QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
    // The user gets a ticket before the login starts, so the login needs no password prompt and
    // the test drives no dialog.
    QVERIFY2(kdc.kinit("alice", TestKdc::AlicePassword), qPrintable(kdc.errorString()));

    // The service tickets are for "localhost": the server is reached by that name.
    Server *server = makeServer(QStringLiteral("7.0"), QStringLiteral("localhost"));
    server->setAuth("krb");
    server->setLogin("typed-name");
    server->setClientUsePinWorkplaceAccess(false);
    answerLogin({TestReply::json("[]")});
    const LoginRun run = LoginRun::start(server);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), 1);
    QCOMPARE(server->getConnection()->getLogin(), QStringLiteral("alice@SELV.TEST"));
    QCOMPARE(server->getConnection()->getAuthName(), QStringLiteral("krb"));
    QVERIFY(server->getConnection()->getAuth().isKerberosAuth());
}

void TestTaskServerConnectSession::pinKeptAsPolicyAllows_data()
{
    QTest::addColumn<bool>("pinAccess");
    QTest::newRow("PIN access on") << true;
    QTest::newRow("PIN access off") << false;
}

void TestTaskServerConnectSession::pinKeptAsPolicyAllows()
{
    QFETCH(bool, pinAccess);
    TokenBench bench;
    QVERIFY2(bench.start({{"card-1", {{"/CN=Carol Card", SoftHsmTokens::upn("carol@SELV.TEST")}}}}),
             qPrintable(bench.errorString()));
    // The PIN and the ticket are registered as secrets, so typing the one and receiving the other
    // must not leave a trace in the log.
    canaries << QString::fromLatin1(SoftHsmTokens::UserPin) << "canary-ticket-7d30";

    Server *server = makeServer();
    server->setAuth("card");
    const QByteArray card = cardAuth(broker);
    answerLogin({TestReply::json("[]")});
    // Has to follow answerLogin, which would otherwise put the password and Kerberos methods back
    // in place of the card.
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json("[" + card + "]"));
    profile->answer(SelvarineRestApi::AuthSettings,
                    TestReply::json(QByteArray(R"({"clientKeepUserPassword":true,)"
                                               R"("clientKeepUserLogin":true,)"
                                               R"("clientUsePinWorkplaceAccess":)")
                                    + (pinAccess ? "true" : "false") + "}"));
    // The card login takes two calls: this one hands out the data to be signed together with a
    // request value, and the finalize call below returns the ticket.
    broker.addRoute("PATCH", "/pkinit/login",
                    TestReply::json(R"({"data_to_sign":")" + QByteArray("to be signed").toBase64()
                                    + R"(","kdc_req":"kdc-req-1"})"));
    broker.addRoute("PATCH", "/pkinit/finalize",
                    TestReply::json(R"({"response":"canary-ticket-7d30"})"));

    const LoginRun run = LoginRun::start(server);
    // The PIN is asked for once, which the size check on the result confirms.
    const QStringList shown =
        run.drive({QStringLiteral("pin ") + QString::fromLatin1(SoftHsmTokens::UserPin)});
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(run.result(), 1);
    ServerConnection *connection = server->getConnection();
    // The policy decides about the PIN alone. The card's name and the driver path are kept in both
    // rows, as the checks below show.
    QCOMPARE(connection->getSmartcardPin(),
             pinAccess ? QString::fromLatin1(SoftHsmTokens::UserPin) : QString());
    QVERIFY(!connection->getSmartcardName().isEmpty());
    QCOMPARE(connection->getSmartcardDriverPath(), bench.driverPath());
    QVERIFY(connection->getAuth().isSmartcardAuth());
}

// ---- the workplaces the login opens

void TestTaskServerConnectSession::opened_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QString>("workplaceName");
    QTest::addColumn<QString>("protocol");
    // The numbers for reconnect and roaming are bit values, and both have to allow it before a
    // workplace in use is reopened. A hidden workplace stays closed even then: "w4" with the flags
    // "uh" is missing from the enables expected for 2 and 2.
    QTest::addColumn<int>("reconnect");
    QTest::addColumn<int>("roaming");
    QTest::addColumn<QStringList>("expectedEnables");
    // Title and text of the error box joined by ": ", or empty when the login should pass without
    // one.
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("refreshing");

    // Stands for no workplace name, no protocol and no error box alike.
    const QString none;
    // the command line
    QTest::newRow("named: displayed name, first in broker order")
        << Records{workplace("w1", "Office", "", {"rdp"}, "Desk"), workplace("w2", "Desk"),
                   workplace("w3", "Desk")}
        << "Desk" << none << 1 << 1 << QStringList{"enable w1 w1-rdp"} << none << 1 << false;
    // The protocol is matched against the transport's name, here "SPICE", and picks the second
    // transport. Without a protocol the first one, "w1-rdp", is used.
    QTest::newRow("named with its protocol by name")
        << Records{workplace("w1", "Desk")} << "Desk"
        << "SPICE" << 1 << 1 << QStringList{"enable w1 w1-spice"} << none << 1 << false;
    // A named workplace that cannot be opened ends the task with 100, while a login the user
    // cancels ends with 101.
    QTest::newRow("named, protocol not found")
        << Records{workplace("w1", "Desk")} << "Desk"
        << "VNC" << 1 << 1 << QStringList() << "Desk: Protocol VNC is not found." << 100 << false;
    QTest::newRow("named, not available")
        << Records{workplace("w1", "Desk", "h")} << "Desk" << none << 1 << 1 << QStringList()
        << "Desk: The workplace is not available." << 100 << false;
    QTest::newRow("named, not found (names are case-sensitive)")
        << Records{workplace("w1", "Desk")} << "desk" << none << 1 << 1 << QStringList()
        << "desk: The workplace is not found." << 100 << false;
    // Reconnect and roaming would both allow "Other" to be reopened, but a workplace named at the
    // start is the only one opened.
    QTest::newRow("named, the reconnect rule does not apply")
        << Records{workplace("w1", "Desk"), workplace("w2", "Other", "u")} << "Desk" << none << 2
        << 2 << QStringList{"enable w1 w1-rdp"} << none << 1 << false;
    // autorun
    QTest::newRow("one autorun workplace")
        << Records{workplace("w1", "Desk", "a")} << none << none << 1 << 1
        << QStringList{"enable w1 w1-rdp"} << none << 1 << true;
    // With more than one candidate none is opened, though the login still succeeds and the refresh
    // timer runs.
    QTest::newRow("two autorun workplaces: none")
        << Records{workplace("w1", "Desk", "a"), workplace("w2", "Other", "a")} << none << none << 1
        << 1 << QStringList() << none << 1 << true;
    QTest::newRow("one autorun workplace, not allowed")
        << Records{workplace("w1", "Desk", "ah")} << none << none << 1 << 1 << QStringList() << none
        << 1 << true;
    // the reconnect rule
    QTest::newRow("reconnect 0x2, roaming 0x2: every workplace in use")
        << Records{workplace("w1", "A", "u"), workplace("w2", "B"), workplace("w3", "C", "uv"),
                   workplace("w4", "D", "uh")}
        << none << none << 2 << 2 << QStringList{"enable w1 w1-rdp", "enable w3 w3-rdp"} << none
        << 1 << true;
    // The viewer makes the difference: "w1" is in use without one and is opened, while "w3" with
    // the flags "uv" is left alone.
    QTest::newRow("reconnect 0x2, roaming 0x4: in use without a viewer")
        << Records{workplace("w1", "A", "u"), workplace("w2", "B"), workplace("w3", "C", "uv")}
        << none << none << 2 << 4 << QStringList{"enable w1 w1-rdp"} << none << 1 << true;
    // The counterpart of the roaming row below: here roaming would permit the workplace, but the
    // reconnect value lacks the bit.
    QTest::newRow("reconnect 0x4 only: nothing")
        << Records{workplace("w1", "A", "u")} << none << none << 4 << 2 << QStringList() << none
        << 1 << true;
    QTest::newRow("roaming 0x1 only: nothing") << Records{workplace("w1", "A", "u")} << none << none
                                               << 2 << 1 << QStringList() << none << 1 << true;
}

void TestTaskServerConnectSession::opened()
{
    QFETCH(Records, records);
    QFETCH(QString, workplaceName);
    QFETCH(QString, protocol);
    QFETCH(int, reconnect);
    QFETCH(int, roaming);
    QFETCH(QStringList, expectedEnables);
    QFETCH(QString, box);
    QFETCH(int, result);
    QFETCH(bool, refreshing);

    Server *server = makeServer();
    server->setSessionReconnect(reconnect);
    server->setSessionRoaming(roaming);
    answerLogin({TestReply::json(listJson(records))});
    const LoginRun run = LoginRun::start(server, workplaceName, protocol);
    // Boxes appear only for a named workplace that cannot be opened. The task keeps running until
    // the user confirms the box, so the click has to come before waiting for the end.
    if (!box.isEmpty()) {
        DialogDriver driver = DialogDriver::waitForMessageBox(10000);
        QVERIFY2(driver.isValid(), qPrintable(run.describe()));
        QCOMPARE(driver.title() + ": " + driver.text(), box);
        QCOMPARE(driver.icon(), DialogDriver::CriticalIcon);
        QCOMPARE(driver.buttons(), QList<int>{QDialogButtonBox::Ok});
        // the task waits for the box
        QTest::qWait(100);
        QVERIFY(run.task() && run.task()->isRunning());
        driver.click(QDialogButtonBox::Ok);
    }
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), result);
    QCOMPARE(enables(), expectedEnables);
    // Logins that name a workplace leave the refresh timer off, whether the workplace was opened
    // or not; all others start it.
    QCOMPARE(isRefreshTimerActive(server), refreshing);
    // a login that opened the named workplace or failed to still showed its server
    QCOMPARE(shell.switchedTo.size(), box.isEmpty() ? 1 : 0);

    // the reconnect rule opens each workplace with the transport the user chose last
    const bool reconnecting = workplaceName.isEmpty() && !expectedEnables.isEmpty()
                              && !records.first().value("autorun").toBool();
    // Workplaces that were never opened may have no task and are passed over. For the others the
    // task's flag has to be set when the reconnect rule started it and clear for a named or an
    // autorun workplace.
    for (Workplace *w : server->getWorkplaces()) {
        if (TaskWorkplaceConnect *task = w->getConnection()->getTaskWorkplaceConnect())
            QCOMPARE(task->getFlag(), reconnecting);
    }
    // The log has one line for each workplace the rule queued, so its count equals the number of
    // enable calls.
    if (reconnecting)
        QCOMPARE(log->linesContaining(QStringLiteral("Add reconnect to [")).size(),
                 expectedEnables.size());
}

void TestTaskServerConnectSession::connectionsOneAfterAnother()
{
    Server *server = makeServer();
    // With 2 for both values every allowed workplace in use is queued, here all three.
    server->setSessionReconnect(2);
    server->setSessionRoaming(2);
    // the workplace's last choice was its second transport
    answerLogin({TestReply::json(listJson({workplace("w1", "A", "u"), workplace("w2", "B", "u"),
                                           workplace("w3", "C", "u")}))},
                400);
    // The choice is made as each workplace is added, after the list arrives and before its turn to
    // connect. Index 1 selects the SPICE transport for "w2". Index 5 is beyond the two transports
    // there are, and the enables expected below show that the first one is used then.
    connect(server, &Server::workplaceDidAdded, this,
            [](Workplace *w) { w->setSelectedTransport(w->getId() == "w2" ? 1 : 5); });

    const LoginRun run = LoginRun::start(server);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), 1);
    QCOMPARE(enables(),
             QStringList({"enable w1 w1-rdp", "enable w2 w2-spice", "enable w3 w3-rdp"}));
    // when each enable arrived, only its own connection ran
    QCOMPARE(runningAtEnable, QList<QStringList>({{"w1"}, {"w2"}, {"w3"}}));
    // Each enable reply is held back for 400 ms and the next connection waits for it, so
    // successive calls must lie that far apart. The limit of 390 leaves 10 ms for the coarseness
    // of the timers.
    const QList<TestRequest> calls = profile->requestsFor(SelvarineRestApi::Enable);
    for (int i = 1; i < calls.size(); ++i)
        QVERIFY2(calls.at(i).elapsedMs - calls.at(i - 1).elapsedMs >= 390,
                 qPrintable(QString::number(calls.at(i).elapsedMs - calls.at(i - 1).elapsedMs)));
}

void TestTaskServerConnectSession::queuedWorkplaceDeletedBeforeItsTurn()
{
    Server *server = makeServer();
    server->setSessionReconnect(2);
    server->setSessionRoaming(2);
    answerLogin({TestReply::json(listJson({workplace("w1", "A", "u"), workplace("w2", "B", "u"),
                                           workplace("w3", "C", "u")}))},
                300);
    const LoginRun run = LoginRun::start(server);
    // Waiting for the first enable call fixes the moment: its reply is still held back for 300 ms,
    // so "w1" is connecting and "w2" is still in the queue when it is removed.
    QTRY_COMPARE_WITH_TIMEOUT(enables().size(), 1, 10000);
    // the refresh of the list takes the second one away while the first connects
    server->removeWorkplace(server->getWorkplaceById("w2"));
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(run.result(), 1);
    // The queue skips the entry that is gone and carries on with "w3", and the login still counts
    // as successful.
    QCOMPARE(enables(), QStringList({"enable w1 w1-rdp", "enable w3 w3-rdp"}));
}

void TestTaskServerConnectSession::workplaceWithoutTransportsStopsTheQueue()
{
    Server *server = makeServer();
    server->setSessionReconnect(2);
    server->setSessionRoaming(2);
    // "w2" is in use but has an empty transport list, so its connection cannot be started. It
    // stands in the middle to show both that "w1" was opened before it and what becomes of "w3"
    // after it.
    answerLogin({TestReply::json(listJson(
        {workplace("w1", "A", "u"), workplace("w2", "B", "u", {}), workplace("w3", "C", "u")}))});
    const LoginRun run = LoginRun::start(server);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QCOMPARE(enables(), QStringList({"enable w1 w1-rdp"}));
    QCOMPARE(log->linesContaining(QStringLiteral("No transport found")).size(), 1);
    // No task at all means that the connection of "w3" was never begun, rather than begun and
    // ended early.
    QVERIFY(!server->getWorkplaceById("w3")->getConnection()->getTaskWorkplaceConnect());
}

void TestTaskServerConnectSession::connectionEndingAtOnceDoesNotHoldTheLogin()
{
    Server *server = makeServer();
    server->setSessionReconnect(2);
    server->setSessionRoaming(2);
    answerLogin(
        {TestReply::json(listJson({workplace("w1", "A", "u"), workplace("w2", "B", "u")}))});
    // a session that is gone by the time the list arrives: each connection ends as it starts
    connect(&broker, &TestBroker::requestReceived, server, [server](const TestRequest &request) {
        // The token is cleared as the list is requested, so the login itself has succeeded and the
        // connections that follow find no session.
        if (request.path.endsWith("/servicesList"))
            server->getConnection()->setToken(QString());
    });
    const LoginRun run = LoginRun::start(server);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    QVERIFY(enables().isEmpty());
    // The step has started once for each workplace, so the end of the first connection was noticed
    // even though it came at once. Otherwise the login would have waited there and the check for
    // its end would have failed.
    QCOMPARE(run.stepsStarted().count(TaskServerConnect::ConnectWorkplace), 2);
}

void TestTaskServerConnectSession::switchReachesTheShell()
{
    // without a registered shell, switching is nobody's business and nothing breaks
    ShellAccess::setInstance(nullptr);
    Server *server = makeServer();
    answerLogin({TestReply::json("[]")});
    const LoginRun run = LoginRun::start(server);
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    // The shell is registered again before the results are compared, so that later tests find it
    // in place even if a comparison fails and leaves the function.
    ShellAccess::setInstance(&shell);
    QCOMPARE(run.result(), 1);
    // The list was emptied in init, so an entry here could only come from this login.
    QVERIFY(shell.switchedTo.isEmpty());
}

QTEST_MAIN(TestTaskServerConnectSession)
#include "tst_taskserverconnectsession.moc"
