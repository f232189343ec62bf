#ifndef CLOSEDPORT_H
#define CLOSEDPORT_H

#include <QtGlobal>

// A port on 127.0.0.1 where a connection is refused for as long as this object lives: a socket
// bound there without listening, and without address sharing, so that no other listener of the
// machine (another test, the process's own relay) can take the port while the test counts on
// the refusal. A port merely closed again may be handed out to the next listener at once.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    // 0 when no socket could be bound
    quint16 port() const { return boundPort; }

private:
    int fd = -1;
    quint16 boundPort = 0;
};

#endif // CLOSEDPORT_H
