#ifndef TCPSOCKETOWNER_H
#define TCPSOCKETOWNER_H

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <optional>

struct TcpEndpoint
{
    QHostAddress address;
    quint16 port = 0;
};

// One socket's row in the kernel's TCP tables.
struct TcpSocketOwner
{
    uint uid = 0;
    // 0 once no process holds the socket any more: it was closed and the kernel finishes it alone
    quint64 inode = 0;
    // the kernel's TCP state number: 1 established, 4 FIN-WAIT-1, ...
    int state = 0;
};

// The row of the TCP socket on this host whose own end is `local` and whose peer is `remote`: with
// an empty `tablesDir` the kernel's answer for that one socket (its socket diagnostics; the
// tables of /proc/net where those cannot be used), otherwise from the tables "tcp" and "tcp6" in
// `tablesDir`. An IPv4 socket's addresses match their IPv4-mapped form, as a dual-stack IPv6
// socket has them. Nothing when no row matches or the tables cannot be read.
std::optional<TcpSocketOwner> findTcpSocketOwner(const TcpEndpoint &local,
                                                 const TcpEndpoint &remote,
                                                 const QString &tablesDir = QString());

// Whether a connection accepted on the loopback, whose far end is `peer` and whose own end is
// `own`, was opened by a program of this user: the far end's row says who opened it. Any
// process of the machine can reach the loopback, so one whose owner cannot be found counts as
// another user's. A refusal is logged through logRefusedConnection().
bool isThisUsersConnection(const TcpEndpoint &peer, const TcpEndpoint &own, const char *what);

// Another user may open connections without end, and each refusal must not cost a line: the first
// refusal of each `what` is logged in full, "<what> from <from> refused: <why>", and afterwards at
// most one line per RefusalLogInterval tells how many were refused since, with the latest's
// peer and reason. Safe on any thread.
void logRefusedConnection(const char *what, const QString &from, const QString &why);
constexpr std::chrono::seconds RefusalLogInterval{10};
void setRefusalLogIntervalForTesting(std::chrono::milliseconds interval);

#endif // TCPSOCKETOWNER_H
