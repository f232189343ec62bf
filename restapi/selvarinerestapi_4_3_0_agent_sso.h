/*
 * Carries the credentials for the agent request as plain text properties of a gadget. The class
 * adds no logic and does not override optionalProperties(), so no field is marked as optional
 * here.
 */
#ifndef SELVARINERESTAPI_4_3_0_AGENT_SSO_H
#define SELVARINERESTAPI_4_3_0_AGENT_SSO_H

#include "jsongadget.h"

#include <QString>

// Body of the single-sign-on request to a workplace's session agent. "password" and "pin" are
// secrets.
class SelvarineRestApi_4_3_0_agent_SSO : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QString password MEMBER password)
    Q_PROPERTY(QString domain MEMBER domain)
    Q_PROPERTY(QString server_id MEMBER server_id)
    Q_PROPERTY(QString pin MEMBER pin)
    Q_PROPERTY(QString client_timezone MEMBER client_timezone)
    Q_PROPERTY(QString kerberos_ticket MEMBER kerberos_ticket)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString username;
    // An ordinary QString: copies of the object share or duplicate the secret, and nothing here
    // wipes it on destruction.
    QString password;
    QString domain;
    QString server_id;
    QString pin;
    QString client_timezone;
    QString kerberos_ticket;
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_3_0_agent_SSO)

#endif // SELVARINERESTAPI_4_3_0_AGENT_SSO_H
