/*
 * Runs a tray icon and its context menu against a real X tray and checks what each click does to
 * the main window, the about dialog and the quit question. Before each test a new window and icon
 * are made through one shared shell object, and afterwards they are torn down again, so tests
 * share only the tray, the settings, the log and the shell. Clicks go out through an external
 * process, and their effects arrive later as X events, so the checks after a click wait with the
 * event loop running. The menu is opened by a right click at the icon's current geometry, and its
 * entries are looked up by their English text.
 */
#include "systemtrayicon.h"

#include "application.h"
#include "appshellaccess.h"
#include "clientaboutdialog.h"
#include "clientlanguages.h"
#include "clientmainwindow.h"
#include "dialogdriver.h"
#include "keyringsession.h"
#include "localization.h"
#include "logcapture.h"
#include "screenshot.h"
#include "settings.h"
#include "settingsfile.h"
#include "styles.h"
#include "testtray.h"
#include "xvfbserver.h"

#include <QDialogButtonBox>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include <memory>

// The tray icon in trayer's XEmbed tray on a private X server, on a private session bus without
// a StatusNotifier watcher. The clicks are real: xdotool moves the X pointer and presses its
// buttons.

namespace {

// Blocks for up to 10 seconds and returns true only if the tool ended normally with exit code 0; a
// tool that cannot be started also gives false. True means the input was sent, not that the
// application has handled it, so callers still have to wait for the effect.
bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit
           && tool.exitCode() == 0;
}

// Chains both commands in one run, so nothing else comes between the move and the press: point
// (10, 20) with button 3 becomes "mousemove 10 20 click 3". Coordinates are global X screen
// positions; button 1 is the left and 3 the right one.
bool clickAt(const QPoint &point, int button)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()),
                    QString::number(point.y()), QStringLiteral("click"), QString::number(button)});
}

// Searches the live top-level widgets on each call and includes hidden dialogs, so a second dialog
// is counted even before it is shown.
QList<ClientAboutDialog *> aboutDialogs()
{
    QList<ClientAboutDialog *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<ClientAboutDialog *>(widget))
            found << dialog;
    }
    return found;
}

// Deleted is a case of its own because the icon outlives the window object there, which differs
// from a window that is only hidden.
enum class WindowState { Hidden, Visible, Deleted };

} // namespace

// Needed for the enum to travel through the test table's QVariant columns. It has to stand at
// global scope and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(WindowState)

class TestSystemTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void iconAndMenu();
    void menuFollowsTheWindow_data();
    void menuFollowsTheWindow();
    void showAndHideEntries();
    void leftClickBringsTheWindowForward();
    void aboutEntryOpensOneDialog();
    void quitEntryAsks();
    void showAndActivate_data();
    void showAndActivate();
    void languageSwitchChangesAllEntries();
    void closing_data();
    void closing();
    void menuScreenshots();

private:
    SystemTrayIcon *icon() const;
    QMenu *openMenuByRightClick();
    bool clickEntry(QMenu *menu, QAction *action);
    QAction *entry(const QString &text) const;

    // One tray serves all tests; it is started once, before the first icon is created.
    TestTray tray;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<LogCapture> log;
    // Owned by this test object through its QObject parent, and also registered as the global
    // ShellAccess instance while the tests run.
    AppShellAccess *shell = nullptr;
    // Becomes null by itself when the window is deleted, so cleanup() can delete it again without
    // harm after a test that already did.
    QPointer<ClientMainWindow> window;
};

void TestSystemTrayIcon::initTestCase()
{
    settings = std::make_unique<SettingsFile>();
    QVERIFY(settings->isValid());
    log = std::make_unique<LogCapture>();
    QVERIFY(log->isValid());
    QVERIFY(useClientLanguagesAndLightTheme());
    shell = new AppShellAccess(this);
    ShellAccess::setInstance(shell);
    QVERIFY2(tray.start(), qPrintable(tray.errorString()));
    // Tests hide, close and delete the main window; without this, closing the last visible one
    // could make Qt ask the application to quit in the middle of a test.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TestSystemTrayIcon::cleanupTestCase()
{
    // Unregistered before the test object, and the shell with it, is destroyed, so that no global
    // pointer to a dead shell is left.
    ShellAccess::setInstance(nullptr);
    tray.stop();
}

// Gives each test row an exposed window and an icon with a real position. The window comes first,
// since the menu's entries depend on its state.
void TestSystemTrayIcon::init()
{
    window = qobject_cast<ClientMainWindow *>(shell->createMainWindow());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    shell->createSystemTrayIcon();
    QVERIFY(icon());
    // the tray must have taken the icon in before it can be clicked
    QTRY_VERIFY_WITH_TIMEOUT(
        icon()->geometry().isValid() && icon()->geometry().topLeft() != QPoint(), 5000);
}

// Brings back the idle state whatever the test left open, also after a failed check. The menu is
// hidden first, then a pending question is answered with No so that the quit state can return to
// 0, and only then are the dialogs, the window and the icon removed.
void TestSystemTrayIcon::cleanup()
{
    // The icon may already be gone, as after iconAndMenu(), which removes it itself.
    if (QMenu *menu = icon() ? icon()->contextMenu() : nullptr)
        menu->hide();
    for (Dialog *box : DialogDriver::findAll("MessageBox"))
        DialogDriver(box).click(QDialogButtonBox::No);
    QTRY_COMPARE(shell->quitState(), 0);
    // The list is a snapshot, so deleting the dialogs does not disturb the loop over them.
    qDeleteAll(aboutDialogs());
    delete window.data();
    shell->removeSystemTrayIcon();
    // Objects released with deleteLater() would otherwise linger into the next test, where
    // searches over the top-level widgets could find them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SystemTrayIcon *TestSystemTrayIcon::icon() const
{
    return Application::getInstance()->getSystemTrayIcon();
}

// Returns the icon's own menu once it is visible, or null if there is no menu, the click could not
// be sent or three tries of 2 seconds each passed. The geometry is read anew on each try. A menu
// still visible from before would count as opened, so callers wait for it to vanish first.
QMenu *TestSystemTrayIcon::openMenuByRightClick()
{
    QMenu *menu = icon()->contextMenu();
    if (!menu)
        return nullptr;
    // The tray may still be placing a new icon when the first click comes: click again where
    // the icon is now.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!clickAt(icon()->geometry().center(), 3))
            return nullptr;
        // Waiting this way runs the event loop, without which the click would not be delivered to
        // the icon.
        if (QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000))
            return menu;
        qWarning() << "no menu after a right click at" << icon()->geometry();
    }
    return nullptr;
}

// The menu has to be open: the action's rectangle is in menu coordinates and is mapped to the
// screen, where the pointer really goes.
bool TestSystemTrayIcon::clickEntry(QMenu *menu, QAction *action)
{
    const QPoint center = menu->mapToGlobal(menu->actionGeometry(action).center());
    return clickAt(center, 1);
}

// Matches the exact text, so it works only while English is loaded. Hidden and disabled entries
// are found too, which lets tests check those very flags; an unknown text gives null.
QAction *TestSystemTrayIcon::entry(const QString &text) const
{
    for (QAction *action : icon()->contextMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

void TestSystemTrayIcon::iconAndMenu()
{
    // Without a parent, the icon lives until the shell removes it.
    QVERIFY(!icon()->parent());
    QCOMPARE(icon()->toolTip(), QCoreApplication::applicationName());
    QMenu *menu = icon()->contextMenu();
    QVERIFY(menu);
    QVERIFY(!menu->parent());
    QStringList texts;
    for (QAction *action : menu->actions()) {
        // Separators are written as "-" so that one comparison covers the entries, their order and
        // the place of the separator.
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(action->parent(), menu);
    }
    QCOMPARE(texts, QStringList({"Show", "Hide", "-", "About", "Quit"}));
    // the menu goes with the icon
    QPointer<QMenu> guarded(menu);
    shell->removeSystemTrayIcon();
    // Checked without running the event loop in between, so the menu has to be gone by the time
    // the removal returns.
    QVERIFY(guarded.isNull());
}

void TestSystemTrayIcon::menuFollowsTheWindow_data()
{
    // The show and hide columns each give both the visible and the enabled flag expected of that
    // entry. With the window deleted both are false, as there is nothing to show or hide.
    QTest::addColumn<WindowState>("state");
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("hide");
    QTest::newRow("hidden to the tray") << WindowState::Hidden << true << false;
    QTest::newRow("visible") << WindowState::Visible << false << true;
    QTest::newRow("deleted by the quit") << WindowState::Deleted << false << false;
}

void TestSystemTrayIcon::menuFollowsTheWindow()
{
    QFETCH(WindowState, state);
    QFETCH(bool, show);
    QFETCH(bool, hide);
    if (state == WindowState::Hidden)
        window->hide();
    if (state == WindowState::Deleted)
        delete window.data();
    QCOMPARE(shell->mainWindow() != nullptr, state != WindowState::Deleted);

    // The flags are read after a real opening, so they are the ones a user would meet, however
    // late the menu brings them up to date.
    QMenu *menu = openMenuByRightClick();
    QVERIFY2(menu, "the right click on the tray icon opened no menu");
    QAction *showAction = entry(QStringLiteral("Show"));
    QAction *hideAction = entry(QStringLiteral("Hide"));
    QVERIFY(showAction && hideAction);
    QCOMPARE(showAction->isVisible(), show);
    QCOMPARE(showAction->isEnabled(), show);
    QCOMPARE(hideAction->isVisible(), hide);
    QCOMPARE(hideAction->isEnabled(), hide);
    for (const QString &always : {QStringLiteral("About"), QStringLiteral("Quit")}) {
        QVERIFY(entry(always)->isVisible());
        QVERIFY(entry(always)->isEnabled());
    }
}

void TestSystemTrayIcon::showAndHideEntries()
{
    window->hide();
    QMenu *menu = openMenuByRightClick();
    QVERIFY(menu);
    QVERIFY(clickEntry(menu, entry(QStringLiteral("Show"))));
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 5000);
    QVERIFY(!log->linesContaining(QStringLiteral("Show Main Window")).isEmpty());

    // the next opening offers Hide only
    QTRY_VERIFY(!menu->isVisible());
    menu = openMenuByRightClick();
    QVERIFY(menu);
    QVERIFY(!entry(QStringLiteral("Show"))->isVisible());
    QVERIFY(clickEntry(menu, entry(QStringLiteral("Hide"))));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    QVERIFY(!log->linesContaining(QStringLiteral("Hide Main Window")).isEmpty());
}

void TestSystemTrayIcon::leftClickBringsTheWindowForward()
{
    // This window gets the same frame geometry as the main window and so covers it. That makes the
    // stacking check at the end meaningful: before the click, the main window's centre belongs to
    // this one.
    QWidget other;
    other.setWindowTitle(QStringLiteral("in front"));
    other.setGeometry(window->frameGeometry());
    other.show();
    other.raise();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!window->isActiveWindow());

    QVERIFY(clickAt(icon()->geometry().center(), 1));
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 5000);
    // on top again: the X server finds the window under its centre
    const QPoint center = window->frameGeometry().center();
    // The lookup is repeated on each retry because restacking takes time. It may hit a child
    // widget, hence window(), or nothing of this application, hence the null branch.
    QTRY_COMPARE_WITH_TIMEOUT(
        QApplication::widgetAt(center) ? QApplication::widgetAt(center)->window() : nullptr,
        static_cast<QWidget *>(window.data()), 5000);
}

void TestSystemTrayIcon::aboutEntryOpensOneDialog()
{
    QMenu *menu = openMenuByRightClick();
    QVERIFY(menu);
    QVERIFY(clickEntry(menu, entry(QStringLiteral("About"))));
    QTRY_COMPARE_WITH_TIMEOUT(aboutDialogs().size(), 1, 5000);
    QPointer<ClientAboutDialog> first = aboutDialogs().first();
    QTRY_VERIFY(first->isVisible());

    // The old menu must be gone first, or openMenuByRightClick() would take it for the newly
    // opened one.
    QTRY_VERIFY(!menu->isVisible());
    menu = openMenuByRightClick();
    QVERIFY(menu);
    QVERIFY(clickEntry(menu, entry(QStringLiteral("About"))));
    // The second request has to activate the dialog that is already there; the count and the
    // pointer comparison below rule out a second or a replaced one.
    QTRY_VERIFY_WITH_TIMEOUT(first->isActiveWindow(), 5000);
    QCOMPARE(aboutDialogs().size(), 1);
    QCOMPARE(aboutDialogs().first(), first.data());
}

void TestSystemTrayIcon::quitEntryAsks()
{
    QMenu *menu = openMenuByRightClick();
    QVERIFY(menu);
    QVERIFY(clickEntry(menu, entry(QStringLiteral("Quit"))));
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Do you really want to leave?"));
    QCOMPARE(shell->quitState(), 1);
    QVERIFY(box.click(QDialogButtonBox::No));
    QTRY_COMPARE(shell->quitState(), 0);
}

void TestSystemTrayIcon::showAndActivate_data()
{
    // The expected state is the earlier one without the minimised flag: minimised plus maximised
    // has to come back as maximised, not as a normal window.
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::addColumn<bool>("visibleBefore");
    QTest::addColumn<Qt::WindowStates>("after");
    QTest::newRow("hidden") << Qt::WindowStates(Qt::WindowNoState) << false
                            << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("minimised after maximised")
        << Qt::WindowStates(Qt::WindowMinimized | Qt::WindowMaximized) << false
        << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("minimised after full screen")
        << Qt::WindowStates(Qt::WindowMinimized | Qt::WindowFullScreen) << false
        << Qt::WindowStates(Qt::WindowFullScreen);
    QTest::newRow("visible") << Qt::WindowStates(Qt::WindowNoState) << true
                             << Qt::WindowStates(Qt::WindowNoState);
}

void TestSystemTrayIcon::showAndActivate()
{
    QFETCH(Qt::WindowStates, before);
    QFETCH(bool, visibleBefore);
    QFETCH(Qt::WindowStates, after);
    QWidget widget;
    widget.resize(300, 200);
    if (visibleBefore) {
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
    }
    // Setting a state on a hidden widget does not show it, which the next check confirms before
    // the call under test.
    widget.setWindowState(before);
    QCOMPARE(widget.isVisible(), visibleBefore);

    QVERIFY(SystemTrayIcon::showAndActivate(&widget));
    QTRY_VERIFY_WITH_TIMEOUT(widget.isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(widget.isActiveWindow(), 5000);
    QCOMPARE(widget.windowState(), after);
    // A null widget is allowed and reported as false.
    QVERIFY(!SystemTrayIcon::showAndActivate(nullptr));
}

void TestSystemTrayIcon::languageSwitchChangesAllEntries()
{
    // The actions are collected before the switch, because entry() could not find them by their
    // English text afterwards.
    const QList<QAction *> actions = {entry("Show"), entry("Hide"), entry("About"), entry("Quit")};
    QVERIFY(!actions.contains(nullptr));
    QVERIFY(Localization::getInstance()->load("ru"));
    QStringList texts;
    for (QAction *action : actions)
        texts << action->text();
    // English is loaded again before the comparison, so that a mismatch does not leave later tests
    // with Russian texts.
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(texts, QStringList({QStringLiteral("Показать"), QStringLiteral("Скрыть"),
                                 QStringLiteral("О программе"), QStringLiteral("Выход")}));
    QCOMPARE(actions.first()->text(), QStringLiteral("Show"));
}

// With a tray: what a close request does before the quit flow has passed its question. (The
// close accepted while quitting is the quit flow's own test.)
void TestSystemTrayIcon::closing_data()
{
    QTest::addColumn<bool>("asking");
    QTest::addColumn<bool>("closeToTray");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("to the tray") << false << true << true;
    QTest::newRow("not to the tray: the question") << false << false << false;
    QTest::newRow("while asking, to the tray") << true << true << true;
    QTest::newRow("while asking: the same question") << true << false << false;
}

void TestSystemTrayIcon::closing()
{
    QFETCH(bool, asking);
    QFETCH(bool, closeToTray);
    QFETCH(bool, hidden);
    Settings::getInstance()->setCloseToTray(closeToTray);
    // Restores the setting also when a failed check leaves the function early.
    const auto restore = qScopeGuard([] { Settings::getInstance()->setCloseToTray(false); });
    // Cleared so that a geometry found after the close can only have been saved during this test.
    Settings::getInstance()->setGeometry(Settings::mainWindowGroup(), QByteArray());
    window->move(150, 160);
    if (asking) {
        shell->quitApplication();
        QVERIFY(DialogDriver::waitForMessageBox().isValid());
        QCOMPARE(shell->quitState(), 1);
    }

    // False means that the close event was refused, which holds in all four rows: the window is
    // either hidden to the tray or kept open for the question.
    QVERIFY(!window->close());
    QCOMPARE(window->isVisible(), !hidden);
    QVERIFY(window);
    // one question at most, and only when the window does not go to the tray
    const bool asked = asking || !closeToTray;
    if (asked)
        QVERIFY(DialogDriver::waitForMessageBox().isValid());
    // With asking and closeToTray both true, the window hides but the earlier question stays open,
    // so one box and state 1 are expected. With only closeToTray true, there is no box and the
    // state is 0.
    QCOMPARE(DialogDriver::findAll("MessageBox").size(), asked ? 1 : 0);
    QCOMPARE(shell->quitState(), asked ? 1 : 0);
    // saved on every close request
    QCOMPARE(Settings::getInstance()->getGeometry(Settings::mainWindowGroup()),
             window->saveGeometry());
    // Checks the settings file itself, where the geometry is stored as hex, besides the value the
    // settings object returns.
    QCOMPARE(settings->line(Settings::mainWindowGroup(), QStringLiteral("Geometry")),
             "Geometry=" + QString::fromLatin1(window->saveGeometry().toHex()));
}

void TestSystemTrayIcon::menuScreenshots()
{
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        QMenu *menu = openMenuByRightClick();
        QVERIFY(menu);
        QString error;
        const QImage image = Screenshot::take(menu, QStringLiteral("tray-menu"), theme, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        // Closed and waited for, so that the next theme's right click opens the menu anew instead
        // of finding this one.
        menu->hide();
        QTRY_VERIFY(!menu->isVisible());
    }
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

int main(int argc, char **argv)
{
    // a session bus of its own, where no StatusNotifier watcher answers: the XEmbed tray is used
    KeyringSession bus;
    // The bus has to run before the application is created, since the session bus address is taken
    // from the environment on first use. The object lives until main() returns and so outlasts the
    // test run.
    if (!bus.start(false)) {
        std::fprintf(stderr, "FAIL!  : this test needs a private D-Bus session: %s\n",
                     qPrintable(bus.errorString()));
        return 1;
    }
    return slvnRunXvfbTest<TestSystemTrayIcon, Application>(argc, argv);
}

#include "tst_systemtrayicon.moc"
