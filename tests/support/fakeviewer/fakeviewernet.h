#ifndef FAKEVIEWERNET_H
#define FAKEVIEWERNET_H

#include <QByteArray>

// The fake viewer's two network modes, chosen by "mode" in its configuration.

// "proxy", for "vdi-proxy": parses "[--debug] -c <ini> <viewer> <viewer arguments...>", listens
// on the ini's "listen" address, starts the trailing command detached, and forwards the first
// connection to the ini's "proxy" WebSocket URL (TLS errors ignored with "ssl-verify = 0"),
// bytes both ways as binary messages. Returns the exit code.
int runFakeProxy(int argc, char **argv);

// "connect", for a viewer: connects to "host" and "port" of the "[virt-viewer]" section of the
// (decoded) connection file and sends "HELLO <pid>\n". Returns the exit code.
int runFakeConnect(int argc, char **argv, const QByteArray &connectionFile);

#endif // FAKEVIEWERNET_H
