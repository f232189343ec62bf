/*
 * Keeps the list of server ids that decides the row order, and compares two rows by their ids'
 * places in it. The constructor hooks up to the registry and then loads the list from the
 * settings; from then on an added or removed server changes the list and saves it. Comparing rows
 * can lengthen the list too, but only in memory, until the next save.
 */
#include "serverssortfilterproxymodel.h"

#include "logs_cli.h"
#include "server.h"
#include "servers.h"
#include "settings.h"

class ServersSortFilterProxyModelPrivate
{
public:
    explicit ServersSortFilterProxyModelPrivate(ServersSortFilterProxyModel *q)
        : q(q)
    {
    }

    // An id the order does not know yet goes to its end.
    int position(const QString &id);
    void store() const;

    ServersSortFilterProxyModel *const q;
    QStringList order;
    bool orderSetUp = false;
};

// Changes the order although the const lessThan calls it: an unknown id gets a fixed place, so
// later comparisons in the same sort agree. With order [b, a], asking for c appends it and returns
// 2; asking again finds 2. Nothing is saved here.
int ServersSortFilterProxyModelPrivate::position(const QString &id)
{
    const int found = order.indexOf(id);
    if (found >= 0)
        return found;
    order.append(id);
    return order.size() - 1;
}

void ServersSortFilterProxyModelPrivate::store() const
{
    Settings::getInstance()->setServersOrder(order);
}

ServersSortFilterProxyModel::ServersSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , d(new ServersSortFilterProxyModelPrivate(this))
{
    Servers *registry = Servers::getInstance();
    connect(registry, &Servers::serverAdded, this, &ServersSortFilterProxyModel::onServerAdded);
    connect(registry, &Servers::serverWillRemoved, this,
            &ServersSortFilterProxyModel::onServerWillRemoved);
    setupOrder();
}

ServersSortFilterProxyModel::~ServersSortFilterProxyModel() = default;

void ServersSortFilterProxyModel::setupOrder()
{
    if (d->orderSetUp)
        return;
    // Set before the work, so any further call leaves the order in memory alone.
    d->orderSetUp = true;

    Servers *registry = Servers::getInstance();
    QStringList &order = d->order;
    order = Settings::getInstance()->getServersOrder();
    bool changed = false;

    const int duplicates = order.removeDuplicates();
    if (duplicates > 0) {
        LOG_WARNING("Servers order list - removed duplicates: %d\n", duplicates);
        changed = true;
    }

    for (auto it = order.begin(); it != order.end();) {
        // An id is kept only if the registry holds its server right now, so the registry has to be
        // filled before the first proxy is built. Saved [b, a, b, x] with servers a, b and c
        // becomes [b, a, x], then [b, a], then [b, a, c].
        if (registry->getServerById(*it)) {
            ++it;
            continue;
        }
        LOG_WARNING("Servers order list - removed unknown Server: %s\n", qUtf8Printable(*it));
        // erase returns the next element, so the loop must not step forward as well.
        it = order.erase(it);
        changed = true;
    }

    for (const Server *server : registry->getServers()) {
        const QString id = server->getId();
        if (order.contains(id))
            continue;
        order.append(id);
        LOG_WARNING("Servers order list - added missed Server: %s\n", qUtf8Printable(id));
        changed = true;
    }

    if (changed)
        d->store();
}

void ServersSortFilterProxyModel::onServerAdded(Server *server)
{
    if (!server)
        return;
    const QString id = server->getId();
    // A sort may already have put the id in through position(), so it is checked first to keep ids
    // unique. The save below runs in either case and so also stores what position() had only added
    // in memory.
    if (!d->order.contains(id))
        d->order.append(id);
    d->store();
}

void ServersSortFilterProxyModel::onServerWillRemoved(Server *server)
{
    if (!server)
        return;
    d->order.removeAll(server->getId());
    d->store();
}

// The sort role has to deliver server ids: any other non-empty string would be entered into the
// order as an unknown id. Values that are not strings are left to the base class. Rows without a
// value go last, and two of them count as equal.
bool ServersSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant leftValue = left.data(sortRole());
    const QVariant rightValue = right.data(sortRole());
    if (!leftValue.isValid())
        return false;
    if (!rightValue.isValid())
        return true;
    if (leftValue.userType() != QMetaType::QString)
        return QSortFilterProxyModel::lessThan(left, right);

    // The add card's id is empty: it never sorts before anything, and everything before it.
    const QString leftId = leftValue.toString();
    if (leftId.isEmpty())
        return false;
    const QString rightId = rightValue.toString();
    if (rightId.isEmpty())
        return true;
    const int leftPosition = d->position(leftId);
    const int rightPosition = d->position(rightId);
    return leftPosition < rightPosition;
}
