// The client's start as a user sees it: the installed program (`cmake --install` of this build
// into a prefix of the run's own), from exec to the first map of its window, and its resident
// memory 3 s later, against a bare Qt Widgets program (a main window with a label) measured the
// same way in the same run. An X client watches the root window of a private X server for
// MapNotify and takes the first window whose _NET_WM_PID is the started process. The client
// runs in its window with a broker address whose broker never answers, so no login work
// happens, with a fresh home for each round; both programs share one session bus, as programs
// on a desktop do. Every round starts each program with Qt's default GL integration and with
// QT_XCB_GL_INTEGRATION=none, interleaved.
// Target: at most 1.20x the baseline in time to the first map and 1.25x in resident memory
// (medians of 9 interleaved rounds after one warm-up), in both GL modes.

#include "startupbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Rounds = 9;
constexpr double TimeTarget = 1.20;
constexpr double MemoryTarget = 1.25;
constexpr int MapTimeoutMs = 30000;

struct Sample
{
    double mapMs = -1;
    double rssKb = -1;
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

pid_t windowPid(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    pid_t pid = -1;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        pid = static_cast<pid_t>(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
    free(reply);
    return pid;
}

double residentKb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

// The user's session bus, which a desktop always has: without one, the first D-Bus call of a
// program (the tray's, the keyring's) launches a bus of its own through X, which no user waits
// for.
class SessionBus
{
public:
    bool start()
    {
        address = daemon.start(QStringLiteral("dbus-daemon"),
                               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        return !address.isEmpty();
    }

    QByteArray address;

private:
    HelperProcess daemon;
};

// One start of `program` with `arguments`, watched by an X client of its own.
Sample measure(const QString &display, const QString &program, const QStringList &arguments,
               bool withGl)
{
    Sample sample;
    QTemporaryDir home;
    if (!home.isValid())
        return sample;
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return sample;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    xcb_flush(connection);

    QList<QByteArray> argv{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argv << argument.toLocal8Bit();
    std::vector<char *> pointers;
    for (QByteArray &argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const QByteArray homePath = QFile::encodeName(home.path());

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", homePath.constData(), 1);
        setenv("XDG_CONFIG_HOME", (homePath + "/.config").constData(), 1);
        setenv("XDG_CACHE_HOME", (homePath + "/.cache").constData(), 1);
        setenv("XDG_RUNTIME_DIR", homePath.constData(), 1);
        setenv("DISPLAY", display.toLocal8Bit().constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (withGl)
            unsetenv("QT_XCB_GL_INTEGRATION");
        else
            setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    if (child < 0) {
        xcb_disconnect(connection);
        return sample;
    }

    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (sample.mapMs < 0) {
        const auto waited = std::chrono::steady_clock::now() - started;
        const int left =
            MapTimeoutMs
            - int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        if (left <= 0)
            break;
        const int ready = poll(&descriptor, 1, left);
        // a child of this process (the X server, the bus) may interrupt the wait
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && sample.mapMs < 0) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (windowPid(connection, map->window, pidAtom) == child) {
                    sample.mapMs = std::chrono::duration<double, std::milli>(
                                       std::chrono::steady_clock::now() - started)
                                       .count();
                }
            }
            free(event);
        }
        if (xcb_connection_has_error(connection))
            break;
    }
    xcb_disconnect(connection);

    if (sample.mapMs >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        sample.rssKb = residentKb(child);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return sample;
}

// The build installed as a user installs it, into `prefix`.
bool install(const QString &prefix)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cmake.start(QStringLiteral("cmake"),
                {QStringLiteral("--install"), QStringLiteral(SLVN_BUILD_DIR),
                 QStringLiteral("--prefix"), prefix});
    return cmake.waitForFinished(120000) && cmake.exitStatus() == QProcess::NormalExit
           && cmake.exitCode() == 0;
}

struct Series
{
    std::vector<double> map, rss;
};

void report(const char *mode, const Series &bare, const Series &client)
{
    const double mapRatio = median(client.map) / median(bare.map);
    const double rssRatio = median(client.rss) / median(bare.rss);
    std::printf("%s: first map, bare Qt window: %.1f ms, client: %.1f ms (medians of %d)\n", mode,
                median(bare.map), median(client.map), Rounds);
    std::printf("%s: resident memory 3 s after, bare Qt window: %.0f kB, client: %.0f kB\n", mode,
                median(bare.rss), median(client.rss));
    std::printf("%s: ratio time to first map client/bare: %.2f (target <= %.2f): %s\n", mode,
                mapRatio, TimeTarget, mapRatio <= TimeTarget ? "met" : "NOT met");
    std::printf("%s: ratio resident memory client/bare: %.2f (target <= %.2f): %s\n", mode,
                rssRatio, MemoryTarget, rssRatio <= MemoryTarget ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir prefix;
    if (!prefix.isValid() || !install(prefix.path())) {
        std::fprintf(stderr, "bench_clientstart: cannot install the build into a prefix\n");
        return 1;
    }
    PrivateXServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_clientstart: cannot start Xvfb\n");
        return 1;
    }
    SessionBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "bench_clientstart: cannot start a D-Bus session (dbus-daemon)\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address);
    // The broker takes the connection and never answers: the kernel accepts it for the
    // listening socket, and this process never reads.
    QTcpServer broker;
    if (!broker.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "bench_clientstart: cannot listen on loopback\n");
        return 1;
    }
    const QStringList clientArguments{
        QStringLiteral("http://127.0.0.1:%1").arg(broker.serverPort())};
    const QString client = prefix.filePath(QStringLiteral("bin/selvarine-client"));
    const QString bare = QStringLiteral(BARE_WINDOW_PROGRAM);

    const auto failed = [](const QString &program, int round) {
        std::fprintf(stderr,
                     "bench_clientstart: %s did not map its window within %d ms (round %d)\n",
                     qPrintable(program), MapTimeoutMs, round);
        return 1;
    };
    // the warm-up fills the file and font caches
    for (const bool withGl : {true, false}) {
        if (measure(server.display, bare, {}, withGl).mapMs < 0)
            return failed(bare, 0);
        if (measure(server.display, client, clientArguments, withGl).mapMs < 0)
            return failed(client, 0);
    }
    Series bareGl, clientGl, bareNoGl, clientNoGl;
    for (int round = 1; round <= Rounds; ++round) {
        for (const bool withGl : {true, false}) {
            const Sample b = measure(server.display, bare, {}, withGl);
            if (b.mapMs < 0 || b.rssKb < 0)
                return failed(bare, round);
            const Sample c = measure(server.display, client, clientArguments, withGl);
            if (c.mapMs < 0 || c.rssKb < 0)
                return failed(client, round);
            Series &bareSeries = withGl ? bareGl : bareNoGl;
            Series &clientSeries = withGl ? clientGl : clientNoGl;
            bareSeries.map.push_back(b.mapMs);
            bareSeries.rss.push_back(b.rssKb);
            clientSeries.map.push_back(c.mapMs);
            clientSeries.rss.push_back(c.rssKb);
        }
    }
    report("default GL", bareGl, clientGl);
    report("QT_XCB_GL_INTEGRATION=none", bareNoGl, clientNoGl);
    return 0;
}
