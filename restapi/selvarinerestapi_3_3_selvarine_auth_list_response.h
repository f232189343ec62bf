/*
 * Gives a bare JSON array a named home, because a gadget consists of named properties and an array
 * has no key of its own.
 */
#ifndef SELVARINERESTAPI_3_3_SELVARINE_AUTH_LIST_RESPONSE_H
#define SELVARINERESTAPI_3_3_SELVARINE_AUTH_LIST_RESPONSE_H

#include "jsongadget.h"
#include "payloadconverters.h"
#include "selvarinerestapi_3_3_auth.h"

#include <QList>
#include <QString>

// The authenticator list: the document is a bare JSON array of authenticators.
class SelvarineRestApi_3_3_selvarine_auth_list_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QList<SelvarineRestApi_3_3_auth> result MEMBER result)

public:
    // The returned name must match the property below: an array of two authenticators becomes two
    // elements of "result".
    SLVN_JSON_GADGET_METAOBJECT
    QString arrayProperty() const override { return QStringLiteral("result"); }

    QList<SelvarineRestApi_3_3_auth> result;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_3_3_auth)
};

Q_DECLARE_METATYPE(SelvarineRestApi_3_3_selvarine_auth_list_response)

#endif // SELVARINERESTAPI_3_3_SELVARINE_AUTH_LIST_RESPONSE_H
