#ifndef SLVNAPI_RECONNECT_RESPONSE_H
#define SLVNAPI_RECONNECT_RESPONSE_H

#include "jsongadget.h"

#include <QString>

// The broker's answer to a reconnect request: the next reconnect token and a fresh proxy.
class SLVNAPI_reconnect_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString reconnectToken MEMBER reconnectToken)
    Q_PROPERTY(QString proxy MEMBER proxy)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SLVNAPI_reconnect_response &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SLVNAPI_reconnect_response &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString reconnectToken;
    QString proxy;
};
Q_DECLARE_METATYPE(SLVNAPI_reconnect_response)

#endif // SLVNAPI_RECONNECT_RESPONSE_H
