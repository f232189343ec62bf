/*
 * Shows the workplaces of one server as icon tiles or as a table, under a header for refresh,
 * group filter, view mode, sorting and logout. Data runs from the server's list through the model
 * and the sorting, filtering proxy to both views, which share one selection model. setServer() is
 * the entry: it cuts the signals of the previous server, connects the new one and attaches the
 * views. Changes that come in bursts are gathered into one queued update of the groups or the
 * tiles. The private class builds widgets, tiles and menus, while the public class answers signals
 * and events.
 */
#include "workplaceswidget.h"

#include "clientmainwindow.h"
#include "displaytext.h"
#include "localization.h"
#include "logs_cli.h"
#include "plaintooltip.h"
#include "propertytranslator.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "settings.h"
#include "style.h"
#include "styles.h"
#include "taskservershowinfo.h"
#include "taskworkplacesconnect.h"
#include "translatabletext.h"
#include "workplace.h"
#include "workplaceconnection.h"
#include "workplacegroup.h"
#include "workplaceitemicondelegate.h"
#include "workplaceitemlistdelegate.h"
#include "workplacesmodel.h"
#include "workplacessortfilterproxymodel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyleOptionToolButton>
#include <QTimeLine>
#include <QToolButton>
#include <QTreeView>

namespace {

const char *const Context = "WorkplacesWidget";
// The group combo box uses the same role number for its items, but stores a WorkplaceGroup there
// instead of a workplace pointer. The type asked of value() must therefore fit the model the index
// came from.
const int WorkplaceRole = WorkplacesModel::WorkplacePointerRole;
const SelvarineRestApi::Feature ServerInfoFeature = SelvarineRestApi::ServerInfoFeature;

// The names in braces are placeholders that Style fills in. The selectors go by object name, so a
// widget renamed in setupUi() loses its rules here.
const char *const InfoTemplate =
    "QWidget#info\n{\nbackground-color: {C_Foreground_Disabled};\nborder: "
    "none;\nborder-top-left-radius: 20px;\nborder-top-right-radius: 20px;\nborder-bottom: 1px "
    "solid {C_Base};\n}";
const char *const ListViewTemplate =
    "QListView#listView\n{\nfont-family: \"{F_Family}\";\nfont-size: 14px;\ncolor: "
    "{C_Foreground};\nbackground-color: {C_Base};\nborder: none;\nborder-bottom-left-radius: "
    "20px;\nborder-bottom-right-radius: 20px;\n}";
const char *const TreeViewTemplate =
    "QTreeView#treeView\n{\nfont-family: \"{F_Family}\";\nfont-size: 12px;\ncolor: "
    "{C_Foreground};\nbackground-color: {C_Base};\nborder: none;\noutline: "
    "none;\nborder-bottom-left-radius: 20px;\nborder-bottom-right-radius: 20px;\n}\nQTreeView#"
    "treeView::item\n{\npadding: 4px;\nbackground-color: {C_Background};\nborder: "
    "none;\nborder-bottom: 1px solid {C_Base};\n}\nQTreeView#treeView::item:selected\n{\n"
    "background-color: {C_Base};\ncolor: {C_Foreground};\nborder-top: 1px solid "
    "{C_Highlight};\nborder-bottom: 1px solid {C_Highlight};\n}\nQTreeView#treeView::indicator\n{"
    "\nwidth: 24px;\nheight: 24px;\nimage: url(:/theme/{Id}/icons/favorite_off.svg);\n}\n"
    "QTreeView#treeView::indicator:checked\n{\nimage: "
    "url(:/theme/{Id}/icons/favorite_on.svg);\n}\nQTreeView#treeView QComboBox\n{\nfont-size: "
    "12px;\nborder: none;\nbackground-color: {C_Base};\nmargin: 1px 4px 1px 5px;\n}\n"
    "QTreeView#treeView QComboBox::down-arrow\n{\nimage: url(:/theme/{Id}/drop_black.svg);\n}\n"
    "QTreeView#treeView QComboBox::down-arrow:on\n{\nimage: url(:/theme/{Id}/drop_blue.svg);\n}\n"
    "QTreeView#treeView QComboBox QAbstractItemView::item\n{\nmin-height: 23px;\n}";
const char *const LineTemplate = "QWidget\n{\nbackground-color: {C_Background};\n}";
// The attribute selectors read the dynamic properties written by setFlag(). The hover colour needs
// interactive and undermouse to be true together, so the label does not react for a server without
// the info feature.
const char *const ServerUrlTemplate =
    "QLabel#serverUrl\n{\nfont-family: \"{F_Family}\";\nfont-size: 12px;\ncolor: "
    "{C_Foreground};\nbackground-color: transparent;\n}\nQLabel#serverUrl[interactive=\"true\"]["
    "undermouse=\"true\"]:hover\n{\ncolor: {C_Base};\n}\nQLabel#serverUrl[interactive=\"true\"]["
    "pressed=\"true\"][undermouse=\"true\"]\n{\ncolor: {C_Highlight};\n}";
const char *const LabelTemplate = "QLabel\n{\nfont-family: \"{F_Family}\";\nfont-size: "
                                  "12px;\ncolor: {C_Foreground};\nbackground-color: "
                                  "transparent;\n}";
const char *const ComboTemplate =
    "QComboBox\n{\nfont-family: \"{F_Family}\";\nfont-size: 12px;\nbackground-color: "
    "transparent;\ncolor: {C_Foreground};\nborder: none;\n}\nQComboBox:hover\n{\ncolor: "
    "{C_HighlightedText};\n}\nQComboBox:on\n{\ncolor: {C_Highlight};\n}\nQComboBox::drop-down\n"
    "{\nborder: none;\n}\nQComboBox::down-arrow\n{\nimage: url(:/theme/{Id}/drop_black.svg);\n}\n"
    "QComboBox::down-arrow:hover\n{\nimage: url(:/theme/{Id}/drop_wite.svg);\n}\n"
    "QComboBox::down-arrow:on\n{\nimage: url(:/theme/{Id}/drop_blue.svg);\n}\nQComboBox "
    "QAbstractItemView\n{\nborder: 1px solid {C_Frame};\n}\nQComboBox "
    "QAbstractItemView::item\n{\nmin-height: 23px;\n}\nQComboBox "
    "QAbstractItemView::item:selected\n{\ncolor: {C_HighlightedText};\nbackground-color: "
    "{C_Highlight};\n}";

// The header's tool buttons: one picture per state, from the stem of the button.
QString buttonTemplate(const QString &name, const QString &stem, bool checkable,
                       const QString &errorStem = QString())
{
    // With the name reloadButton and the stem reload, the three states use reload.svg,
    // reload_hover.svg and reload_pressed.svg. The {Id} part holds no percent sign, so arg()
    // leaves it for Style to fill.
    QString sheet =
        QStringLiteral("QToolButton#%1\n{\nmin-width: 24px;\nmax-width: 24px;\nmin-height: "
                       "24px;\nmax-height: 24px;\nborder: none;\nbackground-color: "
                       "transparent;\nimage: url(:/theme/{Id}/icons/%2.svg);\n}\nQToolButton#%1:"
                       "hover\n{\nimage: url(:/theme/{Id}/icons/%2_hover.svg);\n}\nQToolButton#"
                       "%1:pressed\n{\nimage: url(:/theme/{Id}/icons/%2_pressed.svg);\n}\n")
            .arg(name, stem);
    // A checked button keeps the pressed picture. This rule has the same weight as the hover rule
    // and stands after it, so it also wins while the pointer is over the button.
    if (checkable)
        sheet += QStringLiteral("QToolButton#%1:checked\n{\nimage: "
                                "url(:/theme/{Id}/icons/%2_pressed.svg);\n}\n")
                     .arg(name, stem);
    // The extra attribute selector outweighs the plain rule of the same state while the error
    // property is true. With the stem reload_error, hovering then shows reload_error_hover.svg.
    if (!errorStem.isEmpty())
        sheet += QStringLiteral(
                     "QToolButton#%1[error=\"true\"]\n{\nimage: "
                     "url(:/theme/{Id}/icons/%2.svg);\n}\nQToolButton#%1[error=\"true\"]:hover\n{"
                     "\nimage: url(:/theme/{Id}/icons/%2_hover.svg);\n}\nQToolButton#%1[error="
                     "\"true\"]:pressed\n{\nimage: url(:/theme/{Id}/icons/%2_pressed.svg);\n}\n")
                     .arg(name, errorStem);
    if (name == QLatin1String("sortButton"))
        sheet += QStringLiteral("QToolButton#sortButton::menu-indicator\n{\nimage: "
                                "url(:/empty.svg);\n}\n");
    return sheet;
}

// Leaves the unfilled template on the widget as a property and applies a copy filled by the light
// style, so the widget has a sheet before updateStyle() runs. Without a light style the raw text
// is applied, placeholders included.
void setStyleTemplate(QWidget *widget, const QString &styleTemplate)
{
    widget->setProperty("StyleSheetTemplate", styleTemplate);
    Style *light = Styles::getInstance()->findStyle(QStringLiteral("light"));
    widget->setStyleSheet(light ? light->fill(styleTemplate) : styleTemplate);
}

// Sets a style-relevant flag and lets the style sheet see it.
void setFlag(QWidget *widget, const char *name, bool value)
{
    // Mouse moves call this again and again, and polishing evaluates the style sheet anew, so an
    // unchanged value ends here. A property that was never set reads as false.
    if (widget->property(name).toBool() == value)
        return;
    widget->setProperty(name, value);
    Style::unpolishAndPolish(widget);
}

bool supportsServerInfo(const Server *server)
{
    // A null server gives false, so callers pass their guarded pointer without a check of their
    // own.
    return server && SelvarineRestApi(server->getVersion()).isSupported(ServerInfoFeature);
}

QString trText(const char *source)
{
    // The literal has to be marked with QT_TRANSLATE_NOOP at the call, because lupdate cannot find
    // a string that reaches it as a variable.
    return TranslatableText(Context, source).tr();
}

// Qt's item views hand pointer moves to their delegate only while a button is held; the list
// delegate changes the cursor over a row's support icon, so every move goes to it.
class WorkplacesTreeView : public QTreeView
{
public:
    using QTreeView::QTreeView;

protected:
    void mouseMoveEvent(QMouseEvent *event) override
    {
        QTreeView::mouseMoveEvent(event);
        const QModelIndex index = indexAt(event->pos());
        // NoEditTriggers asks for no editor, yet edit() still offers the event to the delegate's
        // editorEvent(), which is the purpose of the call.
        if (index.isValid())
            edit(index, NoEditTriggers, event);
    }
};

} // namespace

// Plain pointers stand for widgets and actions that live in Qt's parent chain under q. QPointer
// members stand for objects that may be replaced or deleted earlier, such as the server or a
// context menu that deletes itself on closing, and have to be tested before use where that can
// happen.
class WorkplacesWidgetPrivate
{
public:
    explicit WorkplacesWidgetPrivate(WorkplacesWidget *q);

    void setupUi();
    QWidget *separator(const QString &name);
    QToolButton *toolButton(QWidget *parent, const QString &name, const QString &stem,
                            bool checkable, const QString &errorStem = QString());
    void buildSortMenu();
    void updateSortMenu();
    void retranslateSortMenu();
    void disconnectServer(Server *old);
    void detachViews();
    void detachServer();
    void connectWorkplace(Workplace *workplace);
    // Tiles only for the rows on screen and one screen height either side.
    void updateTiles();
    void scheduleTiles();
    void scheduleGroups();
    void showContextMenu(const QPoint &position);

    bool isActive(Workplace *workplace, QStringList *reasons = nullptr) const;
    void openViewer(Workplace *workplace);
    void updateActionOpenState(QAction *action, Workplace *workplace);
    void updateActionRestartState(QAction *action, Workplace *workplace);
    QMenu *createContextMenu(Workplace *workplace, QWidget *parent);

    WorkplacesWidget *const q;

    QGridLayout *gridLayout = nullptr;
    QWidget *info = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QStackedWidget *reloadWidget = nullptr;
    QWidget *reloadPageButton = nullptr;
    QToolButton *reloadButton = nullptr;
    QWidget *reloadPageSpinner = nullptr;
    QLabel *serverUrl = nullptr;
    QLabel *workGroupLabel = nullptr;
    QWidget *line_1 = nullptr;
    QComboBox *workGroupCombobox = nullptr;
    QWidget *line_2 = nullptr;
    QWidget *viewModeWidget = nullptr;
    QToolButton *viewModeIconButton = nullptr;
    QToolButton *viewModeListButton = nullptr;
    QWidget *line_3 = nullptr;
    QToolButton *sortButton = nullptr;
    QWidget *line_4 = nullptr;
    QLabel *loginLabel = nullptr;
    QToolButton *logoutButton = nullptr;
    QListView *listView = nullptr;
    QTreeView *treeView = nullptr;

    WorkplacesWidget::ViewMode viewMode = WorkplacesWidget::ViewModeList;
    QPointer<WorkplacesModel> model;
    QPointer<WorkplacesSortFilterProxyModel> proxy;
    QPointer<QItemSelectionModel> selectionModel;
    QPointer<WorkplaceItemIconDelegate> iconDelegate;
    QPointer<WorkplaceItemListDelegate> listDelegate;
    QPointer<Server> server;
    QPointer<QMenu> sortMenu;
    QPointer<QTimeLine> reloadAnimation;
    QPointer<PropertyTranslator> reloadToolTip;
    QPointer<QMenu> contextMenu;

    QList<QAction *> sortActions;
    QAction *descendingAction = nullptr;
    // The rows for which updateTiles() last wanted a tile. Persistent indexes follow their rows
    // through a sort and turn invalid when the row leaves the proxy.
    QList<QPersistentModelIndex> tiles;
    // True while a queued updateTiles() is outstanding. A direct call clears it, and the queued
    // one then finds nothing to do.
    bool tilesScheduled = false;
    bool groupsScheduled = false;
};

WorkplacesWidgetPrivate::WorkplacesWidgetPrivate(WorkplacesWidget *q)
    : q(q)
{
}

QWidget *WorkplacesWidgetPrivate::separator(const QString &name)
{
    // The line becomes a child of info, so info has to exist before the first call.
    auto *line = new QWidget(info);
    line->setObjectName(name);
    line->setFixedWidth(1);
    setStyleTemplate(line, QString::fromLatin1(LineTemplate));
    return line;
}

// Made in its final place: a styled button that moves to another parent is polished again.
QToolButton *WorkplacesWidgetPrivate::toolButton(QWidget *parent, const QString &name,
                                                 const QString &stem, bool checkable,
                                                 const QString &errorStem)
{
    auto *button = new QToolButton(parent);
    // The sheet selects by object name, so the button must carry the same name that
    // buttonTemplate() receives.
    button->setObjectName(name);
    button->setFixedSize(24, 24);
    button->setFocusPolicy(Qt::NoFocus);
    setStyleTemplate(button, buttonTemplate(name, stem, checkable, errorStem));
    return button;
}

// Builds the fixed widgets only; models, texts and signal connections follow in the constructor.
// The info bar is made first because the separators and most header widgets take it as their
// parent.
void WorkplacesWidgetPrivate::setupUi()
{
    if (q->objectName().isEmpty())
        q->setObjectName(QStringLiteral("WorkplacesWidget"));
    q->resize(796, 495);
    gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    info = new QWidget(q);
    info->setObjectName(QStringLiteral("info"));
    info->setFixedHeight(52);
    info->setAttribute(Qt::WA_StyledBackground);
    setStyleTemplate(info, QString::fromLatin1(InfoTemplate));
    horizontalLayout_2 = new QHBoxLayout(info);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(8);
    horizontalLayout_2->setContentsMargins(16, 0, 16, 0);

    reloadWidget = new QStackedWidget(info);
    reloadWidget->setObjectName(QStringLiteral("reloadWidget"));
    reloadWidget->setFixedSize(24, 24);
    // The pages are made without a parent, and addWidget() hands them to the stacked widget, which
    // then owns them.
    reloadPageButton = new QWidget();
    reloadPageButton->setObjectName(QStringLiteral("reloadPageButton"));
    reloadWidget->addWidget(reloadPageButton);
    reloadButton = toolButton(reloadPageButton, QStringLiteral("reloadButton"),
                              QStringLiteral("reload"), false, QStringLiteral("reload_error"));
    reloadButton->move(0, 0);
    reloadPageSpinner = new QWidget();
    reloadPageSpinner->setObjectName(QStringLiteral("reloadPageSpinner"));
    reloadWidget->addWidget(reloadPageSpinner);
    reloadWidget->setCurrentIndex(0);
    horizontalLayout_2->addWidget(reloadWidget);

    serverUrl = new QLabel(info);
    serverUrl->setObjectName(QStringLiteral("serverUrl"));
    serverUrl->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The farm name comes from the server. With Qt's automatic format a name that looks like
    // markup would be rendered as rich text; here it is shown as written.
    serverUrl->setTextFormat(Qt::PlainText);
    serverUrl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The event filter depends on both settings: hover events need WA_Hover, and moves without a
    // held button need mouse tracking.
    serverUrl->setAttribute(Qt::WA_Hover);
    serverUrl->setMouseTracking(true);
    setStyleTemplate(serverUrl, QString::fromLatin1(ServerUrlTemplate));
    horizontalLayout_2->addWidget(serverUrl);
    horizontalLayout_2->addItem(
        new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    workGroupLabel = new QLabel(info);
    workGroupLabel->setObjectName(QStringLiteral("workGroupLabel"));
    workGroupLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleTemplate(workGroupLabel, QString::fromLatin1(LabelTemplate));
    horizontalLayout_2->addWidget(workGroupLabel);
    line_1 = separator(QStringLiteral("line_1"));
    horizontalLayout_2->addWidget(line_1);

    workGroupCombobox = new QComboBox(info);
    workGroupCombobox->setObjectName(QStringLiteral("workGroupCombobox"));
    workGroupCombobox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    workGroupCombobox->setFocusPolicy(Qt::NoFocus);
    workGroupCombobox->setMaxVisibleItems(25);
    // The box takes its width from the entries present when it is first shown. Later group lists
    // do not change the header; updateGroupsForServer() only adapts the width of the popup.
    workGroupCombobox->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    setStyleTemplate(workGroupCombobox, QString::fromLatin1(ComboTemplate));
    horizontalLayout_2->addWidget(workGroupCombobox);
    line_2 = separator(QStringLiteral("line_2"));
    horizontalLayout_2->addWidget(line_2);

    viewModeWidget = new QWidget(info);
    viewModeWidget->setObjectName(QStringLiteral("viewModeWidget"));
    auto *horizontalLayout = new QHBoxLayout(viewModeWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(8);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    viewModeIconButton = toolButton(viewModeWidget, QStringLiteral("viewModeIconButton"),
                                    QStringLiteral("list_tile"), true);
    viewModeListButton = toolButton(viewModeWidget, QStringLiteral("viewModeListButton"),
                                    QStringLiteral("list_list"), true);
    for (QToolButton *button : {viewModeIconButton, viewModeListButton}) {
        button->setCheckable(true);
        // Auto-exclusion works among buttons with the same parent, which is why both were made
        // inside viewModeWidget. Checking one unchecks the other, and a click on the checked one
        // cannot leave both off.
        button->setAutoExclusive(true);
        horizontalLayout->addWidget(button);
    }
    horizontalLayout_2->addWidget(viewModeWidget);
    line_3 = separator(QStringLiteral("line_3"));
    horizontalLayout_2->addWidget(line_3);

    sortButton = toolButton(info, QStringLiteral("sortButton"), QStringLiteral("sort"), false);
    sortButton->setPopupMode(QToolButton::InstantPopup);
    horizontalLayout_2->addWidget(sortButton);
    line_4 = separator(QStringLiteral("line_4"));
    horizontalLayout_2->addWidget(line_4);
    horizontalLayout_2->addItem(
        new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    loginLabel = new QLabel(info);
    loginLabel->setObjectName(QStringLiteral("loginLabel"));
    loginLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    loginLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    loginLabel->setTextFormat(Qt::PlainText);
    setStyleTemplate(loginLabel, QString::fromLatin1(LabelTemplate));
    horizontalLayout_2->addWidget(loginLabel);
    logoutButton =
        toolButton(info, QStringLiteral("logoutButton"), QStringLiteral("logout"), false);
    horizontalLayout_2->addWidget(logoutButton);
    // The header spans two columns because the views below it sit side by side, in columns 0 and
    // 1. Since setViewMode() shows just one of them, the visible view gets the full width.
    gridLayout->addWidget(info, 0, 0, 1, 2);

    listView = new QListView(q);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setFocusPolicy(Qt::WheelFocus);
    listView->setViewMode(QListView::IconMode);
    listView->setFlow(QListView::LeftToRight);
    listView->setResizeMode(QListView::Adjust);
    listView->setSpacing(20);
    // The view measures one item and uses that size for the others, which suits tiles of equal
    // size and saves a size query for each row.
    listView->setUniformItemSizes(true);
    listView->setSelectionRectVisible(true);
    setStyleTemplate(listView, QString::fromLatin1(ListViewTemplate));
    gridLayout->addWidget(listView, 1, 0);

    treeView = new WorkplacesTreeView(q);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setRootIsDecorated(false);
    treeView->setItemsExpandable(false);
    // A click on a column header sorts the shared proxy, so the icon tiles change their order too.
    treeView->setSortingEnabled(true);
    treeView->setAllColumnsShowFocus(true);
    treeView->setExpandsOnDoubleClick(false);
    // Every row takes the height of the first; the drop-down arrow and the support icon fit in it.
    // Otherwise a view that scrolls per pixel asks the delegate for every cell of every row on
    // each layout, which makes thousands of workplaces slow to show and to sort.
    treeView->setUniformRowHeights(true);
    treeView->header()->setStretchLastSection(true);
    treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    setStyleTemplate(treeView, QString::fromLatin1(TreeViewTemplate));
    gridLayout->addWidget(treeView, 1, 1);
}

void WorkplacesWidgetPrivate::buildSortMenu()
{
    sortMenu = new QMenu(q);
    auto *group = new QActionGroup(sortMenu);
    group->setExclusive(true);
    // An action's position in sortActions equals its column number, from ColumnName at 0 to
    // ColumnSupport at 5. The two update methods below use the position as the column, so a new
    // column must keep the numbering free of gaps.
    for (int column = WorkplacesModel::ColumnName; column <= WorkplacesModel::ColumnSupport;
         ++column) {
        auto *action = new QAction(sortMenu);
        action->setCheckable(true);
        action->setActionGroup(group);
        sortMenu->addAction(action);
        sortActions.append(action);
        // Choosing a column keeps the current direction: with Descending checked, a switch from
        // name to group sorts the groups in descending order. The proxy answers with
        // layoutChanged, which brings the check marks and the header arrow up to date.
        QObject::connect(action, &QAction::triggered, q,
                         [this, column] { proxy->sort(column, proxy->sortOrder()); });
    }
    sortMenu->addSeparator();
    descendingAction = new QAction(sortMenu);
    descendingAction->setCheckable(true);
    sortMenu->addAction(descendingAction);
    QObject::connect(descendingAction, &QAction::triggered, q, [this](bool checked) {
        proxy->sort(proxy->sortColumn(), checked ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    // Both calls read the model or the proxy and touch descendingAction, so they come after the
    // action is made, and the constructor creates the models before it builds this menu.
    retranslateSortMenu();
    updateSortMenu();
    sortButton->setMenu(sortMenu);
}

void WorkplacesWidgetPrivate::retranslateSortMenu()
{
    // The texts are taken from the model's headers, so the menu and the table name a column alike
    // in the current language.
    for (int column = 0; column < sortActions.size(); ++column)
        sortActions.at(column)->setText(
            model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    descendingAction->setText(trText(QT_TRANSLATE_NOOP("WorkplacesWidget", "Descending")));
}

void WorkplacesWidgetPrivate::updateSortMenu()
{
    // setChecked() emits toggled but not triggered, so bringing the marks up to date does not
    // start another sort.
    for (int column = 0; column < sortActions.size(); ++column)
        sortActions.at(column)->setChecked(column == proxy->sortColumn());
    descendingAction->setChecked(proxy->sortOrder() == Qt::DescendingOrder);
}

// Cuts the signals that setServer() and connectWorkplace() connected, so a server that is no
// longer shown cannot alter rows or header. The lambdas were connected with q as their context, so
// naming q as the receiver removes them as well. The old server must still exist, since its
// connection and its workplaces are read here.
void WorkplacesWidgetPrivate::disconnectServer(Server *old)
{
    QObject::disconnect(old, nullptr, model, nullptr);
    QObject::disconnect(old, nullptr, q, nullptr);
    if (ServerConnection *connection = old->getConnection())
        QObject::disconnect(connection, nullptr, q, nullptr);
    for (Workplace *workplace : old->getWorkplaces())
        QObject::disconnect(workplace, nullptr, q, nullptr);
}

// The views leave the proxy before the model loses its list, so they do not follow the rows as
// they go. Dropping the model also closes the tile editors in the list view, which is why the
// remembered tiles are cleared along with it.
void WorkplacesWidgetPrivate::detachViews()
{
    listView->setModel(nullptr);
    treeView->setModel(nullptr);
    tiles.clear();
    model->setWorkplaces(nullptr);
}

// Runs when the server's connection is destroyed. Unlike setServer(nullptr) it does not go through
// disconnectServer(), which would call into a server that is itself being destroyed. The server
// pointer is cleared before the update calls, because they read it and must find no server.
void WorkplacesWidgetPrivate::detachServer()
{
    detachViews();
    server = nullptr;
    q->updateGroupsForServer(true);
    q->updateReloadState();
    loginLabel->clear();
    q->updateServerUrl();
    q->updateInfoButton();
}

void WorkplacesWidgetPrivate::connectWorkplace(Workplace *workplace)
{
    // A workplace that moves to another group can add a group to the combo box or empty one, so
    // the whole list is rebuilt. With q as context, disconnectServer() can remove the connection
    // again.
    QObject::connect(workplace, &Workplace::groupChanged, q, [this] { scheduleGroups(); });
}

// A refresh that adds thousands of workplaces announces each; the group list is rebuilt once
// after them.
void WorkplacesWidgetPrivate::scheduleGroups()
{
    if (groupsScheduled)
        return;
    groupsScheduled = true;
    // Qt drops a queued call when its context object is destroyed first, so the lambda does not
    // run after q has gone.
    QMetaObject::invokeMethod(
        q,
        [this] {
            // A direct rebuild, for example from setServer(), clears the flag in the meantime. The
            // queued call then has nothing left to do and ends.
            if (!groupsScheduled)
                return;
            groupsScheduled = false;
            q->updateGroups();
        },
        Qt::QueuedConnection);
}

void WorkplacesWidgetPrivate::scheduleTiles()
{
    // Scrolling, inserted rows and layout changes often come close together. The first request
    // queues the update and the others end here until it has run.
    if (tilesScheduled)
        return;
    tilesScheduled = true;
    QMetaObject::invokeMethod(
        q,
        [this] {
            if (tilesScheduled)
                updateTiles();
        },
        Qt::QueuedConnection);
}

// A tile with its style sheets takes most of a millisecond to build: building one per row
// makes thousands of workplaces slow to show and to filter.
void WorkplacesWidgetPrivate::updateTiles()
{
    // The flag is cleared before the early return, so a hidden view does not block later requests.
    // isHidden() looks at the view itself and not at its parents, so tiles are also prepared while
    // the window around it is not shown.
    tilesScheduled = false;
    if (!listView->model() || listView->isHidden())
        return;
    // For a viewport 400 pixels high the band runs from y = -400 to 799, 1200 pixels in all.
    // Scrolling by up to one screen therefore finds tiles already built. visualRect() uses the
    // same viewport coordinates, so the rows move against the band as the view scrolls.
    QRect band = listView->viewport()->rect();
    band.adjust(0, -band.height(), 0, band.height());
    QList<QPersistentModelIndex> wanted;
    const int rows = proxy->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = proxy->index(row, 0);
        if (listView->visualRect(index).intersects(band))
            wanted.append(index);
    }
    // Rows that have left the band give up their editors, which keeps the number of live tiles
    // tied to the screen and not to the length of the list. An invalid index belongs to a row that
    // has left the proxy, so there is nothing to close by index.
    for (const QPersistentModelIndex &index : qAsConst(tiles)) {
        if (index.isValid() && !wanted.contains(index))
            listView->closePersistentEditor(index);
    }
    // Tiles that stay inside the band are kept, so a small scroll step builds only the rows that
    // have just entered it.
    for (const QPersistentModelIndex &index : qAsConst(wanted)) {
        if (!listView->isPersistentEditorOpen(index))
            listView->openPersistentEditor(index);
    }
    tiles = wanted;
}

// Tells whether a workplace can be opened, by collecting the reasons against it; an empty list
// means yes. A null workplace or a missing server gives a single reason, while the other four
// checks add up: a workplace in maintenance whose state is changing gives "State changing,
// Maintenance" in the log.
bool WorkplacesWidgetPrivate::isActive(Workplace *workplace, QStringList *reasons) const
{
    QStringList found;
    if (!workplace) {
        found << QStringLiteral("No Workplace");
    } else if (!workplace->getServer()) {
        found << QStringLiteral("No Server");
    } else {
        if (!workplace->isAllowedShowPool())
            found << QStringLiteral("Not allowed show pool changing");
        if (workplace->isStateChanging())
            found << QStringLiteral("State changing");
        if (workplace->isMaintenance())
            found << QStringLiteral("Maintenance");
        if (workplace->isToBeReplaced())
            found << QStringLiteral("To be replaced");
    }
    if (reasons)
        *reasons = found;
    return found.isEmpty();
}

void WorkplacesWidgetPrivate::openViewer(Workplace *workplace)
{
    if (!workplace || !workplace->getServer())
        return;
    QStringList reasons;
    if (!isActive(workplace, &reasons)) {
        LOG_INFO("[%s] is not acitive [%s]\n", workplace->getDisplayedName().toUtf8().constData(),
                 reasons.join(QStringLiteral(", ")).toUtf8().constData());
        return;
    }
    Server *server = workplace->getServer();
    const int roamingBits = server->getSessionRoaming();
    const int reconnectBits = server->getSessionReconnect();
    const int sessionBits = 0x2 | 0x4;
    QList<QPointer<Workplace>> list;
    bool roaming = false;
    // The list is taken only if the roaming value has bit 0x2 or 0x4 and the reconnect value has
    // neither. Roaming 4 with reconnect 1 passes, since 4 & 6 is 4 and 1 & 6 is 0; roaming 4 with
    // reconnect 2 does not, since 2 & 6 is 2.
    if ((roamingBits & sessionBits) && !(reconnectBits & sessionBits)) {
        list = server->getWorkplacesForRoaming();
        // Decided before the chosen workplace is taken out. If it is the only entry, the list
        // becomes empty here but the launch still counts as roaming.
        roaming = !list.isEmpty();
        list.removeAll(QPointer<Workplace>(workplace));
    }
    // After the removal above, the chosen workplace stands first and appears once, even if the
    // server had listed it too.
    list.prepend(workplace);
    TaskWorkplacesConnect::Params params;
    params.workplaces = list;
    params.roaming = roaming;
    params.refreshFirst = server->isRefreshResListOnResLaunch();
    // The task deletes itself when it ends.
    (new TaskWorkplacesConnect(params))->execute();
}

void WorkplacesWidgetPrivate::updateActionOpenState(QAction *action, Workplace *workplace)
{
    if (action)
        action->setEnabled(isActive(workplace));
}

void WorkplacesWidgetPrivate::updateActionRestartState(QAction *action, Workplace *workplace)
{
    if (!action || !workplace)
        return;
    const bool unusable = workplace->isStateChanging() || workplace->isMaintenance()
                          || workplace->isToBeReplaced() || !workplace->isAllowedShowPool();
    // Open is merely greyed out when it cannot be used, but Restart disappears in those four
    // cases. It stays visible and disabled only when the workplace is usable and restarting it is
    // not allowed.
    action->setVisible(!unusable);
    action->setEnabled(!unusable && workplace->isRestartAllowed());
}

// Returns a menu that is ready but not yet shown, or null when there is no workplace or it has no
// server. At most one menu is remembered, so an earlier one is closed even when null is returned.
QMenu *WorkplacesWidgetPrivate::createContextMenu(Workplace *workplace, QWidget *parent)
{
    if (contextMenu) {
        contextMenu->close();
        // WA_DeleteOnClose deletes the closed menu later, from the event loop. Clearing the
        // pointer at once keeps updateStyle() and the next call from using it in between.
        contextMenu = nullptr;
    }
    if (!workplace || !workplace->getServer())
        return nullptr;
    auto *menu = new QMenu(parent);
    contextMenu = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    q->currentStyle()->setStyle(menu);
    // A refresh can remove the workplace while its menu is open. The menu then closes, and the
    // lambdas below hold guarded pointers for the time until it is deleted.
    QObject::connect(workplace, &QObject::destroyed, menu, &QMenu::close);
    const QPointer<Workplace> guarded(workplace);

    QPointer<QAction> open = menu->addAction(QString());
    new PropertyTranslator(
        open, QStringLiteral("text"),
        TranslatableText(Context, QT_TRANSLATE_NOOP("WorkplacesWidget", "Open")));
    menu->addSeparator();
    QPointer<QAction> restart = menu->addAction(QString());
    new PropertyTranslator(
        restart, QStringLiteral("text"),
        TranslatableText(Context, QT_TRANSLATE_NOOP("WorkplacesWidget", "Restart")));

    auto updateOpen = [this, open, guarded] {
        if (open && guarded)
            updateActionOpenState(open, guarded);
    };
    auto updateRestart = [this, restart, guarded] {
        if (restart && guarded)
            updateActionRestartState(restart, guarded);
    };
    // The signals report later changes only, so the first state is set by hand.
    updateOpen();
    updateRestart();
    // These four states decide whether Open is enabled, and Restart depends on them too. With the
    // menu as context, the connections end when the menu is deleted. The braces need signals of
    // one and the same pointer type.
    for (auto signal : {&Workplace::stateChangingChanged, &Workplace::maintenanceChanged,
                        &Workplace::toBeReplacedChanged, &Workplace::allowedShowPoolChanged}) {
        QObject::connect(workplace, signal, menu, updateOpen);
        QObject::connect(workplace, signal, menu, updateRestart);
    }
    QObject::connect(workplace, &Workplace::restartAllowedChanged, menu, updateRestart);
    QObject::connect(open, &QAction::triggered, menu, [this, open, guarded] {
        if (open && guarded)
            openViewer(guarded);
    });
    QObject::connect(restart, &QAction::triggered, menu, [restart, guarded] {
        if (restart && guarded && guarded->getConnection())
            guarded->getConnection()->changeState();
    });
    return menu;
}

void WorkplacesWidgetPrivate::showContextMenu(const QPoint &position)
{
    // Scroll areas report the position of a context menu in viewport coordinates. That fits
    // indexAt() directly and is the reason the viewport, not the view, maps it to the screen.
    const QModelIndex index = treeView->indexAt(position);
    if (!index.isValid() || index.column() != WorkplacesModel::ColumnName)
        return;
    auto workplace = index.data(WorkplaceRole).value<QPointer<Workplace>>();
    if (QMenu *menu = createContextMenu(workplace, treeView))
        menu->popup(treeView->viewport()->mapToGlobal(position));
}

// The model and the proxy are made before buildSortMenu(), which reads headers and sort order, and
// the widgets before the connections that name them. The proxy receives its source model only in
// setServer(), so until then both views stay empty.
WorkplacesWidget::WorkplacesWidget(QWidget *parent)
    : QWidget(parent)
    , StyleInterface(this)
    , d(new WorkplacesWidgetPrivate(this))
{
    d->model = new WorkplacesModel(this);
    d->proxy = new WorkplacesSortFilterProxyModel(this);
    d->selectionModel = new QItemSelectionModel(d->proxy, this);
    d->setupUi();
    // a failed refresh puts the broker's error text there
    d->reloadToolTip = new PlainToolTipTranslator(
        d->reloadButton,
        TranslatableText(Context, QT_TRANSLATE_NOOP("WorkplacesWidget", "Refresh")));
    // One run turns the icon by half a circle in half a second. If the refresh is still going at
    // the end, the finished signal leads to updateReloadState(), which starts the next run, so the
    // icon stops only after a completed half turn.
    d->reloadAnimation = new QTimeLine(500, this);
    d->reloadAnimation->setFrameRange(0, 180);
    d->reloadAnimation->setLoopCount(1);
    d->reloadAnimation->setEasingCurve(QEasingCurve::Linear);
    connect(d->reloadAnimation, &QTimeLine::frameChanged, d->reloadButton,
            QOverload<>::of(&QWidget::update));
    connect(d->reloadAnimation, &QTimeLine::finished, this, &WorkplacesWidget::updateReloadState);

    for (QAbstractScrollArea *view : {static_cast<QAbstractScrollArea *>(d->listView),
                                      static_cast<QAbstractScrollArea *>(d->treeView)}) {
        auto *itemView = static_cast<QAbstractItemView *>(view);
        itemView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        itemView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->verticalScrollBar()->setSingleStep(20);
        view->horizontalScrollBar()->setSingleStep(20);
    }

    // viewMode begins as list, and setViewMode() returns at once for an unchanged mode. The list
    // state is therefore set up by hand here, and the saved mode is applied after it. A saved
    // value other than icon counts as list.
    d->viewModeListButton->setChecked(true);
    d->listView->hide();
    d->treeView->show();
    setViewMode(Settings::getInstance()->getWorkplacesViewMode() == ViewModeIcon ? ViewModeIcon
                                                                                 : ViewModeList);

    Style::setStyledItemDelegateComboBox(d->workGroupCombobox);
    d->buildSortMenu();
    // updateStyle() styles the sort menu only if it exists, so the menu has to be built first.
    updateStyle();
    retranslate();

    auto *refresh = new QShortcut(QKeySequence::Refresh, this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &WorkplacesWidget::updateWorkplaces);
    connect(d->reloadButton, &QToolButton::clicked, this, &WorkplacesWidget::updateWorkplaces);
    connect(d->logoutButton, &QToolButton::clicked, this, &WorkplacesWidget::logout);
    connect(d->workGroupCombobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &WorkplacesWidget::onGroupFilterChanged);
    // The clicked signal comes from the user only. When setViewMode() checks a button itself, no
    // clicked is emitted and the two do not call each other in a circle.
    connect(d->viewModeIconButton, &QToolButton::clicked, this, [this](bool checked) {
        if (checked)
            setViewMode(ViewModeIcon);
    });
    connect(d->viewModeListButton, &QToolButton::clicked, this, [this](bool checked) {
        if (checked)
            setViewMode(ViewModeList);
    });
    connect(d->listView, &QAbstractItemView::doubleClicked, this,
            &WorkplacesWidget::onDoubleClicked);
    connect(d->treeView, &QAbstractItemView::doubleClicked, this,
            &WorkplacesWidget::onDoubleClicked);
    connect(d->treeView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { d->showContextMenu(position); });
    connect(Localization::getInstance(), &Localization::translatorsLoaded, this,
            [this] { d->retranslateSortMenu(); });
    d->serverUrl->installEventFilter(this);
    d->workGroupLabel->installEventFilter(this);

    // New or changed rows are put in their sorted and filtered place as the model reports them,
    // without a further call to sort().
    d->proxy->setDynamicSortFilter(true);
    d->proxy->setSortRole(WorkplacesModel::WorkplaceSortRole);

    d->listView->setCornerWidget(new QWidget());
    d->treeView->setCornerWidget(new QWidget());
    d->treeView->setAttribute(Qt::WA_MouseTracking);
    d->treeView->setMouseTracking(true);
    // Emitted when the pointer moves from a row to the empty part of the view, where no delegate
    // gets the move. A hand cursor set over a support icon would otherwise stay. Mouse tracking
    // has to be on for this signal.
    connect(d->treeView, &QAbstractItemView::viewportEntered, this, [this] {
        if (d->treeView->viewport()->cursor().shape() == Qt::PointingHandCursor)
            d->treeView->viewport()->unsetCursor();
    });
    d->reloadButton->installEventFilter(this);

    connect(d->proxy, &QAbstractItemModel::rowsInserted, this, [this] { d->scheduleTiles(); });
    connect(d->proxy, &QAbstractItemModel::layoutChanged, this, [this] {
        // Brings the header arrow in line with a sort chosen in the menu. The header may answer
        // with a sort request of its own, but a proxy with dynamic sorting ignores a repeat of the
        // same column and order, so no loop arises.
        d->treeView->header()->setSortIndicator(d->proxy->sortColumn(), d->proxy->sortOrder());
        d->updateSortMenu();
        d->scheduleTiles();
    });
    connect(d->proxy, &QAbstractItemModel::modelReset, this, [this] { d->scheduleTiles(); });
    connect(d->selectionModel, &QItemSelectionModel::selectionChanged, this,
            &WorkplacesWidget::updateSelectionModel);
    connect(d->listView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { d->scheduleTiles(); });
    // A scroll area delivers its resize events to the viewport, so the filter is installed there
    // and not on the view.
    d->listView->viewport()->installEventFilter(this);
}

WorkplacesWidget::~WorkplacesWidget()
{
    delete d->sortMenu;
    delete d->contextMenu;
    // Qt deletes the child objects later, in the base class destructor, and the model was created
    // before the views. Detached views no longer depend on that order, and the model stops
    // pointing into the server's list.
    d->listView->setModel(nullptr);
    d->treeView->setModel(nullptr);
    if (d->model)
        d->model->setWorkplaces(nullptr);
}

void WorkplacesWidget::setServer(Server *server)
{
    // Setting the current server again changes nothing, so the user's selection, group and sort
    // order survive. Null while there is no server ends here too.
    if (server == d->server.data() && (server || d->server.isNull()))
        return;
    if (d->server)
        d->disconnectServer(d->server);
    d->server = server;
    // True selects the first entry, so a group chosen for the previous server does not filter the
    // new one.
    updateGroupsForServer(true);
    updateReloadState();
    ServerConnection *connection = server ? server->getConnection() : nullptr;
    d->loginLabel->setText(displayText(connection ? connection->getLogin() : QString()));
    updateServerUrl();
    updateInfoButton();
    if (!server) {
        // The header has already been brought to its state for no server by the calls above, so
        // only the views and the model remain to be released.
        d->detachViews();
        return;
    }

    connect(server, &Server::farmNameChanged, this, &WorkplacesWidget::updateServerUrl);
    connect(server, &Server::versionChanged, this, &WorkplacesWidget::updateInfoButton);
    // The Will and Did signals surround the server's own change to its list, and the model needs
    // both halves to announce a row and then complete it. The four connections therefore belong
    // together.
    connect(server, &Server::workplaceWillAdded, d->model, &WorkplacesModel::onWorkplaceWillAdded);
    connect(server, &Server::workplaceDidAdded, d->model, &WorkplacesModel::onWorkplaceAdded);
    connect(server, &Server::workplaceWillRemoved, d->model,
            &WorkplacesModel::onWorkplaceWillRemoved);
    connect(server, &Server::workplaceDidRemoved, d->model,
            &WorkplacesModel::onWorkplaceDidRemoved);
    connect(server, &Server::workplaceDidAdded, this, [this](Workplace *workplace) {
        d->scheduleGroups();
        if (workplace)
            d->connectWorkplace(workplace);
    });
    connect(server, &Server::workplaceDidRemoved, this, [this] { d->scheduleGroups(); });
    if (connection) {
        // The server's connection goes first when the server is destroyed, while its list of
        // workplaces still exists: the model must not keep reading a list that is gone.
        connect(connection, &QObject::destroyed, this, [this] { d->detachServer(); });
        connect(connection, &ServerConnection::updatingWorkplacesChanged, this,
                &WorkplacesWidget::updateReloadState);
        connect(connection, &ServerConnection::sessionExpired, this,
                &WorkplacesWidget::onSessionExpired);
        connect(connection, &ServerConnection::logouting, this, &WorkplacesWidget::onLogouting);
    }
    // Workplaces already in the list send no added signal to this widget, so their group changes
    // are connected here; later ones are connected by the lambda above.
    for (Workplace *workplace : server->getWorkplaces())
        d->connectWorkplace(workplace);

    // The proxy sorts the new rows as they arrive: by name at once, rather than first by whichever
    // column the user sorted the previous list by and then again by name.
    d->proxy->sort(WorkplacesModel::ColumnName, Qt::AscendingOrder);
    // The model receives the address of the server's own list and keeps reading through it, so the
    // list must outlive that use or be replaced with null first.
    d->model->setWorkplaces(&server->getWorkplaces());
    d->proxy->setSourceModel(d->model);

    // The views hold the replaced delegates until they take the new ones.
    QPointer<WorkplaceItemIconDelegate> oldIconDelegate = d->iconDelegate;
    QPointer<WorkplaceItemListDelegate> oldListDelegate = d->listDelegate;
    d->tiles.clear();
    d->listView->setModel(d->proxy);
    // setModel() gives a view a fresh selection model of its own. The shared one therefore has to
    // be set after it, here and for the tree view, or a selection would not carry over when the
    // view mode changes.
    d->listView->setSelectionModel(d->selectionModel);
    d->iconDelegate = new WorkplaceItemIconDelegate(d->listView);
    d->listView->setItemDelegate(d->iconDelegate);
    // Opening a tile asks the delegate for an editor, so this follows setItemDelegate().
    d->updateTiles();

    d->treeView->setIconSize(QSize(24, 24));
    d->treeView->setModel(d->proxy);
    d->treeView->setSelectionModel(d->selectionModel);
    d->treeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->listDelegate = new WorkplaceItemListDelegate(d->listView);
    d->treeView->setItemDelegate(d->listDelegate);
    // These triggers include the change of the current cell, so an editable cell can open its
    // editor as soon as the user moves to it, without a double click.
    d->treeView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Fits the columns to the new server's contents once; the user can still drag them afterwards.
    d->treeView->header()->resizeSections(QHeaderView::ResizeToContents);
    if (oldIconDelegate)
        oldIconDelegate->deleteLater();
    if (oldListDelegate)
        oldListDelegate->deleteLater();

    // A tree view with sorting enabled sorts a newly set model by the arrow in its header, which
    // may still show an earlier choice. This call settles the order on the name.
    d->proxy->sort(WorkplacesModel::ColumnName, Qt::AscendingOrder);
    updateSelectionModel();
}

Server *WorkplacesWidget::getServer() const
{
    return d->server;
}

void WorkplacesWidget::setViewMode(WorkplacesWidget::ViewMode mode)
{
    if (mode == d->viewMode)
        return;
    d->viewMode = mode;
    Settings::getInstance()->setWorkplacesViewMode(mode);
    const bool icons = mode == ViewModeIcon;
    QToolButton *button = icons ? d->viewModeIconButton : d->viewModeListButton;
    // The button is already checked after a click, but not when the constructor applies the saved
    // mode.
    if (!button->isChecked())
        button->setChecked(true);
    d->listView->setVisible(icons);
    d->treeView->setVisible(!icons);
    // updateTiles() does nothing while the list view is hidden, so the tiles for the current rows
    // are requested when it appears.
    d->scheduleTiles();
}

WorkplacesWidget::ViewMode WorkplacesWidget::getViewMode() const
{
    return d->viewMode;
}

void WorkplacesWidget::updateGroups()
{
    updateGroupsForServer(false);
}

// Replaces the combo box entries with the two fixed ones and the server's groups, then applies the
// resulting filter. With newServer the choice returns to the first entry; otherwise the user's
// choice is kept if it still exists.
void WorkplacesWidget::updateGroupsForServer(bool newServer)
{
    d->groupsScheduled = false;
    QComboBox *combo = d->workGroupCombobox;
    // clear() and setModel() move the current index on their way. Without the block each move
    // would run the filter over the rows; instead onGroupFilterChanged() is called once at the
    // end.
    const bool wasBlocked = combo->blockSignals(true);
    int index = combo->currentIndex();
    const WorkplaceGroup remembered = combo->currentData(WorkplaceRole).value<WorkplaceGroup>();
    // The combo box deletes its own first model in setModel(): ask whose the old one is before.
    QAbstractItemModel *oldModel = combo->model();
    const bool oldModelIsOurs = oldModel && oldModel->parent() == this;
    combo->clear();
    auto *groups = new QStandardItemModel(this);
    for (int fixed = 0; fixed < 2; ++fixed) {
        // The two fixed entries start without text. retranslate() fills them in, also after a
        // change of language.
        auto *item = new QStandardItem(QString());
        item->setToolTip(QString());
        groups->appendRow(item);
    }
    // A fixed entry keeps its row; a group is found again by its id, wherever the refresh has put
    // it, and one that has gone leaves "All" chosen rather than whichever group took its row.
    if (index > 1)
        index = -1;
    if (d->server) {
        for (const WorkplaceGroup &group : d->server->getUniqueWorkplaceGroups()) {
            // rowCount() is the row the next item will take. If the group chosen at row 4 now
            // comes second, the two fixed entries and one group are already there, so index
            // becomes 3. An entry without an id is not looked up, since an empty id would identify
            // no group.
            if (!remembered.getId().isEmpty() && group.getId() == remembered.getId())
                index = groups->rowCount();
            auto *item = new QStandardItem(displayText(group.getName()));
            item->setToolTip(plainToolTip(group.getComments()));
            item->setData(QVariant::fromValue(group), WorkplaceRole);
            groups->appendRow(item);
        }
    }
    combo->setModel(groups);
    if (oldModelIsOurs)
        delete oldModel;
    // Runs after setModel() because it writes the fixed texts into the model the combo box holds
    // at that moment.
    retranslate();
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0));
    // An index of -1, from a group that has gone or a combo box that had no entry, becomes 0.
    const int selected = newServer || index < 0 ? 0 : index;
    combo->setCurrentIndex(selected);
    combo->blockSignals(wasBlocked);
    onGroupFilterChanged(selected);
}

void WorkplacesWidget::onGroupFilterChanged(int index)
{
    const QModelIndex current = d->treeView->currentIndex();
    // An editor still open in the protocol column is closed while its row is there, before the new
    // filter can take the row away.
    if (current.isValid() && current.column() == WorkplacesModel::ColumnProtocol)
        d->treeView->closePersistentEditor(current);
    // The combo box reports -1 when nothing is selected, and that counts as the first entry.
    if (index <= 0) {
        d->proxy->setFilterAll();
    } else if (index == 1) {
        d->proxy->setFilterFavorites();
    } else {
        d->proxy->setFilterGroup(
            d->workGroupCombobox->itemData(index, WorkplaceRole).value<WorkplaceGroup>());
    }
    // Called directly so the tiles match the filtered rows at once. It also clears the flag that
    // the proxy's layout change has just set, and the queued update then does nothing.
    d->updateTiles();
    updateSelectionModel();
}

// Keeps a row selected whenever the proxy has rows, choosing the first if the filter or a refresh
// has removed the selected one. Each select() emits selectionChanged and leads back here, but the
// next pass finds a whole row selected and stops.
void WorkplacesWidget::updateSelectionModel()
{
    QItemSelectionModel *selection = d->selectionModel;
    if (!selection || !d->proxy)
        return;
    const QModelIndexList selected = selection->selectedIndexes();
    const auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    if (selected.isEmpty()) {
        if (d->proxy->rowCount() > 0)
            selection->select(d->proxy->index(0, 0), flags);
    } else if (!selection->isRowSelected(selected.first().row(), QModelIndex())) {
        // A selection that covers only some cells of a row is widened to the whole row, so the
        // table and the tiles mark the same workplace.
        selection->select(selected.first(), flags);
    }
}

void WorkplacesWidget::onDoubleClicked(const QModelIndex &index)
{
    // Both views share the proxy, so an index from either can be read the same way. The list view
    // shows column 0 and passes this test, while a double click in another table column opens
    // nothing.
    if (index.column() != WorkplacesModel::ColumnName)
        return;
    auto workplace = index.data(WorkplaceRole).value<QPointer<Workplace>>();
    if (workplace && workplace->getServer())
        d->openViewer(workplace);
}

void WorkplacesWidget::logout()
{
    // Only asks the connection to log out. The widget lets go of the server in onLogouting(), when
    // the connection sends its signal.
    if (d->server && d->server->getConnection())
        d->server->getConnection()->logout();
}

void WorkplacesWidget::updateInfoButton()
{
    setFlag(d->serverUrl, "interactive", supportsServerInfo(d->server));
}

void WorkplacesWidget::updateServerUrl()
{
    QString text;
    if (d->server) {
        const QString farm = d->server->getFarmName();
        // A server with a farm name shows two lines, the name above the address; without one, the
        // address stands alone.
        text = farm.isEmpty() ? d->server->getDisplayUrl()
                              : displayText(farm) + QLatin1Char('\n') + d->server->getDisplayUrl();
    }
    d->serverUrl->setText(text);
    d->serverUrl->setToolTip(plainToolTip(text));
}

void WorkplacesWidget::updateWorkplaces()
{
    if (d->server && d->server->getConnection())
        d->server->getConnection()->updateWorkplaces(true);
}

void WorkplacesWidget::updateReloadState()
{
    ServerConnection *connection = d->server ? d->server->getConnection() : nullptr;
    const bool running = d->reloadAnimation->state() == QTimeLine::Running;
    // While a refresh runs, the error mark is cleared and the animation started if it is not
    // already turning. Returning here leaves the result of the previous refresh unread until the
    // new one is over.
    if (connection && connection->isUpdatingWorkplaces()) {
        if (!running) {
            setFlag(d->reloadButton, "error", false);
            d->reloadAnimation->start();
        }
        d->reloadToolTip->setText(
            TranslatableText(Context, QT_TRANSLATE_NOOP("WorkplacesWidget", "Refreshing")));
        return;
    }
    const TranslatableText error =
        connection ? connection->getUpdateWorkplacesError() : TranslatableText();
    const bool failed = !error.tr().isEmpty();
    // If the refresh ends in the middle of a turn, the picture is left alone. The finished signal
    // calls this method again with the animation stopped, and only then does the error picture
    // appear. The tool tip does not wait and changes at once.
    if (!running) {
        d->reloadAnimation->setCurrentTime(0);
        setFlag(d->reloadButton, "error", failed);
    }
    const TranslatableText refresh(Context, QT_TRANSLATE_NOOP("WorkplacesWidget", "Refresh"));
    // After a failure the tip shows the error, an empty line and then the usual text. The pattern
    // is itself translatable, so both parts follow a change of language.
    d->reloadToolTip->setText(
        failed ? TranslatableText(Context, QT_TRANSLATE_NOOP("WorkplacesWidget", "%1\n\n%2"),
                                  {error, refresh})
               : refresh);
}

void WorkplacesWidget::onSessionExpired()
{
    // A signal that arrives when the server has already been released needs no second switch of
    // pages.
    if (!d->server)
        return;
    if (ClientMainWindow *window = ClientMainWindow::getInstance())
        window->switchToServers();
    // Also cuts the connection to the signal being handled, so a repeat from the same connection
    // does not reach this widget.
    setServer(nullptr);
    ClientMainWindow::showSessionExpiredMessage();
}

// Takes the same steps as an expired session but shows no message.
void WorkplacesWidget::onLogouting()
{
    if (!d->server)
        return;
    if (ClientMainWindow *window = ClientMainWindow::getInstance())
        window->switchToServers();
    setServer(nullptr);
}

bool WorkplacesWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Replaces the button's own painting while the animation runs; returning true keeps the button
    // from drawing the upright icon over the turned one. Once the animation stops, the paint event
    // goes through to the button as usual.
    if (watched == d->reloadButton && event->type() == QEvent::Paint
        && d->reloadAnimation->state() == QTimeLine::Running) {
        QToolButton *button = d->reloadButton;
        QPainter painter(button);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Source mode writes the transparent colour over what is there instead of blending with
        // it, so no earlier frame shows through. The icon itself is then blended as normal.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(button->rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // For the 24 pixel button QRectF gives the true centre, 12,12. QRect::center() would round
        // to 11,11 and the icon would wobble as it turns.
        const QPointF centre = QRectF(button->rect()).center();
        // Moving the origin to the centre, turning and moving back makes the icon rotate about its
        // own middle rather than about the top left corner.
        painter.translate(centre);
        painter.rotate(d->reloadAnimation->currentFrame());
        painter.translate(-centre);
        QStyleOptionToolButton option;
        option.initFrom(button);
        option.subControls = QStyle::SC_ToolButton;
        option.activeSubControls = QStyle::SC_None;
        option.toolButtonStyle = button->toolButtonStyle();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        option.text = button->text();
        option.features = QStyleOptionToolButton::None;
        button->style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, button);
        return true;
    }
    if (watched == d->serverUrl) {
        QLabel *label = d->serverUrl;
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::Enter:
            setFlag(label, "undermouse", true);
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
            setFlag(label, "undermouse", false);
            break;
        // While the button is held, the label keeps receiving moves from outside its area. Testing
        // the position clears the mark when the pointer is dragged off, so letting go there opens
        // nothing.
        case QEvent::MouseMove:
            setFlag(label, "undermouse",
                    label->rect().contains(static_cast<QMouseEvent *>(event)->pos()));
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                setFlag(label, "pressed", true);
            break;
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // A click needs the press and the release on the label. The feature is tested here as
            // well because the press is recorded even for a server that does not support it.
            if (mouse->button() == Qt::LeftButton && label->property("pressed").toBool()
                && label->property("undermouse").toBool() && supportsServerInfo(d->server)) {
                TaskServerShowInfo::Params params;
                params.server = d->server;
                (new TaskServerShowInfo(params))->execute();
            }
            setFlag(label, "pressed", false);
            break;
        }
        default:
            break;
        }
    }
    // A higher viewport widens the band of updateTiles(), and a new width changes how many tiles
    // fit in a line, so other rows may need a tile.
    if (d->listView && watched == d->listView->viewport() && event->type() == QEvent::Resize)
        d->scheduleTiles();
    return QWidget::eventFilter(watched, event);
}

void WorkplacesWidget::retranslate()
{
    d->workGroupLabel->setText(tr("Job group"));
    d->viewModeIconButton->setText(QString());
    d->viewModeListButton->setText(QString());
    d->sortButton->setText(QString());
    d->logoutButton->setToolTip(tr("Disconnect"));
    d->logoutButton->setText(QString());
    // Before the first updateGroupsForServer() the combo box holds its own empty standard model.
    // The row tests keep item() from returning null there.
    if (auto *groups = qobject_cast<QStandardItemModel *>(d->workGroupCombobox->model())) {
        if (groups->rowCount() > 0)
            groups->item(0)->setText(tr("All"));
        if (groups->rowCount() > 1)
            groups->item(1)->setText(tr("Favorites"));
    }
}

void WorkplacesWidget::updateStyle()
{
    StyleInterface::updateStyle();
    Style *style = currentStyle();
    if (!style)
        return;
    // Fills the stored templates again with the colours and pictures of the current style, for the
    // header and its children in one pass.
    style->updateTemplateRecursive(d->info, {});
    style->updateTemplate(d->listView);
    style->updateTemplate(d->treeView);
    for (QAbstractScrollArea *view : {static_cast<QAbstractScrollArea *>(d->listView),
                                      static_cast<QAbstractScrollArea *>(d->treeView)}) {
        style->setStyle(view->verticalScrollBar());
        style->setStyle(view->horizontalScrollBar());
    }
    style->setStyle(d->treeView->header());
    // The sort menu does not exist yet when the style is first applied during construction, and a
    // context menu exists only while it is in use, so both are tested.
    if (d->sortMenu)
        style->setStyle(d->sortMenu);
    if (d->contextMenu)
        style->setStyle(d->contextMenu);
}
