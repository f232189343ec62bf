// Start-up cost of the client's libraries: time from starting a small program to the first
// paint of its window, built against the client's libraries (the web view among them) and
// against Qt Widgets only, on a private X server. The web engine must not be paid for at start.
// Target: the client's build reaches its first paint in at most 1.1x the time of the Widgets
// build (medians of 10 interleaved runs).

#include "startupbench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Runs = 10;
constexpr double Target = 1.1;

// Milliseconds from starting the program to its first paint; negative on failure.
double timeToFirstPaint(const QString &program, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    QByteArray output;
    double painted = -1;
    while (timer.elapsed() < 30000) {
        if (!process.waitForReadyRead(30000))
            break;
        output += process.readAllStandardOutput();
        if (output.contains("PAINTED")) {
            painted = timer.nsecsElapsed() / 1e6;
            break;
        }
    }
    process.waitForFinished(10000);
    return painted;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PrivateXServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_startup: cannot start Xvfb\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    const QString widgetsOnly = QStringLiteral(STARTUP_WINDOW_WIDGETS);
    const QString withClient = QStringLiteral(STARTUP_WINDOW_CLIENT);
    // the first start of each fills the file cache
    if (timeToFirstPaint(widgetsOnly, environment) < 0
        || timeToFirstPaint(withClient, environment) < 0) {
        std::fprintf(stderr, "bench_startup: a window program did not paint\n");
        return 1;
    }
    std::vector<double> widgetsTimes;
    std::vector<double> clientTimes;
    for (int run = 0; run < Runs; ++run) {
        widgetsTimes.push_back(timeToFirstPaint(widgetsOnly, environment));
        clientTimes.push_back(timeToFirstPaint(withClient, environment));
    }
    if (*std::min_element(widgetsTimes.begin(), widgetsTimes.end()) < 0
        || *std::min_element(clientTimes.begin(), clientTimes.end()) < 0) {
        std::fprintf(stderr, "bench_startup: a window program did not paint\n");
        return 1;
    }
    const double widgets = median(widgetsTimes);
    const double client = median(clientTimes);
    const double ratio = client / widgets;
    std::printf("first paint, Qt Widgets only: %.1f ms (median of %d)\n", widgets, Runs);
    std::printf("first paint, the client's libraries: %.1f ms (median of %d)\n", client, Runs);
    std::printf("ratio client/widgets: %.2f (target <= %.1f): %s\n", ratio, Target,
                ratio <= Target ? "met" : "NOT met");
    return 0;
}
