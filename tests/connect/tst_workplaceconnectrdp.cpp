/*
 * Opens RDP and ZOLT workplaces from the broker's replies through to a started viewer process,
 * then checks what that process was given. init() builds the fixture and the fake programs for
 * each test, answerRoad() loads the broker's replies, and openAndCheck() waits for the task and
 * returns the record of the viewer's second run. The tests then decode the URL in that run's first
 * argument and look at the fields they are about. Fixture, settings, programs and the list of
 * secrets are shared members; cleanup() searches the log for the secrets, so a test that uses
 * another one adds it to the list.
 */
#include "agent.h"
#include "connectfixture.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "fakeviewers.h"
#include "localization.h"
#include "processlog.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_3_1_auth_settings.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "settings.h"
#include "settingsfile.h"
#include "testwsproxy.h"
#include "viewerchecks.h"
#include "viewerfixtures.h"
#include "viewergolden.h"

#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <memory>
#include <unistd.h>

// POSIX leaves this declaration to the program; clientEnvironment() walks the array.
extern char **environ;

// An RDP workplace opened through the whole connection road with the real viewer factory: the
// broker on loopback, the own viewer (the fake viewer answering "7.0.3") started detached with
// the URL it must read.
class TestWorkplaceConnectRdp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passwordSession();
    void language();
    void workplaceUrlWithProxy();
    void zoltWithAgent_data();
    void zoltWithAgent();

private:
    // Runs the task to its end and checks what every start must show; the fake's one run with
    // the URL, or an empty record on failure.
    FakeViewerRun openAndCheck(TaskWorkplaceConnect *task);
    void answerRoad(const SelvarineRestApi_4_0_0_connectionInfo &info);

    // Members are destroyed in reverse order, so this folder, which TMPDIR names after
    // initTestCase(), outlives the settings, the fixture and the fake programs.
    QTemporaryDir tmp;
    SettingsFile settings;
    std::unique_ptr<ConnectFixture> fixture;
    std::unique_ptr<FakeViewers> programs;
    // Strings that must show neither in the log nor in the viewer's environment. init() assigns
    // the whole list anew, so what one data row appends does not reach the next.
    QStringList canaries;
};

namespace {

// the harness's session password; the broker sends none
const QString SessionPassword = QStringLiteral("canary-pw-5c1e");
const QString Typed = QStringLiteral("canary-typed-e2e-77aa");

QByteArray clientEnvironment()
{
    // Each entry is closed by a NUL and the order is kept: "A=1" and "B=2" become A=1, NUL, B=2,
    // NUL. A comparison therefore fails on a reordered environment as well as on a changed value.
    // The array ends at a null pointer.
    QByteArray bytes;
    for (char **entry = environ; *entry; ++entry)
        bytes += QByteArray(*entry) + '\0';
    return bytes;
}

// The viewer tests' connection information, as a broker sends it to a session that logged in:
// no password, no reconnect token.
SelvarineRestApi_4_0_0_connectionInfo rdpInfo(const QString &transport)
{
    SelvarineRestApi_4_0_0_connectionInfo info = ViewerFixtures::connectionInfo(transport);
    // With no password in the reply, the one passwordSession() deciphers from the viewer's URL has
    // to come from the session.
    info.transportParams.password.clear();
    info.reconnectToken.clear();
    return info;
}

// The key is derived from the server's id, so the id must be the one that belongs to the
// enciphered value; passwordSession() takes both from the same URL.
QString decipher(const QString &value, const QString &serverId)
{
    return Settings::decryptPassword(value, Settings::getKey(serverId));
}

} // namespace

void TestWorkplaceConnectRdp::initTestCase()
{
    QVERIFY(tmp.isValid());
    // Set before the first fixture exists, so that temporary files made later through Qt's
    // temporary path land in tmp.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(settings.isValid());
    Localization::getInstance()->registerInfo({"en", "English", QString()});
    Localization::getInstance()->registerInfo({"ru", QStringLiteral("Русский"), QString()});
    TestWsProxy::clearProxyEnvironment();
}

// Runs before each test and each data row. A failed check leaves this function early, and QtTest
// then skips the test function.
void TestWorkplaceConnectRdp::init()
{
    QVERIFY(settings.write("[Global]\nTicketHeartbeatTimeout=2\n"));
    fixture = std::make_unique<ConnectFixture>(QStringLiteral("7.0"));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    fixture->useRealViewers();
    fixture->server->getConnection()->setAuth(
        ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
    // the client runs with debug on: the viewer gets "--debug"
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + ProcessLog::debugLogLevel);
    programs = std::make_unique<FakeViewers>();
    QVERIFY2(programs->isValid(), qPrintable(programs->errorString()));
    QVERIFY(!programs->install(QStringLiteral("Selvarine Viewer")).isEmpty());
    // Installed although no test here expects it to run: workplaceUrlWithProxy() can then take the
    // missing run as proof that the program was not wanted, rather than not there.
    QVERIFY(!programs->install(QStringLiteral("vdi-proxy")).isEmpty());
    // The client asks the own viewer for its version before it starts it, which is why
    // openAndCheck() counts two runs.
    QVERIFY(programs->setVersionOutput(QStringLiteral("Selvarine Viewer"), "7.0.3\n"));
    // The session password is listed enciphered too, since the viewer's URL carries it in that
    // form and an unmasked URL in the log would not show the plain text.
    canaries = QStringList{SessionPassword, Typed, QStringLiteral("canary-token-93ab"),
                           Settings::encryptPassword(SessionPassword, Settings::getKey("srv-1"))};
}

// init() may have stopped before it made a fixture, hence the check. The log is reached through
// the fixture, so it has to be searched before the reset.
void TestWorkplaceConnectRdp::cleanup()
{
    if (fixture) {
        const QStringList leaks = fixture->log->leakedSecrets(canaries);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }
    fixture.reset();
    programs.reset();
    // The level is shared by the whole process and init() raised it.
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel);
}

// Both forms of the enable are answered, so the same replies serve the 7.0 broker of init() and
// the 6.1 broker of language(). The information is serialised here: a later change to the caller's
// object does not reach the broker.
void TestWorkplaceConnectRdp::answerRoad(const SelvarineRestApi_4_0_0_connectionInfo &info)
{
    fixture->profile->answer(SelvarineRestApi::Enable,
                             TestReply::json(R"({"ticket":"T","scrambler":"S"})"));
    // a broker from 7.0 enables asynchronously; this one is done at once
    fixture->profile->answer(
        SelvarineRestApi::EnableAsync,
        TestReply::json(R"({"uuid":"etask-1","status":"done","message":"","delay":0,)"
                        R"("service":"w1","transport":"tr-1","ticket":"T","scrambler":"S"})",
                        201));
    const QJsonObject preconnection{{QStringLiteral("protocol"), info.transport},
                                    {QStringLiteral("suid"), QStringLiteral("gusid-1")},
                                    {QStringLiteral("uizr"), QStringLiteral("ursi-1")}};
    fixture->profile->answer(SelvarineRestApi::PreconnectionInfo,
                             TestReply::json(QJsonDocument(preconnection).toJson()));
    fixture->profile->answer(SelvarineRestApi::ComponentInfo, TestReply::json("{}"));
    SelvarineRestApi_4_3_1_auth_settings authSettings;
    authSettings.clientReconnectionAttempts = 5;
    fixture->profile->answer(
        SelvarineRestApi::AuthSettings,
        TestReply::json(QJsonDocument(authSettings.toJson()).toJson(QJsonDocument::Compact)));
    fixture->profile->answer(
        SelvarineRestApi::ConnectionInfo,
        TestReply::json(QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact)));
}

// The checks sit in lambdas because QVERIFY and QCOMPARE expand to a plain return, which a
// function with a result cannot hold. A failure thus leaves only the lambda, and
// currentTestFailed() decides whether to go on; callers must ask it again before they use the
// record.
FakeViewerRun TestWorkplaceConnectRdp::openAndCheck(TaskWorkplaceConnect *task)
{
    // Copied before the wait: if the client changed its own environment on the way to the viewer,
    // the viewer's record would differ from this.
    const QByteArray environment = clientEnvironment();
    [&] {
        QVERIFY2(task, "no task");
        QVERIFY2(fixture->waitForFinished(30000),
                 qPrintable(fixture->log->lines().join(QLatin1Char('\n'))));
        QCOMPARE(fixture->result(), 1);
    }();
    if (QTest::currentTestFailed())
        return FakeViewerRun();
    FakeViewerRun run;
    [&] {
        // The viewer runs detached, so its record can appear after the task has finished. Run 0 is
        // the version query, run 1 the start with the URL.
        QVERIFY(programs->waitForRuns(2, QStringLiteral("Selvarine Viewer")));
        const QList<FakeViewerRun> runs = programs->runs(QStringLiteral("Selvarine Viewer"));
        QCOMPARE(runs.size(), 2);
        QVERIFY(runs.first().isVersionQuery());
        run = runs.at(1);
        // started detached, as the client is, from where the client is
        QCOMPARE(run.env, environment);
        QCOMPARE(run.cwd, QDir::currentPath());
        // A child started directly would have this process as its parent.
        QVERIFY(run.ppid != qint64(::getpid()));
        const QStringList started = fixture->log->linesContaining(
            QStringLiteral("Unencrypted STARTED [PID:%1] ").arg(run.pid));
        QCOMPARE(started.size(), 1);
        // the program's path holds a blank: the URL is what follows it
        const int at = started.first().indexOf(QStringLiteral(" rdp://"));
        QVERIFY2(at > 0, qPrintable(started.first()));
        const QString logged = started.first().mid(at + 1).section(QLatin1Char(' '), 0, 0);
        // An empty text means agreement; otherwise it says what differs and becomes the failure
        // message.
        const QString masked =
            ViewerChecks::isMaskedCopy(QString::fromUtf8(run.decodedPayload(1)), logged);
        QVERIFY2(masked.isEmpty(), qPrintable(masked));
        for (const QString &secret : qAsConst(canaries))
            QVERIFY2(!run.env.contains(secret.toUtf8()), qPrintable(secret));
    }();
    return run;
}

void TestWorkplaceConnectRdp::passwordSession()
{
    answerRoad(rdpInfo(QStringLiteral("RDPTransport")));
    const FakeViewerRun run = openAndCheck(fixture->start(fixture->transport()));
    if (QTest::currentTestFailed())
        return;

    // The program, the URL and "--debug".
    QCOMPARE(run.argv.size(), 3);
    QVERIFY2(run.argv.at(1).startsWith(QLatin1String("slvn://viewer?data=")),
             qPrintable(run.argv.at(1)));
    QCOMPARE(run.argv.at(2), QStringLiteral("--debug"));
    const QString plain = QString::fromUtf8(run.decodedPayload(1));
    QVERIFY2(!plain.isEmpty(), qPrintable(run.decoded.value(0).error));

    // The broker's address is known only at run time, so it is handed to the golden arguments as
    // the value of BROKER.
    const QUrl broker = fixture->profile->baseUrl();
    const ViewerGolden golden(QStringLiteral("rdp"), QStringLiteral("e2e-7.0"),
                              {{QStringLiteral("BROKER"), broker.toString()}});
    QVERIFY2(golden.error().isEmpty(), qPrintable(golden.error()));
    const QString mismatch = ViewerGolden::compare(run.argv.mid(1), golden.arguments);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // the log names the masked plain URL beside the started program
    QCOMPARE(golden.unencryptedLogArguments.size(), 2);
    const QString logged =
        fixture->log->linesContaining(QStringLiteral("Unencrypted STARTED [PID:%1] ").arg(run.pid))
            .value(0);
    QVERIFY2(logged.endsWith(QLatin1Char(' ') + golden.unencryptedLogArguments.first().text
                             + QStringLiteral(" --debug")),
             qPrintable(logged));
    // Uses nothing but the two fields of the URL, which shows that the URL alone is enough to
    // recover the password.
    const QUrlQuery query{QUrl(plain)};
    QCOMPARE(decipher(query.queryItemValue(QStringLiteral("pwd")),
                      query.queryItemValue(QStringLiteral("server_id"))),
             SessionPassword);
}

void TestWorkplaceConnectRdp::language()
{
    // a broker of 6.1 in place of the one init() made: one log capture at a time
    fixture.reset();
    fixture = std::make_unique<ConnectFixture>(QStringLiteral("6.1"));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    fixture->useRealViewers();
    fixture->server->getConnection()->setAuth(
        ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
    QVERIFY(settings.write("[Global]\nTicketHeartbeatTimeout=2\nLanguage=ru\n"));
    answerRoad(rdpInfo(QStringLiteral("RDPTransport")));
    const FakeViewerRun run = openAndCheck(fixture->start(fixture->transport()));
    if (QTest::currentTestFailed())
        return;

    // Without the program and the URL only the options remain, and their order counts.
    QCOMPARE(run.argv.mid(2), QStringList({"--lang=ru", "--debug"}));
    QVERIFY(!run.decodedPayload(1).isEmpty());
}

// The task stops at the credentials dialog, so the test has to fill it in before openAndCheck()
// can wait for the end.
void TestWorkplaceConnectRdp::workplaceUrlWithProxy()
{
    // The address has a query of its own. Unless it is escaped inside the viewer's URL, "t=2"
    // would become a field of the outer query and proxyWS would end at "ticket=1".
    const QString proxy = QStringLiteral("wss://gate.example:8443/ws?ticket=1&t=2");
    SelvarineRestApi_4_0_0_connectionInfo info = rdpInfo(QStringLiteral("WSTRDPTransport"));
    info.proxy = proxy;
    answerRoad(info);
    TaskWorkplaceConnect *task = fixture->startUrl({QStringLiteral("7.0")});
    // a workplace URL brings no session: the user types the credentials
    DialogDriver prompt = DialogDriver::waitFor("UserPasswordDialog", QString(), 20000);
    QVERIFY2(prompt.isValid(), qPrintable(fixture->log->lines().join(QLatin1Char('\n'))));
    prompt.dialog()->findChild<QLineEdit *>(QStringLiteral("userLineEdit"))->setText("alice");
    prompt.dialog()->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(Typed);
    prompt.dialog()->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    const FakeViewerRun run = openAndCheck(task);
    if (QTest::currentTestFailed())
        return;

    // the own viewer reaches the proxy itself: no local proxy program is looked for or started
    QCOMPARE(programs->runs(QStringLiteral("vdi-proxy")).size(), 0);
    QVERIFY(fixture->log->linesContaining(QStringLiteral("vdi-proxy")).isEmpty());
    const QUrlQuery query{QUrl(QString::fromUtf8(run.decodedPayload(1)))};
    QCOMPARE(query.queryItemValue(QStringLiteral("proxyWS"), QUrl::FullyDecoded), proxy);
}

void TestWorkplaceConnectRdp::zoltWithAgent_data()
{
    QTest::addColumn<bool>("agent");
    QTest::newRow("agent answers with a cookie") << true;
    QTest::newRow("no agent") << false;
}

// With an agent, its reply to "/ssa" brings a cookie that must end the viewer's URL, and the 5
// attempts set in answerRoad() are expected there; without one there is no cookie and the attempts
// are 0.
void TestWorkplaceConnectRdp::zoltWithAgent()
{
    QFETCH(bool, agent);

    const QString cookie = QStringLiteral("canary-cookie-e2e-5e0b");
    // Added before the start, so that openAndCheck() and cleanup() both look for it.
    canaries << cookie;
    Agent sessionAgent(false);
    SelvarineRestApi_4_0_0_connectionInfo info = rdpInfo(QStringLiteral("ZOLTTransport"));
    if (agent) {
        QVERIFY2(sessionAgent.start(), qPrintable(sessionAgent.errorString()));
        sessionAgent.answer(
            QStringLiteral("/ssa"),
            TestReply::json(QJsonDocument(QJsonObject{{QStringLiteral("cookie"), cookie}})
                                .toJson(QJsonDocument::Compact)));
        // Has to come before answerRoad(), which serialises the information at once.
        sessionAgent.describeIn(info);
    }
    answerRoad(info);
    const FakeViewerRun run = openAndCheck(fixture->start(fixture->transport()));
    if (QTest::currentTestFailed())
        return;

    const QString plain = QString::fromUtf8(run.decodedPayload(1));
    const QUrlQuery query{QUrl(plain)};
    if (agent) {
        QVERIFY2(plain.endsWith(QStringLiteral("&/correlation-id=") + cookie), qPrintable(plain));
        QCOMPARE(query.queryItemValue(QStringLiteral("reconnectionAttempts")), QStringLiteral("5"));
        QVERIFY(sessionAgent.hasRequest(QStringLiteral("/ssa")));
    } else {
        QVERIFY(!query.hasQueryItem(QStringLiteral("/correlation-id")));
        QCOMPARE(query.queryItemValue(QStringLiteral("reconnectionAttempts")), QStringLiteral("0"));
    }
}

QTEST_MAIN(TestWorkplaceConnectRdp)
#include "tst_workplaceconnectrdp.moc"
