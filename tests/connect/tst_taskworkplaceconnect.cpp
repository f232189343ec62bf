/*
 * Tests the task that connects a user to a workplace, either by running a chosen stretch of its
 * steps or by calling its private object directly. ConnectFixture supplies the broker, the
 * session's server, the shell and the log, and its start functions take a step at which the run
 * stops, so a test ends where its subject ends. A task started from the workplace list takes its
 * values from the session, while one started from a URL has to live on broker replies, and many
 * tests contrast the two. The last tests cover the viewer objects and who deletes them.
 */
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "connectfixture.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "remoteviewerconnectioninfo.h"
#include "remoteviewerfactory.h"
#include "remoteviewerfromscript.h"
#include "remoteviewerselvarinerdp.h"
#include "remoteviewerselvarinespice.h"
#include "remoteviewervendrix.h"
#include "remoteviewerwsp.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "server.h"
#include "serverconnection.h"
#include "tooltipprobe.h"
#include "translatabletext.h"
#include "versionnumber.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using Step = TaskWorkplaceConnect::Step;

// There is no init() or cleanup(): a test that needs a broker builds its own ConnectFixture on the
// stack, so session, log and requests do not carry over. QtTest calls each _data slot first and
// runs the slot of the same name once per row.
class TestTaskWorkplaceConnect : public QObject
{
    Q_OBJECT

private slots:
    void defaultSteps();
    void checksFromTheList_data();
    void checksFromTheList();
    void providerTypeOnceConnectionInfoExists_data();
    void providerTypeOnceConnectionInfoExists();
    void networkErrorBoxNeedsAMessage();
    void clientVersionCheck_data();
    void clientVersionCheck();
    void clientVersionRequest();
    void busyDialogOfTheList_data();
    void busyDialogOfTheList();
    void busyDialogIsReused();
    void workplaceGoneBeforeStart();
    void urlApiNegotiation_data();
    void urlApiNegotiation();
    void discoveryFailureOffersRetry_data();
    void discoveryFailureOffersRetry();
    void cancelWhileDiscoveryStalls();
    void completionGuard();
    void lastAggregatorOfTheSession_data();
    void lastAggregatorOfTheSession();
    void lastAggregatorOfReplies();
    void ticketUpdates();
    void gettersFromTheSession();
    void gettersFromTheReplies();
    void urlTasksGetOwnServerIds();
    void ssoDecision_data();
    void ssoDecision();
    void ownViewerCheck_data();
    void ownViewerCheck();
    void viewerFactories_data();
    void viewerFactories();
    void viewerVersionNumber_data();
    void viewerVersionNumber();
    void testFactoryReplacesAndResets();
    void clearViewersDeletesTheProxyOnce();
};

namespace {

// The raw log lines holding `text`, level prefix included.
QStringList rawLines(const ConnectFixture &fixture, const QString &text)
{
    // Works on the raw bytes of the log because some tests need the level of a line, such as
    // CRITICAL for a missed API or ERROR for a generated server id.
    QStringList found;
    for (const QString &line : QString::fromUtf8(fixture.log->contents()).split('\n')) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

TaskWorkplaceConnectPrivate *privateOf(TaskWorkplaceConnect *task)
{
    // Gives the tests the task's inner state, so they can set what earlier steps would have filled
    // in and begin in the middle of the road.
    return TaskWorkplaceConnectPrivate::get(task);
}

} // namespace

// Only asks both kinds of task for their steps and runs neither. The URL road starts with
// RequestApiDiscover and has no CheckInitialTransport, CheckTransport or RequestEnable, which
// belong to the list.
void TestTaskWorkplaceConnect::defaultSteps()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TaskWorkplaceConnect fromList(
        TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false});
    QCOMPARE(ConnectFixture::stepNames(fromList.getDefaultSteps()),
             QStringList({"CheckInitialTransport", "CheckServerVersion", "RequestClientVersion",
                          "CheckClientVersion", "CheckTransport", "RequestEnable",
                          "RequestPreconnectionInfo", "RequestConnectionInfo",
                          "RequestTransportData", "ParseTransportData", "FindExecutable", "SSA",
                          "SSO", "RequestReconnect", "OpenViewer"}));
    TaskWorkplaceConnect fromUrl(fixture.urlParams({}));
    QCOMPARE(ConnectFixture::stepNames(fromUrl.getDefaultSteps()),
             QStringList({"RequestApiDiscover", "CheckServerVersion", "RequestClientVersion",
                          "CheckClientVersion", "RequestPreconnectionInfo", "RequestConnectionInfo",
                          "RequestTransportData", "ParseTransportData", "FindExecutable", "SSA",
                          "SSO", "RequestReconnect", "OpenViewer"}));
}

void TestTaskWorkplaceConnect::checksFromTheList_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("version");
    // Name of a module to take out of the broker's set before the start, used by the row about a
    // missing module.
    QTest::addColumn<QString>("dropModule");
    QTest::addColumn<QString>("transportId");
    QTest::addColumn<QString>("transportType");
    // The API version of the workplace itself, which can be lower than the server's.
    QTest::addColumn<QString>("workplaceApi");
    QTest::addColumn<QString>("text");
    // what the box's informative text shows
    QTest::addColumn<QString>("informative");

    QTest::newRow("broker too old")
        << "5.0"
        << "4.3.1"
        << ""
        << "tr-1"
        << "RDPTransport"
        << ""
        << "Unsupported server version."
        << "Current server version is 4.3.1.\nMinimum required version is 5.0.";
    // The broker's version text comes from outside, so its markup must be shown as plain
    // characters and not become a link.
    QTest::newRow("broker too old, markup in its version")
        << "5.0"
        << "4.3.1 <a href=\"https://evil.example\">beta</a>"
        << ""
        << "tr-1"
        << "RDPTransport"
        << ""
        << "Unsupported server version."
        << "Current server version is 4.3.1 <a href=\"https://evil.example\">beta</a>.\nMinimum "
           "required version is 5.0.";
    // Versions are compared by number, not as text: 5 and 5.0.0 both satisfy a minimum of 5.0.
    QTest::newRow("5 passes") << "5.0"
                              << "5"
                              << ""
                              << "tr-1"
                              << "RDPTransport"
                              << ""
                              << ""
                              << "";
    QTest::newRow("5.0.0 passes") << "5.0"
                                  << "5.0.0"
                                  << ""
                                  << "tr-1"
                                  << "RDPTransport"
                                  << ""
                                  << ""
                                  << "";
    // The version is high enough here, so the box names only the current version and no minimum.
    QTest::newRow("module missing") << "6.1"
                                    << "6.1"
                                    << "client"
                                    << "tr-1"
                                    << "RDPTransport"
                                    << ""
                                    << "Unsupported server version."
                                    << "Current server version is 6.1.";
    QTest::newRow("no transport id") << "6.1"
                                     << "6.1"
                                     << ""
                                     << ""
                                     << "RDPTransport"
                                     << ""
                                     << "Procotol is not set."
                                     << "Contact administrator.";
    QTest::newRow("unknown transport") << "6.1"
                                       << "6.1"
                                       << ""
                                       << "tr-1"
                                       << "FooTransport"
                                       << ""
                                       << "Unknown protocol type."
                                       << "Try to update Selvarine Client.";
    // The server speaks 6.1, but the workplace only 4.3. The check has to go by the workplace's
    // version, as this transport needs at least 5.
    QTest::newRow("transport newer than workplace API")
        << "6.1"
        << "6.1"
        << ""
        << "tr-1"
        << "VOKATransport"
        << "4.3"
        << "To connect, you need a server version at least 5."
        << "";
    // A transport whose type is not named is let through at this point, unlike one with an unknown
    // name.
    QTest::newRow("unnamed transport") << "6.1"
                                       << "6.1"
                                       << ""
                                       << "tr-1"
                                       << ""
                                       << ""
                                       << ""
                                       << "";
}

// Each failed check shows its box over the main window, titled with the workplace's name, with
// the busy dialog gone, and ends the task with 100 before any request; a passed road reaches
// the enable.
void TestTaskWorkplaceConnect::checksFromTheList()
{
    QFETCH(QString, profile);
    QFETCH(QString, version);
    QFETCH(QString, dropModule);
    QFETCH(QString, transportId);
    QFETCH(QString, transportType);
    QFETCH(QString, workplaceApi);
    QFETCH(QString, text);
    QFETCH(QString, informative);

    ConnectFixture fixture(profile);
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.server->setVersion(version);
    auto modules = fixture.profile->modules();
    // Works on a copy of the profile's modules, which is then handed to the server; a name that is
    // not in the set removes nothing.
    modules.remove(dropModule);
    fixture.server->setModules(modules);
    const WorkplaceTransport transport(transportId, "RDP", transportType);
    fixture.setWorkplace({transport}, workplaceApi);

    // Stopping at RequestEnable ends the run right after the checks, so a failing row can demand
    // that the broker saw no request at all.
    fixture.start(transport, Step::RequestEnable);
    if (text.isEmpty()) {
        QVERIFY(fixture.waitForFinished());
        QVERIFY2(fixture.reachedStop(),
                 qPrintable(ConnectFixture::stepNames(fixture.stepsStarted()).join(' ')));
        // RequestClientVersion is among the default steps, but brokers this new are not asked for
        // it.
        QVERIFY(!fixture.stepsStarted().contains(Step::RequestClientVersion));
        QVERIFY(fixture.openDialogs().isEmpty());
        return;
    }
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "no message box");
    QCOMPARE(box.text(), text);
    // Compares what the label displays rather than the text it was given, so markup that was
    // interpreted would show up as a difference.
    QCOMPARE(labelDisplay(box.dialog()->findChild<QLabel *>(QStringLiteral("informativeText"))),
             informative);
    QCOMPARE(box.title(), QStringLiteral("Desk"));
    QCOMPARE(box.dialog()->parentWidget(), fixture.shell.mainWindow());
    QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    // The task waits for the user: it reports its end only after the box is closed.
    QVERIFY(!fixture.isFinished());
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(Task::Failure));
    QVERIFY(!fixture.reachedStop());
    QCOMPARE(fixture.requestLines(), QStringList());
    const QStringList missed = rawLines(fixture, "Missed API");
    // The log names a missed API exactly in the row that takes a module away, and then at critical
    // level.
    QCOMPARE(missed.isEmpty(), dropModule.isEmpty());
    for (const QString &line : missed)
        QVERIFY2(line.contains("CRITICAL"), qPrintable(line));
}

void TestTaskWorkplaceConnect::providerTypeOnceConnectionInfoExists_data()
{
    QTest::addColumn<bool>("withInfo");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("passes");
    // Before the connection information exists the provider is unknown, so the transport has to
    // pass for the time being.
    QTest::newRow("before the connection information") << false << "" << true;
    QTest::newRow("rds") << true << "rds" << true;
    QTest::newRow("zolt") << true << "zolt" << true;
    QTest::newRow("other provider") << true << "vdi" << false;
    // Once the information is there, a provider that is not named counts as a wrong one.
    QTest::newRow("no provider") << true << "" << false;
}

// A terminal transport needs a terminal provider, which only the connection information names.
void TestTaskWorkplaceConnect::providerTypeOnceConnectionInfoExists()
{
    QFETCH(bool, withInfo);
    QFETCH(QString, provider);
    QFETCH(bool, passes);
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    auto *task = new TaskWorkplaceConnect(fixture.urlParams({}));
    TaskWorkplaceConnectPrivate *d = privateOf(task);
    // Set by hand, since the steps that would have learned these values are left out of this run.
    d->serverVersion = "7.0";
    d->transportType = "TerminalTransport";
    if (withInfo) {
        d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo);
        d->connectionInfo->transport = "TerminalTransport";
        d->connectionInfo->transportParams.provider_type = provider;
    }
    // CheckTransport is the only step that really runs; reaching OpenViewer means that it passed.
    fixture.run(task, Step::OpenViewer, {Step::CheckTransport, Step::OpenViewer});
    if (passes) {
        QVERIFY(fixture.waitForFinished());
        QVERIFY(fixture.reachedStop());
        return;
    }
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Unknown protocol type."));
    QCOMPARE(box.informativeText(), QStringLiteral("Try to update Selvarine Client."));
    // The line gives transport, provider and server version together. Exactly one is expected, so
    // the check must not run or report twice.
    QCOMPARE(fixture.log
                 ->linesContaining("Transport [TerminalTransport][" + provider + "], Server [7.0]")
                 .size(),
             1);
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(Task::Failure));
}

void TestTaskWorkplaceConnect::networkErrorBoxNeedsAMessage()
{
    TaskWorkplaceConnect task(TaskWorkplaceConnect::Params2{});
    TaskWorkplaceConnectPrivate *d = privateOf(&task);
    // The return value says whether there is a box to show. The box itself is only prepared in
    // errorMessage.
    QVERIFY(d->fillMsgNetworkRequestError(TranslatableText::noTr("Connection error.")));
    QCOMPARE(d->errorMessage.type, MessageParams::Critical);
    QCOMPARE(d->errorMessage.text.noTr(), QStringLiteral("Connection error."));
    QCOMPARE(d->errorMessage.buttons.size(), 2);
    bool found = false;
    // Reports through its second argument whether the button exists, which confirms that Retry is
    // one of the two.
    d->errorMessage.findButtonByResult(QDialogButtonBox::Retry, found);
    QVERIFY(found);
    // an empty message keeps the pending box and asks for none
    QVERIFY(!d->fillMsgNetworkRequestError(TranslatableText()));
    QCOMPARE(d->errorMessage.text.noTr(), QStringLiteral("Connection error."));
}

void TestTaskWorkplaceConnect::clientVersionCheck_data()
{
    QTest::addColumn<QString>("required");
    QTest::addColumn<QString>("informative");
    QTest::newRow("older required") << "6.0"
                                    << "";
    // A required version equal to the client's own passes; only a newer one stops the task.
    QTest::newRow("same required") << SLVN_CLIENT_VERSION << "";
    QTest::newRow("newer required")
        << "99.1"
        << "Current client version is " SLVN_CLIENT_VERSION ".\nMinimum required "
           "version is 99.1.";
    // The entity has to appear as the five characters the broker sent, not as a single ampersand.
    QTest::newRow("newer required, markup in it")
        << "99.1 <b>beta</b> &amp;"
        << "Current client version is " SLVN_CLIENT_VERSION ".\nMinimum required "
           "version is 99.1 <b>beta</b> &amp;.";
}

// Only brokers from 3.3 up to 4.3 name a required client version; none of them passes the
// version check any more, so the check runs here on its own with such a broker's state.
void TestTaskWorkplaceConnect::clientVersionCheck()
{
    QFETCH(QString, required);
    QFETCH(QString, informative);
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    auto *task = new TaskWorkplaceConnect(fixture.urlParams({}));
    // Version 4.0 lies in the range whose brokers name a required client version, so the check
    // takes the requirement below into account.
    privateOf(task)->serverVersion = "4.0";
    privateOf(task)->requiredClientVersion = required;
    // The run has just the check and the step after it, so reaching RequestPreconnectionInfo means
    // that the version was accepted.
    fixture.run(task, Step::RequestPreconnectionInfo,
                {Step::CheckClientVersion, Step::RequestPreconnectionInfo});
    if (informative.isEmpty()) {
        QVERIFY(fixture.waitForFinished());
        QVERIFY(fixture.reachedStop());
        return;
    }
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Upgrade required."));
    // what the box shows: its own line break as one, the broker's markup as written
    QCOMPARE(labelDisplay(box.dialog()->findChild<QLabel *>(QStringLiteral("informativeText"))),
             informative);
    // Closing the window counts like pressing Ok: the task still ends with Failure.
    box.closeWindow();
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(Task::Failure));
}

// The required version comes from below the broker's base path, and a newer one stops the road.
void TestTaskWorkplaceConnect::clientVersionRequest()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // Offers the version answer at the address the step is expected to ask. The comparison of
    // request lines below proves that this is the only request.
    fixture.broker.addRoute(
        "GET", "/vdi/rest/client",
        TestReply::json(R"({"result":{"downloadUrl":"https://b/dl",)"
                        R"("availableVersion":"99.0","requiredVersion":"99.0"}})"));
    fixture.server->setVersion("4.0");
    // CheckServerVersion is left out on purpose, because a broker of version 4.0 would be stopped
    // there before its client version is requested.
    fixture.run(new TaskWorkplaceConnect(
                    TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false}),
                Step::RequestEnable,
                {Step::RequestClientVersion, Step::CheckClientVersion, Step::RequestEnable});
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Upgrade required."));
    QVERIFY(box.informativeText().endsWith("Minimum required version is 99.0."));
    QCOMPARE(fixture.requestLines(), QStringList{"GET /vdi/rest/client"});
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(Task::Failure));
}

void TestTaskWorkplaceConnect::busyDialogOfTheList_data()
{
    QTest::addColumn<bool>("mainWindow");
    QTest::newRow("over the main window") << true;
    QTest::newRow("without a main window") << false;
}

// One busy dialog, titled with the workplace's name, over the main window when there is one;
// its Cancel ends the task with 101 while the broker has not answered.
void TestTaskWorkplaceConnect::busyDialogOfTheList()
{
    QFETCH(bool, mainWindow);
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // Without a window mainWindow() has none to return, and the comparison further down then
    // demands a dialog without a parent.
    if (!mainWindow)
        fixture.shell.window.reset();
    TestReply stalled = TestReply::json("{}");
    // The reply is held for 3 s so that the dialog can be examined and cancelled while the request
    // is open.
    stalled.delayMs = 3000;
    fixture.broker.addRoute("GET", "/vdi/rest/client", stalled);
    fixture.server->setVersion("4.0");
    // The stop step of -1 matches none of the steps, so only the user's cancel can end this run
    // early.
    fixture.run(new TaskWorkplaceConnect(
                    TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false}),
                -1, {Step::RequestClientVersion, Step::CheckClientVersion});
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.title(), QStringLiteral("Desk"));
    QCOMPARE(busy.text(), QStringLiteral("Requesting required Client version."));
    QCOMPARE(busy.dialog()->parentWidget(), fixture.shell.mainWindow());
    QCOMPARE(DialogDriver::findAll("OperationDialog").size(), 1);
    // Escape has to act like the Cancel button, so the task ends with Cancelled and not with a
    // failure.
    busy.pressEscape();
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(TaskWorkplaceConnect::Cancelled));
    // Polled because a closed dialog may be deleted only on a later pass of the event loop.
    QTRY_COMPARE(fixture.openDialogs(), QStringList());
}

void TestTaskWorkplaceConnect::busyDialogIsReused()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TaskWorkplaceConnect task(
        TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false});
    TaskWorkplaceConnectPrivate *d = privateOf(&task);
    // Called without a text, the dialog falls back to "Requesting data."
    d->showOperationDialog();
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.text(), QStringLiteral("Requesting data."));
    d->showOperationDialog(TranslatableText::noTr("Preparing the desk (2 of 3)"));
    // The second call changes the text of the open dialog instead of opening another, so the
    // driver obtained earlier still shows the new text.
    QCOMPARE(DialogDriver::findAll("OperationDialog").size(), 1);
    QCOMPARE(busy.text(), QStringLiteral("Preparing the desk (2 of 3)"));
    d->closeOperationDialog();
    QVERIFY(busy.waitForDeleted());
}

// A task from the list whose workplace is gone before it starts ends as one whose workplace
// goes later: with 0 and no message, never with success.
void TestTaskWorkplaceConnect::workplaceGoneBeforeStart()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    auto *task = new TaskWorkplaceConnect(
        TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false});
    QVERIFY(task->getDefaultSteps().size() > 1);
    fixture.server->setWorkplaces({});
    // The default steps are worked out at each call, so the same task has several before the
    // workplace is removed and none after.
    QVERIFY(task->getDefaultSteps().isEmpty());
    fixture.run(task);
    QVERIFY(fixture.waitForFinished());
    // Unknown is the value 0. A task without steps could easily be taken for one that has
    // completed them all, so this end must stay distinct from success.
    QCOMPARE(fixture.result(), int(Task::Unknown));
    QCOMPARE(fixture.finishedCount(), 1);
    QVERIFY(fixture.stepsStarted().isEmpty());
    // Leaves time for a late dialog to open before its absence is checked.
    QTest::qWait(50);
    QCOMPARE(fixture.openDialogs(), QStringList());
}

void TestTaskWorkplaceConnect::urlApiNegotiation_data()
{
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("newest shared") << QStringList{"6.1", "7.0"} << "7.0";
    // The entries 7 and 6.1.0 are passed over although they equal 7.0 and 6.1 by number: an API
    // name has to match as text, which leaves 6.0. The server version check is more lenient.
    QTest::newRow("exact match only") << QStringList{"7", "6.1.0", "6.0"} << "6.0";
    QTest::newRow("none shared") << QStringList{"4.3"} << "";
    // A broker that sends no list is not refused; the task goes on without a chosen API.
    QTest::newRow("no list") << QStringList() << "";
}

void TestTaskWorkplaceConnect::urlApiNegotiation()
{
    QFETCH(QStringList, offered);
    QFETCH(QString, chosen);
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TaskWorkplaceConnect *task = fixture.startUrl(offered, Step::RequestPreconnectionInfo);
    const QString discovery = "GET " + fixture.profile->pathOf(SelvarineRestApi::ApiDiscover);
    // Only a list without a shared version is an error. It ends in a plain box without further
    // details and after a single request.
    if (!offered.isEmpty() && chosen.isEmpty()) {
        DialogDriver box = DialogDriver::waitForMessageBox();
        QVERIFY(box.isValid());
        QCOMPARE(box.text(), QStringLiteral("Unsupported server version."));
        QCOMPARE(box.informativeText(), QString());
        QCOMPARE(box.dialog()->parentWidget(), fixture.shell.mainWindow());
        QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
        QVERIFY(box.click(QDialogButtonBox::Ok));
        QVERIFY(fixture.waitForFinished());
        QCOMPARE(fixture.result(), int(Task::Failure));
        QCOMPARE(fixture.log->linesContaining("no supported API found").size(), 1);
        QCOMPARE(fixture.requestLines(), QStringList{discovery});
        return;
    }
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(fixture.reachedStop(),
             qPrintable(ConnectFixture::stepNames(fixture.stepsStarted()).join(' ')));
    QCOMPARE(fixture.requestLines(), QStringList{discovery});
    QCOMPARE(privateOf(task)->urlApiVersion, chosen);
    // With a choice there is exactly one line that names it, and without one there is no such
    // line.
    QCOMPARE(fixture.log->linesContaining("daass use API: " + chosen).size(),
             chosen.isEmpty() ? 0 : 1);
    // The offered versions are logged only when the broker has sent some.
    QCOMPARE(fixture.log->linesContaining("daass API:").isEmpty(), offered.isEmpty());
    QVERIFY(!fixture.stepsStarted().contains(Step::RequestClientVersion));
    QCOMPARE(fixture.openDialogs(), QStringList());
}

void TestTaskWorkplaceConnect::discoveryFailureOffersRetry_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("discoveries");
    // A result of -1 stands for a run that goes on to its stop step. The button 0 means that the
    // window is closed rather than a button pressed, which counts as Cancel with 101.
    QTest::newRow("retry") << int(QDialogButtonBox::Retry) << -1 << 2;
    QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << 101 << 1;
    QTest::newRow("closed") << 0 << 101 << 1;
}

// A discovery lost on the network offers Retry and Cancel; Retry asks again and goes on.
void TestTaskWorkplaceConnect::discoveryFailureOffersRetry()
{
    QFETCH(int, button);
    QFETCH(int, result);
    QFETCH(int, discoveries);
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // the connection ends in the middle of the reply (a closed connection without any reply
    // would be retried by the network stack on its own)
    TestReply cut = TestReply::json("{\"server\":");
    // Turns off the header the test broker would add itself, so that the false length below stands
    // alone. The body has 10 bytes of the promised 400.
    cut.contentLength = false;
    cut.header("Content-Length", "400");
    cut.closeAfterReply = true;
    // The answers are used in order: the first discovery is cut off, and the one after Retry
    // succeeds.
    fixture.profile->answer(
        SelvarineRestApi::ApiDiscover,
        QList<TestReply>{cut, TestReply::json(fixture.profile->discoveryJson())}, "GET");
    fixture.startUrl({"7.0"}, Step::RequestPreconnectionInfo);
    DialogDriver box = DialogDriver::waitForMessageBox(10000);
    // If no box comes, the message lists requests, steps, result and log lines, since the cause
    // may lie in an earlier step.
    QVERIFY2(box.isValid(),
             qPrintable(fixture.requestLines().join(", ") + " / "
                        + ConnectFixture::stepNames(fixture.stepsStarted()).join(' ') + " / "
                        + QString::number(fixture.result()) + " / "
                        + fixture.log->linesContaining("TaskWorkplaceConnect").join('\n')));
    QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
    QCOMPARE(box.buttons(), QList<int>({QDialogButtonBox::Retry, QDialogButtonBox::Cancel}));
    QVERIFY(!box.text().isEmpty());
    // The busy dialog has to give way to the error box, or the user would face two dialogs at
    // once.
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    if (button)
        QVERIFY(box.click(button));
    else
        box.closeWindow();
    QVERIFY(fixture.waitForFinished());
    if (result < 0)
        QVERIFY(fixture.reachedStop());
    else
        QCOMPARE(fixture.result(), result);
    // Two requests prove that Retry really asked again. One after Cancel or closing proves that
    // nothing was repeated behind the user's back.
    QCOMPARE(fixture.profile->requestsFor(SelvarineRestApi::ApiDiscover).size(), discoveries);
    QTRY_COMPARE(fixture.openDialogs(), QStringList());
}

// Cancel in the busy dialog ends the task at once, the broker sees the request's connection
// closed, and the reply the broker would still have sent opens nothing.
void TestTaskWorkplaceConnect::cancelWhileDiscoveryStalls()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TestReply stalled = TestReply::json(fixture.profile->discoveryJson());
    stalled.delayMs = 1500;
    fixture.profile->answer(SelvarineRestApi::ApiDiscover, stalled, "GET");
    fixture.startUrl({"7.0"});
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.text(), QStringLiteral("Requesting server information."));
    QCOMPARE(busy.dialog()->parentWidget(), fixture.shell.mainWindow());
    // The cancel is meant for a request that has reached the broker; only then is there a
    // connection whose closing can be checked.
    QTRY_COMPARE(fixture.broker.requestCount(), 1);
    const int connection = fixture.broker.requests().at(0).connection;
    QVERIFY(busy.click(QDialogButtonBox::Cancel));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(TaskWorkplaceConnect::Cancelled));
    // the request was dropped, so the stalled reply has nowhere to go
    QTRY_VERIFY(fixture.broker.isConnectionClosed(connection));
    QCoreApplication::processEvents();
    QCOMPARE(fixture.broker.requestCount(), 1);
    QCOMPARE(fixture.openDialogs(), QStringList());
    // Cancel and the dropped request could both try to end the task, but finished() may be
    // reported only once.
    QCOMPARE(fixture.finishedCount(), 1);
}

// Completions act while the task runs and, where one is named, while the step that started
// them is still current.
void TestTaskWorkplaceConnect::completionGuard()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // Too old for the task, so its run halts at the version box. That keeps one known step current
    // for as long as the test needs it.
    fixture.server->setVersion("4.3.1");
    TaskWorkplaceConnect *task = fixture.start(fixture.transport());
    // the task now waits in CheckServerVersion for its box to close
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    TaskWorkplaceConnectPrivate *d = privateOf(task);
    // A plain QObject serves as the source of completions: setObjectName() emits its signal
    // directly, without the event loop, whenever the name changes.
    QObject sender;
    QStringList heard;
    d->connectCompletion(&sender, &QObject::objectNameChanged, Step::CheckServerVersion,
                         [&](const QString &name) { heard << "current " + name; });
    // Tied to a step that is not current, so this one must stay silent throughout.
    d->connectCompletion(&sender, &QObject::objectNameChanged, Step::RequestApiDiscover,
                         [&](const QString &name) { heard << "other " + name; });
    d->connectCompletion(&sender, &QObject::objectNameChanged, TaskWorkplaceConnectPrivate::AnyStep,
                         [&](const QString &name) { heard << "any " + name; });
    // The handler for the current step and the one for any step are called, in the order in which
    // they were connected.
    sender.setObjectName("a");
    QCOMPARE(heard, QStringList({"current a", "any a"}));
    box.click(QDialogButtonBox::Ok);
    QVERIFY(fixture.waitForFinished());
    // The new name differs from the old, so the signal is emitted again. That nothing is added
    // shows that the end of the task silences even the handler for any step.
    sender.setObjectName("b");
    QCOMPARE(heard, QStringList({"current a", "any a"}));
}

void TestTaskWorkplaceConnect::lastAggregatorOfTheSession_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("kept");
    QTest::newRow("new") << "agg-1" << 1 << "agg-1";
    QTest::newRow("equal") << "agg-0" << 0 << "agg-0";
    // An empty value must not wipe out the known one; it is ignored like an equal value.
    QTest::newRow("empty") << "" << 0 << "agg-0";
}

void TestTaskWorkplaceConnect::lastAggregatorOfTheSession()
{
    QFETCH(QString, value);
    QFETCH(int, lines);
    QFETCH(QString, kept);
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TaskWorkplaceConnect task(
        TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false});
    // Taken over from the session in the constructor, before the task has run a step.
    QCOMPARE(privateOf(&task)->lastAggregator, QStringLiteral("agg-0"));
    // Emits the session's signal directly, so equal and empty values also reach the task and its
    // own filtering is tested, not the session's.
    emit fixture.server->getConnection()->lastAggregatorChanged(value);
    QCOMPARE(fixture.log->linesContaining("Aggregator changed from").size(), lines);
    if (lines)
        QCOMPARE(fixture.log->linesContaining("Aggregator changed from [agg-0] to [agg-1]").size(),
                 1);
    QCOMPARE(privateOf(&task)->lastAggregator, kept);
}

// The header of a broker reply reaches the task once, whatever else tells it.
void TestTaskWorkplaceConnect::lastAggregatorOfReplies()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.profile->answer(
        SelvarineRestApi::ApiDiscover,
        TestReply::json(fixture.profile->discoveryJson()).header("Last-Aggregator", "agg-7"),
        "GET");
    TaskWorkplaceConnect *task = fixture.startUrl({}, Step::RequestPreconnectionInfo);
    QVERIFY(fixture.waitForFinished());
    QVERIFY(fixture.reachedStop());
    // A URL task has no aggregator at the start, hence the empty brackets. The single line shows
    // that one reply is not processed twice.
    QCOMPARE(fixture.log->linesContaining("Aggregator changed from [] to [agg-7]").size(), 1);
    Q_UNUSED(task)

    // from the list: the session learns it too, and the task logs the change once
    TaskWorkplaceConnect fromList(
        TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false});
    QNetworkAccessManager manager;
    // Fetched outside the task, so that the handling of a finished reply can be tested without
    // running a step.
    QNetworkReply *reply = manager.get(QNetworkRequest(
        fixture.broker.url(fixture.profile->pathOf(SelvarineRestApi::ApiDiscover))));
    QTRY_VERIFY(reply->isFinished());
    // The task passes the value on to the session, whose change signal comes back to the task. The
    // single log line below proves that this loop does not count as a second change.
    fromList.updateLastAggregator(reply);
    // A null reply has to be accepted and must leave the value as it is.
    fromList.updateLastAggregator(nullptr);
    QCOMPARE(fixture.server->getConnection()->getLastAggregator(), QStringLiteral("agg-7"));
    QCOMPARE(privateOf(&fromList)->lastAggregator, QStringLiteral("agg-7"));
    QCOMPARE(fixture.log->linesContaining("Aggregator changed from [agg-0] to [agg-7]").size(), 1);
    delete reply;
}

void TestTaskWorkplaceConnect::ticketUpdates()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.server->setVersion("4.3.1");
    TaskWorkplaceConnect *idle = new TaskWorkplaceConnect(fixture.urlParams({}));
    // not running yet: ignored
    idle->updateTicket("t-2");
    // The ticket from the URL stays, because updates count only while the task is running.
    QCOMPARE(idle->getTicket(), QStringLiteral("url-ticket"));
    delete idle;

    // A task from the list starts without a ticket. The old broker version holds it at the error
    // box, so it is running while the updates arrive.
    TaskWorkplaceConnect *task = fixture.start(fixture.transport());
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    // An empty ticket is ignored, t-3 is a change, and t-3 again is none. That makes one log line
    // for three calls.
    task->updateTicket("");
    task->updateTicket("t-3");
    task->updateTicket("t-3");
    QCOMPARE(task->getTicket(), QStringLiteral("t-3"));
    QCOMPARE(fixture.log->linesContaining("Ticket changed from").size(), 1);
    QCOMPARE(fixture.log->linesContaining("Ticket changed from [] to [t-3]").size(), 1);
    box.click(QDialogButtonBox::Ok);
    QVERIFY(fixture.waitForFinished());
}

void TestTaskWorkplaceConnect::gettersFromTheSession()
{
    ConnectFixture fixture("6.1");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.setWorkplace({fixture.transport()}, "6.0");
    TaskWorkplaceConnect task(
        TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false});
    TaskWorkplaceConnectPrivate *d = privateOf(&task);
    // Typed credentials are filled in to show that the session's own take precedence over them.
    d->workplaceUser = "typed";
    d->workplacePassword = "typed-pw";
    QCOMPARE(task.getInfo(), QStringLiteral("Workplace=w1"));
    QCOMPARE(d->getWorkplaceName(), QStringLiteral("Desk"));
    QCOMPARE(d->getWorkplaceId(), QStringLiteral("w1"));
    QCOMPARE(d->getTransportId(), QStringLiteral("tr-1"));
    QCOMPARE(d->getTransportName(), QStringLiteral("RDP"));
    QCOMPARE(d->getSupportUrl(), QStringLiteral("https://help.example/desk"));
    QCOMPARE(d->getConnectedUser(), QStringLiteral("alice"));
    QCOMPARE(d->getPassword(), QStringLiteral("canary-pw-5c1e"));
    QCOMPARE(d->getPin(), QString());
    QCOMPARE(d->getServerUrl(), fixture.profile->baseUrl().toString());
    // The argument chooses between the workplace's API version, here 6.0, and the server's, here
    // 6.1.
    QCOMPARE(d->getActualApiVersion(true), QStringLiteral("6.0"));
    QCOMPARE(d->getActualApiVersion(false), QStringLiteral("6.1"));
    QCOMPARE(d->gusid, QStringLiteral("gusid-1"));
    QCOMPARE(d->serverId, QStringLiteral("srv-1"));
    QCOMPARE(d->transportType, QStringLiteral("RDPTransport"));
    QCOMPARE(d->getLastAggregator(), QStringLiteral("agg-0"));
    // Once the session has no password, the typed one takes its place.
    fixture.server->getConnection()->setPassword(QString());
    QCOMPARE(d->getPassword(), QStringLiteral("typed-pw"));
    fixture.server->getConnection()->setSmartcardPin("1234");
    // The PIN comes straight from the session as well, so a value set after the task was built is
    // still seen.
    QCOMPARE(d->getPin(), QStringLiteral("1234"));
}

// Without a session the getters take the connection information first, then the pre-connection
// information, then what the user typed.
void TestTaskWorkplaceConnect::gettersFromTheReplies()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TaskWorkplaceConnect task(fixture.urlParams({}));
    TaskWorkplaceConnectPrivate *d = privateOf(&task);
    d->workplaceUser = "typed";
    d->workplacePassword = "typed-pw";
    d->workplacePin = "typed-pin";
    QCOMPARE(task.getInfo(), "URL=" + fixture.profile->baseUrl().toString());
    // No reply has arrived and a workplace name cannot be typed, so there is nothing to return
    // yet.
    QCOMPARE(d->getWorkplaceName(), QString());
    QCOMPARE(d->getConnectedUser(), QStringLiteral("typed"));
    QCOMPARE(d->getPassword(), QStringLiteral("typed-pw"));
    QCOMPARE(d->getPin(), QStringLiteral("typed-pin"));
    QVERIFY(!d->isSmartcardAuth());
    // The number of attempts while no reply has set another.
    QCOMPARE(d->getReconnectionAttempts(), 5);

    d->preconnectionInfo.reset(new SelvarineRestApi_4_1_0_preconnectionInfo);
    // Refers into the object that preconnectionInfo owns, so it is valid only until that pointer
    // is reset.
    SelvarineRestApi_6_1_0_connectionInfoBase &pre = d->preconnectionInfo->connection_info;
    pre.service.name = "Pre";
    pre.service.id = "w-pre";
    pre.user.name = "bob";
    pre.auth.domain_name = "pre.example";
    pre.auth.authMeta.pkinit_support = "TRUE";
    pre.transport_data.uuid = "tr-pre";
    // The values of the reply now win over the typed ones: the user changes from "typed" to "bob".
    QCOMPARE(d->getWorkplaceName(), QStringLiteral("Pre"));
    QCOMPARE(d->getWorkplaceId(), QStringLiteral("w-pre"));
    QCOMPARE(d->getConnectedUser(), QStringLiteral("bob"));
    QCOMPARE(d->getDomainName(), QStringLiteral("pre.example"));
    QCOMPARE(d->getTransportId(), QStringLiteral("tr-pre"));
    // only the exact text counts
    QVERIFY(!d->isSmartcardAuth());
    // The flag is compared as text and case matters: "TRUE" was refused above, "true" is accepted.
    pre.auth.authMeta.pkinit_support = "true";
    QVERIFY(d->isSmartcardAuth());

    d->connectionInfo.reset(new SelvarineRestApi_4_0_0_connectionInfo);
    d->connectionInfo->service.name = "Conn";
    d->connectionInfo->service.published_name = "Published";
    // Two rules in one check: the connection information outranks the earlier reply, and within it
    // the published name outranks the plain name.
    QCOMPARE(d->getWorkplaceName(), QStringLiteral("Published"));
    // an empty user of the connection information falls back to the pre-connection one
    QCOMPARE(d->getConnectedUser(), QStringLiteral("bob"));
    // the connection information is the source once it exists, even where it is empty
    QCOMPARE(d->getDomainName(), QString());
    QVERIFY(!d->isSmartcardAuth());

    d->urlApiVersion = "6.1";
    d->serverVersion = "7.0";
    // For a URL task the argument selects the negotiated API version, 6.1, and without it the
    // broker's own version, 7.0.
    QCOMPARE(d->getActualApiVersion(true), QStringLiteral("6.1"));
    QCOMPARE(d->getActualApiVersion(false), QStringLiteral("7.0"));
}

void TestTaskWorkplaceConnect::urlTasksGetOwnServerIds()
{
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TaskWorkplaceConnect first(fixture.urlParams({}));
    TaskWorkplaceConnect second(fixture.urlParams({}));
    const QString a = privateOf(&first)->serverId;
    const QString b = privateOf(&second)->serverId;
    // The length of a UUID written without braces: 32 hexadecimal digits and 4 hyphens.
    QCOMPARE(a.size(), 36);
    QCOMPARE(a, a.toLower());
    // Both tasks use the same URL and still must not share an id, or they would look like one
    // server.
    QVERIFY(a != b);
    QCOMPARE(rawLines(fixture, "serverId is empty. generated " + a).size(), 1);
    QVERIFY(rawLines(fixture, "serverId is empty. generated " + a).at(0).contains("ERROR"));
    QCOMPARE(first.getTicket(), QStringLiteral("url-ticket"));
    QCOMPARE(first.getScrambler(), QStringLiteral("url-scrambler"));
    // Mode 1 marks a task started from a URL; ssoDecision_data() uses 0 for one from the list.
    QCOMPARE(first.getMode(), 1);
}

void TestTaskWorkplaceConnect::ssoDecision_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("transport");
    // The text "-" means that the broker sends no such policy at all, which differs from a policy
    // whose value is "0".
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("line");

    // Sign-on stays off for this transport even though the policy is set to 1.
    QTest::newRow("RDP whatever the policy")
        << 0 << "7.0"
        << "RDPTransport"
        << "1" << false << "SSO is prohibited for RDPTransport";
    QTest::newRow("SPICE without policy from 5")
        << 0 << "6.1"
        << "SLVNSPICETransport"
        << "-" << false << "SSOEnabledPolicy not found, use default [0] disable SSO";
    // The value is padded with blanks and still counts as 1, and the log shows it trimmed.
    QTest::newRow("SPICE with policy") << 0 << "6.1"
                                       << "SLVNSPICETransport"
                                       << " 1 " << true << "SSOEnabledPolicy found [1] enable SSO";
    // A 4.3 broker does not know the policy, so the value 0 is not looked at and sign-on stays on.
    QTest::newRow("SPICE before the policy existed") << 0 << "4.3"
                                                     << "SLVNSPICETransport"
                                                     << "0" << true << "";
    // From a URL, version 5.0 gives no sign-on even with the policy at 1, while 6.1 in the next
    // row does.
    QTest::newRow("URL broker without full data") << 1 << "5.0"
                                                  << "SLVNSPICETransport"
                                                  << "1" << false << "";
    QTest::newRow("URL broker with full data") << 1 << "6.1"
                                               << "SLVNSPICETransport"
                                               << "1" << true << "found [1] enable SSO";
}

void TestTaskWorkplaceConnect::ssoDecision()
{
    QFETCH(int, mode);
    QFETCH(QString, version);
    QFETCH(QString, transport);
    QFETCH(QString, policy);
    QFETCH(bool, expected);
    QFETCH(QString, line);
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    fixture.server->setVersion(version);
    std::unique_ptr<TaskWorkplaceConnect> task(
        mode == 0 ? new TaskWorkplaceConnect(
            TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport(), false})
                  : new TaskWorkplaceConnect(fixture.urlParams({})));
    // A URL task does not take its version from the session's server, so it is set here for both
    // kinds.
    privateOf(task.get())->serverVersion = version;
    QList<SelvarineRestApi_4_3_0_policies> policies;
    // Leaves the list empty for the "-" rows, which is how an absent policy looks to the task.
    if (policy != "-") {
        SelvarineRestApi_4_3_0_policies entry;
        entry.type = "SSOEnabledPolicy";
        entry.value = policy;
        policies.append(entry);
    }
    QCOMPARE(privateOf(task.get())->isSSONeeded(policies, transport), expected);
    if (!line.isEmpty())
        QCOMPARE(fixture.log->linesContaining(line).size(), 1);
}

void TestTaskWorkplaceConnect::ownViewerCheck_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("noOwnRdpViewer");

    // SendComponentInfo is added for 6.1 but not for 6.0; the next row differs only in the
    // version.
    QTest::newRow("RDP with component information")
        << "RDPTransport"
        << "6.1" << QStringList{"TestViewerSelvarineRDP"}
        << QStringList{"FindExecutable", "SendComponentInfo", "OpenViewer"} << false;
    QTest::newRow("RDP without component information")
        << "RDPTransport"
        << "6.0" << QStringList{"TestViewerSelvarineRDP"}
        << QStringList{"FindExecutable", "OpenViewer"} << false;
    QTest::newRow("own SPICE") << "SLVNSPICETransport"
                               << "7.0" << QStringList{"TestViewerSelvarineSPICE"}
                               << QStringList{"FindExecutable", "SendComponentInfo", "OpenViewer"}
                               << true;
    // This transport is served by the same viewer class as the SPICE one.
    QTest::newRow("VOKA") << "VOKATransport"
                          << "6.0" << QStringList{"TestViewerSelvarineSPICE"}
                          << QStringList{"FindExecutable", "OpenViewer"} << true;
    // No viewer of its own is created, so there is nothing to search for and the steps stay as
    // they were.
    QTest::newRow("streaming gets none")
        << "VendrixDirectTransport"
        << "7.0" << QStringList() << QStringList{"OpenViewer"} << true;
    // While the transport is still unknown, the RDP viewer is prepared as the default.
    QTest::newRow("unknown gets own RDP")
        << ""
        << "7.0" << QStringList{"TestViewerSelvarineRDP"}
        << QStringList{"FindExecutable", "SendComponentInfo", "OpenViewer"} << false;
}

void TestTaskWorkplaceConnect::ownViewerCheck()
{
    QFETCH(QString, transport);
    QFETCH(QString, version);
    QFETCH(QStringList, created);
    QFETCH(QStringList, steps);
    QFETCH(bool, noOwnRdpViewer);
    ConnectFixture fixture("7.0");
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    TaskWorkplaceConnect task(fixture.urlParams({}));
    TaskWorkplaceConnectPrivate *d = privateOf(&task);
    d->transportType = transport;
    d->serverVersion = version;
    // Starting with OpenViewer alone shows exactly which steps the check puts in front of it.
    task.setSteps({Step::OpenViewer});
    d->checkIfSelvarineViewerNeeded();
    QCOMPARE(TestViewerFactory::created(), created);
    QCOMPARE(ConnectFixture::stepNames(task.getSteps()), steps);
    // True in the rows where the transport does not use the own RDP viewer, including the one that
    // gets no viewer at all.
    QCOMPARE(d->noOwnRdpViewer, noOwnRdpViewer);
    QCOMPARE(d->viewers.size(), created.size());
    for (RemoteViewer *viewer : d->viewers) {
        QCOMPARE(viewer->apiVersion, version);
        // A viewer chosen here needs the connection information later, so it has to be of the type
        // that can hold it.
        QVERIFY(dynamic_cast<RemoteViewerConnectionInfo *>(viewer));
    }
    // a second check finds the viewer queued and adds nothing
    d->checkIfSelvarineViewerNeeded();
    QCOMPARE(TestViewerFactory::created(), created);
    QCOMPARE(ConnectFixture::stepNames(task.getSteps()), steps);
}

void TestTaskWorkplaceConnect::viewerFactories_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("executableName");
    QTest::addColumn<bool>("queryVersion");
    QTest::addColumn<QStringList>("versionArguments");
    // Translation context of the display name. The rows for script and proxy have none, since
    // their names are program names and not translated.
    QTest::addColumn<QString>("nameContext");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<bool>("withInfo");

    QTest::newRow("own SPICE") << 0 << "RemoteViewerSelvarineSPICE"
                               << "Selvarine Viewer" << true << QStringList{"--version"}
                               << "RemoteViewerSelvarineSPICE"
                               << "Selvarine Viewer" << true;
    QTest::newRow("own RDP") << 1 << "RemoteViewerSelvarineRDP"
                             << "Selvarine Viewer" << true << QStringList{"--version"}
                             << "RemoteViewerSelvarineRDP"
                             << "Selvarine Viewer" << true;
    // This program is not asked for its version, so it has no version arguments either.
    QTest::newRow("streaming") << 2 << "RemoteViewerVendrix"
                               << "vendrix-client" << false << QStringList()
                               << "RemoteViewerVendrix"
                               << "Vendrix Client" << true;
    QTest::newRow("script") << 3 << "RemoteViewerFromScript"
                            << "remote-viewer" << false << QStringList() << ""
                            << "remote-viewer" << false;
    QTest::newRow("proxy") << 4 << "RemoteViewerWSP"
                           << "vdi-proxy" << false << QStringList() << ""
                           << "vdi-proxy" << false;
}

void TestTaskWorkplaceConnect::viewerFactories()
{
    QFETCH(int, kind);
    QFETCH(QString, className);
    QFETCH(QString, executableName);
    QFETCH(bool, queryVersion);
    QFETCH(QStringList, versionArguments);
    QFETCH(QString, nameContext);
    QFETCH(QString, displayName);
    QFETCH(bool, withInfo);

    SelvarineRestApi_4_0_0_connectionInfo info;
    // Marked values, so that the checks below can tell whether the factory handed the information
    // on to the viewer.
    info.host = "desk.example";
    info.ticket = "info-ticket";
    std::unique_ptr<RemoteViewer> viewer;
    switch (kind) {
    case 0:
        viewer.reset(RemoteViewer::createSelvarineSPICE(info, "7.0"));
        break;
    case 1:
        viewer.reset(RemoteViewer::createSelvarineRDP(info, "7.0"));
        break;
    case 2:
        viewer.reset(RemoteViewer::createVendrix(info, "7.0"));
        break;
    case 3:
        viewer.reset(RemoteViewer::createFromScript("remote-viewer", "[virt-viewer]\n"));
        break;
    default:
        viewer.reset(RemoteViewer::createWSP());
        break;
    }
    QVERIFY(viewer);
    // What typeid returns is up to the implementation and may be decorated, so the class name is
    // only searched for within it.
    QCOMPARE(QString::fromLatin1(typeid(*viewer).name()).contains(className), true);
    QCOMPARE(viewer->executableName, executableName);
    QCOMPARE(viewer->queryVersion, queryVersion);
    QCOMPARE(viewer->versionArguments, versionArguments);
    QCOMPARE(viewer->reconnectionAttempts, 5);
    QVERIFY(!viewer->prepared);
    const TranslatableText name = viewer->getViewerName();
    QCOMPARE(name.noTr(), displayName);
    // Equal texts are not enough: the names match only if the context matches as well, which holds
    // just for the translated ones.
    QCOMPARE(name.isEqual(TranslatableText(nameContext.toLatin1(), displayName.toLatin1())),
             !nameContext.isEmpty());

    auto *connectionViewer = dynamic_cast<RemoteViewerConnectionInfo *>(viewer.get());
    QCOMPARE(connectionViewer != nullptr, withInfo);
    if (connectionViewer) {
        QCOMPARE(connectionViewer->connectionInfo.host, QStringLiteral("desk.example"));
        QCOMPARE(connectionViewer->connectionInfo.ticket, QStringLiteral("info-ticket"));
        QCOMPARE(viewer->apiVersion, QStringLiteral("7.0"));
    }
    // The script's content must arrive unchanged, since this viewer gets nothing else to work
    // from.
    if (kind == 3)
        QCOMPARE(viewer->fileData, QByteArray("[virt-viewer]\n"));
    if (auto *proxy = dynamic_cast<RemoteViewerWSP *>(viewer.get())) {
        // A new proxy listens on the loopback address only and has neither a port nor a target
        // yet.
        QCOMPARE(proxy->listenHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(proxy->port, quint16(0));
        QVERIFY(proxy->proxy.isEmpty());
    }
    // every viewer prepares its program, the streaming client only from a configuration that
    // unpacks (this one has none); the files land in a folder of this test's own
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // qgetenv() returns an empty value both for an unset and for an empty variable, so whether it
    // was set has to be remembered separately.
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const bool prepares = kind != 2;
    const bool prepared = viewer->prepare();
    // The environment is restored before the results are compared. A failed comparison returns at
    // once and would leave TMPDIR pointing to a folder that is deleted with tmp.
    if (hadTmp)
        qputenv("TMPDIR", savedTmp);
    else
        qunsetenv("TMPDIR");
    QCOMPARE(prepared, prepares);
    // The flag has to agree with the return value, so a failed prepare() must not leave the viewer
    // marked as prepared.
    QCOMPARE(viewer->prepared, prepares);
}

void TestTaskWorkplaceConnect::viewerVersionNumber_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "7.0.1"
                           << "7.0.1";
    // Blanks in front are skipped and the number ends where other text begins, so "  7.0.1 (build
    // 5)" gives 7.0.1 and the 5 plays no part.
    QTest::newRow("followed by text") << "  7.0.1 (build 5)"
                                      << "7.0.1";
    // The number has to come first; one that follows words is not searched for.
    QTest::newRow("word first") << "Selvarine Viewer 7.0"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTaskWorkplaceConnect::viewerVersionNumber()
{
    QFETCH(QString, versionText);
    QFETCH(QString, expected);
    std::unique_ptr<RemoteViewer> viewer(
        RemoteViewer::createSelvarineRDP(SelvarineRestApi_4_0_0_connectionInfo(), "7.0"));
    viewer->versionText = versionText;
    QCOMPARE(viewer->getViewerVersionNumber().toString(), expected);
}

void TestTaskWorkplaceConnect::testFactoryReplacesAndResets()
{
    const SelvarineRestApi_4_0_0_connectionInfo info;
    {
        // While this object exists, the create functions return the test classes. It is declared
        // before the viewer and therefore outlives it.
        TestViewerFactory factory;
        std::unique_ptr<RemoteViewer> rdp(RemoteViewer::createSelvarineRDP(info, "6.1"));
        QVERIFY(dynamic_cast<TestViewerSelvarineRDP *>(rdp.get()));
        // The test class derives from the real one, so what is checked here also exercises the
        // real preparation.
        QVERIFY(dynamic_cast<RemoteViewerSelvarineRDP *>(rdp.get()));
        rdp->password = "canary-pw-17";
        rdp->connectedUser = "alice";
        QVERIFY(rdp->prepare());
        QVERIFY(rdp->prepared);
        // The password has to be in the data for the viewer, but the copies meant for the log,
        // both file and arguments, must not contain it.
        QVERIFY(!rdp->logFileData.contains("canary-pw-17"));
        QVERIFY(rdp->fileData.contains("canary-pw-17"));
        QVERIFY(!rdp->logArguments.contains("canary-pw-17"));
        QCOMPARE(TestViewerFactory::created(), QStringList{"TestViewerSelvarineRDP"});
        QCOMPARE(TestViewerFactory::prepared().size(), 1);
        // The factory keeps a record of the fields at the time of prepare(), so tests can examine
        // a viewer even after it is deleted.
        QCOMPARE(TestViewerFactory::prepared().at(0).fields.value("connectedUser").toString(),
                 QStringLiteral("alice"));
        // prepare() has written this file and the test has to remove it, because no viewer program
        // runs that would use it.
        QFile::remove(rdp->tmpFilePath);
    }
    std::unique_ptr<RemoteViewer> real(RemoteViewer::createSelvarineRDP(info, "6.1"));
    // The factory went out of scope with the block, so creation is back to the real class.
    QVERIFY(!dynamic_cast<TestViewerSelvarineRDP *>(real.get()));
}

// The proxy launcher may also wait in the search list; it is deleted once all the same.
void TestTaskWorkplaceConnect::clearViewersDeletesTheProxyOnce()
{
    TestViewerFactory factory;
    const SelvarineRestApi_4_0_0_connectionInfo info;
    {
        TaskWorkplaceConnect task(TaskWorkplaceConnect::Params2{});
        TaskWorkplaceConnectPrivate *d = privateOf(&task);
        d->proxyViewer = RemoteViewer::createWSP();
        // The same proxy pointer now stands in two places. Deleting each list and then the proxy
        // without a check would delete it twice.
        d->viewers << d->proxyViewer << RemoteViewer::createSelvarineRDP(info, "7.0");
        d->missingViewers << RemoteViewer::createVendrix(info, "7.0");
        d->foundViewers << RemoteViewer::createSelvarineSPICE(info, "7.0");
        d->clearViewers();
        // Four objects in five places: the proxy counted once, then the RDP, streaming and SPICE
        // viewers.
        QCOMPARE(TestViewerFactory::destroyedCount(), 4);
        // The pointers must be cleared too, since the task's destructor goes over the same members
        // again.
        QVERIFY(!d->proxyViewer);
        QVERIFY(d->viewers.isEmpty() && d->missingViewers.isEmpty() && d->foundViewers.isEmpty());
        d->proxyViewer = RemoteViewer::createWSP();
        d->foundViewers << RemoteViewer::createFromScript("viewer", "data");
    }
    // the task takes what is left with it
    QCOMPARE(TestViewerFactory::destroyedCount(), 6);
}

// Message boxes and busy dialogs are widgets, so the tests run under a QApplication.
QTEST_MAIN(TestTaskWorkplaceConnect)
#include "tst_taskworkplaceconnect.moc"
