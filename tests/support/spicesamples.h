#ifndef SPICESAMPLES_H
#define SPICESAMPLES_H

#include "selvarinerestapi_4_0_0_connectioninfo.h"

#include <QString>

// The connection information of the own SPICE viewer's golden files
// (tests/connect/viewers/golden/spice): host "10.0.0.7", port "5900", TLS port 5901, UDP port
// 5902, a host subject and certificate, the domain "CORP" and the VOKA channels "display" (1) and
// "usb" (3), with the given transport and secrets.
SelvarineRestApi_4_0_0_connectionInfo spiceConnectionInfo(const QString &transport,
                                                          const QString &connectionPassword,
                                                          const QString &reconnectToken);

#endif // SPICESAMPLES_H
