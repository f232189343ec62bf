/*
 * Classifies a connection before its full information is there, by handing the protocol and, where
 * it matters, the provider type to shared checks in SelvarineRestApi. The connection information
 * uses the same checks with its transport name, so both stages follow one set of rules.
 */
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"

#include "selvarinerestapi.h"

QStringList SelvarineRestApi_4_1_0_preconnectionInfo::optionalProperties() const
{
    // "provider_type" may be absent, so the checks below can receive an empty string for it.
    return {QStringLiteral("retryable"),     QStringLiteral("suid"),
            QStringLiteral("uizr"),          QStringLiteral("proxy_use"),
            QStringLiteral("provider_type"), QStringLiteral("connection_info"),
            QStringLiteral("ticket")};
}

bool SelvarineRestApi_4_1_0_preconnectionInfo::isTypeRDP() const
{
    return SelvarineRestApi::isTypeRDP(protocol);
}

bool SelvarineRestApi_4_1_0_preconnectionInfo::isTypeRDS() const
{
    // Unlike the RDP and terminal checks, this one needs the provider type as well as the
    // protocol.
    return SelvarineRestApi::isTypeRDS(protocol, provider_type);
}

bool SelvarineRestApi_4_1_0_preconnectionInfo::isTypeZOLT() const
{
    return SelvarineRestApi::isTypeZOLT(protocol, provider_type);
}

bool SelvarineRestApi_4_1_0_preconnectionInfo::isTypeTerminal() const
{
    return SelvarineRestApi::isTypeTerminal(protocol);
}

bool SelvarineRestApi_4_1_0_preconnectionInfo::isProviderTypeAllowed() const
{
    return SelvarineRestApi::isProviderTypeAllowed(protocol, provider_type);
}
