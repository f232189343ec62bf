/*
 * Holds one token as a JSON gadget whose two comparison operators both rest on
 * isPropertiesEqual(), so they stay exact opposites. A new field needs its own Q_PROPERTY line to
 * be visible through the meta-object.
 */
#ifndef SLVNAPI_RECONNECT_REQUEST_H
#define SLVNAPI_RECONNECT_REQUEST_H

#include "jsongadget.h"

#include <QString>

// The body of a reconnect request: the reconnect token to exchange.
class SLVNAPI_reconnect_request : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString token MEMBER token)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SLVNAPI_reconnect_request &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SLVNAPI_reconnect_request &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString token;
};
Q_DECLARE_METATYPE(SLVNAPI_reconnect_request)

#endif // SLVNAPI_RECONNECT_REQUEST_H
