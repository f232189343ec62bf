#include "workplacesmodel.h"

#include "displaytext.h"
#include "plaintooltip.h"
#include "style.h"
#include "styles.h"
#include "workplace.h"
#include "workplaceviewrules.h"

#include <QCoreApplication>
#include <QHash>
#include <QIcon>

namespace {

const char *const HeaderTexts[] = {
    QT_TRANSLATE_NOOP("WorkplacesModel", "Name"),
    QT_TRANSLATE_NOOP("WorkplacesModel", "Favorite"),
    QT_TRANSLATE_NOOP("WorkplacesModel", "Status"),
    QT_TRANSLATE_NOOP("WorkplacesModel", "Protocol"),
    QT_TRANSLATE_NOOP("WorkplacesModel", "Group"),
    QT_TRANSLATE_NOOP("WorkplacesModel", "Support"),
};
const int ColumnCount = int(sizeof(HeaderTexts) / sizeof(HeaderTexts[0]));

QIcon themeIcon(const char *path)
{
    const Style *style = Styles::getInstance()->getCurrentStyle();
    return QIcon(style ? style->fill(QString::fromLatin1(path)) : QString());
}

} // namespace

class WorkplacesModelPrivate
{
public:
    explicit WorkplacesModelPrivate(WorkplacesModel *q)
        : q(q)
    {
    }

    Workplace *at(int row) const;
    int rowOf(Workplace *workplace) const;
    void disconnectAll();

    WorkplacesModel *const q;
    const QList<Workplace *> *list = nullptr;
    // Rows of the workplaces, so that a change of every workplace at once costs no search of
    // the list each. Rebuilt whenever it no longer matches the list.
    mutable QHash<const Workplace *, int> rows;
    bool inserting = false;
    bool removing = false;
};

Workplace *WorkplacesModelPrivate::at(int row) const
{
    if (!list || row < 0 || row >= list->size())
        return nullptr;
    return list->at(row);
}

int WorkplacesModelPrivate::rowOf(Workplace *workplace) const
{
    if (!list || !workplace)
        return -1;
    const int row = rows.value(workplace, -1);
    if (row >= 0 && row < list->size() && list->at(row) == workplace)
        return row;
    rows.clear();
    rows.reserve(list->size());
    for (int i = list->size() - 1; i >= 0; --i)
        rows.insert(list->at(i), i); // the first row of a workplace wins
    return rows.value(workplace, -1);
}

void WorkplacesModelPrivate::disconnectAll()
{
    if (!list)
        return;
    for (Workplace *workplace : *list)
        if (workplace)
            QObject::disconnect(workplace, nullptr, q, nullptr);
}

WorkplacesModel::WorkplacesModel(QObject *parent)
    : QAbstractTableModel(parent)
    , d(new WorkplacesModelPrivate(this))
{
    qRegisterMetaType<QPointer<Workplace>>("QPointer<Workplace>");
}

WorkplacesModel::~WorkplacesModel()
{
    d->disconnectAll();
}

int WorkplacesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !d->list)
        return 0;
    return d->list->size();
}

int WorkplacesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant WorkplacesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    Workplace *workplace = d->at(index.row());
    if (!workplace)
        return QVariant();
    if (role == WorkplacePointerRole)
        return QVariant::fromValue(QPointer<Workplace>(workplace));

    // The broker's texts are shown cut (displayText) and sorted whole.
    switch (index.column()) {
    case ColumnName:
        if (role == Qt::DisplayRole)
            return displayText(workplace->getDisplayedName());
        if (role == WorkplaceSortRole)
            return workplace->getDisplayedName();
        if (role == Qt::ToolTipRole)
            return workplace->isAllowedShowPool() ? QString()
                                                  : plainToolTip(workplace->getTextError());
        break;
    case ColumnFavorite:
        if (role == WorkplaceSortRole)
            return QString::number(workplace->isFavorite());
        if (role == Qt::CheckStateRole)
            return workplace->isFavorite() ? Qt::Checked : Qt::Unchecked;
        break;
    case ColumnStatus:
        if (role == Qt::DisplayRole)
            return displayText(workplace->getStatusText());
        if (role == WorkplaceSortRole)
            return workplace->getStatusText();
        if (role == Qt::ToolTipRole)
            return workplace->isToBeReplaced() ? plainToolTip(workplace->getToBeReplacedText())
                                               : QString();
        break;
    case ColumnProtocol: {
        const QList<WorkplaceTransport> &transports = workplace->getTransports();
        if (role == Qt::DisplayRole || role == WorkplaceSortRole) {
            const int selected = workplace->getSelectedTransport();
            const QString name = selected >= 0 && selected < transports.size()
                                     ? transports.at(selected).getName()
                                     : QString();
            return role == Qt::DisplayRole ? displayText(name) : name;
        }
        if (role == Qt::DecorationRole && transports.size() > 1)
            return themeIcon(WorkplaceViewRules::isUsable(workplace)
                                 ? ":/theme/{Id}/drop_black.svg"
                                 : ":/theme/{Id}/drop_grey.svg");
        break;
    }
    case ColumnGroup:
        if (role == Qt::DisplayRole)
            return displayText(workplace->getGroup().getName());
        if (role == WorkplaceSortRole)
            return workplace->getGroup().getName();
        break;
    case ColumnSupport:
        if (role == WorkplaceSortRole)
            return WorkplaceViewRules::helpAddress(workplace);
        if (role == Qt::DecorationRole && !WorkplaceViewRules::helpAddress(workplace).isEmpty())
            return themeIcon(":/theme/{Id}/icons/support.svg");
        break;
    default:
        break;
    }
    return QVariant();
}

bool WorkplacesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Workplace *workplace = d->at(index.row());
    if (!workplace || data(index, role) == value)
        return false;
    if (index.column() == ColumnFavorite && role == Qt::CheckStateRole) {
        workplace->setFavorite(value.toInt() == Qt::Checked);
    } else if (index.column() == ColumnProtocol) {
        const int selected = value.toInt();
        const QList<WorkplaceTransport> &transports = workplace->getTransports();
        const QString id = selected >= 0 && selected < transports.size()
                               ? transports.at(selected).getId()
                               : QString();
        workplace->setSelectedTransport(selected);
        workplace->setFavoriteTransportId(id);
    }
    emit dataChanged(index, index, {role});
    return true;
}

QVariant WorkplacesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= ColumnCount)
        return QVariant();
    return QCoreApplication::translate("WorkplacesModel", HeaderTexts[section]);
}

Qt::ItemFlags WorkplacesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == ColumnFavorite)
        return base | Qt::ItemIsUserCheckable;
    if (index.column() == ColumnProtocol) {
        const QPointer<Workplace> workplace =
            index.data(WorkplacePointerRole).value<QPointer<Workplace>>();
        if (WorkplaceViewRules::isUsable(workplace) && workplace->getTransports().size() >= 2)
            return base | Qt::ItemIsEditable;
    }
    return base;
}

void WorkplacesModel::setWorkplaces(const QList<Workplace *> *list)
{
    beginResetModel();
    d->disconnectAll();
    d->list = list;
    d->rows.clear();
    d->inserting = false;
    d->removing = false;
    if (list)
        for (Workplace *workplace : *list)
            setupWorkplaceConnections(workplace);
    endResetModel();
}

void WorkplacesModel::setupWorkplaceConnections(Workplace *workplace)
{
    if (!workplace)
        return;
    const auto follow = [this, workplace](auto signal, Columns column) {
        connect(workplace, signal, this,
                [this, workplace, column] { onWorkplaceDataChanged(workplace, column); });
    };
    follow(&Workplace::nameChanged, ColumnName);
    follow(&Workplace::publishedNameChanged, ColumnName);
    follow(&Workplace::favoriteChanged, ColumnFavorite);
    follow(&Workplace::stateChangingChanged, ColumnStatus);
    follow(&Workplace::maintenanceChanged, ColumnStatus);
    follow(&Workplace::inUseChanged, ColumnStatus);
    follow(&Workplace::toBeReplacedChanged, ColumnStatus);
    follow(&Workplace::toBeReplacedTextChanged, ColumnStatus);
    follow(&Workplace::selectedTransportChanged, ColumnProtocol);
    follow(&Workplace::transportsChanged, ColumnProtocol);
    follow(&Workplace::helpUrlChanged, ColumnSupport);
    follow(&Workplace::allowedShowPoolChanged, ColumnStatus);
    follow(&Workplace::textErrorChanged, ColumnStatus);
    follow(&Workplace::restartAllowedChanged, ColumnName);
}

void WorkplacesModel::onWorkplaceDataChanged(Workplace *workplace, WorkplacesModel::Columns column)
{
    const int row = d->rowOf(workplace);
    if (row < 0)
        return;
    // the status decides the colour of the whole row and the protocol's drop-down
    if (column == ColumnStatus && columnCount() > 0) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        return;
    }
    emit dataChanged(index(row, column), index(row, column));
}

void WorkplacesModel::onWorkplaceWillAdded(Workplace *workplace)
{
    Q_UNUSED(workplace)
    if (!d->list || d->inserting)
        return;
    // the server appends
    beginInsertRows(QModelIndex(), d->list->size(), d->list->size());
    d->inserting = true;
}

void WorkplacesModel::onWorkplaceAdded(Workplace *workplace)
{
    if (d->inserting) {
        d->inserting = false;
        endInsertRows();
    } else {
        // the server appends: the row is found from the end
        const int row = d->list ? d->list->lastIndexOf(workplace) : -1;
        if (row < 0)
            return;
        beginInsertRows(QModelIndex(), row, row);
        endInsertRows();
    }
    if (d->list && !d->list->isEmpty() && d->list->last() == workplace
        && !d->rows.contains(workplace))
        d->rows.insert(workplace, d->list->size() - 1);
    setupWorkplaceConnections(workplace);
}

void WorkplacesModel::onWorkplaceWillRemoved(Workplace *workplace)
{
    // a refresh removes workplaces one after another: a search per removal, as the server makes
    // one itself, rather than a new index of every row each time
    const int row = d->list && workplace ? d->list->indexOf(workplace) : -1;
    if (row < 0 || d->removing)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    d->removing = true;
    disconnect(workplace, nullptr, this, nullptr);
}

void WorkplacesModel::onWorkplaceDidRemoved(Workplace *workplace)
{
    Q_UNUSED(workplace)
    if (!d->removing)
        return;
    d->removing = false;
    d->rows.clear();
    endRemoveRows();
}
