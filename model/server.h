/*
 * Declares the model of a broker server as a QObject. Single settings are Qt properties with a
 * change signal that carries the new value, while authenticators, modules and workplaces are plain
 * containers with signals of their own. The session lives apart in a ServerConnection, which reads
 * settings such as the refresh interval from here and hands in an empty workplace list on logout.
 * Workplaces come in as WorkplaceData and are handed out as Workplace objects, so callers share
 * those objects rather than copies.
 */
#ifndef SERVER_H
#define SERVER_H

#include "serverauth.h"
#include "workplacedata.h"
#include "workplacegroup.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

// Only pointers to these two appear below, so forward declarations are enough. Code that calls
// through getConnection() or a Workplace pointer has to include the matching header itself.
class ServerConnection;
class Workplace;

// One broker server the client knows: its address, what the user chose for it, what the broker
// told about it, its workplaces and its login state. Every setter signals a real change, so that
// saved servers are written through and views follow.
class Server : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ getId)
    Q_PROPERTY(QString url READ getUrl WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString scheme READ getScheme WRITE setScheme NOTIFY schemeChanged)
    Q_PROPERTY(int port READ getPort WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString path READ getPath WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QUrl fullUrl READ getFullUrl NOTIFY fullUrlChanged)
    Q_PROPERTY(QString comment READ getComment WRITE setComment NOTIFY commentChanged)
    Q_PROPERTY(QString auth READ getAuth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString login READ getLogin WRITE setLogin NOTIFY loginChanged)
    Q_PROPERTY(bool keepLogin READ isKeepLogin WRITE setKeepLogin NOTIFY keepLoginChanged)
    Q_PROPERTY(QString password READ getPassword WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(
        bool keepPassword READ isKeepPassword WRITE setKeepPassword NOTIFY keepPasswordChanged)
    Q_PROPERTY(
        bool clientUsePasswordWorkplaceAccess READ isClientUsePasswordWorkplaceAccess WRITE
            setClientUsePasswordWorkplaceAccess NOTIFY clientUsePasswordWorkplaceAccessChanged)
    Q_PROPERTY(bool clientUsePinWorkplaceAccess READ isClientUsePinWorkplaceAccess WRITE
                   setClientUsePinWorkplaceAccess NOTIFY clientUsePinWorkplaceAccessChanged)
    Q_PROPERTY(int passType READ getPassType WRITE setPassType NOTIFY passTypeChanged)
    Q_PROPERTY(QString version READ getVersion WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(int sessionRoaming READ getSessionRoaming WRITE setSessionRoaming NOTIFY
                   sessionRoamingChanged)
    Q_PROPERTY(int sessionReconnect READ getSessionReconnect WRITE setSessionReconnect NOTIFY
                   sessionReconnectChanged)
    Q_PROPERTY(
        int refreshResSec READ getRefreshResSec WRITE setRefreshResSec NOTIFY refreshResSecChanged)
    Q_PROPERTY(bool refreshResSecFromServer READ isRefreshResSecFromServer WRITE
                   setRefreshResSecFromServer NOTIFY refreshResSecFromServerChanged)
    Q_PROPERTY(bool refreshResListOnResLaunch READ isRefreshResListOnResLaunch WRITE
                   setRefreshResListOnResLaunch NOTIFY refreshResListOnResLaunchChanged)
    Q_PROPERTY(bool refreshResListOnResLaunchFromServer READ isRefreshResListOnResLaunchFromServer
                   WRITE setRefreshResListOnResLaunchFromServer NOTIFY
                       refreshResListOnResLaunchFromServerChanged)
    Q_PROPERTY(int reconnectionAttempts READ getReconnectionAttempts WRITE setReconnectionAttempts
                   NOTIFY reconnectionAttemptsChanged)
    Q_PROPERTY(bool reconnectionAttemptsFromServer READ isReconnectionAttemptsFromServer WRITE
                   setReconnectionAttemptsFromServer NOTIFY reconnectionAttemptsFromServerChanged)
    Q_PROPERTY(bool useSelvarineViewerForRdp READ isUseSelvarineViewerForRdp WRITE
                   setUseSelvarineViewerForRdp NOTIFY useSelvarineViewerForRdpChanged)
    Q_PROPERTY(
        bool useSelvarineViewerForRdpFromServer READ isUseSelvarineViewerForRdpFromServer WRITE
            setUseSelvarineViewerForRdpFromServer NOTIFY useSelvarineViewerForRdpFromServerChanged)
    Q_PROPERTY(bool allowServerAddressChange READ isAllowServerAddressChange WRITE
                   setAllowServerAddressChange NOTIFY allowServerAddressChangeChanged)
    Q_PROPERTY(QString farmName READ getFarmName WRITE setFarmName NOTIFY farmNameChanged)

public:
    // Options for isValid(). A default-constructed value leaves the scheme check off, so a caller
    // names only the restriction it wants.
    struct ValidateParams
    {
        // Refuse text that carries a scheme.
        bool noScheme = false;
    };

    // Neither the id nor the runtime flag has a public setter, so what is decided here holds for
    // users of the class. A non-null parent deletes the server along with itself, as usual for
    // QObject.
    Server(const QString &id, const QString &url, bool persistent, QObject *parent = nullptr);
    ~Server() override;

    // ServerConnection::updateWorkplaces() compares this with "test" and starts no update for a
    // server of that id.
    QString getId() const;
    bool isRuntime() const;
    // Check the result before use: it comes from a QPointer, which turns null once the connection
    // object is destroyed.
    ServerConnection *getConnection() const;

    QString getUrl() const;
    void setUrl(const QString &value);
    QString getScheme() const;
    void setScheme(const QString &value);
    int getPort() const;
    void setPort(int value);
    QString getPath() const;
    void setPath(const QString &value);

    // No field holds the full URL, it is derived from the stored address parts. That is why the
    // property has no setter: change a part and listen to fullUrlChanged.
    QUrl getFullUrl() const;
    QString getDisplayUrl() const;
    static QString getDisplayUrl(const QUrl &url);
    static QString getNormalizedUrl(const QString &text);
    // The broker a URL reaches, as one text whatever its spelling: "scheme://host[:port]" with
    // the scheme and host in lower case, the host in its ASCII form, no default port, and a
    // workplace link's scheme read as its broker's ("daas" http, "daass" https). Empty when the
    // URL names no host or another scheme.
    static QString getBrokerOrigin(const QUrl &url);
    // Static, so that typed text can be checked before a Server is created for it.
    static bool isValid(const QString &text, const Server::ValidateParams &params);

    QString getComment() const;
    void setComment(const QString &value);
    QString getAuth() const;
    void setAuth(const QString &value);
    // This login and the password below are separate from the ones in ServerConnection.
    // ServerConnection::logout() clears its own copies and calls none of the setters here.
    QString getLogin() const;
    void setLogin(const QString &value);
    bool isKeepLogin() const;
    void setKeepLogin(bool value);
    QString getPassword() const;
    void setPassword(const QString &value);
    bool isKeepPassword() const;
    void setKeepPassword(bool value);
    bool isClientUsePasswordWorkplaceAccess() const;
    void setClientUsePasswordWorkplaceAccess(bool value);
    bool isClientUsePinWorkplaceAccess() const;
    void setClientUsePinWorkplaceAccess(bool value);
    int getPassType() const;
    // Signals even an unchanged value.
    void setPassType(int value);
    QString getVersion() const;
    void setVersion(const QString &value);
    int getSessionRoaming() const;
    void setSessionRoaming(int value);
    int getSessionReconnect() const;
    void setSessionReconnect(int value);
    // In seconds. ServerConnection reads it anew each time it starts its refresh timer, so a new
    // value takes effect at the next start and does not alter a countdown already running.
    int getRefreshResSec() const;
    void setRefreshResSec(int value);
    bool isRefreshResSecFromServer() const;
    void setRefreshResSecFromServer(bool value);
    bool isRefreshResListOnResLaunch() const;
    void setRefreshResListOnResLaunch(bool value);
    bool isRefreshResListOnResLaunchFromServer() const;
    void setRefreshResListOnResLaunchFromServer(bool value);
    int getReconnectionAttempts() const;
    void setReconnectionAttempts(int value);
    bool isReconnectionAttemptsFromServer() const;
    void setReconnectionAttemptsFromServer(bool value);
    // The own viewer is always used for RDP; the setter exists for the property system only.
    bool isUseSelvarineViewerForRdp() const;
    void setUseSelvarineViewerForRdp(bool value);
    bool isUseSelvarineViewerForRdpFromServer() const;
    void setUseSelvarineViewerForRdpFromServer(bool value);
    bool isAllowServerAddressChange() const;
    void setAllowServerAddressChange(bool value);
    QString getFarmName() const;
    void setFarmName(const QString &value);

    // Returns a copy, so editing the result changes nothing here. Pass the edited map to
    // setModules() to store it.
    QMap<QString, QMap<QString, QString>> getModules() const;
    void setModules(const QMap<QString, QMap<QString, QString>> &modules);
    // Returns a reference to the stored list, which setAuths() can change under the caller. Take a
    // copy before looping if the loop body may lead to setAuths().
    const QList<ServerAuth> &getAuths() const;
    void setAuths(const QList<ServerAuth> &list);

    // Copies everything the user or the broker set; not the id, runtime flag, workplaces or
    // login state.
    void setSetting(const Server *other);

    // The live list, in broker order: callers may keep a reference while the server exists.
    const QList<Workplace *> &getWorkplaces() const;
    Workplace *getWorkplaceById(const QString &id) const;
    void setWorkplaces(const QList<WorkplaceData> &list);
    // The pointer `added` is optional and may be left out by callers that only want the workplace.
    Workplace *addWorkplace(const WorkplaceData &data, bool *added = nullptr);
    bool removeWorkplace(Workplace *workplace);

    // The entries are guarded pointers, unlike those of getWorkplaces(): one turns null when its
    // workplace is deleted while the caller still holds the list, so test each before use.
    QList<QPointer<Workplace>> getWorkplacesForRoaming() const;
    QList<WorkplaceGroup> getUniqueWorkplaceGroups() const;

signals:
    void urlChanged(const QString &value);
    void schemeChanged(const QString &value);
    void portChanged(int value);
    void pathChanged(const QString &value);
    void fullUrlChanged(const QUrl &value);
    void commentChanged(const QString &value);
    void authChanged(const QString &value);
    void loginChanged(const QString &value);
    void keepLoginChanged(bool value);
    void passwordChanged(const QString &value);
    void keepPasswordChanged(bool value);
    void clientUsePasswordWorkplaceAccessChanged(bool value);
    void clientUsePinWorkplaceAccessChanged(bool value);
    void passTypeChanged(int value);
    void versionChanged(const QString &value);
    void sessionRoamingChanged(int value);
    void sessionReconnectChanged(int value);
    void refreshResSecChanged(int value);
    void refreshResSecFromServerChanged(bool value);
    void refreshResListOnResLaunchChanged(bool value);
    void refreshResListOnResLaunchFromServerChanged(bool value);
    void reconnectionAttemptsChanged(int value);
    void reconnectionAttemptsFromServerChanged(bool value);
    void useSelvarineViewerForRdpChanged(bool value);
    void useSelvarineViewerForRdpFromServerChanged(bool value);
    void allowServerAddressChangeChanged(bool value);
    void farmNameChanged(const QString &value);

    // This signal and authsChanged() carry no value; a listener reads the new state through
    // getModules() or getAuths().
    void modulesChanged();
    void authsChanged();
    // The four workplace signals pass a raw pointer. A slot that stores it, or that runs later
    // through a queued connection, has to guard against the workplace being deleted in the
    // meantime.
    void workplaceWillAdded(Workplace *workplace);
    void workplaceDidAdded(Workplace *workplace);
    void workplaceWillRemoved(Workplace *workplace);
    void workplaceDidRemoved(Workplace *workplace);

private:
    // T is deduced from both the field and the value, so their types must match exactly: a qint64
    // passed for the int port does not compile. The body is not in this header, so the template
    // can be used only where its definition is visible.
    template <typename T, typename Signal> void setValue(T &field, const T &value, Signal signal);
    // All three arguments are required here, so a call with one or two arguments always resolves
    // to the public overload.
    Workplace *addWorkplace(const WorkplaceData &data, Workplace *existing, bool *added);
    void removeWorkplaceAt(int index, Workplace *workplace);

    // A QPointer watches the connection without owning it; clearing or destroying this field
    // deletes nothing.
    QPointer<ServerConnection> connection;
    QString id;
    QString url;
    QString scheme = QStringLiteral("https");
    // QUrl also uses -1 for "no port given", so the value can pass between the two without
    // translation.
    int port = -1;
    QString path;
    // The one plain-typed field without an initializer. The constructor must set it, otherwise
    // reading it is undefined.
    bool runtime;
    QString comment;
    QString auth;
    QString login;
    bool keepLogin = false;
    QString password;
    bool keepPassword = false;
    bool clientUsePasswordWorkplaceAccess = true;
    bool clientUsePinWorkplaceAccess = true;
    int passType = 0;
    int sessionRoaming = 1;
    int sessionReconnect = 1;
    // Five minutes: ServerConnection turns 300 into a timer interval of 300000 ms.
    int refreshResSec = 300;
    bool refreshResSecFromServer = false;
    bool refreshResListOnResLaunch = true;
    bool refreshResListOnResLaunchFromServer = false;
    // Only this flag is stored. There is no field for the viewer choice itself, because its getter
    // has a fixed answer.
    bool useSelvarineViewerForRdpFromServer = false;
    int reconnectionAttempts = 5;
    bool reconnectionAttemptsFromServer = false;
    bool allowServerAddressChange = true;
    QString farmName;
    QString version;
    QList<ServerAuth> auths;
    // Raw pointers: taking an entry out of the list does not delete the workplace, that has to be
    // done separately.
    QList<Workplace *> workplaces;
    // A map of maps, read with two keys. On a non-const map operator[] inserts a missing key, so
    // use value() for lookups that must not change it.
    QMap<QString, QMap<QString, QString>> modules;

    // A QObject has an identity and connections that cannot be copied. Use setSetting() to carry
    // the settings over to another server.
    Q_DISABLE_COPY(Server)
};

#endif // SERVER_H
