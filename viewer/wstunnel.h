#ifndef WSTUNNEL_H
#define WSTUNNEL_H

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class WsTunnelPrivate;

// A local TCP listener in front of a broker's WebSocket proxy. Every connection accepted here
// opens a WebSocket of its own to the proxy; the TCP bytes travel as binary messages (each read of
// the local side one message) and the binary messages that come back as TCP bytes, in order.
//
// The connections run on the tunnel's own I/O thread, and their two directions never wait on each
// other. Towards the local side, a read from the proxy waits only until the local side has taken
// the payload of the read before, so a message of any size streams through without being held
// whole and a local side that stops reading holds the proxy back through TCP. Towards the proxy, a
// read of the local side waits only until the frames before it are on their way; frames, and the
// pongs that answer the proxy's pings, go out whenever the proxy takes them. Pongs that wait are
// bounded (a few hundred; further pings are answered in the place of the oldest), so reading from
// the proxy never waits for the proxy to read. What a connection holds is its buffers and TLS,
// whatever either side does. A local read still waiting to go when a close comes is dropped, and
// the local side is read on to its end.
//
// Every close delivers what was sent. When the local side ends its stream, what it sent goes out,
// then our close frame (1000); the proxy's data keeps coming to the local side until the proxy's
// close frame, and then the local side's stream ends. When the proxy's close frame comes, what
// came before it reaches the local side. Where nothing of the local side's is on its way, our
// answer is held a few of the proxy's round trips (100 to 500 ms) while the proxy's TCP is read: an
// orderly end in that time, as Debian's websockify closes at once after its close frame, gives the
// local side its end of stream; a reset before anything of ours went out, or bytes after the
// close frame, tell that something of the proxy's or the local side's went unread, and give it a
// reset; once the hold is over and our answer has gone, it gets its end of stream at once, since
// a reset after our close may be about our close alone. Else its end of stream where nothing of
// its own waits, or a reset in the place of the end of stream, once all that went to it has
// reached it. As a TCP peer that closes with
// bytes unread resets the sender, bytes of the local side's on their way (read and not yet handed
// to the proxy, dropped, unread at its socket, or in the kernel and not yet taken by the proxy's
// TCP when its close came) have no taker, and its program is not to take
// them for delivered; a program that has had its end of stream reads that end whatever follows.
// Bytes that the local side sends after its end of stream reset it the same way. A connection
// that ends without the proxy's close frame (its TCP lost, a frame it had no right to send, a
// text message, a deadline, an opening that failed, the tunnel's end, the process's death)
// resets the local side, so that its program takes the stream
// for cut, not for whole: every connection is accepted set to end with a reset, which the kernel
// also keeps to when the process dies, until its end of stream is decided; unless the local side
// had ended first, our close had gone after its bytes, nothing of the proxy's waited for it and
// the proxy was not inside a frame or a message, when the proxy may end TCP as its answer; over
// TLS only after its close_notify, since anyone on the path can end TCP. A local side that resets
// its connection is cut too: the proxy gets close code 1001, not 1000. A text message is
// answered with 1003, a frame error with 1002 and a close whose reason is not UTF-8, judged over
// the whole reason, with 1007 (RFC 6455 section 7.4); the codes registered later (1012-1014) are
// taken as any other. The proxy's close reason reaches the log escaped, on the line of the
// connection's end: a backslash doubled, and every control, format (a change of direction among
// them), surrogate, private-use or unassigned character and every line or paragraph separator as
// \uXXXX (\UXXXXXXXX beyond 16 bits).
// The upgrade fails when the proxy's answer is not HTTP/1.1 or later, lacks "Connection: Upgrade"
// or chooses an extension or a subprotocol: the handshake offers none.
// The listener and every socket are close-on-exec: the programs started beside the tunnel hold
// none of them.
//
// Deadlines: the opening (name lookup, connect, TLS, upgrade) has one, and a name lookup that
// outlasts it is given up; at most four lookups run at a time, and the openings that come
// meanwhile share the next one's answer. The closing has one from the first end of either side,
// for the rest of the closing and the TCP and TLS teardown, also while the proxy takes nothing;
// it counts time in which no byte moves either way, so a local side that has ended its sending
// and waits for a long answer is not cut while the answer comes; bytes that the proxy still takes
// from the kernel's buffer of its socket (SIOCOUTQ) are moving too, so a proxy that reads the
// last bytes slowly is not cut either, nor a local side that slowly takes the last bytes that a
// reset waits for. Once the closing handshake is
// done, the proxy's close_notify and end are waited for two seconds from its close frame, not for
// the rest of the deadline; the local side does not wait for them. An
// open connection has none, however long it is quiet. On a loopback address only the programs of
// the user that runs the tunnel are let in (ownerOfConnection()). A connection whose program has
// already closed its end is held until stopListening() and carried then, since the program that
// the tunnel serves may have written its last bytes and ended; but only where the kernel's row
// still names this user: a kernel that shows such a socket as user 0's, whoever opened it, would
// let another user's closed connection pass for ours, so there it is refused, unless the tunnel
// runs as user 0.
class WsTunnel : public QObject
{
    Q_OBJECT

public:
    // What one read of either side takes at most.
    static constexpr int ChunkSize = 256 * 1024;

    struct Options
    {
        QUrl proxy;
        bool sslVerify = true;
        // the handshake's headers "GUSID" and "URSI", by which the proxy knows the session
        QString gusid;
        QString ursi;
        QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
        // 0: a free port
        quint16 listenPort = 0;
        // A socket already listening on listenAddress, taken in place of binding one, so that
        // the port never stands free between the one who chose it and the tunnel. The tunnel
        // owns it from listen() on, makes it close-on-exec and gives it the system's largest
        // backlog; -1: none.
        int listenDescriptor = -1;
        // for reaching the proxy and its upgrade, and for the closing handshake
        int handshakeTimeoutMs = defaultHandshakeTimeoutMs();
        // how long our answer to the proxy's close frame is held; -1: a few of the proxy's round
        // trips (answerHold())
        int answerHoldMs = defaultAnswerHoldMs();
    };

    explicit WsTunnel(const Options &options, QObject *parent = nullptr);
    ~WsTunnel() override;

    // False with errorString() when the proxy address is no ws:// or wss:// URL or the
    // address cannot be listened on.
    bool listen();
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;
    // The program served has ended: carries the connections held and those waiting in the listen
    // queue, then stops accepting; the open connections go on. Once it returns,
    // connectionCount() counts every connection taken.
    void stopListening();

    // Exact on the tunnel's thread after stopListening(); before it, one may come any moment.
    int connectionCount() const;
    // How long the served program's connections are carried at most once it has ended: one held
    // until then opens only then, so its opening and its closing each get their whole time-out.
    // Past it, those still open are busy elsewhere (left to a program of the program's own).
    int connectionsEndMs() const;

    // True for "ws" and "wss" URLs with a host.
    static bool isProxyUrl(const QUrl &url);
    // 30 s; the programs' tests shorten it with SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS.
    static int defaultHandshakeTimeoutMs();
    // -1; the programs' tests set it with SLVN_TUNNEL_CLOSE_GRACE_MS.
    static int defaultAnswerHoldMs();

signals:
    // The proxy could not be reached, refused the upgrade, did not complete it in time or
    // failed the TLS check.
    void connectionFailed(const QString &reason);
    // A connection that was open has ended; the reason says which side closed it.
    void connectionClosed(const QString &reason);
    // The last connection has ended: none is open when this comes, also when a connection's
    // end was told late.
    void allConnectionsClosed();

private:
    const std::unique_ptr<WsTunnelPrivate> d;
    friend class WsTunnelPrivate;
};

#endif // WSTUNNEL_H
