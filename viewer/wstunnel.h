#ifndef WSTUNNEL_H
#define WSTUNNEL_H

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class WsTunnelPrivate;

// A local TCP listener in front of a broker's WebSocket proxy. Every connection accepted here
// opens a WebSocket of its own to the proxy; the TCP bytes travel as binary messages and the
// binary messages that come back as TCP bytes, in order.
//
// The connections run on the tunnel's own I/O thread. Each direction reads only once it has
// handed over what it read before, into a buffer of a fixed size, so a side that stops reading
// holds the other side back through TCP itself, a message of any size streams through without
// being held whole, and one direction that waits never stops the other. What a connection holds
// is its buffers and TLS, whatever the proxy sends. The opening (name lookup, connect, TLS,
// upgrade) has one deadline, and so has the closing once either side has ended, also while the
// proxy takes nothing. On a loopback address only the programs of the user that runs the tunnel
// are let in.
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
        // for reaching the proxy and its upgrade, and for the closing handshake
        int handshakeTimeoutMs = defaultHandshakeTimeoutMs();
    };

    explicit WsTunnel(const Options &options, QObject *parent = nullptr);
    ~WsTunnel() override;

    // False with errorString() when the proxy address is no ws:// or wss:// URL or the
    // address cannot be listened on.
    bool listen();
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;
    // Accepts the connections waiting in the listen queue, then stops accepting; the open
    // connections go on. Once it returns, connectionCount() counts every connection taken.
    void stopListening();

    // Exact on the tunnel's thread after stopListening(); before it, one may come any moment.
    int connectionCount() const;

    // True for "ws" and "wss" URLs with a host.
    static bool isProxyUrl(const QUrl &url);
    // 30 s; the programs' tests shorten it with SLVN_TUNNEL_HANDSHAKE_TIMEOUT_MS.
    static int defaultHandshakeTimeoutMs();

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
