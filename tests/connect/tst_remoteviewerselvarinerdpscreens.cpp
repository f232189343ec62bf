/*
 * Prepares RDP viewers that ask for several monitors while two screens are present, and compares
 * the items they produce with what the viewer version and the policy call for. initTestCase()
 * fixes the temporary folder, the settings and the touch-memory state before the rows run, and
 * stops the test unless Qt sees two screens. Each row then builds its own viewer, so the rows
 * share no viewer state.
 */
#include "logcapture.h"
#include "remoteviewerselvarinerdp.h"
#include "settingsfile.h"
#include "touchmemorystate.h"
#include "viewerchecks.h"
#include "viewerfixtures.h"
#include "xvfbserver.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

// The own RDP viewer's monitor items on a machine with two screens: a private X server with two
// X screens, which Qt shows as two screens.
class TestRemoteViewerSelvarineRdpScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void monitors_data();
    void monitors();

private:
    QTemporaryDir tmp;
    SettingsFile settings;
};

using Policy = SelvarineRestApi_4_3_0_policies;

void TestRemoteViewerSelvarineRdpScreens::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(settings.isValid());
    QString error;
    // With a touch-memory library loaded, prepare() can log an INFO line of its own, and
    // monitors() expects none.
    QVERIFY2(TouchMemoryState::useNoLibrary(&error), qPrintable(error));
    QCOMPARE(QGuiApplication::screens().size(), 2);
}

void TestRemoteViewerSelvarineRdpScreens::monitors_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("policy 1, viewer 1.10") << "1.10"
                                           << "1" << QStringList{"enable-multimon=1"};
    // 1.9 is lower than 1.10 by number but higher as text, so this pair fails if versions are
    // compared as strings.
    QTest::newRow("policy 1, viewer 1.9") << "1.9"
                                          << "1" << QStringList{"/multimon="};
    QTest::newRow("policy 0, viewer 6.1") << "6.1"
                                          << "0" << QStringList{"enable-multimon=0"};
    // The policy list is left alone here, and 6.1 falls back to the older spelling.
    QTest::newRow("multimon without the policy") << "6.1"
                                                 << "" << QStringList{"/multimon="};
}

void TestRemoteViewerSelvarineRdpScreens::monitors()
{
    QFETCH(QString, versionText);
    QFETCH(QString, policy);
    QFETCH(QStringList, expected);

    LogCapture log;
    QVERIFY(log.isValid());
    const auto viewer = ViewerChecks::makeRdpViewer(
        versionText, policy.isEmpty() ? QString() : QStringLiteral("7.0.1"));
    viewer->connectionInfo.transportParams.multimon = true;
    if (!policy.isEmpty())
        viewer->connectionInfo.policies
            << ViewerFixtures::policy(Policy::MultipleMonitorsPolicy, policy);
    QVERIFY(viewer->prepare());

    const QStringList items = ViewerChecks::plainItems(*viewer);
    // Both spellings are collected, so an extra item in the other spelling fails the row too.
    QCOMPARE(ViewerChecks::itemsWithKey(items, QStringLiteral("enable-multimon"))
                 + ViewerChecks::itemsWithKey(items, QStringLiteral("/multimon")),
             expected);
    // nothing is switched off on two screens
    QCOMPARE(log.linesAtLevel(QStringLiteral("INFO")), QStringList());
    const QString problem = ViewerChecks::invariantsHold(*viewer);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

SLVN_XVFB_TEST_MAIN_SCREENS(TestRemoteViewerSelvarineRdpScreens, 2)
#include "tst_remoteviewerselvarinerdpscreens.moc"
