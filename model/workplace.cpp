#include "workplace.h"

#include "server.h"
#include "workplaceconnection.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <climits>

class WorkplacePrivate
{
public:
    WorkplacePrivate(Workplace *owner, Server *server, const QString &id)
        : q(owner)
        , server(server)
    {
        data.id = id;
    }

    ~WorkplacePrivate()
    {
        delete stateTimer.data();
        delete connection.data();
    }

    // Compare, store, and signal the stored value only on a real change.
    template <typename T, typename Signal> void set(T &field, const T &value, Signal signal)
    {
        if (field == value)
            return;
        field = value;
        emit(q->*signal)(field);
    }

    void endStateChange();

    Workplace *q;
    QPointer<WorkplaceConnection> connection;
    WorkplaceData data;
    QPointer<Server> server;
    int selectedTransport = 0;
    bool favorite = false;
    QString favoriteTransportId;
    bool stateChanging = false;
    QPointer<QTimer> stateTimer;
};

// Registered by name so that workplaces travel in queued signals and signal spies.
[[maybe_unused]] static const int workplacePointerMetaTypeId =
    qRegisterMetaType<Workplace *>("Workplace*");

void WorkplacePrivate::endStateChange()
{
    if (!stateChanging)
        return;
    stateChanging = false;
    emit q->stateChangingChanged(false);
}

Workplace::Workplace(Server *server, const QString &id, QObject *parent)
    : QObject(parent)
    , d(new WorkplacePrivate(this, server, id))
{
    d->connection = new WorkplaceConnection(this);
    d->stateTimer = new QTimer(this);
    d->stateTimer->setSingleShot(true);
    connect(d->stateTimer, &QTimer::timeout, this, [this] { d->endStateChange(); });
}

Workplace::~Workplace() = default;

Server *Workplace::getServer() const
{
    return d->server;
}

QString Workplace::getId() const
{
    return d->data.id;
}

WorkplaceConnection *Workplace::getConnection() const
{
    return d->connection;
}

QString Workplace::getName() const
{
    return d->data.name;
}

void Workplace::setName(const QString &value)
{
    d->set(d->data.name, value, &Workplace::nameChanged);
}

QString Workplace::getPublishedName() const
{
    return d->data.publishedName;
}

void Workplace::setPublishedName(const QString &value)
{
    d->set(d->data.publishedName, value, &Workplace::publishedNameChanged);
}

QString Workplace::getImgId() const
{
    return d->data.imgId;
}

void Workplace::setImgId(const QString &value)
{
    d->set(d->data.imgId, value, &Workplace::imgIdChanged);
}

QString Workplace::getImgUrl() const
{
    return d->data.imgUrl;
}

void Workplace::setImgUrl(const QString &value)
{
    d->set(d->data.imgUrl, value, &Workplace::imgUrlChanged);
}

QString Workplace::getHelpUrl() const
{
    return d->data.helpUrl;
}

void Workplace::setHelpUrl(const QString &value)
{
    d->set(d->data.helpUrl, value, &Workplace::helpUrlChanged);
}

bool Workplace::isAutorun() const
{
    return d->data.autorun;
}

void Workplace::setAutorun(bool value)
{
    d->set(d->data.autorun, value, &Workplace::autorunChanged);
}

bool Workplace::isMaintenance() const
{
    return d->data.maintenance;
}

void Workplace::setMaintenance(bool value)
{
    d->set(d->data.maintenance, value, &Workplace::maintenanceChanged);
}

bool Workplace::isInUse() const
{
    return d->data.inUse;
}

void Workplace::setInUse(bool value)
{
    d->set(d->data.inUse, value, &Workplace::inUseChanged);
}

bool Workplace::isViewerConnected() const
{
    return d->data.viewerConnected;
}

void Workplace::setViewerConnected(bool value)
{
    d->set(d->data.viewerConnected, value, &Workplace::viewerConnectedChanged);
}

bool Workplace::isToBeReplaced() const
{
    return d->data.toBeReplaced;
}

void Workplace::setToBeReplaced(bool value)
{
    d->set(d->data.toBeReplaced, value, &Workplace::toBeReplacedChanged);
}

QString Workplace::getToBeReplacedText() const
{
    return d->data.toBeReplacedText;
}

void Workplace::setToBeReplacedText(const QString &value)
{
    d->set(d->data.toBeReplacedText, value, &Workplace::toBeReplacedTextChanged);
}

QString Workplace::getComments() const
{
    return d->data.comments;
}

void Workplace::setComments(const QString &value)
{
    d->set(d->data.comments, value, &Workplace::commentsChanged);
}

bool Workplace::isAllowedShowPool() const
{
    return d->data.allowedShowPool;
}

void Workplace::setAllowedShowPool(bool value)
{
    d->set(d->data.allowedShowPool, value, &Workplace::allowedShowPoolChanged);
}

QString Workplace::getTextError() const
{
    return d->data.textError;
}

void Workplace::setTextError(const QString &value)
{
    d->set(d->data.textError, value, &Workplace::textErrorChanged);
}

bool Workplace::isRestartAllowed() const
{
    return d->data.restartAllowed;
}

void Workplace::setRestartAllowed(bool value)
{
    d->set(d->data.restartAllowed, value, &Workplace::restartAllowedChanged);
}

QString Workplace::getApiVersion() const
{
    return d->data.apiVersion;
}

void Workplace::setApiVersion(const QString &value)
{
    d->set(d->data.apiVersion, value, &Workplace::apiVersionChanged);
}

int Workplace::getSelectedTransport() const
{
    return d->selectedTransport;
}

void Workplace::setSelectedTransport(int value)
{
    d->set(d->selectedTransport, value, &Workplace::selectedTransportChanged);
}

bool Workplace::isFavorite() const
{
    return d->favorite;
}

void Workplace::setFavorite(bool value)
{
    d->set(d->favorite, value, &Workplace::favoriteChanged);
}

QString Workplace::getFavoriteTransportId() const
{
    return d->favoriteTransportId;
}

void Workplace::setFavoriteTransportId(const QString &value)
{
    d->set(d->favoriteTransportId, value, &Workplace::favoriteTransportIdChanged);
}

bool Workplace::isStateChanging() const
{
    return d->stateChanging;
}

void Workplace::setStateChanging(bool value)
{
    if (d->stateChanging == value)
        return;
    if (d->stateTimer && d->stateTimer->isActive())
        d->stateTimer->stop();
    d->stateChanging = value;
    emit stateChangingChanged(d->stateChanging);
}

WorkplaceGroup Workplace::getGroup() const
{
    return d->data.group;
}

void Workplace::setGroup(const WorkplaceGroup &group)
{
    d->set(d->data.group, group, &Workplace::groupChanged);
}

const QList<WorkplaceTransport> &Workplace::getTransports() const
{
    return d->data.transports;
}

void Workplace::setTransports(const QList<WorkplaceTransport> &list)
{
    d->set(d->data.transports, list, &Workplace::transportsChanged);
}

QString Workplace::getDisplayedName() const
{
    return d->data.publishedName.isEmpty() ? d->data.name : d->data.publishedName;
}

QUrl Workplace::getFullImgUrl() const
{
    if (!d->server)
        return QUrl();
    // The picture comes from the broker itself, so it must go to the broker's own port too.
    QUrl url = d->server->getFullUrl();
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(d->data.imgUrl, QUrl::DecodedMode);
    return url;
}

QString Workplace::getValidHelpUrl(const QString &text)
{
    if (text.isEmpty())
        return QString();
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return text;
    return QString();
}

QString Workplace::getActualApiVersion() const
{
    if (!d->data.apiVersion.isEmpty())
        return d->data.apiVersion;
    if (d->server)
        return d->server->getVersion();
    return QString();
}

WorkplaceTransport Workplace::findTransport(const QString &nameOrId, bool *found) const
{
    for (const WorkplaceTransport &transport : d->data.transports) {
        if (transport.getName() == nameOrId || transport.getId() == nameOrId) {
            if (found)
                *found = true;
            return transport;
        }
    }
    if (found)
        *found = false;
    return WorkplaceTransport();
}

void Workplace::setInStateChanging(int secs)
{
    if (d->stateTimer && d->stateTimer->isActive())
        d->stateTimer->stop();
    if (secs > 0) {
        if (!d->stateChanging) {
            d->stateChanging = true;
            emit stateChangingChanged(true);
        }
        if (d->stateTimer)
            d->stateTimer->start(int(qMin<qint64>(qint64(secs) * 1000, INT_MAX)));
        return;
    }
    d->endStateChange();
}

QString Workplace::getStatusText() const
{
    if (d->data.maintenance)
        return QCoreApplication::translate("Workplace", "Maintenance");
    if (d->data.inUse)
        return QCoreApplication::translate("Workplace", "In Use");
    if (d->data.toBeReplaced)
        return QCoreApplication::translate("Workplace", "To be replaced");
    return QString();
}
