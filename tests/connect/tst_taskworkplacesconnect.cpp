/*
 * Qt Test cases for TaskWorkplacesConnect, the task that connects a list of workplaces one after
 * another. init() builds a fixture and hooks the broker's request signal; the hook notes which
 * connection tasks are running and takes from endings the result a connection is to end with.
 * start() fills the parameters, launches the task and returns a Run that the task's signals fill
 * in. The cases wait for Run::finished and compare what the broker received with what they expect.
 * Workplaces, canned replies, endings and onRequest must be in place before start(), because
 * execute() may begin the first connection before it returns.
 */
#include "taskworkplacesconnect.h"

#include "connectfixture.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "shellaccess.h"
#include "taskworkplaceconnect.h"
#include "workplace.h"
#include "workplaceconnection.h"
#include "workplacedata.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

// Opening several workplaces in a row against the loopback broker, with the real list refresh and
// real connection tasks: each connection is seen as an enable request at the broker and ended
// with the result a case needs as soon as its pre-connection request arrives.

namespace {

// The id ends up in the enable path, which is why expected strings read "tr-1". listReply() spells
// out the same id, name and type, so keep the two in step or a refresh would change the transport.
const WorkplaceTransport Rdp(QStringLiteral("tr-1"), QStringLiteral("RDP"),
                             QStringLiteral("RDPTransport"));
// A second entry for transports(), where the selected index has to make a difference.
const WorkplaceTransport Spice(QStringLiteral("tr-2"), QStringLiteral("SPICE"),
                               QStringLiteral("SLVNSPICETransport"));

// Compared word for word with the box text, so a change of wording in the message has to be made
// here too.
const QString NoResource = QStringLiteral("Unable to launch resource. It is not available.");

// "id:name" with the RDP transport.
WorkplaceData data(const QString &item, const QList<WorkplaceTransport> &transports = {Rdp})
{
    WorkplaceData data;
    // "wp-1:Desk 1" gives id "wp-1" and name "Desk 1". The name is all that follows the first
    // colon, so it may itself contain colons.
    data.id = item.section(QLatin1Char(':'), 0, 0);
    data.name = item.section(QLatin1Char(':'), 1);
    data.transports = transports;
    return data;
}

QList<WorkplaceData> list(const QStringList &items)
{
    // Keeps the order of the items, which becomes the order handed to the server.
    QList<WorkplaceData> records;
    for (const QString &item : items)
        records.append(data(item));
    return records;
}

// The broker's list reply for "id:name" items, each with the RDP transport.
TestReply listReply(const QStringList &items)
{
    QJsonArray array;
    for (const QString &item : items) {
        // Cuts id and name just as data() does, so the same item strings can describe the list
        // before a refresh and the reply to it.
        array.append(QJsonObject{
            {"id", item.section(QLatin1Char(':'), 0, 0)},
            {"name", item.section(QLatin1Char(':'), 1)},
            {"group", QJsonObject{{"id", "g"}, {"name", "G"}, {"priority", 1}}},
            {"transports",
             QJsonArray{QJsonObject{{"id", "tr-1"}, {"name", "RDP"}, {"type", "RDPTransport"}}}}});
    }
    return TestReply::json(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A delay keeps the enable request pending for that long, which leaves time for a connection
// started beside it to show up.
TestReply enableReply(int delayMs = 0)
{
    TestReply reply = TestReply::json(R"({"ticket":"T-1","scrambler":"S-1"})");
    reply.delayMs = delayMs;
    return reply;
}

// What a case learns about one task. The QPointer does not own the task and turns null once it is
// destroyed, so the outcome is copied into plain fields that stay readable afterwards.
struct Run
{
    QPointer<TaskWorkplacesConnect> task;
    bool finished = false;
    // Stays -1 until finished is emitted, so it cannot be mistaken for the 0 or 100 that the cases
    // expect.
    int result = -1;
    QList<int> steps;
};

} // namespace

class TestTaskWorkplacesConnect : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyList_data();
    void emptyList();
    void firstConnectionStartsInsideExecute();
    void threeWorkplacesOneAfterAnother();
    void afterRefresh_data();
    void afterRefresh();
    void transports_data();
    void transports();
    void workplaceWithoutTransports();
    void refreshFailureConnectsNothing();
    void logoutWhileRefreshing();
    void logoutDuringSecondConnection();
    void connectionEndingAtOnce();
    void endingTheTaskClosesItsBox();

private:
    std::shared_ptr<Run> start(const QStringList &ids, bool refreshFirst, bool roaming = false);
    Workplace *workplace(const QString &id) const;
    // "<workplace> <transport>" of every enable request, in order.
    QStringList enables() const;
    int requestsTo(SelvarineRestApi::API api) const;
    QStringList logged(const QString &text) const;

    std::unique_ptr<ConnectFixture> fixture;
    // The results the connections end with, in turn; Cancelled once they run out.
    QList<int> endings;
    // For each enable request: the workplaces whose connection task was running when it arrived.
    QList<QStringList> runningAtEnable;
    // Extra hook of a single case, called after the built-in handling of the same request.
    std::function<void(const TestRequest &)> onRequest;
};

void TestTaskWorkplacesConnect::init()
{
    // The new fixture is built before reset() drops an old one, so cleanup() must have emptied the
    // pointer if two are not to exist at once.
    fixture.reset(new ConnectFixture(QStringLiteral("7.0")));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    endings.clear();
    runningAtEnable.clear();
    // A callback left from an earlier case would hold pointers into that case's fixture.
    onRequest = nullptr;
    // A broker without the asynchronous enable.
    fixture->profile->answer(SelvarineRestApi::EnableAsync, TestReply::withStatus(404));
    fixture->profile->answer(SelvarineRestApi::Enable, enableReply());
    // With the server as context object the hook is disconnected when the server is destroyed, so
    // it cannot run on a dead server.
    QObject::connect(&fixture->broker, &TestBroker::requestReceived, fixture->server,
                     [this](const TestRequest &request) {
                         Server *server = fixture->server;
                         // Adds one entry per enable request, using the same path test as
                         // enables(), so the entries of both lists correspond. A connection
                         // started alone gives a list with one id, such as {"wp-2"}.
                         if (request.path.contains("/enable/")) {
                             QStringList running;
                             for (Workplace *w : server->getWorkplaces()) {
                                 TaskWorkplaceConnect *task =
                                     w->getConnection()->getTaskWorkplaceConnect();
                                 // A workplace may have no connection task, or one that has
                                 // already ended; neither counts as running.
                                 if (task && task->isRunning())
                                     running.append(w->getId());
                             }
                             runningAtEnable.append(running);
                         }
                         // Each such request uses up one ending. With {Success, Failure} the first
                         // gets Success, the second Failure and the third Cancelled.
                         if (request.path.contains("/preconnectionInfo/")) {
                             const int result = endings.isEmpty() ? TaskWorkplaceConnect::Cancelled
                                                                  : endings.takeFirst();
                             for (Workplace *w : server->getWorkplaces()) {
                                 // Guarded because the task may be deleted between this request
                                 // and the timer below.
                                 const QPointer<TaskWorkplaceConnect> task =
                                     w->getConnection()->getTaskWorkplaceConnect();
                                 // The zero timer puts the ending off until control is back in the
                                 // event loop, so the task is not terminated in the middle of the
                                 // broker's signal. By then it may be gone or have ended by
                                 // itself, hence the second test inside.
                                 if (task && task->isRunning())
                                     QTimer::singleShot(0, server, [task, result] {
                                         if (task && task->isRunning())
                                             task->terminate(result);
                                     });
                             }
                         }
                         // An empty std::function throws when called, and most cases set none.
                         if (onRequest)
                             onRequest(request);
                     });
}

void TestTaskWorkplacesConnect::cleanup()
{
    // A failed check returns from its case at once and can leave a box open. Such boxes are
    // rejected while the fixture, whose shell window may be their parent, still exists.
    for (Dialog *dialog : DialogDriver::findAll("Dialog"))
        dialog->reject();
    fixture.reset();
}

std::shared_ptr<Run> TestTaskWorkplacesConnect::start(const QStringList &ids, bool refreshFirst,
                                                      bool roaming)
{
    TaskWorkplacesConnect::Params params;
    // Ids are looked up now, so the server must already hold the workplaces. Duplicates are kept:
    // "wp-1", "wp-1", "wp-2" makes three entries.
    for (const QString &id : ids)
        params.workplaces.append(workplace(id));
    params.roaming = roaming;
    params.refreshFirst = refreshFirst;
    auto run = std::make_shared<Run>();
    // Nothing here deletes the task; the Run only watches it.
    run->task = new TaskWorkplacesConnect(params);
    // The handlers hold a weak reference, so if a case returns early and drops its Run, a task
    // still going finds nothing to lock instead of writing to freed memory.
    std::weak_ptr<Run> weak = run;
    // Both signals are connected before execute(), since steps can already start inside that call
    // and would otherwise be missed.
    connect(run->task, &Task::stepStarting, run->task, [weak](int step) {
        if (const std::shared_ptr<Run> r = weak.lock())
            r->steps.append(step);
    });
    connect(run->task, &Task::finished, run->task, [weak](int result) {
        if (const std::shared_ptr<Run> r = weak.lock()) {
            r->finished = true;
            r->result = result;
        }
    });
    run->task->execute();
    return run;
}

Workplace *TestTaskWorkplacesConnect::workplace(const QString &id) const
{
    // Looked up anew on each call, because replacing the server's list can destroy workplace
    // objects and leave a stored pointer dangling.
    return fixture->server->getWorkplaceById(id);
}

QStringList TestTaskWorkplacesConnect::enables() const
{
    QStringList found;
    for (const TestRequest &request : fixture->broker.requests()) {
        const QString path = QString::fromUtf8(request.path);
        // The 8 is the length of "/enable/". A path ending in "/enable/wp-1/tr-1" is cut to
        // "wp-1/tr-1" and becomes "wp-1 tr-1".
        const int at = path.indexOf(QLatin1String("/enable/"));
        if (at >= 0)
            found.append(path.mid(at + 8).replace(QLatin1Char('/'), QLatin1Char(' ')));
    }
    return found;
}

int TestTaskWorkplacesConnect::requestsTo(SelvarineRestApi::API api) const
{
    return fixture->profile->requestsFor(api).size();
}

QStringList TestTaskWorkplacesConnect::logged(const QString &text) const
{
    return fixture->log->linesContaining(text);
}

void TestTaskWorkplacesConnect::emptyList_data()
{
    QTest::addColumn<bool>("refreshFirst");
    QTest::newRow("straight") << false;
    QTest::newRow("refresh first") << true;
}

void TestTaskWorkplacesConnect::emptyList()
{
    QFETCH(bool, refreshFirst);
    // Drops whatever arrived before the run, so the zero below speaks of the run alone. In the
    // refresh row it also shows that an empty list causes no list request.
    fixture->broker.clearRequests();
    const std::shared_ptr<Run> run = start({}, refreshFirst);
    QTRY_VERIFY(run->finished);
    QCOMPARE(run->result, 0);
    QCOMPARE(fixture->broker.requests().size(), 0);
}

void TestTaskWorkplacesConnect::firstConnectionStartsInsideExecute()
{
    fixture->server->setWorkplaces(list({"wp-1:Desk 1", "wp-2:Desk 2"}));
    const std::shared_ptr<Run> run = start({"wp-1", "wp-2"}, false);
    // The event loop has not been entered by this function since execute() returned, so a task
    // found running here was started inside that call. The second workplace must not have one yet.
    TaskWorkplaceConnect *first = workplace("wp-1")->getConnection()->getTaskWorkplaceConnect();
    QVERIFY(first);
    QVERIFY(first->isRunning());
    QVERIFY(!workplace("wp-2")->getConnection()->getTaskWorkplaceConnect());

    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 15000);
    QCOMPARE(enables(), QStringList({"wp-1 tr-1", "wp-2 tr-1"}));
    QCOMPARE(requestsTo(SelvarineRestApi::Workplaces), 0);
    // With endings empty both connections end as Cancelled, yet the run itself still reports 0.
    QCOMPARE(run->result, 0);
}

void TestTaskWorkplacesConnect::threeWorkplacesOneAfterAnother()
{
    fixture->server->setWorkplaces(list({"wp-1:Desk 1", "wp-2:Desk 2", "wp-3:Desk 3"}));
    // each enable held open a moment: a connection started too early would be seen beside it
    fixture->profile->answer(SelvarineRestApi::Enable, enableReply(200));
    // Three different outcomes show that the run goes on after each of them and that none reaches
    // its own result.
    endings = {Task::Success, Task::Failure, TaskWorkplaceConnect::Cancelled};

    // The order differs from the server's list on purpose: connections must follow the order asked
    // for.
    const std::shared_ptr<Run> run = start({"wp-2", "wp-1", "wp-3"}, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 20000);
    QCOMPARE(enables(), QStringList({"wp-2 tr-1", "wp-1 tr-1", "wp-3 tr-1"}));
    // each one started alone, the previous one ended
    QCOMPARE(runningAtEnable, QList<QStringList>({{"wp-2"}, {"wp-1"}, {"wp-3"}}));
    QCOMPARE(run->result, 0);
    QCOMPARE(run->steps.count(TaskWorkplacesConnect::WorkplaceConnect), 3);
}

void TestTaskWorkplacesConnect::afterRefresh_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("expectedEnables");
    QTest::addColumn<QString>("expectedLog");
    // the no-resource box: its title and the button that closes it; empty when there is none
    QTest::addColumn<QString>("boxTitle");
    // A button to click, or -1 for Escape and -2 for closing the window. Rows without a box carry
    // 0, which is not read.
    QTest::addColumn<int>("answer");

    // The reply no longer has wp-2 but has its name, "Desk 2", under wp-2b, so the connection must
    // go to the new id.
    QTest::newRow("new id") << QStringList({"wp-1:Desk 1", "wp-2:Desk 2"})
                            << QStringList({"wp-1:Desk 1", "wp-2b:Desk 2"})
                            << QStringList({"wp-1", "wp-2"})
                            << QStringList({"wp-1 tr-1", "wp-2b tr-1"})
                            << "Workplace Desk 2 id changed from wp-2 to wp-2b" << QString() << 0;
    // The id is still there and only the name differs, so the workplace is connected as before and
    // the change is logged.
    QTest::newRow("renamed") << QStringList({"wp-3:Desk 3", "wp-1:Desk 1"})
                             << QStringList({"wp-3:Desk Three", "wp-1:Desk 1"})
                             << QStringList({"wp-3", "wp-1"})
                             << QStringList({"wp-3 tr-1", "wp-1 tr-1"})
                             << "Workplace wp-3 name changed from Desk 3 to Desk Three" << QString()
                             << 0;
    // Three entries but two enables: the second wp-1 is skipped with a log line and without a box.
    QTest::newRow("same id twice")
        << QStringList({"wp-1:Desk 1", "wp-2:Desk 2"})
        << QStringList({"wp-1:Desk 1", "wp-2:Desk 2"}) << QStringList({"wp-1", "wp-1", "wp-2"})
        << QStringList({"wp-1 tr-1", "wp-2 tr-1"}) << "Workplace wp-1 Desk 1 already procecced"
        << QString() << 0;
    // Neither the id wp-2 nor the name "Desk 2" survives the refresh, so there is nothing to match
    // and the box appears. The three rows close it in different ways, and each must lead on to
    // wp-3.
    const QStringList three({"wp-1:Desk 1", "wp-2:Desk 2", "wp-3:Desk 3"});
    const QStringList vanished({"wp-1:Desk 1", "wp-3:Desk 3"});
    QTest::newRow("vanished, OK") << three << vanished << QStringList({"wp-1", "wp-2", "wp-3"})
                                  << QStringList({"wp-1 tr-1", "wp-3 tr-1"}) << QString()
                                  << "Desk 2" << int(QDialogButtonBox::Ok);
    QTest::newRow("vanished, Escape")
        << three << vanished << QStringList({"wp-1", "wp-2", "wp-3"})
        << QStringList({"wp-1 tr-1", "wp-3 tr-1"}) << QString() << "Desk 2" << -1;
    QTest::newRow("vanished, window closed")
        << three << vanished << QStringList({"wp-1", "wp-2", "wp-3"})
        << QStringList({"wp-1 tr-1", "wp-3 tr-1"}) << QString() << "Desk 2" << -2;
}

void TestTaskWorkplacesConnect::afterRefresh()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, expectedEnables);
    QFETCH(QString, expectedLog);
    QFETCH(QString, boxTitle);
    QFETCH(int, answer);

    // The server starts with the old list and gets the new one only through the refresh that the
    // run makes.
    fixture->server->setWorkplaces(list(before));
    fixture->profile->answer(SelvarineRestApi::Workplaces, listReply(after));
    const std::shared_ptr<Run> run = start(opened, true);

    if (!boxTitle.isEmpty()) {
        DialogDriver box = DialogDriver::waitForMessageBox(15000);
        QVERIFY(box.isValid());
        QCOMPARE(box.text(), NoResource);
        QCOMPARE(box.title(), boxTitle);
        QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
        QCOMPARE(box.buttons(), QList<int>({QDialogButtonBox::Ok}));
        QCOMPARE(box.dialog()->parentWidget(), fixture->shell.window.get());
        // the next workplace waits for the box
        QCOMPARE(enables(), expectedEnables.mid(0, 1));
        QVERIFY(!run->finished);
        if (answer == -1)
            box.pressEscape();
        else if (answer == -2)
            box.closeWindow();
        else
            QVERIFY(box.click(answer));
        QVERIFY(box.waitForDeleted());
    }
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 20000);
    // One refresh serves the whole run, however many workplaces are opened.
    QCOMPARE(requestsTo(SelvarineRestApi::Workplaces), 1);
    QCOMPARE(enables(), expectedEnables);
    if (!expectedLog.isEmpty())
        QCOMPARE(logged(expectedLog).size(), 1);
    // Catches a box that a row did not announce.
    if (boxTitle.isEmpty())
        QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
    QCOMPARE(run->result, 0);
}

void TestTaskWorkplacesConnect::transports_data()
{
    // An index into two transports, so 0 and 1 are valid. Both -1 and 2 fall outside and must lead
    // to the first one, tr-1, while 1 picks tr-2.
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none selected") << -1 << "tr-1";
    QTest::newRow("beyond the list") << 2 << "tr-1";
    QTest::newRow("second selected") << 1 << "tr-2";
}

void TestTaskWorkplacesConnect::transports()
{
    QFETCH(int, selected);
    QFETCH(QString, expected);
    fixture->server->setWorkplaces({data("wp-1:Desk 1", {Rdp, Spice})});
    workplace("wp-1")->setSelectedTransport(selected);
    const std::shared_ptr<Run> run = start({"wp-1"}, false);
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 15000);
    QCOMPARE(enables(), QStringList({"wp-1 " + expected}));
    // The connection must also hold the chosen transport, not just have sent its id.
    QCOMPARE(workplace("wp-1")->getConnection()->getTransport().getId(), expected);
}

void TestTaskWorkplacesConnect::workplaceWithoutTransports()
{
    fixture->server->setWorkplaces({data("wp-1:Desk 1", {}), data("wp-2:Desk 2")});
    const std::shared_ptr<Run> run = start({"wp-1", "wp-2"}, false);
    DialogDriver box = DialogDriver::waitForMessageBox(10000);
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Procotol is not set."));
    QVERIFY(workplace("wp-1")->getConnection()->getTransport().getId().isEmpty());
    // Nothing is sent for wp-1, and wp-2 is held back as long as the box is open.
    QVERIFY(enables().isEmpty());
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 15000);
    QCOMPARE(enables(), QStringList({"wp-2 tr-1"}));
    QCOMPARE(run->result, 0);
}

void TestTaskWorkplacesConnect::refreshFailureConnectsNothing()
{
    fixture->server->setWorkplaces(list({"wp-1:Desk 1"}));
    fixture->profile->answer(SelvarineRestApi::Workplaces, TestReply::withStatus(500));
    const std::shared_ptr<Run> run = start({"wp-1"}, true);
    DialogDriver box = DialogDriver::waitForMessageBox(15000);
    QVERIFY(box.isValid());
    QVERIFY2(box.click(QDialogButtonBox::Cancel), qPrintable(box.describe()));
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 15000);
    QVERIFY(enables().isEmpty());
    // Unlike a failed or cancelled connection, a refresh given up by the user does show in the
    // run's result.
    QCOMPARE(run->result, 100);
}

void TestTaskWorkplacesConnect::logoutWhileRefreshing()
{
    fixture->server->setWorkplaces(list({"wp-1:Desk 1", "wp-2:Desk 2"}));
    TestReply slow = listReply({"wp-1:Desk 1", "wp-2:Desk 2"});
    // Holds the list reply back so that the logout below happens while the refresh is still
    // waiting for it.
    slow.delayMs = 300;
    fixture->profile->answer(SelvarineRestApi::Workplaces, slow);
    ServerConnection *connection = fixture->server->getConnection();
    onRequest = [connection](const TestRequest &request) {
        if (request.path.endsWith("/servicesList"))
            QTimer::singleShot(0, connection, [connection] { connection->logout(); });
    };
    const std::shared_ptr<Run> run = start({"wp-1", "wp-2"}, true);
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 15000);
    QCOMPARE(requestsTo(SelvarineRestApi::Workplaces), 1);
    QVERIFY(enables().isEmpty());
    // The update is the only step started; no connection step follows the logout.
    QCOMPARE(run->steps, QList<int>({TaskWorkplacesConnect::WorkplacesUpdate}));
}

void TestTaskWorkplacesConnect::logoutDuringSecondConnection()
{
    fixture->server->setWorkplaces(list({"wp-1:Desk 1", "wp-2:Desk 2", "wp-3:Desk 3"}));
    // The logout may destroy the workplace, so the check at the end accepts either a vanished
    // object or one without a connection task.
    const QPointer<Workplace> third = workplace("wp-3");
    ServerConnection *connection = fixture->server->getConnection();
    onRequest = [this, connection](const TestRequest &request) {
        // Relies on the broker having stored the request before it emits the signal: the count is
        // then 2 during the second enable, and the logout falls into the second connection.
        if (request.path.contains("/enable/") && enables().size() == 2)
            QTimer::singleShot(0, connection, [connection] { connection->logout(); });
    };
    const std::shared_ptr<Run> run = start({"wp-1", "wp-2", "wp-3"}, false, true);
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 20000);
    QCOMPARE(enables(), QStringList({"wp-1 tr-1", "wp-2 tr-1"}));
    QVERIFY(!third || !third->getConnection()->getTaskWorkplaceConnect());
    QCOMPARE(run->result, 0);
}

void TestTaskWorkplacesConnect::connectionEndingAtOnce()
{
    fixture->server->setWorkplaces(list({"wp-1:Desk 1", "wp-2:Desk 2", "wp-3:Desk 3"}));
    // a session logged out meanwhile: each connection ends inside the call that starts it
    fixture->server->getConnection()->setToken(QString());
    const std::shared_ptr<Run> run = start({"wp-1", "wp-2", "wp-3"}, false);
    QTRY_VERIFY_WITH_TIMEOUT(run->finished, 10000);
    QCOMPARE(run->result, 0);
    // One step per workplace: a connection that ends before its start call returns must neither
    // stop the run nor make it skip an entry.
    QCOMPARE(run->steps, QList<int>({TaskWorkplacesConnect::WorkplaceConnect,
                                     TaskWorkplacesConnect::WorkplaceConnect,
                                     TaskWorkplacesConnect::WorkplaceConnect}));
    QCOMPARE(logged("The session is gone").size(), 3);
    QVERIFY(fixture->broker.requests().isEmpty());
}

void TestTaskWorkplacesConnect::endingTheTaskClosesItsBox()
{
    fixture->server->setWorkplaces(list({"wp-1:Desk 1", "wp-2:Desk 2"}));
    // start() does not fit here, as it looks ids up right before launching. The pointer has to be
    // stored while wp-2 exists and turn null when the list is replaced.
    QPointer<Workplace> gone = workplace("wp-2");
    TaskWorkplacesConnect::Params params;
    params.workplaces = {gone, workplace("wp-1")};
    fixture->server->setWorkplaces(list({"wp-1:Desk 1"}));
    QVERIFY(!gone);
    // without a shell the box has no parent
    ShellAccess::setInstance(nullptr);

    QPointer<TaskWorkplacesConnect> task = new TaskWorkplacesConnect(params);
    task->execute();
    DialogDriver box = DialogDriver::waitForMessageBox(5000);
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), NoResource);
    // an entry gone before the run began has no name left to show
    QVERIFY(!box.title().contains(QLatin1String("Desk")));
    QVERIFY(!box.dialog()->parentWidget());
    QVERIFY(enables().isEmpty());
    // Ended while the box is still open: the box must go, the task must delete itself, and wp-1,
    // still in the list, must not be connected.
    task->terminate();
    QVERIFY(box.waitForDeleted());
    QTRY_VERIFY(!task);
    QVERIFY(enables().isEmpty());
}

// Supplies main(). The class with Q_OBJECT is defined in this .cpp, so the moc output has to be
// included after it.
QTEST_MAIN(TestTaskWorkplacesConnect)
#include "tst_taskworkplacesconnect.moc"
