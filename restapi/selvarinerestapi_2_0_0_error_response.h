/*
 * Describes a failed legacy call, where "result" and "error" are expected and the remaining keys
 * may be missing.
 */
#ifndef SELVARINERESTAPI_2_0_0_ERROR_RESPONSE_H
#define SELVARINERESTAPI_2_0_0_ERROR_RESPONSE_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// The legacy error answer: a "result" other than "ok" together with an "error" text.
class SelvarineRestApi_2_0_0_error_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString retryable MEMBER retryable)
    Q_PROPERTY(QString result MEMBER result)
    Q_PROPERTY(QString error MEMBER error)
    Q_PROPERTY(QString detail MEMBER detail)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        return {QStringLiteral("retryable"), QStringLiteral("detail")};
    }

    // Text rather than a bool, so testing it means comparing strings; it is empty when nothing was
    // stored.
    QString retryable;
    QString result;
    QString error;
    QString detail;
};

Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_error_response)

#endif // SELVARINERESTAPI_2_0_0_ERROR_RESPONSE_H
