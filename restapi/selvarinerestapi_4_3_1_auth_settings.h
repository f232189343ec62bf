/*
 * Describes login and session settings as a gadget with a starting value for nearly every field.
 * optionalProperties() names the settings a broker may leave out, and the member initialisers give
 * what an object holds until something overwrites them. Flags and numbers come in three forms,
 * bool, int and QString, so a reader must convert according to the field's declared type.
 */
#ifndef SELVARINERESTAPI_4_3_1_AUTH_SETTINGS_H
#define SELVARINERESTAPI_4_3_1_AUTH_SETTINGS_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// The client policy a broker imposes before anybody logs in. Only the two keep flags are
// required; several numbers travel as text.
class SelvarineRestApi_4_3_1_auth_settings : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(bool clientKeepUserPassword MEMBER clientKeepUserPassword)
    Q_PROPERTY(bool clientKeepUserLogin MEMBER clientKeepUserLogin)
    Q_PROPERTY(int userSessionLength MEMBER userSessionLength)
    Q_PROPERTY(QString clientConnectionRoaming MEMBER clientConnectionRoaming)
    Q_PROPERTY(QString clientConnectionReconnect MEMBER clientConnectionReconnect)
    Q_PROPERTY(int clientBackgroundResourceListRefreshPeriod MEMBER
                   clientBackgroundResourceListRefreshPeriod)
    Q_PROPERTY(QString clientRefreshResourceListEveryTimeAtAResourceLaunch MEMBER
                   clientRefreshResourceListEveryTimeAtAResourceLaunch)
    Q_PROPERTY(int clientReconnectionAttempts MEMBER clientReconnectionAttempts)
    Q_PROPERTY(int clientAllowServerAddressChange MEMBER clientAllowServerAddressChange)
    Q_PROPERTY(QString farmName MEMBER farmName)
    Q_PROPERTY(QString clientUseSelvarineViewerForRdpConnection MEMBER
                   clientUseSelvarineViewerForRdpConnection)
    Q_PROPERTY(bool clientUsePasswordWorkplaceAccess MEMBER clientUsePasswordWorkplaceAccess)
    Q_PROPERTY(bool clientUsePinWorkplaceAccess MEMBER clientUsePinWorkplaceAccess)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_3_1_auth_settings &other) const
    {
        // Inequality negates this same call, so a change of comparison has to be made only in the
        // base class.
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_3_1_auth_settings &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override
    {
        // Eleven of the thirteen properties are listed; the two left out are
        // clientKeepUserPassword and clientKeepUserLogin. These are plain strings which the
        // compiler does not check against the properties, so renaming a field means changing its
        // entry here too.
        return {QStringLiteral("userSessionLength"),
                QStringLiteral("clientConnectionRoaming"),
                QStringLiteral("clientConnectionReconnect"),
                QStringLiteral("clientBackgroundResourceListRefreshPeriod"),
                QStringLiteral("clientRefreshResourceListEveryTimeAtAResourceLaunch"),
                QStringLiteral("clientReconnectionAttempts"),
                QStringLiteral("clientAllowServerAddressChange"),
                QStringLiteral("farmName"),
                QStringLiteral("clientUseSelvarineViewerForRdpConnection"),
                QStringLiteral("clientUsePasswordWorkplaceAccess"),
                QStringLiteral("clientUsePinWorkplaceAccess")};
    }

    // Both keep flags start as true, so a default-constructed object permits keeping login and
    // password until the broker's values are stored.
    bool clientKeepUserPassword = true;
    bool clientKeepUserLogin = true;
    int userSessionLength = 14400;
    // The text "-1", unlike the int -1 used for clientReconnectionAttempts below; comparing it
    // with a number needs a conversion first.
    QString clientConnectionRoaming = QStringLiteral("-1");
    QString clientConnectionReconnect = QStringLiteral("-1");
    int clientBackgroundResourceListRefreshPeriod = -1;
    // Textual too: a test for an empty string would treat this "0" as set.
    QString clientRefreshResourceListEveryTimeAtAResourceLaunch = QStringLiteral("0");
    int clientReconnectionAttempts = -1;
    int clientAllowServerAddressChange = -1;
    QString farmName;
    // Like farmName, has no initialiser and starts as a null string, so "nothing given" can be
    // told from a text such as "0".
    QString clientUseSelvarineViewerForRdpConnection;
    // The workplace access flags start as true, so access by password and by PIN is refused only
    // by an explicit false.
    bool clientUsePasswordWorkplaceAccess = true;
    bool clientUsePinWorkplaceAccess = true;
};
Q_DECLARE_METATYPE(SelvarineRestApi_4_3_1_auth_settings)

#endif // SELVARINERESTAPI_4_3_1_AUTH_SETTINGS_H
