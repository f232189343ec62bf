/*
 * Drives the servers page through the main window and checks what the user sees, what the settings
 * file holds and which requests the loopback broker gets. Servers run from the registry through
 * the model, which adds one last row for the add card, to the sorting proxy and then to the card
 * widgets in a list view; the helpers read that chain back from the view's end. A test adds its
 * servers and writes the saved order before it makes the window, because the page reads that order
 * once, when it is made. Cards get their places from the event loop, so tests that click through
 * the window first wait for tilesLaidOut().
 */
#include "serverswidget.h"

#include "appshellaccess.h"
#include "brokerprofile.h"
#include "brokersamples.h"
#include "clientlanguages.h"
#include "clientmainwindow.h"
#include "dialogdriver.h"
#include "localization.h"
#include "logcapture.h"
#include "loginroad.h"
#include "passtypewrapper.h"
#include "screenshot.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serveradditemwidget.h"
#include "serverconnection.h"
#include "serveritemdelegate.h"
#include "serveritemwidget.h"
#include "servers.h"
#include "serversettingsdialog.h"
#include "serversmodel.h"
#include "serverssortfilterproxymodel.h"
#include "settings.h"
#include "settingsfile.h"
#include "shellaccess.h"
#include "style.h"
#include "styles.h"
#include "taskserverconnect.h"
#include "testbroker.h"
#include "xvfbserver.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QtTest>
#include <QtWidgets>

#include <memory>

using namespace BrokerSamples;

// The servers page in the real main window on a private X server, over the process-wide
// registry and a settings file of its own, with the loopback broker behind Connect and the
// settings dialog. Servers are added to the registry as the client adds them, so that their
// groups reach the file; each test removes them again.

namespace {

// The settings reply for connectLogsIn(). With it the login dialog is expected to open with an
// empty login, although the road has "alice" stored for the server.
const QByteArray KeepNone = R"({"clientKeepUserPassword":true,"clientKeepUserLogin":false})";
// The password typed in connectLogsIn(). It has to be a text that nothing else would log, because
// finding it in a log line counts as a leak.
const QString Canary = QStringLiteral("canary-pw-7f3a");
// orderWarnings() picks log lines by this text. The prefix in savedOrder_data() spells it out
// again with " - " behind it, so the two have to change together.
const char *const OrderWarning = "Servers order list";

Servers *registry()
{
    return Servers::getInstance();
}

void removeAllServers()
{
    // A copy, because getServers() hands out the registry's own list, which shrinks with every
    // removal while the loop is still walking it.
    const QList<Server *> servers = registry()->getServers();
    for (Server *server : servers)
        registry()->removeServer(server);
    // Objects given to deleteLater() normally wait for an event loop. Delivering the deferred
    // deletes here destroys them now, so that they don't reach into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A saved server "srv-<name>" at "https://<name>.test", shown as "<name>.test".
Server *addSaved(const QString &name)
{
    return registry()->addServer(QStringLiteral("srv-") + name,
                                 QStringLiteral("https://%1.test").arg(name), true);
}

// A server added with false as the last argument: it gets a card like a saved one, but its id
// stays out of the ServersOrder line in the file. The address has the same form as in addSaved(),
// so using one name for both would give two cards with the same label.
Server *addRuntime(const QString &name)
{
    return registry()->addServer(QStringLiteral("rt-") + name,
                                 QStringLiteral("https://%1.test").arg(name), false);
}

// Finds the page by object name at any depth. viewOf() uses the result unchecked, so the window
// must contain the page.
ServersWidget *pageOf(QWidget *window)
{
    return window->findChild<ServersWidget *>(QStringLiteral("serversWidget"));
}

QListView *viewOf(QWidget *window)
{
    return pageOf(window)->findChild<QListView *>(QStringLiteral("listView"));
}

// Searches the whole subtree and needs both the object name and the type to match; otherwise the
// result is null. Most callers use it directly, so a renamed child ends the test run rather than
// failing one check.
template <class T> T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// The cards in display order: a server card by the text of its address label, the add card
// as "+", anything else as "?".
QStringList tiles(QWidget *window)
{
    QListView *view = viewOf(window);
    QStringList shown;
    // The rows are those of the view's model, the proxy, so the result shows the sorted order and
    // not the order of the registry.
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        QWidget *editor = view->indexWidget(view->model()->index(row, 0));
        if (auto *card = qobject_cast<ServerItemWidget *>(editor))
            shown.append(child<QLabel>(card, "url")->text());
        else if (qobject_cast<ServerAddItemWidget *>(editor))
            shown.append(QStringLiteral("+"));
        else
            shown.append(QStringLiteral("?"));
    }
    return shown;
}

// Every card is laid out on the screen, each after the one before it.
bool tilesLaidOut(QWidget *window)
{
    QListView *view = viewOf(window);
    // Starts above and to the left of any place in an unscrolled view, so the first card passes
    // without a case of its own. In a view scrolled down the first card lies further up than this
    // and the check fails.
    QPoint previous(-1, -1);
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        QWidget *editor = view->indexWidget(view->model()->index(row, 0));
        // The view can have a card before it has been shown or given its final size. The size here
        // is the one the delegate's sizeHint() gives, which page() checks.
        if (!editor || !editor->isVisible() || editor->size() != QSize(426, 362))
            return false;
        const QPoint at = editor->pos();
        // Reading order: further down, or at the same height and further right. After a card at
        // (20, 20), one at (466, 20) or (20, 402) passes, while another at (20, 20) fails, which
        // catches cards still piled up before the layout.
        if (at.y() < previous.y() || (at.y() == previous.y() && at.x() <= previous.x()))
            return false;
        previous = at;
    }
    return true;
}

// The row counts in display order, so with one server the add card is row 1. A card of another
// type gives null, so checking the result also checks which kind of card stands in that row.
template <class T> T *cardAt(QWidget *window, int row)
{
    QListView *view = viewOf(window);
    return qobject_cast<T *>(view->indexWidget(view->model()->index(row, 0)));
}

// A click as the user makes it: through the window, so that the widget under the pointer gets
// it.
void clickThroughWindow(QWidget *widget, QPoint at = QPoint(-1, -1))
{
    QWidget *window = widget->window();
    // The default point lies outside any widget and so can stand for "no point given", which means
    // the centre.
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    // Sending the click to the native window leaves the choice of the receiver to Qt. A label that
    // is transparent for the mouse then passes it on, and a window blocked by a modal dialog drops
    // it; a click sent straight to the widget would show neither.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(window, at));
}

// The first button with the role, or null. Going by role keeps the tests free of button texts,
// which change with the language.
QAbstractButton *buttonWithRole(QDialogButtonBox *box, QDialogButtonBox::ButtonRole role)
{
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == role)
            return button;
    }
    return nullptr;
}

// The lines stay whole and in the order of the log, so savedOrder() can compare their number,
// order and text in one step.
QStringList orderWarnings(const LogCapture &log)
{
    QStringList lines;
    for (const QString &line : log.linesAtLevel(QStringLiteral("WARNING"))) {
        if (line.contains(QLatin1String(OrderWarning)))
            lines.append(line);
    }
    return lines;
}

QStringList urlsIn(const QString &sheet)
{
    // Takes what stands between "url(" and the next ")": "image: url(:/a/b.svg);" gives
    // ":/a/b.svg". Repeated paths are kept, and the count in everyPictureExistsInBothThemes()
    // includes them.
    QStringList urls;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("url\\(([^)]*)\\)")).globalMatch(sheet);
    while (it.hasNext())
        urls << it.next().captured(1);
    return urls;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() once at the
// start, and init() and cleanup() around each test and each row of its data. A slot whose name
// ends in _data feeds the test named before that ending and is not run as a test itself.
class TestServersWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void page();
    void modelRows();
    void cardForm_data();
    void cardForm();
    void everyPictureExistsInBothThemes();
    void savedOrder_data();
    void savedOrder();
    void registryChanges();
    void addFlow_data();
    void addFlow();
    void cardFollowsItsServer();
    void cardWithoutServer();
    void connectLogsIn();
    void gearOpensTheSettings();
    void languageAndTheme();
    void screenshots();

private:
    void writeOrder(const QString &saved);
    std::unique_ptr<ClientMainWindow> shownWindow();

    // Made once and kept for the whole run. The tests read it as raw text to see what was really
    // written.
    std::unique_ptr<SettingsFile> file;
    // Replaced in init(), so that warnings and leaks are counted for one test or data row only.
    std::unique_ptr<LogCapture> log;
    // Started once; cleanup() empties its routes and its list of requests, so connectLogsIn() sees
    // only its own.
    TestBroker broker;
    AppShellAccess shell;
    // Owned by hand: made in init(), deleted in cleanup(). It holds on to the broker, so it goes
    // before the broker's routes are cleared.
    BrokerProfile *profile = nullptr;
};

void TestServersWidget::initTestCase()
{
    file = std::make_unique<SettingsFile>();
    QVERIFY(file->isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("7.0.2.26257"));
    QVERIFY(useClientLanguagesAndLightTheme());
    QVERIFY2(broker.start(),
             qPrintable(QStringLiteral("the loopback test broker: ") + broker.errorString()));
    // an empty file: nothing is loaded, and from now on the servers' changes are written
    Settings::init();
    // The address of a member is handed over, so the test object has to outlive whatever asks for
    // the instance.
    ShellAccess::setInstance(&shell);
}

// Sets the language and theme again for each test, because languageAndTheme() and screenshots()
// switch them and a failed check returns before they are switched back. The exact texts expected
// elsewhere, such as "Connect", depend on it.
void TestServersWidget::init()
{
    QVERIFY(Localization::getInstance()->load(QStringLiteral("en")));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    Settings::getInstance()->setNotSecureWarning(false);
    log = std::make_unique<LogCapture>();
    QVERIFY(log->isValid());
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"));
    profile->install();
}

void TestServersWidget::cleanup()
{
    // The tests' windows are locals and are gone by now, along with the dialogs they own. This
    // removes dialogs that remained without such a window, which would otherwise turn up in the
    // next test's DialogDriver searches.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    }
    removeAllServers();
    // Drops the whole group, so the next window starts without a saved order or anything else
    // stored there. The temporary QSettings writes the change out when it is destroyed at the end
    // of the statement.
    QSettings(file->path(), QSettings::IniFormat).remove(QStringLiteral("MainWindow"));
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    log.reset();
}

// The order as the file holds it: a list of ids, or no key at all for a null text.
void TestServersWidget::writeOrder(const QString &saved)
{
    QSettings ini(file->path(), QSettings::IniFormat);
    // The test is for null and not for empty, since only a null text stands for a missing key. The
    // "nothing saved" row relies on this.
    if (saved.isNull())
        ini.remove(QStringLiteral("MainWindow/ServersOrder"));
    else
        ini.setValue(QStringLiteral("MainWindow/ServersOrder"), saved.split(QStringLiteral(", ")));
    // Forces the write now, because callers read the raw file right after this.
    ini.sync();
}

// Gives null when the window does not appear in time, which callers have to check. At a width of
// 1000 at most two cards fit side by side, since three need 3 * 426 = 1278 pixels. Servers and
// saved order must be in place before the call.
std::unique_ptr<ClientMainWindow> TestServersWidget::shownWindow()
{
    auto window = std::make_unique<ClientMainWindow>();
    window->resize(1000, 900);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void TestServersWidget::page()
{
    ClientMainWindow window;
    QListView *view = viewOf(&window);
    QVERIFY(view);
    // The view sits directly on the page. This matters because findChild() would also find it
    // deeper down.
    QCOMPARE(view->parentWidget(), pageOf(&window));
    QCOMPARE(view->viewMode(), QListView::IconMode);
    QCOMPARE(view->flow(), QListView::LeftToRight);
    QVERIFY(view->isWrapping());
    QCOMPARE(view->resizeMode(), QListView::Adjust);
    QCOMPARE(view->spacing(), 20);
    QVERIFY(view->uniformItemSizes());
    QCOMPARE(view->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QCOMPARE(view->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QVERIFY(view->cornerWidget());

    auto *proxy = qobject_cast<ServersSortFilterProxyModel *>(view->model());
    QVERIFY(proxy);
    QVERIFY(qobject_cast<ServersModel *>(proxy->sourceModel()));
    // The proxy compares server ids, and with them the places those ids have in the saved order.
    QCOMPARE(proxy->sortRole(), int(ServersModel::ServerIdRole));
    QCOMPARE(proxy->sortColumn(), 0);
    QCOMPARE(proxy->sortOrder(), Qt::AscendingOrder);
    auto *delegate = qobject_cast<ServerItemDelegate *>(view->itemDelegate());
    QVERIFY(delegate);
    // There are no servers yet, so row 0 is the add card: it has the same size as a server card,
    // which uniformItemSizes relies on.
    QCOMPARE(delegate->sizeHint(QStyleOptionViewItem(), proxy->index(0, 0)), QSize(426, 362));

    // with no servers, the add card alone
    QCOMPARE(tiles(&window), QStringList{"+"});

    // The view sets its own scroll steps whenever it lays the cards out; the page's stay.
    window.resize(1000, 700);
    // With two servers and the add card the view needs two rows, at least 2 * 362 = 724 pixels in
    // a window 700 high. That gives the vertical scroll bar a range, so its step is checked after
    // a layout that really scrolls.
    Server *a = addSaved(QStringLiteral("a"));
    addSaved(QStringLiteral("b"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(tilesLaidOut(&window));
    QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
    QCOMPARE(view->verticalScrollBar()->singleStep(), 20);
    QCOMPARE(view->horizontalScrollBar()->singleStep(), 20);

    // a card's request reaches the window through the delegate and the page
    emit cardAt<ServerItemWidget>(&window, 0)->connectToServer(a);
    // Checked without waiting, so the whole relay must have run by the time the emit returns.
    QCOMPARE(window.getServer(), a);
}

// Works on bare models without a view. The row count is the number of servers plus one for the add
// card, which stays last.
void TestServersWidget::modelRows()
{
    ServersModel model;
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("+"));
    // A string and not an invalid variant, because the proxy sorts by this role and reads it for
    // the add card too.
    QCOMPARE(model.data(model.index(0, 0), ServersModel::ServerIdRole), QVariant(QString()));
    QVERIFY(!model.data(model.index(0, 0), ServersModel::ServerPointerRole).isValid());

    Server *a = addSaved(QStringLiteral("a"));
    QCOMPARE(model.rowCount(), 1); // no list yet
    // The model gets a pointer to the registry's own list, not a copy. The list therefore changes
    // under the model, which has to keep its row count in step with its own insert and remove
    // signals.
    model.setServers(&registry()->getServers());
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 1);
    const QModelIndex first = model.index(0, 0);
    // The model is flat: a valid parent has neither rows nor columns, as views and the model
    // tester expect of a list.
    QCOMPARE(model.rowCount(first), 0);
    QCOMPARE(model.columnCount(first), 0);
    QCOMPARE(model.data(first).toString(), QStringLiteral("a.test"));
    QCOMPARE(model.data(first, ServersModel::ServerIdRole).toString(), QStringLiteral("srv-a"));
    const QVariant pointer = model.data(first, ServersModel::ServerPointerRole);
    // A QPointer turns null when its server is deleted, so a variant still held somewhere cannot
    // lead to a dead object. The next two checks show that it converts to a Server and to a plain
    // QObject.
    QCOMPARE(QMetaType::typeName(pointer.userType()), "QPointer<Server>");
    QCOMPARE(pointer.value<QPointer<Server>>().data(), a);
    QCOMPARE(pointer.value<QObject *>(), static_cast<QObject *>(a));
    QVERIFY(!model.data(first, Qt::ToolTipRole).isValid());
    // Two rows exist, 0 and 1, so index(2, 0) is invalid and has to give an empty answer.
    QVERIFY(!model.data(model.index(2, 0)).isValid());
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("+"));

    // a removal that was never begun is not ended
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    Server stranger(QStringLiteral("x"), QStringLiteral("x.test"), true);
    // This server is not in the list, so there is no row to begin removing. Calling
    // endRemoveRows() without its begin would upset the bookkeeping of QAbstractItemModel and of
    // all views attached to it.
    emit registry()->serverWillRemoved(&stranger);
    emit registry()->serverDidRemoved(&stranger);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 2);

    // Without a list the model falls back to the add card alone, and the server added next must
    // not bring a row, although the registry now holds two.
    model.setServers(nullptr);
    QCOMPARE(model.rowCount(), 1);
    addSaved(QStringLiteral("b"));
    QCOMPARE(model.rowCount(), 1);

    // a list set after the append, before the model hears of it, shows the server once
    ServersModel *late = nullptr;
    // Connected before lateModel exists, so this slot runs first: Qt calls slots in the order of
    // connection. The list it sets already contains the new server, and the model's own handling
    // of the same signal must then not insert it again.
    const QMetaObject::Connection early = connect(registry(), &Servers::serverAdded, this, [&late] {
        if (late)
            late->setServers(&registry()->getServers());
    });
    ServersModel lateModel;
    late = &lateModel;
    QAbstractItemModelTester tester(late, QAbstractItemModelTester::FailureReportingMode::QtTest);
    addSaved(QStringLiteral("c"));
    // The lambda refers to a local variable, so the connection must not outlive this function.
    disconnect(early);
    // Servers a, b and c plus the add card; a second row for c would make it five.
    QCOMPARE(late->rowCount(), 4);
    QCOMPARE(late->data(late->index(2, 0)).toString(), QStringLiteral("c.test"));
    QCOMPARE(late->data(late->index(3, 0)).toString(), QStringLiteral("+"));
}

// One row for each named child of the two cards. The rectangles are relative to the child's
// parent, and a font size of 0 means that the font is not checked. The figures hang together: the
// connect button starts at 310 and is 52 high, which ends at the card's height of 362.
void TestServersWidget::cardForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("fontPixels");
    QTest::newRow("container") << "container"
                               << "QWidget" << QRect(0, 0, 426, 362) << 0;
    QTest::newRow("header") << "header"
                            << "QWidget" << QRect(0, 0, 426, 52) << 0;
    QTest::newRow("url") << "url"
                         << "QLabel" << QRect(56, 0, 314, 52) << 12;
    QTest::newRow("configure") << "configure"
                               << "QToolButton" << QRect(388, 16, 24, 24) << 0;
    QTest::newRow("image") << "image"
                           << "QLabel" << QRect(20, 92, 160, 160) << 0;
    QTest::newRow("login") << "login"
                           << "QLabel" << QRect(200, 92, 206, 38) << 20;
    QTest::newRow("comment") << "comment"
                             << "QLabel" << QRect(200, 145, 206, 151) << 12;
    QTest::newRow("connectButton") << "connectButton"
                                   << "QPushButton" << QRect(0, 310, 426, 52) << 20;
    QTest::newRow("addButton") << "addButton"
                               << "QToolButton" << QRect(0, 0, 426, 362) << 0;
    QTest::newRow("label") << "label"
                           << "QLabel" << QRect(12, 260, 402, 52) << 20;
}

void TestServersWidget::cardForm()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, rect);
    QFETCH(int, fontPixels);
    addSaved(QStringLiteral("a"));
    auto window = shownWindow();
    QVERIFY(window);
    QTRY_VERIFY(tilesLaidOut(window.get()));
    auto *card = cardAt<ServerItemWidget>(window.get(), 0);
    auto *add = cardAt<ServerAddItemWidget>(window.get(), 1);
    QVERIFY(card && add);
    QCOMPARE(card->objectName(), QStringLiteral("ServerItemWidget"));
    QCOMPARE(add->objectName(), QStringLiteral("ServerAddItemWidget"));
    QVERIFY(card->testAttribute(Qt::WA_StyledBackground));

    // The server card is searched first and the add card second, so the data need not say which
    // card a name belongs to. A name present in both would be checked on the server card only.
    QWidget *widget = card->findChild<QWidget *>(name);
    if (!widget)
        widget = add->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->geometry(), rect);
    // Equal minimum and maximum mean a fixed size, so neither a long text nor a larger view can
    // stretch the child.
    QCOMPARE(widget->minimumSize(), rect.size());
    QCOMPARE(widget->maximumSize(), rect.size());
    if (fontPixels)
        QCOMPARE(widget->font().pixelSize(), fontPixels);

    QCOMPARE(child<QPushButton>(card, "connectButton")->text(), QStringLiteral("Connect"));
    QCOMPARE(child<QPushButton>(card, "connectButton")->focusPolicy(), Qt::NoFocus);
    QCOMPARE(child<QToolButton>(card, "configure")->focusPolicy(), Qt::NoFocus);
    QCOMPARE(child<QLabel>(add, "label")->text(), QStringLiteral("Add Server"));
    QVERIFY(child<QLabel>(add, "label")->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(child<QToolButton>(add, "addButton")->iconSize(), QSize(160, 160));
}

void TestServersWidget::everyPictureExistsInBothThemes()
{
    ServerItemWidget card;
    ServerAddItemWidget add;
    QStringList urls;
    for (QWidget *root : {static_cast<QWidget *>(&card), static_cast<QWidget *>(&add)}) {
        // findChildren() leaves out the root itself, which may have a template of its own, so it
        // is put in front.
        QList<QWidget *> widgets = root->findChildren<QWidget *>();
        widgets.prepend(root);
        for (QWidget *widget : qAsConst(widgets))
            urls += urlsIn(widget->property("StyleSheetTemplate").toString());
    }
    // Counts the references, repeats included. It keeps the loops below from passing on an empty
    // list, and has to be adjusted when a template gains or loses a picture.
    QCOMPARE(urls.size(), 11);
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // A copy on purpose: the replacement changes it, and the second theme needs "{Id}" still
        // in place. For the light theme ":/theme/{Id}/images/x.svg" becomes
        // ":/theme/light/images/x.svg".
        for (QString url : qAsConst(urls)) {
            url.replace(QLatin1String("{Id}"), theme);
            QVERIFY2(QFile::exists(url), qPrintable(url));
            // A file can exist and still not load; a null image means that it is damaged or that
            // no plugin reads its format.
            QVERIFY2(!QImage(url).isNull(), qPrintable(url));
        }
    }
}

// Each row gives the saved order, the cards then shown, the warnings in their order and the line
// left in the file. Repairs go in a fixed sequence: duplicates, unknown ids, missing servers.
void TestServersWidget::savedOrder_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<bool>("withRuntime");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("warnings");
    // the raw line afterwards; null: the file is not written at all
    QTest::addColumn<QString>("stored");

    const QString prefix = QStringLiteral("Servers order list - ");
    QTest::newRow("nothing to repair")
        << "srv-b, srv-a, srv-c" << false << QStringList{"b.test", "a.test", "c.test", "+"}
        << QStringList() << QString();
    // The first place of an id counts. Five ids shrink to three, and the log has a single line
    // with the number 2, unlike the other repairs, which log one line per server.
    QTest::newRow("duplicates") << "srv-b, srv-a, srv-b, srv-c, srv-a" << false
                                << QStringList{"b.test", "a.test", "c.test", "+"}
                                << QStringList{prefix + "removed duplicates: 2"}
                                << "srv-b, srv-a, srv-c";
    QTest::newRow("unknown ids") << "gone-1, srv-c, srv-b, gone-2, srv-a" << false
                                 << QStringList{"c.test", "b.test", "a.test", "+"}
                                 << QStringList{prefix + "removed unknown Server: gone-1",
                                                prefix + "removed unknown Server: gone-2"}
                                 << "srv-c, srv-b, srv-a";
    QTest::newRow("missing servers")
        << "srv-c" << false << QStringList{"c.test", "a.test", "b.test", "+"}
        << QStringList{prefix + "added missed Server: srv-a", prefix + "added missed Server: srv-b"}
        << "srv-c, srv-a, srv-b";
    QTest::newRow("nothing saved")
        << QString() << false << QStringList{"a.test", "b.test", "c.test", "+"}
        << QStringList{prefix + "added missed Server: srv-a", prefix + "added missed Server: srv-b",
                       prefix + "added missed Server: srv-c"}
        << "srv-a, srv-b, srv-c";
    // The runtime server counts as missing and gets a warning and a card, but the stored line
    // stays without it. It would otherwise come back as an unknown id at the next start.
    QTest::newRow("runtime server")
        << "srv-b, srv-a, srv-c" << true
        << QStringList{"b.test", "a.test", "c.test", "rt.test", "+"}
        << QStringList{prefix + "added missed Server: rt-rt"} << "srv-b, srv-a, srv-c";
    // Traced: dropping the second srv-c leaves "srv-c, gone, srv-a", dropping the unknown id
    // leaves "srv-c, srv-a", and the servers not yet listed follow in registry order, srv-b and
    // then rt-rt. The file gets the result without rt-rt.
    QTest::newRow("all at once") << "srv-c, gone, srv-c, srv-a" << true
                                 << QStringList{"c.test", "a.test", "b.test", "rt.test", "+"}
                                 << QStringList{prefix + "removed duplicates: 1",
                                                prefix + "removed unknown Server: gone",
                                                prefix + "added missed Server: srv-b",
                                                prefix + "added missed Server: rt-rt"}
                                 << "srv-c, srv-a, srv-b";
}

void TestServersWidget::savedOrder()
{
    QFETCH(QString, saved);
    QFETCH(bool, withRuntime);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, warnings);
    QFETCH(QString, stored);
    for (const char *name : {"a", "b", "c"})
        addSaved(QLatin1String(name));
    if (withRuntime)
        addRuntime(QStringLiteral("rt"));
    writeOrder(saved);
    // Taken after the servers and the order are written, so any later difference comes from the
    // window.
    const QByteArray before = file->read();

    auto window = shownWindow();
    QVERIFY(window);
    // The order is checked without waiting, as it is settled once the page is made; only the
    // positions on the screen need the event loop.
    QCOMPARE(tiles(window.get()), shown);
    QTRY_VERIFY(tilesLaidOut(window.get()));
    QCOMPARE(orderWarnings(*log), warnings);
    // With nothing to repair the whole file must be byte for byte as before, not just the one
    // line.
    if (stored.isNull())
        QCOMPARE(file->read(), before);
    else
        QCOMPARE(file->line(QStringLiteral("MainWindow"), QStringLiteral("ServersOrder")),
                 QStringLiteral("ServersOrder=") + stored);
}

// The model announces a server before the views ask for its row, so that the tester sees the
// row count grow by one between rowsAboutToBeInserted and rowsInserted.
void TestServersWidget::registryChanges()
{
    addSaved(QStringLiteral("a"));
    addSaved(QStringLiteral("b"));
    addSaved(QStringLiteral("c"));
    writeOrder(QStringLiteral("srv-c, srv-a, srv-b"));
    auto window = shownWindow();
    QVERIFY(window);
    QAbstractItemModel *proxy = viewOf(window.get())->model();
    // The testers watch proxy and source separately, since a wrong signal in one can be hidden by
    // the other. In this mode a broken model rule fails the running test.
    QAbstractItemModelTester proxyTester(proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester modelTester(qobject_cast<QAbstractProxyModel *>(proxy)->sourceModel(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Reads the raw line at each call. The checks follow a change directly, so the order has to be
    // in the file as soon as addServer() or removeServer() returns.
    const auto storedOrder = [this] {
        return file->line(QStringLiteral("MainWindow"), QStringLiteral("ServersOrder"));
    };
    QCOMPARE(tiles(window.get()), QStringList({"c.test", "a.test", "b.test", "+"}));

    // A server that is new to the saved order goes behind the others and before the add card.
    addSaved(QStringLiteral("d"));
    QCOMPARE(tiles(window.get()), QStringList({"c.test", "a.test", "b.test", "d.test", "+"}));
    QCOMPARE(storedOrder(), QStringLiteral("ServersOrder=srv-c, srv-a, srv-b, srv-d"));

    // Shown after the saved servers, while the stored line stays the same.
    Server *runtime = addRuntime(QStringLiteral("rt"));
    QCOMPARE(tiles(window.get()),
             QStringList({"c.test", "a.test", "b.test", "d.test", "rt.test", "+"}));
    QCOMPARE(storedOrder(), QStringLiteral("ServersOrder=srv-c, srv-a, srv-b, srv-d"));
    QTRY_VERIFY(tilesLaidOut(window.get()));

    registry()->removeServer(registry()->getServerById(QStringLiteral("srv-a")));
    QCOMPARE(tiles(window.get()), QStringList({"c.test", "b.test", "d.test", "rt.test", "+"}));
    QCOMPARE(storedOrder(), QStringLiteral("ServersOrder=srv-c, srv-b, srv-d"));
    // Removing a saved server also takes its record from the Servers group. The backslash is how
    // QSettings writes a nested key into an INI file.
    QVERIFY(file->line(QStringLiteral("Servers"), QStringLiteral("srv-a\\Url")).isNull());

    registry()->removeServer(runtime);
    QCOMPARE(tiles(window.get()), QStringList({"c.test", "b.test", "d.test", "+"}));
    QCOMPARE(storedOrder(), QStringLiteral("ServersOrder=srv-c, srv-b, srv-d"));
    // Cards of removed rows are released with a deferred delete, so without this the count below
    // could still include them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(tilesLaidOut(window.get()));
    // the server cards that went are gone from the view as well
    QCOMPARE(viewOf(window.get())->viewport()->findChildren<ServerItemWidget *>().size(), 3);
    QVERIFY(orderWarnings(*log).isEmpty());

    // the saved order is read and repaired once, when the page is made
    writeOrder(QStringLiteral("gone, srv-d, srv-d"));
    // The file now holds an order with an unknown id and a duplicate, written behind the page's
    // back. A second setupOrder() must neither read nor repair it, so file, log and cards all stay
    // as they were.
    const QByteArray before = file->read();
    qobject_cast<ServersSortFilterProxyModel *>(proxy)->setupOrder();
    QCOMPARE(file->read(), before);
    QVERIFY(orderWarnings(*log).isEmpty());
    QCOMPARE(tiles(window.get()), QStringList({"c.test", "b.test", "d.test", "+"}));
}

// The button is named by its object name. It is left null when the address is cancelled, since the
// settings dialog is then not reached.
void TestServersWidget::addFlow_data()
{
    QTest::addColumn<bool>("acceptAddress");
    QTest::addColumn<QString>("settingsButton");
    QTest::newRow("address cancelled") << false << QString();
    QTest::newRow("settings cancelled") << true << "cancelButton";
    QTest::newRow("both accepted") << true << "okButton";
}

void TestServersWidget::addFlow()
{
    QFETCH(bool, acceptAddress);
    QFETCH(QString, settingsButton);
    addSaved(QStringLiteral("a"));
    auto window = shownWindow();
    QVERIFY(window);
    QTRY_VERIFY(tilesLaidOut(window.get()));
    auto *add = cardAt<ServerAddItemWidget>(window.get(), 1);
    QVERIFY(add);

    // on the label: it lets the click through to the card's button
    QLabel *label = child<QLabel>(add, "label");
    clickThroughWindow(label);
    DialogDriver address = DialogDriver::waitFor("NewServerDialog");
    QVERIFY2(address.isValid(), "no address dialog opened");
    // Both dialogs delete themselves on closing, so the pointer turning null is the sign that the
    // dialog has closed and gone.
    QPointer<Dialog> addressDialog = address.dialog();
    QCOMPARE(addressDialog->parentWidget(), window.get());
    QCOMPARE(addressDialog->windowModality(), Qt::WindowModal);
    QVERIFY(addressDialog->testAttribute(Qt::WA_DeleteOnClose));
    auto *buttons = child<QDialogButtonBox>(addressDialog, "buttonBox");

    // Cancelling here leaves no trace: no new server, no settings dialog and the same cards. The
    // other two rows go on from here.
    if (!acceptAddress) {
        QTest::mouseClick(buttonWithRole(buttons, QDialogButtonBox::RejectRole), Qt::LeftButton);
        QTRY_VERIFY(!addressDialog);
        QCOMPARE(registry()->getServers().size(), 1);
        QVERIFY(DialogDriver::findAll("ServerSettingsDialog").isEmpty());
        QCOMPARE(tiles(window.get()), QStringList({"a.test", "+"}));
        return;
    }

    const QUrl brokerUrl = profile->baseUrl();
    // Typed key by key, so that the dialog's own reaction to the input has to enable the OK
    // button, which is checked next.
    QTest::keyClicks(child<QLineEdit>(addressDialog, "serverUrl"), brokerUrl.toString());
    QAbstractButton *ok = buttonWithRole(buttons, QDialogButtonBox::AcceptRole);
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    QTRY_VERIFY(!addressDialog);

    // the server exists as soon as its address was accepted
    QCOMPARE(registry()->getServers().size(), 2);
    // The registry appends, so the last server is the new one. The cards follow the same order
    // here because the new id comes last in the saved order too.
    Server *added = registry()->getServers().last();
    const QString id = added->getId();
    // The id is a UUID written without braces. QUuid reads both forms and gives a null value for
    // any other text, hence the separate check for the brace.
    QVERIFY2(!QUuid(id).isNull() && !id.contains(QLatin1Char('{')), qPrintable(id));
    QVERIFY(!added->isRuntime());
    QCOMPARE(added->getFullUrl(), brokerUrl);
    QCOMPARE(tiles(window.get()), QStringList({"a.test", added->getDisplayUrl(), "+"}));

    DialogDriver settings = DialogDriver::waitFor("ServerSettingsDialog");
    QVERIFY2(settings.isValid(), "no settings dialog opened");
    QPointer<Dialog> settingsDialog = settings.dialog();
    QCOMPARE(settingsDialog->parentWidget(), window.get());
    QCOMPARE(settingsDialog->windowModality(), Qt::WindowModal);
    QVERIFY(settingsDialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(child<QLineEdit>(settingsDialog, "addressEdit")->text(), added->getDisplayUrl());
    // Either button is pressed on an unchanged form, so both rows expect the same outcome below.
    QTest::mouseClick(child<QPushButton>(settingsDialog, qPrintable(settingsButton)),
                      Qt::LeftButton);
    QTRY_VERIFY(!settingsDialog);

    // cancelled or not, the server stays, with its card and its record
    QCOMPARE(registry()->getServers().size(), 2);
    QCOMPARE(tiles(window.get()), QStringList({"a.test", added->getDisplayUrl(), "+"}));
    QTRY_VERIFY(tilesLaidOut(window.get()));
    QVERIFY(!file->line(QStringLiteral("Servers"), id + QStringLiteral("\\Url")).isNull());
    QCOMPARE(file->line(QStringLiteral("MainWindow"), QStringLiteral("ServersOrder")),
             QStringLiteral("ServersOrder=srv-a, ") + id);
}

void TestServersWidget::cardFollowsItsServer()
{
    Server *server = addSaved(QStringLiteral("a"));
    auto window = shownWindow();
    QVERIFY(window);
    auto *card = cardAt<ServerItemWidget>(window.get(), 0);
    QVERIFY(card);
    QLabel *url = child<QLabel>(card, "url");
    QLabel *login = child<QLabel>(card, "login");
    QLabel *comment = child<QLabel>(card, "comment");
    QVERIFY(card->isEnabled());
    QCOMPARE(url->text(), QStringLiteral("a.test"));
    QCOMPARE(url->toolTip(), QStringLiteral("a.test"));

    // The labels are checked right after each setter, so the card has to follow the server's
    // signals at once, without a reload. A port is shown after the host.
    server->setPort(8443);
    QCOMPARE(url->text(), QStringLiteral("a.test:8443"));
    // A farm name takes the first line and pushes the address to the second, in the tooltip as
    // well; clearing it further down brings back the single line.
    server->setFarmName(QStringLiteral("North farm"));
    QCOMPARE(url->text(), QStringLiteral("North farm\na.test:8443"));
    QCOMPARE(url->toolTip(), QStringLiteral("North farm\na.test:8443"));
    server->setLogin(QStringLiteral("alice"));
    QCOMPARE(login->text(), QStringLiteral("alice"));
    // shown as typed, never as markup
    server->setComment(QStringLiteral("<b>first floor</b>"));
    QCOMPARE(comment->text(), QStringLiteral("<b>first floor</b>"));
    QCOMPARE(comment->textFormat(), Qt::PlainText);
    server->setFarmName(QString());
    QCOMPARE(url->text(), QStringLiteral("a.test:8443"));

    // a card given another server no longer follows the first one
    Server other(QStringLiteral("o"), QStringLiteral("other.test"), true);
    card->setServer(&other);
    QCOMPARE(url->text(), QStringLiteral("other.test"));
    server->setComment(QStringLiteral("changed"));
    server->setFarmName(QStringLiteral("Farm"));
    QCOMPARE(url->text(), QStringLiteral("other.test"));
    // The other server has no comment, so the first server's text must be gone, and the change
    // made to it just above must not show.
    QCOMPARE(comment->text(), QString());
    // The other server is declared after the window and is therefore destroyed first. Putting the
    // first one back avoids leaving the card on a server that is about to go.
    card->setServer(server);
}

void TestServersWidget::cardWithoutServer()
{
    ServerItemWidget card;
    QVERIFY(!card.isEnabled());
    auto server = std::make_unique<Server>(QStringLiteral("s"), QStringLiteral("s.test"), true);
    server->setLogin(QStringLiteral("alice"));
    server->setComment(QStringLiteral("note"));
    server->setFarmName(QStringLiteral("Farm"));
    card.setServer(server.get());
    QVERIFY(card.isEnabled());
    QCOMPARE(child<QLabel>(&card, "login")->text(), QStringLiteral("alice"));

    // The server is deleted while the card still shows it. The card must notice by itself, clear
    // its texts and disable itself, because nobody calls setServer() here.
    server.reset();
    QVERIFY(!card.isEnabled());
    for (const char *name : {"url", "login", "comment"})
        QCOMPARE(child<QLabel>(&card, name)->text(), QString());
    QCOMPARE(child<QLabel>(&card, "url")->toolTip(), QString());
    // Connect and the gear do nothing then
    child<QPushButton>(&card, "connectButton")->click();
    // Disabling the card disables its children too, and click() has no effect on a disabled
    // button.
    child<QToolButton>(&card, "configure")->click();
    QVERIFY(DialogDriver::findAll("Dialog").isEmpty());
}

void TestServersWidget::connectLogsIn()
{
    // An empty list of workplaces is enough of an answer for the last request of the login,
    // "list".
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"));
    // Describes one complete login: what the server has stored, what the broker answers at each
    // step and what the user does. The parts go to three places: install() sets up the broker,
    // applyTo() the server, and the actions are played by the run below.
    const LoginRoad road = LoginRoad()
                               .stored("corp", "alice", QString(), PassTypeWrapper::Keyboard)
                               .settings(KeepNone)
                               .auths({PasswordAuth})
                               .login({session("tok-1", "g-1")})
                               .act("dialog alice " + Canary);
    road.install(profile);
    Server *server = registry()->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                           profile->baseUrl().toString(), true);
    road.applyTo(server);
    auto window = shownWindow();
    QVERIFY(window);
    QTRY_VERIFY(tilesLaidOut(window.get()));
    auto *card = cardAt<ServerItemWidget>(window.get(), 0);
    QVERIFY(card);
    QSignalSpy relayed(pageOf(window.get()), &ServersWidget::connectToServer);

    clickThroughWindow(child<QPushButton>(card, "connectButton"));
    // The task must exist as soon as the click returns; without it there is nothing to follow.
    TaskServerConnect *task = server->getConnection()->getTaskServerConnect();
    QVERIFY2(task, "Connect started no login");
    const LoginRun run = LoginRun::follow(task, server);
    // The dialog is expected once, with empty fields and no error; a refused password would add
    // another entry to this list.
    QCOMPARE(run.drive(road.actions), QStringList{"dialog login= password= no error"});
    QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
    // Checks the requests and their order. The password must arrive in the login request, which
    // also proves that the search for it in the log below is looking for something that was really
    // used.
    QCOMPARE(LoginRun::requestNames(profile, broker.requests()),
             QStringList({"discover", "settings", "auths", "login alice " + Canary, "list"}));

    // the login itself shows the server's workplaces; the card relays nothing
    QCOMPARE(window->getServer(), server);
    QCOMPARE(child<QTabWidget>(window.get(), "tabWidget")->currentIndex(), 1);
    QCOMPARE(relayed.count(), 0);
    const QStringList leaks = log->leakedSecrets({Canary});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

void TestServersWidget::gearOpensTheSettings()
{
    Server *server =
        registry()->addServer(QStringLiteral("srv-g"), profile->baseUrl().toString(), true);
    auto window = shownWindow();
    QVERIFY(window);
    QTRY_VERIFY(tilesLaidOut(window.get()));
    auto *card = cardAt<ServerItemWidget>(window.get(), 0);
    QVERIFY(card);

    clickThroughWindow(child<QToolButton>(card, "configure"));
    DialogDriver settings = DialogDriver::waitFor("ServerSettingsDialog");
    QVERIFY2(settings.isValid(), "no settings dialog opened");
    QCOMPARE(DialogDriver::findAll("ServerSettingsDialog").size(), 1);
    QPointer<Dialog> dialog = settings.dialog();
    QCOMPARE(dialog->parentWidget(), window.get());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(child<QLineEdit>(dialog, "addressEdit")->text(), server->getDisplayUrl());
    // the window is blocked while it is open: a second click opens nothing
    clickThroughWindow(child<QToolButton>(card, "configure"));
    // Gives a second dialog the chance to appear, so that the count below is not taken too early.
    QCoreApplication::processEvents();
    QCOMPARE(DialogDriver::findAll("ServerSettingsDialog").size(), 1);
    QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
}

void TestServersWidget::languageAndTheme()
{
    addSaved(QStringLiteral("a"));
    auto window = shownWindow();
    QVERIFY(window);
    auto *card = cardAt<ServerItemWidget>(window.get(), 0);
    auto *add = cardAt<ServerAddItemWidget>(window.get(), 1);
    QVERIFY(card && add);
    QPushButton *connectButton = child<QPushButton>(card, "connectButton");
    QToolButton *addButton = child<QToolButton>(add, "addButton");
    QScrollBar *scrollBar = viewOf(window.get())->verticalScrollBar();

    // The same card widgets must change their texts as soon as the language is loaded, without the
    // page being built again.
    QVERIFY(Localization::getInstance()->load(QStringLiteral("ru")));
    QCOMPARE(connectButton->text(), QStringLiteral("Подключиться"));
    QCOMPARE(child<QLabel>(add, "label")->text(), QStringLiteral("Добавить сервер"));
    QVERIFY(Localization::getInstance()->load(QStringLiteral("en")));
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));

    // Dark comes first because init() has set light, so both passes are real changes.
    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        Style *style = Styles::getInstance()->getCurrentStyle();
        QCOMPARE(style->getId(), theme);
        // A widget keeps its template in a property, and its sheet must equal that template filled
        // in by the current style. This shows that the sheet was made anew and not left from the
        // previous theme.
        for (QWidget *widget : QList<QWidget *>{card, connectButton, addButton})
            QCOMPARE(widget->styleSheet(),
                     style->fill(widget->property("StyleSheetTemplate").toString()));
        QVERIFY(connectButton->styleSheet().contains(
            QStringLiteral(":/theme/%1/images/server_card_connect_button.svg").arg(theme)));
        // A fresh scroll bar styled directly serves as the pattern for the one in the view. The
        // check for a non-empty sheet matters, as two unstyled bars would be equal as well.
        QScrollBar themed;
        style->setStyle(&themed);
        QVERIFY(!themed.styleSheet().isEmpty());
        QCOMPARE(scrollBar->styleSheet(), themed.styleSheet());
    }
}

void TestServersWidget::screenshots()
{
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // Set before the window is made, so the picture shows a page built in this theme rather
        // than one switched to it.
        Styles::getInstance()->setCurrentStyle(theme, true);
        auto window = std::make_unique<ClientMainWindow>();
        window->resize(1000, 900);
        QString error;
        QVERIFY2(
            !Screenshot::take(window.get(), QStringLiteral("servers-page-empty"), theme, &error)
                 .isNull(),
            qPrintable(error));

        // Added only after the first picture, so the same window goes from the empty page to one
        // with two saved servers, one runtime server and the add card.
        Server *farm = addSaved(QStringLiteral("north"));
        farm->setFarmName(QStringLiteral("North farm"));
        farm->setLogin(QStringLiteral("alice"));
        farm->setComment(QStringLiteral("Office desktops, first and second floor"));
        addSaved(QStringLiteral("south"))->setLogin(QStringLiteral("bob"));
        addRuntime(QStringLiteral("command-line"));
        QTRY_VERIFY(tilesLaidOut(window.get()));
        QVERIFY2(
            !Screenshot::take(window.get(), QStringLiteral("servers-page-three"), theme, &error)
                 .isNull(),
            qPrintable(error));
        // The window goes first, so that the servers are removed with no page attached. The
        // registry has to be empty again for the next theme's picture of the empty page.
        window.reset();
        removeAllServers();
    }
}

// The class with Q_OBJECT is defined in this source file, so its moc output is included at the
// end, where the full class definition is known.
SLVN_XVFB_TEST_MAIN(TestServersWidget)
#include "tst_serverswidget.moc"
