#ifndef SERVERSSORTFILTERPROXYMODEL_H
#define SERVERSSORTFILTERPROXYMODEL_H

#include <QSortFilterProxyModel>

#include <memory>

class Server;
class ServersSortFilterProxyModelPrivate;

// Puts the servers in the user's saved order, servers the order does not know after them, and
// the add card last. The order is read from the settings once, repaired, and written back
// whenever the registry changes.
class ServersSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ServersSortFilterProxyModel(QObject *parent = nullptr);
    ~ServersSortFilterProxyModel() override;

    // Reads the saved order and repairs it: duplicates, ids of servers that no longer exist,
    // servers it misses. Writes it back only when something was repaired. Runs once.
    void setupOrder();

public slots:
    void onServerAdded(Server *server);
    void onServerWillRemoved(Server *server);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    Q_DISABLE_COPY(ServersSortFilterProxyModel)
    friend class ServersSortFilterProxyModelPrivate;
    const std::unique_ptr<ServersSortFilterProxyModelPrivate> d;
};

#endif // SERVERSSORTFILTERPROXYMODEL_H
