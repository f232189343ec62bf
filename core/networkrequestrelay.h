#ifndef NETWORKREQUESTRELAY_H
#define NETWORKREQUESTRELAY_H

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;

// A relay on the loopback for the connections of one exchange, which counts every byte servers
// send and cuts the connections once they passed a limit. The framework reads the body of a 401
// or 407 reply out of sight and keeps all of it until it has ended (it may answer the challenge
// itself), so a bound on replies can only hold below the framework, on the wire.
//
// Where the exchange goes straight to its server, the framework reaches the relay as an HTTP proxy
// that only tunnels (CONNECT), which it then uses for plain HTTP as for TLS. Its client for such a
// proxy keeps what it received when the relay closes the connection, so a reply that ends with
// its connection arrives whole. Where the exchange goes through a proxy that the user or the
// system chose, the relay carries each connection as it is to that proxy, and the framework
// speaks to the proxy through it as it would without the relay.
class NetworkRequestRelay : public QObject
{
    Q_OBJECT

public:
    // What a CONNECT request may take before its end, request line and headers together.
    static constexpr int HeadMaximum = 8 * 1024;

    explicit NetworkRequestRelay(QObject *parent = nullptr);
    ~NetworkRequestRelay() override;

    bool listen();
    QString errorString() const;
    // the proxy that leads through this relay to the exchange's server; a proxy that the
    // exchange goes through is reached here by a copy of it with this proxy's address and port
    QNetworkProxy proxy() const;

    // From now on the relay leads only to `host`:`port`: the server the exchange goes to, or,
    // when `throughProxy`, the proxy that carries it, to which every new connection is carried
    // as it is. Servers may send at most `limit` bytes more over all connections; a byte more
    // cuts them all and emits limitPassed(). Connections that lead elsewhere are cut, those that
    // lead there go on.
    void restart(const QString &host, quint16 port, qint64 limit, bool throughProxy = false);

signals:
    // emitted before the connections are cut, so that the exchange knows why they end
    void limitPassed();

private:
    struct Link;

    void accept();
    void readClient(Link *link);
    void readHead(Link *link);
    bool isTarget(const QByteArray &authority) const;
    void refuse(Link *link, const QByteArray &status);
    void onServerConnected(Link *link);
    void onServerError(Link *link);
    void toServer(Link *link);
    void toClient(Link *link);
    void connectServer(Link *link, const QString &host, quint16 port);
    void cutAll();
    void drop(Link *link);

    QTcpServer server;
    std::vector<std::unique_ptr<Link>> links;
    QString targetHost;
    quint16 targetPort = 0;
    bool targetIsProxy = false;
    qint64 limit = 0;
    qint64 count = 0;
};

#endif // NETWORKREQUESTRELAY_H
