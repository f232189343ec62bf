#include "taskrequestsettings.h"

#include "brokerprofile.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "testbroker.h"

#include <QtTest>

#include <memory>

namespace {

// A server as the user left it before the broker's policy arrives.
std::unique_ptr<Server> userServer()
{
    std::unique_ptr<Server> server(
        new Server("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "broker.example", true));
    server->setLogin("ivan");
    server->setKeepLogin(true);
    server->setPassword("canary-pw-7f3a");
    server->setKeepPassword(true);
    server->setSessionRoaming(4);
    server->setSessionReconnect(2);
    server->setRefreshResSec(900);
    server->setReconnectionAttempts(10);
    server->setAllowServerAddressChange(false);
    server->setFarmName("old farm");
    return server;
}

} // namespace

class TestTaskRequestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request();
    void minimalReply();
    void keepFlags_data();
    void keepFlags();
    void policies_data();
    void policies();
    void failures_data();
    void failures();
    void nullServer();

private:
    // Runs the task against a broker of `version` answering `body`; `apply` runs in the
    // handler of finished(), as the callers do.
    RequestTaskRun run(const QByteArray &body,
                       const std::function<void(TaskRequestSettings *)> &apply = nullptr,
                       int status = 200, const QString &version = QStringLiteral("7.0.2"));

    RequestFixture fixture;
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestSettings::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestSettings::cleanup()
{
    fixture.reset();
}

RequestTaskRun TestTaskRequestSettings::run(const QByteArray &body,
                                            const std::function<void(TaskRequestSettings *)> &apply,
                                            int status, const QString &version)
{
    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::AuthSettings, TestReply::json(body, status), "GET");
    return runRequestTask<TaskRequestSettings>(
        new TaskRequestSettings({profile.version(), profile.baseUrl()}), apply);
}

void TestTaskRequestSettings::request()
{
    BrokerProfile profile(&broker, "7.0.2", "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::AuthSettings,
                   TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})"),
                   "GET");
    auto *task = new TaskRequestSettings({profile.version(), profile.baseUrl()});
    const QUrl target = SelvarineRestApi(profile.version())
                            .addAPIPath(profile.baseUrl(), SelvarineRestApi::AuthSettings, {});
    QCOMPARE(task->getInfo(), "URL=" + target.toString());

    const RequestTaskRun result = runRequestTask<TaskRequestSettings>(task);
    QCOMPARE(result.finishedCount, 1);
    QCOMPARE(result.result, 1);
    QVERIFY(result.deleted);

    const QList<TestRequest> requests = profile.requestsFor(SelvarineRestApi::AuthSettings);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().target, target.path(QUrl::FullyEncoded).toUtf8());
    QVERIFY(requests.first().body.isEmpty());
    // Before any session: no session header at all.
    QVERIFY(!requests.first().hasHeader("X-Auth-Token"));
    QVERIFY(!requests.first().hasHeader("X-SLVN-GUSID"));
    QVERIFY(!requests.first().hasHeader("Last-Aggregator"));
}

void TestTaskRequestSettings::minimalReply()
{
    LogCapture log;
    std::unique_ptr<Server> server = userServer();
    int sessionLength = -1;
    const RequestTaskRun result =
        run(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})",
            [&](TaskRequestSettings *task) {
                sessionLength = task->getUserSessionLength();
                QCOMPARE(task->getClientConnectionRoaming(), -1);
                QCOMPARE(task->getClientRefreshResourceListEveryTimeAtAResourceLaunch(), 0);
                QCOMPARE(task->getClientUseSelvarineViewerForRdpConnection(), 0);
                QCOMPARE(task->getClientAllowServerAddressChange(), -1);
                task->setToServer(server.get());
            });
    QCOMPARE(result.result, 1);
    QCOMPARE(sessionLength, 14400);

    QVERIFY(server->isKeepLogin());
    QVERIFY(server->isKeepPassword());
    QCOMPARE(server->getLogin(), QStringLiteral("ivan"));
    QCOMPARE(server->getPassword(), QStringLiteral("canary-pw-7f3a"));
    QVERIFY(server->isClientUsePasswordWorkplaceAccess());
    QVERIFY(server->isClientUsePinWorkplaceAccess());
    QCOMPARE(server->getSessionRoaming(), 5);
    QCOMPARE(server->getSessionReconnect(), 3);
    QVERIFY(!server->isRefreshResSecFromServer());
    QCOMPARE(server->getRefreshResSec(), 900);
    QVERIFY(!server->isRefreshResListOnResLaunchFromServer());
    QVERIFY(!server->isUseSelvarineViewerForRdpFromServer());
    QVERIFY(!server->isReconnectionAttemptsFromServer());
    QCOMPARE(server->getReconnectionAttempts(), 10);
    QVERIFY(server->isAllowServerAddressChange());
    QVERIFY(server->getFarmName().isEmpty());

    QCOMPARE(log.linesContaining("Response to text: ").size(), 1);
    QVERIFY(!log.contents().contains("canary-pw-7f3a"));
}

void TestTaskRequestSettings::keepFlags_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepLogin");
    QTest::addColumn<bool>("keepPassword");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("warned");

    QTest::newRow("both kept") << QByteArray(
        R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})")
                               << true << true << "ivan"
                               << "canary-pw-7f3a" << false;
    QTest::newRow("login only") << QByteArray(
        R"({"clientKeepUserPassword":false,"clientKeepUserLogin":true})")
                                << true << false << "ivan"
                                << "" << false;
    QTest::newRow("password without login")
        << QByteArray(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":false})") << false
        << false << ""
        << "" << true;
    QTest::newRow("neither") << QByteArray(
        R"({"clientKeepUserPassword":false,"clientKeepUserLogin":false})")
                             << false << false << ""
                             << "" << false;
}

void TestTaskRequestSettings::keepFlags()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, keepLogin);
    QFETCH(bool, keepPassword);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, warned);

    LogCapture log;
    std::unique_ptr<Server> server = userServer();
    const RequestTaskRun result =
        run(body, [&](TaskRequestSettings *task) { task->setToServer(server.get()); });
    QCOMPARE(result.result, 1);
    QCOMPARE(server->isKeepLogin(), keepLogin);
    QCOMPARE(server->isKeepPassword(), keepPassword);
    QCOMPARE(server->getLogin(), login);
    QCOMPARE(server->getPassword(), password);
    QCOMPARE(
        log.linesContaining("WARNING: clientKeepUserLogin=false but clientKeepUserPassword=true")
            .size(),
        warned ? 1 : 0);
}

void TestTaskRequestSettings::policies_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("roaming 6") << QByteArray(R"("clientConnectionRoaming":"6")") << "sessionRoaming"
                               << QVariant(6);
    QTest::newRow("roaming not a number")
        << QByteArray(R"("clientConnectionRoaming":"abc")") << "sessionRoaming" << QVariant(0);
    QTest::newRow("reconnect 0") << QByteArray(R"("clientConnectionReconnect":"0")")
                                 << "sessionReconnect" << QVariant(0);
    QTest::newRow("period at minimum")
        << QByteArray(R"("clientBackgroundResourceListRefreshPeriod":60)") << "refreshResSec"
        << QVariant(60);
    QTest::newRow("period at maximum")
        << QByteArray(R"("clientBackgroundResourceListRefreshPeriod":28800)") << "refreshResSec"
        << QVariant(28800);
    QTest::newRow("period below minimum")
        << QByteArray(R"("clientBackgroundResourceListRefreshPeriod":59)") << "refreshResSec"
        << QVariant(900);
    QTest::newRow("period above maximum")
        << QByteArray(R"("clientBackgroundResourceListRefreshPeriod":28801)") << "refreshResSec"
        << QVariant(900);
    QTest::newRow("period from broker")
        << QByteArray(R"("clientBackgroundResourceListRefreshPeriod":60)")
        << "refreshResSecFromServer" << QVariant(true);
    QTest::newRow("period out of range not from broker")
        << QByteArray(R"("clientBackgroundResourceListRefreshPeriod":59)")
        << "refreshResSecFromServer" << QVariant(false);
    QTest::newRow("refresh at launch forced")
        << QByteArray(R"("clientRefreshResourceListEveryTimeAtAResourceLaunch":"4")")
        << "refreshResListOnResLaunch" << QVariant(true);
    QTest::newRow("refresh at launch forbidden")
        << QByteArray(R"("clientRefreshResourceListEveryTimeAtAResourceLaunch":"2")")
        << "refreshResListOnResLaunch" << QVariant(false);
    QTest::newRow("refresh at launch from broker")
        << QByteArray(R"("clientRefreshResourceListEveryTimeAtAResourceLaunch":"2")")
        << "refreshResListOnResLaunchFromServer" << QVariant(true);
    QTest::newRow("refresh at launch left to the user")
        << QByteArray(R"("clientRefreshResourceListEveryTimeAtAResourceLaunch":"3")")
        << "refreshResListOnResLaunchFromServer" << QVariant(false);
    QTest::newRow("own viewer decided")
        << QByteArray(R"("clientUseSelvarineViewerForRdpConnection":"2")")
        << "useSelvarineViewerForRdpFromServer" << QVariant(true);
    QTest::newRow("own viewer not decided")
        << QByteArray(R"("clientUseSelvarineViewerForRdpConnection":"7")")
        << "useSelvarineViewerForRdpFromServer" << QVariant(false);
    QTest::newRow("no reconnection attempts")
        << QByteArray(R"("clientReconnectionAttempts":0)") << "reconnectionAttempts" << QVariant(0);
    QTest::newRow("attempts from broker") << QByteArray(R"("clientReconnectionAttempts":0)")
                                          << "reconnectionAttemptsFromServer" << QVariant(true);
    QTest::newRow("negative attempts") << QByteArray(R"("clientReconnectionAttempts":-5)")
                                       << "reconnectionAttempts" << QVariant(10);
    QTest::newRow("address change forbidden") << QByteArray(R"("clientAllowServerAddressChange":0)")
                                              << "allowServerAddressChange" << QVariant(false);
    QTest::newRow("address change allowed") << QByteArray(R"("clientAllowServerAddressChange":3)")
                                            << "allowServerAddressChange" << QVariant(true);
    QTest::newRow("farm") << QByteArray(R"("farmName":"north")") << "farmName" << QVariant("north");
    QTest::newRow("no PIN access") << QByteArray(R"("clientUsePinWorkplaceAccess":false)")
                                   << "clientUsePinWorkplaceAccess" << QVariant(false);
    QTest::newRow("no password access") << QByteArray(R"("clientUsePasswordWorkplaceAccess":false)")
                                        << "clientUsePasswordWorkplaceAccess" << QVariant(false);
}

void TestTaskRequestSettings::policies()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    std::unique_ptr<Server> server = userServer();
    const QByteArray body =
        R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,)" + fields + "}";
    const RequestTaskRun result =
        run(body, [&](TaskRequestSettings *task) { task->setToServer(server.get()); });
    QCOMPARE(result.result, 1);
    QCOMPARE(server->property(property.toLatin1().constData()), expected);
}

void TestTaskRequestSettings::failures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result");

    QTest::newRow("keep login missing")
        << QByteArray(R"({"clientKeepUserPassword":true})") << 200 << 103;
    QTest::newRow("keep flag as text")
        << QByteArray(R"({"clientKeepUserPassword":"yes","clientKeepUserLogin":true})") << 200
        << 103;
    QTest::newRow("attempts as text") << QByteArray(
        R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,"clientReconnectionAttempts":"3"})")
                                      << 200 << 103;
    QTest::newRow("not JSON") << QByteArray("<html/>") << 200 << 103;
    QTest::newRow("server error") << QByteArray(R"({"status_code":500,"detail":"down"})") << 500
                                  << -1;
    QTest::newRow("not found") << QByteArray("{}") << 404 << -1;
}

void TestTaskRequestSettings::failures()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, result);

    bool keepLogin = false;
    int period = 0;
    const RequestTaskRun run_ = run(
        body,
        [&](TaskRequestSettings *task) {
            keepLogin = task->isClientKeepUserLogin();
            period = task->getClientBackgroundResourceListRefreshPeriod();
        },
        status);
    QCOMPARE(run_.finishedCount, 1);
    if (result > 0)
        QCOMPARE(run_.result, result);
    else
        QVERIFY2(run_.result > 100 && run_.result != 103, qPrintable(QString::number(run_.result)));
    // The policy keeps its initial values.
    QVERIFY(keepLogin);
    QCOMPARE(period, -1);
}

void TestTaskRequestSettings::nullServer()
{
    const RequestTaskRun result =
        run(R"({"clientKeepUserPassword":false,"clientKeepUserLogin":false})",
            [](TaskRequestSettings *task) { task->setToServer(nullptr); });
    QCOMPARE(result.result, 1);
}

QTEST_MAIN(TestTaskRequestSettings)
#include "tst_taskrequestsettings.moc"
