/*
 * Wraps a list of workplaces in a gadget. Since a bare array has no key to match, arrayProperty()
 * names the property that stands for the whole document.
 */
#ifndef SELVARINERESTAPI_4_3_SERVICELIST_RESPONSE_H
#define SELVARINERESTAPI_4_3_SERVICELIST_RESPONSE_H

#include "jsongadget.h"
#include "payloadconverters.h"
#include "selvarinerestapi_2_0_0_workplace.h"

#include <QList>
#include <QString>

// The workplace list of brokers from 4.3 on: the document is a bare JSON array.
class SelvarineRestApi_4_3_serviceList_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QList<SelvarineRestApi_2_0_0_workplace> result MEMBER result)

public:
    // The string must stay equal to the property name "result"; the compiler does not check it.
    SLVN_JSON_GADGET_METAOBJECT
    QString arrayProperty() const override { return QStringLiteral("result"); }

    // Empty until filled, so an empty list alone does not show whether an answer was read.
    QList<SelvarineRestApi_2_0_0_workplace> result;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_2_0_0_workplace)
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_3_serviceList_response)

#endif // SELVARINERESTAPI_4_3_SERVICELIST_RESPONSE_H
