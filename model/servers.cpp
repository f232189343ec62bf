/*
 * Keeps the list of servers, finds them by id or by broker origin, and announces each arrival and
 * removal by signal. Settings listens to these signals to write or delete the stored record, so
 * the order of list change, signal and deletion matters here.
 */
#include "servers.h"

#include "applicationsingleton.h"
#include "server.h"

#include <QUrl>

Servers *Servers::getInstance()
{
    return ApplicationSingleton<Servers>::instance();
}

Servers::Servers() = default;

Servers::~Servers()
{
    // The list is emptied before the deletions, so code that asks the registry while a server is
    // being destroyed finds no half-deleted entry.
    const QList<Server *> owned = servers;
    servers.clear();
    qDeleteAll(owned);
}

void Servers::init()
{
    initialized = true;
}

bool Servers::isInitialized() const
{
    return initialized;
}

const QList<Server *> &Servers::getServers() const
{
    return servers;
}

Server *Servers::getServerById(const QString &id) const
{
    for (Server *server : servers) {
        if (server->getId() == id)
            return server;
    }
    return nullptr;
}

Server *Servers::findSavedServer(const QUrl &url) const
{
    const QString origin = Server::getBrokerOrigin(url);
    if (origin.isEmpty())
        return nullptr;
    for (Server *server : servers) {
        if (!server->isRuntime() && Server::getBrokerOrigin(server->getFullUrl()) == origin)
            return server;
    }
    return nullptr;
}

Server *Servers::addServer(const QString &id, const QString &url, bool persistent)
{
    QUrl parsed(url, QUrl::TolerantMode);
    // Text such as "broker/path" has no scheme and would parse as a bare path; with https in
    // front, "broker" becomes the host.
    if (parsed.scheme().isEmpty())
        parsed = QUrl(QStringLiteral("https://") + url, QUrl::TolerantMode);

    auto *server = new Server(id, parsed.host(QUrl::FullyDecoded), persistent);
    server->setScheme(parsed.scheme());
    server->setPort(parsed.port(-1));
    server->setPath(parsed.path(QUrl::FullyDecoded));
    addServer(server);
    return server;
}

void Servers::addServer(Server *server)
{
    if (!server)
        return;
    servers.append(server);
    emit serverAdded(server);
}

bool Servers::removeServer(Server *server)
{
    if (!server || !servers.contains(server))
        return false;
    // Listeners hear the first signal while the server is still listed.
    emit serverWillRemoved(server);
    servers.removeOne(server);
    emit serverDidRemoved(server);
    server->deleteLater();
    return true;
}
