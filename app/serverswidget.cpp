#include "serverswidget.h"

#include "serveritemdelegate.h"
#include "servers.h"
#include "serversmodel.h"
#include "serverssortfilterproxymodel.h"
#include "style.h"
#include "styles.h"

#include <QGridLayout>
#include <QListView>
#include <QPointer>
#include <QScrollBar>

namespace {

const char *const ListViewSheet = "QWidget#listView\n{\nbackground-color: transparent;\nborder: "
                                  "none;\n}";
const int ScrollStep = 20;

} // namespace

class ServersWidgetPrivate
{
public:
    explicit ServersWidgetPrivate(ServersWidget *q)
        : q(q)
    {
    }

    void setupUi();

    ServersWidget *const q;
    QListView *listView = nullptr;
    ServersModel *model = nullptr;
    QPointer<ServersSortFilterProxyModel> proxy;
};

void ServersWidgetPrivate::setupUi()
{
    q->setObjectName(QStringLiteral("ServersWidget"));
    q->resize(826, 421);
    auto *gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    listView = new QListView(q);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setStyleSheet(QLatin1String(ListViewSheet));
    listView->setFlow(QListView::LeftToRight);
    listView->setResizeMode(QListView::Adjust);
    listView->setSpacing(20);
    listView->setViewMode(QListView::IconMode);
    listView->setWrapping(true);
    listView->setUniformItemSizes(true);
    gridLayout->addWidget(listView, 0, 0);
}

ServersWidget::ServersWidget(QWidget *parent)
    : QWidget(parent)
    , d(new ServersWidgetPrivate(this))
{
    d->setupUi();

    d->listView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->listView->horizontalScrollBar()->setSingleStep(ScrollStep);
    d->listView->verticalScrollBar()->setSingleStep(ScrollStep);
    updateStyle();
    d->listView->setCornerWidget(new QWidget);

    // Created before the proxy, so that it hears of a registry change first.
    d->model = new ServersModel(this);
    d->model->setServers(&Servers::getInstance()->getServers());

    d->proxy = new ServersSortFilterProxyModel(this);
    d->proxy->setSourceModel(d->model);
    d->proxy->setSortRole(ServersModel::ServerIdRole);
    d->listView->setModel(d->proxy);

    auto *delegate = new ServerItemDelegate(d->listView);
    d->listView->setItemDelegate(delegate);

    for (int row = 0; row < d->proxy->rowCount(); ++row)
        d->listView->openPersistentEditor(d->proxy->index(row, 0));

    connect(Styles::getInstance(), &Styles::styleChanged, this, &ServersWidget::updateStyle);
    connect(d->proxy, &QAbstractItemModel::rowsInserted, this,
            &ServersWidget::onServersModelRowsInserted);
    connect(delegate, &ServerItemDelegate::connectToServer, this, &ServersWidget::connectToServer);

    d->proxy->sort(0, Qt::AscendingOrder);
}

// The view lets go of the rows before the registry's list is forgotten and the form goes.
ServersWidget::~ServersWidget()
{
    d->listView->setModel(nullptr);
    d->model->setServers(nullptr);
}

void ServersWidget::updateStyle()
{
    Style *style = Styles::getInstance()->getCurrentStyle();
    if (!style)
        return;
    style->setStyle(d->listView->horizontalScrollBar());
    style->setStyle(d->listView->verticalScrollBar());
}

void ServersWidget::onServersModelRowsInserted(const QModelIndex &parent, int first, int last)
{
    for (int row = first; row <= last; ++row)
        d->listView->openPersistentEditor(d->proxy->index(row, 0, parent));
}
