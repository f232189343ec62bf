#ifndef SELVARINERESTAPI_4_1_0_WEBAUTH_H
#define SELVARINERESTAPI_4_1_0_WEBAUTH_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// The result of a web login, as the web view or the system browser hands it back.
class SelvarineRestApi_4_1_0_WebAuth : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QString token MEMBER token)
    Q_PROPERTY(QString expires_at MEMBER expires_at)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("expires_at")}; }

    QString username;
    QString token;
    QString expires_at;
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_1_0_WebAuth)

#endif // SELVARINERESTAPI_4_1_0_WEBAUTH_H
