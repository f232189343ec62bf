// The masking of what a broker sends, on hostile texts of 1 MiB and 4 MiB: a JSON text of long
// escaped strings and one of many strings under one long key through the JSON masking of every
// dump, and a proxy's address whose query is thousands of items, as a file's line and as a value
// under its key, and a whole dump as every request logs it (maskJsonForLog(), the default of the
// request base): headers, a URL with a long query and JSON with escaped keys. The masking reads a
// peer's text on the window's thread, so it must grow with the text and no faster. Target: for each
// shape, the time of 4 MiB at most 4.5 times the time of 1 MiB (medians of the runs).

#include "maskfileforlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int MiB = 1024 * 1024;

// Members whose strings are long runs of escapes, then a secret.
QString escapedJson(int size)
{
    const QString piece = QStringLiteral(R"(\\\"\u00e9\n\/)");
    QString text = QStringLiteral("{");
    int member = 0;
    while (text.size() < size) {
        text += QStringLiteral(R"("m%1":")").arg(member++);
        const int room = std::max(0, std::min(size - text.size(), size / 4) / piece.size());
        text += piece.repeated(std::max(1, room));
        text += QStringLiteral(R"(",)");
    }
    text += QStringLiteral(R"("token":"canary"})");
    return text;
}

// An array of short strings under a key as long as all of them: each element is masked under
// that key.
QString longKeyArray(int size)
{
    return QStringLiteral("{\"") + QString(size / 2, QLatin1Char('k')) + QStringLiteral("\":[")
           + QStringLiteral("\"a\",").repeated(size / 8) + QStringLiteral("\"a\"]}");
}

// "wss://gw.example:443/ws?a=1&b=2&...", with as many items as the size holds.
QString proxyAddress(int size)
{
    QString text = QStringLiteral("wss://gw.example:443/ws?");
    text.reserve(size + 16);
    for (int item = 0; text.size() < size; ++item)
        text += QStringLiteral("a%1=%1&").arg(item);
    return text;
}

// A reply's dump: its lines, a quarter of the size as headers, a quarter as the URL's query and
// half as a JSON body whose keys are escaped, its secrets among them.
QString wholeDump(int size)
{
    QString text =
        QStringLiteral("Request ID (reply): 7\nREQUEST\nURL: https://broker.example/api?");
    text.reserve(size + 64);
    for (int item = 0; text.size() < size / 4; ++item)
        text += QStringLiteral("q%1=v%1&").arg(item);
    text += QStringLiteral("\nOperation: GET\nHeaders:\n");
    for (int header = 0; text.size() < size / 2; ++header)
        text += QStringLiteral(" X-Header-%1: value %1\n Authorization: *****\n").arg(header);
    text += QStringLiteral("Body: {");
    for (int member = 0; text.size() < size; ++member)
        text += QStringLiteral(R"("\u006b%1":"a\"b %1","\u0074oken":"canary",)").arg(member);
    text += QStringLiteral(R"("end":true})");
    return text;
}

qint64 median(std::vector<qint64> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

qint64 timeOnce(const std::function<QString()> &mask)
{
    QElapsedTimer timer;
    timer.start();
    const QString masked = mask();
    const qint64 elapsed = timer.nsecsElapsed();
    if (masked.contains(QLatin1String("canary"))) {
        std::fprintf(stderr, "a secret was not masked\n");
        std::exit(1);
    }
    return elapsed;
}

void measure(const char *name, const std::function<QString(const QString &)> &mask,
             const QString &small, const QString &large, int runs)
{
    // warmed up once each, then alternated so that both see the allocator in the same state
    timeOnce([&] { return mask(small); });
    timeOnce([&] { return mask(large); });
    std::vector<qint64> smallTimes;
    std::vector<qint64> largeTimes;
    for (int i = 0; i < runs; ++i) {
        smallTimes.push_back(timeOnce([&] { return mask(small); }));
        largeTimes.push_back(timeOnce([&] { return mask(large); }));
    }
    const double ratio = double(median(largeTimes)) / double(median(smallTimes));
    std::printf("%s: 1 MiB %.2f ms, 4 MiB %.2f ms, ratio %.2f (target <= 4.50): %s\n", name,
                median(smallTimes) / 1e6, median(largeTimes) / 1e6, ratio,
                ratio <= 4.5 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = 7;

    measure(
        "JSON of long escaped strings, maskJsonForLog",
        [](const QString &text) { return maskJsonForLog(text); }, escapedJson(MiB),
        escapedJson(4 * MiB), runs);
    measure(
        "JSON array of short strings under a long key, maskJsonForLog",
        [](const QString &text) { return maskJsonForLog(text); }, longKeyArray(MiB),
        longKeyArray(4 * MiB), runs);
    measure(
        "proxy line of many query items, maskFileForLog",
        [](const QString &text) { return maskFileForLog(text); },
        QStringLiteral("proxy=") + proxyAddress(MiB),
        QStringLiteral("proxy=") + proxyAddress(4 * MiB), runs);
    measure(
        "proxy value of many query items, maskFileValueForLog",
        [](const QString &text) { return maskFileValueForLog(QStringLiteral("proxy"), text); },
        proxyAddress(MiB), proxyAddress(4 * MiB), runs);
    measure(
        "whole dump through the default of every request, maskJsonForLog",
        [](const QString &text) { return maskJsonForLog(text); }, wholeDump(MiB),
        wholeDump(4 * MiB), runs);
    return 0;
}
