#ifndef SLVNAPI_MACHINE_STATE_RESPONSE_H
#define SLVNAPI_MACHINE_STATE_RESPONSE_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// The broker's answer to a machine state request: a status, a message for the user and, at
// times, how many seconds the machine is expected to take (-1: not said).
class SLVNAPI_machine_state_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(int timeout MEMBER timeout)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SLVNAPI_machine_state_response &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SLVNAPI_machine_state_response &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override { return {QStringLiteral("timeout")}; }

    QString status;
    QString message;
    int timeout = -1;
};
Q_DECLARE_METATYPE(SLVNAPI_machine_state_response)

#endif // SLVNAPI_MACHINE_STATE_RESPONSE_H
