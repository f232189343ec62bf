/*
 * Carries version and download details as plain text and compares two such records through the
 * inherited property comparison. No key is declared optional here.
 */
#ifndef SELVARINERESTAPI_2_0_0_CLIENT_INFO_H
#define SELVARINERESTAPI_2_0_0_CLIENT_INFO_H

#include "jsongadget.h"

#include <QString>

// The client versions a broker knows of and where a newer client can be downloaded.
class SelvarineRestApi_2_0_0_client_info : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString downloadUrl MEMBER downloadUrl)
    Q_PROPERTY(QString availableVersion MEMBER availableVersion)
    Q_PROPERTY(QString requiredVersion MEMBER requiredVersion)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_client_info &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_client_info &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString downloadUrl;
    // Text, so ordering by plain string comparison misleads: "10.0" sorts before "9.0" because '1'
    // comes before '9'.
    QString availableVersion;
    QString requiredVersion;
};
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_client_info)

#endif // SELVARINERESTAPI_2_0_0_CLIENT_INFO_H
