#include "workplaceitemicondelegate.h"
#include "workplaceitemlistdelegate.h"

#include "logcapture.h"
#include "screenshot.h"
#include "server.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "style.h"
#include "styles.h"
#include "urlhandlerstub.h"
#include "workplace.h"
#include "workplaceitemwidget.h"
#include "workplacesamples.h"
#include "workplacesmodel.h"
#include "workplacessortfilterproxymodel.h"
#include "xvfbserver.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

WorkplaceData workplaceData(const QString &id, const QString &name)
{
    WorkplaceData data;
    data.id = id;
    data.name = name;
    data.group = WorkplaceGroup("g-1", "Office", 1, QString(), QString(), QString());
    data.transports = sampleTransports(3, "Transport number %1");
    data.helpUrl = "https://help.example/" + id;
    return data;
}

// The table as the workplaces page sets it up: Qt's views hand mouse moves to no delegate, so
// the page passes them on for the pointing hand over the support icon.
class WorkplacesTable : public QTableView
{
protected:
    // The base class handles the move first. Then edit() is used as a messenger: it offers the
    // event to the delegate's editorEvent(), and because NoEditTriggers matches no trigger, it
    // opens no editor when the delegate declines.
    void mouseMoveEvent(QMouseEvent *event) override
    {
        QTableView::mouseMoveEvent(event);
        const QModelIndex index = indexAt(event->pos());
        // Below the last row or right of the last column there is no index and so no delegate to
        // ask. The cursor has to be reset here, or the hand would stay after the pointer has left
        // the cells.
        if (index.isValid())
            edit(index, NoEditTriggers, event);
        else
            viewport()->unsetCursor();
    }
};

// A pointer move over the table's viewport, delivered at once: a warped X pointer reaches the
// window only when the server gets round to it, and a second warp may be folded into the first.
void movePointer(QWidget *viewport, const QPoint &position)
{
    // No button is held, neither as cause nor as state, so the view takes this as hovering and not
    // as a drag.
    QMouseEvent move(QEvent::MouseMove, position, viewport->mapToGlobal(position), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent() returns after the event has been handled, which is why the event may live on the
    // stack.
    QApplication::sendEvent(viewport, &move);
}

} // namespace

class TestWorkplaceDelegates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void iconDelegate();
    void favoriteHitTest_data();
    void favoriteHitTest();
    void supportCursor();
    void helpAddresses_data();
    void helpAddresses();
    void protocolEditor();
    void greyRows();
    void listSizeHint();
    void screenshots();

private:
    void showTable(const QList<WorkplaceData> &list);
    // Rows are counted in the proxy, as the view shows them. An index taken from the model itself
    // would not be valid for the view.
    QModelIndex cell(int row, int column) const { return proxy->index(row, column); }
    QRect rectOf(int row, int column) const { return view->visualRect(cell(row, column)); }
    QPoint supportIcon(int row) const;
    Workplace *workplace(const QString &id) const { return server->getWorkplaceById(id); }

    QTemporaryDir cacheHome;
    SettingsFile settingsFile;
    UrlHandlerStub urlHandler;
    // Added once in initTestCase() and removed in cleanupTestCase(); between tests only its
    // workplaces are emptied.
    Server *server = nullptr;
    LogCapture *log = nullptr;
    WorkplacesModel *model = nullptr;
    WorkplacesSortFilterProxyModel *proxy = nullptr;
    QTableView *view = nullptr;
};

// Prepares what the whole run shares. The cache folder is redirected before the settings, styles
// and server singletons are first used here, so that they find the temporary folder in the
// environment.
void TestWorkplaceDelegates::initTestCase()
{
    QVERIFY(cacheHome.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QVERIFY(settingsFile.isValid());
    QVERIFY2(urlHandler.isValid(), qPrintable(urlHandler.errorString()));
    QString error;
    QVERIFY2(Screenshot::registerClientFonts(&error), qPrintable(error));
    Settings::init();
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    server = Servers::getInstance()->addServer("srv", "broker.example", true);
}

// Gives each test, and each data row, a fresh log, model, proxy and view. The settings file and
// the recorded addresses are emptied too, because the tests compare them exactly and a favorite
// left by one row would show up in the next.
void TestWorkplaceDelegates::init()
{
    log = new LogCapture;
    QVERIFY(log->isValid());
    QVERIFY(settingsFile.write(QByteArray()));
    urlHandler.clear();
    model = new WorkplacesModel;
    proxy = new WorkplacesSortFilterProxyModel;
    proxy->setSourceModel(model);
    proxy->setSortRole(WorkplacesModel::WorkplaceSortRole);
    proxy->setDynamicSortFilter(true);
    view = new WorkplacesTable;
    // The view does not take ownership in setItemDelegate(); the parent passed to the constructor
    // is what deletes the delegate together with the view.
    view->setItemDelegate(new WorkplaceItemListDelegate(view));
    view->setModel(proxy);
    // Without mouse tracking a widget receives moves only while a button is pressed, and the hand
    // over the support icon would depend on dragging.
    view->setMouseTracking(true);
    // A click or key must not open an editor by itself. The protocol tests call edit(index)
    // directly, which works regardless of the triggers.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->move(20, 20);
    view->resize(900, 420);
}

// Takes the objects down from the outside in: view, proxy, model. The model was given the address
// of the server's list, so it goes before that list is emptied. The log is deleted last and still
// captures what the teardown writes.
void TestWorkplaceDelegates::cleanup()
{
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    delete view;
    view = nullptr;
    delete proxy;
    proxy = nullptr;
    delete model;
    model = nullptr;
    server->setWorkplaces({});
    // Carries out pending deleteLater() calls now, so that no object of this test is left for the
    // next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete log;
    log = nullptr;
}

void TestWorkplaceDelegates::cleanupTestCase()
{
    Servers::getInstance()->removeServer(server);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Fills the table and shows it. The server gets the data first, as it makes the Workplace objects
// the model reads; row heights are fitted once the rows exist. The wait for exposure matters to
// the callers, who aim mouse events at cell rectangles.
void TestWorkplaceDelegates::showTable(const QList<WorkplaceData> &list)
{
    server->setWorkplaces(list);
    model->setWorkplaces(&server->getWorkplaces());
    proxy->setFilterAll();
    view->resizeRowsToContents();
    view->setColumnWidth(WorkplacesModel::ColumnName, 200);
    view->setColumnWidth(WorkplacesModel::ColumnProtocol, 180);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

// The support icon sits at the left of its cell, 16 pixels wide.
QPoint TestWorkplaceDelegates::supportIcon(int row) const
{
    // Twelve pixels from the left edge hits the icon, not the rest of the cell: in a cell that
    // starts at x = 700 the point is x = 712.
    const QRect cellRect = rectOf(row, WorkplacesModel::ColumnSupport);
    return QPoint(cellRect.left() + 12, cellRect.center().y());
}

// Checks that the tiles are live widgets: the delegate makes one card per row as a persistent
// editor, while its own paint() leaves the item blank.
void TestWorkplaceDelegates::iconDelegate()
{
    server->setWorkplaces({workplaceData("a", "Desk A"), workplaceData("b", "Desk B")});
    model->setWorkplaces(&server->getWorkplaces());
    QListView tiles;
    tiles.setViewMode(QListView::IconMode);
    WorkplaceItemIconDelegate delegate;
    tiles.setItemDelegate(&delegate);
    tiles.setModel(model);
    // A default style option has an empty rectangle and no widget, so this size cannot come from
    // the view: it is the fixed size of a card.
    QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), model->index(0, 0)), QSize(300, 192));
    for (int row = 0; row < model->rowCount(); ++row)
        tiles.openPersistentEditor(model->index(row, 0));
    const QList<WorkplaceItemWidget *> cards = tiles.findChildren<WorkplaceItemWidget *>();
    QCOMPARE(cards.size(), 2);
    QStringList names;
    for (WorkplaceItemWidget *card : cards)
        names.append(card->findChild<QLabel *>("name")->text());
    // Sorted because the order in which findChildren() lists the cards is not what is tested here.
    names.sort();
    QCOMPARE(names, QStringList({"Desk A", "Desk B"}));

    // the items draw nothing: the cards cover them
    QImage image(300, 192, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // The two images share their pixels until something is drawn. Any painting would detach the
    // first one and leave this copy white for the comparison.
    const QImage blank = image;
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 192);
    // Selected is the state in which an ordinary item delegate would fill the background, so it is
    // the one most likely to reveal unwanted drawing.
    option.state = QStyle::State_Selected | QStyle::State_Enabled;
    delegate.paint(&painter, option, model->index(0, 0));
    painter.end();
    QCOMPARE(image, blank);
}

void TestWorkplaceDelegates::favoriteHitTest_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QPoint>("corner"); // 0 top-left, 1 bottom-right of the check box; -1 centre
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("toggles");

    // These points are codes for a place on the check box and not coordinates. The test adds the
    // offset to the place found, so an offset of (-1, 0) on the top-left corner is the first pixel
    // outside.
    const QPoint centre(-1, -1);
    const QPoint topLeft(0, 0);
    const QPoint bottomRight(1, 1);
    QTest::newRow("click in the centre") << "click" << centre << QPoint() << true;
    QTest::newRow("click on the top-left corner") << "click" << topLeft << QPoint() << true;
    QTest::newRow("click left of it") << "click" << topLeft << QPoint(-1, 0) << false;
    QTest::newRow("click above it") << "click" << topLeft << QPoint(0, -1) << false;
    QTest::newRow("click on the bottom-right corner") << "click" << bottomRight << QPoint() << true;
    QTest::newRow("click right of it") << "click" << bottomRight << QPoint(1, 0) << false;
    QTest::newRow("click below it") << "click" << bottomRight << QPoint(0, 1) << false;
    QTest::newRow("press only") << "press" << centre << QPoint() << false;
    QTest::newRow("double click") << "double" << centre << QPoint() << false;
    QTest::newRow("right click") << "right" << centre << QPoint() << false;
    // The key rows use neither corner nor offset; the values merely fill the columns.
    QTest::newRow("Space") << "Space" << centre << QPoint() << true;
    QTest::newRow("Select") << "Select" << centre << QPoint() << true;
    QTest::newRow("other key") << "A" << centre << QPoint() << false;
}

// Performs one action on the favorite cell of a single row and then checks that the workplace, the
// model and the settings file agree on the result.
void TestWorkplaceDelegates::favoriteHitTest()
{
    QFETCH(QString, action);
    QFETCH(QPoint, corner);
    QFETCH(QPoint, offset);
    QFETCH(bool, toggles);
    showTable({workplaceData("a", "Desk A")});
    const QRect box = WorkplaceItemListDelegate::favoriteCheckRect(rectOf(0, 1));
    const QPoint centre = rectOf(0, 1).center();
    // The corners passed to QRect are both inside it, so the box is 24 pixels wide and high: with
    // the centre at (100, 20) it runs from (89, 9) to (112, 32).
    QCOMPARE(box, QRect(centre - QPoint(11, 11), centre + QPoint(12, 12)));
    const QPoint point = (corner == QPoint(-1, -1) ? centre
                          : corner == QPoint()     ? box.topLeft()
                                                   : box.bottomRight())
                         + offset;
    QWidget *viewport = view->viewport();

    if (action == "click") {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
    } else if (action == "press") {
        QTest::mousePress(viewport, Qt::LeftButton, {}, point);
        // The press alone must change nothing. The release then goes to column 0, which ends the
        // press without completing a click on the box.
        QVERIFY(!workplace("a")->isFavorite());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, rectOf(0, 0).center());
    } else if (action == "double") {
        QTest::mousePress(viewport, Qt::LeftButton, {}, point);
        // The double click event is sent by hand straight after the press, so no release lands on
        // the box before or after it. A release there would count as a click and hide what the
        // double click itself does.
        QMouseEvent twice(QEvent::MouseButtonDblClick, point, viewport->mapToGlobal(point),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &twice);
        QVERIFY(!workplace("a")->isFavorite());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, rectOf(0, 0).center());
    } else if (action == "right") {
        QTest::mouseClick(viewport, Qt::RightButton, {}, point);
    } else {
        // Keys carry no position: the view hands them to the delegate of the current cell, so the
        // favorite cell is made current first.
        view->setCurrentIndex(cell(0, 1));
        const Qt::Key key = action == "Space"    ? Qt::Key_Space
                            : action == "Select" ? Qt::Key_Select
                                                 : Qt::Key_A;
        // QTest has no text for Select; the view only needs the key
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(view, &release);
    }
    QCOMPARE(workplace("a")->isFavorite(), toggles);
    // 2 is Qt::Checked and 0 is Qt::Unchecked.
    QCOMPARE(cell(0, 1).data(Qt::CheckStateRole).toInt(), toggles ? 2 : 0);
    // init() emptied the file, so an action that toggles nothing must leave it without this key,
    // not with an empty list.
    QCOMPARE(settingsFile.line("Servers", "srv\\FavoriteWorkplaces"),
             toggles ? QString("srv\\FavoriteWorkplaces=a") : QString());
}

// Moves the pointer on and off the icon so that the expected cursor differs from the previous one
// at every step; a move that was ignored would therefore fail the next check.
void TestWorkplaceDelegates::supportCursor()
{
    showTable({workplaceData("a", "Desk A")});
    QWidget *viewport = view->viewport();
    const QPoint icon = supportIcon(0);
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

    movePointer(viewport, icon);
    QTRY_COMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    // off the icon, in the same cell
    movePointer(viewport, QPoint(rectOf(0, 5).right() - 2, icon.y()));
    QTRY_COMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
    movePointer(viewport, icon);
    QTRY_COMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    // onto another column
    movePointer(viewport, rectOf(0, 0).center());
    QTRY_COMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

    // a right release on the icon opens nothing; a left one opens the address
    QTest::mouseClick(viewport, Qt::RightButton, {}, icon);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, icon);
    QTRY_COMPARE_WITH_TIMEOUT(urlHandler.urls(), QStringList({"https://help.example/a"}), 30000);
    // The right click came first, so had it opened the address there would be a second log line.
    QCOMPARE(log->linesContaining("Open help URL [https://help.example/a]").size(), 1);
}

// Lists addresses with what must be opened for them. Web and mail addresses pass; local files,
// network shares, other programs' schemes, scripts and text without a scheme must be offered
// nowhere.
void TestWorkplaceDelegates::helpAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened"); // empty: shown and opened nowhere

    QTest::newRow("https") << "https://help.example/desk?x=1"
                           << "https://help.example/desk?x=1";
    // Scheme and host ignore case and are opened in lower case, while the path keeps its capital
    // letter, since it may matter to the web server.
    QTest::newRow("HTTPS") << "HTTPS://Help.Example/Desk"
                           << "https://help.example/Desk";
    QTest::newRow("mailto") << "mailto:help@example.org"
                            << "mailto:help@example.org";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("smb") << "smb://fileserver/share"
                         << "";
    QTest::newRow("daass") << "daass://broker.example/desk"
                           << "";
    QTest::newRow("javascript") << "javascript:alert(1)"
                                << "";
    QTest::newRow("no scheme") << "help.example/desk"
                               << "";
}

// Sends one address through both places that offer help, the card's button and the table's icon,
// and expects the same verdict from each.
void TestWorkplaceDelegates::helpAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);
    WorkplaceData data = workplaceData("a", "Desk A");
    data.helpUrl = address;
    showTable({data});
    const bool shown = !opened.isEmpty();

    // the tile's support button
    WorkplaceItemWidget card;
    card.setWorkplace(workplace("a"));
    card.move(960, 40); // beside the table: the pointer moves over the table below
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    auto *button = card.findChild<QToolButton *>("supportButton");
    QCOMPARE(button->isVisible(), shown);
    // isVisible() also depends on the card being on screen; isHidden() tells whether the button
    // itself was hidden.
    QCOMPARE(button->isHidden(), !shown);
    if (shown) {
        QTest::mouseClick(button, Qt::LeftButton);
        // the handler is a program of its own: a busy machine may take seconds to start it
        QTRY_COMPARE_WITH_TIMEOUT(urlHandler.urls(), QStringList({opened}), 30000);
        // Cleared so that the table's click below is proved by a list of exactly one address, not
        // by what the button opened.
        urlHandler.clear();
    } else {
        // pressed anyway (by a style that shows it): nothing opens
        card.onSupportButtonClicked();
    }

    // the table's support icon, its pointing hand and its click
    QCOMPARE(cell(0, 5).data(Qt::DecorationRole).isValid(), shown);
    QCOMPARE(cell(0, 5).data(WorkplacesModel::WorkplaceSortRole).toString(),
             shown ? address : QString());
    QWidget *viewport = view->viewport();
    const QPoint iconCentre = supportIcon(0);
    // Starting from another column makes the next move an entry into the support cell, whatever
    // cursor was set before.
    movePointer(viewport, rectOf(0, 0).center());
    movePointer(viewport, iconCentre);
    QTRY_COMPARE(viewport->cursor().shape() == Qt::PointingHandCursor, shown);
    // The click is made even where no icon is drawn: a refused address must not open from the
    // empty cell either.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, iconCentre);
    if (shown)
        QTRY_COMPARE_WITH_TIMEOUT(urlHandler.urls(), QStringList({opened}), 30000);
    // what is not opened leaves no trace at all; give a wrongly started handler its time
    QTest::qWait(0);
    QCoreApplication::processEvents();
    if (!shown) {
        QVERIFY(log->linesContaining("Open help URL").isEmpty());
        QVERIFY(urlHandler.urls().isEmpty());
    }
}

// Opens the transport combo box in the table twice: once for a stored choice out of range, which
// must survive being looked at, and once to choose another entry with the keyboard and find it
// stored.
void TestWorkplaceDelegates::protocolEditor()
{
    WorkplaceData beyond = workplaceData("b", "Desk B");
    showTable({workplaceData("a", "Desk A"), beyond});
    workplace("a")->setSelectedTransport(1);
    workplace("b")->setSelectedTransport(7);
    // 0x23 is selectable (0x01), editable (0x02) and enabled (0x20). Without the editable flag
    // edit() would refuse to open the combo box.
    QCOMPARE(int(proxy->flags(cell(0, 3))), 0x23);

    // an index beyond the list: the first entry is current
    view->edit(cell(1, 3));
    QComboBox *combo = view->findChild<QComboBox *>();
    QVERIFY(combo);
    QCOMPARE(combo->currentIndex(), 0);
    // The signal is what an editor's delegate sends when editing ends. Emitting it without
    // commitData() closes the combo box and writes nothing back.
    emit view->itemDelegate()->closeEditor(combo, QAbstractItemDelegate::RevertModelCache);
    // The view releases the editor with deleteLater(), so it has to be flushed before findChild()
    // can be expected to find none.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!view->findChild<QComboBox *>());
    // The combo box showed entry 0 for want of an entry 7, but showing it must not store it.
    QCOMPARE(workplace("b")->getSelectedTransport(), 7);

    view->edit(cell(0, 3));
    combo = view->findChild<QComboBox *>();
    QVERIFY(combo);
    QCOMPARE(combo->count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(combo->itemText(i), QStringLiteral("Transport number %1").arg(i));
    QCOMPARE(combo->currentIndex(), 1);
    // The editor is a child of the viewport, so its geometry and the cell's rectangle use the same
    // coordinates.
    QCOMPARE(combo->geometry(), rectOf(0, 3));
    // The list may be wider than the cell, so that long transport names are not cut off.
    QVERIFY(combo->view()->minimumWidth() >= combo->view()->sizeHintForColumn(0));

    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // The list opens on entry 1; one step down reaches entry 2 and Return takes it.
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTRY_VERIFY(!combo->view()->isVisible());
    QCOMPARE(combo->currentIndex(), 2);
    QTest::keyClick(combo, Qt::Key_Return);
    QTRY_VERIFY(!view->findChild<QComboBox *>() || !view->isPersistentEditorOpen(cell(0, 3)));

    QCOMPARE(workplace("a")->getSelectedTransport(), 2);
    // The choice is kept by id as well as by position: entry 2 is stored in the settings as tr-2.
    QCOMPARE(workplace("a")->getFavoriteTransportId(), QString("tr-2"));
    QCOMPARE(cell(0, 3).data().toString(), QString("Transport number 2"));
    QCOMPARE(settingsFile.line("Servers", "srv\\Workplaces\\a\\FavoriteTransportId"),
             QString("srv\\Workplaces\\a\\FavoriteTransportId=tr-2"));
}

// A workplace that cannot be opened is grey in every column, also while selected; a usable one
// keeps the theme's foreground.
void TestWorkplaceDelegates::greyRows()
{
    WorkplaceData maintenance = workplaceData("m", "Desk M");
    maintenance.maintenance = true;
    showTable({workplaceData("a", "Desk A"), maintenance});
    const Style *theme = Styles::getInstance()->getCurrentStyle();
    const QColor normal = theme->getColor(Style::Foreground);
    const QColor grey = theme->getColor(Style::Foreground_Disabled);
    WorkplaceItemListDelegate delegate;

    // Paints one cell as selected into a white image and returns the set of distinct colours in
    // it. Smoothed text gives many blends, so the checks ask whether the exact theme colour occurs
    // and do not compare whole images.
    const auto colours = [&](int row, int column) {
        QImage image(240, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.widget = view;
        option.rect = QRect(0, 0, 240, 40);
        option.state |= QStyle::State_Selected | QStyle::State_Active;
        option.font = view->font();
        delegate.paint(&painter, option, cell(row, column));
        painter.end();
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixel(x, y));
        return seen;
    };
    // Columns 1 and 5 are left out: they show a check box and an icon, not text in the foreground
    // colour.
    for (int column : {0, 2, 3, 4}) {
        const QSet<QRgb> usable = colours(0, column);
        const QSet<QRgb> greyed = colours(1, column);
        if (column == 2) { // the usable one has no status text
            QVERIFY(greyed.contains(grey.rgb()));
            continue;
        }
        QVERIFY2(usable.contains(normal.rgb()), qPrintable(QString::number(column)));
        QVERIFY2(!usable.contains(grey.rgb()), qPrintable(QString::number(column)));
        QVERIFY2(greyed.contains(grey.rgb()), qPrintable(QString::number(column)));
        QVERIFY2(!greyed.contains(normal.rgb()), qPrintable(QString::number(column)));
    }
}

// Compares with Qt's own delegate under the same option, so the check holds for any font: a cell
// Qt would make 100 by 17 must come out as 100 by 44.
void TestWorkplaceDelegates::listSizeHint()
{
    showTable({workplaceData("a", "Desk A")});
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    const QStyledItemDelegate base;
    const WorkplaceItemListDelegate delegate;
    for (int column = 0; column < proxy->columnCount(); ++column)
        QCOMPARE(delegate.sizeHint(option, cell(0, column)),
                 base.sizeHint(option, cell(0, column)) + QSize(0, 27));
}

// Puts one workplace of every visible state into the table and takes pictures of it, with the
// protocol list open, in both themes.
void TestWorkplaceDelegates::screenshots()
{
    QList<WorkplaceData> list;
    list.append(workplaceData("a", "Normal"));
    WorkplaceData inUse = workplaceData("b", "In use");
    inUse.inUse = true;
    list.append(inUse);
    WorkplaceData maintenance = workplaceData("c", "Maintenance");
    maintenance.maintenance = true;
    list.append(maintenance);
    WorkplaceData replaced = workplaceData("d", "To be replaced");
    replaced.toBeReplaced = true;
    replaced.toBeReplacedText = "Replaced on Monday.";
    list.append(replaced);
    WorkplaceData notAllowed = workplaceData("e", "Not allowed");
    notAllowed.allowedShowPool = false;
    notAllowed.textError = "No free machines.";
    list.append(notAllowed);
    WorkplaceData single = workplaceData("f", "One transport");
    single.transports = sampleTransports(1, "Transport number %1");
    // Without a help address this row shows what the table looks like where no support icon is
    // offered.
    single.helpUrl.clear();
    list.append(single);
    showTable(list);
    // Favorite and changing state are set on the Workplace objects, which exist only after
    // showTable() has passed the data to the server.
    workplace("b")->setFavorite(true);
    workplace("e")->setStateChanging(true);
    view->selectRow(2);

    for (const QString theme : {"light", "dark"}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        view->edit(cell(0, 3));
        QComboBox *combo = view->findChild<QComboBox *>();
        QVERIFY(combo);
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        QString error;
        QVERIFY2(!Screenshot::take(view, "workplaces-table", theme, &error).isNull(),
                 qPrintable(error));
        // The open list is a window of its own and does not appear in a picture of the table,
        // hence the second one.
        QVERIFY2(!Screenshot::take(combo->view()->window(), "workplaces-table-combo", theme, &error)
                      .isNull(),
                 qPrintable(error));
        combo->hidePopup();
        QTest::keyClick(combo, Qt::Key_Escape);
        // The old combo box must be gone before the next theme, or findChild() could return it in
        // place of the newly opened one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

SLVN_XVFB_TEST_MAIN(TestWorkplaceDelegates)
#include "tst_workplacedelegates.moc"
