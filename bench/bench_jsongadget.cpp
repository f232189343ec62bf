// Parsing a broker's workplace list into payload records, against the cost of the JSON parse
// alone on the same bytes. Targets: at most 3x the parse alone for 5,000 workplaces, and 10,000
// workplaces at most 2.2x the time of 5,000.

#include "jsongadget.h"
#include "payloadconverters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

class BenchPayload_transport : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString type MEMBER type)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("type")}; }

    QString id;
    QString name;
    QString type;
};
Q_DECLARE_METATYPE(BenchPayload_transport)

class BenchPayload_group : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int priority MEMBER priority)
    Q_PROPERTY(QString comments MEMBER comments)
    Q_PROPERTY(QString img_url MEMBER img_url)
    Q_PROPERTY(QString img_id MEMBER img_id)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        return {QStringLiteral("img_url"), QStringLiteral("comments"), QStringLiteral("img_id")};
    }

    int priority = 0;
    QString comments;
    QString img_url;
    QString img_id;
    QString id;
    QString name;
};
Q_DECLARE_METATYPE(BenchPayload_group)

class BenchPayload_workplace : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(bool maintenance MEMBER maintenance)
    Q_PROPERTY(QString comments MEMBER comments)
    Q_PROPERTY(QString img_url MEMBER img_url)
    Q_PROPERTY(QString to_be_replaced_text MEMBER to_be_replaced_text)
    Q_PROPERTY(bool in_use MEMBER in_use)
    Q_PROPERTY(bool viewer_connected MEMBER viewer_connected)
    Q_PROPERTY(QList<BenchPayload_transport> transports MEMBER transports)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString published_name MEMBER published_name)
    Q_PROPERTY(BenchPayload_group group MEMBER group)
    Q_PROPERTY(bool to_be_replaced MEMBER to_be_replaced)
    Q_PROPERTY(QString help_url MEMBER help_url)
    Q_PROPERTY(QString img_id MEMBER img_id)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(bool autorun MEMBER autorun)
    Q_PROPERTY(bool allowed_show_pool MEMBER allowed_show_pool)
    Q_PROPERTY(QString text_error MEMBER text_error)
    Q_PROPERTY(bool workplace_restart_allowed MEMBER workplace_restart_allowed)
    Q_PROPERTY(QString api_version MEMBER api_version)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        return {QStringLiteral("maintenance"),
                QStringLiteral("comments"),
                QStringLiteral("img_url"),
                QStringLiteral("to_be_replaced_text"),
                QStringLiteral("in_use"),
                QStringLiteral("transports"),
                QStringLiteral("to_be_replaced"),
                QStringLiteral("help_url"),
                QStringLiteral("img_id"),
                QStringLiteral("autorun"),
                QStringLiteral("published_name"),
                QStringLiteral("viewer_connected"),
                QStringLiteral("allowed_show_pool"),
                QStringLiteral("text_error"),
                QStringLiteral("workplace_restart_allowed"),
                QStringLiteral("api_version")};
    }

    bool maintenance = false;
    QString comments;
    QString img_url;
    QString to_be_replaced_text;
    bool in_use = false;
    bool viewer_connected = false;
    QList<BenchPayload_transport> transports;
    QString name;
    QString published_name;
    BenchPayload_group group;
    bool to_be_replaced = false;
    QString help_url;
    QString img_id;
    QString id;
    bool autorun = false;
    bool allowed_show_pool = true;
    QString text_error;
    bool workplace_restart_allowed = false;
    QString api_version;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(BenchPayload_transport)
    SLVN_PAYLOAD_CONVERTERS(BenchPayload_group)
};
Q_DECLARE_METATYPE(BenchPayload_workplace)

class BenchPayload_list : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QList<BenchPayload_workplace> result MEMBER result)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QString arrayProperty() const override { return QStringLiteral("result"); }

    QList<BenchPayload_workplace> result;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(BenchPayload_workplace)
};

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
                    + n
                    + "\",\"img_url\":\"/api/images/" + n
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
    BenchPayload_list list;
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
