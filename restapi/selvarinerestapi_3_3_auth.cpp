/*
 * Lists the keys that may be missing from an authenticator and from its nested metadata, spelled
 * exactly as the Q_PROPERTY names.
 */
#include "selvarinerestapi_3_3_auth.h"

QStringList SelvarineRestApi_4_1_0_authMeta::optionalProperties() const
{
    // Names every property of the type, so an empty metadata object is acceptable.
    return {QStringLiteral("type"),
            QStringLiteral("webAuth"),
            QStringLiteral("redirectUri"),
            QStringLiteral("pkinit_support"),
            QStringLiteral("pkinit_login"),
            QStringLiteral("pkinit_finalize"),
            QStringLiteral("pkinit_raw"),
            QStringLiteral("client_callback"),
            QStringLiteral("kerberos_support"),
            QStringLiteral("use_otp"),
            QStringLiteral("multi_step")};
}

QStringList SelvarineRestApi_3_3_auth::optionalProperties() const
{
    // Leaves "authId", "auth", "authSmallName" and "type" required.
    return {QStringLiteral("authUuid"), QStringLiteral("authMeta"), QStringLiteral("domain_name")};
}
