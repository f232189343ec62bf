/*
 * Models the pre-connection answer as a Qt gadget: Q_PROPERTY exposes each field to the
 * meta-object system under the field's own name. The larger part of the answer is held by value in
 * connection_info, so a copy of this object carries the nested agents, workplace, transport and
 * user with it. The type predicates are const and are meant to be asked once the object is filled.
 */
#ifndef SELVARINERESTAPI_4_1_0_PRECONNECTIONINFO_H
#define SELVARINERESTAPI_4_1_0_PRECONNECTIONINFO_H

#include "jsongadget.h"
#include "payloadconverters.h"
#include "selvarinerestapi_6_1_0_connectioninfobase.h"

#include <QString>
#include <QStringList>

// The pre-connection information of an enabled ticket: the protocol the connection will use,
// the session identifiers, and whether the client should ask again later.
class SelvarineRestApi_4_1_0_preconnectionInfo : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(bool retryable MEMBER retryable)
    Q_PROPERTY(QString protocol MEMBER protocol)
    Q_PROPERTY(QString suid MEMBER suid)
    Q_PROPERTY(QString uizr MEMBER uizr)
    Q_PROPERTY(bool proxy_use MEMBER proxy_use)
    Q_PROPERTY(QString provider_type MEMBER provider_type)
    Q_PROPERTY(SelvarineRestApi_6_1_0_connectionInfoBase connection_info MEMBER connection_info)
    Q_PROPERTY(QString ticket MEMBER ticket)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_1_0_preconnectionInfo &other) const
    {
        // Both operators rest on the same base class call, one negated, so they cannot disagree.
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_1_0_preconnectionInfo &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override;

    bool isTypeRDP() const;
    bool isTypeRDS() const;
    bool isTypeZOLT() const;
    bool isTypeTerminal() const;
    bool isProviderTypeAllowed() const;

    bool retryable = false;
    QString protocol;
    // connection_info has its own suid and uizr; nothing in this class keeps the two pairs in
    // step.
    QString suid;
    QString uizr;
    bool proxy_use = false;
    QString provider_type;
    SelvarineRestApi_6_1_0_connectionInfoBase connection_info;
    QString ticket;

private:
    // Names the same type as the connection_info property; change both together.
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_6_1_0_connectionInfoBase)
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_1_0_preconnectionInfo)

#endif // SELVARINERESTAPI_4_1_0_PRECONNECTIONINFO_H
