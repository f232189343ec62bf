/*
 * Runs the last part of connecting to a workplace, from the agent requests and the password prompt
 * to the started viewer program, against a fake broker, fake agents, a test KDC and recorded
 * viewer programs. Most tests enter the road late: startAt() replaces the task's step list and
 * lets the test fill the private state that earlier steps would have left. Three tests take longer
 * roads and check the broker traffic or the ticket as well. Per data row, init() builds the
 * fixture and programs that the tests share through members, and cleanup() searches the log for
 * the secrets collected in canaries. A test must therefore add each secret it invents to that list
 * before it ends.
 */
#include "taskpreconnectioninfoheartbeat.h"
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "agent.h"
#include "brokerpacking.h"
#include "connectfixture.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "fakeviewers.h"
#include "qblowfish.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "server.h"
#include "serverauthsamples.h"
#include "serverconnection.h"
#include "settings.h"
#include "settingsfile.h"
#include "testkdc.h"
#include "testwsproxy.h"
#include "userpassworddialog.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>
#include <unistd.h>

namespace {

using Fill = std::function<void(TaskWorkplaceConnectPrivate *)>;

// The fixture's server id, the key of every enciphered secret the agents receive.
const QString ServerId = QStringLiteral("srv-1");
// Both values are seeded into canaries by init(). agentSteps() also expects the session to send
// this password, although the test never sets it, so the value must stay equal to the one the
// fixture gives its session.
const QString SessionPassword = QStringLiteral("canary-pw-5c1e");
const QString SessionToken = QStringLiteral("canary-token-93ab");
// Depends on TZ, which initTestCase() sets to Europe/Berlin. Changing one without the other breaks
// the rows that expect client_timezone.
const QString TimeZone = QStringLiteral("IANA_ID:Europe/Berlin");

// Turns a secret from a request body back into plain text. A value without the "blowfish:" prefix
// comes back inside a marker text, so a secret sent in the clear can never equal the expected
// plain text and the failure message shows what was sent.
QString decipher(const QString &value)
{
    if (!value.startsWith(QLatin1String("blowfish:")))
        return QStringLiteral("<not enciphered: %1>").arg(value);
    // The key is the server id without its dashes, so "srv-1" gives the four bytes "srv1".
    // remove() changes the string in place, hence the temporary copy of the constant.
    QBlowfish cipher(QString(ServerId).remove(QLatin1Char('-')).toUtf8());
    cipher.setPaddingEnabled(true);
    // The prefix "blowfish:" is 9 characters long; what follows is the ciphertext in hexadecimal.
    return QString::fromUtf8(cipher.decrypted(QByteArray::fromHex(value.mid(9).toLatin1())));
}

// The connection information the earlier steps would have stored.
SelvarineRestApi_4_0_0_connectionInfo connectionInfo()
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.host = QStringLiteral("10.0.0.5");
    info.port = QStringLiteral("3389");
    info.transport = QStringLiteral("RDPTransport");
    info.uizr = QStringLiteral("U-1");
    info.transportParams.domain = QStringLiteral("TP-DOM");
    return info;
}

// What each test viewer saw of its copy of the connection information when it was prepared.
QList<SelvarineRestApi_4_0_0_connectionInfo> seenInfos;

// The test viewers mask only the password and the PIN in their copies; the real viewers mask
// every secret they write, so these do too.
template <typename Base> class SeeingViewer : public Base
{
public:
    // Wraps the base preparation with a snapshot before it and extra masking after it. Base is a
    // template parameter, so its members are only found through this->.
    bool prepare() override
    {
        // Recorded before the base class runs, so the snapshot is exactly what the task handed
        // over, even when the preparation fails. One entry is added per call, which lets
        // proxyRewrite() notice a viewer that is prepared twice.
        seenInfos.append(this->connectionInfo);
        if (!Base::prepare())
            return false;
        // Masks the log copies only. The real file data and arguments keep the secrets, because
        // the started program has to read them.
        for (const QString &secret : {this->ssaCookie, this->connectionInfo.reconnectToken}) {
            // An empty search text matches without consuming anything, so replacing it would
            // scatter mask characters through the log copy.
            if (secret.isEmpty())
                continue;
            this->logFileData.replace(secret.toUtf8(), "*****");
            this->logArguments.replaceInStrings(secret, QStringLiteral("*****"));
        }
        return true;
    }
};

using SeeingRdp = SeeingViewer<TestViewerSelvarineRDP>;
using SeeingSpice = SeeingViewer<TestViewerSelvarineSPICE>;

// The own RDP viewer of the end-to-end road: its file names host, user, password and domain
// from its copy of the connection information, its only argument is that file.
class FileRdpViewer : public TestViewerSelvarineRDP
{
public:
    // Writes the connection file once and keeps two versions of its text: the real one for the
    // program and a masked one for the log. A repeated call returns true and keeps the first file.
    bool prepare() override
    {
        if (prepared)
            return true;
        const SelvarineRestApi_4_0_0_transportParams &params = connectionInfo.transportParams;
        const QByteArray content = "host=" + connectionInfo.host.toUtf8()
                                   + "\nuser=" + params.username.toUtf8()
                                   + "\npassword=" + params.password.toUtf8()
                                   + "\ndomain=" + params.domain.toUtf8() + "\n";
        // The name starts with the program's name and gets a random part in place of XXXXXX, so
        // parallel runs do not share a file.
        QTemporaryFile file(QDir::tempPath() + QDir::separator() + executableName
                            + QStringLiteral("-XXXXXX.test"));
        // A short write counts as a failure too. Auto-removal is still on at this point, so a
        // partly written file disappears together with the local object.
        if (!file.open() || file.write(content) != content.size())
            return false;
        // The file has to outlive this function, since the viewer program opens it later through
        // the path in its arguments. The local object still closes it on return, which flushes the
        // content to disk.
        file.setAutoRemove(false);
        tmpFilePath = file.fileName();
        fileData = content;
        logFileData = content;
        // Without a password the line is just "password=", and replacing that would add a mask
        // where nothing is hidden. With one, "password=abc" becomes "password=*****" in the log
        // copy.
        if (!params.password.isEmpty())
            logFileData.replace("password=" + params.password.toUtf8(), "password=*****");
        // The path is the single argument, so the recorded argv has two entries, program and file,
        // as endToEnd() checks.
        arguments = QStringList{QDir::toNativeSeparators(tmpFilePath)};
        logArguments = arguments;
        prepared = true;
        return true;
    }
};

// Supplies the file-writing viewer when the task itself creates its RDP viewer. endToEnd()
// declares an instance as a local and hands it to nobody, so it has to stay in scope until the run
// is over.
class FileRdpFactory : public TestViewerFactory
{
public:
    RemoteViewerSelvarineRDP *createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                                 const QString &apiVersion) override
    {
        // The viewer gets no parent and no pointer to it is kept here, so whoever receives it is
        // responsible for it.
        auto *viewer = new FileRdpViewer;
        viewer->connectionInfo = info;
        viewer->apiVersion = apiVersion;
        return viewer;
    }
};

// The viewer a transport script names: its file is the script's file block, its only argument
// that file.
class OneFileScriptViewer : public TestViewerFromScript
{
public:
    // Writes the script's file block unchanged, because scriptRoad() compares the file the program
    // saw with that block byte for byte. As in FileRdpViewer, a second call keeps the first file.
    bool prepare() override
    {
        if (prepared)
            return true;
        QTemporaryFile file(QDir::tempPath() + QDir::separator() + executableName
                            + QStringLiteral("-XXXXXX.vv"));
        // The same rule as for the RDP file: all bytes must be written, otherwise the preparation
        // fails and the temporary file is removed.
        if (!file.open() || file.write(fileData) != fileData.size())
            return false;
        file.setAutoRemove(false);
        tmpFilePath = file.fileName();
        // The password is not known separately here, so it is found by pattern. The dot does not
        // match a line feed, so the mask ends with the line: "password=canary-file-6d2a" becomes
        // "password=*****" and the lines around it stay readable.
        logFileData = QString::fromUtf8(fileData)
                          .replace(QRegularExpression(QStringLiteral("password=.+")),
                                   QStringLiteral("password=*****"))
                          .toUtf8();
        arguments = QStringList{QDir::toNativeSeparators(tmpFilePath)};
        logArguments = arguments;
        prepared = true;
        return true;
    }
};

// Counterpart of FileRdpFactory for viewers that a transport script names. scriptRoad() likewise
// keeps it as a local for the length of the run.
class ScriptFactory : public TestViewerFactory
{
public:
    RemoteViewerFromScript *createFromScript(const QString &name, const QByteArray &data) override
    {
        // Program name and file block come from the unpacked script. They must be set before
        // prepare(), which builds the file from them.
        auto *viewer = new OneFileScriptViewer;
        viewer->executableName = name;
        viewer->fileData = data;
        return viewer;
    }
};

} // namespace

class TestWorkplaceConnectLaunch : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the first slot once for the whole class, and the other two before and after
    // every data row, so rows do not see each other's fixture, programs or recorded steps.
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs a test with its table by name: the function with the suffix _data fills the
    // rows that QFETCH and QTEST read in the function without it.
    void agentSteps_data();
    void agentSteps();
    void kerberosTicketOfTheRoad_data();
    void kerberosTicketOfTheRoad();
    void ssaOutcome_data();
    void ssaOutcome();
    void passwordPrompt_data();
    void passwordPrompt();
    void reconnectExpiry_data();
    void reconnectExpiry();
    void reconnectReply_data();
    void reconnectReply();
    void proxyRewrite_data();
    void proxyRewrite();
    void reconnectionAttempts_data();
    void reconnectionAttempts();
    void refusals_data();
    void refusals();
    void startedDetached();
    void lateReply_data();
    void lateReply();
    void endToEnd();
    void scriptRoad();

private:
    // A task of the fixture's workplace that runs `steps` only, with the state `fill` leaves.
    TaskWorkplaceConnect *startAt(const QList<int> &steps, const Fill &fill);
    // A found own RDP viewer with the program "Selvarine Viewer", filled as the connection
    // information step fills it.
    template <typename Viewer = SeeingRdp>
    Viewer *foundViewer(const SelvarineRestApi_4_0_0_connectionInfo &info);
    void useAuth(ServerAuthSamples::Kind kind, const QString &domain = QStringLiteral("example"));
    QList<int> stepResults() const;

    // Lives as long as the test object, since the settings written once in initTestCase() have to
    // hold for every row.
    SettingsFile settingsFile;
    // Owns the broker, server, log and main window side of a row. Most helpers dereference it, so
    // they may only be called after init() has built it.
    std::unique_ptr<ConnectFixture> fixture;
    std::unique_ptr<FakeViewers> programs;
    // Full path of the installed fake program. Tests compare it with the recorded argv and with
    // the log, so it is set again whenever the programs are reinstalled.
    QString viewerPath;
    QString proxyPath;
    // Plain texts that must not appear in the log. Tests append to it as they create secrets, also
    // late in a test, since the search takes place in cleanup().
    QStringList canaries;
    // Pairs of step and result in the order in which the steps finished. The connection made in
    // startAt() fills it.
    QList<QPair<int, int>> finishedSteps;
};

// Prepares what has to be in place before any client code reads it: the settings file and the
// environment of the process.
void TestWorkplaceConnectLaunch::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    // "runme" stands for a site's own viewer, which the settings list for transport scripts
    QVERIFY(
        settingsFile.write("[Global]\nTicketHeartbeatTimeout=2\nTransportScriptViewers=runme\n"));
    // Pins the local time zone, so the value sent to the agents does not depend on the machine
    // that runs the tests.
    qputenv("TZ", "Europe/Berlin");
    TestWsProxy::clearProxyEnvironment();
}

void TestWorkplaceConnectLaunch::init()
{
    // The version has to agree with the apiVersion that foundViewer() sets and with the "v6.1" in
    // the request path that reconnectExpiry() expects.
    fixture.reset(new ConnectFixture("6.1"));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    programs.reset(new FakeViewers);
    QVERIFY2(programs->isValid(), qPrintable(programs->errorString()));
    // The installed names matter: the tests look up the recorded runs by them, and the message
    // boxes in refusals_data() repeat them.
    viewerPath = programs->install(QStringLiteral("Selvarine Viewer"));
    proxyPath = programs->install(QStringLiteral("vdi-proxy"));
    QVERIFY(!viewerPath.isEmpty() && !proxyPath.isEmpty());
    // Assigned, not appended, so the secrets of the row before do not carry over.
    canaries = QStringList{SessionPassword, SessionToken};
    seenInfos.clear();
    finishedSteps.clear();
    // Gives every row the password sign-on with the domain "example" as a start. It writes into
    // the fixture's session and so has to follow the creation of the fixture; tests that need
    // another kind call it again.
    useAuth(ServerAuthSamples::Password);
}

// Applies two rules to every test: no dialog is left open and no canary reached the log.
void TestWorkplaceConnectLaunch::cleanup()
{
    // There is nothing to inspect when init() did not get as far as a fixture.
    if (fixture) {
        // A test that failed midway often leaves its dialog open. Accepting that here keeps the
        // first failure as the one reported.
        QVERIFY2(fixture->openDialogs().isEmpty() || QTest::currentTestFailed(),
                 qPrintable(fixture->openDialogs().join('\n')));
        // Has to run before the fixture is reset, because the captured log belongs to it.
        const QStringList leaks = fixture->log->leakedSecrets(canaries);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }
    fixture.reset();
    programs.reset();
    TestViewerFactory::clear();
}

// Starts a task in the middle of its road and returns it while it runs. The caller waits with
// waitForFinished() and may connect to further signals in the meantime, as reconnectReply() does.
TaskWorkplaceConnect *TestWorkplaceConnectLaunch::startAt(const QList<int> &steps, const Fill &fill)
{
    // The steps are captured by value in the connection below, because the starting signal may
    // arrive after the caller's list is gone.
    auto *task = new TaskWorkplaceConnect(
        TaskWorkplaceConnect::Params{fixture->workplace(), fixture->transport(), false});
    // execute() sets the default list; the road starts at these steps instead
    QObject::connect(task, &Task::starting, task, [task, steps] { task->setSteps(steps); });
    // The task is the context object, so the connection ends with it. The test object captured
    // through this outlives every task.
    QObject::connect(task, &Task::stepFinished, task, [this](int step, int result) {
        finishedSteps.append({step, result});
    });
    // The state has to be complete before run(), since the first chosen step reads it as if the
    // skipped steps had written it.
    TaskWorkplaceConnectPrivate *d = TaskWorkplaceConnectPrivate::get(task);
    // Set before the fill function, so a test can still overwrite it. startedDetached() finds this
    // value again in the logged "URSI [U-1]".
    d->ursi = QStringLiteral("U-1");
    // An empty function is allowed. It is called here and not stored, so the tests' lambdas may
    // capture their locals by reference.
    if (fill)
        fill(d);
    return fixture->run(task);
}

// Builds a viewer as if the search had already found it. The caller appends it to foundViewers;
// until then nothing owns it.
template <typename Viewer>
Viewer *TestWorkplaceConnectLaunch::foundViewer(const SelvarineRestApi_4_0_0_connectionInfo &info)
{
    auto *viewer = new Viewer;
    // The viewer holds its own copy of the connection information, apart from the one stored in
    // the task. The reconnect and proxy tests depend on this, since both copies have to be brought
    // up to date or rewritten.
    viewer->connectionInfo = info;
    viewer->apiVersion = QStringLiteral("6.1");
    viewer->connectedUser = QStringLiteral("alice");
    viewer->password = SessionPassword;
    viewer->serverId = ServerId;
    // A value other than 0 makes it visible when the launch clears the attempts.
    // reconnectionAttempts() replaces it with the number from its row.
    viewer->reconnectionAttempts = 3;
    // Points at an installed fake program, so the launch starts a real process whose arguments and
    // files are recorded.
    viewer->executablePath = viewerPath;
    viewer->versionText = QStringLiteral("7.0.3");
    return viewer;
}

// Gives the fixture's session a sign-on kind from the samples, but with the wanted domain. The
// domain goes in through the constructor, so the sample is rebuilt instead of changed.
void TestWorkplaceConnectLaunch::useAuth(ServerAuthSamples::Kind kind, const QString &domain)
{
    const ServerAuth sample = ServerAuthSamples::make(kind);
    ServerAuth auth(sample.getId(), sample.getSmallName(), sample.getName(), sample.getType(),
                    domain);
    // The constructor does not take these members, so they are copied one by one. A member added
    // to ServerAuth has to be added here as well, or the tests run with its default.
    auth.webAuth = sample.webAuth;
    auth.redirectUri = sample.redirectUri;
    auth.pkinit_support = sample.pkinit_support;
    auth.pkinit_login = sample.pkinit_login;
    auth.pkinit_finalize = sample.pkinit_finalize;
    auth.kerberos_support = sample.kerberos_support;
    fixture->server->getConnection()->setAuth(auth);
}

// Drops the step numbers, so the result can be compared with a table column such as {100, 100, 1}.
QList<int> TestWorkplaceConnectLaunch::stepResults() const
{
    QList<int> results;
    for (const auto &entry : finishedSteps)
        results.append(entry.second);
    return results;
}

// ---- SSA and SSO

void TestWorkplaceConnectLaunch::agentSteps_data()
{
    // Each row describes the session and the policies first, then the two expected request bodies
    // and the results of the steps SSA, SSO and OpenViewer.
    QTest::addColumn<bool>("tunnelled");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("ssoEnabled");
    QTest::addColumn<bool>("timezone");
    QTest::addColumn<bool>("badAddress");
    // expected bodies; "enc:<v>" is <v> enciphered, "krb:<principal>" a forwarded ticket of it;
    // an empty map: no request
    QTest::addColumn<QVariantMap>("ssa");
    QTest::addColumn<QVariantMap>("sso");
    QTest::addColumn<QList<int>>("results");

    // The marker "enc:" has 4 characters. agentSteps() cuts them off with mid(4) and compares the
    // rest with the deciphered value.
    const QString pw = QStringLiteral("enc:") + SessionPassword;
    // Every case runs once over a direct connection and once through the WebSocket proxy, and the
    // expectations are the same for both.
    for (bool tunnelled : {false, true}) {
        const char *way = tunnelled ? "WebSocket" : "direct";
        // Baseline: both agents get name, enciphered password and domain. The server_id of the SSA
        // body is missing here because agentSteps() adds it for every row.
        QTest::addRow("%s: password session", way)
            << tunnelled << int(ServerAuthSamples::Password) << "alice" << true << false << false
            << QVariantMap{{"username", "alice"}, {"password", pw}, {"domain", "example"}}
            << QVariantMap{{"username", "alice"},
                           {"password", pw},
                           {"domain", "example"},
                           {"server_id", ServerId}}
            << QList<int>{1, 1, 1};
        // The SSA request still has a password field, but an empty one. The PIN goes to the SSO
        // agent alone.
        QTest::addRow("%s: smart card sends the PIN, no password", way)
            << tunnelled << int(ServerAuthSamples::Smartcard) << "alice" << true << false << false
            << QVariantMap{{"username", "alice"}, {"password", ""}, {"domain", "example"}}
            << QVariantMap{{"username", "alice"},
                           {"pin", "enc:canary-pin-77d0"},
                           {"domain", "example"},
                           {"server_id", ServerId}}
            << QList<int>{1, 1, 1};
        QTest::addRow("%s: Kerberos sends the ticket and the principal", way)
            << tunnelled << int(ServerAuthSamples::Kerberos) << "alice" << true << true << false
            << QVariantMap{{"username", "alice"}, {"password", ""}, {"domain", "example"}}
            << QVariantMap{{"username", "alice@SELV.TEST"},
                           {"kerberos_ticket", "krb:alice@SELV.TEST"},
                           {"domain", "example"},
                           {"server_id", ServerId},
                           {"client_timezone", TimeZone}}
            << QList<int>{1, 1, 1};
        QTest::addRow("%s: web login takes the domain from the user name", way)
            << tunnelled << int(ServerAuthSamples::Web) << "bob@corp.example" << true << false
            << false
            << QVariantMap{{"username", "bob@corp.example"},
                           {"password", pw},
                           {"domain", "corp.example"}}
            << QVariantMap{{"username", "bob@corp.example"},
                           {"password", pw},
                           {"domain", ""},
                           {"server_id", ServerId}}
            << QList<int>{1, 1, 1};
        // With sign-on switched off the SSO request shrinks to name and time zone, without any
        // secret. The SSA request does not depend on that switch and stays complete.
        QTest::addRow("%s: time zone only", way)
            << tunnelled << int(ServerAuthSamples::Password) << "alice" << false << true << false
            << QVariantMap{{"username", "alice"}, {"password", pw}, {"domain", "example"}}
            << QVariantMap{{"username", "alice"}, {"client_timezone", TimeZone}}
            << QList<int>{1, 1, 1};
        // Both agent steps end with 100 and send nothing, yet the viewer step still runs and
        // returns 1.
        QTest::addRow("%s: no user name at all", way)
            << tunnelled << int(ServerAuthSamples::Password) << "" << true << true << false
            << QVariantMap() << QVariantMap() << QList<int>{100, 100, 1};
        // The same results as without a user name, but for another reason: the user is known and
        // the address cannot be read.
        QTest::addRow("%s: invalid agent address", way)
            << tunnelled << int(ServerAuthSamples::Password) << "alice" << true << false << true
            << QVariantMap() << QVariantMap() << QList<int>{100, 100, 1};
    }
}

void TestWorkplaceConnectLaunch::agentSteps()
{
    QFETCH(bool, tunnelled);
    QFETCH(int, auth);
    QFETCH(QString, login);
    QFETCH(bool, ssoEnabled);
    QFETCH(bool, timezone);
    QFETCH(bool, badAddress);
    QFETCH(QVariantMap, ssa);
    QFETCH(QVariantMap, sso);

    const auto kind = ServerAuthSamples::Kind(auth);
    // Declared at function level because the KDC has to keep running until the task has finished,
    // not only while the tickets are fetched.
    std::unique_ptr<TestKdc> kdc;
    // The order is fixed: the KDC must run before kinit gets the user's ticket-granting ticket,
    // and kvno needs that ticket to obtain the one for host/localhost.
    if (kind == ServerAuthSamples::Kerberos) {
        kdc.reset(new TestKdc);
        QVERIFY2(kdc->start(), qPrintable(kdc->errorString()));
        QVERIFY2(kdc->kinit("alice", TestKdc::AlicePassword), qPrintable(kdc->errorString()));
        QVERIFY2(kdc->kvno("host/localhost"), qPrintable(kdc->errorString()));
    }
    // The web session gets an empty domain, so the expected "corp.example" can only come from the
    // login name.
    useAuth(kind, kind == ServerAuthSamples::Web ? QString() : QStringLiteral("example"));
    ServerConnection *session = fixture->server->getConnection();
    session->setLogin(login);
    if (kind == ServerAuthSamples::Smartcard) {
        session->setSmartcardName("card-1");
        session->setSmartcardPin("canary-pin-77d0");
        canaries << "canary-pin-77d0";
    }

    Agent agent(tunnelled);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    agent.answer("/ssa", TestReply::json(R"({"cookie":"canary-cookie-41f2"})"));
    canaries << "canary-cookie-41f2";

    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    // Matches the service ticket for host/localhost that the Kerberos rows fetched above.
    info.host = QStringLiteral("localhost");
    // Enters the agent's addresses into the connection information. The bad address below must be
    // set afterwards, or it would be overwritten.
    agent.describeIn(info);
    // The address lacks the closing bracket of its IPv6 host. It carries one canary as a password
    // and one in the query, since both places have to be masked when the address is logged.
    if (badAddress) {
        // what QUrl cannot read is logged masked as an address
        info.ssa.api = QStringLiteral("http://bob:canary-agent-7f3a@[::1/x?t=canary-agent-q-7f3a");
        info.agent.api = info.ssa.api;
        canaries << "canary-agent-7f3a"
                 << "canary-agent-q-7f3a";
    }
    // Runs the two agent steps and the launch in one go, so the row also shows that the launch
    // does not depend on the agents' success.
    startAt(
        {TaskWorkplaceConnect::SSA, TaskWorkplaceConnect::SSO, TaskWorkplaceConnect::OpenViewer},
        [&](TaskWorkplaceConnectPrivate *d) {
            d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo(info));
            d->ssoEnabled = ssoEnabled;
            d->timeZoneRedirection = timezone;
            d->foundViewers.append(foundViewer(info));
        });
    QVERIFY2(fixture->waitForFinished(), qPrintable(fixture->openDialogs().join('\n')));
    // The whole task reports success even in the rows whose agent steps returned 100.
    QCOMPARE(fixture->result(), 1);
    QTEST(stepResults(), "results");
    // the launch goes on whatever the agents did
    QVERIFY(programs->waitForRuns(1, QStringLiteral("Selvarine Viewer")));

    QCOMPARE(agent.hasRequest("/ssa"), !ssa.isEmpty());
    if (!ssa.isEmpty()) {
        // Fields that every SSA body must have, whatever the sign-on kind; the row adds its own to
        // them.
        QJsonObject expected{{"server_id", ServerId}, {"data", "ssa-data"}};
        for (auto it = ssa.cbegin(); it != ssa.cend(); ++it)
            expected.insert(it.key(), it.value().toString());
        QJsonObject body = agent.bodyOf("/ssa");
        // The row knows the plain text, not the ciphertext. The password is therefore deciphered
        // and checked alone and then removed from both objects, so the rest can be compared
        // exactly. Rows that expect an empty password skip this and keep the field in the exact
        // comparison.
        if (expected.value("password").toString().startsWith("enc:")) {
            QCOMPARE(decipher(body.value("password").toString()),
                     expected.value("password").toString().mid(4));
            body.remove("password");
            expected.remove("password");
        }
        QCOMPARE(body, expected);
    }
    QCOMPARE(agent.hasRequest("/sso"), !sso.isEmpty());
    if (!sso.isEmpty()) {
        QJsonObject body = agent.bodyOf("/sso");
        QJsonObject expected;
        // Every known key starts as an empty string if the body has it and as null if not, and the
        // row's values then overwrite this. A key the row does not list may thus be absent or
        // empty, but never filled. An unknown key in the body still fails the comparison, since
        // nothing adds it to the expectation.
        for (const char *key : {"username", "password", "domain", "server_id", "pin",
                                "client_timezone", "kerberos_ticket"})
            expected.insert(QLatin1String(key),
                            body.contains(QLatin1String(key)) ? "" : QJsonValue());
        for (auto it = sso.cbegin(); it != sso.cend(); ++it) {
            const QString value = it.value().toString();
            if (value.startsWith("enc:")) {
                QCOMPARE(decipher(body.value(it.key()).toString()), value.mid(4));
                // The plain text has been checked at this point, so the ciphertext from the body
                // is taken over and the final comparison of the whole object can succeed.
                expected.insert(it.key(), body.value(it.key()));
            } else if (value.startsWith("krb:")) {
                // the forwarded ticket is a credential cache of the user's own tickets
                const QByteArray cache =
                    QByteArray::fromBase64(decipher(body.value(it.key()).toString()).toLatin1());
                QString principal;
                QList<TestKdc::Credential> credentials;
                QString error;
                QVERIFY2(TestKdc::listCache(cache, &principal, &credentials, &error),
                         qPrintable(error));
                QCOMPARE(principal, value.mid(4));
                QVERIFY(!credentials.isEmpty());
                // The ticket is made during the run, so it can only join the secrets now.
                // cleanup() then looks for its Base64 form in the log.
                canaries << QString::fromLatin1(cache.toBase64());
                expected.insert(it.key(), body.value(it.key()));
            } else {
                expected.insert(it.key(), value);
            }
        }
        // Removes the null placeholders of absent keys, because a null member and a missing one
        // are different for QJsonObject. erase() already returns the next entry, so the iterator
        // advances by hand only in the other branch.
        for (auto it = expected.begin(); it != expected.end();) {
            if (it.value().isNull())
                it = expected.erase(it);
            else
                ++it;
        }
        QCOMPARE(body, expected);
        // Sign-on means that at least one of the three secrets was really sent. A time zone
        // request has none, so its log must not contain the sign-on line.
        const bool signOn = !body.value("password").toString().isEmpty()
                            || !body.value("pin").toString().isEmpty()
                            || !body.value("kerberos_ticket").toString().isEmpty();
        QCOMPARE(fixture->log->linesContaining("SSO mode: SSO").size(), signOn ? 1 : 0);
        // the request's dump shows the secret masked
        if (signOn)
            QVERIFY(fixture->log->contents().contains("\":\"*****\""));
    }
    // Two lines are expected for the missing name, as many as there are agent steps in this run.
    if (login.isEmpty()) {
        QCOMPARE(fixture->log->linesContaining("Username is empty").size(), 2);
        QCOMPARE(fixture->log->linesContaining("No needed SSO and Timezone").size(), 1);
    }
    if (badAddress) {
        // Shows the masking of an address that cannot be parsed: user, password and query value
        // are hidden, while host, path and the name of the parameter stay readable.
        QCOMPARE(
            fixture->log->linesContaining("Wrong agent URL [http://*****@[::1/x?t=*****]").size(),
            2);
        QVERIFY(agent.received().isEmpty());
    }
}

// The user's ticket-granting ticket goes to an agent only for the session the user opened with
// Kerberos on a server of the list; a workplace URL names its broker itself, so any page could
// name one that declares Kerberos and take the ticket.
void TestWorkplaceConnectLaunch::kerberosTicketOfTheRoad_data()
{
    // The first column says who named the broker: a server of the client's list or a workplace
    // link. The second switches the time zone redirection on.
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("timezone");

    QTest::newRow("server of the list, Kerberos session: the ticket goes") << false << false;
    // With the ticket held back and no time zone to report, nothing is left to send, so no request
    // is expected at all.
    QTest::newRow("link, broker declares Kerberos: no sign-on request") << true << false;
    QTest::newRow("link, broker declares Kerberos, time zone: request without ticket")
        << true << true;
}

void TestWorkplaceConnectLaunch::kerberosTicketOfTheRoad()
{
    QFETCH(bool, link);
    QFETCH(bool, timezone);

    // Real tickets are needed in the link rows too. Only if a ticket could be sent does its
    // absence from the request prove anything.
    TestKdc kdc;
    QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
    QVERIFY2(kdc.kinit("alice", TestKdc::AlicePassword), qPrintable(kdc.errorString()));
    QVERIFY2(kdc.kvno("host/localhost"), qPrintable(kdc.errorString()));
    useAuth(ServerAuthSamples::Kerberos);
    // This test takes the road from its beginning, where the viewer program is also asked for its
    // version, so the fake needs an answer for that.
    QVERIFY(programs->setVersionOutput(QStringLiteral("Selvarine Viewer"), "7.0.3\n"));

    Agent agent(false);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    // a transport whose sign-on is not refused, the sign-on policy on, Kerberos declared
    const QString transport = QStringLiteral("SLVNSPICETransport");
    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    info.host = QStringLiteral("localhost");
    info.transport = transport;
    agent.describeIn(info);
    // Puts the SSA part back to its default, so the agent is described for the sign-on request
    // only. It has to follow describeIn(), which fills in both.
    info.ssa = SelvarineRestApi_4_0_0_connectionInfo().ssa;
    // Builds a policy entry from the type's own name and a value text, where "1" switches a policy
    // on and "0" switches it off.
    const auto policy = [](SelvarineRestApi_4_3_0_policies::Type type, const char *value) {
        SelvarineRestApi_4_3_0_policies entry;
        entry.type = SelvarineRestApi_4_3_0_policies::getTypeName(type);
        entry.value = QLatin1String(value);
        return entry;
    };
    info.policies = {
        policy(SelvarineRestApi_4_3_0_policies::SSOEnabledPolicy, "1"),
        policy(SelvarineRestApi_4_3_0_policies::TimeZoneRedirectionPolicy, timezone ? "1" : "0")};
    // This is the broker's own claim that it supports Kerberos. Both roads receive it, so the
    // different outcome has to come from how the session was opened.
    info.auth.authMeta.kerberos_support = true;
    // In the link row with a time zone the request carries this name without any secret.
    info.user.name = QStringLiteral("alice");
    fixture->setWorkplace({WorkplaceTransport("tr-1", "SPICE", transport)});
    fixture->answerOpeningRoad(info);
    // The preconnection answer brings the complete connection information along, including the
    // policies and the Kerberos claim, so these reach the client early on the road as well.
    SelvarineRestApi_4_1_0_preconnectionInfo preconnection;
    preconnection.protocol = transport;
    preconnection.suid = QStringLiteral("gusid-1");
    preconnection.uizr = QStringLiteral("ursi-1");
    preconnection.connection_info = info;
    fixture->profile->answer(
        SelvarineRestApi::PreconnectionInfo,
        TestReply::json(QJsonDocument(preconnection.toJson()).toJson(QJsonDocument::Compact)));

    // A link takes the address road; otherwise the first transport of the known workplace is
    // opened.
    if (link)
        fixture->startUrl({QStringLiteral("6.1")});
    else
        fixture->start(fixture->workplace()->getTransports().first());
    QVERIFY2(fixture->waitForFinished(30000), qPrintable(fixture->log->lines().join('\n')));
    QCOMPARE(fixture->result(), 1);
    // the workplace opens either way: the user signs in inside it
    QVERIFY(programs->waitForRuns(2, QStringLiteral("Selvarine Viewer")));

    // Worked through for the three rows: a list server gives true, a link without a time zone
    // false, a link with a time zone true.
    QCOMPARE(agent.hasRequest("/sso"), !link || timezone);
    const QJsonObject body = agent.bodyOf("/sso");
    if (!link) {
        const QByteArray cache =
            QByteArray::fromBase64(decipher(body.value("kerberos_ticket").toString()).toLatin1());
        QString principal;
        QList<TestKdc::Credential> credentials;
        QString error;
        QVERIFY2(TestKdc::listCache(cache, &principal, &credentials, &error), qPrintable(error));
        QCOMPARE(principal, QStringLiteral("alice@SELV.TEST"));
        // At least one ticket must carry the forwarded flag, which shows that the agent got a
        // ticket issued for forwarding and not just a copy of the user's cache.
        QVERIFY(std::any_of(credentials.cbegin(), credentials.cend(),
                            [](const TestKdc::Credential &c) { return c.forwarded; }));
        canaries << QString::fromLatin1(cache.toBase64());
        QCOMPARE(fixture->log->linesContaining("SSO mode: SSO").size(), 1);
        // The checks below describe a link, where the ticket must stay with the user.
        return;
    }
    for (const char *secret : {"kerberos_ticket", "password", "pin"})
        QVERIFY2(body.value(QLatin1String(secret)).toString().isEmpty(), secret);
    if (timezone) {
        QCOMPARE(body.value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(body.value("client_timezone").toString(), TimeZone);
    }
    QCOMPARE(fixture->log->linesContaining("SSO mode: SSO").size(), 0);
    // The refusal leaves exactly one line in the log, whether or not a request was sent for the
    // time zone.
    QCOMPARE(fixture->log->linesContaining("Kerberos ticket is not forwarded").size(), 1);
}

void TestWorkplaceConnectLaunch::ssaOutcome_data()
{
    // An empty box text stands for a run without a message; started tells whether the viewer
    // program may run. The agent's own explanation goes into detail.
    QTest::addColumn<bool>("tunnelled");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("started");

    for (bool tunnelled : {false, true}) {
        const char *way = tunnelled ? "WebSocket" : "direct";
        QTest::addRow("%s: 200 with a cookie", way)
            << tunnelled << "cookie" << 1 << QString() << QString() << true;
        // Success without a start: status 202 means that the session opens in a viewer that is
        // already running, so the task ends with 1 and launches nothing.
        QTest::addRow("%s: 202 opens in the running viewer", way)
            << tunnelled << "accepted" << 1 << QString() << QString() << false;
        // The detail from the agent's JSON answer is expected as the informative text of the box,
        // below the fixed message.
        QTest::addRow("%s: 500 with a detail", way)
            << tunnelled << "refused" << 101 << "ZOLT session not created."
            << "no free session host" << false;
        QTest::addRow("%s: agent stalls past the time limit", way)
            << tunnelled << "stall" << 101
            << "The time limit for the session agent response has been exceeded." << QString()
            << false;
    }
    // Stands outside the loop because only the tunnelled way has a proxy that can refuse.
    QTest::newRow("WebSocket: proxy refuses")
        << true << "refuse" << 101 << "Session agent connection error." << QString() << false;
}

void TestWorkplaceConnectLaunch::ssaOutcome()
{
    QFETCH(bool, tunnelled);
    QFETCH(QString, outcome);
    QFETCH(QString, box);
    QFETCH(QString, detail);
    QFETCH(bool, started);

    Agent agent(tunnelled);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    const QString ssa = QStringLiteral("/ssa");
    // Turns the outcome column into the agent's behaviour. The last branch serves the row
    // "refuse", where the connection itself is turned down.
    if (outcome == "cookie")
        agent.answer(ssa, TestReply::json(R"({"cookie":"canary-cookie-9e1b"})"));
    else if (outcome == "accepted")
        agent.answer(ssa, TestReply::withStatus(202));
    else if (outcome == "refused")
        agent.answer(ssa, TestReply::json(R"({"detail":"no free session host"})", 500));
    else if (outcome == "stall")
        agent.answer(ssa, TestReply::json("{}"), true);
    else
        agent.refuse(ssa);
    canaries << "canary-cookie-9e1b";

    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    agent.describeIn(info);
    // The small limit lets the stalling row fail well within the 8000 ms that the wait for the
    // message box allows. It is set after describeIn(), so the agent's description cannot replace
    // it.
    info.ssa.timeout = 1;
    startAt({TaskWorkplaceConnect::SSA, TaskWorkplaceConnect::OpenViewer},
            [&](TaskWorkplaceConnectPrivate *d) {
                d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo(info));
                d->foundViewers.append(foundViewer(info));
            });

    // The box holds the task: the busy dialog is gone while the task is not finished yet, and only
    // the click on Ok lets it end.
    if (!box.isEmpty()) {
        DialogDriver message = DialogDriver::waitForMessageBox(8000);
        QVERIFY2(message.isValid(), qPrintable(fixture->openDialogs().join('\n')));
        QCOMPARE(message.text(), box);
        QCOMPARE(message.informativeText(), detail);
        QCOMPARE(message.icon(), DialogDriver::CriticalIcon);
        QCOMPARE(message.buttons(), QList<int>{QDialogButtonBox::Ok});
        QCOMPARE(message.title(), QString("Desk"));
        QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
        QVERIFY(!fixture->isFinished());
        QVERIFY(message.click(QDialogButtonBox::Ok));
    }
    QVERIFY(fixture->waitForFinished());
    // QTEST reads the expected value from the column named here, which is why result is not
    // fetched at the top.
    QTEST(fixture->result(), "result");
    if (started) {
        QVERIFY(programs->waitForRuns(1, QStringLiteral("Selvarine Viewer")));
        // One preparation and the cookie in the viewer's field show that the agent's answer
        // travelled from the SSA step into the launch.
        QCOMPARE(TestViewerFactory::prepared().size(), 1);
        QCOMPARE(TestViewerFactory::prepared().first().fields.value("ssaCookie").toString(),
                 QString("canary-cookie-9e1b"));
    } else {
        // A program started by mistake needs a moment to record itself, so the check for no runs
        // waits before it looks.
        QTest::qWait(300);
        QVERIFY(programs->runs().isEmpty());
        QVERIFY(TestViewerFactory::prepared().isEmpty());
    }
    QCOMPARE(
        fixture->log->linesContaining("New session will be opened in the existing viewer window")
            .size(),
        outcome == "accepted" ? 1 : 0);
}

// ---- password prompt

void TestWorkplaceConnectLaunch::passwordPrompt_data()
{
    // The cancelled row uses the password kind only; the smart card changes the label and the
    // field that is sent, which the accepted rows cover.
    QTest::addColumn<bool>("smartcard");
    QTest::addColumn<bool>("accept");

    QTest::newRow("password typed") << false << true;
    QTest::newRow("PIN typed") << true << true;
    QTest::newRow("cancelled") << false << false;
}

void TestWorkplaceConnectLaunch::passwordPrompt()
{
    QFETCH(bool, smartcard);
    QFETCH(bool, accept);

    ServerConnection *session = fixture->server->getConnection();
    // Without a stored password the step has a reason to ask.
    session->setPassword(QString());
    if (smartcard) {
        useAuth(ServerAuthSamples::Smartcard);
        // The card has a name but no PIN, so the PIN is what the dialog has to ask for.
        session->setSmartcardName("card-1");
    }
    Agent agent(false);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    agent.describeIn(info);
    canaries << "canary-typed-3b8c";

    startAt({TaskWorkplaceConnect::ShowPasswordDialog, TaskWorkplaceConnect::SSO},
            [&](TaskWorkplaceConnectPrivate *d) {
                d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo(info));
                d->ssoEnabled = true;
                // These two values tell apart where things come from: "bob" must appear in the
                // dialog, while "stale" must not be sent in place of what the user types.
                d->workplaceUser = QStringLiteral("bob");
                d->workplacePassword = QStringLiteral("stale");
                // the busy dialog of an earlier step
                d->showOperationDialog();
            });

    // The busy dialog opened in the fill function must be gone once the prompt is up, and the
    // prompt must belong to the main window.
    DialogDriver prompt = DialogDriver::waitFor("UserPasswordDialog");
    QVERIFY2(prompt.isValid(), qPrintable(fixture->openDialogs().join('\n')));
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    QCOMPARE(prompt.title(), QString("Desk"));
    QCOMPARE(prompt.dialog()->parentWidget(), fixture->shell.mainWindow());
    QCOMPARE(prompt.dialog()->findChild<QLineEdit *>("userLineEdit")->text(), QString("bob"));
    QCOMPARE(prompt.dialog()->findChild<QLabel *>("passwordLabel")->text().contains("PIN"),
             smartcard);
    // Escape ends the whole task as cancelled. The SSO step must not even start, and the short
    // pause gives a stray request the time to reach the agent.
    if (!accept) {
        prompt.pressEscape();
        QVERIFY(fixture->waitForFinished());
        QCOMPARE(fixture->result(), int(TaskWorkplaceConnect::Cancelled));
        QVERIFY(!fixture->stepsStarted().contains(TaskWorkplaceConnect::SSO));
        QTest::qWait(200);
        QVERIFY(agent.received().isEmpty());
        return;
    }
    // The dialog has one input field for both kinds, so the same code types a password or a PIN.
    prompt.dialog()->findChild<QLineEdit *>("passwordLineEdit")->setText("canary-typed-3b8c");
    prompt.dialog()->findChild<QPushButton *>("okButton")->click();
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 1);

    const QJsonObject body = agent.bodyOf("/sso");
    // The request carries "alice" and not the "bob" shown in the dialog.
    QCOMPARE(body.value("username").toString(), QString("alice"));
    const QString secretKey = smartcard ? "pin" : "password";
    QCOMPARE(decipher(body.value(secretKey).toString()), QString("canary-typed-3b8c"));
    // The other secret may be missing or empty: a missing JSON value turns into an empty string,
    // so both pass.
    QCOMPARE(body.value(smartcard ? "password" : "pin").toString(), QString());
}

// ---- reconnect token

void TestWorkplaceConnectLaunch::reconnectExpiry_data()
{
    // The rows change one condition at a time. Skipped rows name the log line that gives the
    // reason; requested rows leave it empty.
    QTest::addColumn<int>("expiresIn"); // seconds from now
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("requested");

    // This row and the next lie on both sides of a limit of about 10 seconds: with 11 seconds left
    // nothing is asked, with 9 seconds left a new token is requested.
    QTest::newRow("11 s ahead") << 11 << false << true << "No need: has time" << false;
    QTest::newRow("9 s ahead") << 9 << false << true << QString() << true;
    QTest::newRow("in the past") << -60 << false << true << QString() << true;
    QTest::newRow("missing") << 0 << true << true << "No need: no proxy_expired_at" << false;
    // The expiry of 9 seconds would cause a request, so the missing token alone must be what
    // prevents it.
    QTest::newRow("no reconnect token") << 9 << false << false << "No token" << false;
}

void TestWorkplaceConnectLaunch::reconnectExpiry()
{
    QFETCH(int, expiresIn);
    QFETCH(bool, missing);
    QFETCH(bool, withToken);
    QFETCH(QString, logLine);
    QFETCH(bool, requested);

    fixture->profile->answer(
        SelvarineRestApi::Reconnect,
        TestReply::json(R"({"reconnectToken":"canary-rt-2","proxy":"wss://p2"})"));
    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    info.proxy = QStringLiteral("wss://p1");
    if (withToken)
        info.reconnectToken = QStringLiteral("canary-rt-1");
    // Written in UTC with milliseconds and a literal Z, for example 2020-01-01T00:00:00.000Z.
    // Local time with that Z would shift the expiry by the zone's offset and upset the rows that
    // differ by seconds.
    if (!missing)
        info.proxy_expired_at = QDateTime::currentDateTimeUtc().addSecs(expiresIn).toString(
            QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    canaries << "canary-rt-1"
             << "canary-rt-2";
    // The single step needs no viewer, because nothing is launched in this test.
    startAt({TaskWorkplaceConnect::RequestReconnect}, [&](TaskWorkplaceConnectPrivate *d) {
        d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo(info));
    });
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 1);

    const QList<TestRequest> requests = fixture->profile->requestsFor(SelvarineRestApi::Reconnect);
    // Counts all requests the broker received, not just those for the reconnect path, so an
    // unexpected extra one fails the test too.
    QCOMPARE(fixture->broker.requestCount(), requested ? 1 : 0);
    if (requested) {
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        QCOMPARE(requests.first().path, QByteArray("/vdi/api/client/v6.1/reconnect"));
        QCOMPARE(QJsonDocument::fromJson(requests.first().body).object(),
                 QJsonObject({{"token", "canary-rt-1"}}));
        QCOMPARE(requests.first().header("X-SLVN-GUSID"), QByteArray("gusid-1"));
        QCOMPARE(stepResults(), QList<int>{1});
    } else {
        QCOMPARE(fixture->log->linesContaining(logLine).size(), 1);
        // Skipping the request marks the step as cancelled, although the task as a whole still
        // ends with 1.
        QCOMPARE(stepResults(), QList<int>{int(TaskWorkplaceConnect::Cancelled)});
    }
}

void TestWorkplaceConnectLaunch::reconnectReply_data()
{
    // Covers one usable answer and three unusable ones. A failed renewal is logged and ignored,
    // since the old token is still there to launch with.
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<bool>("updated");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("both values") << TestReply::json(
        R"({"reconnectToken":"canary-rt-4","proxy":"wss://p2"})")
                                 << true << "Update Reconnect token";
    QTest::newRow("refused") << TestReply::json(R"({"status_code":500,"detail":"no"})", 500)
                             << false << "Reconnect request failed. Ignore it.";
    QTest::newRow("lost") << TestReply::close() << false << "Reconnect request failed. Ignore it.";
    // A new token without a proxy address must not be taken over by half; both old values have to
    // stay.
    QTest::newRow("without a proxy")
        << TestReply::json(R"({"reconnectToken":"canary-rt-4","proxy":""})") << false
        << "reconnectToken or/and proxy is empty";
}

void TestWorkplaceConnectLaunch::reconnectReply()
{
    QFETCH(TestReply, reply);
    QFETCH(bool, updated);
    QFETCH(QString, logLine);

    fixture->profile->answer(SelvarineRestApi::Reconnect, reply);
    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    info.proxy = QStringLiteral("wss://p1");
    info.reconnectToken = QStringLiteral("canary-rt-3");
    // Lies far in the past, so the step asks for a new token in every row.
    info.proxy_expired_at = QStringLiteral("2020-01-01T00:00:00.000Z");
    canaries << "canary-rt-3"
             << "canary-rt-4";

    // what the launch sees: the stored copy, the proxy viewer and the viewer's own copy
    QStringList seen;
    TaskWorkplaceConnect *task =
        startAt({TaskWorkplaceConnect::RequestReconnect, TaskWorkplaceConnect::OpenViewer},
                [&](TaskWorkplaceConnectPrivate *d) {
                    d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo(info));
                    // The proxy viewer has its own copy of the proxy address, the third place
                    // besides the task and the viewer that an update has to reach.
                    d->proxyViewer = new TestViewerWSP;
                    d->proxyViewer->proxy = info.proxy;
                    d->proxyViewer->executablePath = proxyPath;
                    d->foundViewers.append(foundViewer(info));
                });
    // Looks at the state between the two steps: the reconnect answer has been handled, but the
    // launch has not yet rewritten the viewer's addresses as proxyRewrite() shows. The connection
    // is made after startAt(), so it relies on OpenViewer not having begun by then.
    QObject::connect(task, &Task::stepStarting, task, [&seen, task](int step) {
        if (step != TaskWorkplaceConnect::OpenViewer)
            return;
        TaskWorkplaceConnectPrivate *d = TaskWorkplaceConnectPrivate::get(task);
        // The list holds the general viewer type, while the connection information sits in another
        // base class, so a plain static conversion would not do.
        auto *viewer = dynamic_cast<RemoteViewerConnectionInfo *>(d->foundViewers.first());
        seen << d->connectionInfo->reconnectToken << d->connectionInfo->proxy
             << d->proxyViewer->proxy << viewer->connectionInfo.reconnectToken
             << viewer->connectionInfo.proxy;
    });
    QVERIFY(fixture->waitForFinished());
    // the launch goes on in every case
    QCOMPARE(fixture->result(), 1);
    QVERIFY(programs->waitForRuns(1, QStringLiteral("vdi-proxy")));
    // The order follows the list above: token and proxy of the task, proxy of the proxy viewer,
    // then token and proxy of the found viewer. All five change together or not at all.
    const QStringList expected =
        updated ? QStringList{"canary-rt-4", "wss://p2", "wss://p2", "canary-rt-4", "wss://p2"}
                : QStringList{"canary-rt-3", "wss://p1", "wss://p1", "canary-rt-3", "wss://p1"};
    QCOMPARE(seen, expected);
    QVERIFY2(!fixture->log->linesContaining(logLine).isEmpty(),
             qPrintable(fixture->log->lines().join('\n')));
}

// ---- the launch

void TestWorkplaceConnectLaunch::proxyRewrite_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("expected"); // host, port, address, rds_gateway, proxy

    QTest::newRow("without a gateway")
        << QString() << QStringList{"127.0.0.1", "41234", "127.0.0.1:41234", "", ""};
    QTest::newRow("with a gateway")
        << "gw.example:443"
        << QStringList{"10.0.0.5", "3389", "10.0.0.5:3389", "127.0.0.1:41234", ""};
}

void TestWorkplaceConnectLaunch::proxyRewrite()
{
    QFETCH(QString, gateway);
    QFETCH(QStringList, expected);

    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    info.proxy = QStringLiteral("wss://broker-proxy");
    info.transportParams.address = QStringLiteral("10.0.0.5:3389");
    info.transportParams.rds_gateway = gateway;
    startAt({TaskWorkplaceConnect::OpenViewer}, [&](TaskWorkplaceConnectPrivate *d) {
        // The port is fixed in advance, so the expected addresses can be written out in the table.
        d->proxyViewer = new TestViewerWSP;
        d->proxyViewer->proxy = info.proxy;
        d->proxyViewer->port = 41234;
        d->proxyViewer->executablePath = proxyPath;
        d->foundViewers.append(foundViewer(info));
    });
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 1);
    // One entry means that the viewer was prepared once, and the snapshot shows its copy after the
    // rewrite.
    QCOMPARE(seenInfos.size(), 1);
    const SelvarineRestApi_4_0_0_connectionInfo &seen = seenInfos.first();
    QCOMPARE(QStringList({seen.host, seen.port, seen.transportParams.address,
                          seen.transportParams.rds_gateway, seen.proxy}),
             expected);

    // the proxy program carries the viewer's program and arguments after its own
    QVERIFY(programs->waitForRuns(1, QStringLiteral("vdi-proxy")));
    QVERIFY(programs->runs(QStringLiteral("Selvarine Viewer")).isEmpty());
    const QList<TestViewerRecord> records = TestViewerFactory::prepared();
    // Two preparations are expected, the proxy first and the viewer second; the indexes below rely
    // on that order.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).className, QString("TestViewerWSP"));
    const QStringList argv = programs->runs(QStringLiteral("vdi-proxy")).first().argv;
    // The first entry of argv is the program itself and is cut off. The rest is the proxy's
    // arguments, then the viewer's path, then the viewer's arguments, so the proxy program can
    // start the viewer on its own.
    QCOMPARE(argv.mid(1),
             records.at(0).arguments + QStringList(viewerPath) + records.at(1).arguments);
    // logged masked, and the proxy's own file block first
    const QStringList started = fixture->log->linesContaining("STARTED [PID:");
    // The client starts a single process here, so there is one line, and it names both programs.
    QCOMPARE(started.size(), 1);
    QVERIFY2(started.first().contains(proxyPath + " ") && started.first().contains(viewerPath),
             qPrintable(started.first()));
    QVERIFY(started.first().contains("--password *****"));
    const QByteArray log = fixture->log->contents();
    QVERIFY(log.indexOf("FILE: " + records.at(0).tmpFilePath.toUtf8())
            < log.indexOf("FILE: " + records.at(1).tmpFilePath.toUtf8()));
    // indexOf() returns -1 for a missing text, which would also count as smaller in the comparison
    // above. This check makes sure that the proxy's block is really there.
    QVERIFY(log.indexOf("FILE: " + records.at(0).tmpFilePath.toUtf8()) >= 0);
}

void TestWorkplaceConnectLaunch::reconnectionAttempts_data()
{
    // The columns before and after hold the number of attempts that the found viewer starts with
    // and the number it is prepared with.
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("spice");
    QTest::addColumn<bool>("sso");
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<int>("after");

    // For this transport a 0 is raised to 5 only when sign-on is off. The two rows that follow
    // change one condition each: sign-on keeps the 0, and a number already set, here 2, is kept as
    // well.
    QTest::newRow("VOKA without sign-on gets 5")
        << "VOKATransport" << true << false << 0 << QString() << 5;
    QTest::newRow("VOKA with sign-on keeps 0")
        << "VOKATransport" << true << true << 0 << QString() << 0;
    QTest::newRow("VOKA without sign-on keeps 2")
        << "VOKATransport" << true << false << 2 << QString() << 2;
    // For ZOLT the attempts survive only with both the own RDP viewer and a cookie. The next rows
    // take away one of the two, and 3 becomes 0.
    QTest::newRow("ZOLT, own RDP viewer with a cookie keeps them")
        << "ZOLTTransport" << false << false << 3 << "canary-cookie-c0" << 3;
    QTest::newRow("ZOLT, own RDP viewer without a cookie: none")
        << "ZOLTTransport" << false << false << 3 << QString() << 0;
    QTest::newRow("ZOLT, own SPICE viewer with a cookie: none")
        << "ZOLTTransport" << true << false << 3 << "canary-cookie-c0" << 0;
    // Control row: a transport without a special rule leaves the number as it is.
    QTest::newRow("RDP keeps them") << "RDPTransport" << false << false << 3 << QString() << 3;
}

void TestWorkplaceConnectLaunch::reconnectionAttempts()
{
    QFETCH(QString, transport);
    QFETCH(bool, spice);
    QFETCH(bool, sso);
    QFETCH(int, before);
    QFETCH(QString, cookie);
    canaries << "canary-cookie-c0";

    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    info.transport = transport;
    startAt({TaskWorkplaceConnect::OpenViewer}, [&](TaskWorkplaceConnectPrivate *d) {
        // The transport is set in the task as well as in the viewer's connection information, as
        // both describe the same connection.
        d->transportType = transport;
        d->ssoEnabled = sso;
        d->ssaCookie = cookie;
        // The two branches yield different pointer types, and the cast to the common base gives
        // the conditional expression one type.
        RemoteViewer *viewer = spice ? static_cast<RemoteViewer *>(foundViewer<SeeingSpice>(info))
                                     : foundViewer<SeeingRdp>(info);
        viewer->reconnectionAttempts = before;
        d->foundViewers.append(viewer);
    });
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 1);
    QCOMPARE(TestViewerFactory::prepared().size(), 1);
    const QVariantMap fields = TestViewerFactory::prepared().first().fields;
    QTEST(fields.value("reconnectionAttempts").toInt(), "after");
    // The cookie reaches the viewer in every row, also where the attempts are cleared.
    QCOMPARE(fields.value("ssaCookie").toString(), cookie);
}

void TestWorkplaceConnectLaunch::refusals_data()
{
    // The kind steers the setup in refusals() through its wording: a "proxy" at the start adds a
    // proxy viewer, and a "script" at the end adds a script viewer.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("box");

    // With no viewer at hand there is no program to name, so the message falls back to the
    // transport.
    QTest::newRow("no viewer") << "none"
                               << "Can't get viewer!"
                               << "Can't start RDPTransport.";
    QTest::newRow("proxy not prepared") << "proxy fails"
                                        << "Can't prepare WSP!"
                                        << "Can't start vdi-proxy.";
    // The launch refuses a script viewer together with a proxy, and in the next row together with
    // Kerberos. The message names the script's program, not the proxy.
    QTest::newRow("proxy with a script viewer") << "proxy script"
                                                << "Not valid viewer!"
                                                << "Can't start runme.";
    QTest::newRow("Kerberos with a script viewer") << "kerberos script"
                                                   << "Not valid viewer!"
                                                   << "Can't start runme.";
    QTest::newRow("viewer not prepared") << "viewer fails"
                                         << "Can't prepare viewer!"
                                         << "Can't start Selvarine Viewer.";
    // The path is known only at run time, so the text has a %1 that refusals() fills in.
    QTest::newRow("program vanished") << "vanished"
                                      << "FAILED"
                                      << "Can't start %1.";
}

void TestWorkplaceConnectLaunch::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, logLine);
    QFETCH(QString, box);

    const SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    // Provides a folder for a program path that will not exist when the launch tries it.
    QTemporaryDir gone;
    const QString vanished = gone.filePath(QStringLiteral("Selvarine Viewer"));
    if (kind == "kerberos script")
        useAuth(ServerAuthSamples::Kerberos);
    // The switch applies to the proxy and the viewer alike. With a proxy present that one is
    // prepared first, so its message is the one that appears.
    if (kind == "proxy fails" || kind == "viewer fails")
        TestViewerFactory::setFailPrepare(true);
    startAt({TaskWorkplaceConnect::OpenViewer}, [&](TaskWorkplaceConnectPrivate *d) {
        d->showOperationDialog();
        if (kind == "none")
            return;
        if (kind.startsWith("proxy")) {
            d->proxyViewer = new TestViewerWSP;
            d->proxyViewer->executablePath = proxyPath;
        }
        if (kind.endsWith("script")) {
            auto *script = new TestViewerFromScript;
            script->executableName = QStringLiteral("runme");
            script->fileData = "file=1\n";
            script->executablePath = programs->install(QStringLiteral("runme"));
            d->foundViewers.append(script);
            return;
        }
        // The vanished program is copied and deleted before the task runs. Everything up to the
        // start of the process then works, and only the start itself fails.
        RemoteViewer *viewer = foundViewer(info);
        if (kind == "vanished") {
            // found by the search, gone by the start
            QVERIFY(QFile::copy(viewerPath, vanished));
            viewer->executablePath = vanished;
            QVERIFY(QFile::remove(vanished));
        }
        d->foundViewers.append(viewer);
    });

    DialogDriver message = DialogDriver::waitForMessageBox();
    QVERIFY2(message.isValid(), qPrintable(fixture->log->lines().join('\n')));
    // The other texts have no %1 and pass through arg() unchanged.
    QCOMPARE(message.text(), box.arg(vanished));
    QCOMPARE(message.informativeText(), QString());
    QCOMPARE(message.icon(), DialogDriver::CriticalIcon);
    QCOMPARE(message.buttons(), QList<int>{QDialogButtonBox::Ok});
    QCOMPARE(message.title(), QString("Desk"));
    QCOMPARE(message.dialog()->parentWidget(), fixture->shell.mainWindow());
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    // The task stays open while the message is shown. Closing the window, without pressing a
    // button, has to be enough to let it end.
    QVERIFY(!fixture->isFinished());
    message.closeWindow();
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 100);

    QCOMPARE(fixture->log->linesContaining(logLine).size(), 1);
    // Refusals decided by the client are logged as errors; a program that cannot be started is
    // logged as critical.
    const QByteArray level = kind == "vanished" ? "] [CRITICAL] " : "] [ERROR] ";
    // The message occurs in one line only, as checked above, so finding message and level together
    // in some line proves the level of that very message.
    bool atLevel = false;
    for (const QByteArray &line : fixture->log->contents().split('\n'))
        atLevel = atLevel || (line.contains(logLine.toUtf8()) && line.contains(level));
    QVERIFY2(atLevel, fixture->log->contents().constData());
    QVERIFY(fixture->log->linesContaining("STARTED").isEmpty());
    QVERIFY(programs->runs().isEmpty());
    // the own RDP viewer's file holds what only the program was to read, and it never ran
    if (kind == "vanished") {
        // The viewer was prepared before the start failed, so its file with the password already
        // existed. No program is left to read it, and the client has to remove it.
        QCOMPARE(TestViewerFactory::prepared().size(), 1);
        const QString file = TestViewerFactory::prepared().first().tmpFilePath;
        QVERIFY(!file.isEmpty());
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    }
}

void TestWorkplaceConnectLaunch::startedDetached()
{
    const SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    startAt({TaskWorkplaceConnect::OpenViewer}, [&](TaskWorkplaceConnectPrivate *d) {
        d->showOperationDialog();
        d->foundViewers.append(foundViewer(info));
    });
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), 1);
    QVERIFY(programs->waitForRuns(1));
    // The record is written by the fake program itself, so it shows what the new process really
    // received and not what the client meant to pass.
    const FakeViewerRun run = programs->runs().first();
    QCOMPARE(run.argv.first(), viewerPath);
    QCOMPARE(run.argv.mid(1), TestViewerFactory::prepared().first().arguments);
    // detached: not a child of the client, started in the client's working folder
    QVERIFY(run.ppid != qint64(getpid()));
    QCOMPARE(run.cwd, QDir::currentPath());
    // the viewer received the password; the log only its masked copies
    QCOMPARE(run.files.size(), 1);
    QVERIFY(run.files.first().data.contains(SessionPassword.toUtf8()));

    // Looking for the recorded process id in the log proves that the logged number is that of the
    // running viewer.
    const QStringList started =
        fixture->log->linesContaining(QStringLiteral("STARTED [PID:%1] ").arg(run.pid));
    QCOMPARE(started.size(), 1);
    QVERIFY(!started.first().contains("Unencrypted"));
    QVERIFY(started.first().contains("--password *****"));
    const QByteArray log = fixture->log->contents();
    const QByteArray block = "FILE: " + TestViewerFactory::prepared().first().tmpFilePath.toUtf8()
                             + "\\u000a--- FILE BEGIN ---\\u000a";
    QVERIFY2(log.contains(block), log.constData());
    QVERIFY(log.contains("password=*****\\u000a"));
    QVERIFY(log.contains("\\u000a---  FILE END  ---\n"));
    QCOMPARE(fixture->log->linesContaining("GUSID [gusid-1], URSI [U-1]").size(), 1);
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
}

// ---- the whole road

void TestWorkplaceConnectLaunch::endToEnd()
{
    // a broker of its own, without a base path, and the workplace "wp-1"
    TestBroker broker;
    // Uses its own broker and server instead of those of the fixture, so the list of requests
    // below contains nothing but this road. The fixture still provides the main window, the log
    // and the waiting.
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BrokerProfile profile(&broker, "6.1");
    profile.install();
    // Token and password are random for each run, so a hit in the log cannot come from a fixed
    // text that happens to be the same.
    const QString token =
        QStringLiteral("TOK-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString typed =
        QStringLiteral("PW-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    canaries << token << typed;

    const QUrl base = profile.baseUrl();
    std::unique_ptr<Server> server(new Server(QStringLiteral("srv-e2e"), base.host(), false));
    server->setScheme(base.scheme());
    server->setPort(base.port());
    server->setPath(base.path());
    server->setVersion("6.1");
    server->setModules(profile.modules());
    // The session has a token but no password, which is why the prompt appears later on.
    ServerConnection *session = server->getConnection();
    // The domain "CORP" comes from here alone, as the broker's connection information has none;
    // the viewer's file must contain it in the end.
    session->setAuth(ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
    session->setLogin("alice");
    session->setToken(token);
    session->setGUSID("G-1");
    WorkplaceData data;
    data.id = QStringLiteral("wp-1");
    data.name = QStringLiteral("Desk One");
    const WorkplaceTransport transport("tr-1", "RDP", "RDPTransport");
    data.transports = {transport};
    server->setWorkplaces({data});

    QVERIFY(programs->setVersionOutput(QStringLiteral("Selvarine Viewer"), "7.0.3\n"));
    FileRdpFactory factory;

    const QVariantMap preconnection{
        {"protocol", "RDPTransport"},
        {"suid", "G-1"},
        {"uizr", "U-1"},
        {"connection_info", QVariantMap{{"user", QVariantMap{{"name", "alice"}}}}}};
    // The same answer with a new ticket. It makes the client move from T-1 to T-2 in the middle of
    // the road.
    QVariantMap beat = preconnection;
    beat.insert("ticket", "T-2");
    const auto json = [](const QVariantMap &map) {
        return TestReply::json(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact));
    };
    profile.answer(SelvarineRestApi::Enable,
                   TestReply::json(R"({"ticket":"T-1","scrambler":"S-1"})"));
    // The answers are for the opening request, the first beat and the second beat, in that order.
    // Only the first beat changes the ticket.
    profile.answer(SelvarineRestApi::PreconnectionInfo,
                   QList<TestReply>{json(preconnection), json(beat), json(preconnection)});
    profile.answer(SelvarineRestApi::ComponentInfo, TestReply::json("{}"));
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.host = QStringLiteral("10.0.0.5");
    info.port = QStringLiteral("3389");
    info.transport = QStringLiteral("RDPTransport");
    profile.answer(SelvarineRestApi::ConnectionInfo,
                   TestReply::json(QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact)));

    auto *task = new TaskWorkplaceConnect(
        TaskWorkplaceConnect::Params{server->getWorkplaceById("wp-1"), transport, false});
    // the beats come quickly here; the production wait is asserted by heartbeatCount
    TaskWorkplaceConnectPrivate *connecting = TaskWorkplaceConnectPrivate::get(task);
    const int beatWaitMs = 300;
    // Has to be set before the task runs, since the heartbeat takes its interval from here.
    connecting->heartbeatWaitMs = beatWaitMs;
    fixture->run(task);

    DialogDriver prompt = DialogDriver::waitFor("UserPasswordDialog", QString(), 20000);
    QVERIFY2(prompt.isValid(), qPrintable(fixture->log->lines().join('\n')));
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    // the heartbeat keeps the ticket alive while the user thinks: two beats, then its next wait
    const QPointer<TaskPreconnectionInfoHeartbeat> heartbeat = connecting->heartbeatTask;
    // Kept in a QPointer because the task may delete its heartbeat while the test is still
    // waiting.
    QVERIFY(heartbeat);
    // The first preconnection request belongs to the opening of the road and is not a beat, hence
    // the subtraction.
    const auto beats = [&profile] {
        return profile.requestsFor(SelvarineRestApi::PreconnectionInfo).size() - 1;
    };
    // Two answered beats are not enough: the timer looked for below is only active once the
    // heartbeat is waiting again.
    QTRY_VERIFY_WITH_TIMEOUT(beats() == 2 && heartbeat
                                 && heartbeat->getCurrentStep()
                                        == TaskPreconnectionInfoHeartbeat::Wait,
                             20000);
    QTimer *nextBeat = nullptr;
    for (QTimer *timer : heartbeat->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        // the wait is precise; the task's own step timer is a coarse one
        if (timer->isActive() && timer->timerType() == Qt::PreciseTimer)
            nextBeat = timer;
    }
    QVERIFY(nextBeat);
    // The interval proves that the right timer was found before the test changes it.
    QCOMPARE(nextBeat->interval(), beatWaitMs);
    // The test holds the next beat back: what follows the prompt must not wait for it.
    nextBeat->start(600000);
    // Created after the restart with ten minutes and before the click, so a beat that fires while
    // the road goes on is counted.
    QSignalSpy nextBeatDue(nextBeat, &QTimer::timeout);
    QVERIFY(prompt.isValid());
    prompt.dialog()->findChild<QLineEdit *>("passwordLineEdit")->setText(typed);
    // Taken before the click, so the connection request cannot have an earlier time unless it was
    // sent without the user's answer.
    const qint64 acceptedAt = QDateTime::currentMSecsSinceEpoch();
    prompt.dialog()->findChild<QPushButton *>("okButton")->click();
    QVERIFY2(fixture->waitForFinished(), qPrintable(fixture->openDialogs().join('\n')));
    QCOMPARE(fixture->result(), 1);
    QVERIFY(programs->waitForRuns(2, QStringLiteral("Selvarine Viewer")));

    // the broker saw exactly these requests, in this order
    QUrlQuery client;
    client.addQueryItem("hostname", QHostInfo::localHostName());
    client.addQueryItem("version", SLVN_CLIENT_VERSION);
    const QString query = client.toString(QUrl::FullyEncoded);
    // The first beat still asks with T-1 and receives T-2. The second beat and the final
    // connection request must then use T-2, which shows that the changed ticket is taken over
    // everywhere.
    const QStringList expected{
        "GET /api/client/v6.1/enable/wp-1/tr-1",
        "GET /api/client/v6.1/preconnectionInfo/T-1?" + query + "&full_data=1",
        "PATCH /api/client/v6.1/component_info/T-1",
        "GET /api/client/v6.1/preconnectionInfo/T-1?" + query,
        "GET /api/client/v6.1/preconnectionInfo/T-2?" + query,
        "GET /api/client/v6.1/connectionInfo/T-2?" + query,
    };
    // Longer than the 300 ms between beats, so a heartbeat that went on after the connection would
    // add a request and spoil the comparison.
    QTest::qWait(500);
    const QList<TestRequest> requests = broker.requests();
    QStringList seen;
    for (const TestRequest &request : requests)
        seen << QString::fromUtf8(request.method + ' ' + request.target);
    QCOMPARE(seen, expected);
    QCOMPARE(requests.at(0).header("X-Auth-Token"), token.toUtf8());
    QCOMPARE(requests.at(0).header("X-SLVN-GUSID"), QByteArray("G-1"));
    // The session token belongs to the first request only; from then on the ticket in the path
    // identifies the client.
    QVERIFY(!requests.at(1).hasHeader("X-Auth-Token"));
    const QJsonObject report = QJsonDocument::fromJson(requests.at(2).body).object();
    QCOMPARE(report.value("viewer_version").toString(), QString("7.0.3"));
    QCOMPARE(report.value("client_version").toString(), QString(SLVN_CLIENT_VERSION));
    // Each beat waits its interval after the answer to the one before (a precise timer).
    const qint64 beat1 = requests.at(3).elapsedMs - requests.at(2).elapsedMs;
    const qint64 beat2 = requests.at(4).elapsedMs - requests.at(3).elapsedMs;
    // The first beat is measured from the component report, the request before it. Five
    // milliseconds are allowed for rounding and for differences in arrival.
    QVERIFY2(beat1 >= beatWaitMs - 5, qPrintable(QString::number(beat1)));
    QVERIFY2(beat2 >= beatWaitMs - 5, qPrintable(QString::number(beat2)));
    // the connection went on at the user's answer, not when the next beat was due
    const qint64 afterAccept = requests.at(5).arrival.toMSecsSinceEpoch() - acceptedAt;
    QVERIFY2(afterAccept >= 0, qPrintable(QString::number(afterAccept)));
    // The held timer never fired, so the connection was triggered by the user's answer alone.
    QCOMPARE(nextBeatDue.count(), 0);

    // the viewer ran twice: its version query before the report, then with the file
    const QList<FakeViewerRun> runs = programs->runs(QStringLiteral("Selvarine Viewer"));
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(0).isVersionQuery());
    // The version in the report can only come from the program, so the query must have started
    // before the report arrived.
    QVERIFY(runs.at(0).startMs <= requests.at(2).arrival.toMSecsSinceEpoch());
    QCOMPARE(runs.at(1).argv.size(), 2);
    QCOMPARE(runs.at(1).files.size(), 1);
    const QByteArray file = runs.at(1).files.first().data;
    // Four values from four places meet in the file: the login, the typed password, the host from
    // the broker and the domain of the sign-on.
    for (const QByteArray &part :
         {QByteArray("alice"), typed.toUtf8(), QByteArray("10.0.0.5"), QByteArray("CORP")})
        QVERIFY2(file.contains(part), file.constData());

    const LogCapture &log = *fixture->log;
    QCOMPARE(log.linesContaining("Ticket changed from [T-1] to [T-2]").isEmpty(), false);
    QCOMPARE(log.linesContaining("Retry 1/8").size(), 1);
    QCOMPARE(log.linesContaining("Retry 2/8").size(), 1);
    QVERIFY(!log.linesContaining("Already running").isEmpty());
    const QByteArray contents = log.contents();
    QVERIFY(contents.contains("FILE: " + runs.at(1).argv.at(1).toUtf8()
                              + "\\u000a--- FILE BEGIN ---\\u000a"));
    QVERIFY(contents.contains("password=*****\\u000a"));
    QCOMPARE(log.linesContaining(QStringLiteral("STARTED [PID:%1] ").arg(runs.at(1).pid)).size(),
             1);
    // Polls instead of checking once, because a dialog may disappear only after control returns to
    // the event loop.
    QTRY_VERIFY(fixture->openDialogs().isEmpty());
}

void TestWorkplaceConnectLaunch::scriptRoad()
{
    // mode 0, "SPICETransport": the own viewer is found early for the version report only
    const WorkplaceTransport transport("tr-1", "SPICE", "SPICETransport");
    fixture->setWorkplace({transport});
    QVERIFY(programs->setVersionOutput(QStringLiteral("Selvarine Viewer"), "7.0.3\n"));
    // The name has to appear in TransportScriptViewers, which initTestCase() writes, as well as in
    // the script below.
    const QString runme = programs->install(QStringLiteral("runme"));
    QVERIFY(!runme.isEmpty());
    ScriptFactory factory;

    // Used twice: inside the script and as the expected content of the file the program reads. Its
    // password is a canary, since the block is also logged.
    const QByteArray fileBlock =
        "[virt-viewer]\ntype=spice\nhost=10.0.0.9\npassword=canary-file-6d2a\n";
    canaries << "canary-file-6d2a";
    // The script names a program, gives one file block and asks for the file to be deleted. It is
    // packed in the form in which a broker delivers it, and an empty result means that the packing
    // failed.
    const QString packed = packForBroker("import tools\nexecutable = tools.findApp('runme')\n"
                                         "theFile = '''"
                                         + fileBlock + "'''\nos.unlink(theFile)\n");
    QVERIFY2(!packed.isEmpty(), "the bzip2 tool did not pack the script");
    fixture->profile->answer(SelvarineRestApi::Enable,
                             TestReply::json(R"({"ticket":"T-1","scrambler":"S-1"})"));
    fixture->profile->answer(
        SelvarineRestApi::PreconnectionInfo,
        TestReply::json(R"({"protocol":"SPICETransport","suid":"G-1","uizr":"U-1"})"));
    fixture->profile->answer(SelvarineRestApi::ComponentInfo, TestReply::json("{}"));
    // In this mode the script comes from the broker's base path, packed in the field "result", and
    // not from a connection information request.
    fixture->broker.addRoute(
        "GET", QStringLiteral("/vdi"),
        TestReply::json(
            QJsonDocument(QJsonObject{{"result", packed}}).toJson(QJsonDocument::Compact)));

    fixture->start(transport);
    QVERIFY2(fixture->waitForFinished(20000), qPrintable(fixture->openDialogs().join('\n') + '\n'
                                                         + fixture->requestLines().join('\n')));
    QCOMPARE(fixture->result(), 1);

    // the program the script names runs with its one file; the own viewer only told its version
    QVERIFY(programs->waitForRuns(1, QStringLiteral("runme")));
    const QList<FakeViewerRun> runs = programs->runs(QStringLiteral("runme"));
    QCOMPARE(runs.size(), 1);
    // Two entries: the program and the path of its file.
    QCOMPARE(runs.first().argv.size(), 2);
    QCOMPARE(runs.first().files.size(), 1);
    QCOMPARE(runs.first().files.first().data, fileBlock);
    const QList<FakeViewerRun> own = programs->runs(QStringLiteral("Selvarine Viewer"));
    // The own viewer must have run exactly once and only for its version, so it was not started
    // beside the script's program.
    QCOMPARE(own.size(), 1);
    QVERIFY(own.first().isVersionQuery());
    QCOMPARE(fixture->log
                 ->linesContaining(
                     QStringLiteral("STARTED [PID:%1] %2").arg(runs.first().pid).arg(runme))
                 .size(),
             1);
    QVERIFY(fixture->log->contents().contains("password=*****"));
}

void TestWorkplaceConnectLaunch::lateReply_data()
{
    QTest::addColumn<int>("step");

    // The three steps that wait for a server's answer and can therefore be overtaken by a cancel.
    QTest::newRow("SSA") << int(TaskWorkplaceConnect::SSA);
    QTest::newRow("SSO") << int(TaskWorkplaceConnect::SSO);
    QTest::newRow("RequestReconnect") << int(TaskWorkplaceConnect::RequestReconnect);
}

void TestWorkplaceConnectLaunch::lateReply()
{
    QFETCH(int, step);

    // every answer comes after the user has cancelled the busy dialog
    Agent agent(false);
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    // The status 500 would normally bring up an error box, as ssaOutcome() shows. Arriving after
    // the cancel, it must not.
    TestReply cookie = TestReply::json(R"({"cookie":"canary-cookie-late"})", 500);
    // Long enough for the test to find the busy dialog and cancel it before an answer arrives. All
    // three answers use the same delay.
    cookie.delayMs = 1500;
    agent.answer(QStringLiteral("/ssa"), cookie);
    TestReply signedOn = TestReply::json("{}");
    signedOn.delayMs = 1500;
    agent.answer(QStringLiteral("/sso"), signedOn);
    TestReply renewed =
        TestReply::json(R"({"reconnectToken":"canary-rt-late","proxy":"wss://p9"})");
    renewed.delayMs = 1500;
    fixture->profile->answer(SelvarineRestApi::Reconnect, renewed);
    canaries << "canary-cookie-late"
             << "canary-rt-late";

    SelvarineRestApi_4_0_0_connectionInfo info = connectionInfo();
    agent.describeIn(info);
    info.proxy = QStringLiteral("wss://p1");
    info.reconnectToken = QStringLiteral("canary-rt-5");
    info.proxy_expired_at = QStringLiteral("2020-01-01T00:00:00.000Z");
    canaries << "canary-rt-5";
    // OpenViewer follows the step under test, so a late answer that wrongly continued the road
    // would be noticed by a started step or program.
    startAt({step, TaskWorkplaceConnect::OpenViewer}, [&](TaskWorkplaceConnectPrivate *d) {
        d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo(info));
        d->ssoEnabled = true;
        d->foundViewers.append(foundViewer(info));
    });

    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY2(busy.isValid(), qPrintable(fixture->openDialogs().join('\n')));
    QVERIFY(busy.click(QDialogButtonBox::Cancel));
    QVERIFY(fixture->waitForFinished());
    QCOMPARE(fixture->result(), int(TaskWorkplaceConnect::Cancelled));

    // the answers arrive (or their requests end) and change nothing
    QTest::qWait(2500);
    // A late answer must not finish the task a second time.
    QCOMPARE(fixture->finishedCount(), 1);
    QVERIFY(fixture->openDialogs().isEmpty());
    QVERIFY(programs->runs().isEmpty());
    QVERIFY(!fixture->stepsStarted().contains(TaskWorkplaceConnect::OpenViewer));
    QVERIFY(fixture->log->linesContaining("Update Reconnect token").isEmpty());
}

// Creates the application object, runs the slots and returns the result. The generated moc file is
// included after it because a class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(TestWorkplaceConnectLaunch)
#include "tst_workplaceconnectlaunch.moc"
