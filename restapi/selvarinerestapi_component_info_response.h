/*
 * Holds the single optional field of the answer, so an answer without it is still valid. A null
 * ticket is thus an ordinary outcome and not a sign of failure.
 */
#ifndef SELVARINERESTAPI_COMPONENT_INFO_RESPONSE_H
#define SELVARINERESTAPI_COMPONENT_INFO_RESPONSE_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// The broker's answer to the component report: at times a replacement ticket, often nothing.
class SelvarineRestApi_component_info_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString ticket MEMBER ticket)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_component_info_response &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_component_info_response &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override { return {QStringLiteral("ticket")}; }

    // Test for an empty string before replacing the ticket in use, or a valid one would be lost.
    QString ticket;
};
Q_DECLARE_METATYPE(SelvarineRestApi_component_info_response)

#endif // SELVARINERESTAPI_COMPONENT_INFO_RESPONSE_H
