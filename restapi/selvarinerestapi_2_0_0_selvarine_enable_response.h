/*
 * Describes the reply to enabling a transport: an outer object whose "result" is itself an object
 * with the ticket and scrambler. The inner type comes first because the outer one holds it by
 * value. Both compare through the inherited property comparison.
 */
#ifndef SELVARINERESTAPI_2_0_0_SELVARINE_ENABLE_RESPONSE_H
#define SELVARINERESTAPI_2_0_0_SELVARINE_ENABLE_RESPONSE_H

#include "jsongadget.h"
#include "payloadconverters.h"

#include <QString>

// The pair an enabled transport is reached by in every later step of a connection.
class SelvarineRestApi_2_0_0_ticket_scrambler : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString ticket MEMBER ticket)
    Q_PROPERTY(QString scrambler MEMBER scrambler)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_ticket_scrambler &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_ticket_scrambler &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString ticket;
    QString scrambler;
};

// Has to precede the outer class, which uses this type for a property.
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_ticket_scrambler)

// The legacy enable reply; "date" and "error" must be present but carry nothing the client uses.
class SelvarineRestApi_2_0_0_selvarine_enable_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int date MEMBER date)
    Q_PROPERTY(SelvarineRestApi_2_0_0_ticket_scrambler result MEMBER result)
    Q_PROPERTY(QString error MEMBER error)

public:
    // No optionalProperties override follows, which is what keeps all three keys required;
    // ignoring a value is not the same as allowing its key to be absent.
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_selvarine_enable_response &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_selvarine_enable_response &other) const
    {
        return !isPropertiesEqual(&other);
    }

    int date = 0;
    // The useful part of the reply; the pair is read as result.ticket and result.scrambler.
    SelvarineRestApi_2_0_0_ticket_scrambler result;
    QString error;

private:
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_2_0_0_ticket_scrambler)
};

Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_selvarine_enable_response)

#endif // SELVARINERESTAPI_2_0_0_SELVARINE_ENABLE_RESPONSE_H
