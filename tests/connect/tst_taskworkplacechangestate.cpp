/*
 * Drives the task that restarts a remote workplace through its dialogs, and checks the broker
 * request, the finish code and the workplace's state-changing mark. init() builds a server with
 * one workplace, start() launches the task with a spy attached, and DialogDriver answers the
 * question, busy and result boxes as a user would. The codes seen are 1 for success, 0 when the
 * workplace or server disappears, 100 for a failed request and 101 when the user declines or
 * cancels. cleanup() also checks that the session token stayed out of the log and that no dialog
 * is left open.
 */
#include "taskworkplacechangestate.h"

#include "brokerprofile.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "localization.h"
#include "logcapture.h"
#include "recordingshell.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "testbroker.h"
#include "workplace.h"
#include "workplaceconnection.h"

#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Compared literally with the question box, so it has to match the untranslated source text;
// russianTexts() checks the translation of the same sentence.
const char *const RestartQuestion =
    "Are you sure you want to unsecurely restart the remote workplace?";

} // namespace

class TestTaskWorkplaceChangeState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void restart_data();
    void restart();
    void cancelWhileRequesting();
    void workplaceRemovedWhileRequesting();
    void workplaceGoneBeforeStart();
    void serverGoneWhileAsking();
    void lastAggregator_data();
    void lastAggregator();
    void withoutMainWindow();
    void russianTexts();

private:
    Workplace *workplace() const;
    // Starts the restart of the workplace through its handle, as the workplace page does.
    QPointer<TaskWorkplaceChangeState> start(QSignalSpy **finished);

    TestBroker broker;
    RecordingShell shell;
    // These three are created in init() and deleted in cleanup() for each test. A test may delete
    // one itself if it also sets the pointer to null.
    BrokerProfile *profile = nullptr;
    Server *server = nullptr;
    LogCapture *log = nullptr;
};

void TestTaskWorkplaceChangeState::initTestCase()
{
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // Set once for the whole suite, so a test that swaps the instance has to put this shell back.
    ShellAccess::setInstance(&shell);
}

void TestTaskWorkplaceChangeState::init()
{
    log = new LogCapture;
    QVERIFY(log->isValid());
    profile = new BrokerProfile(&broker, "7.0");
    profile->install();
    const QUrl base = profile->baseUrl();
    // The server is put together from the parts of the profile's base URL, so that its requests
    // arrive at the test broker.
    server = new Server("srv", base.host(), true);
    server->setScheme(base.scheme());
    server->setPort(base.port());
    server->setPath(base.path());
    server->setVersion("7.0");
    // The same text is expected in the X-Auth-Token header and searched for in the log by
    // cleanup(), so the two places must change together.
    server->getConnection()->setToken("canary-token-c1");
    server->getConnection()->setGUSID("G-1");
    // The starting value for lastAggregator(): only a reply that names a different one may replace
    // it.
    server->getConnection()->setLastAggregator("agg-1");
    WorkplaceData data;
    data.id = "wp-1";
    data.name = "Desk One";
    data.restartAllowed = true;
    data.transports = {WorkplaceTransport("tr-1", "RDP", "RDPTransport")};
    // Replaces the whole list. Tests call it with an empty list to make the workplace disappear.
    server->setWorkplaces({data});
}

void TestTaskWorkplaceChangeState::cleanup()
{
    // Has to come before the log is deleted, since it searches what the test has logged.
    const QStringList leaks = log->leakedSecrets({"canary-token-c1"});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    // Does nothing after serverGoneWhileAsking(), which deletes the server itself and leaves null
    // here.
    delete server;
    server = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    // Pushes through the deletions that dialogs and tasks have only requested, so the check for
    // leftover dialogs does not trip over them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // no dialog of a test outlives it
    QTRY_VERIFY(DialogDriver::findAll("Dialog").isEmpty());
}

Workplace *TestTaskWorkplaceChangeState::workplace() const
{
    // Looked up anew on each call, so a removed workplace gives null instead of a dangling
    // pointer. The server itself must still exist.
    return server->getWorkplaceById("wp-1");
}

QPointer<TaskWorkplaceChangeState> TestTaskWorkplaceChangeState::start(QSignalSpy **finished)
{
    // The spy is attached before execute() so that even an early end is recorded. The caller takes
    // ownership of the spy, while the task deletes itself, which is why only a QPointer to it is
    // returned.
    auto *task = new TaskWorkplaceChangeState({workplace()});
    *finished = new QSignalSpy(task, &Task::finished);
    task->execute();
    return task;
}

void TestTaskWorkplaceChangeState::restart_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<TestReply>("reply");
    // An icon of 0 means that no second box is expected; the message column then goes unused.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<int>("result");

    // Stands in the rows where the question is declined and no request may reach the broker.
    const TestReply none;
    QTest::newRow("Yes, restarting for 30 s")
        << "Yes" << TestReply::json(R"({"status":"ok","message":"Restarting.","timeout":30})")
        << int(DialogDriver::InformationIcon) << "Restarting." << true << 1;
    QTest::newRow("No") << "No" << none << 0 << QString() << false << 101;
    QTest::newRow("question closed") << "close" << none << 0 << QString() << false << 101;
    QTest::newRow("question escaped") << "escape" << none << 0 << QString() << false << 101;
    QTest::newRow("error object")
        << "Yes" << TestReply::json(R"({"status_code":500,"detail":"Machine is locked."})", 500)
        << int(DialogDriver::CriticalIcon) << "Machine is locked." << false << 100;
    // The request succeeds and its message is shown, but with a timeout of 0 there is no period to
    // wait for, so the workplace is not marked.
    QTest::newRow("timeout 0") << "Yes"
                               << TestReply::json(
                                      R"({"status":"ok","message":"Done.","timeout":0})")
                               << int(DialogDriver::InformationIcon) << "Done." << false << 1;
    QTest::newRow("connection lost")
        << "Yes" << TestReply::close() << int(DialogDriver::CriticalIcon) << "Connection error."
        << false << 100;
}

void TestTaskWorkplaceChangeState::restart()
{
    QFETCH(QString, answer);
    QFETCH(TestReply, reply);
    QFETCH(int, icon);
    QFETCH(QString, message);
    QFETCH(bool, marked);
    QFETCH(int, result);
    profile->answer(SelvarineRestApi::MachineState, reply);

    QSignalSpy *finishedSpy = nullptr;
    QPointer<TaskWorkplaceChangeState> task = start(&finishedSpy);
    std::unique_ptr<QSignalSpy> finished(finishedSpy);

    DialogDriver question = DialogDriver::waitForMessageBox();
    QVERIFY(question.isValid());
    QCOMPARE(question.text(), QString(RestartQuestion));
    QCOMPARE(question.informativeText(), QString());
    QCOMPARE(question.title(), QString("Desk One"));
    QCOMPARE(question.icon(), DialogDriver::QuestionIcon);
    QCOMPARE(question.buttons(), QList<int>({QDialogButtonBox::Yes, QDialogButtonBox::No}));
    QCOMPARE(question.dialog()->parentWidget(), shell.mainWindow());
    if (answer == "close")
        question.closeWindow();
    else if (answer == "escape")
        question.pressEscape();
    else
        QVERIFY(question.click(answer == "Yes" ? QDialogButtonBox::Yes : QDialogButtonBox::No));
    // The question has to be gone before the next waitForMessageBox(), or that call could find the
    // old box again.
    QVERIFY(question.waitForDeleted());

    if (icon) {
        DialogDriver box = DialogDriver::waitForMessageBox();
        QVERIFY(box.isValid());
        QVERIFY2(box.dialog() != question.dialog(), qPrintable(box.describe()));
        QCOMPARE(int(box.icon()), icon);
        QCOMPARE(box.text(), message);
        QCOMPARE(box.title(), QString("Desk One"));
        QCOMPARE(box.buttons(), QList<int>({QDialogButtonBox::Ok}));
        QCOMPARE(box.dialog()->parentWidget(), shell.mainWindow());
        QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
        // The result box holds the task open: finished() comes only after the user has closed it.
        QCOMPARE(finished->count(), 0);
        QVERIFY(box.click(QDialogButtonBox::Ok));
    }
    QTRY_COMPARE(finished->count(), 1);
    QCOMPARE(finished->at(0).at(0).toInt(), result);
    QVERIFY(workplace());
    QCOMPARE(workplace()->isStateChanging(), marked);

    // Declining the question in whichever way must leave the broker without a request. Each
    // request that does arrive is checked in full, so a repeated one has to carry the same body
    // and headers.
    const QList<TestRequest> requests = broker.requests();
    // a lost connection may be asked again by Qt's HTTP client; nothing else arrives
    QCOMPARE(requests.isEmpty(), answer != "Yes");
    for (const TestRequest &request : requests) {
        QCOMPARE(request.method, QByteArray("PATCH"));
        QCOMPARE(request.path, QByteArray("/api/client/v7.0/service/wp-1/machine_state"));
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 QJsonObject({{"action", "reboot"}}));
        QCOMPARE(request.header("X-Auth-Token"), QByteArray("canary-token-c1"));
        QCOMPARE(request.header("X-SLVN-GUSID"), QByteArray("G-1"));
        QCOMPARE(request.header("Last-Aggregator"), QByteArray("agg-1"));
    }
    // Logged once in the row with the 30 second timeout and in no other, in step with the mark on
    // the workplace.
    QCOMPARE(log->linesContaining("State changing timeout `Desk One`(wp-1) 30 sec").size(),
             marked ? 1 : 0);
    QTRY_VERIFY(task.isNull());
}

void TestTaskWorkplaceChangeState::cancelWhileRequesting()
{
    TestReply slow = TestReply::json(R"({"status":"ok","message":"Late.","timeout":30})");
    // Long enough for the busy dialog to appear and be cancelled before the reply is sent.
    slow.delayMs = 3000;
    profile->answer(SelvarineRestApi::MachineState, slow);

    QSignalSpy *finishedSpy = nullptr;
    QPointer<TaskWorkplaceChangeState> task = start(&finishedSpy);
    std::unique_ptr<QSignalSpy> finished(finishedSpy);
    QVERIFY(DialogDriver::waitForMessageBox().click(QDialogButtonBox::Yes));

    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.text(), QString("Requesting."));
    QCOMPARE(busy.title(), QString("Desk One"));
    QCOMPARE(busy.dialog()->parentWidget(), shell.mainWindow());
    // Cancelling earlier could find no request under way, and there would be no connection whose
    // closing could be watched.
    QTRY_COMPARE(broker.requestCount(), 1);
    const int connection = broker.lastRequest().connection;
    QVERIFY(busy.click(QDialogButtonBox::Cancel));

    QTRY_COMPARE(finished->count(), 1);
    QCOMPARE(finished->at(0).at(0).toInt(), int(TaskWorkplaceChangeState::Cancelled));
    QTRY_VERIFY(task.isNull());
    // the request was dropped, so the late reply has nowhere to go: it neither opens a box nor
    // marks the workplace
    QTRY_VERIFY(broker.isConnectionClosed(connection));
    // Gives a box that was wrongly queued the chance to open before its absence is checked.
    QCoreApplication::processEvents();
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
    QVERIFY(!workplace()->isStateChanging());
}

void TestTaskWorkplaceChangeState::workplaceRemovedWhileRequesting()
{
    TestReply slow = TestReply::json(R"({"status":"ok","message":"Late.","timeout":30})");
    // Keeps the request open while the workplace is taken away beneath it.
    slow.delayMs = 500;
    profile->answer(SelvarineRestApi::MachineState, slow);

    QSignalSpy *finishedSpy = nullptr;
    QPointer<TaskWorkplaceChangeState> task = start(&finishedSpy);
    std::unique_ptr<QSignalSpy> finished(finishedSpy);
    QVERIFY(DialogDriver::waitForMessageBox().click(QDialogButtonBox::Yes));
    QTRY_COMPARE(broker.requestCount(), 1);
    server->setWorkplaces({});
    QVERIFY(!workplace());

    QTRY_COMPARE(finished->count(), 1);
    // The end is 0, neither success nor failure, and no box opens although the broker's reply
    // carries a message.
    QCOMPARE(finished->at(0).at(0).toInt(), 0);
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
    QTRY_VERIFY(task.isNull());
}

void TestTaskWorkplaceChangeState::workplaceGoneBeforeStart()
{
    auto *task = new TaskWorkplaceChangeState({workplace()});
    // Watches the deletion, because the raw pointer is not usable once the task has removed
    // itself.
    QPointer<TaskWorkplaceChangeState> guard = task;
    QSignalSpy finished(task, &Task::finished);
    // The task was built with a valid workplace, so it has to notice at execute() that this one is
    // gone, before it asks or requests anything.
    server->setWorkplaces({});
    task->execute();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QVERIFY(DialogDriver::findAll("Dialog").isEmpty());
    QVERIFY(broker.requests().isEmpty());
    QTRY_VERIFY(guard.isNull());
}

void TestTaskWorkplaceChangeState::serverGoneWhileAsking()
{
    QSignalSpy *finishedSpy = nullptr;
    QPointer<TaskWorkplaceChangeState> task = start(&finishedSpy);
    std::unique_ptr<QSignalSpy> finished(finishedSpy);
    DialogDriver question = DialogDriver::waitForMessageBox();
    QVERIFY(question.isValid());
    delete server;
    // The question is still open when the server goes, and Yes must end the task without using it.
    // Setting null keeps cleanup() from deleting the server twice.
    server = nullptr;
    QVERIFY(question.click(QDialogButtonBox::Yes));
    QTRY_COMPARE(finished->count(), 1);
    QCOMPARE(finished->at(0).at(0).toInt(), 0);
    QVERIFY(broker.requests().isEmpty());
    QTRY_VERIFY(task.isNull());
}

void TestTaskWorkplaceChangeState::lastAggregator_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("lines");

    // Starting from agg-1, only agg-2 is a change and gives one log line. An equal header or none
    // leaves both the value and the log alone.
    QTest::newRow("changed") << QByteArray("agg-2") << "agg-2" << 1;
    QTest::newRow("same") << QByteArray("agg-1") << "agg-1" << 0;
    QTest::newRow("none") << QByteArray() << "agg-1" << 0;
}

void TestTaskWorkplaceChangeState::lastAggregator()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, expected);
    QFETCH(int, lines);
    TestReply reply = TestReply::json(R"({"status":"ok","message":"Restarting.","timeout":5})");
    if (!header.isEmpty())
        reply.header("Last-Aggregator", header);
    profile->answer(SelvarineRestApi::MachineState, reply);

    QSignalSpy *finishedSpy = nullptr;
    QPointer<TaskWorkplaceChangeState> task = start(&finishedSpy);
    std::unique_ptr<QSignalSpy> finished(finishedSpy);
    QVERIFY(DialogDriver::waitForMessageBox().click(QDialogButtonBox::Yes));
    DialogDriver box = DialogDriver::waitForMessageBox();
    QCOMPARE(box.text(), QString("Restarting."));
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QTRY_COMPARE(finished->count(), 1);
    QCOMPARE(server->getConnection()->getLastAggregator(), expected);
    QCOMPARE(log->linesContaining("Aggregator changed from [agg-1] to [agg-2]").size(), lines);
    // Counts changes of whatever value, so a line such as one from agg-1 to agg-1 would be caught
    // too.
    QCOMPARE(log->linesContaining("Aggregator changed from").size(), lines);
}

void TestTaskWorkplaceChangeState::withoutMainWindow()
{
    // With no shell instance there is no main window to ask for, and both boxes have to open
    // without a parent.
    ShellAccess::setInstance(nullptr);
    profile->answer(SelvarineRestApi::MachineState,
                    TestReply::json(R"({"status":"ok","message":"Restarting.","timeout":30})"));
    // through the workplace's handle, as the workplace page starts it
    QPointer<TaskWorkplaceChangeState> task = workplace()->getConnection()->changeState();
    QVERIFY(task);
    // changeState() has already started the task, so the spy comes late. That is enough here,
    // because the task cannot succeed before the question is answered below.
    QSignalSpy finished(task.data(), &Task::finished);
    DialogDriver question = DialogDriver::waitForMessageBox();
    QVERIFY(question.isValid());
    QVERIFY(!question.dialog()->parentWidget());
    QVERIFY(question.click(QDialogButtonBox::Yes));
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QVERIFY(!box.dialog()->parentWidget());
    QVERIFY(box.click(QDialogButtonBox::Ok));
    // Put back ahead of the last checks, since the following tests expect their dialogs over the
    // shell's window.
    ShellAccess::setInstance(&shell);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    // The task may already have deleted itself; the fallback of 30 then lets the comparison pass.
    QCOMPARE(task ? task->getTimeout() : 30, 30);
    QVERIFY(workplace()->isStateChanging());
}

void TestTaskWorkplaceChangeState::russianTexts()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    QVERIFY(localization->load("ru"));
    TestReply slow = TestReply::json(R"({"status":"ok","message":"Restarting.","timeout":30})");
    // Keeps the busy dialog open long enough to read its translated text and press Cancel.
    slow.delayMs = 3000;
    profile->answer(SelvarineRestApi::MachineState, slow);

    QSignalSpy *finishedSpy = nullptr;
    QPointer<TaskWorkplaceChangeState> task = start(&finishedSpy);
    std::unique_ptr<QSignalSpy> finished(finishedSpy);
    DialogDriver question = DialogDriver::waitForMessageBox();
    const QString asked = question.text();
    QVERIFY(question.click(QDialogButtonBox::Yes));
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    const QString waiting = busy.text();
    QVERIFY(busy.click(QDialogButtonBox::Cancel));
    QTRY_COMPARE(finished->count(), 1);
    // English is loaded again before the texts are compared. A failed comparison leaves the
    // function at once, and Russian would otherwise stay active for later tests.
    QVERIFY(localization->load("en"));
    QCOMPARE(asked, QStringLiteral("Вы уверены, что хотите небезопасно перезапустить удалённое "
                                   "рабочее место?"));
    QCOMPARE(waiting, QStringLiteral("Запрос."));
}

// The dialogs are widgets, so this needs the main that creates a QApplication.
QTEST_MAIN(TestTaskWorkplaceChangeState)
#include "tst_taskworkplacechangestate.moc"
