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

// Whose a connection accepted on the loopback is, as far as a listener lets it in.
enum class ConnectionOwner {
    ThisUser,
    // Its program has closed its end before it was taken, and the row names user 0, which is
    // this user: many kernels show such a socket as user 0's whoever opened it, so it cannot be
    // told whose it was.
    Unknown,
    // another user's, or one whose owner cannot be found
    OtherUser,
};

// Who opened the connection accepted on the loopback whose far end is `peer` and whose own end
// is `own`: the far end's row says it. Any process of the machine can reach the loopback, so one
// whose owner cannot be found counts as another user's. A program that connected, wrote and
// closed its socket before the connection was taken leaves a row without inode, which is this
// user's only where it still names this user, and unknown for user 0. A refusal is logged
// through logRefusedConnection() as "<what> from ...".
ConnectionOwner ownerOfConnection(const TcpEndpoint &peer, const TcpEndpoint &own,
                                  const char *what);
// ownerOfConnection() is ThisUser: a listener that cannot wait for its program's end to carry an
// unknown connection refuses it.
bool isThisUsersConnection(const TcpEndpoint &peer, const TcpEndpoint &own, const char *what);

// Another user may open connections without end, and each refusal must not cost a line: the first
// refusal of each `what` is logged in full, "<what> from <from> refused: <why>", and afterwards at
// most one line per RefusalLogInterval tells how many were refused since, with the latest's
// peer and reason. Safe on any thread.
void logRefusedConnection(const char *what, const QString &from, const QString &why);
constexpr std::chrono::seconds RefusalLogInterval{10};
void setRefusalLogIntervalForTesting(std::chrono::milliseconds interval);

#endif // TCPSOCKETOWNER_H
