/*
 * Runs workplace-list refreshes against a local broker and compares what can be observed, mostly
 * as readable strings, with expectations. run() starts one refresh, answers its dialogs from a
 * list of action words and returns an Outcome that joins signal counts, finish code, busy dialogs,
 * boxes and balloons; requestNames() does the same for the requests at the broker. A test calls
 * makeServer() first, since that creates the profile on which replies are registered. Registry and
 * log are new for each test or data row, while the tray icon, shell and event filter last for the
 * whole class.
 */
#include "taskworkplacesupdate.h"

#include "brokerprofile.h"
#include "brokersamples.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "logcapture.h"
#include "loginroad.h"
#include "operationdialog.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverauthsamples.h"
#include "serverconnection.h"
#include "serverconnection_p.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "taskworkplaceconnect.h"
#include "testbroker.h"
#include "testkdc.h"
#include "testtray.h"
#include "workplace.h"
#include "workplaceconnection.h"
#include "xvfbserver.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

using namespace BrokerSamples;

// The refresh of a logged-in server's workplace list on a private X server with a system tray
// (trayer): what reached the loopback broker, what the user saw (busy dialog, boxes, Qt's own
// tray balloon, found among the top-level widgets), what the task told its listeners and how it
// ended.

namespace {

const QString Password = QStringLiteral("canary-pw-3b9e");
// The session a server starts with; NewToken is what a silent login hands out. A "list <token>"
// line therefore shows which session a request was made with.
const QString OldToken = QStringLiteral("canary-tok-old-1d70");
const QString NewToken = QStringLiteral("canary-tok-new-8c42");

// The second record has no "transports" key at all; outcomes() expects two workplaces after a good
// refresh, so such a record has to be accepted.
const QByteArray twoWorkplaces =
    R"([{"id":"w1","name":"One","group":{"id":"g","name":"G","priority":1},)"
    R"("transports":[{"id":"t1","name":"RDP"}]},)"
    R"({"id":"w2","name":"Two","group":{"id":"g","name":"G","priority":1}}])";

// Both arguments are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
TestReply refusal(const QByteArray &error, const QByteArray &detail)
{
    return TestReply::json(R"({"result":"error","error":")" + error + R"(","detail":")" + detail
                           + R"("})");
}

// A workplace record of the list, for the reconnect rule.
QByteArray
record(const QByteArray &id, bool inUse, bool viewerConnected,
       const QByteArray &transports = R"([{"id":"t1","name":"RDP","type":"RDPTransport"},)"
                                      R"({"id":"t2","name":"SPICE",)"
                                      R"("type":"SLVNSPICETransport"}])")
{
    // The flags become the bare JSON words true and false, and transports goes in as raw JSON, so
    // "[]" gives a workplace without any transport.
    return R"({"id":")" + id + R"(","name":"Name )" + id
           + R"(","group":{"id":"g","name":"G","priority":1},"allowed_show_pool":true,)"
           + R"("in_use":)" + (inUse ? "true" : "false") + R"(,"viewer_connected":)"
           + (viewerConnected ? "true" : "false") + R"(,"transports":)" + transports + "}";
}

// A shell whose tray icon is a real one in the tray of the private X server.
class TrayShell : public RecordingShell
{
public:
    QSystemTrayIcon *systemTrayIcon() const override { return tray; }
    // Set by initTestCase() and deleted by cleanupTestCase(); the shell itself does not own it,
    // and systemTrayIcon() returns null outside that span.
    QSystemTrayIcon *tray = nullptr;
};

// The texts of Qt's own tray balloons on screen.
QStringList balloons()
{
    QStringList found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Matched by class name because QBalloonTip is private to Qt and has no public header to
        // cast with.
        if (!widget->isVisible() || !widget->inherits("QBalloonTip"))
            continue;
        QStringList texts;
        for (QLabel *label : widget->findChildren<QLabel *>()) {
            // Labels without text are left out, so that they add no stray slash to the joined
            // line.
            if (!label->text().isEmpty())
                texts.append(label->text());
        }
        // Title and message are joined by a slash: a message "Broker is down" titled with the
        // application's name reads "balloon <name>/Broker is down".
        found.append(QStringLiteral("balloon ") + texts.join(QLatin1Char('/')));
    }
    return found;
}

void closeBalloons()
{
    // topLevelWidgets() returns a list of its own, so closing widgets inside the loop does not
    // disturb the iteration.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QBalloonTip"))
            widget->close();
    }
}

// Records every busy dialog as it appears, with its text.
class BusyWatcher : public QObject
{
public:
    // Grows across several run() calls within one test; init() empties it.
    QStringList seen;

protected:
    // Installed on the application object, so it sees the events of other objects before they do.
    // It returns false throughout, which lets each event go on to its receiver.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *busy = qobject_cast<OperationDialog *>(object)) {
                // The text is taken at the moment of showing; a later change of text in the same
                // dialog is not recorded.
                const QString line = QStringLiteral("busy ") + DialogDriver(busy).text();
                // The same text shown twice in a row counts once, so hiding and showing a dialog
                // again does not alter the expected lists.
                if (seen.isEmpty() || seen.last() != line)
                    seen.append(line);
            }
        }
        return false;
    }
};

struct Outcome
{
    // Ordered by kind and not by time: busy dialogs first, then boxes and any trouble met by
    // run(), then balloons.
    QStringList seen;
    int started = 0;
    // One entry for each updateFinished signal: the error text after a failure, an empty string
    // after a good refresh.
    QStringList finishedTexts;
    int logouting = 0;
    int result = -1;
    // Kept apart from result so that run() can wait on it whatever the finish code is. It stays
    // false when no task was handed out or the wait ran out.
    bool finished = false;
};

} // namespace

class TestTaskWorkplacesUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void backgroundFailureTwiceShowsOneBalloon();
    void manualRefreshStopsTheTimer();
    void kerberosSilentLogin();
    void reconnectQueue_data();
    void reconnectQueue();
    void queuedWorkplaceRemovedBeforeItsTurn();
    void lastAggregatorFollowsReplies();
    void serverRemovedWhileListed();

private:
    // The host replaces the one in the profile's address; the Kerberos test needs a name instead
    // of the number.
    Server *makeServer(ServerAuthSamples::Kind kind,
                       const QString &host = QStringLiteral("127.0.0.1"));
    // Starts the refresh as its caller would: the server's own refresh for a background one,
    // else as the launch starts it; answers the dialogs as the actions say.
    Outcome run(Server *server, bool background, bool userStarted, bool manual,
                const QStringList &actions);
    // "list <token>", "login <user> <password>", "enable <workplace> <transport>".
    QStringList requestNames() const;

    SettingsFile settingsFile;
    TestBroker broker;
    TrayShell shell;
    TestTray trayProcess;
    BusyWatcher busyWatcher;
    Servers *registry = nullptr;
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
    // Secrets that cleanup() searches the log for. A member rather than a constant, because
    // kerberosSilentLogin() adds a token that is known only while it runs.
    QStringList canaries;
};

void TestTaskWorkplacesUpdate::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    ShellAccess::setInstance(&shell);
    // Needs a QApplication to exist, and has to be in place before the first refresh, or its busy
    // dialog would be missed.
    qApp->installEventFilter(&busyWatcher);

    // The tray has to be running before the icon is shown, as the icon docks in it.
    QVERIFY2(trayProcess.start(), qPrintable(trayProcess.errorString()));
    QPixmap picture(32, 32);
    picture.fill(Qt::darkCyan);
    shell.tray = new QSystemTrayIcon(QIcon(picture));
    shell.tray->show();
    QVERIFY(QSystemTrayIcon::supportsMessages());
    // Docking takes place between two processes and needs time. A valid rectangle away from the
    // origin is taken as the sign that the tray has given the icon its place.
    QTRY_VERIFY_WITH_TIMEOUT(
        shell.tray->geometry().isValid() && shell.tray->geometry().topLeft() != QPoint(), 5000);
}

void TestTaskWorkplacesUpdate::cleanupTestCase()
{
    qApp->removeEventFilter(&busyWatcher);
    // The icon is removed while the tray is still running, and the shell is unhooked before the
    // test object that holds it goes away.
    delete shell.tray;
    shell.tray = nullptr;
    ShellAccess::setInstance(nullptr);
    trayProcess.stop();
}

void TestTaskWorkplacesUpdate::init()
{
    registry = new Servers;
    log = new LogCapture;
    QVERIFY(log->isValid());
    canaries = QStringList{Password, OldToken, NewToken};
    // The watcher lives as long as the class, so without this a row would also report the busy
    // dialogs of the rows before it.
    busyWatcher.seen.clear();
    Settings::getInstance()->setNotSecureWarning(false);
}

void TestTaskWorkplacesUpdate::cleanup()
{
    // Reads the list as the test left it, including what was added during the run, and needs the
    // log that is deleted next.
    const QStringList leaks = log->leakedSecrets(canaries);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    for (Dialog *left : DialogDriver::findAll("Dialog"))
        left->close();
    // A balloon still on screen would otherwise be picked up by the next test's balloons().
    closeBalloons();
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    // Delivers outstanding deleteLater() calls, so that closed dialogs and ended tasks are gone
    // before the next init().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Server *TestTaskWorkplacesUpdate::makeServer(ServerAuthSamples::Kind kind, const QString &host)
{
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    profile->install();
    QUrl url = profile->baseUrl();
    // Changes the host alone; port and path stay those of the loopback broker.
    url.setHost(host);
    Server *server = registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         url.toString(), true);
    server->setVersion(QStringLiteral("7.0"));
    server->setModules(profile->modules());
    // In seconds; manualRefreshStopsTheTimer() expects the timer to run with 600 * 1000 = 600000
    // ms.
    server->setRefreshResSec(600);
    ServerConnection *connection = server->getConnection();
    connection->setAuth(ServerAuthSamples::make(kind));
    connection->setAuthName(ServerAuthSamples::name(kind));
    connection->setLogin(QStringLiteral("alice"));
    // Stored for a password session only. The silent login of the Kerberos test therefore has to
    // manage without one.
    connection->setPassword(kind == ServerAuthSamples::Password ? Password : QString());
    connection->setToken(OldToken);
    connection->setGUSID(QStringLiteral("g-0"));
    // A broker without the asynchronous enable; the road after the enable is the connection's
    // own tests' business, so the user cancels each connection as soon as it is enabled.
    profile->answer(SelvarineRestApi::EnableAsync, TestReply::withStatus(404));
    // The server is the context object, so this watch ends with it and the lambda cannot run on a
    // deleted server.
    connect(&broker, &TestBroker::requestReceived, server, [server](const TestRequest &request) {
        if (!request.path.contains("/preconnectionInfo/"))
            return;
        // The request is not matched to a workplace; whichever connection task is running gets
        // cancelled. The queue runs one at a time, so that is the one just enabled.
        for (Workplace *w : server->getWorkplaces()) {
            const QPointer<TaskWorkplaceConnect> task =
                w->getConnection()->getTaskWorkplaceConnect();
            if (task && task->isRunning())
                QTimer::singleShot(0, server, [task] {
                    // Checked again, since the task may have ended or been deleted before the
                    // event loop came round. Terminating from the timer also keeps it out of the
                    // handler of the broker's signal.
                    if (task && task->isRunning())
                        task->terminate(TaskWorkplaceConnect::Cancelled);
                });
        }
    });
    return server;
}

Outcome TestTaskWorkplacesUpdate::run(Server *server, bool background, bool userStarted,
                                      bool manual, const QStringList &actions)
{
    Outcome outcome;
    const QString balloonAsked = QStringLiteral("Show tray icon message");
    // The log may already hold such lines from an earlier run in the same test, so the wait for a
    // balloon at the end compares against this count.
    const int balloonsAsked = log->linesContaining(balloonAsked).size();
    QPointer<TaskWorkplacesUpdate> task;
    // Only this branch goes through the connection, which may hand back a refresh that is already
    // running; the other one creates a task of its own.
    if (background && !userStarted) {
        task = server->getConnection()->updateWorkplaces(manual);
    } else {
        task = new TaskWorkplacesUpdate({server, background, userStarted});
        task->setManualRefreshing(manual);
    }
    // The outcome then still has finished == false, which the callers that check it treat as a
    // failure.
    if (!task)
        return outcome;
    // the records end with this run, even should the task outlive it
    QObject context;
    // These connections are made before execute(), so a signal sent during that call is recorded
    // too.
    connect(task, &TaskWorkplacesUpdate::updateStarted, &context,
            [&outcome] { ++outcome.started; });
    connect(task, &TaskWorkplacesUpdate::updateFinished, &context,
            [&outcome](const TranslatableText &text) { outcome.finishedTexts.append(text.tr()); });
    connect(task, &TaskWorkplacesUpdate::logouting, &context, [&outcome] { ++outcome.logouting; });
    connect(task, &Task::finished, &context, [&outcome](int result) {
        outcome.finished = true;
        outcome.result = result;
    });
    // Both ways give the same count. For a list, a login and a second list, a task that is already
    // started gets 1 here and 2 from signals, while a task executed below gets 3 from signals.
    if (task->isStarted())
        // the server's own refresh has asked for the list before it hands the task out
        outcome.started = 1;
    else
        task->execute();

    // An action is a dialog kind and a button, as in "box Retry". Any first word other than "busy"
    // is handled as a message box, and a busy dialog is always cancelled, whatever its second
    // word.
    for (const QString &action : actions) {
        const QStringList words = action.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("busy")) {
            DialogDriver busy = DialogDriver::waitForOperationDialog();
            if (!busy.isValid()) {
                outcome.seen.append(QStringLiteral("missing ") + action);
                // Later actions rely on this dialog having been answered, so the loop stops, and
                // the "missing" line makes the comparison of seen fail with a readable reason.
                break;
            }
            // cancelled while the request is at the broker
            if (!QTest::qWaitFor([this] { return broker.requestCount() > 0; }, 5000))
                outcome.seen.append(QStringLiteral("no request before ") + action);
            busy.click(QDialogButtonBox::Cancel);
            continue;
        }
        DialogDriver box = DialogDriver::waitForMessageBox();
        if (!box.isValid()) {
            outcome.seen.append(QStringLiteral("missing ") + action);
            break;
        }
        QString line = QStringLiteral("box ") + box.text();
        // A box with both texts reads "box Server error. / Access denied."; one with a main text
        // alone has no slash.
        if (!box.informativeText().isEmpty())
            line += QStringLiteral(" / ") + box.informativeText();
        outcome.seen.append(line);
        const QMap<QString, int> buttons{{"Retry", QDialogButtonBox::Retry},
                                         {"Cancel", QDialogButtonBox::Cancel},
                                         {"Ok", QDialogButtonBox::Ok}};
        // A button word missing from the map gives 0, which is none of the three buttons.
        box.click(buttons.value(words.value(1)));
        // Without this wait the next action could find the same box again, for instance when a
        // retry fails as well.
        box.waitForDeleted();
    }
    // When the time runs out, the dialogs still open are added to the result, since an unanswered
    // one is a likely cause.
    if (!QTest::qWaitFor([&outcome] { return outcome.finished; }, 10000)) {
        outcome.seen.append(QStringLiteral("not finished"));
        for (Dialog *open : DialogDriver::findAll("Dialog"))
            outcome.seen.append(QStringLiteral("open ") + DialogDriver(open).describe());
    }
    // a balloon the task asked for shows a moment later
    if (log->linesContaining(balloonAsked).size() > balloonsAsked)
        QTest::qWaitFor([] { return !balloons().isEmpty(); }, 10000);
    // The watcher is not emptied here. A second run in one test would repeat the busy lines of the
    // first, which does not show in tests that use background refreshes alone.
    outcome.seen = busyWatcher.seen + outcome.seen + balloons();
    return outcome;
}

QStringList TestTaskWorkplacesUpdate::requestNames() const
{
    QStringList names;
    const QList<TestRequest> requests = broker.requests();
    // The names are matched to the requests by index, so both lists must have the same length and
    // order.
    const QStringList plain = LoginRun::requestNames(profile, requests);
    for (int i = 0; i < requests.size(); ++i) {
        QString name = plain.at(i);
        // For a name ending in "/enable/w1/t2", skipping the 8 characters of "/enable/" leaves
        // "w1/t2", which becomes "enable w1 t2".
        const int at = name.indexOf(QLatin1String("/enable/"));
        if (name == QLatin1String("list"))
            name += QStringLiteral(" ") + QString::fromUtf8(requests.at(i).header("X-Auth-Token"));
        else if (at >= 0)
            name = QStringLiteral("enable ")
                   + name.mid(at + 8).replace(QLatin1Char('/'), QLatin1Char(' '));
        names.append(name);
    }
    return names;
}

void TestTaskWorkplacesUpdate::outcomes_data()
{
    QTest::addColumn<bool>("background");
    QTest::addColumn<bool>("userStarted");
    QTest::addColumn<bool>("manual");
    // Carried as an int and cast back to ServerAuthSamples::Kind in outcomes().
    QTest::addColumn<int>("kind");
    // Replies in the order they are given out. A single entry also answers a repeated request: the
    // rows with just {denied} expect two list requests, both refused.
    QTest::addColumn<QList<TestReply>>("lists");
    QTest::addColumn<QList<TestReply>>("logins");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("expectedRequests");
    QTest::addColumn<QStringList>("expectedSeen");
    // One start for each request of the refresh, logins included: a list, a silent login and a
    // second list make 3.
    QTest::addColumn<int>("expectedStarted");
    // Fewer than the starts when a silent login comes in between, since the first refusal is then
    // not reported. A retry does report the failed attempt, so the Retry row expects the error and
    // then an empty text.
    QTest::addColumn<QStringList>("expectedFinished");
    QTest::addColumn<int>("expectedLogouting");
    QTest::addColumn<int>("expectedResult");
    // What the connection holds at the end; the rows that log out expect it to be empty.
    QTest::addColumn<QString>("expectedToken");

    const int password = ServerAuthSamples::Password;
    const int web = ServerAuthSamples::Web;
    const TestReply list = TestReply::json(twoWorkplaces);
    const TestReply denied = TestReply::withStatus(403);
    const TestReply broken = TestReply::withStatus(500);
    const TestReply down = TestReply::json(R"({"status_code":500,"detail":"Broker is down"})", 500);
    const QString oldList = QStringLiteral("list ") + OldToken;
    const QString newList = QStringLiteral("list ") + NewToken;
    const QString login = QStringLiteral("login alice ") + Password;
    const QString busy = QStringLiteral("busy Refresh resource list...");
    const QString error500 = QStringLiteral("Connection error: 500 - Internal Server Error.");
    const QString error403 = QStringLiteral("Connection error: 403 - Forbidden.");

    QTest::newRow("background success")
        << true << false << false << password << QList<TestReply>{list} << QList<TestReply>{}
        << QStringList{} << QStringList{oldList} << QStringList{} << 1 << QStringList{""} << 0 << 1
        << OldToken;
    QTest::newRow("launch success: busy dialog")
        << false << true << false << password << QList<TestReply>{list} << QList<TestReply>{}
        << QStringList{} << QStringList{oldList} << QStringList{busy} << 1 << QStringList{""} << 0
        << 1 << OldToken;
    // A failed background refresh ends with 1, just like a good one. Only the finished text and
    // the balloon tell the two apart.
    QTest::newRow("background failure: one balloon, result 1")
        << true << false << false << password << QList<TestReply>{down} << QList<TestReply>{}
        << QStringList{} << QStringList{oldList}
        << QStringList{QStringLiteral("balloon %1/Broker is down")
                           .arg(QCoreApplication::applicationName())}
        << 1 << QStringList{"Broker is down"} << 0 << 1 << OldToken;
    // Retry repeats the request within the same task: the first list fails, the second succeeds,
    // and there is still a single finish code.
    QTest::newRow("manual refresh fails: box, Retry, then the list")
        << true << false << true << password << QList<TestReply>{broken, list} << QList<TestReply>{}
        << QStringList{"box Retry"} << QStringList{oldList, oldList}
        << QStringList{"box " + error500} << 2 << QStringList{error500, ""} << 0 << 1 << OldToken;
    QTest::newRow("manual refresh fails: Cancel ends with 100")
        << true << false << true << password << QList<TestReply>{broken} << QList<TestReply>{}
        << QStringList{"box Cancel"} << QStringList{oldList} << QStringList{"box " + error500} << 1
        << QStringList{error500} << 0 << 100 << OldToken;
    // The launch shows its busy dialog first and then the box, hence two seen entries, whereas a
    // manual refresh shows the box alone.
    QTest::newRow("launch fails: box over the busy dialog, Cancel")
        << false << true << false << password << QList<TestReply>{broken} << QList<TestReply>{}
        << QStringList{"box Cancel"} << QStringList{oldList} << QStringList{busy, "box " + error500}
        << 1 << QStringList{error500} << 0 << 100 << OldToken;
    // The refused list triggers a login with the stored name and password, and the list is then
    // asked for again with the token from that login.
    QTest::newRow("refused, password session: silent login, list with the new token")
        << true << false << false << password << QList<TestReply>{denied, list}
        << QList<TestReply>{session(NewToken.toUtf8(), "g-1")} << QStringList{}
        << QStringList{oldList, login, newList} << QStringList{} << 3 << QStringList{""} << 0 << 1
        << NewToken;
    QTest::newRow("refused at a launch: the silent login under the busy dialog")
        << false << true << false << password << QList<TestReply>{denied, list}
        << QList<TestReply>{session(NewToken.toUtf8(), "g-1")} << QStringList{}
        << QStringList{oldList, login, newList} << QStringList{busy} << 3 << QStringList{""} << 0
        << 1 << NewToken;
    // No login request is expected here: a web session goes straight from the refusal to the box
    // and the logout.
    QTest::newRow("refused with web authentication: box, logout")
        << true << false << false << web << QList<TestReply>{denied} << QList<TestReply>{}
        << QStringList{"box Ok"} << QStringList{oldList}
        << QStringList{"box Server error. / Access denied."} << 1 << QStringList{"Access denied."}
        << 1 << 100 << QString();
    // The broker's error becomes the box's main text and its detail the informative text, but the
    // finished text carries the error alone.
    QTest::newRow("silent login refused: the broker's error, logout")
        << true << false << false << password << QList<TestReply>{denied}
        << QList<TestReply>{refusal("Account locked", "Ask the administrator")}
        << QStringList{"box Ok"} << QStringList{oldList, login}
        << QStringList{"box Account locked / Ask the administrator"} << 2
        << QStringList{"Account locked"} << 1 << 100 << QString();
    // A second refusal means a dead session; a quiet success would let a launch go on with it.
    QTest::newRow("refused again after a good silent login: reported, background")
        << true << false << false << password << QList<TestReply>{denied}
        << QList<TestReply>{session(NewToken.toUtf8(), "g-1")} << QStringList{}
        << QStringList{oldList, login, newList}
        << QStringList{QStringLiteral("balloon %1/%2")
                           .arg(QCoreApplication::applicationName(), error403)}
        << 3 << QStringList{error403} << 0 << 1 << NewToken;
    // The same replies as in the row before; the launch turns the balloon into a box and ends with
    // 100 instead of 1 when that is cancelled.
    QTest::newRow("refused again after a good silent login: reported at a launch")
        << false << true << false << password << QList<TestReply>{denied}
        << QList<TestReply>{session(NewToken.toUtf8(), "g-1")} << QStringList{"box Cancel"}
        << QStringList{oldList, login, newList} << QStringList{busy, "box " + error403} << 3
        << QStringList{error403} << 0 << 100 << NewToken;
    // The connection closes without a reply to the login, so the old token stays and is used for
    // the second list. What the user sees is that list's 403, not the loss of the login, and there
    // is no logout.
    QTest::newRow("silent login lost on the network, refused again: reported")
        << false << true << false << password << QList<TestReply>{denied}
        << QList<TestReply>{TestReply::close()} << QStringList{"box Cancel"}
        << QStringList{oldList, login, oldList} << QStringList{busy, "box " + error403} << 3
        << QStringList{error403} << 0 << 100 << OldToken;
    TestReply slow = list;
    // Long enough for the cancel to arrive while the reply is still outstanding.
    slow.delayMs = 3000;
    QTest::newRow("busy dialog cancelled during the list request")
        << false << true << false << password << QList<TestReply>{slow} << QList<TestReply>{}
        << QStringList{"busy Cancel"} << QStringList{oldList} << QStringList{busy} << 1
        << QStringList{"Canceled."} << 0 << 101 << OldToken;
}

void TestTaskWorkplacesUpdate::outcomes()
{
    QFETCH(bool, background);
    QFETCH(bool, userStarted);
    QFETCH(bool, manual);
    QFETCH(int, kind);
    QFETCH(QList<TestReply>, lists);
    QFETCH(QList<TestReply>, logins);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, expectedRequests);
    QFETCH(QStringList, expectedSeen);
    QFETCH(int, expectedStarted);
    QFETCH(QStringList, expectedFinished);
    QFETCH(int, expectedLogouting);
    QFETCH(int, expectedResult);
    QFETCH(QString, expectedToken);
    const int password = ServerAuthSamples::Password;

    Server *server = makeServer(ServerAuthSamples::Kind(kind));
    profile->answer(SelvarineRestApi::Workplaces, lists, "GET");
    if (!logins.isEmpty())
        profile->answer(SelvarineRestApi::Login, logins);

    const Outcome outcome = run(server, background, userStarted, manual, actions);
    // First of the checks, because the values of an unfinished run would only produce misleading
    // differences.
    QVERIFY(outcome.finished);
    // Qt resends a request whose connection closed before any reply; once is what counts
    QStringList requests;
    // Requests of other kinds are dropped, so that the rows need to state only lists and logins.
    for (const QString &name : requestNames().filter(QRegularExpression("^(list|login)"))) {
        // Only a login that directly repeats the one before is folded into it. Equal list lines
        // are kept, because the Retry row expects the same list twice.
        if (requests.isEmpty() || requests.last() != name || !name.startsWith("login"))
            requests.append(name);
    }
    QCOMPARE(requests, expectedRequests);
    QCOMPARE(outcome.seen, expectedSeen);
    QCOMPARE(outcome.started, expectedStarted);
    QCOMPARE(outcome.finishedTexts, expectedFinished);
    QCOMPARE(outcome.logouting, expectedLogouting);
    QCOMPARE(outcome.result, expectedResult);
    QCOMPARE(server->getConnection()->getToken(), expectedToken);
    // a refused silent login says so in the log, with the broker's reason as an error
    if (expectedLogouting && kind == password) {
        // Holds for the password row alone: with web authentication no silent login is tried, so
        // there is none to fail.
        QCOMPARE(log->linesContaining(QStringLiteral("Relogin failed.")).size(), 1);
        QCOMPARE(log->linesContaining(QStringLiteral("Login Error: Account locked")).size(), 1);
    }
    if (expectedLogouting) {
        // the logout follows the end of the refresh: no request without a token, the list gone
        QVERIFY(server->getWorkplaces().isEmpty());
        // An active timer would start another refresh for a session that has been logged out.
        QVERIFY(!ServerConnectionPrivate::get(server->getConnection())->refreshTimer->isActive());
    }
    // Result 1 alone does not prove success, as a failed background refresh gives it too; the
    // single empty text does.
    if (expectedResult == 1 && expectedFinished == QStringList{""})
        QCOMPARE(server->getWorkplaces().size(), 2);
}

void TestTaskWorkplacesUpdate::backgroundFailureTwiceShowsOneBalloon()
{
    Server *server = makeServer(ServerAuthSamples::Password);
    profile->answer(SelvarineRestApi::Workplaces, TestReply::withStatus(500), "GET");
    const QString error = QStringLiteral("Connection error: 500 - Internal Server Error.");
    const QString balloon =
        QStringLiteral("balloon %1/%2").arg(QCoreApplication::applicationName(), error);

    Outcome first = run(server, true, false, false, {});
    QCOMPARE(first.seen, QStringList{balloon});
    QCOMPARE(first.result, 1);
    // This state outlives the task and lets the next failure pass without a balloon.
    QVERIFY(server->getConnection()->isUpdateWorkplacesFailed());
    QCOMPARE(log->linesContaining("Show tray icon message").size(), 1);
    // The first balloon would otherwise still be on screen and be reported as seen by the second
    // run.
    closeBalloons();

    Outcome second = run(server, true, false, false, {});
    QVERIFY(second.seen.isEmpty());
    // The repeated failure is silent on screen only; listeners are still told the error.
    QCOMPARE(second.finishedTexts, QStringList{error});
    QCOMPARE(second.result, 1);
    QCOMPARE(log->linesContaining("Show tray icon message").size(), 1);

    // a good refresh in between makes the next failure worth a balloon again
    profile->answer(SelvarineRestApi::Workplaces,
                    QList<TestReply>{TestReply::json("[]"), TestReply::withStatus(500)}, "GET");
    // An empty list is a good refresh as well, and clears the remembered failure. The next run
    // takes the second reply, the 500.
    QCOMPARE(run(server, true, false, false, {}).finishedTexts, QStringList{""});
    QCOMPARE(run(server, true, false, false, {}).seen, QStringList{balloon});
}

void TestTaskWorkplacesUpdate::manualRefreshStopsTheTimer()
{
    // A refresh the user asks for while a background one runs turns that one's failure into a
    // box, and the timer waits until the box is answered.
    Server *server = makeServer(ServerAuthSamples::Password);
    TestReply slow = TestReply::withStatus(500);
    // The delay keeps the first refresh running until the second call has been made.
    slow.delayMs = 300;
    profile->answer(SelvarineRestApi::Workplaces, slow, "GET");
    ServerConnection *connection = server->getConnection();
    QTimer *timer = ServerConnectionPrivate::get(connection)->refreshTimer;

    QPointer<TaskWorkplacesUpdate> task = connection->updateWorkplaces(false);
    QVERIFY(task);
    // No second task is created: the running one is handed back and from now on counts as asked
    // for by the user.
    QCOMPARE(connection->updateWorkplaces(true), task.data());
    // A start requested during the refresh must not take effect yet, which the check on the timer
    // below confirms once the box is up.
    connection->startRefreshTimer();
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Connection error: 500 - Internal Server Error."));
    QCOMPARE(box.buttons(), QList<int>({QDialogButtonBox::Retry, QDialogButtonBox::Cancel}));
    QVERIFY(!timer->isActive());
    QVERIFY(balloons().isEmpty());
    // Early enough, since the task cannot finish before the box is answered.
    QSignalSpy finished(task.data(), &Task::finished);
    box.click(QDialogButtonBox::Cancel);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 100);
    // the server's refresh runs on its timer again
    QVERIFY(timer->isActive());
    // 600 seconds from makeServer(), times 1000.
    QCOMPARE(timer->interval(), 600000);
}

void TestTaskWorkplacesUpdate::kerberosSilentLogin()
{
    TestKdc kdc;
    QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
    // Leaves alice with a ticket, which the silent login uses in place of a password.
    QVERIFY2(kdc.kinit("alice", TestKdc::AlicePassword), qPrintable(kdc.errorString()));

    // the service ticket is for "HTTP/localhost": the server is reached by that name
    Server *server = makeServer(ServerAuthSamples::Kerberos, QStringLiteral("localhost"));
    profile->answer(SelvarineRestApi::Workplaces,
                    QList<TestReply>{TestReply::withStatus(403), TestReply::json(twoWorkplaces)},
                    "GET");
    // The GUSID differs from the "g-0" of makeServer(), so the check below proves that the login's
    // reply was taken over.
    profile->answer(SelvarineRestApi::Login, session(NewToken.toUtf8(), "g-k"));

    const Outcome outcome = run(server, true, false, false, {});
    QCOMPARE(outcome.result, 1);
    QCOMPARE(outcome.finishedTexts, QStringList{""});
    QCOMPARE(server->getConnection()->getToken(), NewToken);
    QCOMPARE(server->getConnection()->getGUSID(), QStringLiteral("g-k"));

    const QList<TestRequest> logins = profile->requestsFor(SelvarineRestApi::Login);
    QCOMPARE(logins.size(), 1);
    const QByteArray authorization = logins.at(0).header("Authorization");
    // The scheme and its space are 10 characters long, which is why mid(10) yields the bare base64
    // token.
    QVERIFY2(authorization.startsWith("Negotiate "), authorization.constData());
    QString error;
    // Accepting the token on the service's side shows that it is valid for this service and which
    // user it stands for, beyond a header that merely looks right.
    QCOMPARE(TestKdc::acceptToken(QByteArray::fromBase64(authorization.mid(10)), &error),
             QStringLiteral("alice@SELV.TEST"));
    const QJsonObject body = QJsonDocument::fromJson(logins.at(0).body).object();
    QCOMPARE(body.value("auth").toString(), ServerAuthSamples::name(ServerAuthSamples::Kerberos));
    // The token is a credential too, so cleanup() must not find it in the log either.
    canaries << QString::fromLatin1(authorization.mid(10));
}

void TestTaskWorkplacesUpdate::reconnectQueue_data()
{
    // Both columns are bit masks. Of the reconnect values, 4 and 6 open workplaces and 2 does not,
    // so bit 0x4 decides. For roaming, 0x2 takes every workplace in use and 0x4 alone just those
    // without a viewer; 6 therefore acts like 2, and 1 opens nothing.
    QTest::addColumn<int>("reconnect");
    QTest::addColumn<int>("roaming");
    QTest::addColumn<bool>("background");
    QTest::addColumn<QStringList>("expectedEnables");

    // w1 in use without a viewer, w2 in use with a viewer, w3 free; the user chose SPICE on each
    QTest::newRow("reconnect 4, roaming 2: every workplace in use")
        << 0x4 << 0x2 << true << QStringList{"enable w1 t2", "enable w2 t2"};
    QTest::newRow("reconnect 4, roaming 4: in use without a viewer")
        << 0x4 << 0x4 << true << QStringList{"enable w1 t2"};
    QTest::newRow("reconnect 6, roaming 6")
        << 0x6 << 0x6 << true << QStringList{"enable w1 t2", "enable w2 t2"};
    QTest::newRow("reconnect 2 only: nothing") << 0x2 << 0x6 << true << QStringList{};
    QTest::newRow("roaming 1: nothing") << 0x4 << 0x1 << true << QStringList{};
    // The same masks as in the first row, so the launch alone accounts for the empty result.
    QTest::newRow("at a launch: nothing") << 0x4 << 0x2 << false << QStringList{};
}

void TestTaskWorkplacesUpdate::reconnectQueue()
{
    QFETCH(int, reconnect);
    QFETCH(int, roaming);
    QFETCH(bool, background);
    QFETCH(QStringList, expectedEnables);

    Server *server = makeServer(ServerAuthSamples::Password);
    const QByteArray list = "[" + record("w1", true, false) + "," + record("w2", true, true) + ","
                            + record("w3", false, false) + "]";
    // the model knows the workplaces already, with the transport the user chose
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json(list), "GET");
    // Runs before the reconnect masks are set, so it fills the model without opening anything.
    QVERIFY(run(server, true, false, false, {}).finished);
    QCOMPARE(server->getWorkplaces().size(), 3);
    // Index 1 is the second transport of record(), t2, which is why the rows expect "enable w1 t2"
    // and not t1.
    for (Workplace *workplace : server->getWorkplaces())
        workplace->setSelectedTransport(1);
    // Forgets the first run's requests, so that requestNames() below covers the second run only.
    broker.clearRequests();
    server->setSessionReconnect(reconnect);
    server->setSessionRoaming(roaming);

    // each enable is held until the next would start, to see that they run one after another
    QStringList runningAtEnable;
    // The handle is kept because the lambda refers to local variables while its context, the test
    // object, outlives this function.
    QMetaObject::Connection watch =
        connect(&broker, &TestBroker::requestReceived, this, [&](const TestRequest &request) {
            if (!request.path.contains("/enable/"))
                return;
            // Collected at the moment an enable arrives; two ids joined by a comma would mean that
            // two connections were running at once.
            QStringList running;
            for (Workplace *w : server->getWorkplaces()) {
                TaskWorkplaceConnect *task = w->getConnection()->getTaskWorkplaceConnect();
                if (task && task->isRunning())
                    running.append(w->getId());
            }
            runningAtEnable.append(running.join(QLatin1Char(',')));
        });
    profile->answer(SelvarineRestApi::Enable, TestReply::json(R"({"ticket":"T","scrambler":"S"})"));

    const Outcome outcome = run(server, background, !background, false, {});
    // Has to happen before the locals captured by the watch go out of scope.
    disconnect(watch);
    QCOMPARE(outcome.result, 1);
    // The order counts as well: workplaces are opened in the order of the list.
    QCOMPARE(requestNames().filter(QRegularExpression("^enable ")), expectedEnables);
    QCOMPARE(outcome.finishedTexts, QStringList{""});
    // The log also covers the first run, so this confirms that nothing was queued there.
    QCOMPARE(log->linesContaining(QStringLiteral("Add reconnect to [")).size(),
             expectedEnables.size());
    for (const QString &running : runningAtEnable)
        QVERIFY2(!running.contains(QLatin1Char(',')), qPrintable(running));
}

void TestTaskWorkplacesUpdate::queuedWorkplaceRemovedBeforeItsTurn()
{
    Server *server = makeServer(ServerAuthSamples::Password);
    // Masks under which every workplace in use is queued, so all three records qualify.
    server->setSessionReconnect(0x4);
    server->setSessionRoaming(0x2);
    const QByteArray both = "[" + record("w1", true, false) + "," + record("w2", true, false) + ","
                            + record("w3", true, false, "[]") + "]";
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json(both), "GET");
    TestReply slow = TestReply::json(R"({"ticket":"T","scrambler":"S"})");
    // Keeps w1 open for a while after the model has been emptied.
    slow.delayMs = 300;
    profile->answer(SelvarineRestApi::Enable, slow);

    // w2 leaves the model while w1 is being opened; w3 has no transport and ends the queue
    connect(&broker, &TestBroker::requestReceived, this, [server](const TestRequest &request) {
        // Empties the whole model, w1 included, while the queue still has entries to work through.
        if (request.path.contains("/enable/w1/"))
            server->setWorkplaces({});
    });
    const Outcome outcome = run(server, true, false, false, {});
    QCOMPARE(outcome.result, 1);
    // No transport was chosen here, so the first one, t1, is used. The queue passes over the
    // removed workplaces, and the refresh still ends with 1.
    QCOMPARE(requestNames().filter(QRegularExpression("^enable ")), QStringList{"enable w1 t1"});
    QCOMPARE(outcome.finishedTexts, QStringList{""});
    // Removes the connections received by the test object; the one from makeServer() has the
    // server as its receiver and stays.
    disconnect(&broker, &TestBroker::requestReceived, this, nullptr);
}

void TestTaskWorkplacesUpdate::lastAggregatorFollowsReplies()
{
    Server *server = makeServer(ServerAuthSamples::Password);
    server->getConnection()->setLastAggregator(QStringLiteral("agg-1"));
    profile->answer(SelvarineRestApi::Workplaces,
                    QList<TestReply>{TestReply::withStatus(403).header("Last-Aggregator", "agg-2"),
                                     TestReply::json("[]")},
                    "GET");
    // The chain is agg-1 sent with the first list, agg-2 from its refusal, then agg-3 from the
    // login, which the second list must send.
    profile->answer(SelvarineRestApi::Login,
                    session(NewToken.toUtf8(), "g-1").header("Last-Aggregator", "agg-3"));
    QCOMPARE(run(server, true, false, false, {}).result, 1);
    const QList<TestRequest> lists = profile->requestsFor(SelvarineRestApi::Workplaces);
    QCOMPARE(lists.size(), 2);
    QCOMPARE(lists.at(0).header("Last-Aggregator"), QByteArray("agg-1"));
    QCOMPARE(lists.at(1).header("Last-Aggregator"), QByteArray("agg-3"));
    QCOMPARE(server->getConnection()->getLastAggregator(), QStringLiteral("agg-3"));
    // agg-2 never reaches a list request, so the log is what shows that a refused reply updates
    // the value too.
    QCOMPARE(log->linesContaining("Aggregator changed from [agg-1] to [agg-2]").size(), 1);
}

void TestTaskWorkplacesUpdate::serverRemovedWhileListed()
{
    Server *server = makeServer(ServerAuthSamples::Password);
    TestReply slow = TestReply::json(twoWorkplaces);
    // Leaves time to remove the server while the list is still being waited for.
    slow.delayMs = 500;
    profile->answer(SelvarineRestApi::Workplaces, slow, "GET");
    // Started as a launch, since a background refresh shows no busy dialog to be cleaned up.
    QPointer<TaskWorkplacesUpdate> task = new TaskWorkplacesUpdate({server, false, true});
    QSignalSpy finished(task.data(), &Task::finished);
    QSignalSpy updateFinished(task.data(), &TaskWorkplacesUpdate::updateFinished);
    task->execute();
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QVERIFY(registry->removeServer(server));
    QTRY_COMPARE(finished.count(), 1);
    // 0 marks an end brought about by the server's removal, unlike 101 for a cancel by the user.
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QVERIFY(busy.waitForDeleted());
    // The task deletes itself after finishing; the spies keep what they recorded and can still be
    // read.
    QTRY_VERIFY(task.isNull());
}

int main(int argc, char **argv)
{
    // No session bus: no notification service answers, so the balloon is Qt's own widget.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/slvn-no-bus");
    // Used instead of QTEST_MAIN, as the X server must be up before a QApplication can connect to
    // it. The bus address is set before this call so that it is already in the environment when
    // the application starts.
    return slvnRunXvfbTest<TestTaskWorkplacesUpdate>(argc, argv);
}

#include "tst_taskworkplacesupdate.moc"
