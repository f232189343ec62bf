#ifndef TCPSENDQUEUE_H
#define TCPSENDQUEUE_H

#include <QtGlobal>

// The bytes that wait in the send queue of this host's one IPv4 TCP socket whose peer has the
// port `remotePort`, as the kernel's table shows them: sent and not yet acknowledged, or not sent
// while the peer's window is closed. -1 when no socket has that peer. A test waits on it to
// know that a peer has stopped reading.
qint64 sendQueueTowards(quint16 remotePort);

#endif // TCPSENDQUEUE_H
