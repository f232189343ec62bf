/*
 * Unwraps a workplace list that arrives as an object, with the elements under "result" and an
 * optional "date" beside them.
 */
#ifndef SELVARINERESTAPI_2_0_0_CONNECTION_RESPONSE_H
#define SELVARINERESTAPI_2_0_0_CONNECTION_RESPONSE_H

#include "jsongadget.h"
#include "payloadconverters.h"
#include "selvarinerestapi_2_0_0_workplace.h"

#include <QList>
#include <QStringList>

// The workplace list of brokers before 4.3: an object wrapping the list.
class SelvarineRestApi_2_0_0_connection_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QList<SelvarineRestApi_2_0_0_workplace> result MEMBER result)
    Q_PROPERTY(int date MEMBER date)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("date")}; }

    QList<SelvarineRestApi_2_0_0_workplace> result;
    // Starts at 0, so a 0 here does not tell whether the broker sent the key.
    int date = 0;

private:
    // Takes the element type, not the QList type.
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_2_0_0_workplace)
};

Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_connection_response)

#endif // SELVARINERESTAPI_2_0_0_CONNECTION_RESPONSE_H
