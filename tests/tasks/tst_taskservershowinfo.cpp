/*
 * Runs TaskServerShowInfo against a local broker and checks the dialogs it opens, the headers it
 * sends, its finish code and the log. makeServer() prepares a server with known session values,
 * and start() runs the task and mirrors its finished signal into result and finishedCount, which
 * the tests poll while the event loop turns. init() and cleanup() run around each data row, so
 * registry, log and both counters start afresh, and cleanup() also searches the log for the
 * session token.
 */
#include "taskservershowinfo.h"

#include "brokerprofile.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "logcapture.h"
#include "operationdialog.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "serverinfodialog.h"
#include "servers.h"
#include "settingsfile.h"
#include "testbroker.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

// The connection details of a logged-in server, asked of the loopback broker and shown in the
// information dialog; the task is started here as the workplace page's control starts it.

namespace {

// Distinctive on purpose: the request must carry it in X-Auth-Token, while cleanup() fails the
// test if it turns up in the log.
const QString Token = QStringLiteral("canary-tok-info-40d1");

QList<Dialog *> infoDialogs()
{
    return DialogDriver::findAll("ServerInfoDialog");
}

// A dialog without the label yields an empty text, so the contains() checks in shown() fail with a
// message instead of a null pointer being read.
QString infoText(Dialog *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("serverInfo"));
    return label ? label->text() : QString();
}

} // namespace

class TestTaskServerShowInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shown_data();
    void shown();
    void failureShowsBoxAndNoDialog_data();
    void failureShowsBoxAndNoDialog();
    void cancelBeforeTheReply();
    void serverRemovedWhileAsking();

private:
    Server *makeServer();
    // Starts the task as its opener does; its result once finished (-1 while it runs).
    QPointer<TaskServerShowInfo> start(Server *server);

    SettingsFile settingsFile;
    TestBroker broker;
    RecordingShell shell;
    Servers *registry = nullptr;
    // Created by makeServer(), not by init(), so a test calls makeServer() once at most; a second
    // call would lose the first pointer before cleanup() deletes it.
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
    int result = -1;
    // A count rather than a flag, so cancelBeforeTheReply() can tell that a late reply does not
    // finish the task a second time.
    int finishedCount = 0;
};

void TestTaskServerShowInfo::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    ShellAccess::setInstance(&shell);
}

void TestTaskServerShowInfo::init()
{
    registry = new Servers;
    log = new LogCapture;
    QVERIFY(log->isValid());
    result = -1;
    finishedCount = 0;
}

void TestTaskServerShowInfo::cleanup()
{
    // Has to come before the log is deleted.
    const QStringList leaks = log->leakedSecrets({Token});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    // The information dialog outlives its task, so one left open here would be counted by
    // infoDialogs() in the next row.
    for (Dialog *left : DialogDriver::findAll("Dialog"))
        left->close();
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    // Carries out pending deleteLater() calls now, so that objects of this test do not linger into
    // the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Server *TestTaskServerShowInfo::makeServer()
{
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    profile->install();
    Server *server = registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         profile->baseUrl().toString(), true);
    server->setVersion(QStringLiteral("7.0"));
    server->setFarmName(QStringLiteral("North farm"));
    // The token, GUSID and aggregator set below are the values shown() expects back in the three
    // request headers.
    ServerConnection *connection = server->getConnection();
    connection->setToken(Token);
    connection->setGUSID(QStringLiteral("g-7"));
    connection->setLastAggregator(QStringLiteral("agg-1"));
    return server;
}

QPointer<TaskServerShowInfo> TestTaskServerShowInfo::start(Server *server)
{
    QPointer<TaskServerShowInfo> task = new TaskServerShowInfo({server});
    // Connected before execute(), so even a finish during that call would be counted.
    connect(task, &Task::finished, this, [this](int value) {
        result = value;
        ++finishedCount;
    });
    task->execute();
    return task;
}

void TestTaskServerShowInfo::shown_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("expectedLines");

    QTest::newRow("the broker's values")
        << BrokerProfile::sampleDiscoverInfo()
        << QStringList{"North farm", "broker.test.example", "Test portal", "127.0.0.1"};
    // The farm name comes from makeServer(), not from the reply, so it is shown here too. This
    // row's single expected line also switches on the extra check in shown().
    QTest::newRow("empty fields stay empty")
        << QByteArray(R"({"fqdn":"","portal_name":"","ip_address":""})")
        << QStringList{"North farm"};
}

void TestTaskServerShowInfo::shown()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, expectedLines);

    Server *server = makeServer();
    // Differs from the agg-1 of makeServer(): the request must still carry agg-1, and the
    // connection must hold agg-2 once the reply is in.
    TestReply slow = TestReply::json(reply).header("Last-Aggregator", "agg-2");
    // Keeps the request open long enough for the busy dialog to be inspected.
    slow.delayMs = 200;
    profile->answer(SelvarineRestApi::DiscoverInfo, slow);
    QPointer<TaskServerShowInfo> task = start(server);

    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.text(), QStringLiteral("Requesting."));
    QCOMPARE(busy.title(), server->getFullUrl().toString());
    QCOMPARE(busy.dialog()->parentWidget(), shell.window.get());

    QTRY_COMPARE(finishedCount, 1);
    QCOMPARE(result, 1);
    QVERIFY(busy.waitForDeleted());
    QTRY_VERIFY(task.isNull());

    // the dialog outlives the task
    QTRY_COMPARE(infoDialogs().size(), 1);
    Dialog *dialog = infoDialogs().first();
    QCOMPARE(dialog->parentWidget(), shell.window.get());
    const QString shown = infoText(dialog);
    QVERIFY2(shown.contains(server->getDisplayUrl()), qPrintable(shown));
    for (const QString &line : expectedLines)
        QVERIFY2(shown.contains(line), qPrintable(shown));
    // With an empty fqdn in the reply, the sample broker's host name must not appear.
    if (expectedLines.size() == 1)
        QVERIFY2(!shown.contains(QLatin1String("broker.test.example")), qPrintable(shown));

    const QList<TestRequest> sent = profile->requestsFor(SelvarineRestApi::DiscoverInfo);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).header("X-Auth-Token"), Token.toUtf8());
    QCOMPARE(sent.at(0).header("X-SLVN-GUSID"), QByteArray("g-7"));
    QCOMPARE(sent.at(0).header("Last-Aggregator"), QByteArray("agg-1"));
    QCOMPARE(server->getConnection()->getLastAggregator(), QStringLiteral("agg-2"));
    QCOMPARE(log->linesContaining("Aggregator changed from [agg-1] to [agg-2]").size(), 1);
}

void TestTaskServerShowInfo::failureShowsBoxAndNoDialog_data()
{
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("server error") << TestReply::withStatus(500)
                                  << "Connection error: 500 - Internal Server Error.";
    // The detail in the body takes the place of the generic text for status 500.
    QTest::newRow("the broker's own words")
        << TestReply::json(R"({"status_code":500,"detail":"Info is off"})", 500) << "Info is off";
    // Well-formed JSON, but an array where the other replies hold an object.
    QTest::newRow("unreadable reply") << TestReply::json("[1]") << "Data parsing error.";
}

void TestTaskServerShowInfo::failureShowsBoxAndNoDialog()
{
    QFETCH(TestReply, reply);
    QFETCH(QString, expectedText);

    Server *server = makeServer();
    profile->answer(SelvarineRestApi::DiscoverInfo, reply);
    start(server);

    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), expectedText);
    QCOMPARE(box.title(), server->getFullUrl().toString());
    QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
    QCOMPARE(box.buttons(), QList<int>{QDialogButtonBox::Ok});
    // The task is still running while its box is open; it finishes with 100 after the click.
    QCOMPARE(finishedCount, 0);
    box.click(QDialogButtonBox::Ok);
    QTRY_COMPARE(finishedCount, 1);
    QCOMPARE(result, 100);
    // Gives a wrongly opened dialog the chance to appear before the check.
    QCoreApplication::processEvents();
    QVERIFY(infoDialogs().isEmpty());
}

void TestTaskServerShowInfo::cancelBeforeTheReply()
{
    Server *server = makeServer();
    TestReply slow = TestReply::json(BrokerProfile::sampleDiscoverInfo());
    // Must stay below the 900 ms wait at the end, or the test would be over before the reply was
    // due.
    slow.delayMs = 600;
    profile->answer(SelvarineRestApi::DiscoverInfo, slow);
    start(server);

    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    // Makes sure the cancel meets a request that is already at the broker.
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::DiscoverInfo).size(), 1);
    busy.click(QDialogButtonBox::Cancel);
    QTRY_COMPARE(finishedCount, 1);
    QCOMPARE(result, 101);
    // nothing shows up when the reply would have come
    QTest::qWait(900);
    QVERIFY(infoDialogs().isEmpty());
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
    QCOMPARE(finishedCount, 1);
}

void TestTaskServerShowInfo::serverRemovedWhileAsking()
{
    Server *server = makeServer();
    TestReply slow = TestReply::json(BrokerProfile::sampleDiscoverInfo());
    slow.delayMs = 300;
    profile->answer(SelvarineRestApi::DiscoverInfo, slow);
    start(server);
    QTRY_COMPARE(profile->requestsFor(SelvarineRestApi::DiscoverInfo).size(), 1);
    // Removing the server ends the task quietly with 0, unlike the user's cancel, which gives 101.
    // The wait of 500 ms afterwards outlasts the reply's delay of 300 ms.
    QVERIFY(registry->removeServer(server));
    QTRY_COMPARE(finishedCount, 1);
    QCOMPARE(result, 0);
    QTest::qWait(500);
    QVERIFY(infoDialogs().isEmpty());
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
}

QTEST_MAIN(TestTaskServerShowInfo)

#include "tst_taskservershowinfo.moc"
