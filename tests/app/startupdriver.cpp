// Runs the client's own start-up order (ClientStartup::run, as the program does) for the
// start-up tests, with test-only hooks: the single-instance peer the test scripts, file-open
// URLs posted before (and after) the start, and a watcher that writes what the user would see
// (message boxes, the main window, the tray icon) and what the peer was asked to a trace file
// with the time since the start; the boxes are closed as a user would close them. The client's
// log is where the client writes it, under XDG_CONFIG_HOME.
//
// Environment, set by the test:
//   SLVN_TEST_DRIVER=1            this is the process under test (the variable is not passed on)
//   SLVN_TEST_TRACE               the trace file
//   SLVN_TEST_FILE_OPEN           URLs (separated by spaces; "-" for an empty one) handed over
//                                 before the start
//   SLVN_TEST_FILE_OPEN_LATE      a URL handed over once the start-up task has started
//   SLVN_TEST_PEER_RUNNING=1      the peer finds another instance running
//   SLVN_TEST_BOX_CLOSE_MS        closes each message box this long after it shows (200)
//   SLVN_TEST_BOX_ANSWER          how a box with a check box (the question about a broker) is
//                                 answered instead: "connect" clicks Connect, "trust" ticks the
//                                 check box first
//   SLVN_TEST_QUIT_AFTER_MS       leaves the event loop with code 42 after this long, for
//                                 processes that would run on (the client's window)
//   SLVN_TEST_QUIT_FILE           leaves the event loop with code 42 once this file exists: the
//                                 test creates it when it has seen what it waits for
//   SLVN_TEST_QUIT_FLOW_FILE      starts the quit flow once this file exists, as the tray menu
//                                 does; its question is answered Yes. The test creates it when
//                                 it has seen what must come before the quit
//   SLVN_TEST_CHILD_TRACE         where a further process started by the one under test
//                                 writes its arguments and working folder before it ends
//
// Arguments: the client's own.

#include "application.h"
#include "applicationpeer.h"
#include "appshellaccess.h"
#include "clientmainwindow.h"
#include "clientstartup.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "systemtrayicon.h"
#include "taskstartapplication.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileOpenEvent>
#include <QScreen>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

QElapsedTimer &sinceStart()
{
    static QElapsedTimer timer;
    return timer;
}

void trace(const QString &line)
{
    QFile file(QString::fromLocal8Bit(qgetenv("SLVN_TEST_TRACE")));
    if (!file.open(QIODevice::Append))
        return;
    file.write(QByteArray::number(sinceStart().elapsed()) + ' ' + line.toUtf8() + '\n');
}

// The single-instance peer as the test scripts it.
class ScriptedPeer : public ApplicationPeer
{
public:
    ScriptedPeer(const QString &id, QObject *parent)
        : ApplicationPeer(id, parent)
    {
        trace(QStringLiteral("PEER %1").arg(id));
    }

    bool isClient() override { return qgetenv("SLVN_TEST_PEER_RUNNING") == "1"; }
    bool canReachPrimary() const override { return qgetenv("SLVN_TEST_PEER_UNREACHABLE") != "1"; }

    bool sendMessage(const QString &message, int timeoutMs) override
    {
        trace(QStringLiteral("MESSAGE %1 %2").arg(message).arg(timeoutMs));
        return isClient();
    }
};

QString describeParent(QWidget *widget)
{
    QWidget *parent = widget->parentWidget();
    if (!parent)
        return QStringLiteral("none");
    return parent == ClientMainWindow::getInstance() ? QStringLiteral("main")
                                                     : parent->metaObject()->className();
}

// What the client library reaches of the shell, against what the shell itself holds.
QString describeShell()
{
    ShellAccess *shell = ShellAccess::getInstance();
    Application *application = Application::getInstance();
    QWidget *window = shell->mainWindow();
    QSystemTrayIcon *tray = shell->systemTrayIcon();
    return QStringLiteral("SHELL %1 window=%2 tray=%3 quit=%4")
        .arg(qobject_cast<AppShellAccess *>(shell) ? QStringLiteral("app")
                                                   : QStringLiteral("other"))
        .arg(!window                                     ? QStringLiteral("none")
             : window == ClientMainWindow::getInstance() ? QStringLiteral("main")
                                                         : QStringLiteral("other"))
        .arg(!tray                                      ? QStringLiteral("none")
             : tray == application->getSystemTrayIcon() ? QStringLiteral("app")
                                                        : QStringLiteral("other"))
        .arg(shell->quitState() == application->getQuitState() ? QString::number(shell->quitState())
                                                               : QStringLiteral("differs"));
}

void traceShellChange()
{
    static QString last;
    const QString now = describeShell();
    if (now != last)
        trace(now);
    last = now;
}

// Writes each box and the main window once as they show, and closes the boxes.
void watchWindows()
{
    static QSet<Dialog *> seen;
    static bool windowSeen = false;
    static bool traySeen = false;
    const int closeMs = qEnvironmentVariableIsSet("SLVN_TEST_BOX_CLOSE_MS")
                            ? qEnvironmentVariableIntValue("SLVN_TEST_BOX_CLOSE_MS")
                            : 200;
    for (Dialog *box : DialogDriver::findAll("MessageBox")) {
        if (seen.contains(box))
            continue;
        seen.insert(box);
        const DialogDriver driver(box);
        trace(QStringLiteral("BOX parent=%1 title=[%2] text=[%3] info=[%4] check=[%5] default=%6")
                  .arg(describeParent(box), driver.title(), driver.text(), driver.informativeText(),
                       driver.checkBoxText())
                  .arg(driver.defaultButton()));
        // what of it the user cannot see, on the screen the test chose
        const QString unseen = driver.unseenText();
        const QRect screen = box->screen()->availableGeometry();
        trace(QStringLiteral("SEEN screen=%1x%2 %3")
                  .arg(screen.width())
                  .arg(screen.height())
                  .arg(unseen.isEmpty()
                           ? QStringLiteral("whole")
                           : QString(unseen).replace(QLatin1Char('\n'), QLatin1String(" / "))));
        QPointer<Dialog> guarded(box);
        const bool yes = qEnvironmentVariableIsSet("SLVN_TEST_QUIT_FLOW_FILE");
        const QString answer = driver.checkBoxText().isEmpty()
                                   ? QString()
                                   : QString::fromLocal8Bit(qgetenv("SLVN_TEST_BOX_ANSWER"));
        QTimer::singleShot(closeMs, [guarded, yes, answer] {
            if (!guarded)
                return;
            trace(QStringLiteral("CLOSED"));
            DialogDriver driver(guarded);
            if (answer == QLatin1String("trust") && !driver.toggleCheckBox())
                trace(QStringLiteral("NO CHECK BOX"));
            if (!answer.isEmpty() && driver.click(QDialogButtonBox::Ok))
                return;
            if (!yes || !driver.click(QDialogButtonBox::Yes))
                driver.closeWindow();
        });
    }
    ClientMainWindow *window = ClientMainWindow::getInstance();
    if (window && window->isVisible() && !windowSeen) {
        windowSeen = true;
        trace(QStringLiteral("MAINWINDOW parent=%1 deleteOnClose=%2")
                  .arg(window->parentWidget() ? QStringLiteral("some") : QStringLiteral("none"))
                  .arg(window->testAttribute(Qt::WA_DeleteOnClose)));
    }
    if (Application::getInstance()->getSystemTrayIcon() && !traySeen) {
        traySeen = true;
        trace(QStringLiteral("TRAY"));
    }
    traceShellChange();
}

void postFileOpen(const QString &url)
{
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QFileOpenEvent(url == QLatin1String("-") ? QUrl() : QUrl(url)));
}

} // namespace

int main(int argc, char **argv)
{
    sinceStart().start();
    if (qgetenv("SLVN_TEST_DRIVER") != "1") {
        // a further process of the one under test: it only says how it was started
        QFile file(QString::fromLocal8Bit(qgetenv("SLVN_TEST_CHILD_TRACE")));
        if (!file.open(QIODevice::Append))
            return 2;
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        file.write("STARTED " + arguments.join(QLatin1Char('\t')).toUtf8() + '\n');
        file.write("IN " + QDir::currentPath().toUtf8() + '\n');
        return 0;
    }
    qunsetenv("SLVN_TEST_DRIVER");
    trace(QStringLiteral("START %1")
              .arg(QDateTime::currentMSecsSinceEpoch() - sinceStart().elapsed()));

    Application::setPeerFactory(
        [](const QString &id, QObject *parent) { return new ScriptedPeer(id, parent); });

    ClientStartup::Hooks hooks;
    hooks.startupTaskCreated = [](TaskStartApplication *task) {
        const QString late = QString::fromLocal8Bit(qgetenv("SLVN_TEST_FILE_OPEN_LATE"));
        QObject::connect(task, &Task::stepStarting, [task, late](int step) {
            trace(QStringLiteral("STEP %1").arg(task->getStepName(step)));
            // posted from inside the first step, so that it arrives once the task has started,
            // however long the way there took
            static bool lateSent = false;
            if (!late.isEmpty() && !lateSent) {
                lateSent = true;
                postFileOpen(late);
            }
        });
        const QString fileOpen = QString::fromLocal8Bit(qgetenv("SLVN_TEST_FILE_OPEN"));
        for (const QString &url : fileOpen.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            postFileOpen(url);
        const auto quitByTest = [] {
            static bool quitting = false;
            if (quitting)
                return;
            quitting = true;
            trace(QStringLiteral("QUIT BY TEST"));
            QCoreApplication::exit(42);
        };
        if (qEnvironmentVariableIsSet("SLVN_TEST_QUIT_AFTER_MS"))
            QTimer::singleShot(qEnvironmentVariableIntValue("SLVN_TEST_QUIT_AFTER_MS"), qApp,
                               quitByTest);
        // the test's files are looked for as often as the window watcher runs
        const QString quitFile = QString::fromLocal8Bit(qgetenv("SLVN_TEST_QUIT_FILE"));
        const QString quitFlowFile = QString::fromLocal8Bit(qgetenv("SLVN_TEST_QUIT_FLOW_FILE"));
        if (!quitFile.isEmpty() || !quitFlowFile.isEmpty()) {
            auto *fileWatcher = new QTimer(qApp);
            QObject::connect(fileWatcher, &QTimer::timeout, [quitFile, quitFlowFile, quitByTest] {
                static bool quitFlowStarted = false;
                if (!quitFile.isEmpty() && QFile::exists(quitFile))
                    quitByTest();
                if (!quitFlowFile.isEmpty() && !quitFlowStarted && QFile::exists(quitFlowFile)) {
                    quitFlowStarted = true;
                    trace(QStringLiteral("QUIT FLOW"));
                    Application::getInstance()->quitApplication();
                }
            });
            fileWatcher->start(20);
        }
        // the shell as the loop leaves it
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &traceShellChange);
        auto *watcher = new QTimer(qApp);
        QObject::connect(watcher, &QTimer::timeout, &watchWindows);
        watcher->start(20);
    };

    const int code = ClientStartup::run(argc, argv, hooks);
    trace(QStringLiteral("EXIT %1").arg(code));
    return code;
}
