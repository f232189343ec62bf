#include "workplaceswidget.h"

#include "application.h"
#include "clientlanguages.h"
#include "clientmainwindow.h"
#include "connectfixture.h"
#include "keyringsession.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "settings.h"
#include "settingsfile.h"
#include "systemtrayicon.h"
#include "testtray.h"
#include "workplacelists.h"
#include "xvfbserver.h"

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <memory>

// The end of the session on the workplaces page, in the real main window on a private X server
// with trayer's tray, so that the tray icon and its balloon exist: the session timer the login
// starts runs out, or the user logs out. No StatusNotifier watcher answers on the private session
// bus, so Qt draws its own balloon, a top-level widget that the test finds by its text.

namespace {

const QString Expired = QStringLiteral("Your session has ended.");

} // namespace

class TestWorkplacesSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void sessionEnd_data();
    void sessionEnd();

private:
    TestTray tray;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<ConnectFixture> fixture;
    std::unique_ptr<ClientMainWindow> window;
    WorkplacesWidget *page = nullptr;
};

void TestWorkplacesSessionEnd::initTestCase()
{
    settings = std::make_unique<SettingsFile>();
    QVERIFY(settings->isValid());
    QVERIFY(useClientLanguagesAndLightTheme());
    QVERIFY2(tray.start(), qPrintable(tray.errorString()));
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TestWorkplacesSessionEnd::cleanupTestCase()
{
    tray.stop();
}

void TestWorkplacesSessionEnd::init()
{
    fixture = std::make_unique<ConnectFixture>(QStringLiteral("7.0"));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    Settings::getInstance()->setWorkplacesViewMode(0);

    Application *application = Application::getInstance();
    application->createSystemTrayIcon();
    SystemTrayIcon *icon = application->getSystemTrayIcon();
    QVERIFY(icon);
    QVERIFY(QSystemTrayIcon::supportsMessages());
    // A balloon points at its icon: the tray must have taken the icon in first, or the balloon
    // goes with the icon's move into the tray.
    QTRY_VERIFY_WITH_TIMEOUT(icon->geometry().isValid() && icon->geometry().topLeft() != QPoint(),
                             15000);

    window = std::make_unique<ClientMainWindow>();
    page = window->findChild<WorkplacesWidget *>();
    QVERIFY(page);
    window->resize(900, 700);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get(), 15000));

    WorkplaceLists::Options options;
    options.count = 6;
    options.groups = 2;
    const QList<WorkplaceData> records = WorkplaceLists::make(options);
    fixture->server->setWorkplaces(records);
    fixture->profile->answer(SelvarineRestApi::Workplaces,
                             TestReply::json(WorkplaceLists::json(records)));
    window->switchToServer(fixture->server);
    QCOMPARE(page->getServer(), fixture->server);
    fixture->broker.clearRequests();
}

void TestWorkplacesSessionEnd::cleanup()
{
    window.reset();
    page = nullptr;
    fixture.reset();
    // the icon takes its balloon with it
    Application::getInstance()->removeSystemTrayIcon();
    // a finished task asks for its deletion through a queued call
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY_WITH_TIMEOUT(TestTray::balloonsWith(Expired).isEmpty(), 15000);
}

void TestWorkplacesSessionEnd::sessionEnd_data()
{
    QTest::addColumn<bool>("expiry");
    QTest::newRow("the session runs out") << true;
    QTest::newRow("the user logs out") << false;
}

// Both return to the server list, leave the page without a server and tell the broker with the
// logout POST; only the expiry shows the balloon.
void TestWorkplacesSessionEnd::sessionEnd()
{
    QFETCH(bool, expiry);
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *table = page->findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *logoutButton = page->findChild<QToolButton *>(QStringLiteral("logoutButton"));
    QVERIFY(tabs && table && logoutButton);
    QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(table->model());
    QCOMPARE(table->model()->rowCount(), 6);
    QVERIFY(TestTray::balloonsWith(Expired).isEmpty());

    if (expiry) {
        // the timer the login starts with the broker's session length, made short
        fixture->server->getConnection()->startExpireSessionTimer(1);
    } else {
        QCOMPARE(logoutButton->toolTip(), QStringLiteral("Disconnect"));
        QTest::mouseClick(logoutButton, Qt::LeftButton);
    }

    QTRY_COMPARE_WITH_TIMEOUT(tabs->currentIndex(), 0, 30000);
    QVERIFY(!page->getServer());
    QCOMPARE(table->model(), nullptr);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("serverUrl"))->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(fixture->profile->requestsFor(SelvarineRestApi::Logout).size(), 1,
                              30000);
    QCOMPARE(fixture->profile->requestsFor(SelvarineRestApi::Logout).first().method,
             QByteArray("POST"));
    QVERIFY(fixture->server->getConnection()->getToken().isEmpty());
    // the logout deletes itself once it has its answer, which a busy machine may give only after
    // the broker has heard it; left running, it would outlive the test
    QTRY_VERIFY(fixture->log->unfinishedTasks(QStringLiteral("TaskRequestLogout")).isEmpty());

    const QStringList shown =
        fixture->log->linesContaining(QStringLiteral("Show tray icon message"));
    if (expiry) {
        QTRY_COMPARE_WITH_TIMEOUT(TestTray::balloonsWith(Expired).size(), 1, 15000);
        QVERIFY(TestTray::balloonsWith(Expired).first()->isVisible());
        QCOMPARE(shown, QStringList{QStringLiteral("Show tray icon message: [%1][%2]")
                                        .arg(QCoreApplication::applicationName(), Expired)});
        QCOMPARE(fixture->log->linesContaining(QStringLiteral("Session expired")),
                 QStringList{
                     QStringLiteral("Session expired [Server=%1]").arg(fixture->server->getId())});
    } else {
        QVERIFY(TestTray::balloonsWith(Expired).isEmpty());
        QVERIFY(shown.isEmpty());
    }
}

int main(int argc, char **argv)
{
    // a session bus of its own, where no StatusNotifier watcher answers: the XEmbed tray is used
    KeyringSession bus;
    if (!bus.start(false)) {
        std::fprintf(stderr, "FAIL!  : this test needs a private D-Bus session: %s\n",
                     qPrintable(bus.errorString()));
        return 1;
    }
    return slvnRunXvfbTest<TestWorkplacesSessionEnd, Application>(argc, argv);
}

#include "tst_workplacessessionend.moc"
