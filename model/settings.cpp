/*
 * Stores the client's options, the saved servers and their passwords in a per-user INI file. Each
 * read or write opens its own short-lived QSettings through Settings::init(), so no settings
 * object is shared between calls. At start, Settings::init() fills the Servers registry from the
 * file, and from then on signals of the registry, the servers and their workplaces drive the
 * writing. Passwords go either to the file, encrypted, or to the secure storage, with a marker
 * left in the file. The static functions at the end supply the names and limits that both
 * directions use.
 */
#include "settings.h"
#include "settings_p.h"

#include "applicationsingleton.h"
#include "logs_cli.h"
#include "passtypewrapper.h"
#include "passwordcodec.h"
#include "privatefiles.h"
#include "securestorage.h"
#include "securestoragebase.h"
#include "server.h"
#include "servers.h"
#include "versionnumber.h"
#include "workplace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <QVariant>

namespace {

// The version this client writes as the last one that started.
const char *const ClientVersion = SLVN_CLIENT_VERSION;

// Set by the first Settings::init(); the saved servers are loaded once per process.
bool loaded = false;

// A list that a site writes by hand: QSettings reads "a, b" as a list and a quoted "a, b" as one
// text; both mean two entries, each trimmed, empty ones dropped.
QStringList commaSeparated(const QVariant &value)
{
    // Joining first and splitting afterwards levels both forms: the list {"a", "b, c"} becomes
    // "a,b, c" and then three entries. An unset value joins to empty text, which splits into one
    // empty entry that is dropped, so the result is an empty list.
    QStringList entries;
    for (const QString &entry :
         value.toStringList().join(QLatin1Char(',')).split(QLatin1Char(','))) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty())
            entries.append(trimmed);
    }
    return entries;
}

QString serverGroup(const QString &id)
{
    return Settings::serversGroup() + QLatin1Char('/') + id;
}

QString serverKey(const QString &id, const QString &key)
{
    return serverGroup(id) + QLatin1Char('/') + key;
}

// Builds a path from the root of the file. For server "s1" and workplace "w1", the key
// "FavoriteTransportId" ends up as "Servers/s1/Workplaces/w1/FavoriteTransportId". Use it, like
// serverKey(), only on a QSettings with no group open, because an open group would be put in
// front.
QString workplaceKey(const QString &serverId, const QString &workplaceId, const QString &key)
{
    return serverGroup(serverId) + QLatin1Char('/') + Settings::workplacesGroup() + QLatin1Char('/')
           + workplaceId + QLatin1Char('/') + key;
}

QVariant readValue(const QString &group, const QString &key,
                   const QVariant &defaultValue = QVariant())
{
    // A new object per call is enough to see earlier writes: QSettings objects for the same file
    // within one process share their values, even before these reach the disk.
    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    settings->beginGroup(group);
    return settings->value(key, defaultValue);
}

void writeValue(const QString &group, const QString &key, const QVariant &value)
{
    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    settings->beginGroup(group);
    // The change is flushed when the scoped object is destroyed at the end of this function. An
    // error at that point is not reported; callers that need to know use sync() and status() as
    // savePassword() does.
    settings->setValue(key, value);
}

void writeServerValue(const QString &id, const QString &key, const QVariant &value)
{
    writeValue(serverGroup(id), key, value);
}

// Port 0 counts as storable; -1, which stands for "no port", does not.
bool isStoredPort(int port)
{
    return port >= 0 && port <= 65535;
}

bool isDefaultScheme(const QString &scheme)
{
    return scheme.toLower() == QLatin1String("https");
}

// Port and scheme are left out of the record while they say nothing beyond the defaults.
void writePort(QSettings *settings, int port)
{
    // Removing the key also wipes a port stored earlier. Without the key, load() falls back to -1,
    // so "no port" survives a restart.
    if (isStoredPort(port))
        settings->setValue(Settings::serverPort(), port);
    else
        settings->remove(Settings::serverPort());
}

void writeScheme(QSettings *settings, const QString &scheme)
{
    // The comparison ignores case, so "HTTPS" is left out too, and load() reads a missing key as
    // "https". Any other text is stored as it was given.
    if (isDefaultScheme(scheme))
        settings->remove(Settings::serverScheme());
    else
        settings->setValue(Settings::serverScheme(), scheme);
}

QString limitedComment(const QString &comment)
{
    // Applied both when loading and when saving, so a longer comment written into the file by hand
    // is cut as well. Shorter text passes unchanged.
    return comment.left(Settings::getTextEditMaxLength());
}

} // namespace

// ---------------------------------------------------------------------------------------------

SettingsPrivate::SettingsPrivate(Settings *owner)
    : q(owner)
    , secureStorage(SecureStorage::CreateSecureStorage())
{
}

SettingsPrivate::~SettingsPrivate() = default;

SettingsPrivate *SettingsPrivate::get(Settings *settings)
{
    return settings->d.get();
}

// A full path such as "Servers/s1/Password", meant for a QSettings without an open group.
QString SettingsPrivate::passwordPath(const QString &serverId)
{
    return serverKey(serverId, Settings::serverPassword());
}

// The application name goes in front of the path, which keeps the entry apart from those of other
// programs in the same storage. Saving, loading and deleting must all build the name here, or a
// password could be neither found again nor removed.
QString SettingsPrivate::secureStorageEntry(const QString &serverId)
{
    return QCoreApplication::applicationName() + QLatin1Char('/') + passwordPath(serverId);
}

// Runs before any listener is connected, and the order inside depends on that: fill a server
// first, then watch it, and watch the registry last. Otherwise reading the file would trigger
// writes to it.
void SettingsPrivate::load(Servers *registry)
{
    QScopedPointer<QSettings> file;
    Settings::init(file);
    file->beginGroup(Settings::serversGroup());
    const QStringList ids = file->childGroups();
    // The group is closed again because serverGroup() gives a path from the root; each pass of the
    // loop opens its own group and has to close it on every way out.
    file->endGroup();

    for (const QString &id : ids) {
        file->beginGroup(serverGroup(id));
        const QString url = file->value(Settings::serverUrl()).toString();
        // A record without a URL is skipped but stays in the file.
        if (url.isEmpty()) {
            LOG_MSG(LOG_LEVEL_WARNING, "Server %s : URL missed\n", qUtf8Printable(id));
            file->endGroup();
            continue;
        }

        Server *server = registry->addServer(id, url, true);
        // addServer() has already taken scheme, port and path from the URL text. The separate keys
        // read from here on have the last word over them.
        server->setScheme(
            file->value(Settings::serverScheme(), QStringLiteral("https")).toString());
        // Text that is no number means no port at all, not port 0.
        bool portIsNumber = false;
        const int port = file->value(Settings::serverPort(), -1).toInt(&portIsNumber);
        server->setPort(portIsNumber ? port : -1);
        server->setPath(file->value(Settings::serverPath()).toString());
        server->setVersion(file->value(Settings::serverVersion()).toString());
        server->setComment(limitedComment(file->value(Settings::serverComment()).toString()));
        server->setAuth(file->value(Settings::serverAuth()).toString());
        server->setSessionRoaming(file->value(Settings::serverSessionRoaming(), 1).toInt());
        server->setSessionReconnect(file->value(Settings::serverSessionReconnect(), 3).toInt());
        // Limits hand-edited values: 10 becomes 60 and 100000 becomes 28800. Text that is no
        // number reads as 0 and so also ends at the minimum, while a missing key gives the default
        // of 300.
        server->setRefreshResSec(qBound(
            Settings::getServerRefreshResSecMin(),
            file->value(Settings::serverRefreshResSec(), Settings::getServerRefreshResSecDefault())
                .toInt(),
            Settings::getServerRefreshResSecMax()));
        server->setRefreshResSecFromServer(
            file->value(Settings::serverRefreshResSecFromServer(), false).toBool());
        server->setRefreshResListOnResLaunch(
            file->value(Settings::serverRefreshResListOnResLaunch(), true).toBool());
        server->setRefreshResListOnResLaunchFromServer(
            file->value(Settings::serverRefreshResListOnResLaunchFromServer(), false).toBool());
        // The range is 0 to 30, so 45 becomes 30. Unlike the refresh interval, text that is no
        // number stays 0 here, since 0 is within the range; only a missing key gives 5.
        server->setReconnectionAttempts(
            qBound(Settings::getServerReconnectionAttemptsMin(),
                   file->value(Settings::serverReconnectionAttempts(),
                               Settings::getServerReconnectionAttemptsDefault())
                       .toInt(),
                   Settings::getServerReconnectionAttemptsMax()));
        server->setReconnectionAttemptsFromServer(
            file->value(Settings::serverReconnectionAttemptsFromServer(), false).toBool());
        server->setAllowServerAddressChange(
            file->value(Settings::serverAllowServerAddressChange(), true).toBool());
        server->setFarmName(file->value(Settings::serverFarmName()).toString());
        server->setKeepLogin(file->value(Settings::serverKeepLogin(), true).toBool());

        // With KeepLogin off, a login that is still in the file is ignored.
        if (server->isKeepLogin()) {
            const QString login = file->value(Settings::serverLogin()).toString();
            const QString trimmed = login.trimmed();
            if (trimmed != login) {
                LOG_MSG(LOG_LEVEL_WARNING,
                        "Server %s : Login was trimmed while it was being pulled from settings "
                        "file\n",
                        qUtf8Printable(id));
            }
            // Only the server object gets the trimmed login. The server is not watched yet, so the
            // file keeps the old text until the login is next written.
            server->setLogin(trimmed);
        }
        // A kept password depends on a kept login: with KeepLogin off this is false whatever the
        // file says, and the password below is not loaded.
        server->setKeepPassword(server->isKeepLogin()
                                    ? file->value(Settings::serverKeepPassword(), true).toBool()
                                    : false);
        // The file holds the type by name, the server holds it as a number. A missing key takes
        // the path through the name of the default type.
        server->setPassType(PassTypeWrapper::passTypeToInt(
            file->value(Settings::serverPassType(),
                        PassTypeWrapper::passTypeToString(PassTypeWrapper::defaultPassType()))
                .toString()));
        // Must come before loadPassword(), which looks up full paths and would miss them inside an
        // open group.
        file->endGroup();

        if (server->isKeepPassword())
            loadPassword(server, file);
        // Connected only now, so that the setters above do not write back what was just read.
        watchForServer(server);
    }

    // Has to follow the loop. Were the registry watched earlier, each addServer() above would be
    // taken for a new server: it would be watched twice, and its record, stored password included,
    // would be overwritten before the rest of it had been read.
    watchForServers(registry);
}

// Connects one server's change signals to its record in the file. Call it once per server, since
// each call adds a further set of connections and every change would then be written again.
void SettingsPrivate::watchForServer(Server *server)
{
    const QPointer<Server> guard(server);

    // Writes `key` with what `read` takes from the server when the signal comes.
    auto follow = [this, guard](auto signal, const QString &key, auto read) {
        // Using q as the context object ends the connection when the settings go. The id and the
        // value are read when the signal arrives, not when the connection is made.
        QObject::connect(guard.data(), signal, q, [guard, key, read]() {
            if (!guard)
                return;
            writeServerValue(guard->getId(), key, read(guard.data()));
        });
    };

    follow(&Server::urlChanged, Settings::serverUrl(),
           [](Server *s) { return QVariant(s->getUrl()); });
    // Port and scheme need handlers of their own because a change may mean removing the key, which
    // the helper above cannot do.
    QObject::connect(server, &Server::portChanged, q, [guard]() {
        if (!guard)
            return;
        QScopedPointer<QSettings> settings;
        Settings::init(settings);
        settings->beginGroup(serverGroup(guard->getId()));
        writePort(settings.data(), guard->getPort());
    });
    QObject::connect(server, &Server::schemeChanged, q, [guard]() {
        if (!guard)
            return;
        QScopedPointer<QSettings> settings;
        Settings::init(settings);
        settings->beginGroup(serverGroup(guard->getId()));
        writeScheme(settings.data(), guard->getScheme());
    });
    follow(&Server::pathChanged, Settings::serverPath(),
           [](Server *s) { return QVariant(s->getPath()); });
    follow(&Server::commentChanged, Settings::serverComment(),
           [](Server *s) { return QVariant(limitedComment(s->getComment())); });
    follow(&Server::versionChanged, Settings::serverVersion(),
           [](Server *s) { return QVariant(s->getVersion()); });
    // While the login is not to be kept, each change writes empty text, so a login typed for this
    // run does not reach the file.
    follow(&Server::loginChanged, Settings::serverLogin(),
           [](Server *s) { return QVariant(s->isKeepLogin() ? s->getLogin() : QString()); });

    // The two handlers below use the private object through a plain pointer. It lives only as long
    // as its Settings, which is why they test the weak owner pointer before touching it.
    const QPointer<Settings> owner(q);
    SettingsPrivate *self = this;
    QObject::connect(server, &Server::keepLoginChanged, q, [guard, owner, self](bool yes) {
        if (!owner || !guard || guard->isRuntime())
            return;
        const QString id = guard->getId();
        QScopedPointer<QSettings> settings;
        Settings::init(settings);
        settings->beginGroup(serverGroup(id));
        if (yes) {
            // Absent means kept.
            settings->remove(Settings::serverKeepLogin());
            return;
        }
        // Turning the option off also clears what was stored under it: the login, the KeepPassword
        // flag and the password. The password is deleted in both places, because it may be in the
        // file or in the secure storage, whatever the current setting is.
        settings->setValue(Settings::serverKeepLogin(), guard->isKeepLogin());
        settings->setValue(Settings::serverLogin(), QString());
        settings->setValue(Settings::serverKeepPassword(), false);
        settings->remove(Settings::serverPassword());
        self->secureStorage->deleteValue(secureStorageEntry(id));
    });
    QObject::connect(server, &Server::keepPasswordChanged, q, [guard, owner, self](bool yes) {
        if (!owner || !guard || guard->isRuntime())
            return;
        const QString id = guard->getId();
        QScopedPointer<QSettings> settings;
        Settings::init(settings);
        settings->beginGroup(serverGroup(id));
        if (yes) {
            settings->remove(Settings::serverKeepPassword());
            return;
        }
        // Here the flag has to be written out, since load() takes a missing KeepPassword as true
        // when the login is kept. The stored password is then deleted from both places.
        settings->setValue(Settings::serverKeepPassword(), guard->isKeepPassword());
        settings->remove(Settings::serverPassword());
        self->secureStorage->deleteValue(secureStorageEntry(id));
    });

    follow(&Server::authChanged, Settings::serverAuth(),
           [](Server *s) { return QVariant(s->getAuth()); });
    // Gives a workplace its saved favorite state when the server announces it. The workplace must
    // already know its server by then; without one workplaceArrived() returns at once.
    QObject::connect(server, &Server::workplaceWillAdded, q,
                     [self](Workplace *workplace) { self->workplaceArrived(workplace); });
    follow(&Server::passTypeChanged, Settings::serverPassType(),
           [](Server *s) { return QVariant(PassTypeWrapper::passTypeToString(s->getPassType())); });
    follow(&Server::sessionRoamingChanged, Settings::serverSessionRoaming(),
           [](Server *s) { return QVariant(s->getSessionRoaming()); });
    follow(&Server::sessionReconnectChanged, Settings::serverSessionReconnect(),
           [](Server *s) { return QVariant(s->getSessionReconnect()); });
    follow(&Server::refreshResSecChanged, Settings::serverRefreshResSec(),
           [](Server *s) { return QVariant(s->getRefreshResSec()); });
    follow(&Server::refreshResSecFromServerChanged, Settings::serverRefreshResSecFromServer(),
           [](Server *s) { return QVariant(s->isRefreshResSecFromServer()); });
    follow(&Server::refreshResListOnResLaunchChanged, Settings::serverRefreshResListOnResLaunch(),
           [](Server *s) { return QVariant(s->isRefreshResListOnResLaunch()); });
    follow(&Server::refreshResListOnResLaunchFromServerChanged,
           Settings::serverRefreshResListOnResLaunchFromServer(),
           [](Server *s) { return QVariant(s->isRefreshResListOnResLaunchFromServer()); });
    follow(&Server::reconnectionAttemptsChanged, Settings::serverReconnectionAttempts(),
           [](Server *s) { return QVariant(s->getReconnectionAttempts()); });
    follow(&Server::reconnectionAttemptsFromServerChanged,
           Settings::serverReconnectionAttemptsFromServer(),
           [](Server *s) { return QVariant(s->isReconnectionAttemptsFromServer()); });
    follow(&Server::allowServerAddressChangeChanged, Settings::serverAllowServerAddressChange(),
           [](Server *s) { return QVariant(s->isAllowServerAddressChange()); });
    follow(&Server::farmNameChanged, Settings::serverFarmName(),
           [](Server *s) { return QVariant(s->getFarmName()); });
}

void SettingsPrivate::workplaceArrived(Workplace *workplace) const
{
    if (!workplace || !workplace->getServer())
        return;
    const QString serverId = workplace->getServer()->getId();
    const QString id = workplace->getId();

    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    // Favorites are one list of workplace ids per server, whereas the preferred transport has a
    // key under each workplace. No group is open on this object, so full paths work for both.
    const QStringList favorites =
        settings->value(serverKey(serverId, Settings::favoriteWorkplaces())).toStringList();
    workplace->setFavorite(favorites.contains(id));

    const QString transportId =
        settings->value(workplaceKey(serverId, id, Settings::favoriteTransportId())).toString();
    workplace->setFavoriteTransportId(transportId);
    if (!transportId.isEmpty()) {
        const QList<WorkplaceTransport> &transports = workplace->getTransports();
        // Turns the saved transport id into an index, as the order of the transports may differ
        // between updates. With ids t1, t2, t3 and a saved "t2", index 1 is selected. If no
        // transport has the id, the selection is left alone and the saved id is kept for a later
        // list.
        for (int i = 0; i < transports.size(); ++i) {
            if (transports.at(i).getId() == transportId) {
                workplace->setSelectedTransport(i);
                break;
            }
        }
    }

    // Connected after the values above are set, so restoring them does not write them back.
    watchForWorkplace(workplace);
}

void SettingsPrivate::watchForWorkplace(Workplace *workplace) const
{
    const QPointer<Workplace> guard(workplace);
    QObject::connect(workplace, &Workplace::favoriteChanged, q, [guard](bool favorite) {
        if (!guard || !guard->getServer())
            return;
        const QString id = guard->getId();
        const QString key = serverKey(guard->getServer()->getId(), Settings::favoriteWorkplaces());
        QScopedPointer<QSettings> settings;
        Settings::init(settings);
        // The list is read afresh on each change instead of being cached in the handler, because
        // all workplaces of the server share it and another one may have changed it in between.
        // The test before appending keeps ids single, and removeAll() also clears duplicates
        // already in the file.
        QStringList favorites = settings->value(key).toStringList();
        if (favorite) {
            if (!favorites.contains(id))
                favorites.append(id);
        } else {
            favorites.removeAll(id);
        }
        settings->setValue(key, favorites);
    });
    QObject::connect(
        workplace, &Workplace::favoriteTransportIdChanged, q, [guard](const QString &transportId) {
            if (!guard || !guard->getServer())
                return;
            QScopedPointer<QSettings> settings;
            Settings::init(settings);
            settings->setValue(workplaceKey(guard->getServer()->getId(), guard->getId(),
                                            Settings::favoriteTransportId()),
                               transportId);
        });
}

// Keeps the file in step with the registry: a new saved server gets a full record, a removed one
// loses its record and its password. Call it once, after load() has added the stored servers.
void SettingsPrivate::watchForServers(Servers *registry)
{
    QObject::connect(registry, &Servers::serverAdded, q, [this](Server *server) {
        // Runtime servers exist for this run only and are neither recorded nor watched.
        if (!server || server->isRuntime())
            return;
        watchForServer(server);

        const QString id = server->getId();
        const bool keepPassword = server->isKeepLogin() && server->isKeepPassword();
        {
            // The inner block destroys this object, and so flushes the record, before
            // savePassword() opens its own.
            QScopedPointer<QSettings> settings;
            Settings::init(settings);
            settings->beginGroup(serverGroup(id));
            settings->setValue(Settings::serverUrl(), server->getUrl());
            settings->setValue(Settings::serverPath(), server->getPath());
            writeScheme(settings.data(), server->getScheme());
            writePort(settings.data(), server->getPort());
            settings->setValue(Settings::serverComment(), limitedComment(server->getComment()));
            settings->setValue(Settings::serverAuth(), server->getAuth());
            // Written even when true. A missing key would read the same, but a new record may take
            // the place of an old one with the same id that said false.
            settings->setValue(Settings::serverKeepLogin(), server->isKeepLogin());
            settings->setValue(Settings::serverLogin(),
                               server->isKeepLogin() ? server->getLogin() : QString());
            settings->setValue(Settings::serverPassType(),
                               PassTypeWrapper::passTypeToString(server->getPassType()));
            settings->setValue(Settings::serverSessionRoaming(), server->getSessionRoaming());
            settings->setValue(Settings::serverSessionReconnect(), server->getSessionReconnect());
            settings->setValue(Settings::serverKeepPassword(), keepPassword);
        }
        // Called even when nothing is to be kept: storing empty text replaces a password left
        // behind under the same id.
        savePassword(id, keepPassword ? server->getPassword() : QString());
    });

    QObject::connect(registry, &Servers::serverDidRemoved, q, [this](Server *server) {
        if (!server)
            return;
        // The server has left the list but is deleted only later, so its id can still be read
        // here.
        const QString id = server->getId();
        QScopedPointer<QSettings> settings;
        Settings::init(settings);
        secureStorage->deleteValue(secureStorageEntry(id));
        settings->beginGroup(Settings::serversGroup());
        // A runtime server has no record; removing nothing must leave the file as it was.
        if (settings->childGroups().contains(id))
            settings->remove(id);
    });
}

bool SettingsPrivate::isSecureStorageAvailable() const
{
    return secureStorage->isAvailable();
}

// Stores the password in the place chosen by the current setting and returns false if that fails.
// The Password key then holds either the encrypted text or a marker made of the keychain's name
// and a colon, and loadPassword() tells the two apart by that marker.
bool SettingsPrivate::savePassword(const QString &serverId, const QString &password) const
{
    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    const QString path = passwordPath(serverId);

    if (q->isSecureStorage()) {
        if (!secureStorage->isAvailable())
            return false;
        // The value is UTF-8 text behind a "clear:" prefix. loadPassword() hands it to
        // decryptPassword() with the prefix still on, so the two sides have to agree on this form.
        secureStorage->setValue(secureStorageEntry(serverId),
                                QByteArrayLiteral("clear:") + password.toUtf8());
        const int error = secureStorage->getLastError();
        if (error != 0) {
            LOG_MSG(LOG_LEVEL_ERROR, "savePassword %s\n",
                    qUtf8Printable(SecureStorageBase::errorCodeToString(error)));
            return false;
        }
        // The marker is written only after the storage has accepted the password. After a failure
        // the Password key keeps its former content and does not point to an entry that was not
        // written.
        settings->setValue(path, secureStorage->getKeychainName() + QLatin1Char(':'));
        return true;
    }

    // Drops an entry from a time when the secure storage was in use, so that the password is not
    // held in two places.
    if (secureStorage->isAvailable())
        secureStorage->deleteValue(secureStorageEntry(serverId));
    // The key is derived from the server's id, so the text can be read back only under the same
    // id.
    settings->setValue(path, Settings::encryptPassword(password, Settings::getKey(serverId)));
    // Written now rather than when the object goes, so that a file that cannot be written is
    // reported instead of the password silently staying behind in memory only.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

void SettingsPrivate::loadPassword(Server *server, QScopedPointer<QSettings> &settings) const
{
    const QString id = server->getId();
    const QVariant stored = settings->value(passwordPath(id));

    // The marker in the file decides, not the current SecureStorage option. A password saved
    // before the option was switched is therefore still found where it was put.
    if (stored == QVariant(secureStorage->getKeychainName() + QLatin1Char(':'))) {
        if (!secureStorage->isAvailable())
            return;
        const QByteArray entry = secureStorage->getValue(secureStorageEntry(id));
        const int error = secureStorage->getLastError();
        // On an error the server's password is not set, and neither the marker nor the entry is
        // touched, so a later start can try again.
        if (error != 0) {
            LOG_MSG(LOG_LEVEL_ERROR, "loadPassword %s\n",
                    qUtf8Printable(SecureStorageBase::errorCodeToString(error)));
            return;
        }
        server->setPassword(
            Settings::decryptPassword(PasswordCodec::textBeforeZero(entry), Settings::getKey(id)));
        return;
    }
    // Reached when the file itself holds the password. A missing key arrives here as empty text.
    server->setPassword(Settings::decryptPassword(stored.toString(), Settings::getKey(id)));
}

// ---------------------------------------------------------------------------------------------

Settings *Settings::getInstance()
{
    return ApplicationSingleton<Settings>::instance();
}

Settings::Settings()
    : d(new SettingsPrivate(this))
{
}

Settings::~Settings() = default;

// Opens the user's INI file and hands ownership to the caller's pointer, replacing any object it
// held. The file's name comes from the organization and application names, so these must be set on
// the application before the first call; changing them later would lead to another file.
void Settings::init(QScopedPointer<QSettings> &settings)
{
    // The domain stands in when no organization name is set.
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty())
        organization = QCoreApplication::organizationDomain();
    settings.reset(new QSettings(QSettings::IniFormat, QSettings::UserScope, organization,
                                 QCoreApplication::applicationName()));
    // The file holds kept passwords and what the broker says of the user. Qt writes a new file
    // with the umask's rights, and gives a replaced one the rights it had: made before the first
    // write, it stays its owner's alone. Its folder is made at start (init()); a process that
    // never started the settings leaves no file behind by reading them.
    const QString fileName = settings->fileName();
    if (!QFileInfo::exists(fileName) && QFileInfo(QFileInfo(fileName).absolutePath()).isDir())
        PrivateFiles::makeFile(fileName);
}

void Settings::init()
{
    // A second run would add every stored server to the registry again and connect all handlers
    // twice. The flag is set before the work starts, so a nested call returns as well.
    if (loaded)
        return;
    loaded = true;
    // An older run may have left the folder and the file readable to others.
    const QString fileName = getInstance()->getFileName();
    PrivateFiles::makeFolder(QFileInfo(fileName).absolutePath());
    PrivateFiles::makeFile(fileName);
    // Comes last, so the rights on folder and file are set before the stored passwords are read.
    getInstance()->d->load(Servers::getInstance());
}

// Records the running version in the file and returns the one found there before, or empty text if
// there was none. A second call in the same run returns the running version, so the caller has to
// keep the first answer.
QString Settings::prepare()
{
    QScopedPointer<QSettings> settings;
    init(settings);
    QString previous;
    if (!settings->childGroups().isEmpty() || !settings->childKeys().isEmpty())
        previous = settings->value(globalGroup() + QLatin1Char('/') + version()).toString();

    const VersionNumber before = VersionNumber::fromString(previous).normalized();
    const VersionNumber firstOfSeven =
        VersionNumber::fromString(QStringLiteral("7.0")).normalized();
    // A file last written by a version before 7.0, such as 6.5, or one without a version loses its
    // UseSelvarineRDP key. With 7.0 or later recorded, the key stays.
    if (previous.isEmpty() || VersionNumber::compare(before, firstOfSeven) < 0)
        settings->remove(globalGroup() + QLatin1Char('/') + useSelvarineRDP());
    // Must follow the read above, or the previous version would be lost.
    settings->setValue(globalGroup() + QLatin1Char('/') + version(),
                       QString::fromLatin1(ClientVersion));
    return previous;
}

QString Settings::getFileName() const
{
    QScopedPointer<QSettings> settings;
    init(settings);
    return settings->fileName();
}

// Serves as a test of whether the settings can be saved: it returns false when the file could not
// be written or read properly.
bool Settings::sync()
{
    QScopedPointer<QSettings> settings;
    init(settings);
    // A value the running client stands by, so that the sync has something to write.
    settings->setValue(globalGroup() + QLatin1Char('/') + version(),
                       QString::fromLatin1(ClientVersion));
    settings->sync();
    return settings->status() == QSettings::NoError;
}

QString Settings::getLanguage() const
{
    return readValue(globalGroup(), language()).toString();
}

void Settings::setLanguage(const QString &value)
{
    writeValue(globalGroup(), language(), value);
}

QString Settings::getStyle() const
{
    return readValue(globalGroup(), style()).toString();
}

void Settings::setStyle(const QString &value)
{
    writeValue(globalGroup(), style(), value);
}

bool Settings::isIgnoreSslErrors() const
{
    return readValue(globalGroup(), ignoreSslErrors(), false).toBool();
}

void Settings::setIgnoreSslErrors(bool value)
{
    writeValue(globalGroup(), ignoreSslErrors(), value);
}

bool Settings::isNotSecureWarning() const
{
    return readValue(globalGroup(), notSecureWarning(), true).toBool();
}

void Settings::setNotSecureWarning(bool value)
{
    writeValue(globalGroup(), notSecureWarning(), value);
}

// Decides where savePassword() puts passwords from now on. Switching it moves nothing: passwords
// already stored stay where they are until they are saved again.
bool Settings::isSecureStorage() const
{
    return readValue(globalGroup(), secureStorage(), false).toBool();
}

void Settings::setSecureStorage(bool value)
{
    writeValue(globalGroup(), secureStorage(), value);
}

bool Settings::isOneInstance() const
{
    return readValue(globalGroup(), oneInstance(), true).toBool();
}

void Settings::setOneInstance(bool value)
{
    writeValue(globalGroup(), oneInstance(), value);
}

QString Settings::getVersion() const
{
    return readValue(globalGroup(), version()).toString();
}

void Settings::setVersion(const QString &value)
{
    writeValue(globalGroup(), version(), value);
}

QString Settings::getVdiProxyIniHost() const
{
    return readValue(globalGroup(), VdiProxyIniHost()).toString();
}

QStringList Settings::getTransportScriptViewers() const
{
    return commaSeparated(readValue(globalGroup(), transportScriptViewers()));
}

QStringList Settings::getTrustedLinkBrokers() const
{
    return commaSeparated(readValue(globalGroup(), trustedLinkBrokers()));
}

bool Settings::isTrustedLinkBroker(const QUrl &url) const
{
    // An address without an origin is turned down here. Otherwise its empty origin would equal
    // that of any list entry that has none either.
    const QString origin = Server::getBrokerOrigin(url);
    if (origin.isEmpty())
        return false;
    for (const QString &entry : getTrustedLinkBrokers()) {
        const QString text = entry.trimmed();
        // Entries are normalized and cut down to their origin before comparing, so a hand-written
        // entry can differ from the link in its path and still match.
        if (!text.isEmpty()
            && Server::getBrokerOrigin(QUrl(Server::getNormalizedUrl(text), QUrl::TolerantMode))
                   == origin)
            return true;
    }
    return false;
}

void Settings::addTrustedLinkBroker(const QUrl &url)
{
    const QString origin = Server::getBrokerOrigin(url);
    if (origin.isEmpty() || isTrustedLinkBroker(url))
        return;
    // Only the origin is stored, so one entry covers every path on that broker. The whole list is
    // rewritten, which also turns a hand-written single text into separate entries.
    writeValue(globalGroup(), trustedLinkBrokers(), getTrustedLinkBrokers() << origin);
}

QString Settings::getRDPSignSHA256() const
{
    return readValue(globalGroup(), RDPSignSHA256()).toString();
}

int Settings::getTicketHeartbeatTimeout() const
{
    // Keeps the value between 1 and 15: 40 becomes 15, while 0, a negative number or text that is
    // no number becomes 1. A missing key gives 2.
    const int minutes = qMin(readValue(globalGroup(), ticketHeartbeatTimeout(), 2).toInt(), 15);
    return minutes > 1 ? minutes : 1;
}

bool Settings::isCloseToTray() const
{
    return readValue(mainWindowGroup(), closeToTray(), false).toBool();
}

void Settings::setCloseToTray(bool value)
{
    writeValue(mainWindowGroup(), closeToTray(), value);
}

QStringList Settings::getServersOrder() const
{
    return readValue(mainWindowGroup(), serversOrder()).toStringList();
}

// Saves the order without ids that the registry does not know or that belong to runtime servers,
// since those have no record to come back from. The rest keep their relative order.
void Settings::setServersOrder(const QStringList &ids)
{
    QStringList kept;
    for (const QString &id : ids) {
        const Server *server = Servers::getInstance()->getServerById(id);
        if (server && !server->isRuntime())
            kept.append(id);
    }
    writeValue(mainWindowGroup(), serversOrder(), kept);
}

int Settings::getWorkplacesViewMode() const
{
    // The number is passed on as stored, without a range check; a missing key gives 0.
    return readValue(mainWindowGroup(), workplacesViewMode(), 0).toInt();
}

void Settings::setWorkplacesViewMode(int mode)
{
    writeValue(mainWindowGroup(), workplacesViewMode(), mode);
}

QByteArray Settings::getGeometry(const QString &group) const
{
    // The bytes are kept as hexadecimal text, which stays readable in an INI file: the bytes 01 AB
    // are stored as "01ab". A missing key gives an empty array. The group comes from the caller,
    // so several windows can use the same key name.
    return QByteArray::fromHex(readValue(group, geometry()).toString().toUtf8());
}

void Settings::setGeometry(const QString &group, const QByteArray &bytes)
{
    const QByteArray hex = bytes.toHex();
    writeValue(group, geometry(), hex.isNull() ? QString() : QString::fromLatin1(hex));
}

// A false result means the password was not stored, because the secure storage is unavailable or
// failed, or because the file could not be written.
bool Settings::savePassword(const QString &serverId, const QString &password)
{
    return d->savePassword(serverId, password);
}

bool Settings::isSecureStorageAvailable() const
{
    return d->isSecureStorageAvailable();
}

QString Settings::getKey(const QString &serverId)
{
    return PasswordCodec::keyOf(serverId);
}

QString Settings::encryptPassword(const QString &password, const QString &key)
{
    return PasswordCodec::encrypt(password, key);
}

QString Settings::decryptPassword(const QString &stored, const QString &key)
{
    return PasswordCodec::decrypt(stored, key);
}

// The answer is fixed and does not depend on the file; the setter below writes nothing.
bool Settings::isHiDpi() const
{
    return true;
}

void Settings::setHiDpi(bool)
{
}

bool Settings::isUseSelvarineRDP() const
{
    return true;
}

void Settings::setUseSelvarineRDP(bool)
{
}

// Group and key names from here on are part of the file format. Changing one makes the values in
// existing files unreachable, and those settings fall back to their defaults.
QString Settings::globalGroup()
{
    return QStringLiteral("Global");
}
QString Settings::mainWindowGroup()
{
    return QStringLiteral("MainWindow");
}
QString Settings::serversGroup()
{
    return QStringLiteral("Servers");
}
QString Settings::workplacesGroup()
{
    return QStringLiteral("Workplaces");
}

// The same word is used for a server's version further down. They do not clash, as this one is
// kept under "Global" and the other in the server's own group.
QString Settings::version()
{
    return QStringLiteral("Version");
}
QString Settings::language()
{
    return QStringLiteral("Language");
}
QString Settings::style()
{
    return QStringLiteral("Style");
}
// Spelling, including the small first letter, has to stay as it is in existing files; key names
// can be case-sensitive depending on the platform.
QString Settings::ignoreSslErrors()
{
    return QStringLiteral("ignoreSslErrors");
}
QString Settings::notSecureWarning()
{
    return QStringLiteral("NotSecureWarning");
}
QString Settings::secureStorage()
{
    return QStringLiteral("SecureStorage");
}
QString Settings::oneInstance()
{
    return QStringLiteral("OneInstance");
}
QString Settings::VdiProxyIniHost()
{
    return QStringLiteral("VdiProxyIniHost");
}
QString Settings::transportScriptViewers()
{
    return QStringLiteral("TransportScriptViewers");
}
QString Settings::trustedLinkBrokers()
{
    return QStringLiteral("TrustedLinkBrokers");
}
QString Settings::ticketHeartbeatTimeout()
{
    return QStringLiteral("TicketHeartbeatTimeout");
}
QString Settings::RDPSignSHA256()
{
    return QStringLiteral("RDPSignSHA256");
}
QString Settings::RDPSound()
{
    return QStringLiteral("RDPSound");
}
QString Settings::RDPSoundZOLT()
{
    return QStringLiteral("RDPSoundZOLT");
}
QString Settings::useSelvarineRDP()
{
    return QStringLiteral("UseSelvarineRDP");
}
QString Settings::hiDpi()
{
    return QStringLiteral("HiDPI");
}

QString Settings::closeToTray()
{
    return QStringLiteral("CloseToTray");
}
QString Settings::geometry()
{
    return QStringLiteral("Geometry");
}
QString Settings::serversOrder()
{
    return QStringLiteral("ServersOrder");
}
QString Settings::workplacesViewMode()
{
    return QStringLiteral("WorkplacesViewMode");
}

QString Settings::serverUrl()
{
    return QStringLiteral("Url");
}
QString Settings::serverScheme()
{
    return QStringLiteral("Scheme");
}
QString Settings::serverPort()
{
    return QStringLiteral("Port");
}
QString Settings::serverPath()
{
    return QStringLiteral("Path");
}
QString Settings::serverVersion()
{
    return QStringLiteral("Version");
}
QString Settings::serverComment()
{
    return QStringLiteral("Comment");
}
QString Settings::serverAuth()
{
    return QStringLiteral("Auth");
}
QString Settings::serverSessionRoaming()
{
    return QStringLiteral("sessionRoaming");
}
QString Settings::serverSessionReconnect()
{
    return QStringLiteral("sessionReconnect");
}
QString Settings::serverRefreshResSec()
{
    return QStringLiteral("RefreshResSec");
}
QString Settings::serverRefreshResSecFromServer()
{
    return QStringLiteral("RefreshResSecFromServer");
}
QString Settings::serverRefreshResListOnResLaunch()
{
    return QStringLiteral("RefreshResListOnResLaunch");
}
QString Settings::serverRefreshResListOnResLaunchFromServer()
{
    return QStringLiteral("RefreshResListOnResLaunchFromServer");
}
QString Settings::serverReconnectionAttempts()
{
    return QStringLiteral("ReconnectionAttempts");
}
QString Settings::serverReconnectionAttemptsFromServer()
{
    return QStringLiteral("ReconnectionAttemptsFromServer");
}
QString Settings::serverAllowServerAddressChange()
{
    return QStringLiteral("AllowServerAddressChange");
}
QString Settings::serverFarmName()
{
    return QStringLiteral("FarmName");
}
QString Settings::serverKeepLogin()
{
    return QStringLiteral("KeepLogin");
}
QString Settings::serverLogin()
{
    return QStringLiteral("Login");
}
QString Settings::serverKeepPassword()
{
    return QStringLiteral("KeepPassword");
}
QString Settings::serverPassType()
{
    return QStringLiteral("PassType");
}
// Holds encrypted text or the keychain marker, depending on how savePassword() stored the
// password.
QString Settings::serverPassword()
{
    return QStringLiteral("Password");
}
QString Settings::favoriteWorkplaces()
{
    return QStringLiteral("FavoriteWorkplaces");
}
QString Settings::serverUseSelvarineViewerForRdp()
{
    return QStringLiteral("UseSelvarineViewerForRdp");
}
QString Settings::serverUseSelvarineViewerForRdpFromServer()
{
    return QStringLiteral("UseSelvarineViewerForRdpFromServer");
}
QString Settings::serverId()
{
    return QStringLiteral("id");
}
// Kept in the group of a single workplace, not directly in the server's.
QString Settings::favoriteTransportId()
{
    return QStringLiteral("FavoriteTransportId");
}

// The limits are in seconds: at least one minute, five minutes by default and at most 28800 / 3600
// = 8 hours. The default has to stay between the other two, or load() would change it.
int Settings::getServerRefreshResSecMin()
{
    return 60;
}
int Settings::getServerRefreshResSecDefault()
{
    return 300;
}
int Settings::getServerRefreshResSecMax()
{
    return 28800;
}
int Settings::getServerReconnectionAttemptsMin()
{
    return 0;
}
int Settings::getServerReconnectionAttemptsDefault()
{
    return 5;
}
int Settings::getServerReconnectionAttemptsMax()
{
    return 30;
}
// Each of these lies within the limits above, so a chosen value comes back unchanged after a
// restart.
QList<int> Settings::getServerReconnectionAttemptsStandartValues()
{
    return {5, 10, 30};
}
int Settings::getTextEditMaxLength()
{
    // Counted in QChar units, so a character outside the basic Unicode plane uses up two.
    return 1024;
}
QString Settings::getSelvarineBUSLogsPath()
{
    return QStringLiteral("/var/log/selvarine/");
}
