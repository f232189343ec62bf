/*
 * Narrows the source model's rows to all of them, to favourites or to one group. Each setter
 * clears the private state, raises one flag and invalidates the proxy, which then sorts again and
 * puts its source rows through filterAcceptsRow(). While no flag is set, the base class filter
 * decides, so a fresh proxy behaves like a plain QSortFilterProxyModel.
 */
#include "workplacessortfilterproxymodel.h"

#include "workplace.h"
#include "workplacegroup.h"
#include "workplacesmodel.h"

class WorkplacesSortFilterProxyModelPrivate
{
public:
    explicit WorkplacesSortFilterProxyModelPrivate(WorkplacesSortFilterProxyModel *q)
        : q(q)
    {
    }

    void reset();

    WorkplacesSortFilterProxyModel *const q;
    bool acceptAll = false;
    bool favoritesOnly = false;
    bool groupOnly = false;
    WorkplaceGroup group;
};

void WorkplacesSortFilterProxyModelPrivate::reset()
{
    acceptAll = false;
    favoritesOnly = false;
    groupOnly = false;
    group = WorkplaceGroup();
}

WorkplacesSortFilterProxyModel::WorkplacesSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , d(new WorkplacesSortFilterProxyModelPrivate(this))
{
}

WorkplacesSortFilterProxyModel::~WorkplacesSortFilterProxyModel() = default;

// Each setter ends with one layout change rather than invalidateFilter(): an icon-mode list
// view takes the removal of every second row run by run, which grows with the square of the
// rows, while the rows shown afterwards are the same.
void WorkplacesSortFilterProxyModel::setFilterAll()
{
    d->reset();
    d->acceptAll = true;
    invalidate();
}

void WorkplacesSortFilterProxyModel::setFilterFavorites()
{
    d->reset();
    d->favoritesOnly = true;
    invalidate();
}

void WorkplacesSortFilterProxyModel::setFilterGroup(const WorkplaceGroup &group)
{
    d->reset();
    d->groupOnly = true;
    // The filter keeps a group of its own, built from the argument's fields, because the argument
    // may be a temporary that ends with the call.
    d->group = WorkplaceGroup(group.getId(), group.getName(), group.getPriority(),
                              group.getComments(), group.getImgId(), group.getImgUrl());
    invalidate();
}

bool WorkplacesSortFilterProxyModel::filterAcceptsRow(int sourceRow,
                                                      const QModelIndex &sourceParent) const
{
    if (d->acceptAll)
        return true;
    const QPointer<Workplace> workplace = sourceModel()
                                              ->index(sourceRow, 0, sourceParent)
                                              .data(WorkplacesModel::WorkplacePointerRole)
                                              .value<QPointer<Workplace>>();
    // A null pointer, from a workplace that is gone or a role that gave nothing, matches neither
    // special filter and leaves the row to the base class.
    if (workplace) {
        if (d->favoritesOnly)
            return workplace->isFavorite();
        if (d->groupOnly)
            return workplace->getGroup() == d->group;
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}
