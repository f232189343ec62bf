#include "serversmodel.h"

#include "servers.h"

namespace {

const char *const AddRowText = "+";

} // namespace

class ServersModelPrivate
{
public:
    explicit ServersModelPrivate(ServersModel *q)
        : q(q)
    {
    }

    ServersModel *const q;
    const QList<Server *> *list = nullptr;
    // The registry appends a server before it tells anyone, so the model answers from the rows
    // it has announced to its views, not from the list's size; rows map to the list by
    // position, since the registry only ever appends.
    int announced = 0;
    bool removing = false;
};

ServersModel::ServersModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(new ServersModelPrivate(this))
{
    // The registration brings the conversion to QObject* with it, as for every guarded
    // pointer to a QObject class.
    qRegisterMetaType<QPointer<Server>>("QPointer<Server>");
    Servers *registry = Servers::getInstance();
    connect(registry, &Servers::serverAdded, this, &ServersModel::onServerAdded);
    connect(registry, &Servers::serverWillRemoved, this, &ServersModel::onServerWillRemoved);
    connect(registry, &Servers::serverDidRemoved, this, &ServersModel::onServerDidRemoved);
}

ServersModel::~ServersModel() = default;

int ServersModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : d->announced + 1;
}

int ServersModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant ServersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0
        || index.row() > d->announced)
        return QVariant();
    if (index.row() == d->announced) {
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(AddRowText);
        if (role == ServerIdRole)
            return QString();
        return QVariant();
    }
    Server *server = d->list->at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return server->getDisplayUrl();
    case ServerPointerRole:
        return QVariant::fromValue(QPointer<Server>(server));
    case ServerIdRole:
        return server->getId();
    default:
        return QVariant();
    }
}

void ServersModel::setServers(const QList<Server *> *list)
{
    beginResetModel();
    d->list = list;
    d->announced = list ? list->size() : 0;
    d->removing = false;
    endResetModel();
}

void ServersModel::onServerAdded(Server *server)
{
    // A list set after the append already shows the server.
    if (!d->list || !d->list->contains(server) || d->announced >= d->list->size())
        return;
    beginInsertRows(QModelIndex(), d->announced, d->announced);
    ++d->announced;
    endInsertRows();
}

void ServersModel::onServerWillRemoved(Server *server)
{
    if (!d->list)
        return;
    const int row = d->list->indexOf(server);
    if (row < 0 || row >= d->announced)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    d->removing = true;
}

void ServersModel::onServerDidRemoved(Server *server)
{
    Q_UNUSED(server)
    if (!d->list || !d->removing)
        return;
    d->removing = false;
    --d->announced;
    endRemoveRows();
}
