#ifndef SELVARINERESTAPI_4_0_0_CONNECTIONINFO_H
#define SELVARINERESTAPI_4_0_0_CONNECTIONINFO_H

#include "payloadconverters.h"
#include "selvarinerestapi_4_0_0_transportparams.h"
#include "selvarinerestapi_6_1_0_connectioninfobase.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The connection information of an enabled ticket: where the viewer connects, through which
// proxy, with which transport parameters. The connection flow keeps a copy and hands copies to
// the viewers.
class SelvarineRestApi_4_0_0_connectionInfo : public SelvarineRestApi_6_1_0_connectionInfoBase
{
    Q_GADGET
    Q_PROPERTY(QString host MEMBER host)
    Q_PROPERTY(QString port MEMBER port)
    Q_PROPERTY(QString proxy MEMBER proxy)
    Q_PROPERTY(QString proxy_expired_at MEMBER proxy_expired_at)
    Q_PROPERTY(QString transport MEMBER transport)
    Q_PROPERTY(SelvarineRestApi_4_0_0_transportParams transportParams MEMBER transportParams)
    Q_PROPERTY(QString ticket MEMBER ticket)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_0_0_connectionInfo &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_0_0_connectionInfo &other) const
    {
        return !isPropertiesEqual(&other);
    }
    QStringList optionalProperties() const override;

    // The connection runs through the local WebSocket proxy program.
    bool isVdiProxyNeeded() const;
    bool isTypeRDP() const;
    bool isTypeRDS() const;
    bool isTypeZOLT() const;
    bool isTypeTerminal() const;
    bool isProviderTypeAllowed() const;
    // In UTC; invalid when the broker sent no expiry or one not in the broker's format.
    QDateTime getProxyExpiredAt() const;

    QString host;
    QString port;
    QString proxy;
    QString proxy_expired_at;
    QString transport;
    SelvarineRestApi_4_0_0_transportParams transportParams;
    QString ticket;

private:
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_4_0_0_transportParams)
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_0_0_connectionInfo)

#endif // SELVARINERESTAPI_4_0_0_CONNECTIONINFO_H
