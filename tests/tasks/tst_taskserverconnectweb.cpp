/*
 * Runs the server login task against loopback brokers and judges it from outside: by the dialogs
 * it opens, the requests the brokers receive, the session held by the connection and the lines in
 * the log. Each data row supplies the final page, the answers to certificate questions and the
 * user's actions; one test body prepares the broker replies, starts the task, plays the actions
 * and compares the outcome. The brokers and the shell last for the whole run, while the server
 * registry, the log capture and the broker profile are made anew for each row. The process
 * environment has to be ready before the test runner starts.
 */
#include "taskserverconnect.h"

#include "brokerprofile.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "logcapture.h"
#include "loginroad.h"
#include "networkrequest.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "testbroker.h"
#include "xvfbserver.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

// The web login inside the login task, on the real Qt WebEngine view on a private X server:
// the broker's login pages (a redirect, an intermediate page whose script goes on to the final
// page, the final page whose body is the reply) come from the loopback broker, plain and over
// HTTPS with a self-signed certificate.

namespace {

// An upper bound, not a delay: it limits the wait for the final page's log line and the wait for
// the task to finish.
const int WebTimeoutMs = 30000;

// Distinctive values, so that finding one in the log can only mean a leak. Code and State travel
// in the login page's query, Token in the body of the final page.
const QByteArray Code = "canary-code-3a71";
const QByteArray State = "canary-state-9be4";
const QByteArray Token = "canary-webtok-52d0";

// A null username leaves the key out, while an empty but non-null one would still write it. So
// reply(QByteArray(), Token) starts with {"token": and has no user. The values are inserted
// without escaping and must not contain quotes or backslashes.
QByteArray reply(const QByteArray &username, const QByteArray &token)
{
    QByteArray json = "{";
    if (!username.isNull())
        json += R"("username":")" + username + R"(",)";
    json += R"("token":")" + token + R"(","expires_at":"2030-01-01T00:00:00Z"})";
    return json;
}

// Answers the certificate question, which runs its own modal loop, from a timer.
class SslAnswerer : public QObject
{
public:
    explicit SslAnswerer(const QList<int> &answers)
        : answers(answers)
    {
        // A nested modal loop still delivers timer events, so this runs while the question blocks
        // the code that asked it. The member needs this-> because the constructor parameter of the
        // same name hides it and is not captured.
        connect(&timer, &QTimer::timeout, this, [this] {
            for (Dialog *dialog : DialogDriver::findAll("MessageBox")) {
                DialogDriver box(dialog);
                // Other message boxes are left for the row's actions. Once the answers are used
                // up, a further certificate question stays open instead of being answered
                // silently.
                if (box.text() != QLatin1String("SSL Error.") || this->answers.isEmpty())
                    continue;
                // Text and parent are recorded before the click, because the click may close the
                // dialog and end its life.
                seen.append(box.text() + " / " + box.informativeText());
                parents.append(dialog->parentWidget());
                box.click(this->answers.takeFirst());
            }
        });
        timer.start(50);
    }

    QList<int> answers;
    QStringList seen;
    // Kept for comparing addresses only; the pointers are not dereferenced later.
    QList<QWidget *> parents;
    QTimer timer;
};

} // namespace

class TestTaskServerConnectWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void road_data();
    void road();

private:
    SettingsFile settingsFile;
    // Serves the broker API in every row, and the login pages too when the row is not secure. The
    // HTTPS broker serves only pages.
    TestBroker http{TestBroker::Http};
    TestBroker https{TestBroker::Https};
    RecordingShell shell;
    // These three are owned by the fixture and deleted in cleanup(). The profile is created in the
    // test body, so it may still be null there, which delete accepts.
    Servers *registry = nullptr;
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
};

void TestTaskServerConnectWeb::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    QVERIFY2(http.start(), qPrintable(http.errorString()));
    QVERIFY2(https.start(), qPrintable(https.errorString()));
    ShellAccess::setInstance(&shell);
}

void TestTaskServerConnectWeb::init()
{
    registry = new Servers;
    log = new LogCapture;
    QVERIFY(log->isValid());
    Settings::getInstance()->setNotSecureWarning(false);
    // Process-wide state, set again for each row so that the self-signed rows start with
    // certificate errors not ignored, whatever ran before.
    NetworkRequest::setGlobalIgnoreSslErrors(false);
}

void TestTaskServerConnectWeb::cleanup()
{
    // the secrets of the login page's address and of the reply never reach the log
    const QStringList leaks = log->leakedSecrets(
        {QString::fromLatin1(Code), QString::fromLatin1(State), QString::fromLatin1(Token)});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    http.clearRoutes();
    http.clearRequests();
    https.clearRoutes();
    https.clearRequests();
    // Objects released with deleteLater() are destroyed now, so that the next row does not find
    // leftover dialogs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestTaskServerConnectWeb::road_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("secure");
    // the redirect address as the authenticator names it: a path on the page's broker
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QList<int>>("sslAnswers");
    // "close" (after the final page has loaded), "box <button>", "dialog cancel"
    QTest::addColumn<QStringList>("actions");
    // Holds what the driven actions report, in order. "close" is handled apart and adds nothing
    // here.
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<int>("finalPageLoads");
    // In these rows 1 goes with a connection that holds the token, and 101 with a cancelled login
    // that leaves the token empty.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("login");
    // without a main window, as a login from the command line runs
    QTest::addColumn<bool>("withoutMainWindow");

    const QList<int> noSsl;
    const QString finalPath = QStringLiteral("/web/final");
    QTest::newRow("success: the session, then the list")
        << reply("web-user", Token) << false << finalPath << noSsl << QStringList() << QStringList()
        << 1 << 1 << "web-user" << false;
    QTest::newRow("redirect address in other letter case matches")
        << reply("web-user", Token) << false << "/WEB/Final" << noSsl << QStringList()
        << QStringList() << 1 << 1 << "web-user" << false;
    // The final page does load, hence one request, but its address is not taken as the redirect
    // address, so the task keeps running until the button is clicked.
    QTest::newRow("redirect address with a fragment differs: the dialog stays, Close cancels")
        << reply("web-user", Token) << false << "/web/final#done" << noSsl << QStringList{"close"}
        << QStringList() << 1 << 101 << "" << false;
    QTest::newRow("empty token: back to the connection dialog with its error line")
        << reply("web-user", "") << false << finalPath << noSsl << QStringList{"dialog cancel"}
        << QStringList{"dialog login=kept-login password= error[]"} << 1 << 101 << "" << false;
    // Two loads in all: the first reply opens the box, Retry fetches the page again, the second
    // reply opens the box again and Cancel ends with 101.
    QTest::newRow("reply without username: parse error, Retry logs in on the web again")
        << reply(QByteArray(), Token) << false << finalPath << noSsl
        << QStringList{"box Retry", "box Cancel"}
        << QStringList{"box Data parsing error.", "box Data parsing error."} << 2 << 101 << ""
        << false;
    QTest::newRow("unparsable page: Cancel")
        << QByteArray("not json at all") << false << finalPath << noSsl << QStringList{"box Cancel"}
        << QStringList{"box Data parsing error."} << 1 << 101 << "" << false;
    QTest::newRow("self-signed page: Yes loads it")
        << reply("web-user", Token) << true << finalPath << QList<int>{QDialogButtonBox::Yes}
        << QStringList() << QStringList() << 1 << 1 << "web-user" << false;
    // With the certificate refused, the final page is never requested, so the expected count is 0.
    QTest::newRow("self-signed page: No cancels")
        << reply("web-user", Token) << true << finalPath << QList<int>{QDialogButtonBox::No}
        << QStringList() << QStringList() << 0 << 101 << "" << false;
    QTest::newRow("without a main window: a free window, and a question without parent")
        << reply("web-user", Token) << true << finalPath << QList<int>{QDialogButtonBox::Yes}
        << QStringList() << QStringList() << 1 << 1 << "web-user" << true;
}

void TestTaskServerConnectWeb::road()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, secure);
    QFETCH(QString, redirect);
    QFETCH(QList<int>, sslAnswers);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, seen);
    QFETCH(int, finalPageLoads);
    QFETCH(int, result);
    QFETCH(QString, login);
    QFETCH(bool, withoutMainWindow);
    if (withoutMainWindow)
        ShellAccess::setInstance(nullptr);
    // QVERIFY and QCOMPARE return from the function on failure; the guard puts the shell back on
    // those paths too, so later rows still have a main window.
    const auto restoreShell = qScopeGuard([this] { ShellAccess::setInstance(&shell); });

    TestBroker &pages = secure ? https : http;
    pages.addHtmlRoutes(page);
    profile = new BrokerProfile(&http, QStringLiteral("7.0"), "/vdi");
    profile->install();
    // The session length of 600 returns at the end of the test as the "600 secs" timer line in the
    // log.
    profile->answer(SelvarineRestApi::AuthSettings,
                    TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,)"
                                    R"("userSessionLength":600})"));
    const QString loginPage =
        pages
            .url(QStringLiteral("/web/redirect?code=%1&state=%2")
                     .arg(QString::fromLatin1(Code), QString::fromLatin1(State)))
            .toString();
    // Joined as plain text, so that letter case and a fragment such as /web/final#done reach the
    // task unchanged.
    const QString redirectUri = pages.baseUrl().toString() + redirect;
    profile->answer(SelvarineRestApi::ServerAuths,
                    TestReply::json(R"([{"authId":6,"auth":"Company SSO","authSmallName":"W",)"
                                    R"("type":"OIDCAuth","authMeta":{"webAuth":")"
                                    + loginPage.toUtf8() + R"(","redirectUri":")"
                                    + redirectUri.toUtf8() + R"("}}])"));
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"));
    Server *server = registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         profile->baseUrl().toString(), true);
    // Must equal the "auth" name in the reply above, which is also the title expected on the web
    // dialog.
    server->setAuth(QStringLiteral("Company SSO"));
    // what the server keeps is never touched by a web login
    server->setLogin(QStringLiteral("kept-login"));

    // Created before the task starts, so that it is already polling when a certificate question
    // appears.
    SslAnswerer answerer(sslAnswers);
    const LoginRun run = LoginRun::start(server);
    DialogDriver web = DialogDriver::waitFor("Dialog", QStringLiteral("WebLoginDialog"), 10000);
    QVERIFY2(web.isValid(), qPrintable(run.describe()));
    QCOMPARE(web.title(), QStringLiteral("Company SSO"));
    QCOMPARE(web.dialog()->size(), QSize(640, 480));
    QCOMPARE(web.dialog()->parentWidget(), withoutMainWindow ? nullptr : shell.window.get());
    auto *close = web.dialog()->findChild<QPushButton *>(QStringLiteral("closeButton"));
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("Close"));

    QStringList shown;
    for (const QString &action : qAsConst(actions)) {
        if (action == QLatin1String("close")) {
            // The pattern ends at the question mark, so it matches whatever form the query takes
            // in the log.
            QTRY_VERIFY_WITH_TIMEOUT(
                !log->linesContaining(QStringLiteral("LOADED [OK] URL [%1/web/final?")
                                          .arg(pages.baseUrl().toString()))
                     .isEmpty(),
                WebTimeoutMs);
            // Gives a wrongly matched redirect time to end the task; without this pause the check
            // that it is still running could pass too early.
            QTest::qWait(200);
            QVERIFY(run.task() && run.task()->isRunning());
            DialogDriver again =
                DialogDriver::waitFor("Dialog", QStringLiteral("WebLoginDialog"), 1000);
            QVERIFY(again.isValid());
            again.dialog()->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        } else {
            // One action at a time, each of which must report exactly one line; a line starting
            // with "missing" fails the row at that step.
            const QStringList step = run.drive({action});
            shown += step;
            QVERIFY2(step.size() == 1 && !step.first().startsWith("missing"),
                     qPrintable(step.join('\n')));
        }
    }
    QVERIFY2(run.waitForFinished(WebTimeoutMs), qPrintable(run.describe()));
    QCOMPARE(shown, seen);
    // A question that was never asked leaves its answer unused, and the counts then differ.
    QCOMPARE(answerer.seen.size(), sslAnswers.size());
    for (const QString &question : qAsConst(answerer.seen))
        QVERIFY2(question.endsWith(QLatin1String("\n\nDo you want to ignore these error?")),
                 qPrintable(question));
    for (QWidget *parent : qAsConst(answerer.parents))
        QCOMPARE(parent, withoutMainWindow ? nullptr : shell.window.get());
    QCOMPARE(run.result(), result);
    QCOMPARE(pages.requestsTo("/web/final").size(), finalPageLoads);
    // Retried, since the dialog may disappear only after the event loop has run again.
    QTRY_VERIFY(DialogDriver::findAll("Dialog", QStringLiteral("WebLoginDialog")).isEmpty());

    // no login request: the broker's page logged the user in
    QVERIFY(profile->requestsFor(SelvarineRestApi::Login).isEmpty());
    ServerConnection *connection = server->getConnection();
    QCOMPARE(server->getLogin(), QStringLiteral("kept-login"));
    if (result == 1) {
        QCOMPARE(connection->getLogin(), login);
        QCOMPARE(connection->getToken(), QString::fromLatin1(Token));
        QCOMPARE(connection->getAuthName(), QStringLiteral("Company SSO"));
        QVERIFY(connection->getAuth().isWebAuth());
        QVERIFY(connection->getPassword().isEmpty());
        QVERIFY(connection->getGUSID().isEmpty());
        QCOMPARE(profile->requestsFor(SelvarineRestApi::Workplaces).size(), 1);
        QCOMPARE(profile->requestsFor(SelvarineRestApi::Workplaces)
                     .first()
                     .header("X-Auth-Token")
                     .isEmpty(),
                 false);
        QVERIFY(
            !log->linesContaining(QStringLiteral("Start user session timer 600 secs")).isEmpty());
    } else {
        QVERIFY(connection->getToken().isEmpty());
    }

    // the addresses are logged masked: the login page, the intermediate and the final page
    QVERIFY(
        !log->linesContaining(QStringLiteral("Open URL [%1/web/redirect?code=*****&state=*****]")
                                  .arg(pages.baseUrl().toString()))
             .isEmpty());
    // When the certificate is refused, the login address is still logged as opened, but the
    // intermediate page is not reached.
    if (finalPageLoads > 0) {
        QVERIFY(
            !log->linesContaining(
                    QStringLiteral("LOADED [OK] URL [%1/web/intermediate?code=*****&state=*****]")
                        .arg(pages.baseUrl().toString()))
                 .isEmpty());
    }
    // both reply lines mask the token
    if (result == 1)
        QCOMPARE(log->linesContaining(QStringLiteral("\"token\":\"*****\"")).size(), 2);
}

int main(int argc, char **argv)
{
    // The engine's sandbox refuses to start as root, as on a development container.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Lives until main() returns, so the runtime folder exists for the whole test run and is
    // removed afterwards.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "FAIL!  : cannot create a temporary home folder\n");
        return 1;
    }
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    // Owner-only access (0700) is what the XDG specification demands of a runtime directory.
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "FAIL!  : cannot create a runtime folder\n");
        return 1;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return slvnRunXvfbTest<TestTaskServerConnectWeb>(argc, argv);
}

#include "tst_taskserverconnectweb.moc"
