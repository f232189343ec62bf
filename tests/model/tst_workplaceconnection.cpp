#include "workplaceconnection.h"

#include "brokerprofile.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "taskworkplacechangestate.h"
#include "taskworkplaceconnect.h"
#include "testbroker.h"
#include "workplace.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

class TestWorkplaceConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void terminateWithoutTask();
    void connectEnablesWorkplace();
    void secondConnectTracked();
    void removalEndsConnection();
    void serverDestructionEndsConnection();
    void changeStateIndependent();

private:
    Workplace *workplace() const;

    TestBroker broker;
    BrokerProfile *profile = nullptr;
    Server *server = nullptr;
};

void TestWorkplaceConnection::initTestCase()
{
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
}

void TestWorkplaceConnection::init()
{
    profile = new BrokerProfile(&broker, "7.0", "/vdi");
    profile->install();
    const QUrl base = profile->baseUrl();
    server = new Server("srv", base.host(), true);
    server->setScheme(base.scheme());
    server->setPort(base.port());
    server->setPath(base.path());
    server->setVersion("7.0");
    server->getConnection()->setToken("tok");
    WorkplaceData data;
    data.id = "w1";
    data.transports = {WorkplaceTransport("t1", "RDP", "rdp")};
    server->setWorkplaces({data});
}

void TestWorkplaceConnection::cleanup()
{
    delete server;
    server = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Workplace *TestWorkplaceConnection::workplace() const
{
    return server->getWorkplaceById("w1");
}

void TestWorkplaceConnection::terminateWithoutTask()
{
    WorkplaceConnection *handle = workplace()->getConnection();
    QVERIFY(!handle->getTaskWorkplaceConnect());
    handle->terminateWorkplaceConnect();

    QPointer<TaskWorkplaceConnect> task = handle->workplaceConnect(WorkplaceTransport(), false);
    QTRY_VERIFY(task.isNull());
    handle->terminateWorkplaceConnect();
    QVERIFY(!handle->getTaskWorkplaceConnect());
}

void TestWorkplaceConnection::connectEnablesWorkplace()
{
    profile->answer(SelvarineRestApi::Enable, TestReply::json(R"({"ticket":"T","scrambler":"S"})"));
    WorkplaceConnection *handle = workplace()->getConnection();
    handle->setTransport(WorkplaceTransport("t1", "RDP", "rdp"));

    QPointer<TaskWorkplaceConnect> task =
        handle->workplaceConnect(WorkplaceTransport("t1", "RDP", "rdp"), true);
    QVERIFY(task);
    QCOMPARE(handle->getTaskWorkplaceConnect(), task.data());
    QCOMPARE(task->getParams().workplace.data(), workplace());
    QCOMPARE(task->getParams().transportId, QStringLiteral("t1"));
    QCOMPARE(task->getParams().transportName, QStringLiteral("RDP"));
    QCOMPARE(task->getParams().transportType, QStringLiteral("rdp"));
    QVERIFY(task->getParams().flag);

    QString ticket;
    int result = -1;
    connect(task.data(), &Task::finished, this, [&](int r) {
        result = r;
        ticket = task->getTicket();
    });
    QTRY_COMPARE(result, 1);
    QCOMPARE(ticket, QStringLiteral("T"));
    const QList<TestRequest> sent = profile->requestsFor(SelvarineRestApi::Enable);
    QCOMPARE(sent.size(), 1);
    QVERIFY(sent.at(0).path.endsWith("/w1/t1"));
    QCOMPARE(sent.at(0).header("X-Auth-Token"), QByteArray("tok"));
    // the handle keeps what the caller stored, not what the task received
    QVERIFY(handle->getTicket().isEmpty());
}

void TestWorkplaceConnection::secondConnectTracked()
{
    TestReply slow = TestReply::json(R"({"ticket":"T","scrambler":"S"})");
    slow.delayMs = 2000;
    profile->answer(SelvarineRestApi::Enable, slow);
    WorkplaceConnection *handle = workplace()->getConnection();

    QPointer<TaskWorkplaceConnect> first = handle->workplaceConnect(WorkplaceTransport(), false);
    QPointer<TaskWorkplaceConnect> second =
        handle->workplaceConnect(WorkplaceTransport("t1", "RDP", "rdp"), false);
    QVERIFY(first && second && first != second);
    QCOMPARE(handle->getTaskWorkplaceConnect(), second.data());

    QSignalSpy secondFinished(second.data(), &Task::finished);
    handle->terminateWorkplaceConnect();
    QCOMPARE(secondFinished.count(), 1);
    QCOMPARE(secondFinished.at(0).at(0).toInt(), 101);
    QVERIFY(first);
    QCOMPARE(first->getState(), Task::Running);
    first->terminate(0);
}

void TestWorkplaceConnection::removalEndsConnection()
{
    TestReply slow = TestReply::json(R"({"ticket":"T","scrambler":"S"})");
    slow.delayMs = 2000;
    profile->answer(SelvarineRestApi::Enable, slow);
    QPointer<Workplace> w = workplace();
    QPointer<TaskWorkplaceConnect> task =
        w->getConnection()->workplaceConnect(WorkplaceTransport("t1", "RDP", "rdp"), false);
    QVERIFY(task && task->isRunning());

    bool workplaceAliveAtEnd = false;
    int result = -1;
    connect(task.data(), &Task::finished, this, [&](int r) {
        result = r;
        workplaceAliveAtEnd = !w.isNull();
    });
    server->setWorkplaces({});
    QCOMPARE(result, 101);
    QVERIFY(workplaceAliveAtEnd);
    QVERIFY(w.isNull());
}

void TestWorkplaceConnection::serverDestructionEndsConnection()
{
    TestReply slow = TestReply::json(R"({"ticket":"T","scrambler":"S"})");
    slow.delayMs = 2000;
    profile->answer(SelvarineRestApi::Enable, slow);
    QPointer<TaskWorkplaceConnect> task = workplace()->getConnection()->workplaceConnect(
        WorkplaceTransport("t1", "RDP", "rdp"), false);
    QVERIFY(task && task->isRunning());
    QSignalSpy finished(task.data(), &Task::finished);

    // the server goes without removing its workplaces one by one; their handles still end
    // what they started
    delete server;
    server = nullptr;
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 101);
    QTRY_VERIFY(task.isNull());
}

void TestWorkplaceConnection::changeStateIndependent()
{
    workplace()->setRestartAllowed(true);
    WorkplaceConnection *handle = workplace()->getConnection();
    QPointer<TaskWorkplaceChangeState> first = handle->changeState();
    QPointer<TaskWorkplaceChangeState> second = handle->changeState();
    QVERIFY(first && second && first != second);
    QCOMPARE(first->getParams().workplace.data(), workplace());
    // each restart asks its own question; declining both ends both
    QTRY_COMPARE(QApplication::topLevelWidgets().size(), 2);
    for (QWidget *box : QApplication::topLevelWidgets())
        box->close();
    QTRY_VERIFY(first.isNull() && second.isNull());
}

QTEST_MAIN(TestWorkplaceConnection)
#include "tst_workplaceconnection.moc"
