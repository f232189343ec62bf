#include "selvarinerestapi_4_0_0_connectioninfo.h"

#include "selvarinerestapi.h"

#include <QDate>
#include <QTime>

QStringList SelvarineRestApi_4_0_0_connectionInfo::optionalProperties() const
{
    return QStringList{QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("proxy"),
                       QStringLiteral("ticket"), QStringLiteral("proxy_expired_at")}
           + SelvarineRestApi_6_1_0_connectionInfoBase::optionalProperties();
}

bool SelvarineRestApi_4_0_0_connectionInfo::isVdiProxyNeeded() const
{
    switch (SelvarineRestApi::transportToFeature(transport)) {
    case SelvarineRestApi::WSTRDPTransport:
    case SelvarineRestApi::RDSWSTRDPTransport:
    case SelvarineRestApi::ZOLTWSTRDPTransport:
        return true;
    case SelvarineRestApi::TerminalTransport:
        return !proxy.isEmpty();
    default:
        return false;
    }
}

bool SelvarineRestApi_4_0_0_connectionInfo::isTypeRDP() const
{
    return SelvarineRestApi::isTypeRDP(transport);
}

bool SelvarineRestApi_4_0_0_connectionInfo::isTypeRDS() const
{
    return SelvarineRestApi::isTypeRDS(transport, transportParams.provider_type);
}

bool SelvarineRestApi_4_0_0_connectionInfo::isTypeZOLT() const
{
    return SelvarineRestApi::isTypeZOLT(transport, transportParams.provider_type);
}

bool SelvarineRestApi_4_0_0_connectionInfo::isTypeTerminal() const
{
    return SelvarineRestApi::isTypeTerminal(transport);
}

bool SelvarineRestApi_4_0_0_connectionInfo::isProviderTypeAllowed() const
{
    return SelvarineRestApi::isProviderTypeAllowed(transport, transportParams.provider_type);
}

QDateTime SelvarineRestApi_4_0_0_connectionInfo::getProxyExpiredAt() const
{
    // yyyy-MM-ddTHH:mm:ss.zzzZ, matched character by character first: Qt's date parser would
    // also take a sign in place of a digit ("+025", "+1"). Date and time are then read apart and
    // joined as UTC, so that the clock fields are taken as they are even when they fall into a
    // local daylight-saving gap.
    static const char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    const QString &text = proxy_expired_at;
    if (text.size() != int(sizeof(shape)) - 1)
        return QDateTime();
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        const bool matches = shape[i] == 'd' ? c >= '0' && c <= '9' : c == ushort(shape[i]);
        if (!matches)
            return QDateTime();
    }
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}
