#ifndef SELVARINERESTAPI_5_0_0_AGENT_SSA_H
#define SELVARINERESTAPI_5_0_0_AGENT_SSA_H

#include "jsongadget.h"

#include <QString>

// Body of the SSA request to a workplace's session agent. "password" is a secret.
class SelvarineRestApi_5_0_0_agent_SSA : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QString password MEMBER password)
    Q_PROPERTY(QString domain MEMBER domain)
    Q_PROPERTY(QString server_id MEMBER server_id)
    Q_PROPERTY(QString data MEMBER data)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString username;
    QString password;
    QString domain;
    QString server_id;
    QString data;
};

Q_DECLARE_METATYPE(SelvarineRestApi_5_0_0_agent_SSA)

// The agent's answer to an accepted SSA request.
class SSA_cookie : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString cookie MEMBER cookie)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString cookie;
};

Q_DECLARE_METATYPE(SSA_cookie)

// The agent's answer to a refused SSA request.
class SSA_detail : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString detail MEMBER detail)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString detail;
};

Q_DECLARE_METATYPE(SSA_detail)

#endif // SELVARINERESTAPI_5_0_0_AGENT_SSA_H
