#ifndef SETTINGS_H
#define SETTINGS_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;
class QUrl;
class SettingsPrivate;

// The client's lasting settings: one ini file per user. Nothing of the file is kept in memory:
// every operation opens it, reads or writes, and closes it, so a change is on disk when the
// call returns. Saved servers are loaded once by init() and from then on every change of a
// saved server or workplace is written through as the model signals it.
class Settings : public QObject
{
    Q_OBJECT

public:
    // Made on first use and deleted with the application object, while it still exists.
    static Settings *getInstance();

    Settings();
    ~Settings() override;

    // Opens the file into `settings`, replacing what it held.
    static void init(QScopedPointer<QSettings> &settings);
    // Loads the saved servers into the registry and starts writing changes through; once.
    static void init();
    // Migrates the file; returns the version of the client that wrote it last.
    static QString prepare();

    QString getFileName() const;
    // Writes the file once more and tells whether it took the write: the write-through of each
    // change cannot report a file that refuses it.
    bool sync();

    // "Global"
    QString getLanguage() const;
    void setLanguage(const QString &value);
    QString getStyle() const;
    void setStyle(const QString &value);
    bool isIgnoreSslErrors() const;
    void setIgnoreSslErrors(bool value);
    bool isNotSecureWarning() const;
    void setNotSecureWarning(bool value);
    bool isSecureStorage() const;
    void setSecureStorage(bool value);
    bool isOneInstance() const;
    void setOneInstance(bool value);
    QString getVersion() const;
    void setVersion(const QString &value);
    QString getVdiProxyIniHost() const;
    // Program names a broker's transport script may start beside the viewers the client knows:
    // a comma-separated list, each name trimmed, empty ones dropped.
    QStringList getTransportScriptViewers() const;
    QString getRDPSignSHA256() const;
    int getTicketHeartbeatTimeout() const;
    // The brokers that workplace links and the DNS search may reach without a question besides
    // the saved servers, as the file holds them; a site may write them in advance. An entry counts
    // by the broker it reaches (Server::getBrokerOrigin): a text without a scheme is read as https.
    QStringList getTrustedLinkBrokers() const;
    bool isTrustedLinkBroker(const QUrl &url) const;
    // Appends the broker of `url` unless an entry reaches it already.
    void addTrustedLinkBroker(const QUrl &url);

    // "MainWindow"
    bool isCloseToTray() const;
    void setCloseToTray(bool value);
    QStringList getServersOrder() const;
    // Keeps only ids of saved servers the registry knows.
    void setServersOrder(const QStringList &ids);
    int getWorkplacesViewMode() const;
    void setWorkplacesViewMode(int mode);
    QByteArray getGeometry(const QString &group) const;
    void setGeometry(const QString &group, const QByteArray &bytes);

    // Kept passwords.
    bool savePassword(const QString &serverId, const QString &password);
    bool isSecureStorageAvailable() const;
    static QString getKey(const QString &serverId);
    static QString encryptPassword(const QString &password, const QString &key);
    static QString decryptPassword(const QString &stored, const QString &key);

    // Choices that are no longer offered: fixed answers, the file is not touched.
    bool isHiDpi() const;
    void setHiDpi(bool value);
    bool isUseSelvarineRDP() const;
    void setUseSelvarineRDP(bool value);

    // Group names.
    static QString globalGroup();
    static QString mainWindowGroup();
    static QString serversGroup();
    static QString workplacesGroup();

    // Keys of "Global".
    static QString version();
    static QString language();
    static QString style();
    static QString ignoreSslErrors();
    static QString notSecureWarning();
    static QString secureStorage();
    static QString oneInstance();
    static QString VdiProxyIniHost();
    static QString transportScriptViewers();
    static QString trustedLinkBrokers();
    static QString ticketHeartbeatTimeout();
    static QString RDPSignSHA256();
    static QString RDPSound();
    static QString RDPSoundZOLT();
    static QString useSelvarineRDP();
    static QString hiDpi();

    // Keys of "MainWindow".
    static QString closeToTray();
    static QString geometry();
    static QString serversOrder();
    static QString workplacesViewMode();

    // Keys of a server's record.
    static QString serverUrl();
    static QString serverScheme();
    static QString serverPort();
    static QString serverPath();
    static QString serverVersion();
    static QString serverComment();
    static QString serverAuth();
    static QString serverSessionRoaming();
    static QString serverSessionReconnect();
    static QString serverRefreshResSec();
    static QString serverRefreshResSecFromServer();
    static QString serverRefreshResListOnResLaunch();
    static QString serverRefreshResListOnResLaunchFromServer();
    static QString serverReconnectionAttempts();
    static QString serverReconnectionAttemptsFromServer();
    static QString serverAllowServerAddressChange();
    static QString serverFarmName();
    static QString serverKeepLogin();
    static QString serverLogin();
    static QString serverKeepPassword();
    static QString serverPassType();
    static QString serverPassword();
    static QString favoriteWorkplaces();
    static QString serverUseSelvarineViewerForRdp();
    static QString serverUseSelvarineViewerForRdpFromServer();
    static QString serverId();
    // Key of a workplace's record.
    static QString favoriteTransportId();

    // Limits and fixed values.
    static int getServerRefreshResSecMin();
    static int getServerRefreshResSecDefault();
    static int getServerRefreshResSecMax();
    static int getServerReconnectionAttemptsMin();
    static int getServerReconnectionAttemptsDefault();
    static int getServerReconnectionAttemptsMax();
    static QList<int> getServerReconnectionAttemptsStandartValues();
    static int getTextEditMaxLength();
    static QString getSelvarineBUSLogsPath();

private:
    friend class SettingsPrivate;
    const std::unique_ptr<SettingsPrivate> d;

    Q_DISABLE_COPY(Settings)
};

#endif // SETTINGS_H
