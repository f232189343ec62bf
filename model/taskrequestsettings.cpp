/*
 * Fetches the broker's rules for the client and applies them to a server. parseReply() checks the
 * JSON types of the body, reads it into a record and copies that into the private object;
 * setToServer() is a separate step that carries the values over. It has to follow a successful
 * parse, since before that it would apply the initial values of the private object. The getters
 * return the values as read, without the range checks and fallbacks of setToServer().
 */
#include "taskrequestsettings.h"

#include "logs_cli.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_3_1_auth_settings.h"
#include "server.h"
#include "settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

namespace {

// The broker's yes and no for its tri-state rules.
const int BrokerYes = 4;
// Any other number, such as 0, is no answer: setToServer() then leaves the server's own choice in
// place.
const int BrokerNo = 2;

// The record would take a number or a flag written as text; the broker's answer is only
// understood when every value it holds has the JSON type of its property.
bool holdsDeclaredTypes(const QByteArray &body)
{
    // A body that does not parse gives a null document, which is no object either, so broken JSON
    // and a top-level array are both refused below.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QMetaObject &meta = SelvarineRestApi_4_3_1_auth_settings::staticMetaObject;
    // Starting at propertyOffset() skips inherited properties. The walk goes over the record's
    // properties and not over the JSON keys, so a key the record does not know is ignored.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QJsonValue value = object.value(QLatin1String(property.name()));
        // A missing key is accepted. An explicit null is not undefined and is refused below, being
        // neither a flag, a number nor a text.
        if (value.isUndefined())
            continue;
        switch (property.userType()) {
        case QMetaType::Bool:
            if (!value.isBool())
                return false;
            break;
        case QMetaType::Int:
            // JSON numbers are doubles, and toInt() gives 0 for one that is not whole or does not
            // fit an int. So 300 passes, while 2.5 is compared with 0 and refused, as is
            // 3000000000.
            if (!value.isDouble() || value.toDouble() != double(value.toInt()))
                return false;
            break;
        // A property that is neither bool nor int has to arrive as text; a bare number is refused
        // for it.
        default:
            if (!value.isString())
                return false;
            break;
        }
    }
    return true;
}

} // namespace

class TaskRequestSettingsPrivate
{
public:
    TaskRequestSettingsPrivate(TaskRequestSettings *owner,
                               const TaskRequestSettings::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestSettings *q;
    TaskRequestSettings::Params params;

    bool keepUserLogin = true;
    bool keepUserPassword = true;
    bool passwordWorkplaceAccess = true;
    bool pinWorkplaceAccess = true;
    int userSessionLength = 0;
    // For roaming and reconnect -1 means that the broker sets no rule; see setToServer().
    int connectionRoaming = -1;
    int connectionReconnect = -1;
    int refreshPeriod = -1;
    int refreshAtLaunch = 0;
    int reconnectionAttempts = -1;
    int allowServerAddressChange = -1;
    int useSelvarineViewerForRdp = 0;
    QString farmName;
};

TaskRequestSettings::TaskRequestSettings(const Params &params)
    : d(new TaskRequestSettingsPrivate(this, params))
{
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::AuthSettings, {}));
}

TaskRequestSettings::~TaskRequestSettings() = default;

void TaskRequestSettings::createRequest()
{
    startRequest(requestParams(NetworkRequest::GET, getUrl()));
}

bool TaskRequestSettings::parseReply()
{
    SelvarineRestApi_4_3_1_auth_settings reply;
    // Both checks come before the first assignment, so a refused reply changes none of the fields.
    // The type check has to look at the raw body, because the filled record no longer shows how a
    // value was written.
    if (!holdsDeclaredTypes(replyBody()) || !readReply(reply))
        return false;

    d->keepUserLogin = reply.clientKeepUserLogin;
    d->keepUserPassword = reply.clientKeepUserPassword;
    d->passwordWorkplaceAccess = reply.clientUsePasswordWorkplaceAccess;
    d->pinWorkplaceAccess = reply.clientUsePinWorkplaceAccess;
    d->userSessionLength = reply.userSessionLength;
    d->connectionRoaming = reply.clientConnectionRoaming.toInt();
    d->connectionReconnect = reply.clientConnectionReconnect.toInt();
    d->refreshPeriod = reply.clientBackgroundResourceListRefreshPeriod;
    // A text that is no number becomes 0, which is neither BrokerYes nor BrokerNo and so counts as
    // no rule. The same holds for the viewer rule below.
    d->refreshAtLaunch = reply.clientRefreshResourceListEveryTimeAtAResourceLaunch.toInt();
    d->reconnectionAttempts = reply.clientReconnectionAttempts;
    d->allowServerAddressChange = reply.clientAllowServerAddressChange;
    d->useSelvarineViewerForRdp = reply.clientUseSelvarineViewerForRdpConnection.toInt();
    d->farmName = reply.farmName;

    // The contradiction is logged and the reply still accepted. setToServer() settles it by
    // dropping the password with the login, though isClientKeepUserPassword() goes on returning
    // true.
    if (!d->keepUserLogin && d->keepUserPassword)
        LOG_MSG(LOG_LEVEL_WARNING,
                "WARNING: clientKeepUserLogin=false but clientKeepUserPassword=true\n");
    return true;
}

// Settings writes changes of a saved server through to its file, so what is applied here can
// outlast the session.
void TaskRequestSettings::setToServer(Server *server) const
{
    if (!server)
        return;

    if (!d->keepUserLogin) {
        // Without a kept login a kept password would be useless, whatever the broker says.
        server->setLogin(QString());
        server->setKeepLogin(false);
        server->setPassword(QString());
        server->setKeepPassword(false);
    } else if (!d->keepUserPassword) {
        server->setKeepLogin(true);
        server->setPassword(QString());
        server->setKeepPassword(false);
    } else {
        // Nothing is cleared in this case: a login and password the server already holds stay.
        server->setKeepLogin(true);
        server->setKeepPassword(true);
    }

    server->setClientUsePasswordWorkplaceAccess(d->passwordWorkplaceAccess);
    server->setClientUsePinWorkplaceAccess(d->pinWorkplaceAccess);

    // With -1 the server's own value is kept and its lowest bit set: 2 becomes 3, 3 stays 3. Any
    // other value replaces the server's as a whole, so a 2 from the broker gives 2. Reconnect
    // follows the same rule.
    server->setSessionRoaming(d->connectionRoaming == -1 ? server->getSessionRoaming() | 1
                                                         : d->connectionRoaming);
    server->setSessionReconnect(d->connectionReconnect == -1 ? server->getSessionReconnect() | 1
                                                             : d->connectionReconnect);

    // Both limits are inclusive. A period outside them is not clamped but ignored: the flag is
    // cleared and the server's present period remains.
    if (d->refreshPeriod >= Settings::getServerRefreshResSecMin()
        && d->refreshPeriod <= Settings::getServerRefreshResSecMax()) {
        server->setRefreshResSecFromServer(true);
        server->setRefreshResSec(d->refreshPeriod);
    } else {
        server->setRefreshResSecFromServer(false);
    }

    // 4 sets true and 2 sets false, both marked as the broker's decision. Otherwise just the mark
    // is cleared and the present value is left alone.
    if (d->refreshAtLaunch == BrokerYes || d->refreshAtLaunch == BrokerNo) {
        server->setRefreshResListOnResLaunchFromServer(true);
        server->setRefreshResListOnResLaunch(d->refreshAtLaunch == BrokerYes);
    } else {
        server->setRefreshResListOnResLaunchFromServer(false);
    }

    if (d->useSelvarineViewerForRdp == BrokerYes || d->useSelvarineViewerForRdp == BrokerNo) {
        server->setUseSelvarineViewerForRdpFromServer(true);
        server->setUseSelvarineViewerForRdp(d->useSelvarineViewerForRdp == BrokerYes);
    } else {
        server->setUseSelvarineViewerForRdpFromServer(false);
    }

    // 0 is an answer too and is passed on with the flag raised; a negative number leaves the
    // server's own count.
    if (d->reconnectionAttempts < 0) {
        server->setReconnectionAttemptsFromServer(false);
    } else {
        server->setReconnectionAttemptsFromServer(true);
        server->setReconnectionAttempts(d->reconnectionAttempts);
    }

    // Only 0 forbids the change; the initial -1 counts as allowed.
    server->setAllowServerAddressChange(d->allowServerAddressChange != 0);
    server->setFarmName(d->farmName);
}

bool TaskRequestSettings::isClientKeepUserLogin() const
{
    return d->keepUserLogin;
}

bool TaskRequestSettings::isClientKeepUserPassword() const
{
    return d->keepUserPassword;
}

bool TaskRequestSettings::isClientUsePasswordWorkplaceAccess() const
{
    return d->passwordWorkplaceAccess;
}

bool TaskRequestSettings::isClientUsePinWorkplaceAccess() const
{
    return d->pinWorkplaceAccess;
}

int TaskRequestSettings::getClientConnectionRoaming() const
{
    return d->connectionRoaming;
}

int TaskRequestSettings::getClientConnectionReconnect() const
{
    return d->connectionReconnect;
}

// The period as the broker sent it, which may lie outside the limits setToServer() checks.
int TaskRequestSettings::getClientBackgroundResourceListRefreshPeriod() const
{
    return d->refreshPeriod;
}

int TaskRequestSettings::getClientRefreshResourceListEveryTimeAtAResourceLaunch() const
{
    return d->refreshAtLaunch;
}

int TaskRequestSettings::getClientUseSelvarineViewerForRdpConnection() const
{
    return d->useSelvarineViewerForRdp;
}

int TaskRequestSettings::getClientReconnectionAttempts() const
{
    return d->reconnectionAttempts;
}

int TaskRequestSettings::getClientAllowServerAddressChange() const
{
    return d->allowServerAddressChange;
}

// setToServer() does not pass this value on, so a caller that needs it has to read it here.
int TaskRequestSettings::getUserSessionLength() const
{
    return d->userSessionLength;
}

QString TaskRequestSettings::getFarmName() const
{
    return d->farmName;
}
