#ifndef SERVERS_H
#define SERVERS_H

#include <QList>
#include <QObject>
#include <QString>

class QUrl;
class Server;

// The process-wide registry of the broker servers known in this run, in the order they were
// added. It owns them.
class Servers : public QObject
{
    Q_OBJECT

public:
    // Made on first use and deleted with the application object, taking the servers and
    // what they run along while the application still exists.
    static Servers *getInstance();

    Servers();
    ~Servers() override;

    void init();
    bool isInitialized() const;

    // The live list: callers may keep a reference while the registry exists.
    const QList<Server *> &getServers() const;
    Server *getServerById(const QString &id) const;
    // The first saved server that reaches the same broker as `url` (Server::getBrokerOrigin),
    // whatever its path.
    Server *findSavedServer(const QUrl &url) const;

    Server *addServer(const QString &id, const QString &url, bool persistent);
    void addServer(Server *server);
    // The server is deleted once control returns to the event loop.
    bool removeServer(Server *server);

signals:
    void serverAdded(Server *server);
    void serverWillRemoved(Server *server);
    void serverDidRemoved(Server *server);

private:
    QList<Server *> servers;
    bool initialized = false;

    Q_DISABLE_COPY(Servers)
};

#endif // SERVERS_H
