#ifndef SERVERSMODEL_H
#define SERVERSMODEL_H

#include <QAbstractListModel>
#include <QList>
#include <QMetaType>
#include <QPointer>

#include <memory>

#include "server.h"

class ServersModelPrivate;

// The registry's servers as a list, one row each in registry order, followed by one more row
// for the card that adds a server.
class ServersModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        ServerPointerRole = Qt::UserRole + 1,
        ServerIdRole = Qt::UserRole + 2,
    };
    Q_ENUM(Roles)

    explicit ServersModel(QObject *parent = nullptr);
    ~ServersModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The registry's own list, or null for none (only the add row is left then).
    void setServers(const QList<Server *> *list);

public slots:
    void onServerAdded(Server *server);
    void onServerWillRemoved(Server *server);
    void onServerDidRemoved(Server *server);

private:
    Q_DISABLE_COPY(ServersModel)
    friend class ServersModelPrivate;
    const std::unique_ptr<ServersModelPrivate> d;
};

Q_DECLARE_METATYPE(QPointer<Server>)

#endif // SERVERSMODEL_H
