/*
 * Describes an authenticator and, nested in it, the details that particular login methods need.
 * The metadata type is declared first because the authenticator holds it by value. Both are
 * copyable value types that compare through the inherited property comparison and declare their
 * omittable keys in optionalProperties. Since the metadata as a whole is optional too, its initial
 * values stand for an authenticator without special needs.
 */
#ifndef SELVARINERESTAPI_3_3_AUTH_H
#define SELVARINERESTAPI_3_3_AUTH_H

#include "jsongadget.h"
#include "payloadconverters.h"

#include <QString>
#include <QStringList>

// What an authenticator needs beyond its name: web and PKINIT addresses, Kerberos, one-time
// code and multi-step flags. "pkinit_support" is text, not a flag.
class SelvarineRestApi_4_1_0_authMeta : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString webAuth MEMBER webAuth)
    Q_PROPERTY(QString redirectUri MEMBER redirectUri)
    Q_PROPERTY(QString pkinit_support MEMBER pkinit_support)
    Q_PROPERTY(QString pkinit_login MEMBER pkinit_login)
    Q_PROPERTY(QString pkinit_finalize MEMBER pkinit_finalize)
    Q_PROPERTY(QString pkinit_raw MEMBER pkinit_raw)
    Q_PROPERTY(QString client_callback MEMBER client_callback)
    Q_PROPERTY(bool kerberos_support MEMBER kerberos_support)
    Q_PROPERTY(bool use_otp MEMBER use_otp)
    Q_PROPERTY(bool multi_step MEMBER multi_step)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_1_0_authMeta &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_1_0_authMeta &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override;

    // Separate from the authenticator's own "type" and optional, whereas that one is required.
    QString type;
    QString webAuth;
    QString redirectUri;
    QString pkinit_support;
    QString pkinit_login;
    QString pkinit_finalize;
    QString pkinit_raw;
    QString client_callback;
    // This flag and the two after it start as false, so a missing key reads as the feature not
    // being asked for.
    bool kerberos_support = false;
    bool use_otp = false;
    bool multi_step = false;
};

// Placed ahead of the authenticator class, which uses this type for its "authMeta" property.
Q_DECLARE_METATYPE(SelvarineRestApi_4_1_0_authMeta)

// One authenticator of the broker: an element of the authenticator list and the "auth" of a
// connection.
class SelvarineRestApi_3_3_auth : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int authId MEMBER authId)
    Q_PROPERTY(QString auth MEMBER auth)
    Q_PROPERTY(QString authSmallName MEMBER authSmallName)
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString authUuid MEMBER authUuid)
    Q_PROPERTY(SelvarineRestApi_4_1_0_authMeta authMeta MEMBER authMeta)
    Q_PROPERTY(QString domain_name MEMBER domain_name)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_3_3_auth &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_3_3_auth &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override;

    // Required, unlike "authUuid", so this is the identifier that can be relied on to be in the
    // reply.
    int authId = 0;
    QString auth;
    QString authSmallName;
    QString type;
    QString authUuid;
    // Held by value, so it exists even when the broker sent no metadata; it then has empty texts
    // and false flags, and reading it needs no null check.
    SelvarineRestApi_4_1_0_authMeta authMeta;
    QString domain_name;

private:
    // Follows the type of "authMeta"; the other properties are plain Qt or built-in types and need
    // no line here.
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_4_1_0_authMeta)
};

Q_DECLARE_METATYPE(SelvarineRestApi_3_3_auth)

#endif // SELVARINERESTAPI_3_3_AUTH_H
