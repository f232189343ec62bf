/*
 * Drives the preparation half of a workplace connection against a scripted broker and checks the
 * requests, steps, dialogs and session values that result, from the enable call up to the viewer
 * search or the request for connection information. A test queues broker replies on the fixture's
 * profile, sets up the session, runs a TaskWorkplaceConnect, answers its boxes through
 * DialogDriver and then reads the request list and the log. Replies and signal handlers have to be
 * in place before the task runs. Tests of a single step write the task's private data and hand the
 * fixture a step list of their own. The fixture is new for each row, while the settings file and
 * the viewer factory's record are shared and reset in cleanup().
 */
#include "brokersamples.h"
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "connectfixture.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "remoteviewer.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "server.h"
#include "serverauthsamples.h"
#include "serverconnection.h"
#include "settings.h"
#include "settingsfile.h"
#include "taskpreconnectioninfoheartbeat.h"
#include "testkdc.h"
#include "testviewers.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <limits>

using namespace BrokerSamples;

using Step = TaskWorkplaceConnect::Step;

namespace {

// Opens the task's private data to the tests, which preset values such as ticket, ursi or
// retrySecondMs before the run and read gusid or heartbeatTask from signal handlers while the task
// is alive. The pointer belongs to the task and must not be kept past its end.
TaskWorkplaceConnectPrivate *privateOf(TaskWorkplaceConnect *task)
{
    return TaskWorkplaceConnectPrivate::get(task);
}

// Nested maps become nested objects, which is how preconnection() gets its connection_info. The
// compact form carries no line breaks or padding.
QByteArray json(const QVariantMap &map)
{
    return QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact);
}

// Both values are pasted into the JSON text without escaping, so they must hold no quotes or
// backslashes. The default call gives {"ticket":"tk-1","scrambler":"sc-1"}, and roadChoice() later
// looks for that tk-1 at the end of the pre-connection path.
TestReply enabled(const QByteArray &ticket = "tk-1", const QByteArray &scrambler = "sc-1")
{
    return TestReply::json(R"({"ticket":")" + ticket + R"(","scrambler":")" + scrambler + R"("})");
}

// The status goes out twice, as the reply's status and inside the body: refused(401, "Token
// expired") sends {"status_code":401,"detail":"Token expired"} with 401. The detail is the text
// the error boxes are compared with, and it is not escaped here either. TestReply::withStatus() is
// the counterpart without such a text, for which the boxes show the connection error instead.
TestReply refused(int status, const QByteArray &detail)
{
    return TestReply::json(R"({"status_code":)" + QByteArray::number(status) + R"(,"detail":")"
                               + detail + R"("})",
                           status);
}

// One state of the broker-side enable task.
TestReply asyncState(const QByteArray &status, const QByteArray &message, int delay,
                     const QByteArray &ticket = QByteArray(),
                     const QByteArray &scrambler = QByteArray())
{
    // The uuid names the broker's task, and asyncEnable() checks that a poll path ends with this
    // etask-1. The service and transport are the ids that the creation request has to post.
    QVariantMap state{{"uuid", "etask-1"}, {"status", status}, {"message", QString(message)},
                      {"delay", delay},    {"service", "w1"},  {"transport", "tr-1"}};
    // An empty ticket or scrambler is left out of the object instead of being sent as an empty
    // string. A row can so send a ticket alone while the status is still "running", and the client
    // has to go on polling all the same.
    if (!ticket.isEmpty())
        state.insert("ticket", QString(ticket));
    if (!scrambler.isEmpty())
        state.insert("scrambler", QString(scrambler));
    // The creation and the polls are both answered with 201, so a client that took 200 alone for
    // success would fail these rows. A "failed" state is sent with 201 too: the failure is told by
    // the status field, not by the reply's status.
    return TestReply::json(json(state), 201);
}

// The pre-connection information of a broker from 6.1: protocol, session ids and the parts
// the prompt decision reads.
TestReply preconnection(const QString &protocol, const QVariantMap &connectionInfo = {},
                        const QVariantMap &extra = {})
{
    // The client stores suid as its gusid and uizr as its ursi; sessionIds() relies on these two
    // fixed values, gusid-1 and ursi-1, as "the broker's ids".
    QVariantMap reply{{"protocol", protocol}, {"suid", "gusid-1"}, {"uizr", "ursi-1"}};
    // An empty map leaves the key out altogether, which is how the rows for broker 5.0 and
    // workplace API 4.1 get a reply without connection information.
    if (!connectionInfo.isEmpty())
        reply.insert("connection_info", connectionInfo);
    // Extras go in last, so an extra named like one of the keys above would replace it. The tests
    // use this for "retryable" and "ticket".
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        reply.insert(it.key(), it.value());
    return TestReply::json(json(reply));
}

// The broker's client settings, with `more` keys after the two it always sends.
QByteArray brokerSettings(const QByteArray &more)
{
    // A non-empty `more` has to start with its own comma, since it is placed right behind the
    // second key: R"(,"clientReconnectionAttempts":3)" gives a valid object, and an empty string
    // does as well.
    return R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true)" + more + "}";
}

// Follows the road of one task: each step as it starts, with the steps still queued then, and
// ends the task at the first step of `stops` that comes after the pre-connection information.
struct Road
{
    // The handler captures `this`, so a Road must not be copied or moved after construction and
    // has to outlive the last step of its task. The tests keep it on the stack and wait for the
    // task to finish before it goes out of scope. It must also be built before the task runs, or
    // the first steps are missed.
    Road(TaskWorkplaceConnect *task, const QList<int> &stops)
        : stops(stops)
    {
        // The task is the context object, so the connection ends with it. The handler runs inside
        // the emission, which is why getSteps() below still shows the queue as it stands when the
        // step starts.
        QObject::connect(task, &Task::stepStarting, task, [this, task](int step) {
            started.append(step);
            if (step == Step::RequestPreconnectionInfo)
                preconnectionStarted = true;
            // Three conditions guard the stop: the pre-connection information was requested, no
            // stop was taken yet, and the step is in the list. So a listed step that runs earlier
            // does not end the road. `this->` is needed because plain `stops` would name the
            // constructor's parameter, which the lambda does not capture.
            if (preconnectionStarted && stopped < 0 && step != Step::RequestPreconnectionInfo
                && this->stops.contains(step)) {
                // The queue is recorded before terminate(), so the ending of the task cannot
                // change what is compared. The current step is no longer in getSteps() and is put
                // in front by hand; an expected road therefore begins with the step it stopped at.
                stopped = step;
                atStop = QList<int>{step} + task->getSteps();
                task->terminate(Task::Unknown);
            }
        });
    }

    // Step numbers, any of which may end the road once the pre-connection information was
    // requested.
    QList<int> stops;
    // Holds the steps from the beginning, the one that stopped the road included; failure messages
    // print it to show how far the task came.
    QList<int> started;
    bool preconnectionStarted = false;
    // Stays -1 when the road ended by itself, for example through an error box, so tests check for
    // 0 or more before they trust atStop.
    int stopped = -1;
    QList<int> atStop;
};

// The steps that the issue of this task does not build: a road test ends there.
const QList<int> laterSteps{Step::FindExecutable, Step::PreconnectionInfoHeartbeatStart,
                            Step::RequestConnectionInfo, Step::RequestTransportData};

// Comparing names instead of numbers makes a failed comparison readable.
QStringList names(const QList<int> &steps)
{
    return ConnectFixture::stepNames(steps);
}

// "GET enable" and the like: the method and the call of each request, in order.
QStringList calls(const ConnectFixture &fixture)
{
    // The first entry found in the path wins, so the order counts if a path could match two of
    // them. "/enable/" keeps its closing slash so that it does not match "/enable_async/etask-1".
    // Creation and poll share the name enable_async and are told apart by the method: POST
    // creates, GET polls.
    static const QList<QPair<QString, QString>> paths{
        {"/enable_async", "enable_async"},
        {"/enable/", "enable"},
        {"/login", "login"},
        {"/logout", "logout"},
        {"/preconnectionInfo/", "preconnectionInfo"},
        {"/component_info/", "component_info"},
        {"/settings", "settings"},
        {"/discover", "discover"},
    };
    // A path that matches no entry stays in the list in full, so an unforeseen request breaks the
    // comparison and shows itself in the message.
    QStringList result;
    for (const TestRequest &request : fixture.broker.requests()) {
        QString name = QString::fromLatin1(request.path);
        for (const auto &path : paths) {
            if (request.path.contains(path.first.toLatin1())) {
                name = path.second;
                break;
            }
        }
        result.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + name);
    }
    return result;
}

// Searches from the end, so after a repeated call the newest one is returned. With no match the
// result is a default TestRequest; callers then fail on its path or header instead of reading past
// the list.
TestRequest lastRequestTo(const ConnectFixture &fixture, const QByteArray &part)
{
    const QList<TestRequest> all = fixture.broker.requests();
    for (int i = all.size() - 1; i >= 0; --i) {
        if (all.at(i).path.contains(part))
            return all.at(i);
    }
    return TestRequest();
}

} // namespace

// Qt Test runs the private slots as tests and finds the rows of a test by the same name with
// "_data" added, so both have to be renamed together. Rows do not build on each other: what one
// leaves behind in shared state is removed in cleanup().
class TestWorkplaceConnectPreparation : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void syncEnable_data();
    void syncEnable();
    void asyncEnable_data();
    void asyncEnable();
    void asyncRefusedWithoutSilentRelogin();
    void reloginWithoutToken_data();
    void reloginWithoutToken();
    void kerberosRelogin();

    void roadChoice_data();
    void roadChoice();
    void urlSettings_data();
    void urlSettings();
    void urlSettingsFailure_data();
    void urlSettingsFailure();
    void preconnectionRetryable();
    void preconnectionErrors_data();
    void preconnectionErrors();
    void sessionIds_data();
    void sessionIds();
    void ticketOfTheReply();

    void heartbeatCount_data();
    void heartbeatCount();
    void heartbeatStart_data();
    void heartbeatStart();
    void interruptWaitsForTheBeatInFlight();
    void heartbeatAroundComponentReport();
    void componentReportWithoutViewer();
    void retryDelayGuard_data();
    void retryDelayGuard();
    void asyncDelayOfDays();

    void cancelAtAnyMoment_data();
    void cancelAtAnyMoment();

private:
    // Lives as long as the test object, so settings written by one row would reach the following
    // ones if cleanup() did not empty the file.
    SettingsFile settingsFile;
};

// Qt Test calls this after each row, a failed one included.
void TestWorkplaceConnectPreparation::cleanup()
{
    // roadChoice() compares the factory's whole record of created viewers, so entries of an
    // earlier row would break it.
    TestViewerFactory::clear();
    // Empty content brings back the defaults; heartbeatCount() is the test that writes a value
    // here.
    QVERIFY(settingsFile.write(QByteArray()));
}

// ---------------------------------------------------------------------------------------------
// Enable and silent re-login

void TestWorkplaceConnectPreparation::syncEnable_data()
{
    // The replies are handed out in this order, one for each enable request of the row.
    QTest::addColumn<QList<TestReply>>("enableReplies");
    // This is both the order and the exact number of requests: the test compares the list and then
    // the broker's total count.
    QTest::addColumn<QStringList>("expectedCalls");
    // each cycle of the box: the button to press; empty: no box
    QTest::addColumn<QList<int>>("answers");
    // One text serves the whole row, so a row with several boxes would need the same text in all
    // of them.
    QTest::addColumn<QString>("boxText");
    // -1: reaches the pre-connection information
    QTest::addColumn<int>("result");

    const QList<int> none;
    QTest::newRow("success") << QList<TestReply>{enabled()} << QStringList{"GET enable"} << none
                             << "" << -1;
    // One refusal for an expired session is repaired without asking the user: the client logs in
    // again with what the session holds and repeats the enable.
    QTest::newRow("401 once: silent re-login")
        << QList<TestReply>{refused(401, "Token expired"), enabled()}
        << QStringList{"GET enable", "POST login", "GET enable"} << none << "" << -1;
    // 403 takes the same road as 401.
    QTest::newRow("403 once: silent re-login")
        << QList<TestReply>{refused(403, "Forbidden"), enabled()}
        << QStringList{"GET enable", "POST login", "GET enable"} << none << "" << -1;
    // The first 401 leads to the silent login, the second to the box. Retry then starts afresh and
    // logs in again before the third enable, which makes three enables and two logins in all.
    QTest::newRow("401 twice, Retry")
        << QList<TestReply>{refused(401, "Token expired"), refused(401, "Token expired again"),
                            enabled()}
        << QStringList{"GET enable", "POST login", "GET enable", "POST login", "GET enable"}
        << QList<int>{QDialogButtonBox::Retry} << "Token expired again" << -1;
    // Cancel ends the task with 101 right after the second refusal, so the second login of the row
    // above does not happen.
    QTest::newRow("401 twice, Cancel")
        << QList<TestReply>{refused(401, "Token expired"), refused(401, "Token expired again")}
        << QStringList{"GET enable", "POST login", "GET enable"}
        << QList<int>{QDialogButtonBox::Cancel} << "Token expired again" << 101;
    // A 502 says nothing about the session, so no login comes between the two enables. The user
    // decides at once, and the text is the connection error because the reply has no detail.
    QTest::newRow("server error, Retry")
        << QList<TestReply>{TestReply::withStatus(502), enabled()}
        << QStringList{"GET enable", "GET enable"} << QList<int>{QDialogButtonBox::Retry}
        << "Connection error: 502 - Bad Gateway." << -1;
    // A refusal that a repetition would not change offers OK alone and ends with 100, unlike the
    // 101 after Cancel.
    QTest::newRow("broker refuses")
        << QList<TestReply>{refused(404, "Workplace is not available")} << QStringList{"GET enable"}
        << QList<int>{QDialogButtonBox::Ok} << "Workplace is not available" << 100;
}

void TestWorkplaceConnectPreparation::syncEnable()
{
    QFETCH(QList<TestReply>, enableReplies);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QList<int>, answers);
    QFETCH(QString, boxText);
    QFETCH(int, result);

    // With 6.1 the client enables through GET enable; the 7.0 fixtures further down begin with
    // POST enable_async instead.
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // The enable replies are a list consumed request by request. The one login reply serves all
    // logins of a row, so the new session is the same after the first and the second.
    fixture.profile->answer(SelvarineRestApi::Enable, enableReplies);
    fixture.profile->answer(SelvarineRestApi::Login, session("canary-token-2f71", "gusid-2"));
    ServerConnection *connection = fixture.server->getConnection();
    // The kind of authenticator decides whether a silent login is possible at all: the password
    // one allows it, while asyncRefusedWithoutSilentRelogin() shows the web one going straight to
    // a box.
    connection->setAuth(ServerAuthSamples::make(ServerAuthSamples::Password));
    connection->setAuthName(QStringLiteral("Password"));

    // Built before the session id changes and run after it. A task that copied the id in its
    // constructor would send the old one, and the header check below would catch it.
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    // another connection of the session renewed its id meanwhile
    connection->setGUSID(QStringLiteral("gusid-renewed"));
    fixture.run(task, Step::RequestPreconnectionInfo);

    // The boxes come one after another, each needing its click before the task goes on; a row with
    // an empty list goes straight to the wait for the end.
    for (int answer : answers) {
        DialogDriver box = DialogDriver::waitForMessageBox();
        QVERIFY2(box.isValid(), qPrintable(fixture.openDialogs().join('\n')));
        QCOMPARE(box.text(), boxText);
        QCOMPARE(box.title(), QStringLiteral("Desk"));
        QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
        const QList<int> ok{QDialogButtonBox::Ok};
        const QList<int> retryCancel{QDialogButtonBox::Retry, QDialogButtonBox::Cancel};
        // The button to press also tells which set to expect: OK stands alone, while Retry and
        // Cancel appear together whichever of them is clicked.
        QCOMPARE(box.buttons(), answer == QDialogButtonBox::Ok ? ok : retryCancel);
        QCOMPARE(box.dialog()->parentWidget(), fixture.shell.mainWindow());
        QVERIFY(box.click(answer));
    }
    QVERIFY(fixture.waitForFinished());
    // The prefix is compared first because it gives the clearer message on a wrong order; the
    // count below then rules out requests after the expected ones.
    QCOMPARE(calls(fixture).mid(0, expectedCalls.size()), expectedCalls);
    if (result < 0) {
        QVERIFY2(fixture.reachedStop(), qPrintable(names(fixture.stepsStarted()).join(' ')));
        QCOMPARE(fixture.broker.requestCount(), expectedCalls.size());
    } else {
        QCOMPARE(fixture.result(), result);
        QCOMPARE(fixture.broker.requestCount(), expectedCalls.size());
    }
    // Polled, since a clicked box may need a few turns of the event loop before it is gone.
    QTRY_VERIFY2(fixture.openDialogs().isEmpty(), qPrintable(fixture.openDialogs().join('\n')));

    // every enable carries the session as it is when the enable starts
    const QList<TestRequest> enables = fixture.profile->requestsFor(SelvarineRestApi::Enable);
    // Keeps first() below from being called on an empty list.
    QVERIFY(!enables.isEmpty());
    // Both ids have to end up in the path, the workplace's and the transport's, each in place of
    // its marker.
    QCOMPARE(enables.first().path,
             fixture.profile
                 ->pathOf(SelvarineRestApi::Enable,
                          {{"___WORKPLACE_ID___", "w1"}, {"___TRANSPORT_ID___", "tr-1"}})
                 .toLatin1());
    // This is the token the fixture's session starts with. The login hands out another one, so a
    // request sent with outdated values can be told from one with the new session.
    QCOMPARE(enables.first().header("X-Auth-Token"), QByteArray("canary-token-93ab"));
    QCOMPARE(enables.first().header("X-SLVN-GUSID"), QByteArray("gusid-renewed"));
    // The loop below starts at 1 because the first enable went out before any login. It does
    // nothing when no login took place, as in the 502 row, where the second enable rightly carries
    // the first session. In the "401 twice, Retry" row it checks the enables 1 and 2.
    const QList<TestRequest> logins = fixture.profile->requestsFor(SelvarineRestApi::Login);
    // after a re-login, those of the new session
    for (int i = 1; i < enables.size() && !logins.isEmpty(); ++i) {
        QCOMPARE(enables.at(i).header("X-Auth-Token"), QByteArray("canary-token-2f71"));
        QCOMPARE(enables.at(i).header("X-SLVN-GUSID"), QByteArray("gusid-2"));
    }
    // The silent login has to use the credentials kept in the session, since no dialog asked for
    // them.
    for (const TestRequest &login : logins) {
        const QVariantMap body = QJsonDocument::fromJson(login.body).toVariant().toMap();
        QCOMPARE(body.value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(body.value("password").toString(), QStringLiteral("canary-pw-5c1e"));
    }
    // The new session is written back to the server connection that other tasks share, not just
    // used for the repeated enable.
    if (!logins.isEmpty()) {
        QCOMPARE(connection->getToken(), QStringLiteral("canary-token-2f71"));
        QCOMPARE(connection->getGUSID(), QStringLiteral("gusid-2"));
    }
    // The distinctive values make a leak easy to find: neither the old token, the new one nor the
    // password may appear in the client's log.
    const QStringList leaks =
        fixture.log->leakedSecrets({"canary-token-93ab", "canary-token-2f71", "canary-pw-5c1e"});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
}

void TestWorkplaceConnectPreparation::asyncEnable_data()
{
    // The first reply answers the creation; those after it answer polls, or a second creation
    // where a login came between.
    QTest::addColumn<QList<TestReply>>("asyncReplies");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<QString>("boxText");
    // -1: reaches the pre-connection information
    QTest::addColumn<int>("result");

    // A state that is "done" is used at once. Its delay of 1 s is not waited for and no poll
    // follows.
    QTest::newRow("ready at once") << QList<TestReply>{asyncState("done", "", 1, "tk-a", "sc-a")}
                                   << QStringList{"POST enable_async"} << "" << -1;
    // Two polls follow the creation. The second state already carries a ticket, but the status
    // decides, so the client waits and asks once more until "done".
    QTest::newRow("running, then ready")
        << QList<TestReply>{asyncState("running", "Starting the desktop", 1),
                            asyncState("running", "Almost there", 1, "tk-a"),
                            asyncState("done", "", 1, "tk-a", "sc-a")}
        << QStringList{"POST enable_async", "GET enable_async", "GET enable_async"} << "" << -1;
    // 404 means different things by place. On the creation the call itself is unknown to the
    // broker, so the client falls back to GET enable and no box appears.
    QTest::newRow("404 on the creation: synchronous from then on")
        << QList<TestReply>{TestReply::withStatus(404)}
        << QStringList{"POST enable_async", "GET enable"} << "" << -1;
    // On a poll the call is known to exist, so 404 concerns this broker task: the client shows the
    // broker's text and ends with 100 instead of falling back.
    QTest::newRow("404 on a poll")
        << QList<TestReply>{asyncState("running", "Starting the desktop", 1),
                            refused(404, "No such task")}
        << QStringList{"POST enable_async", "GET enable_async"} << "No such task" << 100;
    QTest::newRow("failed") << QList<TestReply>{asyncState("failed", "No capacity left", 1)}
                            << QStringList{"POST enable_async"} << "No capacity left" << 100;
    // The refused creation made no broker task to poll, so after the login the client posts a new
    // one instead of sending a GET.
    QTest::newRow("401 once: silent re-login, a new broker task")
        << QList<TestReply>{refused(401, "Token expired"),
                            asyncState("done", "", 1, "tk-a", "sc-a")}
        << QStringList{"POST enable_async", "POST login", "POST enable_async"} << "" << -1;
}

void TestWorkplaceConnectPreparation::asyncEnable()
{
    QFETCH(QList<TestReply>, asyncReplies);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QString, boxText);
    QFETCH(int, result);

    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::EnableAsync, asyncReplies);
    // The synchronous reply has a ticket of its own, tk-s, so the ticket the task ends up with
    // tells which of the two roads delivered it.
    fixture.profile->answer(SelvarineRestApi::Enable, enabled("tk-s", "sc-s"));
    fixture.profile->answer(SelvarineRestApi::Login, session("canary-token-2f71", "gusid-2"));
    fixture.server->getConnection()->setAuth(ServerAuthSamples::make(ServerAuthSamples::Password));

    // Collects the texts of the busy dialog as they change; neighbouring repeats are dropped. The
    // timer fires while the waits below run the event loop. With a broker delay of 1 s and a
    // sample each 20 ms, a text is seen about 50 times, so a short hiccup does not lose it.
    QStringList busyTexts;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&busyTexts] {
        for (Dialog *dialog : DialogDriver::findAll("OperationDialog")) {
            const QString text = DialogDriver(dialog).text();
            if (busyTexts.isEmpty() || busyTexts.last() != text)
                busyTexts.append(text);
        }
    });
    sampler.start(20);

    TaskWorkplaceConnect *task = fixture.start(fixture.transport(), Step::RequestPreconnectionInfo);
    // Turns null when the task is deleted, which may happen before the ticket is read below.
    const QPointer<TaskWorkplaceConnect> alive(task);
    if (!boxText.isEmpty()) {
        // In the poll row the failing answer comes after a delay of 1 s, so this wait has to be
        // clearly longer than that.
        DialogDriver box = DialogDriver::waitForMessageBox(8000);
        QVERIFY2(box.isValid(), qPrintable(fixture.openDialogs().join('\n')));
        QCOMPARE(box.text(), boxText);
        QCOMPARE(box.informativeText(), QString());
        QCOMPARE(box.buttons(), QList<int>{QDialogButtonBox::Ok});
        // The busy dialog must have made way by the time the error box asks for a click.
        QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
        QVERIFY(box.click(QDialogButtonBox::Ok));
    }
    QVERIFY(fixture.waitForFinished());
    sampler.stop();
    QCOMPARE(calls(fixture), expectedCalls);
    if (result < 0) {
        QVERIFY(fixture.reachedStop());
        // The last expected call tells the road taken: GET enable means the fallback, and with it
        // the ticket tk-s.
        const bool sync = expectedCalls.last() == QLatin1String("GET enable");
        // If the task is gone already, the empty string makes the comparison fail instead of a
        // null pointer being followed.
        QCOMPARE(alive ? alive->getTicket() : QString(),
                 sync ? QStringLiteral("tk-s") : QStringLiteral("tk-a"));
    } else {
        QCOMPARE(fixture.result(), result);
    }

    // Starts at 1 because each poll is measured against the request before it. The closing slash
    // in the filter picks polls alone; the path of a creation ends at "/enable_async".
    const QList<TestRequest> requests = fixture.broker.requests();
    for (int i = 1; i < requests.size(); ++i) {
        if (!requests.at(i).path.contains("/enable_async/"))
            continue;
        // each poll asks for the broker's task, after the delay the broker named
        QVERIFY(requests.at(i).path.endsWith("/enable_async/etask-1"));
        // The broker asked for 1 s. The limit of 950 ms leaves 50 ms for timing differences but
        // still catches a poll sent at once.
        QVERIFY2(
            requests.at(i).elapsedMs - requests.at(i - 1).elapsedMs >= 950,
            qPrintable(QString::number(requests.at(i).elapsedMs - requests.at(i - 1).elapsedMs)));
    }
    // Two polls occur in the "running, then ready" row alone. There the broker's messages must
    // have reached the busy dialog, and both waits must be in the log.
    if (expectedCalls.count("GET enable_async") == 2) {
        QVERIFY2(busyTexts.contains("Starting the desktop") && busyTexts.contains("Almost there"),
                 qPrintable(busyTexts.join('|')));
        QCOMPARE(fixture.log->linesContaining("Wait 1 s").size(), 2);
    }
    // The fallback logs twice, once when the 404 arrives and once when the forced synchronous road
    // is taken. More than one of either would mean that enable_async was tried or skipped
    // repeatedly.
    if (expectedCalls.contains("GET enable")) {
        QCOMPARE(fixture.log->linesContaining("enable_async not found. Force enable.").size(), 1);
        QCOMPARE(fixture.log->linesContaining("enable_async supported but force enable").size(), 1);
    }
    // the creation posts what to enable; a re-login makes the broker task anew
    for (const TestRequest &request : requests) {
        if (request.method == "POST" && request.path.endsWith("/enable_async")) {
            const QVariantMap body = QJsonDocument::fromJson(request.body).toVariant().toMap();
            QCOMPARE(body.value("service").toString(), QStringLiteral("w1"));
            QCOMPARE(body.value("transport").toString(), QStringLiteral("tr-1"));
        }
    }
    QTRY_VERIFY2(fixture.openDialogs().isEmpty(), qPrintable(fixture.openDialogs().join('\n')));
}

// With the web authenticator the client does not log in again behind the user's back: the 401 that
// asyncEnable() sees repaired is shown here as a plain refusal, and the call list stays at one
// request.
void TestWorkplaceConnectPreparation::asyncRefusedWithoutSilentRelogin()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::EnableAsync, refused(401, "Token expired"));
    fixture.server->getConnection()->setAuth(ServerAuthSamples::make(ServerAuthSamples::Web));
    fixture.start(fixture.transport());

    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), qPrintable(fixture.openDialogs().join('\n')));
    QCOMPARE(box.text(), QStringLiteral("Token expired"));
    QCOMPARE(box.buttons(), QList<int>{QDialogButtonBox::Ok});
    // Closing the window has to count like OK; the task ends with 100 and does not hang on an
    // unanswered box.
    box.closeWindow();
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), 100);
    QCOMPARE(calls(fixture), QStringList{"POST enable_async"});
}

void TestWorkplaceConnectPreparation::reloginWithoutToken_data()
{
    QTest::addColumn<TestReply>("loginReply");
    QTest::addColumn<QString>("text");
    // The smaller text below the main one; it takes the broker's detail and stays empty if there
    // is none.
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("errorLine");

    // The code "invalid credentials" is turned into the client's own sentence and the detail goes
    // below it. The log keeps the broker's wording, which is why the error line differs from the
    // box.
    QTest::newRow("broker's error") << TestReply::json(
        R"({"result":"error","error":"invalid credentials","detail":"Password expired"})")
                                    << "Invalid credentials."
                                    << "Password expired"
                                    << "Login Error: invalid credentials";
    // A text the client does not know is shown unchanged.
    QTest::newRow("broker's own text")
        << TestReply::json(R"({"result":"error","error":"Account locked","detail":""})")
        << "Account locked"
        << ""
        << "Login Error: Account locked";
    // "ok" without a token still counts as a failed login. The broker named no error, so the box
    // falls back to the standard sentence and no "Login Error" line is logged.
    QTest::newRow("no token") << TestReply::json(R"({"result":"ok","token":""})")
                              << "Invalid credentials."
                              << ""
                              << "";
}

void TestWorkplaceConnectPreparation::reloginWithoutToken()
{
    QFETCH(TestReply, loginReply);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QFETCH(QString, errorLine);

    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::Enable, refused(401, "Token expired"));
    fixture.profile->answer(SelvarineRestApi::Login, loginReply);
    ServerConnection *connection = fixture.server->getConnection();
    connection->setAuth(ServerAuthSamples::make(ServerAuthSamples::Password));
    TaskWorkplaceConnect *task = fixture.start(fixture.transport());
    // Both spies are attached while the task is under way. The signals they count follow the login
    // reply, which arrives during the wait below.
    QSignalSpy logouting(task, &TaskWorkplaceConnect::logouting);
    QSignalSpy sessionLogouting(connection, &ServerConnection::logouting);

    // The task ends without waiting for its box, unlike the boxes of syncEnable(), which have to
    // be clicked before the task can go on.
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), 100);
    // One failed login must log the session out once, with one signal from the task and one from
    // the connection; a second would make listeners react twice.
    QCOMPARE(logouting.count(), 1);
    QCOMPARE(sessionLogouting.count(), 1);
    // the box outlives the task that opened it
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Pending deletions were just carried out, so the finished task is gone. These 100 ms give a
    // box that depended on it time to vanish before it is looked for.
    QTest::qWait(100);
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "the box of the failed re-login did not stay open");
    QCOMPARE(box.text(), text);
    QCOMPARE(box.informativeText(), informative);
    QCOMPARE(box.title(), QStringLiteral("Desk"));
    QCOMPARE(box.buttons(), QList<int>{QDialogButtonBox::Ok});
    // The main window is the parent, not anything that belongs to the task, so the box can stay
    // after the task's end.
    QCOMPARE(box.dialog()->parentWidget(), fixture.shell.mainWindow());
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    QVERIFY(box.click(QDialogButtonBox::Ok));
    // With the task gone nothing else would clean up the box, so it has to delete itself after the
    // click.
    QVERIFY(box.waitForDeleted());

    // logged out without a logout request, since the token was gone already
    QCOMPARE(calls(fixture), QStringList({"GET enable", "POST login"}));
    // Token, session id and login name are all cleared on the client's side, although no request
    // told the broker.
    QCOMPARE(connection->getToken(), QString());
    QCOMPARE(connection->getGUSID(), QString());
    QCOMPARE(connection->getLogin(), QString());
    QCOMPARE(fixture.log->linesContaining("Relogin failed.").size(), 1);
    if (!errorLine.isEmpty())
        QCOMPARE(fixture.log->linesContaining(errorLine).size(), 1);
    else
        QVERIFY(fixture.log->linesContaining("Login Error").isEmpty());
}

// Checks that a silent re-login with Kerberos sends a real service ticket and no password. It
// needs a working KDC on the machine: if that does not start or alice gets no ticket, the test
// fails and is not skipped.
void TestWorkplaceConnectPreparation::kerberosRelogin()
{
    TestKdc kdc;
    QVERIFY2(kdc.start(), qPrintable("the throwaway KDC did not start: " + kdc.errorString()));
    // The client takes its identity from the ticket obtained here, so this has to happen before
    // the task runs.
    QVERIFY2(kdc.kinit("alice", TestKdc::AlicePassword), qPrintable(kdc.errorString()));

    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // the service ticket is for HTTP/localhost
    fixture.server->setUrl(QStringLiteral("localhost"));
    fixture.profile->answer(SelvarineRestApi::Enable, {refused(401, "Token expired"), enabled()});
    fixture.profile->answer(SelvarineRestApi::Login, session("canary-token-2f71", "gusid-2"));
    ServerConnection *connection = fixture.server->getConnection();
    connection->setAuth(ServerAuthSamples::make(ServerAuthSamples::Kerberos));
    connection->setAuthName(QStringLiteral("Kerberos"));
    fixture.start(fixture.transport(), Step::RequestPreconnectionInfo);
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    // The single POST login also shows that the Negotiate header came with the first attempt,
    // without a round in which the broker first asks for it.
    QCOMPARE(calls(fixture), QStringList({"GET enable", "POST login", "GET enable"}));

    const TestRequest login = lastRequestTo(fixture, "/login");
    const QByteArray authorization = login.header("Authorization");
    QVERIFY2(authorization.startsWith("Negotiate "), authorization.constData());
    // "Negotiate " with its space is 10 characters long, so mid(10) leaves the Base64 text of the
    // token.
    const QByteArray token = QByteArray::fromBase64(authorization.mid(10));
    QString error;
    // The token is accepted as a service would do it. Getting alice's principal back proves more
    // than the header's form: the ticket was issued to her and fits the service.
    QCOMPARE(TestKdc::acceptToken(token, &error), QStringLiteral("alice@SELV.TEST"));
    // The Kerberos token counts as a secret like the session tokens and must not be logged either,
    // in the very form it was sent.
    const QStringList leaks = fixture.log->leakedSecrets(
        {QString::fromLatin1(authorization.mid(10)), "canary-token-93ab", "canary-token-2f71"});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
}

// ---------------------------------------------------------------------------------------------
// Pre-connection information

void TestWorkplaceConnectPreparation::roadChoice_data()
{
    // 0 connects to a workplace chosen in the client, with its session; 1 starts from a connection
    // URL that brings its own ticket.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("version");
    // Empty means that the workplace follows the broker's version; a value gives it an older API
    // of its own.
    QTest::addColumn<QString>("workplaceApi");
    QTest::addColumn<QString>("transport");
    // the session's authenticator (mode 0); mode 1 reads it from the broker's reply
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QVariantMap>("connectionInfo");
    // The queue at the first of the later steps, that step included, as Road records it.
    QTest::addColumn<QStringList>("road");
    // The viewers the factory made, in order; empty where no own viewer takes part.
    QTest::addColumn<QStringList>("created");
    // Whether the pre-connection request asks for full_data=1.
    QTest::addColumn<bool>("fullData");

    const QString pw = QStringLiteral("canary-pw-5c1e");
    const QVariantMap bob{{"user", QVariantMap{{"name", "bob"}}}};
    const QStringList rdp{"TestViewerSelvarineRDP"};
    const QStringList spice{"TestViewerSelvarineSPICE"};
    // The two tails tell the roads apart: one asks the broker for connection information, the
    // other for transport data that is then parsed. Both contain FindExecutable after the answer,
    // so the viewer search in `report` is not the last one.
    const QStringList infoTail{"RequestConnectionInfo", "FindExecutable", "SSA", "SSO",
                               "RequestReconnect",      "OpenViewer"};
    const QStringList scriptTail{"RequestTransportData", "ParseTransportData", "FindExecutable",
                                 "RequestReconnect", "OpenViewer"};
    // What comes before either tail on a current broker: find the viewer, report it, then start
    // the heartbeat.
    const QStringList report{"FindExecutable", "SendComponentInfo",
                             "PreconnectionInfoHeartbeatStart"};
    // Sits between `report` and the tail, so the heartbeat is already started when the user is
    // asked and the connection information is requested after the answer.
    const QStringList prompt{"ShowPasswordDialog"};

    QTest::newRow("RDP, kept password") << 0 << "6.1"
                                        << ""
                                        << "RDPTransport" << int(ServerAuthSamples::Password) << pw
                                        << "" << bob << report + infoTail << rdp << true;
    // Differs from the row above in the empty password alone, which is what brings the prompt in.
    QTest::newRow("RDP, no password: prompt")
        << 0 << "6.1"
        << ""
        << "RDPTransport" << int(ServerAuthSamples::Password) << ""
        << "" << bob << report + prompt + infoTail << rdp << true;
    QTest::newRow("RDP, web login: prompt")
        << 0 << "6.1"
        << ""
        << "RDPTransport" << int(ServerAuthSamples::Web) << ""
        << "" << bob << report + prompt + infoTail << rdp << true;
    QTest::newRow("RDP, Kerberos: none") << 0 << "6.1"
                                         << ""
                                         << "RDPTransport" << int(ServerAuthSamples::Kerberos) << ""
                                         << "" << bob << report + infoTail << rdp << true;
    QTest::newRow("RDP, smart card without PIN: prompt")
        << 0 << "6.1"
        << ""
        << "RDPTransport" << int(ServerAuthSamples::Smartcard) << ""
        << "" << bob << report + prompt + infoTail << rdp << true;
    // The PIN takes the place of the password: with it known there is nothing left to ask.
    QTest::newRow("RDP, smart card with PIN: none")
        << 0 << "6.1"
        << ""
        << "RDPTransport" << int(ServerAuthSamples::Smartcard) << ""
        << "canary-pin-4411" << bob << report + infoTail << rdp << true;
    // Same card and same missing PIN as in the RDP prompt row, but this transport goes on without
    // asking.
    QTest::newRow("VOKA, smart card without PIN: none")
        << 0 << "6.1"
        << ""
        << "VOKATransport" << int(ServerAuthSamples::Smartcard) << ""
        << "" << bob << report + infoTail << spice << true;
    // No own viewer means nothing to find or report up front, so the first later step is the
    // heartbeat start and the created list stays empty.
    QTest::newRow("streaming, smart card, no single sign-on: none, no own viewer")
        << 0 << "6.1"
        << ""
        << "VendrixDirectTransport" << int(ServerAuthSamples::Smartcard) << ""
        << "" << bob << QStringList{"PreconnectionInfoHeartbeatStart"} + infoTail << QStringList()
        << true;
    QTest::newRow("SPICE: script road") << 0 << "6.1"
                                        << ""
                                        << "SPICETransport" << int(ServerAuthSamples::Password)
                                        << pw << "" << bob << report + scriptTail << rdp << true;
    QTest::newRow("own SPICE from 4.3: connection information")
        << 0 << "6.1"
        << ""
        << "SLVNSPICETransport" << int(ServerAuthSamples::Password) << pw << "" << bob
        << report + infoTail << spice << true;
    // Same broker and transport as the row above. The workplace's older API alone turns the road
    // to the script and drops the full data, so the workplace's version counts here and not the
    // broker's.
    QTest::newRow("own SPICE, workplace API 4.1: script road")
        << 0 << "6.1"
        << "4.1"
        << "SLVNSPICETransport" << int(ServerAuthSamples::Password) << pw << "" << QVariantMap()
        << report + scriptTail << spice << false;
    // The password is empty as in the prompt row, yet none is asked for: the reply of this version
    // has no data to decide on. The component report is missing from the queue too.
    QTest::newRow("broker 5.0: no prompt, no report, no full data")
        << 0 << "5.0"
        << ""
        << "RDPTransport" << int(ServerAuthSamples::Password) << ""
        << "" << QVariantMap()
        << QStringList{"FindExecutable", "PreconnectionInfoHeartbeatStart"} + infoTail << rdp
        << false;

    // With a URL there is no session to read the authenticator from, so the reply's "auth" object
    // supplies it. The variants below are changed copies; QVariantMap has value semantics, so the
    // base maps keep their content.
    const QVariantMap passwordAuth{
        {"authId", 1}, {"auth", "Password"}, {"authSmallName", "pw"}, {"type", "password"}};
    const QVariantMap rdpUser{{"user", QVariantMap{{"name", "carol"}}}, {"auth", passwordAuth}};
    QVariantMap kerberosAuth = passwordAuth;
    // The Kerberos variant changes both the type and the support flag in authMeta.
    kerberosAuth["type"] = "kerberos";
    kerberosAuth["authMeta"] = QVariantMap{{"kerberos_support", true}};
    QVariantMap kerberosUser = rdpUser;
    kerberosUser["auth"] = kerberosAuth;
    // The two maps differ in the policy value alone, "1" against "0". With the same transport this
    // flips the prompt on and off in the last two rows.
    QVariantMap ssoOn = rdpUser;
    ssoOn["policies"] = QVariantList{QVariantMap{{"type", "SSOEnabledPolicy"}, {"value", "1"}}};
    QVariantMap ssoOff = rdpUser;
    ssoOff["policies"] = QVariantList{QVariantMap{{"type", "SSOEnabledPolicy"}, {"value", "0"}}};
    QTest::newRow("URL, RDP: prompt") << 1 << "7.0"
                                      << ""
                                      << "RDPTransport" << 0 << ""
                                      << "" << rdpUser << report + prompt + infoTail << rdp << true;
    QTest::newRow("URL, RDP, Kerberos: none")
        << 1 << "7.0"
        << ""
        << "RDPTransport" << 0 << ""
        << "" << kerberosUser << report + infoTail << rdp << true;
    QTest::newRow("URL, own SPICE, single sign-on: prompt")
        << 1 << "7.0"
        << ""
        << "SLVNSPICETransport" << 0 << ""
        << "" << ssoOn << report + prompt + infoTail << spice << true;
    QTest::newRow("URL, own SPICE, no single sign-on: none")
        << 1 << "7.0"
        << ""
        << "SLVNSPICETransport" << 0 << ""
        << "" << ssoOff << report + infoTail << spice << true;
}

void TestWorkplaceConnectPreparation::roadChoice()
{
    QFETCH(int, mode);
    QFETCH(QString, version);
    QFETCH(QString, workplaceApi);
    QFETCH(QString, transport);
    QFETCH(int, auth);
    QFETCH(QString, password);
    QFETCH(QString, pin);
    QFETCH(QVariantMap, connectionInfo);
    QFETCH(QStringList, road);
    QFETCH(QStringList, created);
    QFETCH(bool, fullData);

    ConnectFixture fixture(version);
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // The replies are scripted for all rows alike; the version and the mode decide which of them
    // are really asked for.
    fixture.profile->answer(SelvarineRestApi::Enable, enabled());
    fixture.profile->answer(SelvarineRestApi::EnableAsync,
                            asyncState("done", "", 1, "tk-1", "sc-1"));
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo,
                            preconnection(transport, connectionInfo));
    fixture.profile->answer(SelvarineRestApi::AuthSettings, TestReply::json(brokerSettings("")));
    // a workplace of an older API version talks to the broker's older paths
    std::unique_ptr<BrokerProfile> older;
    // A second profile on the same broker answers the older paths below /vdi. It is held outside
    // the block so that it lives until the task has finished.
    if (!workplaceApi.isEmpty()) {
        older.reset(new BrokerProfile(&fixture.broker, workplaceApi, QStringLiteral("/vdi")));
        // The older API wraps the ticket in a "result" object with date and error beside it, where
        // enabled() sends it flat.
        older->answer(
            SelvarineRestApi::Enable,
            TestReply::json(
                R"({"date":1,"result":{"ticket":"tk-1","scrambler":"sc-1"},"error":""})"));
        older->answer(SelvarineRestApi::PreconnectionInfo,
                      preconnection(transport, connectionInfo));
    }
    const WorkplaceTransport chosen(QStringLiteral("tr-1"), QStringLiteral("T"), transport);
    fixture.setWorkplace({chosen}, workplaceApi);
    ServerConnection *connection = fixture.server->getConnection();
    connection->setAuth(ServerAuthSamples::make(ServerAuthSamples::Kind(auth)));
    // Set even when the row's value is empty: the fixture's session comes with a password, and the
    // prompt rows depend on it being gone.
    connection->setPassword(password);
    connection->setSmartcardPin(pin);

    // The URL names two API versions, 6.1 and 7.0, so the path check at the end can tell which one
    // was picked.
    auto *task = mode == 0 ? new TaskWorkplaceConnect({fixture.workplace(), chosen, false})
                           : new TaskWorkplaceConnect(fixture.urlParams({"6.1", "7.0"}));
    Road watch(task, laterSteps);
    fixture.run(task);
    QVERIFY(fixture.waitForFinished());
    // Without a stop the recorded queue would be empty and the next comparison unhelpful; the
    // message shows the steps taken and any dialog that blocked them.
    QVERIFY2(watch.stopped >= 0,
             qPrintable(names(watch.started).join(' ') + " | " + fixture.openDialogs().join('\n')));
    QCOMPARE(names(watch.atStop), road);
    QCOMPARE(TestViewerFactory::created(), created);

    const TestRequest request = lastRequestTo(fixture, "/preconnectionInfo/");
    // queryItemValue() returns an empty string for a parameter that is not there, so rows without
    // full data expect it to be left out.
    QCOMPARE(request.urlQuery().queryItemValue("full_data"), fullData ? QStringLiteral("1") : "");
    if (mode == 1) {
        // the URL's newest shared API version
        QVERIFY2(request.path.contains("/v7.0/"), request.target.constData());
        QVERIFY(request.path.endsWith("/url-ticket"));
    } else {
        // In this mode the ticket in the path is the one handed out by the enable.
        QVERIFY(request.path.endsWith("/tk-1"));
    }
}

void TestWorkplaceConnectPreparation::urlSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    // The number of reconnection attempts the task works with once the settings were read.
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("ownViewerForRdp");

    // The own-viewer setting comes as the string "4" and has to arrive as the number 4.
    QTest::newRow("attempts given") << brokerSettings(
        R"(,"clientReconnectionAttempts":3,"clientUseSelvarineViewerForRdpConnection":"4")")
                                    << 3 << 4;
    // Zero is a real value meaning no attempts; it must not be mistaken for "not given", which
    // would leave 5.
    QTest::newRow("zero attempts count")
        << brokerSettings(R"(,"clientReconnectionAttempts":0)") << 0 << 0;
    // A negative number is ignored, so the default of 5 attempts stays.
    QTest::newRow("negative keeps the default")
        << brokerSettings(R"(,"clientReconnectionAttempts":-1)") << 5 << 0;
}

void TestWorkplaceConnectPreparation::urlSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, attempts);
    QFETCH(int, ownViewerForRdp);

    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo, preconnection("RDPTransport"));
    fixture.profile->answer(SelvarineRestApi::AuthSettings, TestReply::json(settings));
    auto *task = new TaskWorkplaceConnect(fixture.urlParams({"7.0"}));
    Road watch(task, {Step::FindExecutable});
    QPointer<TaskWorkplaceConnect> alive(task);
    // No row expects -2, so a handler that did not run cannot pass for a setting that was read.
    int seenAttempts = -2;
    int seenOwnViewer = -2;
    // Qt calls slots in the order they were connected, so Road has already asked the task to
    // terminate when this one runs. The values are still read within the same emission, while the
    // task exists.
    QObject::connect(task, &Task::stepStarting, task, [&](int step) {
        if (step == Step::FindExecutable) {
            seenAttempts = privateOf(alive)->getReconnectionAttempts();
            seenOwnViewer = privateOf(alive)->useOwnViewerForRdp;
        }
    });
    fixture.run(task);
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(watch.stopped, int(Step::FindExecutable));
    QCOMPARE(seenAttempts, attempts);
    QCOMPARE(seenOwnViewer, ownViewerForRdp);
    // The settings are fetched once per connection.
    QCOMPARE(calls(fixture).filter("settings").size(), 1);
}

void TestWorkplaceConnectPreparation::urlSettingsFailure_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("settingsCalls");
    // -1: goes on to the viewer search
    QTest::addColumn<int>("result");

    // Retry repeats the settings request alone, gets the good second reply and goes on to the
    // viewer search.
    QTest::newRow("Retry asks again") << int(QDialogButtonBox::Retry) << 2 << -1;
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << 1 << 101;
}

void TestWorkplaceConnectPreparation::urlSettingsFailure()
{
    QFETCH(int, answer);
    QFETCH(int, settingsCalls);
    QFETCH(int, result);

    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo, preconnection("RDPTransport"));
    // The second reply is there for the Retry row; after Cancel it stays unused, which the count
    // of settings calls confirms.
    fixture.profile->answer(SelvarineRestApi::AuthSettings,
                            {TestReply::withStatus(502), TestReply::json(brokerSettings(""))});
    auto *task = new TaskWorkplaceConnect(fixture.urlParams({"7.0"}));
    Road watch(task, {Step::FindExecutable});
    fixture.run(task);
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), qPrintable(fixture.openDialogs().join('\n')));
    QCOMPARE(box.text(), QStringLiteral("Connection error: 502 - Bad Gateway."));
    QCOMPARE(box.buttons(), QList<int>({QDialogButtonBox::Retry, QDialogButtonBox::Cancel}));
    QVERIFY(box.click(answer));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(calls(fixture).filter("settings").size(), settingsCalls);
    if (result < 0)
        QCOMPARE(watch.stopped, int(Step::FindExecutable));
    else
        QCOMPARE(fixture.result(), result);
    // Holds for both answers: neither the box nor the busy dialog may remain.
    QTRY_VERIFY2(fixture.openDialogs().isEmpty(), qPrintable(fixture.openDialogs().join('\n')));
}

void TestWorkplaceConnectPreparation::preconnectionRetryable()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::Enable, enabled());
    // Only the first reply is marked retryable, so exactly one wait and one repetition follow. It
    // names no delay, and the 10 seconds checked below are the client's own.
    fixture.profile->answer(
        SelvarineRestApi::PreconnectionInfo,
        {preconnection("RDPTransport", {}, {{"retryable", true}}), preconnection("RDPTransport")});
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    // a second of the retry delay lasts 50 ms here; the log names the seconds
    privateOf(task)->retrySecondMs = 50;
    Road watch(task, laterSteps);
    fixture.run(task);

    // The text looked for next belongs to the wait, so the first request has to be out before the
    // dialog is examined.
    QTRY_COMPARE(fixture.profile->requestsFor(SelvarineRestApi::PreconnectionInfo).size(), 1);
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QTRY_COMPARE(busy.text(), QStringLiteral("Preparing workplace."));
    QVERIFY(fixture.waitForFinished());
    QVERIFY(watch.stopped >= 0);
    const QList<TestRequest> asks =
        fixture.profile->requestsFor(SelvarineRestApi::PreconnectionInfo);
    QCOMPARE(asks.size(), 2);
    // asked again after the whole delay (a precise timer), and not after ten real seconds
    const qint64 waited = asks.at(1).elapsedMs - asks.at(0).elapsedMs;
    // Ten seconds at 50 ms each make 500 ms; 5 ms are allowed for rounding, so 495 is the lower
    // limit. The upper one of 10000 would be reached if the shortened second had no effect.
    QVERIFY2(waited >= 10 * 50 - 5 && waited < 10000, qPrintable(QString::number(waited)));
    QCOMPARE(fixture.log->linesContaining("Wait 10 s").size(), 1);
    QCOMPARE(names(watch.started).count("WaitForRetry"), 1);
}

void TestWorkplaceConnectPreparation::preconnectionErrors_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("buttons");
    QTest::addColumn<int>("result");

    // The broker's own text is shown, and OK alone is offered, as for a refused enable.
    QTest::newRow("broker refuses") << refused(404, "Ticket is unknown") << "Ticket is unknown"
                                    << QList<int>{QDialogButtonBox::Ok} << 100;
    // an empty box would tell the user nothing: the request's own message stands in
    QTest::newRow("broker refuses without a text")
        << refused(404, "") << "Connection error: 404 - Not Found."
        << QList<int>{QDialogButtonBox::Ok} << 100;
    // Retry is on offer here because a server error may pass.
    QTest::newRow("server error") << TestReply::withStatus(502)
                                  << "Connection error: 502 - Bad Gateway."
                                  << QList<int>{QDialogButtonBox::Retry, QDialogButtonBox::Cancel}
                                  << 101;
}

void TestWorkplaceConnectPreparation::preconnectionErrors()
{
    QFETCH(TestReply, reply);
    QFETCH(QString, text);
    QFETCH(QList<int>, buttons);
    QFETCH(int, result);

    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::Enable, enabled());
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo, reply);
    fixture.start(fixture.transport());
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), qPrintable(fixture.openDialogs().join('\n')));
    QCOMPARE(box.text(), text);
    QCOMPARE(box.buttons(), buttons);
    QCOMPARE(box.title(), QStringLiteral("Desk"));
    // The last button is the one that ends the task: OK for the refusals, giving 100, and Cancel
    // for the server error, giving 101.
    QVERIFY(box.click(buttons.last()));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), result);
    // Neither error leads to a login or to a second request by itself.
    QCOMPARE(calls(fixture), QStringList({"GET enable", "GET preconnectionInfo"}));
    QTRY_VERIFY2(fixture.openDialogs().isEmpty(), qPrintable(fixture.openDialogs().join('\n')));
}

void TestWorkplaceConnectPreparation::sessionIds_data()
{
    // The first two columns are the ids held before the reply, in the session and in the task; the
    // next three are what the task and the session hold after it. The broker sends gusid-1 and
    // ursi-1 in all rows.
    QTest::addColumn<QString>("sessionGusid");
    QTest::addColumn<QString>("taskUrsi");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("ursi");
    QTest::addColumn<QString>("storedGusid");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("same ids") << "gusid-1"
                              << ""
                              << "gusid-1"
                              << "ursi-1"
                              << "gusid-1" << QStringList();
    // An id that is already held wins over the broker's. The difference is logged, but neither the
    // task nor the session changes.
    QTest::newRow("another GUSID: the old one stays")
        << "gusid-0"
        << ""
        << "gusid-0"
        << "ursi-1"
        << "gusid-0"
        << QStringList{"Another GUSID in reconnectionInfo old [gusid-0] new [gusid-1]"};
    // With nothing held, the broker's id is taken over by the task and stored in the session as
    // well, without a warning.
    QTest::newRow("no GUSID yet: the broker's, in the session too") << ""
                                                                    << ""
                                                                    << "gusid-1"
                                                                    << "ursi-1"
                                                                    << "gusid-1" << QStringList();
    // The same rule for the second id: ursi-0 stays and ursi-1 appears in the warning alone.
    QTest::newRow("another URSI: the old one stays")
        << "gusid-1"
        << "ursi-0"
        << "gusid-1"
        << "ursi-0"
        << "gusid-1" << QStringList{"Another URSI in reconnectionInfo old [ursi-0] new [ursi-1]"};
}

void TestWorkplaceConnectPreparation::sessionIds()
{
    QFETCH(QString, sessionGusid);
    QFETCH(QString, taskUrsi);
    QFETCH(QString, gusid);
    QFETCH(QString, ursi);
    QFETCH(QString, storedGusid);
    QFETCH(QStringList, warnings);

    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::Enable, enabled());
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo, preconnection("RDPTransport"));
    ServerConnection *connection = fixture.server->getConnection();
    connection->setGUSID(sessionGusid);
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    privateOf(task)->ursi = taskUrsi;
    const QPointer<TaskWorkplaceConnect> alive(task);
    QString seenGusid;
    QString seenUrsi;
    // Read when the viewer search starts, which comes after the reply was evaluated and while the
    // task surely still exists.
    QObject::connect(task, &Task::stepStarting, task, [&](int step) {
        if (step == Step::FindExecutable) {
            seenGusid = privateOf(alive)->gusid;
            seenUrsi = privateOf(alive)->ursi;
        }
    });
    fixture.run(task, Step::FindExecutable);
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    QCOMPARE(seenGusid, gusid);
    QCOMPARE(seenUrsi, ursi);
    QCOMPARE(connection->getGUSID(), storedGusid);
    // The fragment is common to the GUSID and the URSI warning, so one of a kind the row does not
    // expect is counted too. The equal sizes also keep the index below within both lists.
    const QStringList lines = fixture.log->linesContaining("in reconnectionInfo old");
    QCOMPARE(lines.size(), warnings.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).endsWith(warnings.at(i)), qPrintable(lines.at(i)));
}

void TestWorkplaceConnectPreparation::ticketOfTheReply()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(SelvarineRestApi::Enable, enabled("tk-1"));
    // The two tasks take one reply each, so their order matters: the first gets back the ticket it
    // has, the second a different one.
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo,
                            {preconnection("RDPTransport", {}, {{"ticket", "tk-1"}}),
                             preconnection("RDPTransport", {}, {{"ticket", "tk-2"}})});
    // the first connection's pre-connection information hands out the ticket it holds
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    const QPointer<TaskWorkplaceConnect> alive(task);
    fixture.run(task, Step::FindExecutable);
    QVERIFY(fixture.waitForFinished());
    // Read right after the end; further turns of the event loop could delete the finished task.
    QCOMPARE(alive->getTicket(), QStringLiteral("tk-1"));
    // Has to be checked before the second connection runs, since both write to the same log.
    QVERIFY(fixture.log->linesContaining("Ticket changed from").isEmpty());

    // a second connection gets a replacement ticket with the pre-connection information
    auto *second = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    const QPointer<TaskWorkplaceConnect> secondAlive(second);
    fixture.run(second, Step::FindExecutable);
    QVERIFY(fixture.waitForFinished());
    QVERIFY(secondAlive);
    QCOMPARE(secondAlive->getTicket(), QStringLiteral("tk-2"));
    // Still one line for both connections together, because an equal ticket is not reported as a
    // change.
    QCOMPARE(fixture.log->linesContaining("Ticket changed from [tk-1] to [tk-2]").size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Heartbeat, component report and the retry wait

void TestWorkplaceConnectPreparation::heartbeatCount_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("count");

    // No stored value gives the same count as a stored 2.
    QTest::newRow("default") << QByteArray() << 8;
    // The value is in minutes and a beat comes each 15 s, so the count is four times the value: 1
    // gives 4 beats, 2 gives 8 and 15 gives 60.
    QTest::newRow("1") << QByteArray("1") << 4;
    QTest::newRow("2") << QByteArray("2") << 8;
    QTest::newRow("15") << QByteArray("15") << 60;
    // Values are held within 1 to 15 before the count is worked out, so 0 counts as 1 and gives 4,
    // and 99 counts as 15 and gives 60.
    QTest::newRow("0 is clamped") << QByteArray("0") << 4;
    QTest::newRow("99 is clamped") << QByteArray("99") << 60;
}

void TestWorkplaceConnectPreparation::heartbeatCount()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, count);

    // Written before the task exists, so the value is in place whenever the client reads it.
    QVERIFY(settingsFile.write(
        stored.isEmpty() ? QByteArray() : "[Global]\nTicketHeartbeatTimeout=" + stored + "\n"));
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // Not run at all: the parameters are worked out from the private data alone, so the task can
    // live on the stack.
    TaskWorkplaceConnect task({fixture.workplace(), fixture.transport(), false});
    TaskWorkplaceConnectPrivate *d = privateOf(&task);
    d->ticket = QStringLiteral("tk-1");
    d->scrambler = QStringLiteral("sc-1");
    const TaskPreconnectionInfoHeartbeat::Params params = d->getHeartbeatParams();
    QCOMPARE(params.interval, 15000);
    QCOMPARE(params.count, count);
    // A heartbeat asks without the full data, even though the first request of this broker version
    // asks for it.
    QCOMPARE(params.requestParams.fullData, false);
    QCOMPARE(params.requestParams.ticket, QStringLiteral("tk-1"));
    QCOMPARE(params.requestParams.scrambler, QStringLiteral("sc-1"));
    QCOMPARE(params.requestParams.lastAggregator, QStringLiteral("agg-0"));
}

void TestWorkplaceConnectPreparation::heartbeatStart_data()
{
    // The steps handed to the task, against those it really ran in `started`. The interrupt step
    // is in no input list: the heartbeat start puts it in by itself.
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QStringList>("started");
    QTest::addColumn<int>("alreadyRunning");

    // The interrupt lands directly before the request for connection information, so the heartbeat
    // is over when that request starts.
    QTest::newRow("stopped before the connection information")
        << QList<int>{Step::PreconnectionInfoHeartbeatStart, Step::RequestConnectionInfo}
        << int(Step::RequestConnectionInfo)
        << QStringList{"PreconnectionInfoHeartbeatStart", "InterruptPreconnectionInfoHeartbeat",
                       "RequestConnectionInfo"}
        << 0;
    // The second start neither creates another heartbeat nor queues another interrupt; it leaves
    // one log line.
    QTest::newRow("a second start only logs")
        << QList<int>{Step::PreconnectionInfoHeartbeatStart, Step::PreconnectionInfoHeartbeatStart,
                      Step::RequestConnectionInfo}
        << int(Step::RequestConnectionInfo)
        << QStringList{"PreconnectionInfoHeartbeatStart", "PreconnectionInfoHeartbeatStart",
                       "InterruptPreconnectionInfoHeartbeat", "RequestConnectionInfo"}
        << 1;
    // The request for transport data gets the same treatment as the one for connection
    // information.
    QTest::newRow("script road: stopped at once")
        << QList<int>{Step::PreconnectionInfoHeartbeatStart, Step::RequestTransportData}
        << int(Step::RequestTransportData)
        << QStringList{"PreconnectionInfoHeartbeatStart", "InterruptPreconnectionInfoHeartbeat",
                       "RequestTransportData"}
        << 0;
}

void TestWorkplaceConnectPreparation::heartbeatStart()
{
    QFETCH(QList<int>, steps);
    QFETCH(int, stopAt);
    QFETCH(QStringList, started);
    QFETCH(int, alreadyRunning);

    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    privateOf(task)->ticket = QStringLiteral("tk-1");
    QPointer<TaskPreconnectionInfoHeartbeat> heartbeat;
    // The heartbeat exists once its start step has finished. The check for an empty pointer keeps
    // the first one, and QPointer notices its deletion.
    QObject::connect(task, &Task::stepFinished, task, [&heartbeat, task](int step) {
        if (step == Step::PreconnectionInfoHeartbeatStart && !heartbeat)
            heartbeat = privateOf(task)->heartbeatTask;
    });
    fixture.run(task, stopAt, steps);
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    QCOMPARE(names(fixture.stepsStarted()), started);
    QCOMPARE(fixture.log->linesContaining("Already running").size(), alreadyRunning);
    // stopped in its first wait, before any beat
    QVERIFY(heartbeat.isNull() || !heartbeat->isRunning());
    // A beat would come after 15 s at the earliest, and the interrupt ends the heartbeat well
    // before that.
    QCOMPARE(fixture.broker.requestCount(), 0);
}

void TestWorkplaceConnectPreparation::interruptWaitsForTheBeatInFlight()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // The answer is held back for 800 ms and brings a new ticket. That leaves time to start the
    // interrupt while the request is open, and it shows whether the late answer is still used.
    TestReply held = preconnection("RDPTransport", {}, {{"ticket", "tk-2"}});
    held.delayMs = 800;
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo, held);

    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    TaskWorkplaceConnectPrivate *d = privateOf(task);
    d->ticket = QStringLiteral("tk-1");
    d->scrambler = QStringLiteral("sc-1");
    // the heartbeat as its start step makes it, with a wait short enough for a test
    TaskPreconnectionInfoHeartbeat::Params params = d->getHeartbeatParams();
    // With the regular 15 s the test would have to wait that long for its first beat.
    params.interval = 50;
    auto *heartbeat = new TaskPreconnectionInfoHeartbeat(params);
    const QPointer<TaskPreconnectionInfoHeartbeat> beating(heartbeat);
    // The interrupt step finds the heartbeat through this member, and the ticket reaches the task
    // through the connection made below. Without either, the test would check a heartbeat the task
    // knows nothing about.
    d->heartbeatTask = heartbeat;
    d->terminationHelper->add(heartbeat);
    QObject::connect(heartbeat, &TaskPreconnectionInfoHeartbeat::ticketReceived, task,
                     &TaskWorkplaceConnect::updateTicket);
    // Notes which came first, the answer or the next step; the handlers are connected before the
    // heartbeat starts.
    QStringList order;
    QObject::connect(heartbeat, &TaskPreconnectionInfoHeartbeat::replyFinished, task,
                     [&] { order << "answer"; });
    heartbeat->execute();
    // Makes sure that the beat is really under way: the broker has the request but is still
    // holding the answer.
    QTRY_COMPARE(fixture.broker.requestCount(), 1);

    const QPointer<TaskWorkplaceConnect> alive(task);
    QString ticketAtStop;
    QObject::connect(task, &Task::stepStarting, task, [&](int step) {
        if (step == Step::RequestConnectionInfo) {
            ticketAtStop = alive->getTicket();
            order << "stop";
        }
    });
    fixture.run(task, Step::RequestConnectionInfo,
                {Step::InterruptPreconnectionInfoHeartbeat, Step::RequestConnectionInfo});
    // Directly after the start the interrupt step must still be waiting. A step that ignored the
    // open request would have finished by now.
    QVERIFY(!fixture.isFinished());
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    // the step waited for the answer in flight, whose ticket reached the connection
    QCOMPARE(order, QStringList({"answer", "stop"}));
    QVERIFY(beating.isNull() || !beating->isRunning());
    QCOMPARE(ticketAtStop, QStringLiteral("tk-2"));
    QCOMPARE(names(fixture.stepsStarted()),
             QStringList({"InterruptPreconnectionInfoHeartbeat", "RequestConnectionInfo"}));
    QCOMPARE(fixture.log->linesContaining("Interrupt requested").size(), 1);
    // 300 ms are six of the shortened intervals, time enough for another beat if the heartbeat had
    // not stopped.
    QTest::qWait(300);
    QCOMPARE(fixture.broker.requestCount(), 1);
}

void TestWorkplaceConnectPreparation::heartbeatAroundComponentReport()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // The good second reply would be used if the client repeated the report; the single PATCH
    // below shows that it does not.
    fixture.profile->answer(SelvarineRestApi::ComponentInfo,
                            {TestReply::withStatus(502), TestReply::json("{}")});
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    TaskWorkplaceConnectPrivate *d = privateOf(task);
    d->ticket = QStringLiteral("tk-1");
    d->scrambler = QStringLiteral("sc-1");
    // The report is built from the viewers found earlier. No search runs here, so one with a
    // recognisable version is put in by hand.
    auto *viewer = RemoteViewer::createSelvarineRDP(SelvarineRestApi_4_0_0_connectionInfo(), "6.1");
    viewer->versionText = QStringLiteral("7.1.2");
    d->foundViewers.append(viewer);
    const QPointer<TaskWorkplaceConnect> alive(task);
    // a heartbeat that still runs when the report comes: its stop is no longer queued
    bool dropped = false;
    // Takes out the interrupt that the first start queued, so the report meets a running
    // heartbeat. `dropped` limits this to the first time: the restarted heartbeat queues its own
    // interrupt, and that one has to stay.
    QObject::connect(task, &Task::stepFinished, task, [&](int step) {
        if (step == Step::PreconnectionInfoHeartbeatStart && !dropped) {
            dropped = true;
            alive->removeStepAll(Step::InterruptPreconnectionInfoHeartbeat);
        }
    });
    fixture.run(task, Step::RequestConnectionInfo,
                {Step::PreconnectionInfoHeartbeatStart, Step::SendComponentInfo,
                 Step::RequestConnectionInfo});
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    // The report finds the heartbeat running and puts three steps before the rest: the interrupt,
    // itself again and a new start. On its second turn it sends the report. The new start then
    // queues the interrupt that runs before the connection information is requested.
    QCOMPARE(names(fixture.stepsStarted()),
             QStringList({"PreconnectionInfoHeartbeatStart", "SendComponentInfo",
                          "InterruptPreconnectionInfoHeartbeat", "SendComponentInfo",
                          "PreconnectionInfoHeartbeatStart", "InterruptPreconnectionInfoHeartbeat",
                          "RequestConnectionInfo"}));
    QCOMPARE(fixture.log->linesContaining("Wait for stepPreconnectionInfoHeartbeat finish").size(),
             1);
    // the failed report stopped nothing; no beat went out, each heartbeat ended in its wait
    QCOMPARE(calls(fixture), QStringList{"PATCH component_info"});
    const TestRequest report = lastRequestTo(fixture, "/component_info/");
    QVERIFY(report.path.endsWith("/tk-1"));
    // The version of the viewer put in above has to be part of what the broker is told.
    QVERIFY2(report.body.contains("7.1.2"), report.body.constData());
}

void TestWorkplaceConnectPreparation::componentReportWithoutViewer()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    // The ticket is there, so the missing viewer is the one reason for sending nothing. The step
    // then passes quietly, without a request or a box.
    privateOf(task)->ticket = QStringLiteral("tk-1");
    fixture.run(task, Step::RequestConnectionInfo,
                {Step::SendComponentInfo, Step::RequestConnectionInfo});
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    QCOMPARE(names(fixture.stepsStarted()),
             QStringList({"SendComponentInfo", "RequestConnectionInfo"}));
    QCOMPARE(fixture.broker.requestCount(), 0);
    QVERIFY(fixture.openDialogs().isEmpty());
}

void TestWorkplaceConnectPreparation::retryDelayGuard_data()
{
    // The delay as a broker would name it, in seconds; `waits` is what the client makes of it.
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("waits");
    QTest::addColumn<QString>("warning");
    // how long a second of the delay lasts here; the log names the seconds
    QTest::addColumn<int>("secondMs");

    // One second becomes 100 ms here, so the rows that fall back to 10 s take one real second.
    QTest::newRow("1 s") << 1 << 1 << "" << 100;
    QTest::newRow("0 waits 10 s") << 0 << 10 << "waiting 10 s instead" << 100;
    QTest::newRow("negative waits 10 s") << -3 << 10 << "waiting 10 s instead" << 100;
    // its milliseconds would not fit an int: the timer never fired
    QTest::newRow("days wait an hour")
        << std::numeric_limits<int>::max() << 3600 << "too long, waiting 3600 s instead" << 1;
}

void TestWorkplaceConnectPreparation::retryDelayGuard()
{
    QFETCH(int, delay);
    QFETCH(int, waits);
    QFETCH(QString, warning);
    QFETCH(int, secondMs);

    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    // Preset directly, as no broker reply is involved: the step list begins with the wait itself.
    privateOf(task)->retryDelay = delay;
    privateOf(task)->retrySecondMs = secondMs;
    QElapsedTimer clock;
    clock.start();
    fixture.run(task, Step::RequestConnectionInfo,
                {Step::WaitForRetry, Step::RequestConnectionInfo});
    // Checked without a turn of the event loop in between: the wait step starts and logs its
    // seconds within run().
    QCOMPARE(fixture.log->linesContaining(QStringLiteral("Wait %1 s").arg(waits)).size(), 1);
    // Both wordings of the warning end in "s instead", so this counts either of them, and a valid
    // delay must produce none.
    QCOMPARE(fixture.log->linesContaining("s instead").size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(fixture.log->linesContaining(warning).size(), 1);
    // A delay of 0 or below that was taken literally could be over already at this point.
    QVERIFY(!fixture.isFinished());
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    // it does not spin: the whole delay passed (a precise timer) before the road went on
    QVERIFY2(clock.elapsed() >= waits * secondMs, qPrintable(QString::number(clock.elapsed())));
}

// A broker that names days between its polls: the delay is taken as an hour, and the poll
// comes after it instead of never.
void TestWorkplaceConnectPreparation::asyncDelayOfDays()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // 2147484 s are 2147484000 ms, just above the int limit of 2147483647; it is the smallest
    // whole number of seconds that no longer fits.
    fixture.profile->answer(SelvarineRestApi::EnableAsync,
                            {asyncState("running", "Starting the desktop", 2147484),
                             asyncState("done", "", 1, "tk-a", "sc-a")});
    auto *task = new TaskWorkplaceConnect({fixture.workplace(), fixture.transport(), false});
    const QPointer<TaskWorkplaceConnect> alive(task);
    // an hour lasts 3.6 s here
    privateOf(task)->retrySecondMs = 1;
    fixture.run(task, Step::RequestPreconnectionInfo);
    // The shortened hour takes 3600 times 1 ms, so the time allowed here has to be well above 3.6
    // s.
    QVERIFY(fixture.waitForFinished(30000));
    QVERIFY(fixture.reachedStop());
    QCOMPARE(calls(fixture), QStringList({"POST enable_async", "GET enable_async"}));
    // The cut is logged where the broker's delay is taken over, and the wait then names the
    // reduced value.
    QCOMPARE(fixture.log->linesContaining("Delay 2147484 is above 3600 seconds").size(), 1);
    QCOMPARE(fixture.log->linesContaining("Wait 3600 s").size(), 1);
    QCOMPARE(alive ? alive->getTicket() : QString(), QStringLiteral("tk-a"));
}

// ---------------------------------------------------------------------------------------------
// Cancel

void TestWorkplaceConnectPreparation::cancelAtAnyMoment_data()
{
    // "enable" cancels while the first request is unanswered, "wait" during the pause before the
    // next poll.
    QTest::addColumn<QString>("moment");

    QTest::newRow("the broker stalls the enable") << "enable";
    QTest::newRow("waiting for the next poll") << "wait";
}

void TestWorkplaceConnectPreparation::cancelAtAnyMoment()
{
    QFETCH(QString, moment);

    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TestReply stalled = asyncState("done", "", 1, "tk-a", "sc-a");
    // Long enough for the click on Cancel to come before the answer.
    stalled.delayMs = 3000;
    fixture.profile->answer(SelvarineRestApi::EnableAsync,
                            moment == "enable"
                                ? QList<TestReply>{stalled}
                                : QList<TestReply>{asyncState("running", "Starting the desktop", 3),
                                                   asyncState("done", "", 1, "tk-a", "sc-a")});
    fixture.start(fixture.transport());

    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    // Cancel should hit an open request, not a task that has sent nothing yet.
    QTRY_COMPARE(fixture.broker.requestCount(), 1);
    // Remembered now so that the closing of exactly this connection can be checked after the
    // cancel.
    const int connection = fixture.broker.requests().at(0).connection;
    // In this case the first answer has to be handled fully: its text is shown and the wait step
    // has started, so the click falls into the pause itself.
    if (moment == "wait") {
        QTRY_COMPARE(busy.text(), QStringLiteral("Starting the desktop"));
        QTRY_VERIFY(fixture.stepsStarted().contains(Step::WaitForRetry));
    } else {
        QCOMPARE(busy.text(), QStringLiteral("Connection to the workplace."));
    }
    QVERIFY(busy.click(QDialogButtonBox::Cancel));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(TaskWorkplaceConnect::Cancelled));
    // the stalled answer has nowhere to go, and the poll that was due never goes out
    if (moment == "enable")
        QTRY_VERIFY(fixture.broker.isConnectionClosed(connection));
    else
        QTest::qWait(3500);
    // In the "wait" case 3.5 s have passed by now, more than the 3 s the broker named, so a poll
    // still scheduled after the cancel would have raised the count.
    QCOMPARE(fixture.broker.requestCount(), 1);
    QTRY_VERIFY2(fixture.openDialogs().isEmpty(), qPrintable(fixture.openDialogs().join('\n')));
}

// The dialogs need the application object that this macro creates. The moc output is included
// below because the class with Q_OBJECT is declared in a source file; without it the program would
// not link.
QTEST_MAIN(TestWorkplaceConnectPreparation)
#include "tst_workplaceconnectpreparation.moc"
