/*
 * Stores three descriptive strings and compares them as a unit through the base class. It does not
 * override optionalProperties(), so none of them is marked as one the broker may omit.
 */
#ifndef SLVNAPI_DISCOVER_INFO_RESPONSE_H
#define SLVNAPI_DISCOVER_INFO_RESPONSE_H

#include "jsongadget.h"

#include <QString>

// The broker's facts about itself: host name, portal name and address.
class SLVNAPI_discover_info_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString fqdn MEMBER fqdn)
    Q_PROPERTY(QString portal_name MEMBER portal_name)
    Q_PROPERTY(QString ip_address MEMBER ip_address)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SLVNAPI_discover_info_response &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SLVNAPI_discover_info_response &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString fqdn;
    QString portal_name;
    // Kept as text without any check of its form; code that needs an address must parse it.
    QString ip_address;
};
Q_DECLARE_METATYPE(SLVNAPI_discover_info_response)

#endif // SLVNAPI_DISCOVER_INFO_RESPONSE_H
