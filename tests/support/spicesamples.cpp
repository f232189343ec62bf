/*
 * Builds a connection record from fixed literals and three arguments, so that equal arguments give
 * equal data on every call.
 */
#include "spicesamples.h"

SelvarineRestApi_4_0_0_connectionInfo spiceConnectionInfo(const QString &transport,
                                                          const QString &connectionPassword,
                                                          const QString &reconnectToken)
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.transport = transport;
    info.host = QStringLiteral("10.0.0.7");
    info.port = QStringLiteral("5900");
    info.reconnectToken = reconnectToken;
    info.transportParams.connectionPassword = connectionPassword;
    info.transportParams.tlsPort = 5901;
    info.transportParams.hostSubject = QStringLiteral("CN=spice.example");
    info.transportParams.serverCertificate = QStringLiteral("MIIBspice");
    info.transportParams.domain = QStringLiteral("CORP");
    info.transportParams.udp_port = 5902;
    // The channels are appended in this order, and the second value of each pair becomes
    // voka_priority. Both pairs need the same type, or the braced list could not be deduced;
    // output that lists the channels depends on their order.
    for (const auto &channel :
         {qMakePair(QStringLiteral("display"), 1), qMakePair(QStringLiteral("usb"), 3)}) {
        SelvarineRestApi_voka_channel voka;
        voka.channel_name = channel.first;
        voka.voka_priority = channel.second;
        info.transportParams.voka_channels.append(voka);
    }
    return info;
}
