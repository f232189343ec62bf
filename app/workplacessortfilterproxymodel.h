#ifndef WORKPLACESSORTFILTERPROXYMODEL_H
#define WORKPLACESSORTFILTERPROXYMODEL_H

#include <QSortFilterProxyModel>

#include <memory>

class WorkplaceGroup;
class WorkplacesSortFilterProxyModelPrivate;

// All workplaces, the favourites only or those of one group, sorted by the model's sort key.
class WorkplacesSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit WorkplacesSortFilterProxyModel(QObject *parent = nullptr);
    ~WorkplacesSortFilterProxyModel() override;

    void setFilterAll();
    void setFilterFavorites();
    void setFilterGroup(const WorkplaceGroup &group);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    Q_DISABLE_COPY(WorkplacesSortFilterProxyModel)
    friend class WorkplacesSortFilterProxyModelPrivate;
    const std::unique_ptr<WorkplacesSortFilterProxyModelPrivate> d;
};

#endif // WORKPLACESSORTFILTERPROXYMODEL_H
