/*
 * Holds the bodies of the login exchange as value types: text credentials go out, a token with a
 * result comes back. Each public member is exposed through a Q_PROPERTY of the same name, so
 * renaming one side means renaming the other.
 */
#ifndef SELVARINERESTAPI_2_0_0_AUTH_LOGIN_RESPONSE_H
#define SELVARINERESTAPI_2_0_0_AUTH_LOGIN_RESPONSE_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// Body of the first login request.
class SelvarineRestApi_2_0_0_auth_login_request : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString auth MEMBER auth)
    Q_PROPERTY(QString password MEMBER password)
    Q_PROPERTY(QString username MEMBER username)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString auth;
    QString password;
    QString username;
};

Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_auth_login_request)

// A login reply that opened a session.
class SelvarineRestApi_2_0_0_auth_login_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString token MEMBER token)
    Q_PROPERTY(QString result MEMBER result)
    Q_PROPERTY(QString suid MEMBER suid)

public:
    // Only "suid" is declared optional, so a reply lacking "token" or "result" does not fit this
    // type.
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("suid")}; }

    QString token;
    QString result;
    QString suid;
};

Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_auth_login_response)

#endif // SELVARINERESTAPI_2_0_0_AUTH_LOGIN_RESPONSE_H
