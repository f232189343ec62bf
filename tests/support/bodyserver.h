#ifndef BODYSERVER_H
#define BODYSERVER_H

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A server for bodies far larger than the test broker builds in memory. It writes its body as
// the socket drains, so that it holds little itself, and a body far larger than any bound costs
// the test nothing unless the client keeps it. It sees when the client hangs up.
class BodyServer
{
public:
    enum Framing { Length, UntilClose, Chunked };

    // bodySize < 0: a body without end; it stops growing at EndlessCap, far beyond any bound,
    // so that a client that keeps it all fails its test instead of the machine.
    static constexpr qint64 EndlessCap = 1024 * 1024 * 1024;

    BodyServer(Framing framing, qint64 bodySize, qint64 declaredLength = -1);

    bool listen();
    QUrl url() const;

    // the body as sent: a byte pattern whose every position is known
    static char byteAt(qint64 offset) { return char(offset % 251); }

    // Gzip data that unpacks to `mebibytes` MiB of zeros, built without holding them: a server
    // sends it to see whether a client bounds what a body unpacks to.
    static QByteArray gzipOfZeros(int mebibytes);

    // the status line after "HTTP/1.1 ", and headers beside the framing's
    QByteArray status = "200 OK";
    QList<QByteArray> headers = {"Content-Type: application/octet-stream"};
    // sent in place of the pattern when not empty (bodySize is then its size)
    QByteArray body;
    // after the body the server keeps the connection open and sends nothing more
    bool stallAtEnd = false;

    QByteArray request; // what the client sent, headers and all
    qint64 sent = 0;
    bool clientClosed = false;

private:
    void accept();
    void readRequest();
    void pump();

    const Framing framing;
    qint64 bodySize;
    const qint64 declaredLength;
    QTcpServer server;
    QPointer<QTcpSocket> socket;
    bool headersSent = false;
    bool headOnly = false;
    bool ended = false;
    bool closing = false;
};

#endif // BODYSERVER_H
