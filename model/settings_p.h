#ifndef SETTINGS_P_H
#define SETTINGS_P_H

#include <QScopedPointer>
#include <QString>

#include <memory>

class QSettings;
class SecureStorageBase;
class Server;
class Servers;
class Settings;
class Workplace;

class SettingsPrivate
{
public:
    explicit SettingsPrivate(Settings *owner);
    ~SettingsPrivate();

    static SettingsPrivate *get(Settings *settings);

    // Reads every saved server of the file into `registry`, then follows the registry.
    void load(Servers *registry);

    void watchForServer(Server *server);
    void watchForServers(Servers *registry);
    void watchForWorkplace(Workplace *workplace) const;
    // Gives an arriving workplace its saved favourite flag and transport, then follows it.
    void workplaceArrived(Workplace *workplace) const;

    bool savePassword(const QString &serverId, const QString &password) const;
    void loadPassword(Server *server, QScopedPointer<QSettings> &settings) const;
    bool isSecureStorageAvailable() const;

    // "Servers/<id>/Password": where a server's kept password lies in the file.
    static QString passwordPath(const QString &serverId);
    // The store entry of that password: the application name before the same path.
    static QString secureStorageEntry(const QString &serverId);

    Settings *q;
    std::unique_ptr<SecureStorageBase> secureStorage;
};

#endif // SETTINGS_P_H
