/*
 * Takes the process from bare arguments to its exit code, one subsystem after another, where each
 * step may use what the earlier ones set up. Names and the command line come first, then the log,
 * then everything that reports to it. Settings are initialised before language, fonts and style
 * are picked, since two of these read them. The real work begins in a task that a timer fires
 * inside the event loop. Both the failed and the normal way out pass through the same teardown,
 * which stops the log last.
 */
#include "clientstartup.h"

#include "application.h"
#include "appshellaccess.h"
#include "commandline.h"
#include "environment.h"
#include "localization.h"
#include "logs_cli.h"
#include "networkrequest.h"
#include "processlog.h"
#include "qtmessagehandler.h"
#include "servers.h"
#include "settings.h"
#include "styles.h"
#include "taskstartapplication.h"
#include "workerthreads.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLocale>
#include <QTimer>

#include <zmq.h>

#include <cstdio>

namespace {

const char *const FontFamily = "PT Vemra Fact";
const char *const FontFiles[] = {":/fonts/PTVemraFact-Regular.ttf", ":/fonts/PTVemraFact-Bold.ttf",
                                 ":/fonts/PTVemraFact-Italic.ttf"};
const int DefaultNetworkTimeoutSec = 60;

// The result is a temporary, so a pointer taken with constData() holds only until the end of the
// full expression: use it inside the log call and never store it.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// These setters are static and work before an application object exists. QStandardPaths builds the
// cache folder from the organisation and application names, so changing either moves the picture
// cache.
void setIdentity()
{
    QCoreApplication::setApplicationVersion(QStringLiteral(SLVN_CLIENT_VERSION));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("velqa.example"));
}

// The debug switches only add a bit; neither can clear one that getLogLevel() set.
int logLevelMask(const CommandLine &commandLine)
{
    int mask = Application::getLogLevel();
    if (commandLine.isDebug() || Environment::isDebugEnabled())
        mask |= LOG_LEVEL_DEBUG;
    return mask;
}

void logZeroMqVersion()
{
    int major = 0, minor = 0, patch = 0;
    zmq_version(&major, &minor, &patch);
    // The macros come from the header at build time, the variables from the library loaded at run
    // time; both are logged when they differ.
    if (major == ZMQ_VERSION_MAJOR && minor == ZMQ_VERSION_MINOR && patch == ZMQ_VERSION_PATCH)
        LOG_INFO("ZeroMQ version %d.%d.%d\n", major, minor, patch);
    else
        LOG_INFO("ZeroMQ version %d.%d.%d, built with version %d.%d.%d\n", major, minor, patch,
                 ZMQ_VERSION_MAJOR, ZMQ_VERSION_MINOR, ZMQ_VERSION_PATCH);
}

// The command line wins and its value is returned as it stands; the checks below concern the
// environment alone. There an unset value gives 60 silently, "abc" or "-5" gives 60 with a
// warning, and "0" is valid and returns 0.
int networkTimeoutSec(const CommandLine &commandLine)
{
    if (commandLine.hasNetworkTimeoutSec()) {
        LOG_INFO("Use network timeout from command line\n");
        return commandLine.getNetworkTimeoutSec();
    }
    const QString text = Environment::getNetworkTimeout();
    if (text.isEmpty())
        return DefaultNetworkTimeoutSec;
    bool converted = false;
    // Base 10 is fixed, so "010" means ten and not octal eight.
    const int seconds = text.toInt(&converted, 10);
    if (!converted) {
        LOG_WARNING("Wrong network timeout value in environment '%s'. Skip it.\n",
                    utf8(text).constData());
        return DefaultNetworkTimeoutSec;
    }
    if (seconds < 0) {
        LOG_WARNING("Wrong network timeout value in environment '%d'. Value must be positive or "
                    "equal to 0. Skip it.\n",
                    seconds);
        return DefaultNetworkTimeoutSec;
    }
    if (seconds > CommandLine::MaxNetworkTimeoutSec) {
        LOG_WARNING("Wrong network timeout value in environment '%d'. Value must not exceed %d. "
                    "Skip it.\n",
                    seconds, CommandLine::MaxNetworkTimeoutSec);
        return DefaultNetworkTimeoutSec;
    }
    LOG_INFO("Use network timeout from environment\n");
    return seconds;
}

void setNetworkTimeout(const CommandLine &commandLine)
{
    const int seconds = networkTimeoutSec(commandLine);
    if (seconds < 1)
        LOG_INFO("Disable network timeout\n");
    else
        LOG_INFO("Set network timeout to %d sec.\n", seconds);
    // The unit changes from seconds to milliseconds: the default 60 becomes 60000. The factor must
    // stay within int, which caps seconds at 2147483.
    NetworkRequest::setGlobalTransferTimeout(seconds * 1000);
}

void startServices()
{
    Settings::init();
    Localization::getInstance()->init();
    Servers::getInstance()->init();
    // What prepare() returns is taken as the version that ran before; an empty one is logged as
    // UNKNOWN.
    const QString previous = Settings::prepare();
    const QString current = QCoreApplication::applicationVersion();
    if (previous != current) {
        LOG_INFO("Previous version %s, current version %s\n",
                 previous.isEmpty() ? "UNKNOWN" : utf8(previous).constData(),
                 utf8(current).constData());
    }
    if (Settings::getInstance()->isIgnoreSslErrors()) {
        LOG_WARNING("SSL errors will be ignored\n");
        NetworkRequest::setGlobalIgnoreSslErrors(true);
    }
}

// The stored language wins when it is known; else the command line's, else the environment's.
// A name nobody registered ends in the system's language.
void chooseLanguage(const CommandLine &commandLine)
{
    Localization *localization = Localization::getInstance();
    // Both languages must be registered before the first hasLocalization() below, or a stored "ru"
    // would count as unknown.
    localization->registerInfo({QStringLiteral("en"), QStringLiteral("English"),
                                QStringLiteral(":/translations/client-qt_en.qm")});
    localization->registerInfo({QStringLiteral("ru"), QStringLiteral("Русский"),
                                QStringLiteral(":/translations/client-qt_ru.qm")});

    QString name = Settings::getInstance()->getLanguage();
    QString source = QStringLiteral("client settings");
    if (name.isEmpty() || !localization->hasLocalization(name)) {
        // The first name that is not empty is taken without asking whether it is registered: with
        // "fr" on the command line and "ru" in the environment, "ru" is not tried and the system's
        // language is loaded.
        if (!commandLine.getLanguage().isEmpty()) {
            name = commandLine.getLanguage();
            source = QStringLiteral("CLI");
        } else if (!Environment::getLanguage().isEmpty()) {
            name = Environment::getLanguage();
            source = QStringLiteral("env");
        }
    }
    if (localization->hasLocalization(name)) {
        localization->load(name);
        LOG_INFO("%s\n",
                 utf8(QStringLiteral("Set application language to %1 by %2").arg(name, source))
                     .constData());
    } else {
        localization->loadSystemLocale();
        LOG_INFO("%s\n", utf8(QStringLiteral("Set application language to %1 by system locale")
                                  .arg(QLocale::system().name()))
                             .constData());
    }
}

void addFonts()
{
    // A family that is already installed is used as it is, and the bundled files are not loaded.
    if (QFontDatabase().families().contains(QLatin1String(FontFamily), Qt::CaseSensitive))
        return;
    for (const char *file : FontFiles) {
        // addApplicationFont() returns -1 on failure. That is only logged, and the start goes on.
        const bool loaded = QFontDatabase::addApplicationFont(QLatin1String(file)) != -1;
        LOG_INFO("'%s' %s\n", file, loaded ? "loaded" : "could not be loaded");
    }
}

void setStyle()
{
    const QString style = Settings::getInstance()->getStyle();
    LOG_INFO("Set Style from settings '%s'\n", utf8(style).constData());
    Styles::getInstance()->setCurrentStyle(style, true);
}

} // namespace

// Kept outside the unnamed namespace because Q_INIT_RESOURCE declares an external function and
// does not work inside a namespace.
static void initResources()
{
    // The pictures and fonts live in static libraries; naming them keeps them linked.
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(client_fonts);
}

int ClientStartup::run(int argc, char **argv, const Hooks &hooks)
{
    setIdentity();
    CommandLine commandLine;
    const bool parsed = commandLine.parseAndProcess(&argc, &argv);
    // Needed even after a failed parse, as the logger starts on that path too.
    const int mask = logLevelMask(commandLine);

    // A command line that cannot be read needs no application object: without a display Qt
    // would end the process as it makes one, before the line that says why reaches the log and
    // the terminal.
    Application *application = nullptr;
    if (parsed) {
        application = new Application(argc, argv);
        // The client library reaches the shell through this from the first task on.
        ShellAccess::setInstance(new AppShellAccess(application));
    }

    const QString logFilePath = QDir::toNativeSeparators(Application::getLogFilePath());
    ProcessLog::startLogger(logFilePath, mask, true);
    // Installed once the logger runs and removed in finishApplication() before it stops, so the
    // handler is never active without a log.
    qInstallMessageHandler(qtMessageHandler);
    LOG_INFO("Starting: %s, version: %s\n", utf8(QCoreApplication::applicationName()).constData(),
             utf8(QCoreApplication::applicationVersion()).constData());
    if (!parsed) {
        LOG_ERROR("Options parsing failed: %s\n", utf8(commandLine.getErrorString()).constData());
        // The pointer is still null here.
        finishApplication(application, 1);
        return 1;
    }

    logZeroMqVersion();
    LOG_INFO("Settings file: %s\n",
             utf8(QDir::toNativeSeparators(Settings::getInstance()->getFileName())).constData());
    LOG_INFO("Log file path: %s\n", utf8(logFilePath).constData());
    if (mask & LOG_LEVEL_DEBUG)
        LOG_DEBUG("Debug mode enabled\n");
    setNetworkTimeout(commandLine);
    // Otherwise closing the last window would end exec() and with it the client.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Must precede the icon and addFonts(), whose ":/" paths resolve only in registered resources.
    initResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral("://selvarine.svg")));
    startServices();
    chooseLanguage(commandLine);
    addFonts();
    setStyle();

    // The task gets the address of a local, which stays valid throughout the event loop because
    // run() returns only after exec().
    auto *task = new TaskStartApplication({&commandLine});
    // Called before the timer is set, so a hook can connect to the task before it executes.
    if (hooks.startupTaskCreated)
        hooks.startupTaskCreated(task);
    QTimer::singleShot(1, task, &Task::execute);
    const int code = QApplication::exec();

    finishApplication(application, code);
    return code;
}

// The pointer is taken by reference so that the caller's copy becomes null too and cannot dangle.
void ClientStartup::finishApplication(Application *&application, int code)
{
    LOG_INFO("Exiting: %s, version: %s, with code %d\n",
             utf8(QCoreApplication::applicationName()).constData(),
             utf8(QCoreApplication::applicationVersion()).constData(), code);
    // A viewer search or a support collection may still run; it must end, and be freed, while
    // the application object that its handlers use still exists.
    WorkerThreads::stopAll();
    // Deleting null does nothing, which covers the failed parse.
    delete application;
    application = nullptr;
    qInstallMessageHandler(nullptr);
    deinit_logger();
}
