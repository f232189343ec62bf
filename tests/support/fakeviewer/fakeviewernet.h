#ifndef FAKEVIEWERNET_H
#define FAKEVIEWERNET_H

#include <QByteArray>

// The fake viewer's two network modes, chosen by "mode" in its configuration.

// "proxy", for "vdi-proxy": parses "[--debug] -c <ini> <viewer> <viewer arguments...>", listens
// on the ini's "listen" address, starts the trailing command detached, and forwards the first
// connection to the ini's "proxy" WebSocket URL (TLS errors ignored with "ssl-verify = 0"),
// bytes both ways as binary messages. Returns the exit code.
int runFakeProxy(int argc, char **argv);

// "connect", for a viewer: connects where it is sent and sends "HELLO <pid>\n". A connection
// file sends it to "host" and "port" (or, without a plain port, "tls-port") of its
// "[virt-viewer]" section; without a file, xfreerdp's "/g:host:port" or else "/v:host:port" does.
// With `awaitReply` it then waits for the other end's first bytes and fails (exit code 4) when
// the connection ends without any. Returns the exit code.
int runFakeConnect(int argc, char **argv, const QByteArray &connectionFile, bool awaitReply);

#endif // FAKEVIEWERNET_H
