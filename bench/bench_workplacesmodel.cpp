// Cost of the workplaces table with many workplaces, at 5,000 against 500, each measured in this
// run:
//   - attaching the server's list to the model (WorkplacesModel::setWorkplaces): at most 12x;
//   - a change storm, every workplace changing one status flag once: at most 12x;
//   - the filter switched All -> group -> Favorites -> All on the proxy, without a view, sorted
//     by name: at most 15x.
// The model finds a workplace's row without searching the list, and each filter switch is one
// layout change, so none of these grows with the square of the rows.

#include "server.h"
#include "workplace.h"
#include "workplacesmodel.h"
#include "workplacessortfilterproxymodel.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const double ModelTarget = 12.0;
const double StormTarget = 12.0;
const double FilterTarget = 15.0;

WorkplaceGroup groupOf(int i)
{
    return WorkplaceGroup(QStringLiteral("group-%1").arg(i % 20),
                          QStringLiteral("Group %1").arg(i % 20), i % 20, QString(), QString(),
                          QString());
}

QList<WorkplaceData> makeList(int count)
{
    QList<WorkplaceData> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        WorkplaceData data;
        data.id = QStringLiteral("workplace-%1").arg(i);
        data.name = QStringLiteral("Workplace %1").arg((i * 7919) % count);
        data.group = groupOf(i);
        data.transports = {WorkplaceTransport("rdp", "RDP", "RDPTransport"),
                           WorkplaceTransport("spice", "SPICE", "SPICETransport")};
        data.helpUrl = QStringLiteral("https://help.example/%1").arg(i % 50);
        list.append(data);
    }
    return list;
}

// The fastest round: on a shared machine the others measure the neighbours as well.
double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

// Each measured step starts with cold processor caches, as the real ones do (a list arrives
// after a login, a filter is switched now and then): otherwise the 500 workplaces stay in the
// caches from round to round and the 5,000, which cannot, are measured against a warm baseline.
void flushCaches()
{
    static std::vector<char> buffer(64 * 1024 * 1024);
    static char sum = 0;
    for (size_t i = 0; i < buffer.size(); i += 64) {
        buffer[i] = char(buffer[i] + 1);
        sum = char(sum + buffer[i]);
    }
}

double timed(const std::function<void()> &work)
{
    flushCaches();
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// One server with its table, so that the two sizes can be measured in turns: a busy machine
// then slows both alike.
struct Fixture
{
    explicit Fixture(int count)
        : server(QStringLiteral("bench"), QStringLiteral("broker.example"), false)
    {
        server.setWorkplaces(makeList(count));
        const QList<Workplace *> &workplaces = server.getWorkplaces();
        for (int i = 0; i < workplaces.size(); i += 2)
            workplaces.at(i)->setFavorite(true);
    }

    double attach()
    {
        model.setWorkplaces(nullptr);
        return timed([this] { model.setWorkplaces(&server.getWorkplaces()); });
    }

    double storm(bool inUse)
    {
        return timed([this, inUse] {
            for (Workplace *workplace : server.getWorkplaces())
                workplace->setInUse(inUse);
        });
    }

    void showThroughProxy()
    {
        proxy.setSourceModel(&model);
        proxy.setSortRole(WorkplacesModel::WorkplaceSortRole);
        proxy.setDynamicSortFilter(true);
        proxy.sort(WorkplacesModel::ColumnName);
        proxy.setFilterAll();
        proxy.rowCount();
    }

    // a view asks for the rows after each switch; the proxy filters only then
    double switchFilters()
    {
        return timed([this] {
            proxy.setFilterGroup(groupOf(3));
            proxy.rowCount();
            proxy.setFilterFavorites();
            proxy.rowCount();
            proxy.setFilterAll();
            proxy.rowCount();
        });
    }

    Server server;
    WorkplacesModel model;
    WorkplacesSortFilterProxyModel proxy;
};

void report(const char *what, double small, double large, double target)
{
    const double ratio = large / small;
    std::printf("%s: 500: %.3f ms, 5,000: %.3f ms, ratio %.2f (target <= %.0f): %s\n", what, small,
                large, ratio, target, ratio <= target ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Fixture small(500);
    Fixture large(5000);
    const int rounds = 25;
    std::vector<double> attach[2], storm[2], filter[2];
    for (int round = 0; round < rounds; ++round) {
        attach[0].push_back(small.attach());
        attach[1].push_back(large.attach());
    }
    for (int round = 0; round < rounds; ++round) {
        storm[0].push_back(small.storm(round % 2 == 0));
        storm[1].push_back(large.storm(round % 2 == 0));
    }
    small.showThroughProxy();
    large.showThroughProxy();
    for (int round = 0; round < rounds; ++round) {
        filter[0].push_back(small.switchFilters());
        filter[1].push_back(large.switchFilters());
    }
    if (large.proxy.rowCount() != 5000) {
        std::fprintf(stderr, "the proxy shows %d of 5000 rows\n", large.proxy.rowCount());
        return 1;
    }
    report("WorkplacesModel::setWorkplaces", fastest(attach[0]), fastest(attach[1]), ModelTarget);
    report("change storm, one status flag each", fastest(storm[0]), fastest(storm[1]), StormTarget);
    report("filter All -> group -> Favorites -> All", fastest(filter[0]), fastest(filter[1]),
           FilterTarget);
    return 0;
}
