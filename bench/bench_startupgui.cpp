// Start-up of the client's window: the time from the start-up task's execute() to the first
// expose of the main window, (a) with a usable server URL on the command line and (b) with no
// URL and DNS answering NXDOMAIN at once, each against the time the same process needs to
// create and show a bare QMainWindow up to its first expose.
// Target: each at most 1.5x the bare window (medians of 10 runs, one process per run, on a
// private X server). The benchmark runs itself in a network and mount namespace of its own
// whose resolver asks a responder inside this program, so no query leaves the machine.

#include "application.h"
#include "appshellaccess.h"
#include "commandline.h"
#include "settings.h"
#include "taskstartapplication.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Runs = 10;
constexpr double Target = 1.5;

// Milliseconds until the first expose of the window whose widget has `objectName`.
class ExposeWatch : public QObject
{
public:
    explicit ExposeWatch(const QString &objectName)
        : windowName(objectName + QStringLiteral("Window"))
    {
        qApp->installEventFilter(this);
        timer.start();
    }
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (ms < 0 && event->type() == QEvent::Expose && object->objectName() == windowName
            && static_cast<QWindow *>(object)->isExposed())
            ms = timer.nsecsElapsed() / 1e6;
        return false;
    }
    bool wait()
    {
        QElapsedTimer limit;
        limit.start();
        while (ms < 0 && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return ms >= 0;
    }
    double elapsedMs() const { return timer.nsecsElapsed() / 1e6; }
    double ms = -1;

private:
    const QString windowName;
    QElapsedTimer timer;
};

// One run in a process of its own, whose first window is the one measured: a bare QMainWindow
// ("--bare"), or the client's main window through the start-up task with a usable server URL
// ("--url") or with none, so that the broker search runs ("--dns").
int runOnce(int argc, char **argv, const QByteArray &mode)
{
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    Application app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    AppShellAccess shell;
    ShellAccess::setInstance(&shell);
    Settings::init();

    if (mode == "--bare") {
        ExposeWatch watch(QStringLiteral("Bare"));
        QMainWindow window;
        window.setObjectName(QStringLiteral("Bare"));
        window.show();
        if (!watch.wait())
            return 2;
        std::printf("%f\n", watch.ms);
        std::fflush(stdout);
        return 0;
    }

    // https to a closed loopback port: the login starts and fails on its own time
    const CommandLine line(QString(), QString(), QString(), QString(), QString(),
                           mode == "--url" ? QStringLiteral("https://127.0.0.1:9") : QString());
    auto *task = new TaskStartApplication({&line});
    ExposeWatch watch(QStringLiteral("ClientMainWindow"));
    if (qEnvironmentVariableIsSet("SLVN_BENCH_STEPS")) {
        // where the time goes, for a look by hand
        QObject::connect(task, &Task::stepStarting, [task, &watch](int step) {
            std::fprintf(stderr, "%8.2f ms %s\n", watch.elapsedMs(),
                         qPrintable(task->getStepName(step)));
        });
    }
    task->execute();
    if (qEnvironmentVariableIsSet("SLVN_BENCH_STEPS"))
        std::fprintf(stderr, "%8.2f ms execute() returned\n", watch.elapsedMs());
    if (!watch.wait())
        return 3;
    std::printf("%f\n", watch.ms);
    std::fflush(stdout);
    ShellAccess::setInstance(nullptr);
    // the login, the search and the window end with the process
    std::_Exit(0);
}

// Answers every DNS question with NXDOMAIN at once.
class NxDomainResponder : public QObject
{
public:
    bool start()
    {
        if (!socket.bind(QHostAddress::LocalHost, 53))
            return false;
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray query(int(socket.pendingDatagramSize()), '\0');
                QHostAddress sender;
                quint16 port = 0;
                socket.readDatagram(query.data(), query.size(), &sender, &port);
                if (query.size() < 12)
                    continue;
                QByteArray reply = query;
                reply[2] = char(0x80 | (query.at(2) & 0x79));
                reply[3] = char(0x83);
                reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
                socket.writeDatagram(reply, sender, port);
            }
        });
        return true;
    }

private:
    QUdpSocket socket;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]).startsWith("--"))
        return runOnce(argc, argv, QByteArray(argv[1]));

    if (qgetenv("SLVN_TEST_NAMESPACE") != "1") {
        // the resolver of the namespace asks only the responder below
        QStringList arguments{QStringLiteral(SLVN_NAMESPACE_SCRIPT),
                              QStringLiteral("--file"),
                              QStringLiteral("/etc/resolv.conf"),
                              QStringLiteral("nameserver 127.0.0.1\\nsearch corp.test\\n"),
                              QStringLiteral("--"),
                              QString::fromLocal8Bit(argv[0])};
        return QProcess::execute(QStringLiteral("bash"), arguments);
    }

    QCoreApplication app(argc, argv);
    NxDomainResponder dns;
    if (!dns.start()) {
        std::fprintf(stderr, "bench_startupgui: cannot answer DNS on 127.0.0.1 port 53\n");
        return 1;
    }
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    QByteArray display;
    QElapsedTimer waited;
    waited.start();
    while (!display.contains('\n') && waited.elapsed() < 15000 && xvfb.waitForReadyRead(500))
        display += xvfb.readAllStandardOutput();
    if (!display.contains('\n')) {
        std::fprintf(stderr, "bench_startupgui: cannot start Xvfb\n");
        return 1;
    }
    QTemporaryDir config;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display.trimmed());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/slvn-no-bus"));
    for (const char *name : {"SLVN_VDI_URL", "SLVN_USER_AUTH", "SLVN_USER_NAME"})
        environment.remove(QString::fromLatin1(name));

    // milliseconds to the first expose in a fresh process; negative on failure
    auto runOne = [&](const QString &mode) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {mode});
        // the DNS responder answers from this loop meanwhile
        QElapsedTimer limit;
        limit.start();
        while (process.state() != QProcess::NotRunning && limit.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        bool ok = false;
        const double ms = process.readAllStandardOutput().trimmed().toDouble(&ok);
        return ok ? ms : -1.0;
    };

    const QStringList modes{QStringLiteral("--bare"), QStringLiteral("--url"),
                            QStringLiteral("--dns")};
    // the first run of each fills the file cache
    for (const QString &mode : modes) {
        if (runOne(mode) < 0) {
            std::fprintf(stderr, "bench_startupgui: %s did not show its window\n",
                         qPrintable(mode));
            return 1;
        }
    }
    std::vector<double> times[3];
    for (int run = 0; run < Runs; ++run) {
        // interleaved, so that a busy moment of the machine falls on all three alike
        for (int i = 0; i < 3; ++i) {
            const double ms = runOne(modes.at(i));
            if (ms < 0) {
                std::fprintf(stderr, "bench_startupgui: %s did not show its window\n",
                             qPrintable(modes.at(i)));
                return 1;
            }
            times[i].push_back(ms);
        }
    }
    const double bare = median(times[0]);
    std::printf("bare QMainWindow, show to first expose: %.1f ms (median of %d)\n", bare, Runs);
    const char *const names[] = {"", "(a) usable server URL", "(b) DNS answers NXDOMAIN"};
    for (int i = 1; i < 3; ++i) {
        const double start = median(times[i]);
        const double ratio = start / bare;
        std::printf("%s: execute() to the main window's first expose %.1f ms, ratio %.2f "
                    "(target <= %.1f): %s\n",
                    names[i], start, ratio, Target, ratio <= Target ? "met" : "NOT met");
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
