#ifndef SLVNAPI_MACHINE_STATE_REQUEST_H
#define SLVNAPI_MACHINE_STATE_REQUEST_H

#include "jsongadget.h"

#include <QString>

// The body of a machine state request: the action the machine is to perform.
class SLVNAPI_machine_state_request : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString action MEMBER action)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SLVNAPI_machine_state_request &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SLVNAPI_machine_state_request &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString action;
};
Q_DECLARE_METATYPE(SLVNAPI_machine_state_request)

#endif // SLVNAPI_MACHINE_STATE_REQUEST_H
