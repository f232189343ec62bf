// The workplaces page with many workplaces, at 5,000 against 500, each measured in this run:
//   - showing a server's page, from setServer to the first paint, in tile view and in table
//     view: at most 3x;
//   - the group filter switched All -> group -> Favorites -> All, with a paint after each: 3x;
//   - changing the sort column: 3x;
//   - switching the view mode: 3x;
//   - scrolling the tiles by one viewport height and painting: at most 1.5x;
//   - a refresh in which every workplace changes one status flag, and one that adds all the
//     workplaces to the shown server: at most 15x each;
//   - with every picture on disk, scrolling through all 5,000 tiles sends no request to the
//     broker (a listener on 127.0.0.1 that counts its connections stands in for it; a few
//     pictures that are not on disk show that it would have seen them).
// The page builds tiles only for the rows near the screen and rebuilds its group list once per
// event-loop turn, so opening, filtering and scrolling do not grow with the rows.

#include "networkimagescache.h"
#include "server.h"
#include "settings.h"
#include "workplace.h"
#include "workplacelists.h"
#include "workplacesmodel.h"
#include "workplaceswidget.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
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

// Counts the connections that reach it: the broker of the picture check.
class CountingBroker
{
public:
    bool listen()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }

    QTcpServer server;
    int connections = 0;
};

void pumpEvents(int ms, const std::function<bool()> &done = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && !(done && done())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

Server *pictureServer(const QString &id, quint16 port, int count, const QString &pictureBase)
{
    auto *server = new Server(id, QStringLiteral("127.0.0.1"), false);
    server->setScheme(QStringLiteral("http"));
    server->setPort(port);
    WorkplaceLists::Options options;
    options.count = count;
    options.groups = 4;
    options.states = true;
    options.pictureBase = pictureBase;
    server->setWorkplaces(WorkplaceLists::make(options));
    return server;
}

// Scrolls the tile view from the top to the end, one viewport height at a time, and returns how
// many rows had their tile while they met the viewport.
int scrollThroughTiles(QWidget *page, QListView *tiles)
{
    QAbstractItemModel *model = tiles->model();
    std::vector<bool> seen(model->rowCount(), false);
    QScrollBar *bar = tiles->verticalScrollBar();
    bar->setValue(0);
    settleAndPaint(page);
    for (;;) {
        const QRect viewport = tiles->viewport()->rect();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (!seen[row] && tiles->visualRect(index).intersects(viewport)
                && tiles->indexWidget(index))
                seen[row] = true;
        }
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() + tiles->viewport()->height());
        settleAndPaint(page);
    }
    return int(std::count(seen.begin(), seen.end(), true));
}

// With every picture on disk, scrolling through all the tiles sends the broker no request.
bool picturesFromDisk(int count)
{
    CountingBroker broker;
    if (!broker.listen()) {
        std::printf("tiles scrolled with every picture on disk: cannot listen on 127.0.0.1: NOT "
                    "met\n");
        return false;
    }
    const quint16 port = broker.server.serverPort();
    std::unique_ptr<Server> server(
        pictureServer(QStringLiteral("pictures"), port, count, QStringLiteral("/img")));
    NetworkImagesCache *cache = NetworkImagesCache::getInstance();
    QByteArray png;
    {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(QColor(40, 120, 200));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    for (Workplace *workplace : server->getWorkplaces()) {
        const QString file = cache->urlToFile(workplace->getFullImgUrl());
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return false;
        }
    }

    WorkplacesWidget page;
    page.setViewMode(WorkplacesWidget::ViewModeIcon);
    page.resize(1000, 700);
    page.show();
    page.setServer(server.get());
    settleAndPaint(&page);
    auto *tiles = page.findChild<QListView *>(QStringLiteral("listView"));
    const int shown = scrollThroughTiles(&page, tiles);
    // a request would reach the listener only once the event loop has run
    pumpEvents(1000);
    const int requests = broker.connections;

    // The same page with pictures that are not on disk: the listener does see their requests.
    const int missing = 30;
    std::unique_ptr<Server> control(pictureServer(QStringLiteral("pictures-missing"), port, missing,
                                                  QStringLiteral("/missing")));
    page.setServer(control.get());
    settleAndPaint(&page);
    pumpEvents(5000, [&broker, requests] { return broker.connections > requests; });
    const int controlRequests = broker.connections - requests;
    page.setServer(nullptr);

    const bool met = shown == count && requests == 0 && controlRequests > 0;
    std::printf("tiles scrolled through with every picture on disk: %d of %d tiles shown, %d "
                "requests at the broker (target 0; %d pictures not on disk gave %d): %s\n",
                shown, count, requests, missing, controlRequests, met ? "met" : "NOT met");
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The view mode is a setting and the pictures a cache: written to folders of this run only.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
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
            // the page shows its rows by name: another column each round, so that every round sorts
            sort[i].push_back(f->sortColumn(round % 2 ? WorkplacesModel::ColumnGroup
                                                      : WorkplacesModel::ColumnStatus));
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
    met &= picturesFromDisk(large.count);
    return met ? 0 : 2;
}
