#ifndef VIEWERFIXTURES_H
#define VIEWERFIXTURES_H

#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_3_0_policies.h"

#include <QList>
#include <QString>

class RemoteViewer;

// The values viewer tests start from, so that their golden files share one vocabulary:
// the server "3f2a9c1e-0b7d-4c55-9e21-6a1d2b3c4d5e" at "https://broker.example:8443", a
// connection to "10.0.0.5", port "3389", as "alice" of "CORP", and the session of the workplace
// "w1" ("Desk 1") over the transport "tr-1" ("RDP").
namespace ViewerFixtures {

QString serverId();
QString serverUrl();
// The secrets, each unique, and what they look like enciphered with the server id's key.
QString password();       // "pw-9f3e"
QString reconnectToken(); // "rt-51c7"
QString pin();            // "1234"
QString transportToken(); // "tt-6d0a"

// The connection information of `transport` on host "10.0.0.5", port "3389", with the
// reconnect token; its transport parameters have the user "alice", the password and the domain
// "CORP", and their defaults otherwise. No policies.
SelvarineRestApi_4_0_0_connectionInfo
connectionInfo(const QString &transport = QStringLiteral("RDPTransport"));
// Each of the 30 policy types once, with a value other than its default.
QList<SelvarineRestApi_4_3_0_policies> allPolicies();
// The same values in upper case between blanks (" DISABLED ").
QList<SelvarineRestApi_4_3_0_policies> mixedCasePolicies();
// The policy `type` with `value`.
SelvarineRestApi_4_3_0_policies policy(SelvarineRestApi_4_3_0_policies::Type type,
                                       const QString &value);

// Fills the session fields as the connection task does: ids "gusid-1" and "ursi-1", the server,
// the workplace "w1" named "Desk 1", the user "alice", the password, the transport "tr-1" named
// "RDP", the help URL "https://help.example/desk" and the server name "10.0.0.5".
void fillSession(RemoteViewer *viewer);

} // namespace ViewerFixtures

#endif // VIEWERFIXTURES_H
