#ifndef WORKPLACESMODEL_H
#define WORKPLACESMODEL_H

#include <QAbstractTableModel>
#include <QList>
#include <QMetaType>
#include <QPointer>

#include <memory>

#include "workplace.h"

class WorkplacesModelPrivate;

// The workplaces of one server as a table of six columns. The server owns the list and the
// workplaces; the model follows their change signals.
class WorkplacesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Columns {
        ColumnName = 0,
        ColumnFavorite = 1,
        ColumnStatus = 2,
        ColumnProtocol = 3,
        ColumnGroup = 4,
        ColumnSupport = 5,
    };
    Q_ENUM(Columns)

    enum Roles {
        WorkplacePointerRole = Qt::UserRole + 1,
        WorkplaceSortRole = Qt::UserRole + 2,
    };
    Q_ENUM(Roles)

    explicit WorkplacesModel(QObject *parent = nullptr);
    ~WorkplacesModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The server's own list, or null for none.
    void setWorkplaces(const QList<Workplace *> *list);
    void setupWorkplaceConnections(Workplace *workplace);
    void onWorkplaceDataChanged(Workplace *workplace, WorkplacesModel::Columns column);

public slots:
    // Connected to Server::workplaceWillAdded: the row is announced before the server appends.
    void onWorkplaceWillAdded(Workplace *workplace);
    void onWorkplaceAdded(Workplace *workplace);
    void onWorkplaceWillRemoved(Workplace *workplace);
    void onWorkplaceDidRemoved(Workplace *workplace);

private:
    Q_DISABLE_COPY(WorkplacesModel)
    friend class WorkplacesModelPrivate;
    const std::unique_ptr<WorkplacesModelPrivate> d;
};

Q_DECLARE_METATYPE(QPointer<Workplace>)

#endif // WORKPLACESMODEL_H
