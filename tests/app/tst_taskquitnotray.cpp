/*
 * Drives the quit task, the shell and the single-instance peer inside a real Application on the
 * offscreen platform. The quit tests install an AppShellAccess as the ShellAccess instance, start
 * a quit directly or by closing the window, answer its message box through DialogDriver and read
 * the outcome from signal spies, the quit state or the loop's exit code. The peer tests swap in a
 * scripted peer whose static fields set its answers and record its calls. Qt Test runs the slots
 * in declaration order, and activateMessage() needs the peer that peer() created.
 */
#include "taskquitapplication.h"

#include "application.h"
#include "applicationpeer.h"
#include "appshellaccess.h"
#include "clientmainwindow.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "logcapture.h"
#include "settings.h"
#include "settingsfile.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

// The quit flow where the desktop has no system tray (the offscreen platform), the shell's
// answers without a shell, and the application's single-instance peer with a scripted one.

namespace {

class ScriptedPeer : public ApplicationPeer
{
public:
    ScriptedPeer(const QString &id, QObject *parent)
        : ApplicationPeer(id, parent)
    {
        // Application builds the peer through the factory, so this list is how the tests reach it;
        // a QPointer entry turns null once its peer is destroyed.
        created << this;
    }
    bool isClient() override { return running; }
    bool sendMessage(const QString &message, int timeoutMs) override
    {
        sent << QStringLiteral("%1 %2").arg(message).arg(timeoutMs);
        return running;
    }
    // Answers both isClient() and sendMessage(): true plays another instance that is up and takes
    // messages.
    static bool running;
    static QStringList sent;
    static QList<QPointer<ScriptedPeer>> created;
};

bool ScriptedPeer::running = false;
QStringList ScriptedPeer::sent;
QList<QPointer<ScriptedPeer>> ScriptedPeer::created;

} // namespace

class TestTaskQuitNoTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutShellEveryAnswerIsNone();
    void closeToTrayWithoutTrayAsks();
    void withoutMainWindowTheQuestionStandsAlone();
    // last of the quit flows: once the event loop has been quit, windows no longer close
    void stepsWithoutTray();
    void peer();
    void activateMessage();

private:
    // Returns the loop's exit code: 0 after a quit, 1 when timeoutMs passed without one.
    int runUntilQuit(int timeoutMs);

    std::unique_ptr<SettingsFile> settings;
};

void TestTaskQuitNoTray::initTestCase()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    settings = std::make_unique<SettingsFile>();
    QVERIFY(settings->isValid());
}

int TestTaskQuitNoTray::runUntilQuit(int timeoutMs)
{
    // The application's own loop, as the client runs it: a quit that came while no loop ran
    // would end every later QEventLoop at once.
    QTimer timeout;
    timeout.setSingleShot(true);
    // Code 1 keeps a timeout apart from a plain quit, which ends the loop with 0. The timer is
    // local, so after an early quit it cannot fire into a later loop.
    connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    timeout.start(timeoutMs);
    return QCoreApplication::exec();
}

void TestTaskQuitNoTray::withoutShellEveryAnswerIsNone()
{
    // With no shell set, getInstance() must still return an object that can be called.
    ShellAccess::setInstance(nullptr);
    ShellAccess *none = ShellAccess::getInstance();
    QVERIFY(!none->createMainWindow());
    QVERIFY(!ClientMainWindow::getInstance());
    QVERIFY(!none->initPeer());
    QVERIFY(!none->isRunning());
    QVERIFY(!none->sendMessage(QStringLiteral("activate"), 5000));
    none->startSelf({QStringLiteral("daas://h/T/S")});
    none->quitApplication();
    QCOMPARE(none->quitState(), 0);
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
}

void TestTaskQuitNoTray::stepsWithoutTray()
{
    AppShellAccess shell;
    ShellAccess::setInstance(&shell);
    QPointer<QWidget> window = shell.createMainWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!window->parentWidget());
    shell.createSystemTrayIcon();
    QVERIFY(!shell.systemTrayIcon());

    auto *task = new TaskQuitApplication;
    QPointer<TaskQuitApplication> guard(task);
    const QList<int> expected{TaskQuitApplication::AskQuitConfirmation,
                              TaskQuitApplication::CloseMainWindow,
                              TaskQuitApplication::CloseAllWindows, TaskQuitApplication::Quit};
    QCOMPARE(task->getDefaultSteps(), expected);
    // The spies must be connected before execute(), or the first steps would be missed.
    QSignalSpy steps(task, &Task::stepStarting);
    QSignalSpy finished(task, &Task::finished);
    task->execute();
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.dialog()->parentWidget(), window.data());
    // Queued, so the click runs inside the loop that runUntilQuit() starts and the quit finds a
    // loop to end. The box captured by reference outlives that loop.
    QTimer::singleShot(0, [&box] { box.click(QDialogButtonBox::Yes); });
    QCOMPARE(runUntilQuit(5000), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 1);
    QList<int> ran;
    for (const QList<QVariant> &step : qAsConst(steps))
        ran << step.first().toInt();
    QCOMPARE(ran, expected);
    // Deferred deletes still pending when the loop ended are delivered here by hand; the null
    // checks below rely on it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
    QVERIFY(guard.isNull());
    ShellAccess::setInstance(nullptr);
}

void TestTaskQuitNoTray::withoutMainWindowTheQuestionStandsAlone()
{
    AppShellAccess shell;
    ShellAccess::setInstance(&shell);
    auto *task = new TaskQuitApplication;
    QPointer<TaskQuitApplication> guard(task);
    QSignalSpy finished(task, &Task::finished);
    task->execute();
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QVERIFY(!box.dialog()->parentWidget());
    QVERIFY(box.click(QDialogButtonBox::No));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(TaskQuitApplication::Cancelled));
    // Here the timeout is the pass: 200 ms go by and code 1 shows that No led to no quit.
    QCOMPARE(runUntilQuit(200), 1);
    // Nothing here deletes the task; it has to go by itself after finishing, so the check polls.
    QTRY_VERIFY(guard.isNull());
    ShellAccess::setInstance(nullptr);
}

void TestTaskQuitNoTray::closeToTrayWithoutTrayAsks()
{
    AppShellAccess shell;
    ShellAccess::setInstance(&shell);
    // The settings object is shared by the tests that follow, so the value is put back to false at
    // the end.
    Settings::getInstance()->setCloseToTray(true);
    std::unique_ptr<QWidget> window(shell.createMainWindow());
    window->close();
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "without a tray the close asks to quit instead of hiding");
    QVERIFY(window->isVisible());
    QVERIFY(box.click(QDialogButtonBox::No));
    // Polled, because the state may return to 0 only after the click has been handled.
    QTRY_COMPARE(shell.quitState(), 0);
    Settings::getInstance()->setCloseToTray(false);
    ShellAccess::setInstance(nullptr);
}

void TestTaskQuitNoTray::peer()
{
    Application *application = Application::getInstance();
    // before a peer exists nothing runs and nothing is sent
    QVERIFY(!application->isRunning());
    QVERIFY(!application->sendMessage(QStringLiteral("activate"), 5000));

    // Must be set before initPeer(), which creates the peer through it.
    Application::setPeerFactory(
        [](const QString &id, QObject *parent) { return new ScriptedPeer(id, parent); });
    ScriptedPeer::running = true;
    QVERIFY(application->initPeer());
    // A second call returns false and leaves the first peer as the only one created.
    QVERIFY(!application->initPeer());
    QCOMPARE(ScriptedPeer::created.size(), 1);
    QCOMPARE(ScriptedPeer::created.first()->id(), QCoreApplication::applicationName());
    QCOMPARE(ScriptedPeer::created.first()->parent(), application);
    QVERIFY(application->isRunning());
    QVERIFY(application->sendMessage(QStringLiteral("activate"), 5000));
    QCOMPARE(ScriptedPeer::sent, QStringList{"activate 5000"});
    // Flipping the flag shows that isRunning() asks the peer anew and keeps no earlier answer.
    ScriptedPeer::running = false;
    QVERIFY(!application->isRunning());
}

void TestTaskQuitNoTray::activateMessage()
{
    QVERIFY(!ScriptedPeer::created.isEmpty());
    ScriptedPeer *peer = ScriptedPeer::created.first();
    LogCapture log;
    QVERIFY(log.isValid());

    // Emitting the peer's own signal stands for a message arriving from another instance; with no
    // main window it only leaves a log line.
    emit peer->messageReceived(QStringLiteral("activate"));
    QVERIFY(!log.linesContaining("No Main Window").isEmpty());

    ClientMainWindow window;
    emit peer->messageReceived(QStringLiteral("activate"));
    QVERIFY(window.isVisible());
    window.hide();
    emit peer->messageReceived(QStringLiteral("hello"));
    QVERIFY(!window.isVisible());
    // Two "activate" and one "hello" make three received lines, of which only "hello" is unknown.
    QCOMPARE(log.linesContaining("Message from another instance received: ").size(), 3);
    QCOMPARE(log.linesContaining("Unknown message").size(), 1);
}

int main(int argc, char **argv)
{
    // Has to precede the Application, since Qt picks its platform plugin during construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 1;
    {
        Application app(argc, argv);
        // Otherwise closing the last window could end the loop with code 0 and pass for the quit
        // step.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        TestTaskQuitNoTray test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_taskquitnotray.moc"
