/*
 * Checks the quit flow from its question to the end of the event loop, and how the main window's
 * close request leads into it or to the tray. Each test starts with a new window and icon,
 * triggers the quit through the shell or the window, and answers the message box through a driver.
 * The quit state ties the steps together: 0 while no quit is under way, 1 while the question is
 * open and 2 when the confirmed quit closes the window. Tests that confirm the quit do so inside
 * the application's own loop, whose exit code tells a real quit from a timeout.
 */
#include "taskquitapplication.h"

#include "application.h"
#include "appshellaccess.h"
#include "brokerprofile.h"
#include "clientmainwindow.h"
#include "dialogdriver.h"
#include "messagebox.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "testbroker.h"
#include "testtray.h"
#include "xvfbserver.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

// The quit flow and the main window's close on a private X server with the tray that "trayer"
// puts on it, through the application's own shell, as the tray menu and the window's close
// button reach it.

namespace {

// Records the closes that reach a window and what the quit state was at each.
class CloseWatcher : public QObject
{
public:
    // Runs before the window handles the event, so the recorded state is the one its close
    // handling will meet. Returning false lets the event go on to the window, which still decides
    // about the close.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            states << Application::getInstance()->getQuitState();
            if (askAgainWhileClosing)
                Application::getInstance()->quitApplication();
        }
        return false;
    }
    // Holds one entry per close event, so a comparison with {2} proves both that there was exactly
    // one close and that it came during the quit.
    QList<int> states;
    // Makes the filter ask for a quit from within the close, the moment at which a second flow
    // could start.
    bool askAgainWhileClosing = false;
};

} // namespace

class TestTaskQuitApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void theQuestion();
    void confirmedQuitEndsEverything();
    void askedTwiceShowsOneBoxBroughtToFront();
    void askedWhileClosingDoesNothing();
    void answerNoLeavesEverything_data();
    void answerNoLeavesEverything();
    void loggedInServerIsNotLoggedOut();
    void closeHidesToTray();
    void closeWithoutCloseToTrayAsks();
    void geometryCentredOrRestored();

private:
    // Runs the event loop until the application quits (0) or `timeoutMs` pass (1).
    int runUntilQuit(int timeoutMs);
    DialogDriver question(int timeoutMs = 3000);

    AppShellAccess *shell = nullptr;
    TestTray tray;
    std::unique_ptr<SettingsFile> settings;
    // A quit deletes the window, and this pointer then turns null, which tests check and which
    // lets cleanup() delete it in either case.
    QPointer<ClientMainWindow> window;
};

void TestTaskQuitApplication::initTestCase()
{
    settings = std::make_unique<SettingsFile>();
    QVERIFY(settings->isValid());
    shell = new AppShellAccess(this);
    ShellAccess::setInstance(shell);
    QVERIFY2(tray.start(), qPrintable(tray.errorString()));
}

void TestTaskQuitApplication::cleanupTestCase()
{
    // Done before the shell, a child of this test object, is destroyed with it.
    ShellAccess::setInstance(nullptr);
    tray.stop();
}

void TestTaskQuitApplication::init()
{
    // closeHidesToTray() turns this on and leaves it so; the reset here keeps tests independent of
    // their order.
    Settings::getInstance()->setCloseToTray(false);
    window = qobject_cast<ClientMainWindow *>(shell->createMainWindow());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    shell->createSystemTrayIcon();
    QVERIFY(shell->systemTrayIcon());
}

// Answers an open question with No and waits for state 0 before deleting the window, which is the
// question's parent. The deferred deletes are flushed last, so that no old box or window is found
// by the next test.
void TestTaskQuitApplication::cleanup()
{
    for (Dialog *box : DialogDriver::findAll("MessageBox"))
        DialogDriver(box).click(QDialogButtonBox::No);
    QTRY_COMPARE(shell->quitState(), 0);
    delete window.data();
    shell->removeSystemTrayIcon();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int TestTaskQuitApplication::runUntilQuit(int timeoutMs)
{
    // The application's own loop, as the client runs it: a quit that came while no loop ran
    // would end every later QEventLoop at once.
    QTimer timeout;
    // The timer is local, so after an early quit it is destroyed on return and cannot end a later
    // loop.
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    timeout.start(timeoutMs);
    return QCoreApplication::exec();
}

DialogDriver TestTaskQuitApplication::question(int timeoutMs)
{
    return DialogDriver::waitForMessageBox(timeoutMs);
}

void TestTaskQuitApplication::theQuestion()
{
    shell->quitApplication();
    QCOMPARE(shell->quitState(), 1);
    DialogDriver box = question();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Do you really want to leave?"));
    QCOMPARE(box.informativeText(), QString());
    QCOMPARE(box.icon(), DialogDriver::QuestionIcon);
    QCOMPARE(box.buttons(), (QList<int>{QDialogButtonBox::Yes, QDialogButtonBox::No}));
    QCOMPARE(box.defaultButton(), int(QDialogButtonBox::Yes));
    // Being modal to its parent only, the question blocks the main window and not the whole
    // application.
    QCOMPARE(box.dialog()->parentWidget(), window.data());
    QCOMPARE(box.dialog()->windowModality(), Qt::WindowModal);
    QVERIFY(box.click(QDialogButtonBox::No));
}

void TestTaskQuitApplication::confirmedQuitEndsEverything()
{
    // Only asked for its default steps and not started here; the quit itself goes through the
    // shell. The order matters: the icon goes after the windows, and the loop ends last.
    TaskQuitApplication probe;
    QCOMPARE(probe.getDefaultSteps(),
             (QList<int>{TaskQuitApplication::AskQuitConfirmation,
                         TaskQuitApplication::CloseMainWindow, TaskQuitApplication::CloseAllWindows,
                         TaskQuitApplication::RemoveSystemTrayIcon, TaskQuitApplication::Quit}));

    CloseWatcher watcher;
    window->installEventFilter(&watcher);
    QPointer<QSystemTrayIcon> icon = shell->systemTrayIcon();
    // another top-level window, which the quit closes too
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    shell->quitApplication();
    DialogDriver box = question();
    QVERIFY(box.isValid());
    // Queued so that Yes is clicked once exec() is running. The box is captured by reference,
    // which works because this function does not return before the loop ends.
    QTimer::singleShot(0, [&box] { box.click(QDialogButtonBox::Yes); });
    QCOMPARE(runUntilQuit(5000), 0);

    // the close came while quitting and was accepted
    QCOMPARE(watcher.states, QList<int>{2});
    QVERIFY(!other.isVisible());
    QVERIFY(icon.isNull());
    QVERIFY(!shell->systemTrayIcon());
    // Carries out deletions still pending when the loop ended; only then can the window be
    // expected to be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
    QVERIFY(!ClientMainWindow::getInstance());
    QCOMPARE(shell->quitState(), 0);
}

void TestTaskQuitApplication::askedTwiceShowsOneBoxBroughtToFront()
{
    shell->quitApplication();
    DialogDriver box = question();
    QVERIFY(box.isValid());
    // Hidden on purpose, so that the second request has a visible effect to check: the same box
    // has to reappear, and the count must stay at one.
    box.dialog()->hide();
    QVERIFY(!box.dialog()->isVisible());

    // the tray menu's quit again: the same question comes back to the front
    shell->quitApplication();
    QTRY_VERIFY(box.dialog()->isVisible());
    QCOMPARE(DialogDriver::findAll("MessageBox").size(), 1);
    QCOMPARE(shell->quitState(), 1);
    QVERIFY(box.click(QDialogButtonBox::No));
}

void TestTaskQuitApplication::askedWhileClosingDoesNothing()
{
    CloseWatcher watcher;
    watcher.askAgainWhileClosing = true;
    window->installEventFilter(&watcher);

    shell->quitApplication();
    DialogDriver box = question();
    QVERIFY(box.isValid());
    QTimer::singleShot(0, [&box] { box.click(QDialogButtonBox::Yes); });
    QCOMPARE(runUntilQuit(5000), 0);
    QCOMPARE(watcher.states, QList<int>{2});
    // Leaves time for a second question to appear, so that the empty result below means something.
    QTest::qWait(100);
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
}

void TestTaskQuitApplication::answerNoLeavesEverything_data()
{
    // The three ways to decline: the button, the Escape key and closing the box. The value "close"
    // is handled by the final else branch.
    QTest::addColumn<QString>("answer");
    QTest::newRow("No") << "No";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("window closed") << "close";
}

void TestTaskQuitApplication::answerNoLeavesEverything()
{
    QFETCH(QString, answer);
    QPointer<QSystemTrayIcon> icon = shell->systemTrayIcon();
    shell->quitApplication();
    DialogDriver box = question();
    QVERIFY(box.isValid());
    QPointer<Dialog> first = box.dialog();
    if (answer == QLatin1String("No"))
        QVERIFY(box.click(QDialogButtonBox::No));
    else if (answer == QLatin1String("Escape"))
        box.pressEscape();
    else
        box.closeWindow();
    QTRY_COMPARE(shell->quitState(), 0);
    // nothing ends; the event loop goes on
    QCOMPARE(runUntilQuit(300), 1);
    QVERIFY(window && window->isVisible());
    QVERIFY(icon && icon->isVisible());

    // asking again asks anew
    shell->quitApplication();
    QCOMPARE(shell->quitState(), 1);
    // Waits until the answered box is deleted, so that the question found next is the new one and
    // not the old.
    QTRY_VERIFY(first.isNull());
    DialogDriver again = question();
    QVERIFY(again.isValid());
    QVERIFY(again.click(QDialogButtonBox::No));
}

void TestTaskQuitApplication::loggedInServerIsNotLoggedOut()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BrokerProfile profile(&broker, QStringLiteral("7.0"));
    profile.install();
    Servers registry;
    Server *server =
        registry.addServer(QStringLiteral("s-quit"), profile.baseUrl().toString(), false);
    server->setVersion(QStringLiteral("7.0"));
    // The token stands for a logged-in session; it has a recognisable value so that the end of the
    // test can tell that it was kept.
    server->getConnection()->setToken(QStringLiteral("canary-tok-q1"));

    shell->quitApplication();
    DialogDriver box = question();
    QVERIFY(box.isValid());
    QTimer::singleShot(0, [&box] { box.click(QDialogButtonBox::Yes); });
    QCOMPARE(runUntilQuit(5000), 0);
    // Gives a late logout request time to reach the broker before its absence is checked.
    QTest::qWait(300);
    QVERIFY(profile.requestsFor(SelvarineRestApi::Logout).isEmpty());
    QCOMPARE(server->getConnection()->getToken(), QStringLiteral("canary-tok-q1"));
}

void TestTaskQuitApplication::closeHidesToTray()
{
    Settings::getInstance()->setCloseToTray(true);
    window->close();
    QTRY_VERIFY(!window->isVisible());
    // Hidden, not deleted: the tray can bring the same window back.
    QVERIFY(window);
    QCOMPARE(shell->quitState(), 0);
    // A question would open with a delay, so its absence is checked only after a short wait.
    QTest::qWait(100);
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
    // and the close saved where the window was
    QVERIFY(!Settings::getInstance()->getGeometry(Settings::mainWindowGroup()).isEmpty());
}

void TestTaskQuitApplication::closeWithoutCloseToTrayAsks()
{
    window->close();
    DialogDriver box = question();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("Do you really want to leave?"));
    // the window stays while the user is asked
    QVERIFY(window->isVisible());
    QCOMPARE(shell->quitState(), 1);
    QVERIFY(box.click(QDialogButtonBox::No));
    QTRY_COMPARE(shell->quitState(), 0);
    QVERIFY(window->isVisible());
}

void TestTaskQuitApplication::geometryCentredOrRestored()
{
    // With no saved geometry the window has to be centred. On an available area of 1280 x 1024, a
    // 401 x 301 window goes to (439, 361), as the integer division drops the halves.
    Settings::getInstance()->setGeometry(Settings::mainWindowGroup(), QByteArray());
    ClientMainWindow fresh;
    fresh.resize(401, 301);
    fresh.setupGeometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(fresh.pos(), QPoint((available.width() - 401) / 2, (available.height() - 301) / 2));

    fresh.move(33, 44);
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    // Saved while the window is still shown, so that the stored geometry is that of a placed
    // window. The second window gets it only through the settings, which tests saving and
    // restoring together.
    fresh.saveGeometrySettings();
    fresh.hide();
    ClientMainWindow restored;
    restored.setupGeometry();
    QCOMPARE(restored.size(), fresh.size());
    QCOMPARE(restored.pos(), fresh.pos());
}

int main(int argc, char **argv)
{
    // Declared outside the inner block, so the application is destroyed before the X server it is
    // connected to.
    XvfbServer server;
    if (!server.start()) {
        std::fprintf(stderr, "FAIL!  : this test needs an X server and cannot start one: %s\n",
                     qPrintable(server.errorString()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Points to a socket that does not exist, so no session bus is reached and the icon has to use
    // the X tray. Both variables are set before the application is constructed, because Qt picks
    // its platform plugin at that point.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/slvn-no-bus");
    int result = 1;
    {
        Application app(argc, argv);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        TestTaskQuitApplication test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_taskquitapplication.moc"
