#ifndef THREADEDPEER_H
#define THREADEDPEER_H

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <thread>

// The far end of one loopback TCP connection, served on a thread of its own with blocking
// sockets: a peer that answers at once however busy the test's thread is, or that shows a real
// peer's habits (reading nothing, holding a send) without the test's event loop in between.
//
//   ThreadedPeer peer;
//   QVERIFY(peer.listen([](int connection) { ... }));
//   ... connect to peer.port() ...
//
// The destructor shuts both sockets down, which cuts short a send or receive that waits, and
// then joins the thread.
class ThreadedPeer
{
public:
    using Serve = std::function<void(int connection)>;

    // `receiveBuffer`: the accepted socket's receive buffer, when it must fill soon (0: the
    // kernel's choice)
    explicit ThreadedPeer(int receiveBuffer = 0);
    ~ThreadedPeer();

    // Listens on 127.0.0.1 at a free port and hands the first connection to `serve`; one that
    // has not come within 120 s, or once the peer is stopping, is not waited for.
    bool listen(Serve serve);
    // As listen(), but every connection in turn, each closed once `serve` returns, until the peer
    // stops: a target behind a proxy that opens one connection per session.
    bool listenForEach(Serve serve);
    quint16 port() const { return listenPort; }
    // Shuts the connection down, so that the peer's waiting send or receive ends.
    void shutdownConnection();
    // Closes the connection; with bytes of the other side still unread, the kernel resets it.
    void closeConnection();

    // Reads a WebSocket upgrade request and answers it; false when the other side went first.
    static bool answerUpgrade(int connection);

private:
    bool listenOnly();
    void run(const Serve &serve);
    void runEach(const Serve &serve);

    const int receiveBuffer;
    int listener = -1;
    std::atomic<int> connection{-1};
    quint16 listenPort = 0;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

#endif // THREADEDPEER_H
