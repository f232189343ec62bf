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
#include "server.h"
#include "serverconnection.h"
#include "translatabletext.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QSignalSpy>
#include <QtTest>

using Step = TaskWorkplaceConnect::Step;

class TestTaskWorkplaceConnect : public QObject
{
    Q_OBJECT

private slots:
    void defaultSteps();
    void checksFromTheList_data();
    void checksFromTheList();
    void viewerFactories_data();
    void viewerFactories();
    void testFactoryReplacesAndResets();
};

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
    QTest::addColumn<QString>("dropModule");
    QTest::addColumn<QString>("transportId");
    QTest::addColumn<QString>("transportType");
    QTest::addColumn<QString>("workplaceApi");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    QTest::newRow("broker too old")
        << "5.0"
        << "4.3.1"
        << ""
        << "tr-1"
        << "RDPTransport"
        << ""
        << "Unsupported server version."
        << "Current server version is 4.3.1.<br>Minimum required version is 5.0.";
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
    QTest::newRow("transport newer than workplace API")
        << "6.1"
        << "6.1"
        << ""
        << "tr-1"
        << "VOKATransport"
        << "4.3"
        << "To connect, you need a server version at least 5."
        << "";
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
    modules.remove(dropModule);
    fixture.server->setModules(modules);
    const WorkplaceTransport transport(transportId, "RDP", transportType);
    fixture.setWorkplace({transport}, workplaceApi);

    fixture.start(transport, Step::RequestEnable);
    if (text.isEmpty()) {
        QVERIFY(fixture.waitForFinished());
        QVERIFY2(fixture.reachedStop(),
                 qPrintable(ConnectFixture::stepNames(fixture.stepsStarted()).join(' ')));
        QVERIFY(!fixture.stepsStarted().contains(Step::RequestClientVersion));
        QVERIFY(fixture.openDialogs().isEmpty());
        return;
    }
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "no message box");
    QCOMPARE(box.text(), text);
    QCOMPARE(box.informativeText(), informative);
    QCOMPARE(box.title(), QStringLiteral("Desk"));
    QCOMPARE(box.dialog()->parentWidget(), fixture.shell.mainWindow());
    QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    QVERIFY(!fixture.isFinished());
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), int(Task::Failure));
    QVERIFY(!fixture.reachedStop());
    QCOMPARE(fixture.requestLines(), QStringList());
}

void TestTaskWorkplaceConnect::viewerFactories_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("executableName");
    QTest::addColumn<bool>("queryVersion");
    QTest::addColumn<QStringList>("versionArguments");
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
    QCOMPARE(QString::fromLatin1(typeid(*viewer).name()).contains(className), true);
    QCOMPARE(viewer->executableName, executableName);
    QCOMPARE(viewer->queryVersion, queryVersion);
    QCOMPARE(viewer->versionArguments, versionArguments);
    QCOMPARE(viewer->reconnectionAttempts, 5);
    QVERIFY(!viewer->prepared);
    const TranslatableText name = viewer->getViewerName();
    QCOMPARE(name.noTr(), displayName);
    QCOMPARE(name.isEqual(TranslatableText(nameContext.toLatin1(), displayName.toLatin1())),
             !nameContext.isEmpty());

    auto *connectionViewer = dynamic_cast<RemoteViewerConnectionInfo *>(viewer.get());
    QCOMPARE(connectionViewer != nullptr, withInfo);
    if (connectionViewer) {
        QCOMPARE(connectionViewer->connectionInfo.host, QStringLiteral("desk.example"));
        QCOMPARE(connectionViewer->connectionInfo.ticket, QStringLiteral("info-ticket"));
        QCOMPARE(viewer->apiVersion, QStringLiteral("7.0"));
    }
    if (kind == 3)
        QCOMPARE(viewer->fileData, QByteArray("[virt-viewer]\n"));
    if (auto *proxy = dynamic_cast<RemoteViewerWSP *>(viewer.get())) {
        QCOMPARE(proxy->listenHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(proxy->port, quint16(0));
        QVERIFY(proxy->proxy.isEmpty());
    }
    // the real viewers cannot prepare their programs in this build and say so
    QVERIFY(!viewer->prepare());
    QVERIFY(!viewer->prepared);
}

void TestTaskWorkplaceConnect::testFactoryReplacesAndResets()
{
    const SelvarineRestApi_4_0_0_connectionInfo info;
    {
        TestViewerFactory factory;
        std::unique_ptr<RemoteViewer> rdp(RemoteViewer::createSelvarineRDP(info, "6.1"));
        QVERIFY(dynamic_cast<TestViewerSelvarineRDP *>(rdp.get()));
        QVERIFY(dynamic_cast<RemoteViewerSelvarineRDP *>(rdp.get()));
        rdp->password = "canary-pw-17";
        rdp->connectedUser = "alice";
        QVERIFY(rdp->prepare());
        QVERIFY(rdp->prepared);
        QVERIFY(!rdp->logFileData.contains("canary-pw-17"));
        QVERIFY(rdp->fileData.contains("canary-pw-17"));
        QVERIFY(!rdp->logArguments.contains("canary-pw-17"));
        QCOMPARE(TestViewerFactory::created(), QStringList{"TestViewerSelvarineRDP"});
        QCOMPARE(TestViewerFactory::prepared().size(), 1);
        QCOMPARE(TestViewerFactory::prepared().at(0).fields.value("connectedUser").toString(),
                 QStringLiteral("alice"));
        QFile::remove(rdp->tmpFilePath);
    }
    std::unique_ptr<RemoteViewer> real(RemoteViewer::createSelvarineRDP(info, "6.1"));
    QVERIFY(!dynamic_cast<TestViewerSelvarineRDP *>(real.get()));
}

QTEST_MAIN(TestTaskWorkplaceConnect)
#include "tst_taskworkplaceconnect.moc"
