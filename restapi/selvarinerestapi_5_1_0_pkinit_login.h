#ifndef SELVARINERESTAPI_5_1_0_PKINIT_LOGIN_H
#define SELVARINERESTAPI_5_1_0_PKINIT_LOGIN_H

#include "jsongadget.h"

#include <QString>

// First PKINIT call: the certificate (Base64 of DER) and the user it belongs to.
class SelvarineRestApi_5_1_0_pkinit_login : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString certificate MEMBER certificate)
    Q_PROPERTY(QString username MEMBER username)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString certificate;
    QString username;
};

Q_DECLARE_METATYPE(SelvarineRestApi_5_1_0_pkinit_login)

// What the card must sign, and the KDC request that goes with it.
class SelvarineRestApi_5_1_0_pkinit_login_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString data_to_sign MEMBER data_to_sign)
    Q_PROPERTY(QString kdc_req MEMBER kdc_req)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString data_to_sign;
    QString kdc_req;
};

Q_DECLARE_METATYPE(SelvarineRestApi_5_1_0_pkinit_login_response)

// Second PKINIT call: the signed authentication pack and the KDC request body.
class SelvarineRestApi_5_1_0_pkinit_finalize : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString signed_authpack MEMBER signed_authpack)
    Q_PROPERTY(QString kdc_req_body MEMBER kdc_req_body)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString signed_authpack;
    QString kdc_req_body;
};

Q_DECLARE_METATYPE(SelvarineRestApi_5_1_0_pkinit_finalize)

// The broker's answer to the signed pack: the ticket.
class SelvarineRestApi_5_1_0_pkinit_finalize_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString response MEMBER response)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString response;
};

Q_DECLARE_METATYPE(SelvarineRestApi_5_1_0_pkinit_finalize_response)

#endif // SELVARINERESTAPI_5_1_0_PKINIT_LOGIN_H
