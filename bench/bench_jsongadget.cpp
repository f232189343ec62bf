// Parsing a broker's workplace list into payload records, against the cost of the JSON parse
// alone on the same bytes. Targets: at most 3x the parse alone for 5,000 workplaces, and 10,000
// workplaces at most 2.2x the time of 5,000.

#include "selvarinerestapi_4_3_servicelist_response.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

static QByteArray workplaceList(int count)
{
    QByteArray text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        const QByteArray n = QByteArray::number(i);
        // one workplace in five leaves out the optional keys, as real brokers do
        const bool full = i % 5 != 0;
        text += "{\"id\":\"6f1c2a9e-" + n + "-4b7d-9c3e-2f8a1d5b7c40\",\"name\":\"Workplace " + n
                + "\",\"published_name\":\"Office desktop " + n + "\",";
        if (full) {
            text += "\"maintenance\":false,\"comments\":\"Pool of the accounting department, "
                    "floor "
                    + n + "\",\"img_url\":\"/api/images/" + n
                    + ".png\",\"to_be_replaced_text\":\"\",\"in_use\":"
                    + (i % 3 == 0 ? "true" : "false")
                    + ",\"viewer_connected\":false,\"to_be_replaced\":false,"
                      "\"help_url\":\"https://help.example.org/workplaces/"
                    + n + "\",\"img_id\":\"img-" + n
                    + "\",\"autorun\":false,\"allowed_show_pool\":true,\"text_error\":\"\","
                      "\"workplace_restart_allowed\":true,\"api_version\":\"6.1.0\",";
        }
        text += "\"group\":{\"priority\":" + QByteArray::number(i % 17)
                + ",\"comments\":\"Department group\",\"img_url\":\"/api/images/g.png\","
                  "\"img_id\":\"g-"
                + QByteArray::number(i % 40) + "\",\"id\":\"grp-" + QByteArray::number(i % 40)
                + "\",\"name\":\"Group " + QByteArray::number(i % 40) + "\"},";
        text += "\"transports\":[{\"id\":\"t-rdp-" + n
                + "\",\"name\":\"RDP\",\"type\":\"RDPTransport\"},"
                  "{\"id\":\"t-spice-"
                + n + "\",\"name\":\"SPICE\",\"type\":\"SPICETransport\"},{\"id\":\"t-ws-" + n
                + "\",\"name\":\"RDP over WebSocket\",\"type\":\"WSTRDPTransport\"}]}";
    }
    text += "]";
    return text;
}

static qint64 median(std::vector<qint64> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Time of turning the bytes into records; freeing the records afterwards is not part of it.
static qint64 timeRecords(const QByteArray &text, int expected)
{
    SelvarineRestApi_4_3_serviceList_response list;
    QElapsedTimer timer;
    timer.start();
    const bool ok = list.fromText(text);
    const qint64 elapsed = timer.nsecsElapsed();
    if (!ok || list.result.size() != expected) {
        std::fprintf(stderr, "workplace list did not parse\n");
        std::exit(1);
    }
    return elapsed;
}

// Time of QJsonDocument::fromJson alone; freeing the document afterwards is not part of it.
static qint64 timeParseOnly(const QByteArray &text)
{
    QElapsedTimer timer;
    timer.start();
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const qint64 elapsed = timer.nsecsElapsed();
    if (!document.isArray())
        std::exit(1);
    return elapsed;
}

// The same parse with the document freed again, as fromText frees it before it returns.
static qint64 timeParseAndFree(const QByteArray &text)
{
    QElapsedTimer timer;
    timer.start();
    {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (!document.isArray())
            std::exit(1);
    }
    return timer.nsecsElapsed();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = 11;
    const QByteArray small = workplaceList(5000);
    const QByteArray large = workplaceList(10000);

    // warm the caches and the allocator, up to the largest heap either size needs
    timeRecords(small, 5000);
    timeParseOnly(small);
    timeRecords(large, 10000);
    timeParseOnly(large);

    // alternated, so that both see the allocator in the same state
    std::vector<qint64> parseTimes;
    std::vector<qint64> recordTimes;
    std::vector<qint64> largeTimes;
    std::vector<qint64> largeParseTimes;
    std::vector<qint64> freedTimes;
    std::vector<qint64> largeFreedTimes;
    for (int i = 0; i < runs; ++i) {
        parseTimes.push_back(timeParseOnly(small));
        largeParseTimes.push_back(timeParseOnly(large));
        freedTimes.push_back(timeParseAndFree(small));
        largeFreedTimes.push_back(timeParseAndFree(large));
        recordTimes.push_back(timeRecords(small, 5000));
        largeTimes.push_back(timeRecords(large, 10000));
    }
    const qint64 parseOnly = median(parseTimes);
    const qint64 records = median(recordTimes);
    const qint64 recordsLarge = median(largeTimes);

    const double ratio = double(records) / double(parseOnly);
    const double growth = double(recordsLarge) / double(records);
    const bool ratioMet = ratio <= 3.0;
    const bool growthMet = growth <= 2.2;

    std::printf("5000 workplaces, %d bytes: QJsonDocument::fromJson %.2f ms, records %.2f ms\n",
                small.size(), parseOnly / 1e6, records / 1e6);
    std::printf("ratio records / fromJson: %.2fx (target <= 3.00x): %s\n", ratio,
                ratioMet ? "met" : "NOT met");
    std::printf("10000 workplaces: QJsonDocument::fromJson %.2f ms, records %.2f ms\n",
                median(largeParseTimes) / 1e6, recordsLarge / 1e6);
    std::printf("ratio 10000 / 5000: %.2fx (target <= 2.20x): %s\n", growth,
                growthMet ? "met" : "NOT met");
    // for reading the growth: the allocator frees a larger document more than twice as slowly
    std::printf("for comparison, QJsonDocument::fromJson with the document freed, 10000 / 5000: "
                "%.2fx\n",
                double(median(largeFreedTimes)) / double(median(freedTimes)));
    return 0;
}

#include "bench_jsongadget.moc"
