/*
 * Wraps the version record, which the broker places under the key "result", so callers reach the
 * versions through that member. Equality of two wrappers is decided by the inherited property
 * comparison.
 */
#ifndef SELVARINERESTAPI_2_0_0_CLIENT_H
#define SELVARINERESTAPI_2_0_0_CLIENT_H

#include "jsongadget.h"
#include "payloadconverters.h"
#include "selvarinerestapi_2_0_0_client_info.h"

// The broker's answer to the client version request.
class SelvarineRestApi_2_0_0_client : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(SelvarineRestApi_2_0_0_client_info result MEMBER result)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_client &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_client &other) const
    {
        return !isPropertiesEqual(&other);
    }

    SelvarineRestApi_2_0_0_client_info result;

private:
    // Names the gadget type held in "result", so the two have to change together.
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_2_0_0_client_info)
};
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_client)

#endif // SELVARINERESTAPI_2_0_0_CLIENT_H
