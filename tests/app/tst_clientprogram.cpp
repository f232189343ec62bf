#include "keyringsession.h"
#include "programenvironment.h"
#include "screenshot.h"
#include "testbroker.h"
#include "tst_clientprogram_xwindows.h"
#include "xvfbserver.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <zmq.h>

// The client's program as a user starts it: the built binary as a child process with a home,
// configuration, runtime and temporary folder of its own, in a private D-Bus session, on a
// private X server, against the loopback broker over HTTPS. Each row checks the exit code, the
// start-up's log lines with their levels and order, standard output and whether the settings
// folder was made. Rows that reach the event loop are given the broker's address, whose broker
// holds every reply, so the client waits in its window; the test ends them once the broker was
// asked.

namespace {

const QString Version = QStringLiteral("7.0.2.26257");
const QString Starting = QStringLiteral("[INFO] Starting: Selvarine Client, version: 7.0.2.26257");
const QString Exiting =
    QStringLiteral("[INFO] Exiting: Selvarine Client, version: 7.0.2.26257, with code %1");
const QString FontLine = QStringLiteral("[INFO] ':/fonts/PTVemraFact-%1.ttf' loaded");

// The log's lines without their time and process id.
QStringList withoutPrefix(const QByteArray &text)
{
    static const QRegularExpression prefix(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d{4}\\] "
                       "\\[PID:\\d+\\] "));
    QStringList lines;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (prefix.match(line).hasMatch())
            lines << QString(line).remove(prefix);
    }
    return lines;
}

} // namespace

// One start of the program and what it must do.
struct ProgramCase
{
    QStringList arguments;
    // "-" unsets
    QMap<QString, QString> environment;
    // the stored language; the settings file exists only for rows that reach the event loop
    QString storedLanguage;
    bool fontVisible = false;
    // started once before, with the same folders
    bool secondStart = false;
    // expected
    int exitCode = 0;
    bool reachesLoop = true;
    QString standardOutput;
    // rows that end before the event loop: every line; the others: the lines of the start-up
    // from the time-out to the language, each a "[LEVEL] text"
    QStringList lines;
    bool debugMode = false;
};
Q_DECLARE_METATYPE(ProgramCase)

class TestClientProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void start_data();
    void start();
    void timeoutClosesTheConnection();
    void quitFlowEndsTheProgram();
    void oneInstancePerUser_data();
    void oneInstancePerUser();
    void twoUsersSideBySide();
    void workplaceProcessesLeaveThePeerAlone_data();
    void workplaceProcessesLeaveThePeerAlone();

private:
    struct Run
    {
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
        QStringList log;
        bool settingsFolder = false;
    };
    QProcessEnvironment environmentFor(const QTemporaryDir &root, const ProgramCase &c) const;
    // Starts the program; a row that reaches the event loop is ended once `until` holds, unless
    // it ended by itself.
    bool runProgram(const QTemporaryDir &root, const ProgramCase &c, Run &run,
                    const std::function<bool()> &until = nullptr);
    void seedSettings(const QTemporaryDir &root, const QString &language) const;
    void holdEveryReply();
    // Starts the program in the background, in `root`'s folders, with a window and no broker.
    // `variables` changes its environment as ProgramCase::environment does.
    std::unique_ptr<QProcess> startInstance(const QTemporaryDir &root,
                                            const QStringList &arguments = {},
                                            const QMap<QString, QString> &variables = {});
    QStringList logOf(const QTemporaryDir &root) const;

    XvfbServer xvfb;
    // Held from the start: an X server whose last client leaves resets, and refuses
    // connections while it does.
    std::unique_ptr<XWindows> display;
    KeyringSession bus;
    TestBroker broker{TestBroker::Https};
    // the process id of the running program
    qint64 runningPid = 0;
};

void TestClientProgram::initTestCase()
{
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1",
             "this test must run through tests/support/run-in-namespace.sh with a /tmp of its own");
    QVERIFY2(QFile::exists(QStringLiteral(SLVN_CLIENT_PROGRAM)), SLVN_CLIENT_PROGRAM);
    QVERIFY2(xvfb.start(), qPrintable("no private X server (Xvfb): " + xvfb.errorString()));
    display = std::make_unique<XWindows>(xvfb.display().toLocal8Bit());
    QVERIFY2(display->isValid(), "cannot reach the private X server");
    QVERIFY2(bus.start(false), qPrintable("no private D-Bus session: " + bus.errorString()));
    QVERIFY2(broker.start(), qPrintable("no loopback broker: " + broker.errorString()));
}

void TestClientProgram::cleanup()
{
    broker.clearRoutes();
    broker.clearRequests();
    // The single-instance names of every user live in the system's temporary folder, the test
    // namespace's own: each row starts without what an earlier one left there.
    const QDir tmp(QStringLiteral("/tmp"));
    for (const QString &name :
         tmp.entryList({QStringLiteral("qtsingleapp-*")}, QDir::AllEntries | QDir::System)) {
        const QFileInfo info(tmp.filePath(name));
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
}

QProcessEnvironment TestClientProgram::environmentFor(const QTemporaryDir &root,
                                                      const ProgramCase &c) const
{
    QProcessEnvironment environment = programEnvironment(root, xvfb.display(), bus.busAddress());
    if (c.fontVisible) {
        // the client's own family, as if it were installed
        const QString config = root.filePath(QStringLiteral("fonts.conf"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                       "<fontconfig>\n"
                       "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                       "  <dir>" SLVN_FONTS_DIR "</dir>\n  <cachedir>"
                       + QFile::encodeName(root.filePath(QStringLiteral("fontcache")))
                       + "</cachedir>\n</fontconfig>\n");
        }
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    }
    for (auto it = c.environment.cbegin(); it != c.environment.cend(); ++it) {
        if (it.value() == QLatin1String("-"))
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    return environment;
}

void TestClientProgram::holdEveryReply()
{
    TestReply held;
    held.delayMs = 600000;
    broker.addPatternRoute("*", QStringLiteral(".*"), held);
}

void TestClientProgram::seedSettings(const QTemporaryDir &root, const QString &language) const
{
    const QString folder = root.filePath(QStringLiteral("config/VELQA"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/Selvarine Client.ini"));
    if (file.exists() || !file.open(QIODevice::WriteOnly))
        return;
    QByteArray text = "[Global]\nignoreSslErrors=true\nNotSecureWarning=false\n"
                      "SecureStorage=false\n";
    if (!language.isEmpty())
        text += "Language=" + language.toUtf8() + "\n";
    file.write(text);
}

bool TestClientProgram::runProgram(const QTemporaryDir &root, const ProgramCase &c, Run &run,
                                   const std::function<bool()> &until)
{
    if (c.reachesLoop)
        seedSettings(root, c.storedLanguage);
    QStringList arguments = c.arguments;
    if (c.reachesLoop)
        arguments << broker.baseUrl().toString();

    QProcess program;
    program.setProcessEnvironment(environmentFor(root, c));
    program.start(QStringLiteral(SLVN_CLIENT_PROGRAM), arguments);
    if (!program.waitForStarted(5000)) {
        qWarning("%s", qPrintable(program.errorString()));
        return false;
    }
    runningPid = program.processId();
    if (c.reachesLoop) {
        // the event loop runs once the start-up task has asked the broker
        const auto asked = until ? until : [this] { return broker.requestCount() > 0; };
        if (!QTest::qWaitFor([&] { return asked() || program.state() == QProcess::NotRunning; },
                             20000)) {
            qWarning("the client did not reach the broker");
        }
        program.terminate();
    }
    if (program.state() != QProcess::NotRunning && !program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(5000);
        return false;
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.standardOutput = program.readAllStandardOutput();
    run.standardError = program.readAllStandardError();
    run.settingsFolder = QFileInfo::exists(root.filePath(QStringLiteral("config/VELQA")));
    QFile log(root.filePath(QStringLiteral("config/VELQA/logs/Selvarine Client.log")));
    run.log.clear();
    if (log.open(QIODevice::ReadOnly)) {
        const QStringList lines = withoutPrefix(log.readAll());
        // this start's lines only
        run.log = lines.mid(lines.lastIndexOf(Starting));
    }
    return true;
}

void TestClientProgram::start_data()
{
    QTest::addColumn<ProgramCase>("c");
    using Env = QMap<QString, QString>;
    ProgramCase c;

    // ---- options that end the program before anything starts
    for (const char *option : {"--version", "-v"}) {
        c = {};
        c.arguments = QStringList{option};
        c.reachesLoop = false;
        c.standardOutput = Version + "\n";
        QTest::newRow(option) << c;
    }
    for (const char *option : {"--help", "--help-all"}) {
        c = {};
        c.arguments = QStringList{option};
        c.reachesLoop = false;
        c.standardOutput = QStringLiteral("Usage:\n  selvarine-client [OPTION?] [URL]\n");
        QTest::newRow(option) << c;
    }
    const auto failed = [](const QString &message) {
        return QStringList{Starting, "[ERROR] Options parsing failed: " + message, Exiting.arg(1)};
    };
    c = {};
    c.arguments = QStringList{"--bogus"};
    c.reachesLoop = false;
    c.exitCode = 1;
    c.lines = failed("Unknown option --bogus");
    c.standardOutput = "log";
    QTest::newRow("unknown option") << c;
    c.arguments = QStringList{"--version", "--bogus"};
    QTest::newRow("version with an unknown option") << c;
    c.arguments = QStringList{"--timeout", "12abc"};
    c.lines = failed("Cannot parse integer value '12abc' for --timeout");
    QTest::newRow("time-out with letters") << c;
    c.arguments = QStringList{"--timeout=-1"};
    c.lines =
        failed("Value '-1' for --timeout out of range. Value must be positive or equal to 0.");
    QTest::newRow("negative time-out") << c;
    c.arguments = QStringList{"--timeout=99999999999"};
    c.lines = failed("Integer value '99999999999' for --timeout out of range");
    QTest::newRow("time-out beyond int") << c;
    c.arguments = QStringList{"--timeout", "2147484"};
    c.lines = failed("Integer value '2147484' for --timeout out of range");
    QTest::newRow("time-out whose milliseconds do not fit") << c;
    // what the command line says needs no display, which Qt would want for a window
    c.environment = Env{{"DISPLAY", "-"}, {"WAYLAND_DISPLAY", "-"}};
    QTest::newRow("time-out out of range, no display") << c;
    c.arguments = QStringList{"--bogus"};
    c.lines = failed("Unknown option --bogus");
    QTest::newRow("unknown option, no display") << c;

    // ---- the network time-out
    const QString fromCli = QStringLiteral("[INFO] Use network timeout from command line");
    const QString fromEnv = QStringLiteral("[INFO] Use network timeout from environment");
    const QString disabled = QStringLiteral("[INFO] Disable network timeout");
    const QString sixty = QStringLiteral("[INFO] Set network timeout to 60 sec.");
    c = {};
    c.arguments = QStringList{"--timeout=0x1E"};
    c.lines = QStringList{fromCli, "[INFO] Set network timeout to 30 sec."};
    QTest::newRow("time-out 0x1E") << c;
    c.arguments = QStringList{"--timeout=0"};
    c.lines = QStringList{fromCli, disabled};
    QTest::newRow("time-out 0") << c;
    c.environment = Env{{"SLVN_TIMEOUT", "45"}};
    QTest::newRow("time-out 0 wins over SLVN_TIMEOUT") << c;
    c = {};
    c.environment = Env{{"SLVN_TIMEOUT", "soon"}};
    c.lines =
        QStringList{"[WARNING] Wrong network timeout value in environment 'soon'. Skip it.", sixty};
    QTest::newRow("SLVN_TIMEOUT a word") << c;
    c.environment = Env{{"SLVN_TIMEOUT", "-5"}};
    c.lines = QStringList{"[WARNING] Wrong network timeout value in environment '-5'. Value "
                          "must be positive or equal to 0. Skip it.",
                          sixty};
    QTest::newRow("SLVN_TIMEOUT negative") << c;
    c.environment = Env{{"SLVN_TIMEOUT", "0"}};
    c.lines = QStringList{fromEnv, disabled};
    QTest::newRow("SLVN_TIMEOUT 0") << c;
    c.environment = Env{{"SLVN_TIMEOUT", "2147484"}};
    c.lines = QStringList{"[WARNING] Wrong network timeout value in environment '2147484'. Value "
                          "must not exceed 2147483. Skip it.",
                          sixty};
    QTest::newRow("SLVN_TIMEOUT whose milliseconds do not fit") << c;
    c.environment = Env{{"SLVN_TIMEOUT", "2147483"}};
    c.lines = QStringList{fromEnv, "[INFO] Set network timeout to 2147483 sec."};
    QTest::newRow("SLVN_TIMEOUT longest") << c;

    // ---- debug mode
    c = {};
    c.environment = Env{{"SLVN_DEBUG", ""}};
    c.debugMode = true;
    c.lines = QStringList{sixty};
    QTest::newRow("SLVN_DEBUG empty") << c;
    c.environment.clear();
    c.arguments = QStringList{"-d"};
    QTest::newRow("-d") << c;

    // ---- the language
    const QString language = QStringLiteral("[INFO] Set application language to %1");
    c = {};
    c.storedLanguage = QStringLiteral("ru");
    c.arguments = QStringList{"--lang=en"};
    c.lines = QStringList{language.arg("ru by client settings")};
    QTest::newRow("stored language wins over --lang") << c;
    c.storedLanguage.clear();
    c.lines = QStringList{language.arg("en by CLI")};
    QTest::newRow("--lang") << c;
    c.arguments.clear();
    c.environment = Env{{"SLVN_LANG", "ru"}};
    c.lines = QStringList{language.arg("ru by env")};
    QTest::newRow("SLVN_LANG") << c;
    c.environment = Env{{"LC_ALL", "ru_RU.UTF-8"}};
    c.storedLanguage = QStringLiteral("de");
    c.lines = QStringList{language.arg("ru_RU by system locale")};
    QTest::newRow("unknown stored language: the system's") << c;
    c.environment.clear();
    c.storedLanguage.clear();
    c.arguments = QStringList{"--lang=xx"};
    c.lines = QStringList{language.arg("C by system locale")};
    QTest::newRow("unknown --lang: the system's, not the stored one") << c;

    // ---- the settings file and the fonts
    c = {};
    c.secondStart = true;
    QTest::newRow("second start") << c;
    c = {};
    c.fontVisible = true;
    QTest::newRow("font family on the system") << c;
}

void TestClientProgram::start()
{
    QFETCH(ProgramCase, c);
    holdEveryReply();

    QTemporaryDir root;
    QVERIFY(root.isValid());
    Run run;
    if (c.secondStart) {
        QVERIFY(runProgram(root, c, run));
        QVERIFY2(run.log.contains("[INFO] Previous version UNKNOWN, current version 7.0.2.26257"),
                 qPrintable(run.log.join('\n')));
        broker.clearRequests();
    }
    QVERIFY2(runProgram(root, c, run), "the client did not end");

    const QString log = run.log.join(QLatin1Char('\n'));
    QVERIFY2(run.standardError.isEmpty(), run.standardError.constData());
    QCOMPARE(run.settingsFolder, c.reachesLoop || c.exitCode != 0);
    if (!c.reachesLoop) {
        QCOMPARE(run.exitCode, c.exitCode);
        QCOMPARE(run.log, c.lines);
        if (c.standardOutput == QLatin1String("log"))
            QCOMPARE(withoutPrefix(run.standardOutput), c.lines);
        else
            QVERIFY2(run.standardOutput.startsWith(c.standardOutput.toUtf8()),
                     run.standardOutput.constData());
        if (c.arguments.contains(QStringLiteral("--help-all"))) {
            for (const char *text : {"Application Settings:", "Server Settings:", "--user-password",
                                     "Show applicaiton settings"})
                QVERIFY2(run.standardOutput.contains(text), text);
        }
        return;
    }

    // the start-up's own lines, in order, up to the theme
    QStringList expected{
        Starting,
        QStringLiteral("[INFO] ZeroMQ version %1.%2.%3")
            .arg(ZMQ_VERSION_MAJOR)
            .arg(ZMQ_VERSION_MINOR)
            .arg(ZMQ_VERSION_PATCH),
        "[INFO] Settings file: " + root.filePath("config/VELQA/Selvarine Client.ini"),
        "[INFO] Log file path: " + root.filePath("config/VELQA/logs/Selvarine Client.log")};
    if (c.debugMode)
        expected << QStringLiteral("[DEBUG] Debug mode enabled");
    const bool timeoutGiven = std::any_of(c.lines.cbegin(), c.lines.cend(), [](const QString &l) {
        return l.contains(QLatin1String("network timeout"));
    });
    if (!timeoutGiven)
        expected << QStringLiteral("[INFO] Set network timeout to 60 sec.");
    QStringList languageLines = c.lines.filter(QStringLiteral("Set application language"));
    for (const QString &line : c.lines) {
        if (!languageLines.contains(line))
            expected << line;
    }
    if (!c.secondStart)
        expected << QStringLiteral("[INFO] Previous version UNKNOWN, current version 7.0.2.26257");
    expected << QStringLiteral("[WARNING] SSL errors will be ignored");
    if (languageLines.isEmpty())
        languageLines << QStringLiteral("[INFO] Set application language to C by system locale");
    expected << languageLines;
    if (!c.fontVisible)
        expected << FontLine.arg("Regular") << FontLine.arg("Bold") << FontLine.arg("Italic");
    expected << QStringLiteral("[INFO] Set Style from settings ''");
    const QStringList startup = run.log.mid(0, expected.size());
    QCOMPARE(startup, expected);
    // the event loop ran: the start-up task started and asked the broker
    QVERIFY2(log.contains(QLatin1String("TaskStartApplication(")), qPrintable(log));
    QVERIFY(broker.requestCount() > 0);
    // no Qt message went past the log
    QVERIFY2(!log.contains(QLatin1String("[Qt] ")), qPrintable(log));
}

void TestClientProgram::timeoutClosesTheConnection()
{
    // the broker takes the discovery request and never answers
    holdEveryReply();
    QTemporaryDir root;
    QVERIFY(root.isValid());
    ProgramCase c;
    c.environment = QMap<QString, QString>{{"SLVN_TIMEOUT", "2"}};
    Run run;
    const auto closedAfterRequest = [this] {
        const QList<TestRequest> requests = broker.requests();
        return !requests.isEmpty() && broker.isConnectionClosed(requests.first().connection);
    };
    QVERIFY(runProgram(root, c, run, closedAfterRequest));
    QVERIFY2(run.log.contains(QStringLiteral("[INFO] Set network timeout to 2 sec.")),
             qPrintable(run.log.join('\n')));
    const QList<TestRequest> requests = broker.requests();
    QVERIFY(!requests.isEmpty());
    const TestRequest first = requests.first();
    QVERIFY2(first.path.startsWith("/api/discover"), first.path.constData());
    TestClosedConnection closed;
    for (const TestClosedConnection &connection : broker.closedConnections()) {
        if (connection.connection == first.connection)
            closed = connection;
    }
    QCOMPARE(closed.connection, first.connection);
    QVERIFY(!closed.byBroker);
    // Not before the 2 s, and far sooner than the 60 s default; a starved machine may fire the
    // timer late, so the upper bound is no tighter than that.
    const qint64 after = closed.elapsedMs - first.elapsedMs;
    QVERIFY2(after >= 1500 && after < 20000, qPrintable(QString::number(after)));
}

// The user dismisses the start-up's error box, closes the main window and answers Yes: the quit
// flow ends the program, and the exit is the log's last line. (An address without a host asks no
// broker and no DNS; what it gets is a box over the window.)
void TestClientProgram::quitFlowEndsTheProgram()
{
    XWindows windows(xvfb.display().toLocal8Bit());
    QVERIFY2(windows.isValid(), "cannot reach the private X server");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    enum Stage { WaitForWindow, DismissError, CloseWindow, AnswerQuestion, Answered };
    Stage stage = WaitForWindow;
    unsigned mainWindow = 0;
    const auto user = [&] {
        const pid_t pid = pid_t(runningPid);
        const unsigned box = mainWindow ? windows.dialogOver(pid, mainWindow) : 0;
        switch (stage) {
        case WaitForWindow:
            mainWindow = windows.mainWindow(pid);
            if (mainWindow)
                stage = DismissError;
            break;
        case DismissError:
            if (box) {
                windows.close(box);
                stage = CloseWindow;
            }
            break;
        case CloseWindow:
            if (!box) {
                windows.close(mainWindow);
                stage = AnswerQuestion;
            }
            break;
        case AnswerQuestion:
            if (box) {
                windows.pressReturn(box);
                stage = Answered;
            }
            break;
        case Answered:
            break;
        }
        // the program ends by itself
        return false;
    };
    ProgramCase c;
    c.arguments = QStringList{"https://"};
    Run run;
    QVERIFY(runProgram(root, c, run, user));
    QCOMPARE(int(stage), int(Answered));
    const QString log = run.log.join(QLatin1Char('\n'));
    QVERIFY2(log.contains(QLatin1String("Host is not set.")), qPrintable(log));
    QVERIFY2(run.exitCode == 0, run.standardError.constData());
    QCOMPARE(run.log.value(run.log.size() - 1), Exiting.arg(0));
    QVERIFY2(run.standardError.isEmpty(), run.standardError.constData());
    QVERIFY2(!log.contains(QLatin1String("[Qt] ")), qPrintable(log));
}

std::unique_ptr<QProcess> TestClientProgram::startInstance(const QTemporaryDir &root,
                                                           const QStringList &arguments,
                                                           const QMap<QString, QString> &variables)
{
    auto program = std::make_unique<QProcess>();
    ProgramCase c;
    c.environment = variables;
    program->setProcessEnvironment(environmentFor(root, c));
    program->start(QStringLiteral(SLVN_CLIENT_PROGRAM), arguments);
    if (!program->waitForStarted(5000))
        qWarning("%s", qPrintable(program->errorString()));
    return program;
}

QStringList TestClientProgram::logOf(const QTemporaryDir &root) const
{
    QFile log(root.filePath(QStringLiteral("config/VELQA/logs/Selvarine Client.log")));
    return log.open(QIODevice::ReadOnly) ? withoutPrefix(log.readAll()) : QStringList();
}

void TestClientProgram::oneInstancePerUser_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("oneInstance");
    QTest::addColumn<bool>("boxExpected");
    // the theme the box is drawn in, for its screenshot
    QTest::addColumn<QString>("theme");
    QTest::newRow("same user, twice") << QString() << true << true << "light";
    QTest::newRow("OneInstance false") << QString() << false << false << "light";
    // the primary's socket file stays behind
    QTest::newRow("primary killed") << "killed" << true << true << "dark";
    QTest::newRow("a folder at the lock file's path") << "lock folder" << true << true << QString();
    // as su, sudo -u or another shell start it: without the runtime folder, with a temporary
    // folder that does not exist
    QTest::newRow("second start from a bare shell") << "bare shell" << true << true << QString();
}

// Two processes of one user, with one home and configuration: the second start finds the first,
// also from an environment without the first one's runtime and temporary folders, says so in a
// box without a parent, and brings the first one's window back from the tray.
void TestClientProgram::oneInstancePerUser()
{
    QFETCH(QString, before);
    QFETCH(bool, oneInstance);
    QFETCH(bool, boxExpected);
    QFETCH(QString, theme);
    XWindows &windows = *display;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    {
        const QString folder = root.filePath(QStringLiteral("config/VELQA"));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/Selvarine Client.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Global]\nNotSecureWarning=false\nSecureStorage=false\nOneInstance="
                   + QByteArray(oneInstance ? "true" : "false") + "\nStyle=" + theme.toUtf8()
                   + "\n[MainWindow]\nCloseToTray=true\n");
    }
    // the system tray of the private X server, for the first one to hide in
    QProcess tray;
    QProcessEnvironment trayEnvironment = QProcessEnvironment::systemEnvironment();
    trayEnvironment.insert(QStringLiteral("DISPLAY"), xvfb.display());
    tray.setProcessEnvironment(trayEnvironment);
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--expand"), QStringLiteral("false")});
    QVERIFY2(tray.waitForStarted(5000), "this test needs \"trayer\" for a system tray");
    QVERIFY2(QTest::qWaitFor([&] { return windows.hasSystemTray(); }, 10000),
             "trayer runs, but no system tray appeared on the X server");
    const auto stopTray = qScopeGuard([&tray] {
        tray.kill();
        tray.waitForFinished(3000);
    });

    // the user's own folder in the system's temporary folder, which the test's namespace makes
    // its own
    const QString names = QStringLiteral("/tmp/qtsingleapp-%1/qtsingleapp-Selvar-c840-%1")
                              .arg(QString::number(::getuid(), 16));
    const QString lockPath = names + QStringLiteral("-lockfile");
    if (before == QLatin1String("lock folder"))
        QVERIFY(QDir().mkpath(lockPath));
    if (before == QLatin1String("killed")) {
        auto killed = startInstance(root);
        QVERIFY(
            QTest::qWaitFor([&] { return windows.mainWindow(pid_t(killed->processId())); }, 20000));
        ::kill(pid_t(killed->processId()), SIGKILL);
        QVERIFY(killed->waitForFinished(5000));
        QVERIFY(QFileInfo::exists(names));
    }

    auto first = startInstance(root, {QStringLiteral("-d")});
    const pid_t firstPid = pid_t(first->processId());
    unsigned firstWindow = 0;
    QVERIFY2(
        QTest::qWaitFor([&] { return (firstWindow = windows.mainWindow(firstPid)) != 0; }, 20000),
        "the first instance showed no window");
    const auto endAll = qScopeGuard([&first] {
        first->kill();
        first->waitForFinished(5000);
    });
    QStringList log = logOf(root);
    QVERIFY2(log.filter(QStringLiteral("listen on local socket failed")).isEmpty(),
             qPrintable(log.join('\n')));
    if (before == QLatin1String("lock folder")) {
        QVERIFY2(!log.filter(QStringLiteral("[WARNING] [Qt] QtLocalPeer: cannot open lock file ")
                             + lockPath + QStringLiteral(": "))
                      .isEmpty(),
                 qPrintable(log.join('\n')));
    }
    // closed: hidden to the tray
    windows.close(firstWindow);
    QVERIFY2(QTest::qWaitFor([&] { return windows.mainWindow(firstPid) == 0; }, 10000),
             "closing did not hide the first instance's window");

    QMap<QString, QString> bare;
    if (before == QLatin1String("bare shell"))
        bare = {{QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("-")},
                {QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("missing"))}};
    auto second = startInstance(root, {}, bare);
    const pid_t secondPid = pid_t(second->processId());
    unsigned box = 0;
    const bool boxShown = QTest::qWaitFor(
        [&] {
            box = windows.dialogOver(secondPid, 0);
            return box != 0 || (!boxExpected && windows.mainWindow(secondPid) != 0);
        },
        20000);
    QVERIFY2(boxShown, "the second instance showed neither a box nor its window");
    if (!boxExpected) {
        QVERIFY(!box);
        QCOMPARE(second->state(), QProcess::Running);
        QCOMPARE(first->state(), QProcess::Running);
        second->kill();
        second->waitForFinished(5000);
        return;
    }
    QVERIFY(box);
    log = logOf(root);
    QVERIFY2(log.contains(QStringLiteral("[INFO] Already running."))
                 || log.join('\n').contains("Already running."),
             qPrintable(log.join('\n')));
    if (!theme.isEmpty()) {
        // drawn: more than one colour, and the same in two reads one after the other
        QImage shot;
        QImage previous;
        const auto drawn = [](const QImage &image) {
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) != image.pixel(0, 0))
                        return true;
                }
            }
            return false;
        };
        QTest::qWaitFor(
            [&] {
                previous = shot;
                shot = windows.grab(box);
                return !shot.isNull() && shot == previous && drawn(shot);
            },
            5000);
        QVERIFY2(!shot.isNull(), "the box could not be read from the X server");
        QDir().mkpath(Screenshot::folder());
        QVERIFY(shot.save(Screenshot::folder()
                          + QStringLiteral("/another-instance-%1.png").arg(theme)));
    }
    windows.pressReturn(box);
    QElapsedTimer closed;
    closed.start();
    QVERIFY(second->waitForFinished(10000));
    // soon after the answer, not at the end of the 10 s guard; a busy machine gets some leeway
    QVERIFY2(closed.elapsed() < 1000 + 5000, qPrintable(QString::number(closed.elapsed())));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // the first one heard it and came back from the tray
    QVERIFY2(QTest::qWaitFor([&] { return windows.mainWindow(firstPid) != 0; }, 10000),
             "the first instance's window did not come back");
    log = logOf(root);
    const QString text = log.join('\n');
    QVERIFY2(text.contains("Message from another instance received: activate"), qPrintable(text));
    QVERIFY2(text.contains("[DEBUG] Show Main Window"), qPrintable(text));
    QCOMPARE(windows.focusedWindow(), windows.mainWindow(firstPid));
}

// Two users' clients with one temporary folder (as /tmp is shared): neither sees the other.
void TestClientProgram::twoUsersSideBySide()
{
    QVERIFY2(::getuid() == 0, "this test runs as root, to start the second user's client");
    XWindows &windows = *display;
    QTemporaryDir root;
    QTemporaryDir otherRoot;
    QVERIFY(root.isValid() && otherRoot.isValid());
    seedSettings(root, QString());
    auto first = startInstance(root);
    const pid_t firstPid = pid_t(first->processId());
    const auto endFirst = qScopeGuard([&first] {
        first->kill();
        first->waitForFinished(5000);
    });
    QVERIFY2(QTest::qWaitFor([&] { return windows.mainWindow(firstPid) != 0; }, 20000),
             "the first user's client showed no window");

    // the second user: folders of its own, the first one's temporary folder
    const QString sharedTmp = root.filePath(QStringLiteral("tmp"));
    QVERIFY(QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner | QFileDevice::ExeOther
                                                   | QFileDevice::ReadOther));
    QVERIFY(::chmod(QFile::encodeName(sharedTmp).constData(), 01777) == 0);
    QProcessEnvironment environment = environmentFor(otherRoot, ProgramCase());
    environment.insert(QStringLiteral("TMPDIR"), sharedTmp);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const char *folder : {"", "/home", "/config", "/run"}) {
        const QByteArray path = QFile::encodeName(otherRoot.path() + QLatin1String(folder));
        QVERIFY(::chown(path.constData(), 1000, 1000) == 0);
    }
    QVERIFY(::chmod(QFile::encodeName(otherRoot.path()).constData(), 0755) == 0);
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=1000"), QStringLiteral("--regid=1000"),
                  QStringLiteral("--clear-groups"), QStringLiteral(SLVN_CLIENT_PROGRAM)});
    QVERIFY2(second.waitForStarted(5000), "this test needs \"setpriv\" to run a second user");
    const auto endSecond = qScopeGuard([&second] {
        second.kill();
        second.waitForFinished(5000);
    });
    const pid_t secondPid = pid_t(second.processId());
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return windows.mainWindow(secondPid) != 0
                            || second.state() == QProcess::NotRunning;
                 },
                 20000),
             "the second user's client showed no window");
    QVERIFY2(second.state() == QProcess::Running,
             qPrintable("the second user's client ended: " + second.readAllStandardError()));
    QVERIFY(!windows.dialogOver(secondPid, 0));
    QCOMPARE(first->state(), QProcess::Running);
    // a socket and a lock file each, in a folder of each user's own in the system's temporary
    // folder, whatever their environments name
    const auto namesIn = [](const QString &folder) {
        return QDir(folder).entryList({QStringLiteral("qtsingleapp-*")},
                                      QDir::AllEntries | QDir::System);
    };
    QCOMPARE(namesIn(QStringLiteral("/tmp/qtsingleapp-0")),
             QStringList({"qtsingleapp-Selvar-c840-0", "qtsingleapp-Selvar-c840-0-lockfile"}));
    QCOMPARE(namesIn(QStringLiteral("/tmp/qtsingleapp-3e8")),
             QStringList({"qtsingleapp-Selvar-c840-3e8", "qtsingleapp-Selvar-c840-3e8-lockfile"}));
    QCOMPARE(QFileInfo(QStringLiteral("/tmp/qtsingleapp-3e8")).ownerId(), 1000u);
    QCOMPARE(
        QFileInfo(QStringLiteral("/tmp/qtsingleapp-3e8/qtsingleapp-Selvar-c840-3e8")).ownerId(),
        1000u);
    QCOMPARE(namesIn(sharedTmp), QStringList());
}

void TestClientProgram::workplaceProcessesLeaveThePeerAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    // what other users must not read in the process's command line while it runs, and what
    // they may
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("workplace URL")
        << QStringList{"daas://127.0.0.1:1/T123/S456"} << QStringList{"T123", "S456"}
        << QByteArray("daas://127.0.0.1:1/");
    QTest::newRow("workplace name")
        << QStringList{"--workplace-name", "Desk", "--user-password", "pw-canary-51",
                       "https://127.0.0.1:1"}
        << QStringList{"pw-canary-51"} << QByteArray("--workplace-name\0Desk\0--user-password\0");
}

// A process that only opens a workplace runs beside the user's client: it neither asks for the
// instance lock nor sends the client anything. Its ticket or password is not in its command line.
void TestClientProgram::workplaceProcessesLeaveThePeerAlone()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, hidden);
    QFETCH(QByteArray, shown);
    XWindows &windows = *display;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    seedSettings(root, QString());
    auto primary = startInstance(root);
    const pid_t primaryPid = pid_t(primary->processId());
    QVERIFY2(QTest::qWaitFor([&] { return windows.mainWindow(primaryPid) != 0; }, 20000),
             "the client showed no window");
    const auto endPrimary = qScopeGuard([&primary] {
        primary->kill();
        primary->waitForFinished(5000);
    });

    auto other = startInstance(root, arguments);
    const pid_t otherPid = pid_t(other->processId());
    // Whatever it tells the user about the unreachable broker is answered; while it asks, its
    // command line is read as any user of the machine can.
    QByteArray commandLine;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     if (const unsigned box = windows.dialogOver(otherPid, 0)) {
                         QFile file(QStringLiteral("/proc/%1/cmdline").arg(otherPid));
                         if (commandLine.isEmpty() && file.open(QIODevice::ReadOnly))
                             commandLine = file.readAll();
                         windows.pressReturn(box);
                     }
                     return other->state() == QProcess::NotRunning;
                 },
                 60000),
             "the workplace process did not end");
    QVERIFY2(commandLine.contains(shown), commandLine.constData());
    for (const QString &secret : hidden)
        QVERIFY2(!commandLine.contains(secret.toUtf8()), commandLine.constData());
    const QString log = logOf(root).join(QLatin1Char('\n'));
    // both ran
    QCOMPARE(logOf(root).filter(Starting).size(), 2);
    QVERIFY2(!log.contains(QLatin1String("Already running.")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("Message from another instance")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("QtLocalPeer")), qPrintable(log));
    QCOMPARE(primary->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestClientProgram)
#include "tst_clientprogram.moc"
