#ifndef NETWORKREQUESTRELAY_H
#define NETWORKREQUESTRELAY_H

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <memory>
#include <vector>

class QTcpSocket;
class QUrl;

// A relay on the loopback for the connections of one exchange, which counts every byte servers
// send and cuts the connections once they passed a limit. The framework reads the body of a 401
// or 407 reply out of sight and keeps all of it until it has ended (it may answer the challenge
// itself), so a bound on replies can only hold below the framework, on the wire. So does the
// bound on a reply's head: the framework hands the headers on only once they have all come, and
// the relay, which sees TLS records only where the exchange is encrypted, holds back what passes
// the bound until the exchange tells it that they came.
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
    // What servers may send of one reply before the framework hands on its status line and
    // headers. The framework reads them without a bound of its own and copies them, in a time
    // that grows with the square of their number, on the thread that owns the reply; a 401 or
    // 407 reply's body counts too, since the framework reads it before it hands on the headers.
    static constexpr qint64 ReplyHeadMaximum = 64 * 1024;
    // What a TLS connection adds to that: the server's handshake with its certificates, and the
    // records' own bytes. The relay sees only TLS records there, and counts them.
    static constexpr qint64 TlsHeadAllowance = 32 * 1024;
    // How many lines the heads of an exchange's replies may take: counted here where the relay
    // reads them, in plain HTTP straight from its server, and by the exchange for each reply
    // where TLS hides them. Every copy of the headers takes a time that grows with the square
    // of their number, and the last copy is made on the window's thread; in a head within the
    // bound on its bytes, short lines would make that hold the window for half a second. Real
    // replies send a few dozen.
    static constexpr int ReplyHeadLineMaximum = 2000;
    // How long the framework may take to hand on the headers once servers have sent a reply's
    // worth of them and have more: it has all it needs by then, and only its thread's turn is
    // awaited.
    static constexpr int HeadWait = 2000;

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
    // Until headersHandedOn(), servers may send at most `headLimit` bytes, counted over all hops
    // of the one exchange a relay serves, so that a chain of redirects cannot hold the window
    // once for every hop; what they send beyond waits. When the framework has not handed the
    // headers on within HeadWait while more waits, the reply's head is too large:
    // headLimitPassed(), and the connections are cut. Where `headsReadable`, the relay reads
    // the heads too, and more lines than ReplyHeadLineMaximum over all hops are refused the same
    // way.
    void restart(const QString &host, quint16 port, qint64 limit, bool throughProxy = false,
                 qint64 headLimit = ReplyHeadMaximum, bool headsReadable = false);
    // The same for an exchange's hop to `url`, led the way the framework goes there: straight to
    // its server, or through the proxy chosen for it; the head of an https reply may take
    // TlsHeadAllowance more.
    void restart(const QUrl &url, qint64 limit);
    // The framework handed the current reply's headers on: its body may come.
    void headersHandedOn();

    // The proxy that the application or the system chose for `url`, as the framework picks it
    // from their list: the first that can carry the exchange; the first of all when none can,
    // which the framework then refuses as it would have.
    static QNetworkProxy chosenProxy(const QUrl &url);

signals:
    // emitted before the connections are cut, so that the exchange knows why they end
    void limitPassed();
    void headLimitPassed();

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
    void onHeadWaitEnded();
    void refuseHead(qint64 bound, const char *unit);
    bool readReplyHead(Link *link, const QByteArray &data);

    // children, so that they move with the relay to its exchange's thread
    QTcpServer server;
    std::vector<std::unique_ptr<Link>> links;
    QString targetHost;
    quint16 targetPort = 0;
    bool targetIsProxy = false;
    qint64 limit = 0;
    qint64 count = 0;
    // while the framework has not handed the current reply's headers on
    bool headOpen = false;
    qint64 headLimit = 0;
    qint64 headCount = 0;
    // what the current hop's servers sent of it
    qint64 hopHeadCount = 0;
    bool headsReadable = false;
    int headLines = 0;
    QTimer headWait;
    // counts the hops, so that a wait's end is not taken for a later hop's
    quint64 hops = 0;
};

// Leads every connection through the exchange's relay: as a tunnel to the server where the
// exchange goes without a proxy, and to the proxy that the user or the system chose otherwise,
// which the framework still speaks to itself (its authentication, plain HTTP through it, SOCKS).
class RelayProxyFactory : public QNetworkProxyFactory
{
public:
    explicit RelayProxyFactory(const NetworkRequestRelay &relay);

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    const QNetworkProxy tunnel;
    const quint16 relayPort;
};

#endif // NETWORKREQUESTRELAY_H
