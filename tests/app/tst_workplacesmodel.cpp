/*
 * Checks the table model over a server's workplaces and the sorting and filtering proxy on top of
 * it. All tests but the header one fill a server, hand the model a pointer to the server's own
 * list, change workplaces through their setters or through the model, and then look at cells,
 * flags, signals or row counts. Rows added or removed later reach the model only where
 * connectServer was called, so the other tests set the list first. The larger tests are driven by
 * tables, several of them with a function as the column that says what to change.
 */
#include "workplacesmodel.h"
#include "workplacessortfilterproxymodel.h"

#include "localization.h"
#include "server.h"
#include "styles.h"
#include "workplace.h"
#include "workplacesamples.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// Every workplace built by workplaceData belongs to this group. The rows of groupFilter_data spell
// out the same six values with one altered at a time, so a change here must be repeated there.
const WorkplaceGroup Office("g-1", "Office", 2, "Desks of the office", "img-1", "/img/g1.png");

// The name follows from the id, so "a" gives "Desk a", the text the expected values use. Two
// transports are the default because the protocol cell offers a choice only when there is more
// than one.
WorkplaceData workplaceData(const QString &id, int transportCount = 2)
{
    WorkplaceData data;
    data.id = id;
    data.name = QStringLiteral("Desk %1").arg(id);
    data.group = Office;
    data.transports = sampleTransports(transportCount);
    return data;
}

// A step applied to a workplace after the model has received the list, so that one test body can
// serve many different setters.
typedef std::function<void(Workplace *)> Change;

} // namespace

// Lets QTest::addColumn and QFETCH carry a Change. The macro has to stand at global scope, hence
// its place after the unnamed namespace and before the class that uses it.
Q_DECLARE_METATYPE(Change)

class TestWorkplacesModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modelContract();
    void data_data();
    void data();
    void headers();
    void flags_data();
    void flags();
    void setData_data();
    void setData();
    void changeSignals_data();
    void changeSignals();
    void removedWorkplaceIsUnmatched();
    void groupFilter_data();
    void groupFilter();
    void favoritesFilterAndSort();

private:
    // Reads the server's list, not the model's rows, so it also works while the model has no list.
    // The server must hold at least one workplace.
    Workplace *first() const { return server->getWorkplaces().first(); }
    // Takes the column first, the reverse of QAbstractItemModel::index, because most callers want
    // row 0. The index belongs to the source model and must not be used with a proxy.
    QModelIndex cell(int column, int row = 0) const { return model->index(row, column); }
    void connectServer();

    Server *server = nullptr;
    WorkplacesModel *model = nullptr;
};

void TestWorkplacesModel::initTestCase()
{
    // QSignalSpy can record arguments only of types known to the meta-type system. These two are
    // the arguments of layoutChanged, which groupFilter spies on.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
}

// Qt Test calls this before every test function and again before every data row, so no row sees
// the workplaces or connections of the one before.
void TestWorkplacesModel::init()
{
    server = new Server("srv", "broker.example", false);
    model = new WorkplacesModel;
}

// The model goes first because it may still hold the pointer to the list that dies with the
// server.
void TestWorkplacesModel::cleanup()
{
    delete model;
    model = nullptr;
    delete server;
    server = nullptr;
}

// As the workplaces page connects them.
void TestWorkplacesModel::connectServer()
{
    // QAbstractItemModel wants a list change enclosed between its begin and end calls. The Will
    // and Did slots therefore belong together in pairs: connecting just one of a pair would leave
    // a begin or an end on its own.
    connect(server, &Server::workplaceWillAdded, model, &WorkplacesModel::onWorkplaceWillAdded);
    connect(server, &Server::workplaceDidAdded, model, &WorkplacesModel::onWorkplaceAdded);
    connect(server, &Server::workplaceWillRemoved, model, &WorkplacesModel::onWorkplaceWillRemoved);
    connect(server, &Server::workplaceDidRemoved, model, &WorkplacesModel::onWorkplaceDidRemoved);
}

// Qt's own checker watches every change of the model and of the proxy over it: a row reported
// before rowsAboutToBeInserted, or an unmatched endRemoveRows, fails it.
void TestWorkplacesModel::modelContract()
{
    WorkplacesSortFilterProxyModel proxy;
    proxy.setSourceModel(model);
    proxy.setSortRole(WorkplacesModel::WorkplaceSortRole);
    // With dynamic sorting the proxy sorts and filters again as the source changes, so its checker
    // follows live insertions and removals and not just the first fill.
    proxy.setDynamicSortFilter(true);
    proxy.sort(WorkplacesModel::ColumnName);
    QAbstractItemModelTester modelTester(model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Connected while the model still has no list, so the server's first additions arrive when
    // there are no rows to announce. The two rows must come from the setWorkplaces call on the
    // model alone.
    connectServer();

    server->setWorkplaces({workplaceData("a"), workplaceData("b")});
    model->setWorkplaces(&server->getWorkplaces());
    QCOMPARE(model->rowCount(), 2);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    // a and b stay, c and d are new, and each is announced by itself: c as row 2, then d as row 3.
    // Argument 1 of rowsInserted is the first inserted row.
    server->setWorkplaces(
        {workplaceData("a"), workplaceData("b"), workplaceData("c"), workplaceData("d")});
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 3);
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(proxy.rowCount(), 4);
    cell(0, 2).data(); // the new row answers at once
    QCOMPARE(cell(WorkplacesModel::ColumnName, 3).data().toString(), QString("Desk d"));

    // c is the only favourite, so one row is left. The group filter then replaces the favourites
    // filter instead of narrowing it: all four workplaces are in Office, so the count returns to
    // 4, not 1.
    server->getWorkplaceById("c")->setFavorite(true);
    proxy.setFilterFavorites();
    QCOMPARE(proxy.rowCount(), 1);
    proxy.setFilterGroup(Office);
    QCOMPARE(proxy.rowCount(), 4);
    proxy.setFilterAll();
    QCOMPARE(proxy.rowCount(), 4);

    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    // b and d leave in two separate removals, which closes the gap: c moves from row 2 to row 1,
    // where its name is looked up below.
    server->setWorkplaces({workplaceData("a"), workplaceData("c")});
    QCOMPARE(removed.count(), 2);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(proxy.rowCount(), 2);
    // a removal the model never saw begin ends nothing
    model->onWorkplaceDidRemoved(first());
    // a change of a removed workplace reaches no row
    QCOMPARE(cell(WorkplacesModel::ColumnName, 1).data().toString(), QString("Desk c"));

    // A null list empties the model and, through it, the proxy, but leaves the server alone. Its
    // two workplaces are back as soon as the list is handed over again.
    model->setWorkplaces(nullptr);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(proxy.rowCount(), 0);
    model->setWorkplaces(&server->getWorkplaces());
    QCOMPARE(proxy.rowCount(), 2);
}

// Columns are given by number, in the order the header test fixes: 0 name, 1 favourite, 2 status,
// 3 protocol, 4 group, 5 support.
void TestWorkplacesModel::data_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    const Change none = [](Workplace *) {};
    const int display = Qt::DisplayRole;
    const int sort = WorkplacesModel::WorkplaceSortRole;
    const int tip = Qt::ToolTipRole;
    const int check = Qt::CheckStateRole;
    const int decoration = Qt::DecorationRole;
    // An invalid value is expected where a cell has nothing to say for a role, an empty string
    // where it answers but has no text to give.
    const QVariant invalid;
    const QVariant empty = QString();
    // an icon is given as the theme path it is drawn from
    const QVariant dropBlack = QString(":/theme/light/drop_black.svg");
    const QVariant dropGrey = QString(":/theme/light/drop_grey.svg");
    const QVariant support = QString(":/theme/light/icons/support.svg");

    QTest::newRow("name") << none << 0 << display << QVariant("Desk a");
    QTest::newRow("name sorts by the published name")
        << Change([](Workplace *w) { w->setPublishedName("Published"); }) << 0 << sort
        << QVariant("Published");
    QTest::newRow("name tooltip, allowed") << none << 0 << tip << empty;
    // The error text becomes the tooltip of the name once showing the pool is not allowed; an
    // allowed workplace, as in the row above, has an empty tooltip.
    QTest::newRow("name tooltip, not allowed") << Change([](Workplace *w) {
        w->setAllowedShowPool(false);
        w->setTextError("No free machines.");
    }) << 0 << tip << QVariant("No free machines.");
    QTest::newRow("favorite has no text") << none << 1 << display << invalid;
    QTest::newRow("favorite unchecked") << none << 1 << check << QVariant(int(Qt::Unchecked));
    QTest::newRow("favorite checked") << Change([](Workplace *w) { w->setFavorite(true); }) << 1
                                      << check << QVariant(int(Qt::Checked));
    QTest::newRow("favorite sort key")
        << Change([](Workplace *w) { w->setFavorite(true); }) << 1 << sort << QVariant("1");
    QTest::newRow("status") << Change([](Workplace *w) { w->setInUse(true); }) << 2 << sort
                            << QVariant("In Use");
    QTest::newRow("status tooltip, to be replaced") << Change([](Workplace *w) {
        w->setToBeReplaced(true);
        w->setToBeReplacedText("Replaced on Monday.");
    }) << 2 << tip << QVariant("Replaced on Monday.");
    // The text alone is not enough: without the flag that the workplace is to be replaced, the
    // tooltip stays empty although the text is set.
    QTest::newRow("status tooltip, not to be replaced")
        << Change([](Workplace *w) { w->setToBeReplacedText("Replaced on Monday."); }) << 2 << tip
        << empty;
    // The sample transports are named by index, so index 1 shows "Transport 1". With two
    // transports the valid indexes are 0 and 1; the rows with 5 and -1 expect an empty text, not a
    // failure.
    QTest::newRow("protocol") << Change([](Workplace *w) { w->setSelectedTransport(1); }) << 3
                              << display << QVariant("Transport 1");
    QTest::newRow("protocol out of range")
        << Change([](Workplace *w) { w->setSelectedTransport(5); }) << 3 << sort << empty;
    QTest::newRow("protocol -1") << Change([](Workplace *w) { w->setSelectedTransport(-1); }) << 3
                                 << display << empty;
    // The arrow has three outcomes. It is black when there are several transports and nothing
    // stands in the way, grey in any of the four blocking states below, and missing when there is
    // just one transport to choose from.
    QTest::newRow("drop-down, usable") << none << 3 << decoration << dropBlack;
    QTest::newRow("drop-down, maintenance")
        << Change([](Workplace *w) { w->setMaintenance(true); }) << 3 << decoration << dropGrey;
    QTest::newRow("drop-down, changing state")
        << Change([](Workplace *w) { w->setStateChanging(true); }) << 3 << decoration << dropGrey;
    QTest::newRow("drop-down, to be replaced")
        << Change([](Workplace *w) { w->setToBeReplaced(true); }) << 3 << decoration << dropGrey;
    QTest::newRow("drop-down, not allowed")
        << Change([](Workplace *w) { w->setAllowedShowPool(false); }) << 3 << decoration
        << dropGrey;
    QTest::newRow("no drop-down with one transport")
        << Change([](Workplace *w) { w->setTransports(sampleTransports(1)); }) << 3 << decoration
        << invalid;
    QTest::newRow("group") << none << 4 << display << QVariant("Office");
    QTest::newRow("group sort key") << none << 4 << sort << QVariant("Office");
    QTest::newRow("support has no text")
        << Change([](Workplace *w) { w->setHelpUrl("https://help.example/"); }) << 5 << display
        << invalid;
    QTest::newRow("support sort key")
        << Change([](Workplace *w) { w->setHelpUrl("https://help.example/"); }) << 5 << sort
        << QVariant("https://help.example/");
    QTest::newRow("support icon") << Change([](Workplace *w) {
        w->setHelpUrl("mailto:help@example.org");
    }) << 5 << decoration << support;
    QTest::newRow("no support icon without an address") << none << 5 << decoration << invalid;
    // The address is set here, yet the cell must behave as if there were none: an empty sort key
    // and no icon, unlike the https and mailto rows above.
    QTest::newRow("file address is no help address")
        << Change([](Workplace *w) { w->setHelpUrl("file:///etc/passwd"); }) << 5 << sort << empty;
    QTest::newRow("no icon for a file address")
        << Change([](Workplace *w) { w->setHelpUrl("file:///etc/passwd"); }) << 5 << decoration
        << invalid;
    QTest::newRow("name has no check state") << none << 0 << check << invalid;
    QTest::newRow("group has no tooltip") << none << 4 << tip << invalid;
}

void TestWorkplacesModel::data()
{
    QFETCH(Change, change);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    server->setWorkplaces({workplaceData("a")});
    model->setWorkplaces(&server->getWorkplaces());
    // The change comes after the model has the list, so the model passes only if it reads the
    // workplace at the time of the call and keeps no earlier copy of its values.
    change(first());

    const QVariant value = cell(column).data(role);
    // QIcon has no comparison operator, so both icons are drawn at 16 by 16 and compared as
    // images. The null check comes first, since two icons that failed to load would otherwise
    // compare equal.
    if (role == Qt::DecorationRole && expected.isValid()) {
        QCOMPARE(value.userType(), int(QMetaType::QIcon));
        const QImage shown = value.value<QIcon>().pixmap(16, 16).toImage();
        QVERIFY(!shown.isNull());
        QCOMPARE(shown, QIcon(expected.toString()).pixmap(16, 16).toImage());
    } else {
        QCOMPARE(value, expected);
    }
    // every column answers the row's workplace; the sort key is always text
    QCOMPARE(cell(column).data(WorkplacesModel::WorkplacePointerRole).value<QPointer<Workplace>>(),
             QPointer<Workplace>(first()));
    QCOMPARE(cell(column).data(WorkplacesModel::WorkplacePointerRole).typeName(),
             "QPointer<Workplace>");
    QCOMPARE(cell(column).data(WorkplacesModel::WorkplaceSortRole).userType(),
             int(QMetaType::QString));
    // There is one workplace, so row 1 is just past the end and must answer nothing, whatever the
    // column and role of the data row.
    QVERIFY(!model->index(1, column).data(role).isValid());
}

// The model is never given a list here: column count and header texts must not depend on having
// rows, which the last check on rowCount confirms.
void TestWorkplacesModel::headers()
{
    const QStringList texts = {"Name", "Favorite", "Status", "Protocol", "Group", "Support"};
    QCOMPARE(model->columnCount(), texts.size());
    for (int section = 0; section < texts.size(); ++section) {
        QCOMPARE(model->headerData(section, Qt::Horizontal).toString(), texts.at(section));
        QVERIFY(!model->headerData(section, Qt::Vertical).isValid());
        QVERIFY(!model->headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!model->headerData(section, Qt::Horizontal, Qt::EditRole).isValid());
    }
    // Sections run from 0 to 5, so 6 is the first one past the end; -1 is tried at the other end
    // further down.
    QVERIFY(!model->headerData(6, Qt::Horizontal).isValid());

    // The same model object has to answer in the new language, so header texts must be looked up
    // on each call and not stored when the model is built.
    QVERIFY(loadClientLanguage("ru"));
    QStringList russian;
    for (int section = 0; section < texts.size(); ++section)
        russian.append(model->headerData(section, Qt::Horizontal).toString());
    // English is loaded again before the Russian texts are compared, because a failing QCOMPARE
    // leaves the function at once and later tests would then run in Russian.
    QVERIFY(loadClientLanguage("en"));
    QCOMPARE(russian, QStringList({QStringLiteral("Имя"), QStringLiteral("Избранное"),
                                   QStringLiteral("Состояние"), QStringLiteral("Протокол"),
                                   QStringLiteral("Группа"), QStringLiteral("Поддержка")}));
    QVERIFY(!model->headerData(-1, Qt::Horizontal).isValid());
    QCOMPARE(model->rowCount(), 0);
}

// The expected numbers are sums of Qt::ItemFlag values: 0x01 selectable, 0x02 editable, 0x10
// checkable, 0x20 enabled. So 0x21 is a plain cell, 0x31 adds the check box of the favourite, and
// 0x23 adds the editor of the protocol cell.
void TestWorkplacesModel::flags_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("expected");

    const Change none = [](Workplace *) {};
    QTest::newRow("name") << none << 0 << 0x21;
    QTest::newRow("favorite") << none << 1 << 0x31;
    // Maintenance takes the editor from the protocol cell but leaves the favourite's check box
    // usable.
    QTest::newRow("favorite in maintenance")
        << Change([](Workplace *w) { w->setMaintenance(true); }) << 1 << 0x31;
    QTest::newRow("protocol, two transports") << none << 3 << 0x23;
    QTest::newRow("protocol, one transport")
        << Change([](Workplace *w) { w->setTransports(sampleTransports(1)); }) << 3 << 0x21;
    QTest::newRow("protocol, maintenance")
        << Change([](Workplace *w) { w->setMaintenance(true); }) << 3 << 0x21;
    QTest::newRow("protocol, changing state")
        << Change([](Workplace *w) { w->setStateChanging(true); }) << 3 << 0x21;
    QTest::newRow("protocol, to be replaced")
        << Change([](Workplace *w) { w->setToBeReplaced(true); }) << 3 << 0x21;
    QTest::newRow("protocol, not allowed")
        << Change([](Workplace *w) { w->setAllowedShowPool(false); }) << 3 << 0x21;
    // Being in use does not block the choice of protocol, unlike the four states above, which
    // bring 0x23 down to 0x21.
    QTest::newRow("protocol, in use")
        << Change([](Workplace *w) { w->setInUse(true); }) << 3 << 0x23;
    QTest::newRow("support") << none << 5 << 0x21;
}

void TestWorkplacesModel::flags()
{
    QFETCH(Change, change);
    QFETCH(int, column);
    QFETCH(int, expected);
    server->setWorkplaces({workplaceData("a")});
    model->setWorkplaces(&server->getWorkplaces());
    change(first());
    QCOMPARE(int(model->flags(cell(column))), expected);
    // The invalid index stands for the root, which is no item and so has no flags at all.
    QCOMPARE(int(model->flags(QModelIndex())), 0);
}

// The result column is what setData returns; the three after it are the state of the workplace
// after the call. A true result means the edit was accepted and announced, not that the workplace
// has changed.
void TestWorkplacesModel::setData_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("favorite");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("favoriteTransportId");

    const int check = Qt::CheckStateRole;
    const int edit = Qt::EditRole;
    // the workplace starts not favourite, with transport 0 of three selected
    QTest::newRow("check the favourite")
        << 1 << QVariant(2) << check << true << true << 0 << QString();
    // Qt::PartiallyChecked is 1 and Qt::Checked is 2. Only 2 makes a favourite; with 1 the call
    // still returns true and notifies, but the workplace stays as it was.
    QTest::newRow("partly checked is no favourite")
        << 1 << QVariant(1) << check << true << false << 0 << QString();
    // 0 is what the cell already holds, so the call returns false and no dataChanged may follow.
    QTest::newRow("already unchecked")
        << 1 << QVariant(0) << check << false << false << 0 << QString();
    // Choosing a transport also stores its id as the favourite one: index 1 gives "tr-1", index 2
    // in the next row "tr-2".
    QTest::newRow("second transport")
        << 3 << QVariant(1) << edit << true << false << 1 << QString("tr-1");
    QTest::newRow("protocol by display role")
        << 3 << QVariant(2) << int(Qt::DisplayRole) << true << false << 2 << QString("tr-2");
    // The value is compared with what the cell shows for the same role. "Transport 0" is the
    // current text, so nothing is set.
    QTest::newRow("protocol already shown")
        << 3 << QVariant("Transport 0") << int(Qt::DisplayRole) << false << false << 0 << QString();
    // An index outside the three transports is stored as it is, here -1 and in the next row 7. It
    // names no transport, so the favourite transport id stays empty.
    QTest::newRow("protocol -1") << 3 << QVariant(-1) << edit << true << false << -1 << QString();
    QTest::newRow("protocol beyond the list")
        << 3 << QVariant(7) << edit << true << false << 7 << QString();
    // A column and role that have no meaning for editing are still answered with true and a
    // dataChanged, while the workplace keeps its state. The last row shows the same for the
    // favourite column with the edit role.
    QTest::newRow("unlisted pair")
        << 4 << QVariant("Other") << edit << true << false << 0 << QString();
    QTest::newRow("favourite by edit role")
        << 1 << QVariant(2) << edit << true << false << 0 << QString();
}

void TestWorkplacesModel::setData()
{
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(int, role);
    QFETCH(bool, result);
    QFETCH(bool, favorite);
    QFETCH(int, selected);
    QFETCH(QString, favoriteTransportId);
    server->setWorkplaces({workplaceData("a", 3)});
    // Fixes the starting selection, so that "already shown" and the unchanged index 0 in the table
    // hold whatever a new workplace selects by itself.
    first()->setSelectedTransport(0);

    // no list: nothing
    QCOMPARE(model->setData(cell(column), value, role), false);
    model->setWorkplaces(&server->getWorkplaces());
    // The list now has one row, so row 1 gives no valid target and the edit is refused.
    QCOMPARE(model->setData(model->index(1, column), value, role), false);

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model->setData(cell(column), value, role), result);
    QCOMPARE(first()->isFavorite(), favorite);
    QCOMPARE(first()->getSelectedTransport(), selected);
    QCOMPARE(first()->getFavoriteTransportId(), favoriteTransportId);
    // A refused edit must be silent, and the checks below need at least one recorded signal, so
    // the test ends here.
    if (!result) {
        QCOMPARE(changed.count(), 0);
        return;
    }
    // the setter's own notification carries the role; the workplace's signals may add theirs
    const QList<QVariant> own = changed.last();
    QCOMPARE(own.at(0).toModelIndex(), cell(column));
    QCOMPARE(own.at(1).toModelIndex(), cell(column));
    QCOMPARE(own.at(2).value<QVector<int>>(), QVector<int>({role}));
}

// first and last are the outer columns of the dataChanged range. Changes that show in one cell
// report just that column, while states that affect several cells report the whole row, 0 to 5.
void TestWorkplacesModel::changeSignals_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    QTest::newRow("nameChanged") << Change([](Workplace *w) { w->setName("New"); }) << 0 << 0;
    QTest::newRow("publishedNameChanged")
        << Change([](Workplace *w) { w->setPublishedName("New"); }) << 0 << 0;
    QTest::newRow("favoriteChanged")
        << Change([](Workplace *w) { w->setFavorite(true); }) << 1 << 1;
    QTest::newRow("stateChangingChanged")
        << Change([](Workplace *w) { w->setStateChanging(true); }) << 0 << 5;
    QTest::newRow("maintenanceChanged")
        << Change([](Workplace *w) { w->setMaintenance(true); }) << 0 << 5;
    QTest::newRow("inUseChanged") << Change([](Workplace *w) { w->setInUse(true); }) << 0 << 5;
    QTest::newRow("toBeReplacedChanged")
        << Change([](Workplace *w) { w->setToBeReplaced(true); }) << 0 << 5;
    QTest::newRow("toBeReplacedTextChanged")
        << Change([](Workplace *w) { w->setToBeReplacedText("Soon."); }) << 0 << 5;
    QTest::newRow("selectedTransportChanged")
        << Change([](Workplace *w) { w->setSelectedTransport(1); }) << 3 << 3;
    QTest::newRow("transportsChanged")
        << Change([](Workplace *w) { w->setTransports(sampleTransports(3)); }) << 3 << 3;
    QTest::newRow("helpUrlChanged")
        << Change([](Workplace *w) { w->setHelpUrl("https://help.example/"); }) << 5 << 5;
    QTest::newRow("allowedShowPoolChanged")
        << Change([](Workplace *w) { w->setAllowedShowPool(false); }) << 0 << 5;
    QTest::newRow("textErrorChanged")
        << Change([](Workplace *w) { w->setTextError("Broken."); }) << 0 << 5;
    QTest::newRow("restartAllowedChanged")
        << Change([](Workplace *w) { w->setRestartAllowed(true); }) << 0 << 0;
}

void TestWorkplacesModel::changeSignals()
{
    QFETCH(Change, change);
    QFETCH(int, first);
    QFETCH(int, last);
    server->setWorkplaces({workplaceData("a"), workplaceData("b")});
    model->setWorkplaces(&server->getWorkplaces());

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The change is made to the second workplace, so the expected row is 1 and a model that always
    // reported row 0 would fail.
    change(server->getWorkplaceById("b"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model->index(1, first));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model->index(1, last));
    // An empty role list tells views that any role may have changed, so text, tooltip, icon and
    // sort key are all read again.
    QVERIFY(changed.at(0).at(2).value<QVector<int>>().isEmpty());

    // after a new list the old connections are gone and the new ones made once
    model->setWorkplaces(&server->getWorkplaces());
    changed.clear();
    // The step now goes to a, because b already has the new value and setting it again would emit
    // nothing. Leftover connections from the first list would show here as a second signal.
    change(server->getWorkplaceById("a"));
    change(server->getWorkplaceById("a")); // the same value again changes nothing
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model->index(0, first));
}

void TestWorkplacesModel::removedWorkplaceIsUnmatched()
{
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    connectServer();
    server->setWorkplaces({workplaceData("a"), workplaceData("b")});
    model->setWorkplaces(&server->getWorkplaces());
    // This server is not connected to the model; its workplace is passed to the slots by hand, as
    // one the model's list does not contain.
    Server other("other", "other.example", false);
    other.setWorkplaces({workplaceData("x")});

    QSignalSpy aboutToRemove(model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    // a workplace of another list begins and ends nothing
    model->onWorkplaceWillRemoved(other.getWorkplaces().first());
    model->onWorkplaceDidRemoved(other.getWorkplaces().first());
    QCOMPARE(aboutToRemove.count(), 0);
    QCOMPARE(removed.count(), 0);

    // An ordinary removal must still work after the ignored calls: b leaves from row 1 with
    // exactly one signal.
    server->setWorkplaces({workplaceData("a")});
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(model->rowCount(), 1);
}

// The filter compares the whole group, not just its id: each row after the first differs from
// Office in a single field, and that alone hides the workplace.
void TestWorkplacesModel::groupFilter_data()
{
    QTest::addColumn<WorkplaceGroup>("group");
    QTest::addColumn<bool>("shown");

    QTest::newRow("same group") << Office << true;
    QTest::newRow("other id") << WorkplaceGroup("g-2", "Office", 2, "Desks of the office", "img-1",
                                                "/img/g1.png")
                              << false;
    QTest::newRow("other name") << WorkplaceGroup("g-1", "Lab", 2, "Desks of the office", "img-1",
                                                  "/img/g1.png")
                                << false;
    QTest::newRow("other priority")
        << WorkplaceGroup("g-1", "Office", 3, "Desks of the office", "img-1", "/img/g1.png")
        << false;
    QTest::newRow("other comments")
        << WorkplaceGroup("g-1", "Office", 2, "Other desks", "img-1", "/img/g1.png") << false;
    QTest::newRow("other picture id")
        << WorkplaceGroup("g-1", "Office", 2, "Desks of the office", "img-2", "/img/g1.png")
        << false;
    QTest::newRow("other picture address")
        << WorkplaceGroup("g-1", "Office", 2, "Desks of the office", "img-1", "/img/g2.png")
        << false;
}

void TestWorkplacesModel::groupFilter()
{
    QFETCH(WorkplaceGroup, group);
    QFETCH(bool, shown);
    server->setWorkplaces({workplaceData("a")});
    model->setWorkplaces(&server->getWorkplaces());
    WorkplacesSortFilterProxyModel proxy;
    proxy.setSourceModel(model);
    QCOMPARE(proxy.rowCount(), 1); // no filter set: the base filter takes every row

    QSignalSpy layout(&proxy, &QAbstractItemModel::layoutChanged);
    proxy.setFilterGroup(group);
    QCOMPARE(proxy.rowCount(), shown ? 1 : 0);
    // One layoutChanged per filter call is expected in both cases, whether the row stays or goes.
    QCOMPARE(layout.count(), 1);
    // a group filter after the favourites forgets them, and All forgets the group
    first()->setFavorite(false);
    // The lone workplace is no favourite, so no row is left even when the group matches. The group
    // filter then brings it back, which it could not do if both filters applied together.
    proxy.setFilterFavorites();
    QCOMPARE(proxy.rowCount(), 0);
    proxy.setFilterGroup(group);
    QCOMPARE(proxy.rowCount(), shown ? 1 : 0);
    proxy.setFilterAll();
    QCOMPARE(proxy.rowCount(), 1);
}

void TestWorkplacesModel::favoritesFilterAndSort()
{
    server->setWorkplaces({workplaceData("a"), workplaceData("b"), workplaceData("c")});
    model->setWorkplaces(&server->getWorkplaces());
    server->getWorkplaceById("b")->setFavorite(true);
    WorkplacesSortFilterProxyModel proxy;
    proxy.setSourceModel(model);
    proxy.setSortRole(WorkplacesModel::WorkplaceSortRole);
    proxy.setDynamicSortFilter(true);

    // b is the only favourite and its sort key "1" ranks above the keys of the others, so it comes
    // last of three in ascending order and first in descending order.
    proxy.sort(WorkplacesModel::ColumnFavorite, Qt::AscendingOrder);
    QCOMPARE(proxy.index(2, 0).data().toString(), QString("Desk b"));
    proxy.sort(WorkplacesModel::ColumnFavorite, Qt::DescendingOrder);
    QCOMPARE(proxy.index(0, 0).data().toString(), QString("Desk b"));

    proxy.setFilterFavorites();
    QCOMPARE(proxy.rowCount(), 1);
    // a favourite set through the table's check box joins the filtered rows
    QVERIFY(model->setData(model->index(2, WorkplacesModel::ColumnFavorite), Qt::Checked,
                           Qt::CheckStateRole));
    // c, at source row 2, was hidden until now. It joins b without the filter being set again, so
    // the proxy has to react to the dataChanged of the favourite column.
    QCOMPARE(proxy.rowCount(), 2);
    proxy.setFilterAll();
    QCOMPARE(proxy.rowCount(), 3);
}

// Creates the application object that the pixmaps drawn in data() depend on.
QTEST_MAIN(TestWorkplacesModel)
#include "tst_workplacesmodel.moc"
