#include "logcapture.h"
#include "passtypewrapper.h"
#include "remoteviewerselvarinerdp.h"
#include "settingsfile.h"
#include "touchmemorystate.h"
#include "viewerchecks.h"

#include <QTemporaryDir>
#include <QtTest>

// The own RDP viewer when the touch-memory Vitamin client library is installed: the service
// decides once per process, so this is a program of its own.
class TestRemoteViewerSelvarineRdpVitamin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void touchMemoryChannel();

private:
    QTemporaryDir tmp;
    SettingsFile settings;
};

void TestRemoteViewerSelvarineRdpVitamin::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(settings.isValid());
    QString error;
    // the Vitamin check only needs a library that loads; the WinNet library is another matter
    QVERIFY2(TouchMemoryState::useLibraries(QString(), QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    QVERIFY(PassTypeWrapper::instance()->isVitaminFound());
    QVERIFY(!PassTypeWrapper::instance()->isWinnetLoaded());
}

void TestRemoteViewerSelvarineRdpVitamin::touchMemoryChannel()
{
    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = ViewerChecks::makeRdpViewer(QStringLiteral("6.1"), QStringLiteral("7.0.1"));
    QVERIFY(viewer->prepare());

    const QStringList items = ViewerChecks::plainItems(*viewer);
    QCOMPARE(ViewerChecks::itemsWithKey(items, QStringLiteral("/dvc")),
             QStringList{"/dvc=VTMChan"});
    // after the network type, before the camera
    const QString order =
        ViewerChecks::inOrder(items, {"/network=auto", "/dvc=VTMChan", "enable-camera=1"});
    QVERIFY2(order.isEmpty(), qPrintable(order));
    QCOMPARE(log.linesAtLevel(QStringLiteral("INFO")),
             QStringList{"Create Dynamic Channel for Winnet"});
}

QTEST_MAIN(TestRemoteViewerSelvarineRdpVitamin)
#include "tst_remoteviewerselvarinerdpvitamin.moc"
