/*
 * Holds the settings of one server and owns its connection and its workplaces. Setters store a
 * value first and then signal it, and those for the parts of the address also signal the full URL
 * put together from scheme, host, port and path. A refresh from the broker enters through
 * setWorkplaces, which merges each record into the workplace with its id, adds the new ones and
 * removes those no longer listed. Static helpers check, normalize and shorten addresses without
 * touching any server.
 */
#include "server.h"

#include "serverconnection.h"
#include "workplace.h"
#include "workplaceconnection.h"

#include <QHash>
#include <QVector>

#include <algorithm>

// Registered by name so that servers travel in queued signals and signal spies.
[[maybe_unused]] static const int serverPointerMetaTypeId = qRegisterMetaType<Server *>("Server*");

// The fields are filled directly, so construction emits no change signals. A server that is not
// persistent is a runtime one, and that is settled here.
Server::Server(const QString &id, const QString &url, bool persistent, QObject *parent)
    : QObject(parent)
    , id(id)
    , url(url)
    , runtime(!persistent)
{
    connection = new ServerConnection(this);
}

// The connection goes first, while the workplaces still exist.
Server::~Server()
{
    delete connection.data();
    // Destruction is not a removal: nobody is told about the workplaces going with the server.
    const QList<Workplace *> owned = workplaces;
    // Emptied before the deletions, so that code reached from a workplace's destructor finds no
    // entry that is already gone.
    workplaces.clear();
    qDeleteAll(owned);
}

// Common path of the simple setters: an equal value is dropped without a signal. The field is
// written before the signal goes out, so a slot reading it back sees the new value, and a slot
// setting the same value again does not loop.
template <typename T, typename Signal>
void Server::setValue(T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    emit(this->*signal)(field);
}

QString Server::getId() const
{
    return id;
}

bool Server::isRuntime() const
{
    return runtime;
}

ServerConnection *Server::getConnection() const
{
    return connection;
}

QString Server::getUrl() const
{
    return url;
}

// The value is only the host part of the address, despite the name; getFullUrl passes it to
// setHost.
void Server::setUrl(const QString &value)
{
    if (url == value)
        return;
    url = value;
    emit urlChanged(url);
    emit fullUrlChanged(getFullUrl());
}

QString Server::getScheme() const
{
    return scheme;
}

void Server::setScheme(const QString &value)
{
    const QString newScheme = value.section(QLatin1Char(':'), 0, 0);
    if (newScheme.isEmpty() || scheme == newScheme)
        return;
    scheme = newScheme;
    emit schemeChanged(scheme);
    emit fullUrlChanged(getFullUrl());
}

int Server::getPort() const
{
    return port;
}

void Server::setPort(int value)
{
    if (port == value)
        return;
    port = value;
    emit portChanged(port);
    emit fullUrlChanged(getFullUrl());
}

QString Server::getPath() const
{
    return path;
}

// Keeps the path either empty or starting with a slash: "/" becomes empty and "api" becomes
// "/api". The comparison comes after this step, so going from an empty path to "/" signals
// nothing.
void Server::setPath(const QString &value)
{
    QString newPath = value;
    if (newPath == QLatin1String("/"))
        newPath.clear();
    else if (!newPath.isEmpty() && !newPath.startsWith(QLatin1Char('/')))
        newPath.prepend(QLatin1Char('/'));
    if (path == newPath)
        return;
    path = newPath;
    emit pathChanged(path);
    emit fullUrlChanged(getFullUrl());
}

// A port outside 0 to 65535 counts as not set and is left out. Host and path are taken as decoded
// text, so a percent sign in them is a literal character. The leading slash that setPath ensures
// matters here, since QUrl treats a host followed by a relative path as invalid.
QUrl Server::getFullUrl() const
{
    QUrl full;
    full.setScheme(scheme);
    full.setHost(url, QUrl::DecodedMode);
    if (port >= 0 && port <= 65535)
        full.setPort(port);
    full.setPath(path, QUrl::DecodedMode);
    return full;
}

QString Server::getDisplayUrl() const
{
    return getDisplayUrl(getFullUrl());
}

QString Server::getDisplayUrl(const QUrl &url)
{
    QString text = url.scheme().toLower() == QLatin1String("https")
                       ? url.toString(QUrl::RemoveScheme)
                       : url.toString();
    if (text.startsWith(QLatin1String("//")))
        text.remove(0, 2);
    return text;
}

QString Server::getNormalizedUrl(const QString &text)
{
    // QUrl hands the scheme back in lower case, so "HTTPS://host" has to be matched without case.
    const QString scheme = QUrl(text, QUrl::TolerantMode).scheme();
    if (!scheme.isEmpty() && text.startsWith(scheme + QLatin1String("://"), Qt::CaseInsensitive))
        return text;
    return QStringLiteral("https://") + text;
}

QString Server::getBrokerOrigin(const QUrl &url)
{
    QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("daas"))
        scheme = QStringLiteral("http");
    else if (scheme == QLatin1String("daass"))
        scheme = QStringLiteral("https");
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QString();
    // The ASCII form, so that a name shown in look-alike letters reads as what it is.
    const QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (host.isEmpty())
        return QString();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(host);
    // url.port returns the default when the address names no port, so an absent port and an
    // explicit default one are both left out.
    if (url.port(defaultPort) != defaultPort)
        origin.setPort(url.port());
    return origin.toString();
}

// Accepts only http and https addresses with a host and without user name, password, query or
// fragment. A path and a port are allowed.
bool Server::isValid(const QString &text, const Server::ValidateParams &params)
{
    if (text.isEmpty())
        return false;
    QUrl parsed(text, QUrl::TolerantMode);
    if (params.noScheme && !parsed.scheme().isEmpty())
        return false;
    // Without a scheme QUrl takes "host" for a path and finds no host, so the text is parsed again
    // with https in front.
    if (parsed.scheme().isEmpty())
        parsed = QUrl(QStringLiteral("https://") + text, QUrl::TolerantMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    if (!parsed.userName().isEmpty() || !parsed.password().isEmpty())
        return false;
    if (parsed.host().isEmpty())
        return false;
    if (parsed.hasQuery() || parsed.hasFragment())
        return false;
    return true;
}

QString Server::getComment() const
{
    return comment;
}

void Server::setComment(const QString &value)
{
    setValue(comment, value, &Server::commentChanged);
}

QString Server::getAuth() const
{
    return auth;
}

void Server::setAuth(const QString &value)
{
    setValue(auth, value, &Server::authChanged);
}

QString Server::getLogin() const
{
    return login;
}

void Server::setLogin(const QString &value)
{
    setValue(login, value, &Server::loginChanged);
}

bool Server::isKeepLogin() const
{
    return keepLogin;
}

void Server::setKeepLogin(bool value)
{
    setValue(keepLogin, value, &Server::keepLoginChanged);
}

QString Server::getPassword() const
{
    return password;
}

void Server::setPassword(const QString &value)
{
    setValue(password, value, &Server::passwordChanged);
}

bool Server::isKeepPassword() const
{
    return keepPassword;
}

void Server::setKeepPassword(bool value)
{
    setValue(keepPassword, value, &Server::keepPasswordChanged);
}

bool Server::isClientUsePasswordWorkplaceAccess() const
{
    return clientUsePasswordWorkplaceAccess;
}

void Server::setClientUsePasswordWorkplaceAccess(bool value)
{
    setValue(clientUsePasswordWorkplaceAccess, value,
             &Server::clientUsePasswordWorkplaceAccessChanged);
}

bool Server::isClientUsePinWorkplaceAccess() const
{
    return clientUsePinWorkplaceAccess;
}

void Server::setClientUsePinWorkplaceAccess(bool value)
{
    setValue(clientUsePinWorkplaceAccess, value, &Server::clientUsePinWorkplaceAccessChanged);
}

int Server::getPassType() const
{
    return passType;
}

// Signals on every call, even when the value is the same, unlike the setters that go through
// setValue.
void Server::setPassType(int value)
{
    passType = value;
    emit passTypeChanged(passType);
}

QString Server::getVersion() const
{
    return version;
}

void Server::setVersion(const QString &value)
{
    setValue(version, value, &Server::versionChanged);
}

int Server::getSessionRoaming() const
{
    return sessionRoaming;
}

void Server::setSessionRoaming(int value)
{
    setValue(sessionRoaming, value, &Server::sessionRoamingChanged);
}

int Server::getSessionReconnect() const
{
    return sessionReconnect;
}

void Server::setSessionReconnect(int value)
{
    setValue(sessionReconnect, value, &Server::sessionReconnectChanged);
}

int Server::getRefreshResSec() const
{
    return refreshResSec;
}

void Server::setRefreshResSec(int value)
{
    setValue(refreshResSec, value, &Server::refreshResSecChanged);
}

bool Server::isRefreshResSecFromServer() const
{
    return refreshResSecFromServer;
}

void Server::setRefreshResSecFromServer(bool value)
{
    setValue(refreshResSecFromServer, value, &Server::refreshResSecFromServerChanged);
}

bool Server::isRefreshResListOnResLaunch() const
{
    return refreshResListOnResLaunch;
}

void Server::setRefreshResListOnResLaunch(bool value)
{
    setValue(refreshResListOnResLaunch, value, &Server::refreshResListOnResLaunchChanged);
}

bool Server::isRefreshResListOnResLaunchFromServer() const
{
    return refreshResListOnResLaunchFromServer;
}

void Server::setRefreshResListOnResLaunchFromServer(bool value)
{
    setValue(refreshResListOnResLaunchFromServer, value,
             &Server::refreshResListOnResLaunchFromServerChanged);
}

int Server::getReconnectionAttempts() const
{
    return reconnectionAttempts;
}

void Server::setReconnectionAttempts(int value)
{
    setValue(reconnectionAttempts, value, &Server::reconnectionAttemptsChanged);
}

bool Server::isReconnectionAttemptsFromServer() const
{
    return reconnectionAttemptsFromServer;
}

void Server::setReconnectionAttemptsFromServer(bool value)
{
    setValue(reconnectionAttemptsFromServer, value, &Server::reconnectionAttemptsFromServerChanged);
}

bool Server::isUseSelvarineViewerForRdp() const
{
    return true;
}

void Server::setUseSelvarineViewerForRdp(bool value)
{
    Q_UNUSED(value)
}

bool Server::isUseSelvarineViewerForRdpFromServer() const
{
    return useSelvarineViewerForRdpFromServer;
}

void Server::setUseSelvarineViewerForRdpFromServer(bool value)
{
    setValue(useSelvarineViewerForRdpFromServer, value,
             &Server::useSelvarineViewerForRdpFromServerChanged);
}

bool Server::isAllowServerAddressChange() const
{
    return allowServerAddressChange;
}

void Server::setAllowServerAddressChange(bool value)
{
    setValue(allowServerAddressChange, value, &Server::allowServerAddressChangeChanged);
}

QString Server::getFarmName() const
{
    return farmName;
}

void Server::setFarmName(const QString &value)
{
    setValue(farmName, value, &Server::farmNameChanged);
}

QMap<QString, QMap<QString, QString>> Server::getModules() const
{
    return modules;
}

// The signal carries no value, so this setter repeats the comparison instead of using setValue.
void Server::setModules(const QMap<QString, QMap<QString, QString>> &value)
{
    if (modules == value)
        return;
    modules = value;
    emit modulesChanged();
}

const QList<ServerAuth> &Server::getAuths() const
{
    return auths;
}

// The list is kept sorted by id, so a server sending the same methods in another order causes no
// signal: b, a is stored as a, b and equals an earlier a, b.
void Server::setAuths(const QList<ServerAuth> &list)
{
    QList<ServerAuth> sorted = list;
    std::sort(sorted.begin(), sorted.end(),
              [](const ServerAuth &a, const ServerAuth &b) { return a.getId() < b.getId(); });
    if (sorted == auths)
        return;
    auths = sorted;
    emit authsChanged();
}

// Copies the settings through the setters, so receivers hear of each difference; a null source
// changes nothing. The id, the runtime flag, the connection and the workplaces remain this
// server's own. The address is copied part by part, so fullUrlChanged can report mixtures such as
// the new host with the old port until setPath has run. A new setting has to be added here to be
// copied.
void Server::setSetting(const Server *other)
{
    if (!other)
        return;
    setUrl(other->getUrl());
    setScheme(other->getScheme());
    setPort(other->getPort());
    setPath(other->getPath());
    setComment(other->getComment());
    setAuth(other->getAuth());
    setLogin(other->getLogin());
    setKeepLogin(other->isKeepLogin());
    setPassword(other->getPassword());
    setKeepPassword(other->isKeepPassword());
    setClientUsePasswordWorkplaceAccess(other->isClientUsePasswordWorkplaceAccess());
    setClientUsePinWorkplaceAccess(other->isClientUsePinWorkplaceAccess());
    setPassType(other->getPassType());
    setVersion(other->getVersion());
    setSessionRoaming(other->getSessionRoaming());
    setSessionReconnect(other->getSessionReconnect());
    setRefreshResSec(other->getRefreshResSec());
    setRefreshResSecFromServer(other->isRefreshResSecFromServer());
    setRefreshResListOnResLaunch(other->isRefreshResListOnResLaunch());
    setRefreshResListOnResLaunchFromServer(other->isRefreshResListOnResLaunchFromServer());
    setUseSelvarineViewerForRdpFromServer(other->isUseSelvarineViewerForRdpFromServer());
    setReconnectionAttempts(other->getReconnectionAttempts());
    setReconnectionAttemptsFromServer(other->isReconnectionAttemptsFromServer());
    setAllowServerAddressChange(other->isAllowServerAddressChange());
    setFarmName(other->getFarmName());
    setModules(other->getModules());
    setAuths(other->getAuths());
}

// Refers to the live list, which changes with each added or removed workplace; copy it before a
// loop that does either.
const QList<Workplace *> &Server::getWorkplaces() const
{
    return workplaces;
}

Workplace *Server::getWorkplaceById(const QString &workplaceId) const
{
    for (Workplace *workplace : workplaces) {
        if (workplace->getId() == workplaceId)
            return workplace;
    }
    return nullptr;
}

// Makes the stored workplaces match the list while keeping the objects whose ids remain, so
// pointers to them stay usable. With A, B, C stored and A, C, D received, A matches at position 0,
// C differs from B and is found through the index at 2, D is appended at 3, and B, never marked,
// is removed. An empty list removes all workplaces.
void Server::setWorkplaces(const QList<WorkplaceData> &list)
{
    // Brokers list thousands of workplaces and mostly in the same order as last time, so a record
    // is first matched with the workplace at its own position; only when the orders part is the
    // list indexed by id. Either way a refresh stays linear in the size of the list. Stored ids
    // are unique, since every record is merged into the first workplace of its id.
    QHash<QString, int> indexById;
    bool indexed = false;
    // Marks by position which stored workplaces the list named; it grows along with the appended
    // ones.
    QVector<bool> listed(workplaces.size(), false);

    for (int i = 0; i < list.size(); ++i) {
        const WorkplaceData &data = list.at(i);
        int index = -1;
        if (!indexed && i < workplaces.size() && workplaces.at(i)->getId() == data.id) {
            index = i;
        } else {
            // Built at most once, at the first record that does not match by position, and used
            // for every later record. New workplaces are entered as they are appended, so a
            // repeated id finds the one just made.
            if (!indexed) {
                indexById.reserve(workplaces.size() + list.size() - i);
                for (int k = 0; k < workplaces.size(); ++k) {
                    if (!indexById.contains(workplaces.at(k)->getId()))
                        indexById.insert(workplaces.at(k)->getId(), k);
                }
                indexed = true;
            }
            index = indexById.value(data.id, -1);
        }

        Workplace *existing = index >= 0 ? workplaces.at(index) : nullptr;
        bool added = false;
        Workplace *workplace = addWorkplace(data, existing, &added);
        if (added) {
            // appended: every index taken so far stays valid
            index = workplaces.indexOf(workplace, workplaces.size() - 1);
            if (indexed && index >= 0)
                indexById.insert(data.id, index);
        }
        if (index >= 0) {
            if (index >= listed.size())
                listed.resize(index + 1);
            listed[index] = true;
        }
    }

    // Collected first and removed afterwards, because each removal shifts the positions that the
    // marks refer to.
    QList<Workplace *> unlisted;
    for (int k = 0; k < workplaces.size(); ++k) {
        if (k >= listed.size() || !listed.at(k))
            unlisted.append(workplaces.at(k));
    }
    for (Workplace *workplace : qAsConst(unlisted))
        removeWorkplace(workplace);
}

// Searches the list for the id on each call; setWorkplaces uses the other overload with its own
// match to avoid that cost per record.
Workplace *Server::addWorkplace(const WorkplaceData &data, bool *added)
{
    return addWorkplace(data, getWorkplaceById(data.id), added);
}

// Updates the given workplace or creates one when it is null. The caller must have looked up the
// id, since nothing here checks for a duplicate; `added` may be null.
Workplace *Server::addWorkplace(const WorkplaceData &data, Workplace *existing, bool *added)
{
    if (added)
        *added = !existing;

    // The selection is an index into the transports, which the new list may reorder, so it is
    // carried over by id. With transports x, y and y selected, a new list y, x ends with index 0
    // selected.
    QString selectedTransportId;
    bool rememberTransport = false;
    if (existing) {
        const QList<WorkplaceTransport> &transports = existing->getTransports();
        const int selected = existing->getSelectedTransport();
        if (selected >= 0 && selected < transports.size()) {
            selectedTransportId = transports.at(selected).getId();
            rememberTransport = true;
        } else if (!transports.isEmpty()) {
            // With no valid selection, the first transport of the old list is the one looked for
            // afterwards.
            selectedTransportId = transports.first().getId();
            rememberTransport = true;
        }
    }

    Workplace *workplace = existing ? existing : new Workplace(this, data.id);
    workplace->setName(data.name);
    workplace->setPublishedName(data.publishedName);
    workplace->setImgId(data.imgId);
    workplace->setImgUrl(data.imgUrl);
    workplace->setHelpUrl(data.helpUrl);
    workplace->setAutorun(data.autorun);
    workplace->setMaintenance(data.maintenance);
    workplace->setInUse(data.inUse);
    workplace->setViewerConnected(data.viewerConnected);
    workplace->setToBeReplaced(data.toBeReplaced);
    workplace->setToBeReplacedText(data.toBeReplacedText);
    workplace->setComments(data.comments);
    workplace->setAllowedShowPool(data.allowedShowPool);
    workplace->setTextError(data.textError);
    workplace->setRestartAllowed(data.restartAllowed);
    workplace->setApiVersion(data.apiVersion);
    workplace->setGroup(data.group);
    workplace->setTransports(data.transports);

    // The workplace is filled in before it is announced. Receivers of the first signal still see
    // the list without it, those of the second see it at the end.
    if (!existing) {
        emit workplaceWillAdded(workplace);
        workplaces.append(workplace);
        emit workplaceDidAdded(workplace);
    } else if (rememberTransport) {
        // Read again, since setTransports has changed the list. If the remembered id is gone, the
        // selection is left as setTransports left it.
        const QList<WorkplaceTransport> &transports = workplace->getTransports();
        for (int i = 0; i < transports.size(); ++i) {
            if (transports.at(i).getId() == selectedTransportId) {
                workplace->setSelectedTransport(i);
                break;
            }
        }
    }
    return workplace;
}

// Compares addresses only, so null or a workplace of another server gives false and nothing is
// touched.
bool Server::removeWorkplace(Workplace *workplace)
{
    const int index = workplaces.indexOf(workplace);
    if (index < 0)
        return false;
    removeWorkplaceAt(index, workplace);
    return true;
}

// The connection is ended before anyone is told. The object is deleted right after the second
// signal, so a receiver must not keep the pointer.
void Server::removeWorkplaceAt(int index, Workplace *workplace)
{
    if (WorkplaceConnection *handle = workplace->getConnection())
        handle->terminateWorkplaceConnect();
    emit workplaceWillRemoved(workplace);
    // a receiver may have reshaped the list meanwhile
    if (index < workplaces.size() && workplaces.at(index) == workplace)
        workplaces.removeAt(index);
    else
        workplaces.removeOne(workplace);
    emit workplaceDidRemoved(workplace);
    delete workplace;
}

// sessionRoaming is a set of bits: 0x2 takes all workplaces in use, 0x4 only those in use without
// a connected viewer, and with both set 0x2 wins. With neither, the result is empty. Workplaces
// that may not show their pool are skipped in each case. QPointers are returned because a later
// refresh can delete a workplace, which turns its entry null.
QList<QPointer<Workplace>> Server::getWorkplacesForRoaming() const
{
    QList<QPointer<Workplace>> result;
    const bool all = sessionRoaming & 0x2;
    const bool disconnected = sessionRoaming & 0x4;
    if (!all && !disconnected)
        return result;
    for (Workplace *workplace : workplaces) {
        if (!workplace->isAllowedShowPool() || !workplace->isInUse())
            continue;
        if (all || !workplace->isViewerConnected())
            result.append(workplace);
    }
    return result;
}

// Lists each group once, by ascending priority; groups of equal priority have no guaranteed order
// among themselves. It is worked out from the workplaces on each call, so a group vanishes with
// its last workplace.
QList<WorkplaceGroup> Server::getUniqueWorkplaceGroups() const
{
    QList<WorkplaceGroup> groups;
    for (const Workplace *workplace : workplaces) {
        const WorkplaceGroup group = workplace->getGroup();
        if (!groups.contains(group))
            groups.append(group);
    }
    std::sort(groups.begin(), groups.end(), [](const WorkplaceGroup &a, const WorkplaceGroup &b) {
        return a.getPriority() < b.getPriority();
    });
    return groups;
}
