/*
 * Builds the connection information from small gadgets, each with its own properties, comparison
 * and list of optional names. The final class holds them by value, which is why the agent, SSA,
 * transport and user types are defined before it and the other types are included. The converter
 * macros at its end name the nested gadget types. Because the parts are values and not pointers, a
 * block the broker left out is never null; it shows only through its default contents.
 */
#ifndef SELVARINERESTAPI_6_1_0_CONNECTIONINFOBASE_H
#define SELVARINERESTAPI_6_1_0_CONNECTIONINFOBASE_H

#include "jsongadget.h"
#include "payloadconverters.h"
#include "selvarinerestapi_2_0_0_workplace.h"
#include "selvarinerestapi_3_3_auth.h"
#include "selvarinerestapi_4_3_0_policies.h"

#include <QList>
#include <QString>
#include <QStringList>

// The workplace's session agent for single sign-on; an empty proxy means a direct request.
class SelvarineRestApi_4_3_0_agent : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString api MEMBER api)
    Q_PROPERTY(QString proxy MEMBER proxy)
    Q_PROPERTY(int timeout MEMBER timeout)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_3_0_agent &other) const
    {
        // Each gadget here compares through the base class, and its != negates the same call.
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_3_0_agent &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override;

    QString api;
    QString proxy;
    // Starts at 60, whereas the SSA gadget below starts at 5. The two are independent, so a change
    // to one does not affect the other.
    int timeout = 60;
};

// Makes the type usable in QVariant. The macro has to stand outside any namespace and after the
// complete class.
Q_DECLARE_METATYPE(SelvarineRestApi_4_3_0_agent)

// The session agent's data for the SSA request.
class SelvarineRestApi_5_0_0_ssa : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString api MEMBER api)
    Q_PROPERTY(QString proxy MEMBER proxy)
    Q_PROPERTY(QString data MEMBER data)
    Q_PROPERTY(int timeout MEMBER timeout)
    Q_PROPERTY(QString transport_token MEMBER transport_token)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_5_0_0_ssa &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_5_0_0_ssa &other) const
    {
        return !isPropertiesEqual(&other);
    }
    // All five properties are optional, so an object without an api is a valid result; check api
    // before building a request from it.
    QStringList optionalProperties() const override;

    QString api;
    QString proxy;
    QString data;
    int timeout = 5;
    // A null string until set, which is also how an absent token looks.
    QString transport_token;
};

Q_DECLARE_METATYPE(SelvarineRestApi_5_0_0_ssa)

// The transport a connection runs through.
class SelvarineRestApi_6_1_0_transport_data : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString uuid MEMBER uuid)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString data_type MEMBER data_type)
    Q_PROPERTY(QString comments MEMBER comments)
    Q_PROPERTY(bool nets_positive MEMBER nets_positive)
    Q_PROPERTY(QString allowed_oss MEMBER allowed_oss)

public:
    // optionalProperties() leaves uuid, name and data_type required, unlike the agent, SSA and
    // user gadgets, where every property may be absent.
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_6_1_0_transport_data &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_6_1_0_transport_data &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override;

    // The same transport in the shape of the workplace list.
    SelvarineRestApi_2_0_0_transport toTransport() const;

    QString uuid;
    QString name;
    // Called type in the workplace list's transport; toTransport() does the renaming.
    QString data_type;
    QString comments;
    // The initialiser matters: a bool without one would hold an indeterminate value, whereas a
    // QString starts as null by itself.
    bool nets_positive = false;
    QString allowed_oss;
};

Q_DECLARE_METATYPE(SelvarineRestApi_6_1_0_transport_data)

// The user a connection belongs to.
class SelvarineRestApi_6_1_0_user : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString real_name MEMBER real_name)
    Q_PROPERTY(QString state MEMBER state)
    Q_PROPERTY(bool is_meta MEMBER is_meta)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_6_1_0_user &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_6_1_0_user &other) const
    {
        return !isPropertiesEqual(&other);
    }
    // Every property is optional, so name can be empty even when a user block was sent.
    QStringList optionalProperties() const override;

    QString name;
    QString real_name;
    QString state;
    // An absent flag and an explicit false cannot be told apart afterwards.
    bool is_meta = false;
};

Q_DECLARE_METATYPE(SelvarineRestApi_6_1_0_user)

// What the connection information and the pre-connection information have in common: policies,
// agents, session identifiers, the workplace, the authenticator, the transport and the user.
class SelvarineRestApi_6_1_0_connectionInfoBase : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QList<SelvarineRestApi_4_3_0_policies> policies MEMBER policies)
    Q_PROPERTY(SelvarineRestApi_4_3_0_agent agent MEMBER agent)
    Q_PROPERTY(SelvarineRestApi_5_0_0_ssa ssa MEMBER ssa)
    Q_PROPERTY(QString suid MEMBER suid)
    Q_PROPERTY(QString uizr MEMBER uizr)
    Q_PROPERTY(SelvarineRestApi_2_0_0_workplace service MEMBER service)
    Q_PROPERTY(QString reconnectToken MEMBER reconnectToken)
    Q_PROPERTY(SelvarineRestApi_3_3_auth auth MEMBER auth)
    Q_PROPERTY(SelvarineRestApi_6_1_0_transport_data transport_data MEMBER transport_data)
    Q_PROPERTY(SelvarineRestApi_6_1_0_user user MEMBER user)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_6_1_0_connectionInfoBase &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_6_1_0_connectionInfoBase &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override;

    // Search this with SelvarineRestApi_4_3_0_policies::find(), which supplies the default for a
    // type that is not in the list. Keep the received order, since the first of two equal types
    // decides.
    QList<SelvarineRestApi_4_3_0_policies> policies;
    // agent and ssa are separate blocks with their own api, proxy and timeout; filling one says
    // nothing about the other.
    SelvarineRestApi_4_3_0_agent agent;
    SelvarineRestApi_5_0_0_ssa ssa;
    QString suid;
    QString uizr;
    SelvarineRestApi_2_0_0_workplace service;
    QString reconnectToken;
    SelvarineRestApi_3_3_auth auth;
    // Use toTransport() on this where code expects the transport type of the workplace list.
    SelvarineRestApi_6_1_0_transport_data transport_data;
    SelvarineRestApi_6_1_0_user user;

private:
    // One converter line for each nested gadget type among the properties, with the list form for
    // policies, which is a QList. A new nested type needs its own line as well as its Q_PROPERTY.
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_4_3_0_policies)
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_4_3_0_agent)
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_5_0_0_ssa)
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_2_0_0_workplace)
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_3_3_auth)
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_6_1_0_transport_data)
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_6_1_0_user)
};

Q_DECLARE_METATYPE(SelvarineRestApi_6_1_0_connectionInfoBase)

#endif // SELVARINERESTAPI_6_1_0_CONNECTIONINFOBASE_H
