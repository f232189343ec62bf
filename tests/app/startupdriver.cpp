// Plays the client's entry point for the start-up tests: the application object, the shell
// registered as the entry point registers it, the command line from this program's arguments,
// file-open URLs posted before (and after) the start, the start-up task from a 1 ms timer and
// the event loop, whose code is the exit code. What the user would see (message boxes, the
// main window, the tray icon) and what the single-instance peer was asked goes to a trace file
// with the time since the start; the boxes are closed as a user would close them.
//
// Environment, set by the test:
//   SLVN_TEST_DRIVER=1            this is the process under test (the variable is not passed on)
//   SLVN_TEST_TRACE               the trace file
//   SLVN_TEST_LOG                 the client's log file
//   SLVN_TEST_FILE_OPEN           URLs (separated by spaces) handed over before the start
//   SLVN_TEST_FILE_OPEN_LATE      a URL handed over 300 ms after the start
//   SLVN_TEST_PEER_RUNNING=1      the peer finds another instance running
//   SLVN_TEST_BOX_CLOSE_MS        closes each message box this long after it shows (200)
//   SLVN_TEST_QUIT_AFTER_MS       leaves the event loop with code 42 after this long, for
//                                 processes that would run on (the client's window)
//   SLVN_TEST_CHILD_TRACE         where a further process started by the one under test
//                                 writes its arguments before it ends at once
//
// Arguments: [--user-auth A] [--user-name N] [--user-password P] [--workplace-name W]
//            [--protocol P] [URL]

#include "application.h"
#include "applicationpeer.h"
#include "appshellaccess.h"
#include "clientmainwindow.h"
#include "commandline.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "logs_cli.h"
#include "servers.h"
#include "settings.h"
#include "taskstartapplication.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileOpenEvent>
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
        trace(
            QStringLiteral("BOX parent=%1 title=[%2] text=[%3] info=[%4]")
                .arg(describeParent(box), driver.title(), driver.text(), driver.informativeText()));
        QPointer<Dialog> guarded(box);
        QTimer::singleShot(closeMs, [guarded] {
            if (!guarded)
                return;
            trace(QStringLiteral("CLOSED"));
            DialogDriver(guarded).closeWindow();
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
}

void postFileOpen(const QString &url)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new QFileOpenEvent(QUrl(url)));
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
        return 0;
    }
    qunsetenv("SLVN_TEST_DRIVER");
    trace(QStringLiteral("START %1")
              .arg(QDateTime::currentMSecsSinceEpoch() - sinceStart().elapsed()));

    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    Application app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const QByteArray logPath = qgetenv("SLVN_TEST_LOG");
    log_params params;
    get_default_log_params(&params);
    params.path = logPath.constData();
    params.mask = 2071 | LOG_LEVEL_DEBUG;
    params.cli_mode = 1;
    params.echo_stdout = 0;
    if (init_logger(&params) != 0)
        return 3;

    QString userAuth, userName, userPassword, workplaceName, protocol, url;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const QString value = arguments.value(i + 1);
        if (argument == QLatin1String("--user-auth"))
            userAuth = value, ++i;
        else if (argument == QLatin1String("--user-name"))
            userName = value, ++i;
        else if (argument == QLatin1String("--user-password"))
            userPassword = value, ++i;
        else if (argument == QLatin1String("--workplace-name"))
            workplaceName = value, ++i;
        else if (argument == QLatin1String("--protocol"))
            protocol = value, ++i;
        else if (url.isNull())
            url = argument;
    }
    const CommandLine commandLine(userAuth, userName, userPassword, workplaceName, protocol, url);

    Application::setPeerFactory(
        [](const QString &id, QObject *parent) { return new ScriptedPeer(id, parent); });
    AppShellAccess shell;
    ShellAccess::setInstance(&shell);
    Settings::init();

    auto *task = new TaskStartApplication({&commandLine});
    QObject::connect(task, &Task::stepStarting, [task](int step) {
        trace(QStringLiteral("STEP %1").arg(task->getStepName(step)));
    });
    const QString fileOpen = QString::fromLocal8Bit(qgetenv("SLVN_TEST_FILE_OPEN"));
    for (const QString &url : fileOpen.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        postFileOpen(url);
    QTimer::singleShot(1, Qt::PreciseTimer, task, &Task::execute);
    const QString late = QString::fromLocal8Bit(qgetenv("SLVN_TEST_FILE_OPEN_LATE"));
    if (!late.isEmpty())
        QTimer::singleShot(300, [late] { postFileOpen(late); });

    if (qEnvironmentVariableIsSet("SLVN_TEST_QUIT_AFTER_MS")) {
        QTimer::singleShot(qEnvironmentVariableIntValue("SLVN_TEST_QUIT_AFTER_MS"), [] {
            trace(QStringLiteral("QUIT BY TEST"));
            QCoreApplication::exit(42);
        });
    }

    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &watchWindows);
    watcher.start(20);

    const int code = app.exec();
    trace(QStringLiteral("EXIT %1").arg(code));
    ShellAccess::setInstance(nullptr);
    deinit_logger();
    return code;
}
