/*
 * Drives the workplaces page with input events and checks three sides of it: the widgets, the
 * requests the loopback broker recorded and the client's log. Most tests script the broker's
 * answer, call show() to put a list on the page, act, and then wait with the QTRY macros, because
 * replies, animations and deletions arrive through the event loop. The broker, its server and the
 * window are new for each data row, while the settings file, the picture cache folder and the
 * style are shared by the run. The window shows the fixture's server, so it is built after the
 * fixture and destroyed before it.
 */
#include "workplaceswidget.h"

#include "clientlanguages.h"
#include "clientmainwindow.h"
#include "connectfixture.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "displaytext.h"
#include "localization.h"
#include "networkimagescache.h"
#include "networkrequest.h"
#include "screenshot.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "settings.h"
#include "settingsfile.h"
#include "style.h"
#include "styles.h"
#include "taskrequestworkplaces.h"
#include "taskworkplaceconnect.h"
#include "tooltipprobe.h"
#include "workplace.h"
#include "workplaceconnection.h"
#include "workplaceitemwidget.h"
#include "workplacelists.h"
#include "workplacesmodel.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <memory>

// The workplaces page inside the real main window, against the loopback broker: a logged-in
// server whose workplaces come from the shared list generator, opened, filtered and refreshed
// with real mouse and key events on the page's widgets.

namespace {

// Gives the smallest workplace the tests open: no group, and one transport. The name is derived
// from the id, so record("wp-a") is shown as "Desk wp-a", the text the log check in
// inactiveWorkplaceOpensNothing() expects. Sorting by name therefore also sorts by id.
WorkplaceData record(const QString &id, bool inUse = false)
{
    WorkplaceData data;
    data.id = id;
    data.name = QStringLiteral("Desk ") + id;
    data.inUse = inUse;
    data.transports = {WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("RDP"),
                                          QStringLiteral("RDPTransport"))};
    return data;
}

// A user's double click: press, release, the double click and its release.
void doubleClick(QWidget *viewport, const QPoint &position)
{
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, position);
    // The event is built and sent directly, so the result does not depend on the system's double
    // click interval. It goes to the viewport, where an item view takes its mouse events, and its
    // position is in viewport coordinates, the same ones visualRect() returns.
    QMouseEvent twice(QEvent::MouseButtonDblClick, position, viewport->mapToGlobal(position),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &twice);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, position);
}

// Counts the objects made as children of a watched object.
class ChildCounter : public QObject
{
public:
    // Counting starts here, so a child made before the counter exists is not included. The watched
    // object is not owned, and Qt drops the filter by itself when the counter is destroyed.
    explicit ChildCounter(QObject *watched) { watched->installEventFilter(this); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends ChildAdded for direct children only, while the child may still be under
        // construction, so its type cannot be checked here. The count covers children of every
        // type: a test that expects 1 also states that nothing else was added to the watched
        // object meanwhile.
        if (event->type() == QEvent::ChildAdded)
            ++count;
        // Returning false lets the event go on to the watched object, which then behaves as if it
        // had no filter.
        return false;
    }

    int count = 0;
};

} // namespace

// QtTest runs init() and cleanup() around each data row and not just around each function, so rows
// cannot see each other's server or window. What lives longer, such as the stored view mode, the
// style and roamingAtEnable, has to be put back by hand in those two methods.
class TestWorkplacesWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void viewMode_data();
    void viewMode();
    void opening_data();
    void opening();
    void inactiveWorkplaceOpensNothing();
    void onlyTheNameCellCounts();
    void restartHiddenInMaintenance();
    void replacedDelegatesAreDeleted();
    void groupFilterFollowsTheGroupId();
    void refresh();
    void refreshFailureShowsAfterTheHalfTurn();
    void listPastItsBoundsIsShown();
    void serverAddress_data();
    void serverAddress();
    void brokerMarkupInToolTips();
    void brokerMarkupInRefreshError();
    void longBrokerTextsAreCut_data();
    void longBrokerTextsAreCut();
    void tilesOnlyNearTheScreen();
    void sortMenuFollowsTheHeader();
    void tableRowsShowTheirWholeCells();
    void unusableFirstRowLooksUnusable_data();
    void unusableFirstRowLooksUnusable();
    void secretsStayOutOfTheLog();
    void screenshots();
    void everyPictureExistsInBothThemes();
    void serverDestroyedWhileShown();
    void groupsRebuiltOncePerRefresh_data();
    void groupsRebuiltOncePerRefresh();

private:
    void show(const QList<WorkplaceData> &records);
    // The index belongs to the model the table shows, after sorting and filtering, so its row() is
    // the position on screen. It is invalid when the workplace is absent or filtered out.
    QModelIndex row(const QString &id, int column = 0) const;
    // "<workplace> <transport>" of every enable request, in order.
    QStringList enables() const;
    bool listsEqualTiles() const;

    // The folder is removed with the test object. It is declared first and so destroyed last,
    // after the window and the fixture.
    QTemporaryDir pictureCache;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<ConnectFixture> fixture;
    // Declared after the fixture, so that the window is also destroyed first if the test object
    // goes away without cleanup().
    std::unique_ptr<ClientMainWindow> window;
    // This and the three view pointers below belong to the window and are valid only as long as it
    // is. A test that replaces the window must look up again each of them that it uses, as
    // viewMode() and longBrokerTextsAreCut() do.
    WorkplacesWidget *page = nullptr;
    QTreeView *table = nullptr;
    QListView *tiles = nullptr;
    QComboBox *groups = nullptr;
    // The flag each connection was started with, in the order of the enable requests.
    QList<bool> roamingAtEnable;
};

void TestWorkplacesWidget::initTestCase()
{
    // Pictures are kept for good: each run starts with a cache folder of its own.
    QVERIFY(pictureCache.isValid());
    // On Linux, Qt takes the user's cache location from this variable. It is set before the first
    // fixture and window exist, so no picture can land in the real cache or be found there from an
    // earlier run.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(pictureCache.path()));
    settings = std::make_unique<SettingsFile>();
    QVERIFY(settings->isValid());
    QVERIFY(useClientLanguagesAndLightTheme());
}

// The order matters: the broker's answers and the request handler are in place before a window
// exists, and the view mode is stored before the window that reads it is built. A failed check in
// here makes QtTest skip the test function itself, but cleanup() still runs.
void TestWorkplacesWidget::init()
{
    fixture.reset(new ConnectFixture(QStringLiteral("7.0")));
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    // The asynchronous form is answered with 404, so the plain enable request is the one that
    // yields a ticket. That is the request which enables() and the handler below recognise by
    // "/enable/" in the path.
    fixture->profile->answer(SelvarineRestApi::EnableAsync, TestReply::withStatus(404));
    fixture->profile->answer(SelvarineRestApi::Enable,
                             TestReply::json(R"({"ticket":"T-1","scrambler":"S-1"})"));
    // The test object lives through all rows, so flags of an earlier row would otherwise be
    // counted in this one.
    roamingAtEnable.clear();
    Server *server = fixture->server;
    // Each connection ends as soon as it asks for its pre-connection information: the page's
    // part ends with the handover.
    QObject::connect(&fixture->broker, &TestBroker::requestReceived, server,
                     [this, server](const TestRequest &request) {
                         // The handler runs for every request the broker receives; only these two
                         // kinds matter. The server is the context object of the connection, so
                         // the handler is no longer called once the server is deleted.
                         const bool enable = request.path.contains("/enable/");
                         const bool preconnect = request.path.contains("/preconnectionInfo/");
                         for (Workplace *w : server->getWorkplaces()) {
                             const QPointer<TaskWorkplaceConnect> task =
                                 w->getConnection()->getTaskWorkplaceConnect();
                             // Workplaces without a running connection are passed over. Each
                             // running one adds a flag on an enable request, so the number of
                             // flags equals the number of enable requests only while connections
                             // run one at a time. opening() checks that the two numbers agree.
                             if (!task || !task->isRunning())
                                 continue;
                             if (enable)
                                 roamingAtEnable.append(task->getFlag());
                             // The task is not ended inside the broker's signal but on the next
                             // turn of the event loop. It may have finished or been deleted by
                             // then, which is why the QPointer is copied into the lambda and
                             // tested again there.
                             if (preconnect)
                                 QTimer::singleShot(0, server, [task] {
                                     if (task && task->isRunning())
                                         task->terminate(TaskWorkplaceConnect::Cancelled);
                                 });
                         }
                     });
    // The settings outlive the row, so a mode stored by an earlier test would decide which view
    // the new window starts with. 0 gives the table, which most tests here click on.
    Settings::getInstance()->setWorkplacesViewMode(0);
    window = std::make_unique<ClientMainWindow>();
    page = window->findChild<WorkplacesWidget *>();
    QVERIFY(page);
    table = page->findChild<QTreeView *>(QStringLiteral("treeView"));
    tiles = page->findChild<QListView *>(QStringLiteral("listView"));
    groups = page->findChild<QComboBox *>(QStringLiteral("workGroupCombobox"));
    // The widgets are found by object name, and findChild() returns null for a name that does not
    // exist. Stopping here gives a clear failure in place of a crash in the test that follows.
    QVERIFY(table && tiles && groups);
    window->resize(900, 700);
    window->show();
    window->activateWindow();
    // setFocus() gives a widget the keyboard focus only in the active window, and several tests
    // press F5 right after it.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

// Runs after failed rows too, when anything may still be open. Dialogs are closed first, then the
// window goes, then the broker and the server it was showing. A test may already have destroyed
// the window itself; resetting an empty pointer does nothing.
void TestWorkplacesWidget::cleanup()
{
    for (Dialog *dialog : DialogDriver::findAll("Dialog"))
        dialog->reject();
    window.reset();
    page = nullptr;
    fixture.reset();
    // The style is global to the process: a row that ended in the dark theme would pass it on to
    // the next one.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

// Puts a list on the page without a request for it. The same records go to the server object and
// into the broker's answer, so a later refresh brings back what is already shown unless the test
// sets another answer first.
void TestWorkplacesWidget::show(const QList<WorkplaceData> &records)
{
    fixture->server->setWorkplaces(records);
    fixture->profile->answer(SelvarineRestApi::Workplaces,
                             TestReply::json(WorkplaceLists::json(records)));
    window->switchToServer(fixture->server);
    QCOMPARE(page->getServer(), fixture->server);
    // Whatever was asked during the switch is forgotten, so the request counts in the tests start
    // at zero and cover only the action under test.
    fixture->broker.clearRequests();
}

// Searches the rows by the id of the workplace behind them and not by the shown name, which may be
// cut or shared. The table must have a model, so a server must be on the page. The role is asked
// for in the wanted column, and the index returned is for that column.
QModelIndex TestWorkplacesWidget::row(const QString &id, int column) const
{
    QAbstractItemModel *model = table->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r, column);
        const auto workplace =
            index.data(WorkplacesModel::WorkplacePointerRole).value<QPointer<Workplace>>();
        // The model hands out a QPointer, which reads as null when the workplace has been deleted,
        // so such a row is skipped.
        if (workplace && workplace->getId() == id)
            return index;
    }
    return QModelIndex();
}

// Each entry is the workplace id alone: the path segment that follows "/enable/". A path ending in
// "/enable/wp-a/tr-1" gives "wp-a". Repeated requests stay in the list, so a workplace enabled
// twice shows up twice.
QStringList TestWorkplacesWidget::enables() const
{
    QStringList found;
    for (const TestRequest &request : fixture->broker.requests()) {
        const QString path = QString::fromUtf8(request.path);
        const int at = path.indexOf(QLatin1String("/enable/"));
        // "/enable/" is 8 characters long, so at + 8 is where the id begins, and section() cuts at
        // the next slash.
        if (at >= 0)
            found.append(path.mid(at + 8).section(QLatin1Char('/'), 0, 0));
    }
    return found;
}

void TestWorkplacesWidget::viewMode_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("tilesShown");
    QTest::newRow("table") << 0 << false;
    QTest::newRow("tiles") << 1 << true;
    // 7 is not a known mode. It must fall back to the table and stay stored as it is until the
    // user chooses a mode.
    QTest::newRow("unknown value") << 7 << false;
}

void TestWorkplacesWidget::viewMode()
{
    QFETCH(int, stored);
    QFETCH(bool, tilesShown);
    // The window made by init() has already read mode 0, so it is replaced by one built after the
    // row's value is stored.
    window.reset();
    Settings::getInstance()->setWorkplacesViewMode(stored);
    window = std::make_unique<ClientMainWindow>();
    page = window->findChild<WorkplacesWidget *>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    show(WorkplaceLists::make({}));
    tiles = page->findChild<QListView *>(QStringLiteral("listView"));
    table = page->findChild<QTreeView *>(QStringLiteral("treeView"));
    QCOMPARE(tiles->isVisible(), tilesShown);
    QCOMPARE(table->isVisible(), !tilesShown);

    // The mode already shown writes nothing.
    auto *current =
        page->findChild<QToolButton *>(tilesShown ? "viewModeIconButton" : "viewModeListButton");
    // With 7 stored, the list button is the checked one. Clicking it leaves 7 in the settings,
    // which shows that the fallback is not written back. The click on the other button further
    // down then stores 1.
    QVERIFY(current->isChecked());
    QTest::mouseClick(current, Qt::LeftButton);
    QCOMPARE(Settings::getInstance()->getWorkplacesViewMode(), stored);

    auto *other =
        page->findChild<QToolButton *>(tilesShown ? "viewModeListButton" : "viewModeIconButton");
    QTest::mouseClick(other, Qt::LeftButton);
    QCOMPARE(tiles->isVisible(), !tilesShown);
    QCOMPARE(Settings::getInstance()->getWorkplacesViewMode(), tilesShown ? 0 : 1);
    // Reads the line from the settings file itself, so a value that was changed only in memory
    // would not pass.
    QCOMPARE(settings->line(Settings::mainWindowGroup(), QStringLiteral("WorkplacesViewMode")),
             QStringLiteral("WorkplacesViewMode=%1").arg(tilesShown ? 0 : 1));
}

void TestWorkplacesWidget::opening_data()
{
    QTest::addColumn<int>("roaming");
    QTest::addColumn<int>("reconnect");
    // in use: wp-a (the one opened), wp-b, wp-c
    QTest::addColumn<QList<bool>>("inUse");
    QTest::addColumn<bool>("refreshFirst");
    QTest::addColumn<QStringList>("expectedEnables");
    QTest::addColumn<bool>("expectedRoaming");

    // The rows spell out the roaming rule. With bit 0x2 or 0x4 in the roaming value, the
    // workplaces in use are opened along with the chosen one, and the flag is true if at least one
    // of the three is in use. Reconnect bit 0x2 or 0x4 turns this off: roaming 6 with reconnect 4
    // opens wp-a alone, with the flag false. Bit 0x1 has no effect in either value.
    const QList<bool> others{false, true, true};
    const QList<bool> onlyOpened{true, false, false};
    const QList<bool> none{false, false, false};
    QTest::newRow("no roaming") << 0 << 0 << others << false << QStringList{"wp-a"} << false;
    QTest::newRow("roaming 0x2, others in use")
        << 2 << 0 << others << false << QStringList{"wp-a", "wp-b", "wp-c"} << true;
    QTest::newRow("roaming 0x4, refresh first")
        << 4 << 0 << others << true << QStringList{"wp-a", "wp-b", "wp-c"} << true;
    QTest::newRow("only the opened one roams")
        << 2 << 0 << onlyOpened << false << QStringList{"wp-a"} << true;
    QTest::newRow("nothing in use") << 2 << 0 << none << false << QStringList{"wp-a"} << false;
    QTest::newRow("reconnect 0x2") << 2 << 2 << others << false << QStringList{"wp-a"} << false;
    QTest::newRow("reconnect 0x4") << 6 << 4 << others << true << QStringList{"wp-a"} << false;
    QTest::newRow("other bits only") << 1 << 1 << others << false << QStringList{"wp-a"} << false;
}

void TestWorkplacesWidget::opening()
{
    QFETCH(int, roaming);
    QFETCH(int, reconnect);
    QFETCH(QList<bool>, inUse);
    QFETCH(bool, refreshFirst);
    QFETCH(QStringList, expectedEnables);
    QFETCH(bool, expectedRoaming);

    Server *server = fixture->server;
    // The session values are set before the list is shown and before the double click, which is
    // when the page decides what to open.
    server->setSessionRoaming(roaming);
    server->setSessionReconnect(reconnect);
    server->setRefreshResListOnResLaunch(refreshFirst);
    show({record("wp-a", inUse[0]), record("wp-b", inUse[1]), record("wp-c", inUse[2])});

    const QModelIndex name = row("wp-a");
    QVERIFY(name.isValid());
    const QRect cell = table->visualRect(name);
    doubleClick(table->viewport(), cell.center());

    QTRY_COMPARE_WITH_TIMEOUT(enables().size(), expectedEnables.size(), 15000);
    // The flags are gathered by the handler set up in init(), apart from the broker's own record
    // of requests, so they are waited for separately.
    QTRY_VERIFY(roamingAtEnable.size() == expectedEnables.size());
    QCOMPARE(enables(), expectedEnables);
    // The list request, when asked for, comes before the first enable request.
    const QList<TestRequest> lists = fixture->profile->requestsFor(SelvarineRestApi::Workplaces);
    // show() cleared the record, so a list request found here can only come from opening the
    // workplace.
    QCOMPARE(lists.size(), refreshFirst ? 1 : 0);
    if (refreshFirst) {
        QStringList order;
        for (const TestRequest &request : fixture->broker.requests())
            order << QString::fromUtf8(request.path);
        // indexOf() with a regular expression looks for an entry that matches as a whole, hence
        // the ".*" on both sides. If there were no enable request it would return -1 and the
        // comparison would fail as well.
        QVERIFY(order.indexOf(QString::fromUtf8(lists.first().path))
                < order.indexOf(QRegularExpression(QStringLiteral(".*/enable/.*"))));
    }
    for (bool flag : qAsConst(roamingAtEnable))
        QCOMPARE(flag, expectedRoaming);
}

// Gives one workplace all three reasons not to open. The log line must name them together, so a
// check that stopped at the first reason would fail.
void TestWorkplacesWidget::inactiveWorkplaceOpensNothing()
{
    WorkplaceData data = record("wp-a");
    data.maintenance = true;
    data.allowedShowPool = false;
    show({data});
    // This state is set on the live workplace after show(), since the other two come with the
    // record.
    fixture->server->getWorkplaceById("wp-a")->setStateChanging(true);
    doubleClick(table->viewport(), table->visualRect(row("wp-a")).center());
    QTRY_COMPARE(fixture->log->linesContaining("is not acitive").size(), 1);
    QVERIFY2(fixture->log->linesContaining("is not acitive")
                 .first()
                 .contains("[Desk wp-a] is not acitive [Not allowed show pool changing, State "
                           "changing, Maintenance]"),
             qPrintable(fixture->log->linesContaining("is not acitive").first()));
    // Checked only after the log line has appeared. Before that, a count of zero could simply mean
    // that the double click had not been handled yet. No request of any kind is allowed, not just
    // no enable request.
    QCOMPARE(fixture->broker.requests().size(), 0);
}

void TestWorkplacesWidget::onlyTheNameCellCounts()
{
    show({record("wp-a"), record("wp-b")});
    doubleClick(table->viewport(),
                table->visualRect(row("wp-a", WorkplacesModel::ColumnStatus)).center());
    QTest::mouseClick(table->viewport(), Qt::RightButton, Qt::NoModifier,
                      table->visualRect(row("wp-a", WorkplacesModel::ColumnStatus)).center());
    // QTest's right click brings mouse events only. The request for a menu is a separate event, so
    // it is sent by hand, here on another cell that is not the name.
    QContextMenuEvent outside(
        QContextMenuEvent::Mouse,
        table->visualRect(row("wp-b", WorkplacesModel::ColumnGroup)).center());
    QApplication::sendEvent(table->viewport(), &outside);
    // The page makes its context menu as a child of the table, which is where
    // restartHiddenInMaintenance() finds it, so finding none here means that no menu was made.
    QVERIFY(!table->findChild<QMenu *>());
    // The Name cell of the same row does open: the broker sees its enable request.
    doubleClick(table->viewport(), table->visualRect(row("wp-a")).center());
    QTRY_COMPARE_WITH_TIMEOUT(enables(), QStringList{"wp-a"}, 15000);
}

void TestWorkplacesWidget::restartHiddenInMaintenance()
{
    WorkplaceData data = record("wp-a");
    data.restartAllowed = true;
    data.maintenance = true;
    show({data});
    QContextMenuEvent request(QContextMenuEvent::Mouse, table->visualRect(row("wp-a")).center());
    QApplication::sendEvent(table->viewport(), &request);
    QMenu *menu = table->findChild<QMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    const QList<QAction *> actions = menu->actions();
    // Open is the first entry and Restart the third. The texts are checked next, so a change in
    // the order fails there and not in the state checks.
    QCOMPARE(actions.size(), 3);
    QAction *open = actions.at(0);
    QAction *restart = actions.at(2);
    QCOMPARE(open->text(), QStringLiteral("Open"));
    QCOMPARE(restart->text(), QStringLiteral("Restart"));
    QVERIFY(!open->isEnabled());
    QVERIFY(!restart->isVisible());
    QVERIFY(!restart->isEnabled());

    // The menu stays open while its workplace changes and must follow at once: these are plain
    // checks without waiting. Maintenance hides Restart altogether, while a withdrawn permission
    // only greys it out and leaves it visible.
    Workplace *workplace = fixture->server->getWorkplaceById("wp-a");
    workplace->setMaintenance(false);
    QVERIFY(open->isEnabled());
    QVERIFY(restart->isVisible());
    QVERIFY(restart->isEnabled());
    workplace->setRestartAllowed(false);
    QVERIFY(restart->isVisible());
    QVERIFY(!restart->isEnabled());

    // The menu goes with its workplace.
    QPointer<QMenu> guarded = menu;
    // The new list lacks wp-a, so that workplace goes away, and its open menu with it. The menu
    // may be deleted only when the event loop runs, hence the guarded pointer and the wait.
    fixture->server->setWorkplaces({record("wp-b")});
    QTRY_VERIFY(!guarded);
}

void TestWorkplacesWidget::replacedDelegatesAreDeleted()
{
    show({record("wp-a")});
    // An item view does not own its delegate, so replacing one does not delete the old one. The
    // guarded pointers turn null when the page has done so.
    QPointer<QAbstractItemDelegate> icon = tiles->itemDelegate();
    QPointer<QAbstractItemDelegate> list = table->itemDelegate();
    QVERIFY(icon && list);
    // Taking the server away and giving it back makes the page set up both views again, with new
    // delegates.
    window->switchToServer(nullptr);
    window->switchToServer(fixture->server);
    QVERIFY(tiles->itemDelegate() != icon.data());
    QVERIFY(table->itemDelegate() != list.data());
    QTRY_VERIFY(!icon);
    QTRY_VERIFY(!list);
    QVERIFY(tiles->itemDelegate() && table->itemDelegate());
}

void TestWorkplacesWidget::groupFilterFollowsTheGroupId()
{
    WorkplaceLists::Options options;
    // 12 workplaces spread over 3 groups leave 4 rows for each group. The combo box holds 5
    // entries: "All", "Favorites" and the 3 groups.
    options.count = 12;
    options.groups = 3;
    QList<WorkplaceData> records = WorkplaceLists::make(options);
    show(records);
    QCOMPARE(groups->count(), 5);
    QCOMPARE(groups->itemText(0), QStringLiteral("All"));
    QCOMPARE(groups->itemText(1), QStringLiteral("Favorites"));
    const int chosen = groups->findText(QStringLiteral("Group 2"));
    // The first two entries are fixed, so a group cannot stand before index 2. This also catches
    // the -1 findText() returns when the text is missing.
    QVERIFY(chosen >= 2);
    groups->setCurrentIndex(chosen);
    QCOMPARE(table->model()->rowCount(), 4);

    // A refresh that reorders the groups: "Group 2" now comes first.
    for (WorkplaceData &data : records) {
        // Only the sort position of the group changes, to -5; its id and name stay. A filter
        // remembered by index would now stand on a different group, while one remembered by id
        // moves to index 2 and still shows 4 rows.
        if (data.group.getId() == QLatin1String("grp-2"))
            data.group = WorkplaceGroup(QStringLiteral("grp-2"), QStringLiteral("Group 2"), -5,
                                        QString(), QString(), QString());
    }
    fixture->profile->answer(SelvarineRestApi::Workplaces,
                             TestReply::json(WorkplaceLists::json(records)));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F5);
    QTRY_COMPARE(groups->itemText(2), QStringLiteral("Group 2"));
    QTRY_COMPARE(groups->currentText(), QStringLiteral("Group 2"));
    QCOMPARE(groups->currentIndex(), 2);
    QCOMPARE(table->model()->rowCount(), 4);

    // Another server shows "All".
    window->switchToServer(nullptr);
    // It is the same server object, but coming back after none counts as a new start: the filter
    // is dropped and all 12 rows return.
    window->switchToServer(fixture->server);
    QCOMPARE(groups->currentIndex(), 0);
    QCOMPARE(table->model()->rowCount(), 12);
}

void TestWorkplacesWidget::refresh()
{
    show(WorkplaceLists::make({}));
    auto *button = page->findChild<QToolButton *>(QStringLiteral("reloadButton"));
    QCOMPARE(button->toolTip(), QStringLiteral("Refresh"));
    TestReply delayed = TestReply::json(WorkplaceLists::json(WorkplaceLists::make({})));
    // Without the delay the reply could arrive between two looks of QTRY_COMPARE, and the
    // "Refreshing" tooltip and the running animation would never be seen.
    delayed.delayMs = 1500;
    fixture->profile->answer(SelvarineRestApi::Workplaces, delayed);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F5);
    QTRY_COMPARE(button->toolTip(), QStringLiteral("Refreshing"));
    auto *animation = page->findChild<QTimeLine *>();
    QVERIFY(animation);
    QTRY_VERIFY(animation->state() == QTimeLine::Running);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->server->getConnection()->isUpdatingWorkplaces(), 10000);
    QTRY_COMPARE(button->toolTip(), QStringLiteral("Refresh"));
    // One key press must lead to exactly one list request.
    QCOMPARE(fixture->profile->requestsFor(SelvarineRestApi::Workplaces).size(), 1);
}

void TestWorkplacesWidget::listPastItsBoundsIsShown()
{
    show(WorkplaceLists::make({}));
    WorkplaceLists::Options options;
    // 50 workplaces more than the client accepts, and a first one with 1000 extra transports, so
    // both bounds are passed in a single reply.
    options.count = TaskRequestWorkplaces::MaxWorkplaces + 50;
    QList<WorkplaceData> listed = WorkplaceLists::make(options);
    for (int t = 0; t < 1000; ++t) {
        listed.first().transports.append(WorkplaceTransport(QStringLiteral("tr-x%1").arg(t),
                                                            QStringLiteral("RDP %1").arg(t),
                                                            QStringLiteral("RDPTransport")));
    }
    fixture->profile->answer(SelvarineRestApi::Workplaces,
                             TestReply::json(WorkplaceLists::json(listed)));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F5);

    // no tight limit: a list without bounds took minutes here
    QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), int(TaskRequestWorkplaces::MaxWorkplaces),
                              60000);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->server->getConnection()->isUpdatingWorkplaces(), 60000);
    // A call queued on the page runs only when the event loop gets its turn, so it shows that the
    // GUI thread is free again after taking in the list.
    bool answered = false;
    QTimer::singleShot(0, page, [&answered] { answered = true; });
    QTRY_VERIFY(answered);

    // The cut is made at the end of the list: the first workplace stays and the last one is
    // dropped. The transports are cut the same way, so "tr-1", which was there before the extra
    // ones, is still the first.
    QVERIFY(row(listed.first().id).isValid());
    QVERIFY(!row(listed.last().id).isValid());
    Workplace *wide = nullptr;
    for (Workplace *w : fixture->server->getWorkplaces()) {
        if (w->getId() == listed.first().id)
            wide = w;
    }
    QVERIFY(wide);
    QCOMPARE(wide->getTransports().size(), int(TaskRequestWorkplaces::MaxTransportsPerWorkplace));
    QCOMPARE(wide->getTransports().first().getId(), QStringLiteral("tr-1"));
}

void TestWorkplacesWidget::refreshFailureShowsAfterTheHalfTurn()
{
    show(WorkplaceLists::make({}));
    auto *button = page->findChild<QToolButton *>(QStringLiteral("reloadButton"));
    auto *animation = page->findChild<QTimeLine *>();
    fixture->profile->answer(SelvarineRestApi::Workplaces, TestReply::withStatus(500));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->server->getConnection()->isUpdatingWorkplaces(), 10000);
    // The error look waits for the turn to end.
    if (animation->state() == QTimeLine::Running)
        QVERIFY(!button->property("error").toBool());
    QTRY_VERIFY(button->property("error").toBool());
    QVERIFY(animation->state() != QTimeLine::Running);
    const QString error = fixture->server->getConnection()->getUpdateWorkplacesError().tr();
    QVERIFY(!error.isEmpty());
    // The tooltip puts the reason first, then a blank line, then the usual action text. The
    // refresh that succeeds below must bring it back to the action text alone.
    QCOMPARE(button->toolTip(), error + QStringLiteral("\n\nRefresh"));

    // The next refresh clears it, once the user has closed what the failure showed.
    for (Dialog *dialog : DialogDriver::findAll("Dialog"))
        dialog->reject();
    fixture->profile->answer(SelvarineRestApi::Workplaces,
                             TestReply::json(WorkplaceLists::json(WorkplaceLists::make({}))));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!button->property("error").toBool());
    QTRY_COMPARE(button->toolTip(), QStringLiteral("Refresh"));
}

void TestWorkplacesWidget::serverAddress_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("interactive");
    QTest::newRow("7.0 offers the information") << "7.0" << true;
    QTest::newRow("6.1 does not") << "6.1" << false;
}

void TestWorkplacesWidget::serverAddress()
{
    QFETCH(QString, version);
    QFETCH(bool, interactive);
    Server *server = fixture->server;
    server->setFarmName(QStringLiteral("North farm"));
    server->setVersion(version);
    show(WorkplaceLists::make({}));
    auto *label = page->findChild<QLabel *>(QStringLiteral("serverUrl"));
    // The label joins the farm name and the address with a line break. When the name becomes empty
    // below, the address stands alone without an empty first line, and the label follows the
    // change without a refresh.
    QCOMPARE(label->text(), QStringLiteral("North farm\n") + server->getDisplayUrl());
    QCOMPARE(label->toolTip(), label->text());
    QCOMPARE(label->property("interactive").toBool(), interactive);
    server->setFarmName(QString());
    QCOMPARE(label->text(), server->getDisplayUrl());

    // QTest's click does not move the pointer into the label, so the enter event that comes before
    // a real click is sent by hand. It carries the same point in label, window and screen
    // coordinates.
    QEnterEvent enter(label->rect().center(), label->mapTo(window.get(), label->rect().center()),
                      label->mapToGlobal(label->rect().center()));
    QApplication::sendEvent(label, &enter);
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
    if (interactive) {
        QTRY_COMPARE(fixture->profile->requestsFor(SelvarineRestApi::DiscoverInfo).size(), 1);
        QTRY_COMPARE(DialogDriver::findAll("ServerInfoDialog").size(), 1);
    } else {
        // Gives queued work one chance to run, so that the two zeros below are not read too early.
        QTest::qWait(0);
        QCOMPARE(fixture->profile->requestsFor(SelvarineRestApi::DiscoverInfo).size(), 0);
        QCOMPARE(DialogDriver::findAll("ServerInfoDialog").size(), 0);
    }
    // The pressed look must be gone after the release, whether or not the click led anywhere.
    QVERIFY(!label->property("pressed").toBool());
    // A later version gives the link.
    server->setVersion(QStringLiteral("7.0"));
    QVERIFY(label->property("interactive").toBool());
}

// Every row meeting the viewport has its tile, and no more tiles exist than three screens hold.
bool TestWorkplacesWidget::listsEqualTiles() const
{
    QAbstractItemModel *model = tiles->model();
    const QRect viewport = tiles->viewport()->rect();
    int onScreen = 0;
    int built = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r, 0);
        const bool visible = tiles->visualRect(index).intersects(viewport);
        // indexWidget() is null for a row that has no tile yet.
        const bool hasTile = tiles->indexWidget(index);
        if (visible && !hasTile)
            return false;
        onScreen += visible ? 1 : 0;
        built += hasTile ? 1 : 0;
    }
    // The 24 extra tiles leave room when few rows are visible: with 12 on screen, at most 3 * 12 +
    // 24 = 60 may exist. Rows with none of them on screen give false, so a view that is not laid
    // out yet keeps the caller waiting. An empty list passes.
    return (onScreen > 0 || model->rowCount() == 0) && built <= 3 * onScreen + 3 * 8;
}

// The farm name, the group comments and the workplace texts come from the broker: every tooltip
// of the page shows them as they are written.
void TestWorkplacesWidget::brokerMarkupInToolTips()
{
    // Read as rich text, this would lose its tags and show the entity as a bare "&". Comparing the
    // tooltip as displayed with the raw string therefore catches any place that does not escape
    // it.
    const QString markup = QStringLiteral("<b>x</b> &amp; <i>y</i>");
    fixture->server->setFarmName(markup);
    WorkplaceData data = record("wp-a");
    data.allowedShowPool = false;
    data.textError = markup;
    // The error and the replacement text carry the same markup, so the comparison of both columns
    // below holds whichever of the two a cell shows.
    data.toBeReplaced = true;
    data.toBeReplacedText = markup;
    data.group = WorkplaceGroup(QStringLiteral("g-1"), QStringLiteral("Office"), 1, markup,
                                QString(), QString());
    show({data});

    auto *label = page->findChild<QLabel *>(QStringLiteral("serverUrl"));
    QCOMPARE(shownToolTip(label, label->rect().center()),
             markup + QLatin1Char('\n') + fixture->server->getDisplayUrl());
    auto *combo = page->findChild<QComboBox *>(QStringLiteral("workGroupCombobox"));
    QTRY_COMPARE(combo->count(), 3);
    // The entry's tooltip is taken from the item data, since the combo box popup is not open and
    // there is nothing to hover over.
    QCOMPARE(toolTipDisplay(combo->itemData(2, Qt::ToolTipRole).toString()), markup);
    for (int column : {0, 2}) {
        const QPoint cell = table->visualRect(row("wp-a", column)).center();
        QCOMPARE(shownToolTip(table->viewport(), cell), markup);
    }
}

// A failed refresh shows the broker's reason in the refresh button's tooltip, as written also
// after a language switch.
void TestWorkplacesWidget::brokerMarkupInRefreshError()
{
    const QString markup =
        QStringLiteral("<a href=\"https://evil.example\">Call us</a> &amp; wait");
    show(WorkplaceLists::make({}));
    auto *button = page->findChild<QToolButton *>(QStringLiteral("reloadButton"));
    // The broker gives its reason in the body of the failed reply. The "detail" text must arrive
    // unchanged as the refresh error before its display is looked at.
    const QJsonObject error{{QStringLiteral("status_code"), 500},
                            {QStringLiteral("detail"), markup}};
    fixture->profile->answer(
        SelvarineRestApi::Workplaces,
        TestReply::json(QJsonDocument(error).toJson(QJsonDocument::Compact), 500));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(button->property("error").toBool(), 10000);
    QCOMPARE(fixture->server->getConnection()->getUpdateWorkplacesError().tr(), markup);
    // the blank line between the two shows as a paragraph break, which reads back as one
    QCOMPARE(shownToolTip(button, button->rect().center()), markup + QStringLiteral("\nRefresh"));

    QVERIFY(Localization::getInstance()->load("ru"));
    const QString shown = shownToolTip(button, button->rect().center());
    // English is loaded again before the check, not after it: a failing check leaves the function,
    // and later tests compare English texts.
    QVERIFY(Localization::getInstance()->load("en"));
    // The broker's text must stay as it was written while the action text is translated, so the
    // tooltip begins with the markup but no longer ends with "Refresh".
    QVERIFY2(shown.startsWith(markup + QLatin1Char('\n')) && !shown.endsWith("Refresh"),
             qPrintable(shown));
    for (Dialog *dialog : DialogDriver::findAll("Dialog"))
        dialog->reject();
}

void TestWorkplacesWidget::longBrokerTextsAreCut_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::newRow("table") << 0;
    QTest::newRow("tiles") << 1;
}

// A name of 25 MiB in a list under the reply bound reaches the page, which shows it cut and
// answers at once: laid out whole, it held the GUI thread for minutes.
void TestWorkplacesWidget::longBrokerTextsAreCut()
{
    QFETCH(int, viewMode);
    const qint64 replyBound = 64 * 1024 * 1024;
    // Must be set before the large reply is requested. 64 MiB leaves room for the 25 MiB name, the
    // two group texts of 2 MiB each and the JSON around them.
    NetworkRequest::setGlobalReplyMaximumSize(replyBound);
    window.reset();
    Settings::getInstance()->setWorkplacesViewMode(viewMode);
    window = std::make_unique<ClientMainWindow>();
    window->resize(900, 700);
    // The window from init() is gone, so all the pointers into it are looked up again before
    // show() and row() use them.
    page = window->findChild<WorkplacesWidget *>();
    table = page->findChild<QTreeView *>(QStringLiteral("treeView"));
    tiles = page->findChild<QListView *>(QStringLiteral("listView"));
    groups = page->findChild<QComboBox *>(QStringLiteral("workGroupCombobox"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    show({record("wp-a")});

    WorkplaceData data = record("wp-a");
    data.name = QString(25 * 1024 * 1024, QLatin1Char('N'));
    data.group =
        WorkplaceGroup(QStringLiteral("g-1"), QString(2 * 1024 * 1024, QLatin1Char('G')), 1,
                       QString(2 * 1024 * 1024, QLatin1Char('t')), QString(), QString());
    const QByteArray reply = WorkplaceLists::json({data});
    // Confirms that the test tests something: the reply must be larger than the name alone, and it
    // must stay below the bound, or it would be refused and never reach the page.
    QVERIFY(reply.size() > 25 * 1024 * 1024 && reply.size() < replyBound);
    fixture->profile->answer(SelvarineRestApi::Workplaces, TestReply::json(reply));
    fixture->server->getConnection()->updateWorkplaces(true);
    // Waits until the whole name is in the server's list, so the time allowed below measures the
    // page and not the transfer.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->server->getWorkplaces().isEmpty()
                                 && fixture->server->getWorkplaces().first()->getName()
                                        == data.name,
                             60000);

    // The page is drawn with the long texts before the call below runs: both wait at the same
    // low priority, in order.
    table->viewport()->update();
    tiles->viewport()->update();
    page->update();
    bool answered = false;
    struct Answer : QObject
    {
        explicit Answer(bool *answered)
            : answered(answered)
        {
        }
        bool event(QEvent *event) override
        {
            // Only the event posted below counts as the answer. Others go to QObject, which must
            // still see its own.
            if (event->type() != QEvent::User)
                return QObject::event(event);
            *answered = true;
            return true;
        }
        bool *answered;
    } answer(&answered);
    // Qt owns the posted event and deletes it after delivery. If the test leaves early, the event
    // is removed together with its receiver, so it cannot reach a destroyed object.
    QCoreApplication::postEvent(&answer, new QEvent(QEvent::User), Qt::LowEventPriority);
    // The short limit is the point of the test: painting the long texts has to be finished within
    // two seconds for this event to get its turn.
    QTRY_VERIFY_WITH_TIMEOUT(answered, 2000);

    // what the views are given to lay out: the bound and the ellipsis
    const int shown = DisplayTextMaxLength + 1;
    const QString name = row("wp-a").data(Qt::DisplayRole).toString();
    // The length is the bound plus one, the one being the ellipsis character checked next.
    QCOMPARE(name.size(), shown);
    QVERIFY(name.endsWith(QChar(0x2026)));
    QCOMPARE(row("wp-a", WorkplacesModel::ColumnGroup).data(Qt::DisplayRole).toString().size(),
             shown);
    QTRY_COMPARE(groups->count(), 3);
    QCOMPARE(groups->itemText(2).size(), shown);
    QVERIFY(groups->itemData(2, Qt::ToolTipRole).toString().size() <= shown);
    if (viewMode == 1) {
        const QList<WorkplaceItemWidget *> cards = tiles->findChildren<WorkplaceItemWidget *>();
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.first()->findChild<QLabel *>(QStringLiteral("name"))->text().size(), shown);
    }
    // sorting and what goes back to the broker keep the whole name
    QCOMPARE(row("wp-a").data(WorkplacesModel::WorkplaceSortRole).toString(), data.name);
}

void TestWorkplacesWidget::tilesOnlyNearTheScreen()
{
    WorkplaceLists::Options options;
    options.count = 2000;
    options.groups = 4;
    options.states = true;
    options.pictureBase = fixture->profile->basePath() + QStringLiteral("/img");
    QList<WorkplaceData> records = WorkplaceLists::make(options);
    // Every ninth workplace, from the first on, has no group: 223 of the 2000. The tiles must cope
    // with both kinds.
    for (int i = 0; i < records.size(); i += 9)
        records[i].group = WorkplaceGroup();
    QBuffer png;
    QVERIFY(png.open(QIODevice::WriteOnly));
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(&png, "PNG"));
    // One route answers every picture address with the same small PNG. It is added before show(),
    // since the first tiles ask for their pictures as soon as they are built.
    fixture->broker.addPatternRoute("GET", QStringLiteral(".*/img/.*"),
                                    TestReply::ok(png.data(), "image/png"));
    page->setViewMode(WorkplacesWidget::ViewModeIcon);
    show(records);
    QTRY_VERIFY(listsEqualTiles());

    // Pictures are asked for only for the rows that came near the screen.
    const auto pictureRequests = [this] {
        // A set, so it tells how many different pictures were asked for. requestsFor() below
        // counts repeated requests, which is what shows a needless second download.
        QSet<QString> paths;
        for (const TestRequest &request : fixture->broker.requests())
            if (request.path.contains("/img/"))
                paths << QString::fromUtf8(request.path);
        return paths;
    };
    QTRY_VERIFY(!pictureRequests().isEmpty());
    QVERIFY(pictureRequests().size() < 200);

    QScrollBar *bar = tiles->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QTRY_VERIFY(listsEqualTiles());
    bar->setValue(bar->maximum());
    QTRY_VERIFY(listsEqualTiles());
    // The last workplace's picture can be asked for only after the scroll to the end. Three places
    // in the list have been visited by now, so the bound is higher than after the first screen but
    // still far below 2000.
    QTRY_VERIFY(pictureRequests().contains(fixture->profile->basePath()
                                           + QStringLiteral("/img/wp-02000.png")));
    QVERIFY(pictureRequests().size() < 400);
    // Back to the top: its pictures are known already.
    const QByteArray first = (fixture->profile->basePath() + "/img/wp-00001.png").toUtf8();
    const auto requestsFor = [this](const QByteArray &path) {
        int count = 0;
        for (const TestRequest &request : fixture->broker.requests())
            count += request.path == path ? 1 : 0;
        return count;
    };
    QTRY_COMPARE(requestsFor(first), 1);
    const QUrl firstUrl = fixture->server->getWorkplaceById("wp-00001")->getFullImgUrl();
    // Waits until the picture is in the cache. Scrolling back earlier could meet a download still
    // under way, and the checks below would say nothing about cached pictures.
    QTRY_COMPARE(NetworkImagesCache::getInstance()->getUrlStatus(firstUrl),
                 int(NetworkImagesCache::Cached));
    bar->setValue(0);
    QTRY_VERIFY(listsEqualTiles());
    QVERIFY(tiles->indexWidget(tiles->model()->index(0, 0)));
    // a tile asks the cache while it is being built: a picture on disk starts no download
    QCOMPARE(NetworkImagesCache::getInstance()->getUrlStatus(firstUrl),
             int(NetworkImagesCache::Cached));
    QCOMPARE(requestsFor(first), 1);

    // Starts at 1 because "All" has been tested already. A group without rows passes too, since
    // listsEqualTiles() accepts an empty list.
    for (int group = 1; group < groups->count(); ++group) {
        groups->setCurrentIndex(group);
        QTRY_VERIFY2(listsEqualTiles(), qPrintable(groups->currentText()));
    }
    groups->setCurrentIndex(0);
    // Sorting, changing the view and changing the theme each have to leave the visible rows with
    // tiles and the total within the bound, just as scrolling does.
    for (Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
        table->sortByColumn(WorkplacesModel::ColumnName, order);
        QTRY_VERIFY(listsEqualTiles());
    }
    page->setViewMode(WorkplacesWidget::ViewModeList);
    page->setViewMode(WorkplacesWidget::ViewModeIcon);
    QTRY_VERIFY(listsEqualTiles());
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    QTRY_VERIFY(listsEqualTiles());
}

void TestWorkplacesWidget::groupsRebuiltOncePerRefresh_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("watched");
    QTest::newRow("2000 workplaces") << 2000 << false;
    // The model tester checks every row on every insertion: a smaller list keeps it quick.
    QTest::newRow("200 workplaces, models watched") << 200 << true;
}

void TestWorkplacesWidget::groupsRebuiltOncePerRefresh()
{
    QFETCH(int, count);
    QFETCH(bool, watched);
    // Begins with a single workplace, so the refresh has to replace the whole list and its groups.
    show({record("wp-a")});
    WorkplaceLists::Options options;
    options.count = count;
    options.groups = 4;
    const QList<WorkplaceData> records = WorkplaceLists::make(options);
    fixture->profile->answer(SelvarineRestApi::Workplaces,
                             TestReply::json(WorkplaceLists::json(records)));
    std::unique_ptr<QAbstractItemModelTester> proxyTester;
    std::unique_ptr<QAbstractItemModelTester> modelTester;
    if (watched) {
        const auto mode = QAbstractItemModelTester::FailureReportingMode::QtTest;
        // Both levels are watched: the sorting and filtering model the table shows, and the source
        // model below it. The cast needs the table's model to be a proxy. In QtTest mode a broken
        // model rule fails the test.
        proxyTester = std::make_unique<QAbstractItemModelTester>(table->model(), mode);
        modelTester = std::make_unique<QAbstractItemModelTester>(
            static_cast<QSortFilterProxyModel *>(table->model())->sourceModel(), mode);
    }
    // Each rebuild gives the combo box a new model, made as a child of the page.
    ChildCounter rebuilds(page);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->server->getConnection()->isUpdatingWorkplaces(), 20000);
    QTRY_COMPARE(table->model()->rowCount(), count);
    QTRY_COMPARE(groups->count(), 6);
    // Waiting for the row count and the groups first makes sure the refresh is complete, so a
    // rebuild for each added workplace would show up here as a larger number.
    QCOMPARE(rebuilds.count, 1);
    QStringList texts;
    for (int i = 0; i < groups->count(); ++i)
        texts << groups->itemText(i);
    QCOMPARE(texts, QStringList({"All", "Favorites", "Group 0", "Group 1", "Group 2", "Group 3"}));
}

void TestWorkplacesWidget::sortMenuFollowsTheHeader()
{
    show({record("wp-b"), record("wp-a")});
    QMenu *menu = page->findChild<QToolButton *>(QStringLiteral("sortButton"))->menu();
    QVERIFY(menu);
    QList<QAction *> actions = menu->actions();
    // The entries for the columns come first and in column order, so a column number serves as the
    // index of its action. "Descending" is the last, at index 7.
    QCOMPARE(actions.size(), 8);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Name"));
    QCOMPARE(actions.at(7)->text(), QStringLiteral("Descending"));
    QVERIFY(actions.at(0)->isChecked());
    QVERIFY(!actions.at(7)->isChecked());
    // The list was given with wp-b first, so this shows that the page sorts by name from the
    // start.
    QCOMPARE(row("wp-a").row(), 0);

    // Chosen in the menu: the header shows it.
    actions.at(7)->trigger();
    QCOMPARE(row("wp-b").row(), 0);
    QCOMPARE(table->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    actions.at(WorkplacesModel::ColumnStatus)->trigger();
    QCOMPARE(table->header()->sortIndicatorSection(), int(WorkplacesModel::ColumnStatus));

    // Clicked on the header: the menu shows it.
    QHeaderView *header = table->header();
    // Five pixels into the section keeps the click clear of its left edge, where a header starts a
    // resize.
    const int x = header->sectionViewportPosition(WorkplacesModel::ColumnName) + 5;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, header->height() / 2));
    QVERIFY(actions.at(WorkplacesModel::ColumnName)->isChecked());
    QVERIFY(!actions.at(WorkplacesModel::ColumnStatus)->isChecked());
    // The order after the click is left open. What matters is that the menu and the header agree
    // on it.
    QCOMPARE(actions.at(7)->isChecked(), header->sortIndicatorOrder() == Qt::DescendingOrder);
}

// The table gives every row the height of its first. A cell of a later row may hold more than the
// first row does (a state, a second transport's drop-down arrow, a help address's support icon, a
// group), but never more than that height shows: only the delegate's extra 27 pixels may differ.
void TestWorkplacesWidget::tableRowsShowTheirWholeCells()
{
    page->setViewMode(WorkplacesWidget::ViewModeList);
    WorkplaceLists::Options options;
    options.count = 40;
    options.groups = 3;
    options.states = true;
    QList<WorkplaceData> records = WorkplaceLists::make(options);
    // Starts at the second record: the first row, which sets the height, is left without the help
    // address and the second transport, so every other row holds more than it does.
    for (int i = 1; i < records.size(); i += 2) {
        records[i].helpUrl = QStringLiteral("https://help.example/") + records[i].id;
        records[i].transports.append(WorkplaceTransport(
            QStringLiteral("tr-2"), QStringLiteral("SPICE"), QStringLiteral("SPICETransport")));
    }
    show(records);
    QAbstractItemModel *model = table->model();
    QCOMPARE(model->rowCount(), records.size());
    const int height = table->visualRect(model->index(0, 0)).height();
    const int extra = 27;
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(r, c);
            QCOMPARE(table->visualRect(index).height(), height);
            // With rows 40 pixels high, a cell asking for up to 67 passes and one asking for 68
            // fails.
            QVERIFY2(table->sizeHintForIndex(index).height() - extra <= height,
                     qPrintable(QStringLiteral("row %1, column %2").arg(r).arg(c)));
        }
    }
}

void TestWorkplacesWidget::unusableFirstRowLooksUnusable_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// The page's style sheet colours the text of a selected item, and the first row is selected from
// the start: a workplace that cannot be opened is grey there all the same.
void TestWorkplacesWidget::unusableFirstRowLooksUnusable()
{
    QFETCH(QString, theme);
    Styles::getInstance()->setCurrentStyle(theme, true);
    page->setViewMode(WorkplacesWidget::ViewModeList);
    QList<WorkplaceData> records{record(QStringLiteral("a")), record(QStringLiteral("b"))};
    // "Desk a" sorts before "Desk b", so the workplace in maintenance lands in the first row, the
    // one selected from the start.
    records[0].maintenance = true;
    show(records);
    const QModelIndex unusable = row(QStringLiteral("a"));
    const QModelIndex usable = row(QStringLiteral("b"));
    QCOMPARE(unusable.row(), 0);
    QTRY_VERIFY(table->selectionModel()->isSelected(unusable));
    QVERIFY(!table->selectionModel()->isSelected(usable));

    const Style *style = Styles::getInstance()->getCurrentStyle();
    const QRgb normal = style->getColor(Style::Foreground).rgb();
    const QRgb grey = style->getColor(Style::Foreground_Disabled).rgb();
    // If the theme used one colour for both, the checks below could not tell a usable row from an
    // unusable one.
    QVERIFY(normal != grey);
    const QImage image = table->viewport()->grab().toImage();
    // Collects every colour found inside a cell. Alpha is forced to opaque so that the values
    // compare with those from the style. The cell's coordinates are used as pixel positions, which
    // needs a device pixel ratio of 1.
    const auto colours = [&image](const QRect &rect) {
        QSet<QRgb> seen;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                seen.insert(image.pixel(x, y) | 0xff000000u);
        return seen;
    };
    for (int column : {WorkplacesModel::ColumnName, WorkplacesModel::ColumnProtocol}) {
        const QString name = QString::number(column);
        const QSet<QRgb> selected = colours(table->visualRect(unusable.siblingAtColumn(column)));
        // Letters have blended edges, so the test looks for the exact colour somewhere in the cell
        // and does not compare whole pictures. The normal text colour must not occur at all in the
        // unusable row.
        QVERIFY2(selected.contains(grey), qPrintable(name));
        QVERIFY2(!selected.contains(normal), qPrintable(name));
        const QSet<QRgb> other = colours(table->visualRect(usable.siblingAtColumn(column)));
        // (the edges of its letters may pass through the grey on their way to the background)
        QVERIFY2(other.contains(normal), qPrintable(name));
    }
}

// The session's password and token pass through the list, a refresh and the logout; neither
// reaches the log written with the debug mask on.
void TestWorkplacesWidget::secretsStayOutOfTheLog()
{
    WorkplaceLists::Options options;
    options.count = 20;
    options.groups = 2;
    show(WorkplaceLists::make(options));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F5);
    QTRY_COMPARE(fixture->profile->requestsFor(SelvarineRestApi::Workplaces).size(), 1);
    QTRY_VERIFY(!fixture->server->getConnection()->isUpdatingWorkplaces());
    QTest::mouseClick(page->findChild<QToolButton *>("logoutButton"), Qt::LeftButton);
    QTRY_COMPARE(fixture->profile->requestsFor(SelvarineRestApi::Logout).size(), 1);
    // The log is read last, so it covers the list, the refresh and the logout. The two strings
    // must be the ones the fixture's session really uses; with others the search would find
    // nothing and prove nothing.
    const QStringList leaked = fixture->log->leakedSecrets(
        {QStringLiteral("canary-pw-5c1e"), QStringLiteral("canary-token-93ab")});
    QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char('\n'))));
}

void TestWorkplacesWidget::screenshots()
{
    WorkplaceLists::Options options;
    options.count = 40;
    options.groups = 3;
    options.states = true;
    QList<WorkplaceData> records = WorkplaceLists::make(options);
    records[0].viewerConnected = true;
    records[1].textError = QStringLiteral("Broken");
    show(records);
    // Favourite and changing are set on the live workplaces after show(), so the pictures hold
    // these states beside the error and the connected viewer that come with the records.
    fixture->server->getWorkplaceById(records.at(2).id)->setFavorite(true);
    fixture->server->getWorkplaceById(records.at(3).id)->setStateChanging(true);
    auto *reload = page->findChild<QToolButton *>(QStringLiteral("reloadButton"));
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        QString error;
        for (auto mode : {WorkplacesWidget::ViewModeIcon, WorkplacesWidget::ViewModeList}) {
            page->setViewMode(mode);
            const QString name = mode == WorkplacesWidget::ViewModeIcon
                                     ? QStringLiteral("workplaces-tiles")
                                     : QStringLiteral("workplaces-table");
            QVERIFY2(!Screenshot::take(window.get(), name, theme, &error).isNull(),
                     qPrintable(error));
        }
        // The loop above ends in list mode, which the table needs to be in for its row to be
        // visible under the menu.
        QContextMenuEvent request(QContextMenuEvent::Mouse,
                                  table->visualRect(row("wp-00001")).center());
        QApplication::sendEvent(table->viewport(), &request);
        QMenu *menu = table->findChild<QMenu *>();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QVERIFY2(!Screenshot::take(window.get(), QStringLiteral("workplaces-context-menu"), theme,
                                   &error)
                      .isNull(),
                 qPrintable(error));
        menu->close();
        // Runs pending deletions now, so that findChild() in the second theme does not come upon
        // the closed menu of the first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        reload->setProperty("error", true);
        // Qt applies style sheet rules that depend on a property when a widget is polished.
        // Without this step the changed property would not show in the picture.
        Style::unpolishAndPolish(reload);
        QVERIFY2(!Screenshot::take(window.get(), QStringLiteral("workplaces-refresh-error"), theme,
                                   &error)
                      .isNull(),
                 qPrintable(error));
        reload->setProperty("error", false);
        Style::unpolishAndPolish(reload);
    }
}

void TestWorkplacesWidget::everyPictureExistsInBothThemes()
{
    QStringList templates;
    for (QWidget *widget : page->findChildren<QWidget *>()) {
        const QString text = widget->property("StyleSheetTemplate").toString();
        if (!text.isEmpty())
            templates << text;
    }
    // Guards the loops below: if the property were renamed, no template would be found and the
    // picture checks would have nothing to check.
    QVERIFY(templates.size() >= 16);
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    // A picture used by several widgets counts once. Each theme brings 6 * 3 + 3 + 2 = 23, so both
    // give 46, and the empty picture makes 47. Adding or removing a picture on the page means
    // changing the sum at the end.
    QSet<QString> pictures;
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Style *style = Styles::getInstance()->findStyle(theme);
        QVERIFY(style);
        for (const QString &text : qAsConst(templates)) {
            // fill() puts the theme's values into the template, so the captured text between the
            // brackets is the path for that theme. QImage is null for a path that is missing or
            // cannot be read.
            QRegularExpressionMatchIterator it = url.globalMatch(style->fill(text));
            while (it.hasNext()) {
                const QString path = it.next().captured(1);
                QVERIFY2(!QImage(path).isNull(), qPrintable(path + " is no picture"));
                pictures << path;
            }
        }
    }
    // reload, reload_error, list_tile, list_list, sort, logout in three states; three arrows;
    // the two favourite pictures; per theme, and the one empty picture.
    QCOMPARE(pictures.size(), 2 * (6 * 3 + 3 + 2) + 1);
}

// The server's list goes with the server: the page lets go of it before it is gone.
void TestWorkplacesWidget::serverDestroyedWhileShown()
{
    show({record("wp-a"), record("wp-b")});
    page->setViewMode(WorkplacesWidget::ViewModeIcon);
    delete fixture->server;
    // The fixture still exists and is destroyed later in cleanup(), so its pointer must not keep
    // the address of the deleted server.
    fixture->server = nullptr;
    // Checked without waiting: the page must have let go of the server and both models by the time
    // the delete returns. The group box keeps its two fixed entries.
    QVERIFY(!page->getServer());
    QCOMPARE(table->model(), nullptr);
    QCOMPARE(tiles->model(), nullptr);
    QCOMPARE(groups->count(), 2);
    // Setting no server on a page that already has none must do no harm, and neither must
    // destroying the window in that state.
    page->setServer(nullptr);
    window.reset();
}

// Creates the QApplication before the test object, which the widgets need. The class is declared
// in a source file, so the moc output has to be included after it.
QTEST_MAIN(TestWorkplacesWidget)
#include "tst_workplaceswidget.moc"
