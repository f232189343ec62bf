/*
 * Gives one desktop the form of an observable QObject whose stored state sits behind a private
 * class. Values enter through the setters, NOTIFY signals announce changes to bindings and slots,
 * and getConnection() hands out the object that starts the connect and restart tasks. Each
 * Q_PROPERTY names its getter, setter and signal, so renaming one of those means editing the
 * property as well. The group and the transport list have signals but no Q_PROPERTY, so QML
 * bindings cannot use them as properties.
 */
#ifndef WORKPLACE_H
#define WORKPLACE_H

#include "workplacedata.h"
#include "workplacegroup.h"
#include "workplacetransport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

// Only pointers to these classes appear below, so their headers stay out; a caller that does more
// with getServer() or getConnection() than pass the pointer on must include them itself.
class Server;
class WorkplaceConnection;
class WorkplacePrivate;

// One virtual desktop a broker offers: the broker's values, the user's choices for it and the
// handle through which it is opened. Created and owned by its Server.
class Workplace : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString publishedName READ getPublishedName WRITE setPublishedName NOTIFY
                   publishedNameChanged)
    Q_PROPERTY(QString imgId READ getImgId WRITE setImgId NOTIFY imgIdChanged)
    Q_PROPERTY(QString imgUrl READ getImgUrl WRITE setImgUrl NOTIFY imgUrlChanged)
    Q_PROPERTY(QString helpUrl READ getHelpUrl WRITE setHelpUrl NOTIFY helpUrlChanged)
    Q_PROPERTY(bool autorun READ isAutorun WRITE setAutorun NOTIFY autorunChanged)
    Q_PROPERTY(bool maintenance READ isMaintenance WRITE setMaintenance NOTIFY maintenanceChanged)
    Q_PROPERTY(bool inUse READ isInUse WRITE setInUse NOTIFY inUseChanged)
    Q_PROPERTY(bool viewerConnected READ isViewerConnected WRITE setViewerConnected NOTIFY
                   viewerConnectedChanged)
    Q_PROPERTY(
        bool toBeReplaced READ isToBeReplaced WRITE setToBeReplaced NOTIFY toBeReplacedChanged)
    Q_PROPERTY(QString toBeReplacedText READ getToBeReplacedText WRITE setToBeReplacedText NOTIFY
                   toBeReplacedTextChanged)
    Q_PROPERTY(QString comments READ getComments WRITE setComments NOTIFY commentsChanged)
    Q_PROPERTY(bool allowedShowPool READ isAllowedShowPool WRITE setAllowedShowPool NOTIFY
                   allowedShowPoolChanged)
    Q_PROPERTY(QString textError READ getTextError WRITE setTextError NOTIFY textErrorChanged)
    Q_PROPERTY(bool restartAllowed READ isRestartAllowed WRITE setRestartAllowed NOTIFY
                   restartAllowedChanged)
    Q_PROPERTY(QString apiVersion READ getApiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(int selectedTransport READ getSelectedTransport WRITE setSelectedTransport NOTIFY
                   selectedTransportChanged)
    Q_PROPERTY(bool favorite READ isFavorite WRITE setFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(QString favoriteTransportId READ getFavoriteTransportId WRITE setFavoriteTransportId
                   NOTIFY favoriteTransportIdChanged)
    Q_PROPERTY(
        bool stateChanging READ isStateChanging WRITE setStateChanging NOTIFY stateChangingChanged)

public:
    // The id is fixed here: it has no setter and no signal, so a desktop with another id needs
    // another object.
    Workplace(Server *server, const QString &id, QObject *parent = nullptr);
    // Must be defined where WorkplacePrivate is complete, because the unique_ptr member deletes it
    // there. Defaulted in this header, it would fail to compile wherever only the forward
    // declaration is seen.
    ~Workplace() override;

    Server *getServer() const;
    QString getId() const;
    WorkplaceConnection *getConnection() const;

    QString getName() const;
    void setName(const QString &value);
    QString getPublishedName() const;
    void setPublishedName(const QString &value);
    QString getImgId() const;
    void setImgId(const QString &value);
    QString getImgUrl() const;
    void setImgUrl(const QString &value);
    QString getHelpUrl() const;
    void setHelpUrl(const QString &value);
    bool isAutorun() const;
    void setAutorun(bool value);
    bool isMaintenance() const;
    void setMaintenance(bool value);
    bool isInUse() const;
    void setInUse(bool value);
    bool isViewerConnected() const;
    void setViewerConnected(bool value);
    bool isToBeReplaced() const;
    void setToBeReplaced(bool value);
    QString getToBeReplacedText() const;
    void setToBeReplacedText(const QString &value);
    QString getComments() const;
    void setComments(const QString &value);
    bool isAllowedShowPool() const;
    void setAllowedShowPool(bool value);
    QString getTextError() const;
    void setTextError(const QString &value);
    bool isRestartAllowed() const;
    void setRestartAllowed(bool value);
    QString getApiVersion() const;
    void setApiVersion(const QString &value);
    // An int, while the favorite transport is held as a string id, so the two cannot be compared
    // directly. WorkplaceData has no field for the selection, the favorite or the state change, so
    // a broker's entry brings no value for them.
    int getSelectedTransport() const;
    void setSelectedTransport(int value);
    bool isFavorite() const;
    void setFavorite(bool value);
    QString getFavoriteTransportId() const;
    void setFavoriteTransportId(const QString &value);
    bool isStateChanging() const;
    // Takes only the flag, not a duration: setStateChanging(60) compiles, but the 60 turns into
    // true and is lost. Seconds go to setInStateChanging().
    void setStateChanging(bool value);

    WorkplaceGroup getGroup() const;
    void setGroup(const WorkplaceGroup &group);
    // The live list: callers may keep a reference while the workplace exists.
    const QList<WorkplaceTransport> &getTransports() const;
    // There is no way to add or remove a single transport; the list is handed over as a whole. A
    // reference to the list may be kept, but not iterators or references to its elements, which a
    // new list can invalidate.
    void setTransports(const QList<WorkplaceTransport> &list);

    QString getDisplayedName() const;
    QUrl getFullImgUrl() const;
    static QString getValidHelpUrl(const QString &text);
    QString getActualApiVersion() const;
    // Returns a copy, which stays valid when the list is replaced. A default WorkplaceTransport is
    // three empty strings and no error in itself, so pass `found` where a miss matters.
    WorkplaceTransport findTransport(const QString &nameOrId, bool *found = nullptr) const;

    // A restart in progress for `secs` seconds; 0 or less ends it.
    void setInStateChanging(int secs);
    QString getStatusText() const;

signals:
    void nameChanged(const QString &value);
    void publishedNameChanged(const QString &value);
    void imgIdChanged(const QString &value);
    void imgUrlChanged(const QString &value);
    void helpUrlChanged(const QString &value);
    void autorunChanged(bool value);
    void maintenanceChanged(bool value);
    void inUseChanged(bool value);
    void viewerConnectedChanged(bool value);
    void toBeReplacedChanged(bool value);
    void toBeReplacedTextChanged(const QString &value);
    void commentsChanged(const QString &value);
    void allowedShowPoolChanged(bool value);
    void textErrorChanged(const QString &value);
    void restartAllowedChanged(bool value);
    void apiVersionChanged(const QString &value);
    void selectedTransportChanged(int value);
    void favoriteChanged(bool value);
    void favoriteTransportIdChanged(const QString &value);
    void stateChangingChanged(bool value);
    // A queued connection copies the arguments of this signal and the next, so both types must be
    // known to Qt's meta-type system; workplacegroup.cpp registers them.
    void groupChanged(const WorkplaceGroup &group);
    void transportsChanged(const QList<WorkplaceTransport> &transports);

private:
    friend class WorkplacePrivate;
    // The const fixes the pointer, not the object behind it: the state may change, but it cannot
    // be swapped or released before the destructor runs.
    const std::unique_ptr<WorkplacePrivate> d;

    Q_DISABLE_COPY(Workplace)
};

#endif // WORKPLACE_H
