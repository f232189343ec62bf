#ifndef SELVARINERESTAPI_4_0_0_ERROR_H
#define SELVARINERESTAPI_4_0_0_ERROR_H

#include "jsongadget.h"

#include <QString>

// The broker's error record, sent as the body of its 4xx and 5xx replies.
class SelvarineRestApi_4_0_0_error : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int status_code MEMBER status_code)
    Q_PROPERTY(QString detail MEMBER detail)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_0_0_error &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_0_0_error &other) const
    {
        return !isPropertiesEqual(&other);
    }

    int status_code = -1;
    QString detail;
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_0_0_error)

#endif // SELVARINERESTAPI_4_0_0_ERROR_H
