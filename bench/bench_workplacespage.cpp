// The workplaces page with many workplaces, at 5,000 against 500, each measured in this run:
//   - showing a server's page, from setServer to the first paint, in tile view and in table
//     view: at most 3x;
//   - the group filter switched All -> group -> Favorites -> All, with a paint after each: 3x;
//   - changing the sort column: 3x;
//   - switching the view mode: 3x;
//   - scrolling the tiles by one viewport height and painting: at most 1.5x;
//   - a refresh in which every workplace changes one status flag, and one that adds all the
//     workplaces to the shown server: at most 15x each.
// The page builds tiles only for the rows near the screen and rebuilds its group list once per
// event-loop turn, so opening, filtering and scrolling do not grow with the rows.

#include "server.h"
#include "settings.h"
#include "workplace.h"
#include "workplaceswidget.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const double ViewTarget = 3.0;
const double ScrollTarget = 1.5;
const double RefreshTarget = 15.0;

QList<WorkplaceData> makeList(int count, bool inUse = false)
{
    QList<WorkplaceData> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        WorkplaceData data;
        data.id = QStringLiteral("workplace-%1").arg(i);
        data.name = QStringLiteral("Workplace %1").arg((i * 7919) % count);
        data.group = WorkplaceGroup(QStringLiteral("group-%1").arg(i % 4),
                                    QStringLiteral("Group %1").arg(i % 4), i % 4, QString(),
                                    QString(), QString());
        data.inUse = inUse;
        data.transports = {WorkplaceTransport("rdp", "RDP", "RDPTransport")};
        list.append(data);
    }
    return list;
}

double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

// Queued work (the tiles near the screen, the group list) and a paint, as the first frame.
void settleAndPaint(QWidget *page)
{
    QCoreApplication::processEvents();
    page->repaint();
}

double timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

struct Fixture
{
    explicit Fixture(int count)
        : count(count)
        , server(QStringLiteral("bench-%1").arg(count), QStringLiteral("broker.example"), false)
    {
        server.setWorkplaces(makeList(count));
        const QList<Workplace *> &workplaces = server.getWorkplaces();
        for (int i = 0; i < workplaces.size(); i += 2)
            workplaces.at(i)->setFavorite(true);
        page.resize(1000, 700);
        page.show();
        settleAndPaint(&page);
        combo = page.findChild<QComboBox *>(QStringLiteral("workGroupCombobox"));
        tiles = page.findChild<QListView *>(QStringLiteral("listView"));
        table = page.findChild<QTreeView *>(QStringLiteral("treeView"));
    }

    double show(WorkplacesWidget::ViewMode mode)
    {
        page.setServer(nullptr);
        page.setViewMode(mode);
        settleAndPaint(&page);
        return timed([this] {
            page.setServer(&server);
            settleAndPaint(&page);
        });
    }

    double filters()
    {
        return timed([this] {
            for (int index : {3, 1, 0}) {
                combo->setCurrentIndex(index);
                settleAndPaint(&page);
            }
        });
    }

    double sortColumn(int column)
    {
        return timed([this, column] {
            table->sortByColumn(column, Qt::AscendingOrder);
            settleAndPaint(&page);
        });
    }

    double viewMode(WorkplacesWidget::ViewMode mode)
    {
        return timed([this, mode] {
            page.setViewMode(mode);
            settleAndPaint(&page);
        });
    }

    double scroll()
    {
        QScrollBar *bar = tiles->verticalScrollBar();
        const int step = tiles->viewport()->height();
        const int target = bar->value() + step > bar->maximum() ? 0 : bar->value() + step;
        return timed([this, bar, target] {
            bar->setValue(target);
            settleAndPaint(&page);
        });
    }

    double refresh(const QList<WorkplaceData> &list)
    {
        return timed([this, &list] {
            server.setWorkplaces(list);
            settleAndPaint(&page);
        });
    }

    int count;
    Server server;
    WorkplacesWidget page;
    QComboBox *combo = nullptr;
    QListView *tiles = nullptr;
    QTreeView *table = nullptr;
};

bool report(const char *what, const std::vector<double> (&values)[2], double target)
{
    const double small = fastest(values[0]);
    const double large = fastest(values[1]);
    const double ratio = large / small;
    std::printf("%s: 500: %.3f ms, 5,000: %.3f ms, ratio %.2f (target <= %.1f): %s\n", what, small,
                large, ratio, target, ratio <= target ? "met" : "NOT met");
    return ratio <= target;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The view mode is a setting: written to a folder of this run only.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);

    Fixture small(500);
    Fixture large(5000);
    Fixture *both[2] = {&small, &large};
    const int rounds = 7;
    std::vector<double> showTiles[2], showTable[2], filter[2], sort[2], mode[2], scroll[2],
        flags[2], adds[2];
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            Fixture *f = both[i];
            showTable[i].push_back(f->show(WorkplacesWidget::ViewModeList));
            sort[i].push_back(f->sortColumn(round % 2 ? 0 : 2));
            showTiles[i].push_back(f->show(WorkplacesWidget::ViewModeIcon));
            filter[i].push_back(f->filters());
            scroll[i].push_back(f->scroll());
            mode[i].push_back(f->viewMode(round % 2 ? WorkplacesWidget::ViewModeIcon
                                                    : WorkplacesWidget::ViewModeList));
            f->page.setViewMode(WorkplacesWidget::ViewModeIcon);
            flags[i].push_back(f->refresh(makeList(f->count, round % 2 == 0)));
            f->refresh({});
            adds[i].push_back(f->refresh(makeList(f->count, round % 2 == 0)));
        }
    }
    if (large.table->model()->rowCount() != 5000) {
        std::fprintf(stderr, "the page shows %d of 5000 rows\n", large.table->model()->rowCount());
        return 1;
    }
    bool met = true;
    met &= report("page shown, table view", showTable, ViewTarget);
    met &= report("page shown, tile view", showTiles, ViewTarget);
    met &= report("filter All -> group -> Favorites -> All", filter, ViewTarget);
    met &= report("sort column changed", sort, ViewTarget);
    met &= report("view mode switched", mode, ViewTarget);
    met &= report("tiles scrolled by one viewport", scroll, ScrollTarget);
    met &= report("refresh, one status flag each", flags, RefreshTarget);
    met &= report("refresh adding every workplace", adds, RefreshTarget);
    return met ? 0 : 2;
}
