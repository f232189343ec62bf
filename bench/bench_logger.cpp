// Cost of one CLI-mode log line (file plus echo to standard output) against a bare
// fprintf + fflush of a line of the same length to the same kind of file.
// Target: the logger costs at most 2x the bare write per line.

#include "logs_cli.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LinesPerRound = 20000;
constexpr int Rounds = 7;
constexpr double Target = 2.0;

using Clock = std::chrono::steady_clock;

// Same shape and length as a logger line.
const char BarePrefix[] = "[2024-01-15 12:34:56.789 +0100] [PID:123456] [INFO] ";

double nsPerLine(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::nano>(end - start).count() / LinesPerRound;
}

double bareRound(const QByteArray &path)
{
    FILE *file = fopen(path.constData(), "a");
    if (!file)
        return -1;
    const auto start = Clock::now();
    for (int i = 0; i < LinesPerRound; ++i) {
        fprintf(file, "%smessage number %d from the benchmark of the logger\n", BarePrefix, i);
        fflush(file);
    }
    const auto end = Clock::now();
    fclose(file);
    unlink(path.constData());
    return nsPerLine(start, end);
}

double loggerRound(const QByteArray &path)
{
    log_params params;
    get_default_log_params(&params);
    params.path = path.constData();
    params.mask = 2071;
    params.max_size = 10485760;
    params.backups = 3;
    params.tz_once = 0;
    params.cli_mode = 1;
    params.echo_stdout = 1;
    if (init_logger(&params) != 0)
        return -1;

    fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);

    const auto start = Clock::now();
    for (int i = 0; i < LinesPerRound; ++i)
        LOG_INFO("message number %d from the benchmark of the logger\n", i);
    const auto end = Clock::now();

    fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    deinit_logger();
    unlink(path.constData());
    return nsPerLine(start, end);
}

// What the logger's behaviour cannot do without per line on top of the bare write: the echo's
// write to standard output and the look at the file now at the path (size and identity).
double requiredCallsRound(const QByteArray &path)
{
    FILE *file = fopen(path.constData(), "a");
    const int devNull = open("/dev/null", O_WRONLY);
    if (!file || devNull < 0)
        return -1;
    char line[128];
    struct stat atPath;
    const auto start = Clock::now();
    for (int i = 0; i < LinesPerRound; ++i) {
        const int length =
            snprintf(line, sizeof(line), "%smessage number %d from the benchmark of the logger\n",
                     BarePrefix, i);
        if (write(devNull, line, length) < 0 || stat(path.constData(), &atPath) != 0)
            break;
        fputs(line, file);
        fflush(file);
    }
    const auto end = Clock::now();
    close(devNull);
    fclose(file);
    unlink(path.constData());
    return nsPerLine(start, end);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fprintf(stderr, "bench_logger: no temporary folder\n");
        return 1;
    }
    const QByteArray barePath = QFile::encodeName(dir.filePath("bare.log"));
    const QByteArray loggerPath = QFile::encodeName(dir.filePath("logger.log"));

    // Warm up both paths (page cache, time-zone data), then keep the best of several rounds.
    bareRound(barePath);
    loggerRound(loggerPath);
    double bare = 1e300;
    double logger = 1e300;
    double floor = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        const double b = bareRound(barePath);
        const double l = loggerRound(loggerPath);
        const double f = requiredCallsRound(barePath);
        if (b < 0 || l < 0 || f < 0) {
            fprintf(stderr, "bench_logger: cannot write into %s\n",
                    dir.path().toLocal8Bit().constData());
            return 1;
        }
        bare = std::min(bare, b);
        logger = std::min(logger, l);
        floor = std::min(floor, f);
    }

    const double ratio = logger / bare;
    printf("fprintf+fflush: %.0f ns/line\n", bare);
    printf("cli_log (file + echo to /dev/null): %.0f ns/line\n", logger);
    printf("fprintf+fflush plus the echo write and the stat of the path: %.0f ns/line "
           "(%.2f x fprintf, the floor the logger's behaviour allows)\n",
           floor, floor / bare);
    printf("ratio logger/fprintf: %.2f (target <= %.1f): %s\n", ratio, Target,
           ratio <= Target ? "met" : "NOT met");
    return 0;
}
