/*
 * Holds the two payloads of a login that asks for a one-time code: the reply that demands it and
 * the request that answers it. Each field has its own Q_PROPERTY line, which makes it reachable by
 * name through the meta-object.
 */
#ifndef SLVNAPI_LOGIN_RESPONSE_NEED_2FA_H
#define SLVNAPI_LOGIN_RESPONSE_NEED_2FA_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// The broker's demand for a second factor; "state" goes back with the one-time code.
class SLVNAPI_login_response_need_2fa : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString result MEMBER result)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(QString state MEMBER state)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("detail")}; }

    QString result;
    // The one field named in optionalProperties(); result and state are not listed there.
    QString detail;
    QString state;
};

Q_DECLARE_METATYPE(SLVNAPI_login_response_need_2fa)

// Body of the second-factor request.
class SLVNAPI_login_2fa_request : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QString otp MEMBER otp)
    Q_PROPERTY(QString auth MEMBER auth)
    Q_PROPERTY(QString state MEMBER state)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString username;
    QString otp;
    QString auth;
    QString state;
};

Q_DECLARE_METATYPE(SLVNAPI_login_2fa_request)

#endif // SLVNAPI_LOGIN_RESPONSE_NEED_2FA_H
