// Cost of merging a broker's workplace list into a server on a refresh in which one record
// changed. Target: 10,000 workplaces cost at most 2.2 times what 5,000 cost (the merge is
// linear in the list, never quadratic).

#include "server.h"
#include "workplacedata.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const double Target = 2.2;

QList<WorkplaceData> makeList(int count)
{
    QList<WorkplaceData> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        WorkplaceData data;
        data.id = QStringLiteral("workplace-%1").arg(i);
        data.name = QStringLiteral("Workplace %1").arg(i);
        data.imgUrl = QStringLiteral("/img/%1.png").arg(i);
        data.inUse = i % 3 == 0;
        data.group = WorkplaceGroup(QStringLiteral("group-%1").arg(i % 20),
                                    QStringLiteral("Group %1").arg(i % 20), i % 20, QString(),
                                    QString(), QString());
        data.transports = {
            WorkplaceTransport(QStringLiteral("rdp"), QStringLiteral("RDP"), QStringLiteral("rdp")),
            WorkplaceTransport(QStringLiteral("spice"), QStringLiteral("SPICE"),
                               QStringLiteral("spice"))};
        list.append(data);
    }
    return list;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A server holding `count` workplaces, and the list it was last given.
struct Fixture
{
    explicit Fixture(int count)
        : server(QStringLiteral("bench"), QStringLiteral("broker.example"), false)
        , list(makeList(count))
    {
        server.setWorkplaces(list);
    }

    double mergeOnce(int round)
    {
        // every round really changes one record, so the merge does its full work
        list[list.size() / 2].comments = QStringLiteral("round %1").arg(round);
        QElapsedTimer timer;
        timer.start();
        server.setWorkplaces(list);
        return timer.nsecsElapsed() / 1e6;
    }

    Server server;
    QList<WorkplaceData> list;
};

double measure(int count)
{
    Fixture fixture(count);
    for (int round = 0; round < 3; ++round) // warm-up
        fixture.mergeOnce(round);
    std::vector<double> times;
    for (int round = 3; round < 34; ++round)
        times.push_back(fixture.mergeOnce(round));
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // each size on its own, as a client holds one broker's list at a time
    const double smallMs = measure(5000);
    const double largeMs = measure(10000);
    const double ratio = largeMs / smallMs;
    std::printf("merge, 5,000 workplaces:  %.3f ms\n", smallMs);
    std::printf("merge, 10,000 workplaces: %.3f ms\n", largeMs);
    std::printf("ratio 10,000/5,000:       %.2f (target <= %.1f): %s\n", ratio, Target,
                ratio <= Target ? "met" : "NOT met");
    return 0;
}
