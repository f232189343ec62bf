/*
 * Lists, for each gadget of the connection information, the properties that may be absent, and
 * converts a transport to the older workplace shape. The strings must match the Q_PROPERTY names
 * in the header.
 */
#include "selvarinerestapi_6_1_0_connectioninfobase.h"

QStringList SelvarineRestApi_4_3_0_agent::optionalProperties() const
{
    // Covers every property of the agent, so an empty agent object is acceptable.
    return {QStringLiteral("api"), QStringLiteral("proxy"), QStringLiteral("timeout")};
}

QStringList SelvarineRestApi_5_0_0_ssa::optionalProperties() const
{
    return {QStringLiteral("api"), QStringLiteral("proxy"), QStringLiteral("data"),
            QStringLiteral("timeout"), QStringLiteral("transport_token")};
}

QStringList SelvarineRestApi_6_1_0_transport_data::optionalProperties() const
{
    // uuid, name and data_type are left out and so remain required; they are the same three that
    // toTransport() copies.
    return {QStringLiteral("comments"), QStringLiteral("nets_positive"),
            QStringLiteral("allowed_oss")};
}

SelvarineRestApi_2_0_0_transport SelvarineRestApi_6_1_0_transport_data::toTransport() const
{
    SelvarineRestApi_2_0_0_transport transport;
    // uuid becomes id and data_type becomes type. comments, nets_positive and allowed_oss are not
    // carried over, so the result cannot be turned back into the full object.
    transport.id = uuid;
    transport.name = name;
    transport.type = data_type;
    return transport;
}

QStringList SelvarineRestApi_6_1_0_user::optionalProperties() const
{
    return {QStringLiteral("name"), QStringLiteral("real_name"), QStringLiteral("state"),
            QStringLiteral("is_meta")};
}

QStringList SelvarineRestApi_6_1_0_connectionInfoBase::optionalProperties() const
{
    // Names all ten properties: any block may be missing, and callers must expect
    // default-constructed members.
    return {QStringLiteral("policies"),
            QStringLiteral("agent"),
            QStringLiteral("ssa"),
            QStringLiteral("suid"),
            QStringLiteral("uizr"),
            QStringLiteral("service"),
            QStringLiteral("reconnectToken"),
            QStringLiteral("auth"),
            QStringLiteral("transport_data"),
            QStringLiteral("user")};
}
