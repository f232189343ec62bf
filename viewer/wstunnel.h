#ifndef WSTUNNEL_H
#define WSTUNNEL_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class WsTunnelPrivate;

// A local TCP listener in front of a broker's WebSocket proxy. Every connection accepted here
// opens a WebSocket of its own to the proxy; the TCP bytes travel as binary messages and the
// binary messages that come back as TCP bytes, in order. Neither side may run ahead of the other
// by more than the bound: the faster side is not read while the other side's unsent bytes are
// above it.
class WsTunnel : public QObject
{
    Q_OBJECT

public:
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
        qint64 bufferLimit = 4 * 1024 * 1024;
    };

    explicit WsTunnel(const Options &options, QObject *parent = nullptr);
    ~WsTunnel() override;

    // False with errorString() when the proxy address is no ws:// or wss:// URL or the
    // address cannot be listened on.
    bool listen();
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;
    // Stops accepting; the open connections go on.
    void stopListening();

    int connectionCount() const;
    // The largest number of bytes that one connection holds unsent in either direction.
    qint64 bufferedBytes() const;
    // The most bufferedBytes() has been since the tunnel started.
    qint64 peakBufferedBytes() const;

    // True for "ws" and "wss" URLs with a host.
    static bool isProxyUrl(const QUrl &url);

signals:
    // The proxy could not be reached, refused the upgrade or failed the TLS check.
    void connectionFailed(const QString &reason);
    // A connection that was open has ended; the reason says which side closed it.
    void connectionClosed(const QString &reason);
    // The last connection has ended.
    void allConnectionsClosed();

private:
    const std::unique_ptr<WsTunnelPrivate> d;
    friend class WsTunnelPrivate;
};

#endif // WSTUNNEL_H
