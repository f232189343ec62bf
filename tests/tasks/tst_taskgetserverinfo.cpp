/*
 * Runs TaskGetServerInfo against a scripted local HTTP broker and compares its result code, the
 * requests it sent, the data it exposes and the log lines it leaves. A test builds a BrokerProfile
 * for one broker version, installs its replies, overrides those it wants to differ and starts the
 * task, mostly through run(), which keeps a copy of the results because the task deletes itself
 * when done. The broker is started once and shared, so cleanup() clears its routes and recorded
 * requests, while the profile and the log capture are made afresh for each test. The tests of
 * termination and of the skipped settings step drive the task by hand instead.
 */
#include "taskgetserverinfo.h"

#include "brokerprofile.h"
#include "closedport.h"
#include "logcapture.h"
#include "loginroad.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "settingsfile.h"
#include "testbroker.h"

#include <QSignalSpy>
#include <QtTest>

// The probe of a broker address against the loopback broker: what it sends, what it reports and
// what it writes into the server the settings dialog edits.

namespace {

// The names "corp" and "staff", in this order, are what a successful row expects back from the
// task.
const QByteArray twoAuths =
    R"([{"authId":1,"auth":"corp","authSmallName":"C","type":"Ldap","domain_name":"example"},)"
    R"({"authId":2,"auth":"staff","authSmallName":"S","type":"Ldap","domain_name":"staff"}])";

// What a finished task reported, copied out while the task still exists.
struct Probe
{
    // -1 stays when the task never finished; 0 is a real result, seen when the task ends without
    // deciding.
    int result = -1;
    // 1 in a good run. 0 means the wait for the end ran out, and -100 that the task finished but
    // was not deleted.
    int finishedCount = 0;
    QString version;
    QStringList auths;
    QString errorDetails;
};

} // namespace

class TestTaskGetServerInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void brokerWithoutClientSettings();
    void settingsWrittenIntoTheServer();
    void terminateDuringDiscovery();
    void serverMissing_data();
    void serverMissing();
    void unreachableBroker();

private:
    Probe run(TaskGetServerInfo *task);
    QStringList requestNames() const;

    SettingsFile settingsFile;
    TestBroker broker;
    // Made by the test itself and deleted in cleanup(); requestNames() reads it, so a test must
    // set it before asking for names.
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
};

void TestTaskGetServerInfo::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
}

// QtTest calls this before each data row too, so counts of log lines cover one row only.
void TestTaskGetServerInfo::init()
{
    log = new LogCapture;
    QVERIFY(log->isValid());
}

// QtTest calls this after a failed test as well, which is why the pointers are freed here and not
// at the end of each test.
void TestTaskGetServerInfo::cleanup()
{
    delete log;
    log = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    // Carries out deletions still pending, so that no object of this test lives on into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Takes a task made with new that deletes itself. Waits up to 10 s for its end, then up to 5 s for
// its deletion; a caller that compares finishedCount with 1 checks both, and also that the end was
// signalled once.
Probe TestTaskGetServerInfo::run(TaskGetServerInfo *task)
{
    Probe probe;
    QPointer<TaskGetServerInfo> guard(task);
    // Connected before execute(), so even an end reported from within that call is recorded.
    connect(task, &Task::finished, this, [&probe, task](int result) {
        probe.result = result;
        ++probe.finishedCount;
        probe.version = task->getServerVersion();
        for (const ServerAuth &auth : task->getAuths())
            probe.auths.append(auth.getName());
        probe.errorDetails = task->getErrorDetails().tr();
    });
    task->execute();
    if (QTest::qWaitFor([&probe] { return probe.finishedCount > 0; }, 10000)) {
        // deleted once the event loop has run again
        if (!QTest::qWaitFor([&guard] { return guard.isNull(); }, 5000))
            probe.finishedCount = -100;
    }
    return probe;
}

QStringList TestTaskGetServerInfo::requestNames() const
{
    return LoginRun::requestNames(profile, broker.requests());
}

// As the rows show, 1 is success, 101 no usable answer, 102 an error status, 103 an answer that
// cannot be used and 105 an unsupported broker. The expected requests show where the task stopped:
// a lone "discover" means nothing was asked after it.
void TestTaskGetServerInfo::outcomes_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<TestReply>("discovery");
    QTest::addColumn<TestReply>("auths");
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<QStringList>("expectedRequests");
    QTest::addColumn<QStringList>("expectedAuths");
    QTest::addColumn<QString>("expectedDetails");

    const TestReply keep; // the profile's own discovery reply
    const TestReply auths = TestReply::json(twoAuths);
    QTest::newRow("a broker of 7.0")
        << "7.0" << keep << auths << 1 << QStringList{"discover", "settings", "auths"}
        << QStringList{"corp", "staff"} << QString();
    QTest::newRow("4.9: unsupported after the discovery")
        << "4.9" << keep << auths << 105 << QStringList{"discover"} << QStringList{} << QString();
    // The version alone would pass, so the empty module list is what leads to 105.
    QTest::newRow("a module missing: unsupported")
        << "7.0" << TestReply::json(R"({"server":{"version":"7.0"},"modules":[]})") << auths << 105
        << QStringList{"discover"} << QStringList{} << QString();
    QTest::newRow("discovery fails with the broker's details")
        << "7.0" << TestReply::json(R"({"status_code":503,"detail":"Maintenance until noon"})", 503)
        << auths << 102 << QStringList{"discover"} << QStringList{} << "Maintenance until noon";
    // parsed on the GUI thread, an error body of megabytes would hold the window; one past the
    // bound of an answer is not taken at all
    QTest::newRow("discovery fails with details in a body too large to read for them")
        << "7.0"
        << TestReply::json(R"({"status_code":500,"detail":"Maintenance until noon","pad":")"
                               + QByteArray(300 * 1024, 'x') + R"("})",
                           500)
        << auths << 101 << QStringList{"discover"} << QStringList{} << QString();
    // Still 102, as with details: the status decides the result, and only the text is empty.
    QTest::newRow("discovery fails without details")
        << "7.0" << TestReply::withStatus(500) << auths << 102 << QStringList{"discover"}
        << QStringList{} << QString();
    QTest::newRow("discovery unreadable") << "7.0" << TestReply::json("[]") << auths << 103
                                          << QStringList{"discover"} << QStringList{} << QString();
    QTest::newRow("no authenticator: 103")
        << "7.0" << keep << TestReply::json("[]") << 103
        << QStringList{"discover", "settings", "auths"} << QStringList{} << QString();
    // Has the same replies as a successful row; outcomes() recognises it by its tag and makes the
    // settings request fail. Renaming the row here alone would lose that failure.
    QTest::newRow("settings fail")
        << "7.0" << keep << auths << 102 << QStringList{"discover", "settings"} << QStringList{}
        << QString();
    QTest::newRow("authenticators fail")
        << "7.0" << keep << TestReply::withStatus(500) << 102
        << QStringList{"discover", "settings", "auths"} << QStringList{} << QString();
}

void TestTaskGetServerInfo::outcomes()
{
    QFETCH(QString, version);
    QFETCH(TestReply, discovery);
    QFETCH(TestReply, auths);
    QFETCH(int, expectedResult);
    QFETCH(QStringList, expectedRequests);
    QFETCH(QStringList, expectedAuths);
    QFETCH(QString, expectedDetails);

    profile = new BrokerProfile(&broker, version, "/vdi");
    profile->install();
    // A default reply has an empty body and status 200 and leaves the profile's discovery in
    // place. The status is tested too, so that an error without a body still replaces it.
    if (!discovery.body.isEmpty() || discovery.status != 200)
        profile->answer(SelvarineRestApi::ApiDiscover, discovery, "GET");
    profile->answer(
        SelvarineRestApi::AuthSettings,
        TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})"));
    profile->answer(SelvarineRestApi::ServerAuths, auths);
    if (QByteArray(QTest::currentDataTag()) == "settings fail")
        profile->answer(SelvarineRestApi::AuthSettings, TestReply::withStatus(500));

    Server server(QStringLiteral("probe-1"), profile->baseUrl().toString(), true);
    auto *task = new TaskGetServerInfo({profile->baseUrl(), &server});
    QCOMPARE(task->getInfo(), QStringLiteral("Server=probe-1"));
    const Probe probe = run(task);
    QCOMPARE(probe.finishedCount, 1);
    QCOMPARE(probe.result, expectedResult);
    QCOMPARE(requestNames(), expectedRequests);
    QCOMPARE(probe.auths, expectedAuths);
    QCOMPARE(probe.errorDetails, expectedDetails);
    // The version is compared only for rows where the discovery was read and judged.
    if (expectedResult == 1 || expectedResult == 105)
        QCOMPARE(probe.version, version);
    // The line is expected once the discovery was accepted, shown by a second request, or refused
    // as unsupported. For 4.9 there is one request but result 105, so 1 line; for the 503 reply
    // one request and 102, so 0.
    QCOMPARE(log->linesContaining("Server versions: current[").size(),
             expectedRequests.size() > 1 || expectedResult == 105 ? 1 : 0);
}

void TestTaskGetServerInfo::brokerWithoutClientSettings()
{
    // Brokers below 5.0 are refused after the check, so the skipped settings request is seen
    // on the way there and by calling its step directly.
    profile = new BrokerProfile(&broker, QStringLiteral("4.2"), "/vdi");
    profile->install();
    Server server(QStringLiteral("probe-2"), profile->baseUrl().toString(), true);
    // Both start as false, so finding them true afterwards proves that the task set them, even
    // though it refused the broker.
    server.setKeepLogin(false);
    server.setKeepPassword(false);
    auto *task = new TaskGetServerInfo({profile->baseUrl(), &server});
    QCOMPARE(run(task).result, 105);
    QVERIFY(server.isKeepLogin());
    QVERIFY(server.isKeepPassword());
    QCOMPARE(log->linesContaining("Allow keep Login and Password").size(), 1);
    QCOMPARE(requestNames(), QStringList{"discover"});

    TaskGetServerInfo direct({profile->baseUrl(), &server});
    // This task lives on the stack and must not delete itself; it is also needed after its end for
    // the direct call.
    direct.setFlag(Task::DeleteOnFinish, false);
    // the step reads the version the discovery found
    QSignalSpy finished(&direct, &Task::finished);
    direct.execute();
    QTRY_COMPARE(finished.count(), 1);
    // Forgets the discovery, so that any request counted below comes from the step.
    broker.clearRequests();
    int stepResult = -1;
    // Called by name through the meta-object; the check fails if the step is renamed or can no
    // longer be invoked that way.
    QVERIFY(
        QMetaObject::invokeMethod(&direct, "stepRequestSettings", Q_RETURN_ARG(int, stepResult)));
    QCOMPARE(stepResult, 0);
    QCoreApplication::processEvents();
    QCOMPARE(broker.requestCount(), 0);
}

// The server starts with the opposite of both values the broker sends, so each flag has to change,
// and swapping the two would fail.
void TestTaskGetServerInfo::settingsWrittenIntoTheServer()
{
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    profile->install();
    profile->answer(
        SelvarineRestApi::AuthSettings,
        TestReply::json(R"({"clientKeepUserPassword":false,"clientKeepUserLogin":true})"));
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json(twoAuths));
    Server server(QStringLiteral("probe-3"), profile->baseUrl().toString(), true);
    server.setKeepLogin(false);
    server.setKeepPassword(true);
    const Probe probe = run(new TaskGetServerInfo({profile->baseUrl(), &server}));
    QCOMPARE(probe.result, 1);
    QVERIFY(server.isKeepLogin());
    QVERIFY(!server.isKeepPassword());
}

void TestTaskGetServerInfo::terminateDuringDiscovery()
{
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    profile->install();
    TestReply slow = TestReply::json(profile->discoveryJson());
    // Long enough for terminate() to come while the reply is still pending.
    slow.delayMs = 500;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    Server server(QStringLiteral("probe-4"), profile->baseUrl().toString(), true);

    QPointer<TaskGetServerInfo> task = new TaskGetServerInfo({profile->baseUrl(), &server});
    QSignalSpy finished(task.data(), &Task::finished);
    QSignalSpy steps(task.data(), &Task::stepFinished);
    task->execute();
    // Waits for the request to arrive, so the task is ended in the middle of the discovery and not
    // before it.
    QTRY_COMPARE(broker.requestCount(), 1);
    task->terminate();
    // Checked without returning to the event loop: terminate() itself must signal the end.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    // the reply's time passes: the discovery's completion never runs
    QTest::qWait(800);
    QCOMPARE(steps.count(), 0);
    QCOMPARE(finished.count(), 1);
    QTRY_VERIFY(task.isNull());
    QCOMPARE(requestNames(), QStringList{"discover"});
    QVERIFY(log->linesContaining("ALREADY FINISHED").isEmpty());
}

void TestTaskGetServerInfo::serverMissing_data()
{
    QTest::addColumn<bool>("removedDuringDiscovery");
    QTest::newRow("no server given") << false;
    QTest::newRow("server removed during the discovery") << true;
}

// A task without a server still sends the discovery, then ends with 0 and asks nothing more,
// whether the server was absent from the start or vanished on the way.
void TestTaskGetServerInfo::serverMissing()
{
    QFETCH(bool, removedDuringDiscovery);

    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    profile->install();
    TestReply slow = TestReply::json(profile->discoveryJson());
    // Leaves time for the server to be deleted between the arrival of the request and its reply.
    slow.delayMs = 200;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");

    auto *server = new Server(QStringLiteral("probe-5"), profile->baseUrl().toString(), true);
    QPointer<Server> given = removedDuringDiscovery ? server : nullptr;
    if (!removedDuringDiscovery)
        delete server;
    auto *task = new TaskGetServerInfo({profile->baseUrl(), given});
    // Without a server the task describes itself by its URL. In the other row the arriving request
    // deletes the server, which is also the connection's context, so the connection goes with it
    // and cannot delete twice.
    if (!removedDuringDiscovery)
        QCOMPARE(task->getInfo(), QStringLiteral("URL=") + profile->baseUrl().toString());
    else
        connect(&broker, &TestBroker::requestReceived, server, [server] { delete server; });
    const Probe probe = run(task);
    disconnect(&broker, &TestBroker::requestReceived, nullptr, nullptr);
    QCOMPARE(probe.finishedCount, 1);
    QCOMPARE(probe.result, 0);
    QCOMPARE(requestNames(), QStringList{"discover"});
}

void TestTaskGetServerInfo::unreachableBroker()
{
    // a port nobody listens on: the connection is refused
    const ClosedPort closed;
    QVERIFY(closed.port());
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    Server server(QStringLiteral("probe-6"), url.toString(), true);
    // The task gets the closed port's address, not the broker's. A refused connection gives 101,
    // and with no reply there are no details to show.
    const Probe probe = run(new TaskGetServerInfo({url, &server}));
    QCOMPARE(probe.result, 101);
    QVERIFY(probe.errorDetails.isEmpty());
}

QTEST_MAIN(TestTaskGetServerInfo)

#include "tst_taskgetserverinfo.moc"
