#include "application.h"

#include "appshellaccess.h"
#include "clientmainwindow.h"
#include "logcapture.h"
#include "server.h"
#include "shellaccess.h"
#include "systemtrayicon.h"
#include "testtray.h"
#include "xvfbserver.h"

#include <QAbstractEventDispatcher>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

// The application's tray icon and what the shell does with it, on a private X server: first
// without a tray, then with the tray that "trayer" puts on it. No notification service is
// reachable, so Qt draws its own balloon, a top-level widget that the test finds by its text.

namespace {

const QString Expired = QStringLiteral("Your session has ended.");

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void withoutTrayNothingIsCreated();
    void trayIconCreatedOnce();
    void removeHidesAndDeletes();
    void sessionExpiredBalloon();
    void switchReachesTheWindowOnlyWhenOneExists();

private:
    AppShellAccess shell;
    TestTray tray;
    std::unique_ptr<LogCapture> log;
};

void TestApplication::initTestCase()
{
    QVERIFY(Application::getInstance());
    log = std::make_unique<LogCapture>();
    QVERIFY(log->isValid());
    // the entry point gives the application its icon; the tray icon shows it
    QPixmap picture(32, 32);
    picture.fill(Qt::darkCyan);
    QApplication::setWindowIcon(QIcon(picture));
    QCOMPARE(Application::getInstance(), qobject_cast<Application *>(qApp));
    ShellAccess::setInstance(&shell);
}

void TestApplication::cleanupTestCase()
{
    ShellAccess::setInstance(nullptr);
    tray.stop();
}

void TestApplication::cleanup()
{
    Application::getInstance()->removeSystemTrayIcon();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestApplication::withoutTrayNothingIsCreated()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    shell.createSystemTrayIcon();
    QVERIFY(!shell.systemTrayIcon());
    QVERIFY(!Application::getInstance()->getSystemTrayIcon());
    // and no balloon without an icon
    ClientMainWindow window;
    shell.showSessionExpiredMessage();
    QTest::qWait(200);
    QVERIFY(TestTray::balloonsWith(Expired).isEmpty());
    QVERIFY(log->linesContaining(QStringLiteral("Show tray icon message")).isEmpty());

    // the tray comes for the tests that follow
    QVERIFY2(tray.start(), qPrintable(tray.errorString()));
}

void TestApplication::trayIconCreatedOnce()
{
    Application *application = Application::getInstance();
    shell.createSystemTrayIcon();
    QPointer<QSystemTrayIcon> icon = shell.systemTrayIcon();
    QVERIFY(icon);
    QCOMPARE(application->getSystemTrayIcon(), icon.data());
    QVERIFY(icon->isVisible());
    QVERIFY(!icon->parent());
    // the client's own picture, whatever the window icon is
    const QImage shown = icon->icon().pixmap(32, 32).toImage();
    QVERIFY(!shown.isNull());
    QCOMPARE(shown, QIcon(QStringLiteral("://selvarine.svg")).pixmap(32, 32).toImage());
    QVERIFY(shown.pixelColor(16, 16) != QColor(Qt::darkCyan));
    QCOMPARE(icon->toolTip(), QCoreApplication::applicationName());

    shell.createSystemTrayIcon();
    application->createSystemTrayIcon();
    QCOMPARE(shell.systemTrayIcon(), icon.data());
    QVERIFY(icon->isVisible());
}

void TestApplication::removeHidesAndDeletes()
{
    shell.createSystemTrayIcon();
    QPointer<QSystemTrayIcon> icon = shell.systemTrayIcon();
    QVERIFY(icon);
    QSignalSpy destroyed(icon.data(), &QObject::destroyed);
    const bool visibleBefore = icon->isVisible();
    shell.removeSystemTrayIcon();
    QCOMPARE(destroyed.count(), 1);
    QVERIFY(visibleBefore);
    QVERIFY(icon.isNull());
    QVERIFY(!shell.systemTrayIcon());
    QVERIFY(!Application::getInstance()->getSystemTrayIcon());
    // removing again is harmless, and a new icon can follow
    shell.removeSystemTrayIcon();
    shell.createSystemTrayIcon();
    QVERIFY(shell.systemTrayIcon());
}

void TestApplication::sessionExpiredBalloon()
{
    shell.createSystemTrayIcon();
    QVERIFY(shell.systemTrayIcon());
    QVERIFY(QSystemTrayIcon::supportsMessages());
    // A balloon points at its icon: the tray must have taken the icon in first, or the balloon
    // goes with the icon's move into the tray.
    QSystemTrayIcon *icon = shell.systemTrayIcon();
    QTRY_VERIFY_WITH_TIMEOUT(icon->geometry().isValid() && icon->geometry().topLeft() != QPoint(),
                             5000);
    shell.showSessionExpiredMessage();
    QTRY_COMPARE_WITH_TIMEOUT(TestTray::balloonsWith(Expired).size(), 1, 5000);
    QCOMPARE(log->linesContaining(QStringLiteral("Show tray icon message")),
             QStringList{QStringLiteral("Show tray icon message: [%1][%2]")
                             .arg(QCoreApplication::applicationName(), Expired)});
    QWidget *balloon = TestTray::balloonsWith(Expired).first();

    // the critical icon, as the tray draws it for that kind of message
    QPixmap shownIcon;
    for (QLabel *label : balloon->findChildren<QLabel *>()) {
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        if (!pixmap.isNull())
            shownIcon = pixmap;
    }
    QVERIFY2(!shownIcon.isNull(), "the balloon shows no icon");
    const auto standard = [&shownIcon](QStyle::StandardPixmap kind) {
        return QApplication::style()
            ->standardIcon(kind)
            .pixmap(shownIcon.size() / shownIcon.devicePixelRatio())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    };
    const QImage shownImage = shownIcon.toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(standard(QStyle::SP_MessageBoxCritical) != standard(QStyle::SP_MessageBoxWarning));
    QCOMPARE(shownImage, standard(QStyle::SP_MessageBoxCritical));

    // Shown for five seconds: the balloon's one timer carries the time-out it was given, so the
    // test reads it there instead of timing the balloon on a machine that may be slow.
    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance()->registeredTimers(balloon);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first().interval, 5000);
    // then gone: the test plays the time-out instead of waiting it out
    QTimerEvent expired(timers.first().timerId);
    QCoreApplication::sendEvent(balloon, &expired);
    QTRY_COMPARE_WITH_TIMEOUT(TestTray::balloonsWith(Expired).size(), 0, 5000);
}

void TestApplication::switchReachesTheWindowOnlyWhenOneExists()
{
    Server server(QStringLiteral("s1"), QStringLiteral("https://broker.test"), false);
    // no main window: nothing to switch, nothing breaks
    shell.switchToServer(&server);

    auto window = std::make_unique<ClientMainWindow>();
    QVERIFY(!window->getServer());
    shell.switchToServer(&server);
    QCOMPARE(window->getServer(), &server);
    shell.switchToServer(nullptr);
    QVERIFY(!window->getServer());
}

int main(int argc, char **argv)
{
    XvfbServer server;
    if (!server.start()) {
        std::fprintf(stderr, "FAIL!  : this test needs an X server and cannot start one: %s\n",
                     qPrintable(server.errorString()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // No session bus: no notification service answers, so the balloon is Qt's own widget.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/slvn-no-bus");
    int result = 1;
    {
        Application app(argc, argv);
        TestApplication test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_application.moc"
