#ifndef RAWWSSERVER_H
#define RAWWSSERVER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class RawWsServerPrivate;

// One step of what the server sends on a connection: its bytes go out in one send() of the
// socket, so that all of them reach the peer together, as one write of a real proxy would.
struct RawWsStep
{
    QByteArray bytes;
    // after the step before, or after the upgrade for the first one
    int delayMs = 0;
    // also waits until the test calls release()
    bool gated = false;
    // how often the bytes go out, one send after the other; Forever: until the peer is gone or
    // the server stops, as a peer that never ends its message or frame sends
    int repeat = 1;
    // then the server ends TCP without a close frame, as a proxy whose connection is lost
    bool endsTcp = false;
    // then the server resets TCP, as the kernel of a proxy that closes its socket while bytes it
    // never read wait there does
    bool resetsTcp = false;

    static const int Forever = -1;
};

// A WebSocket server of the test on 127.0.0.1 at a free port that completes the upgrade by hand
// and then sends raw bytes, frames or pieces of frames, as its script says: a message and a ping
// in the same send, the first bytes of a frame's header, the first fragment of a message whose
// rest comes much later. It reads the peer's frames on its own, whatever its script does, and
// keeps the payloads of the data frames and of the pongs. It counts the TCP connections it took
// and the upgrades it completed. Its connections run on threads of their own with blocking
// sockets, so that the steps go out on time however busy the test's event loop is.
//
//   RawWsServer server;
//   server.setScript({{RawWsServer::binary(data) + RawWsServer::ping("p")},
//                     {RawWsServer::binary("end"), 0, true}});
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   ... connect through the tunnel to server.url() ...
//   QTRY_COMPARE(received, data);
//   server.release();
class RawWsServer
{
public:
    enum Opcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

    RawWsServer();
    ~RawWsServer();

    // The script of every connection that is upgraded after this call.
    void setScript(const QList<RawWsStep> &steps);
    // Before start(): the receive buffer of each connection, small so that the peer's writes
    // soon wait (0: the kernel's choice).
    void setReceiveBuffer(int bytes);
    // Reads nothing of a connection until releaseReading(), as a proxy whose own send blocks.
    void setReadGated(bool gated);
    void releaseReading();
    // Reads at most `pieceBytes` at a time, each read `pauseMs` after the one before, as a proxy
    // that takes the peer's bytes slowly but steadily.
    void setReadSlowly(int pieceBytes, int pauseMs);
    // Sends each data frame's payload back as a binary message, from the thread that reads, as a
    // proxy on one thread with blocking sockets does; with `pingEvery`, a ping each time that
    // many more bytes have been echoed.
    void setEcho(bool echo, qint64 pingEvery = 0);
    // The peer's close frame is neither answered nor followed by the end of TCP; the connection
    // is read on until the peer ends it.
    void setKeepsTcpAfterClose(bool keeps);
    // The peer's close frame is answered by the end of TCP alone, without a close frame.
    void setEndsTcpAfterClose(bool ends);
    // The peer's close frame is answered, and the connection kept until the peer ends it; over
    // TLS the peer's close_notify is taken and none is sent.
    void setKeepsTcpAfterAnswer(bool keeps);
    // Before start(): the server speaks TLS with the test broker's certificate, and url() is a
    // "wss" one. The script's end of TCP is preceded by TLS's close_notify.
    void setTls(bool tls);
    // Over TLS: false ends TCP without TLS's close_notify before it, as one on the path who cuts
    // the connection with a FIN of its own does.
    void setSendsCloseNotify(bool sends);
    // The answer to every upgrade in place of a proper one; "{accept}" in it stands for the
    // Sec-WebSocket-Accept value that the peer's key asks for.
    void setUpgradeAnswer(const QByteArray &answer);
    bool start();
    void stop();
    QString errorString() const;
    quint16 port() const;
    // "ws://127.0.0.1:<port>" with the path and query given, "/" by default.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // Before start(): the answer to each upgrade waits until release(), so that a peer's bytes
    // wait for the WebSocket to open.
    void setUpgradeGated(bool gated);

    // Lets the gated steps, and gated answers to the upgrade, of every connection go, those to
    // come included.
    void release();

    int connectionCount() const;
    int upgradeCount() const;
    // The steps sent so far, on all connections together; a repeated step counts each time.
    int stepsSent() const;
    // The payloads of the peers' data frames, in the order they came.
    QByteArray received() const;
    // The payload of each pong a peer sent.
    QList<QByteArray> pongs() const;
    // The code of each close frame a peer sent; 0 for one without a code.
    QList<int> closeCodes() const;
    // Connections whose peer has ended TCP.
    int peersGone() const;
    // Pings sent in echo mode.
    int pingsSent() const;

    // A frame as a server sends it (not masked).
    static QByteArray frame(Opcode opcode, const QByteArray &payload, bool fin = true);
    // The header alone of such a frame, whose payload of `length` bytes the next steps send.
    static QByteArray frameHeader(Opcode opcode, quint64 length, bool fin = true);
    static QByteArray binary(const QByteArray &payload, bool fin = true)
    {
        return frame(Binary, payload, fin);
    }
    static QByteArray ping(const QByteArray &payload) { return frame(Ping, payload); }
    static QByteArray pong(const QByteArray &payload) { return frame(Pong, payload); }

private:
    const std::unique_ptr<RawWsServerPrivate> d;
    Q_DISABLE_COPY(RawWsServer)
};

#endif // RAWWSSERVER_H
