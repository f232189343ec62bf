/*
 * Serves one HTTP reply on the loopback interface and generates its body piece by piece. accept()
 * wires the socket's signals, readRequest() collects bytes up to the blank line and writes the
 * head, and pump() then runs on every bytesWritten until the body is out. The public settings go
 * into the head once, so they must be set before the request arrives.
 */
#include "bodyserver.h"

#include <QTcpSocket>

#include <zlib.h>

namespace {

const qint64 MiB = 1024 * 1024;

} // namespace

BodyServer::BodyServer(Framing framing, qint64 bodySize, qint64 declaredLength)
    : framing(framing)
    , bodySize(bodySize)
    , declaredLength(declaredLength)
{
    QObject::connect(&server, &QTcpServer::newConnection, [this] { accept(); });
}

bool BodyServer::listen()
{
    return server.listen(QHostAddress::LocalHost);
}

QUrl BodyServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/body").arg(server.serverPort()));
}

QByteArray BodyServer::gzipOfZeros(int mebibytes)
{
    // Window bits of 15 + 16 make zlib write a gzip header instead of its own.
    z_stream stream = {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const QByteArray zeros(int(MiB), '\0');
    QByteArray out;
    QByteArray buffer(int(MiB), Qt::Uninitialized);
    const auto run = [&](const QByteArray &input, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = uInt(input.size());
        // A full output buffer may mean that more is pending, so deflate runs again until it
        // leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    // After a full flush the compressor starts afresh, so each further MiB packs to the same
    // bytes: packed once, they are repeated.
    QByteArray repeated;
    for (int i = 0; i < mebibytes; ++i) {
        // The first output also holds the gzip header, so it is the second one that gets repeated:
        // for 3 MiB, two are packed and one is copied.
        if (i < 2) {
            const int before = out.size();
            run(zeros, Z_FULL_FLUSH);
            repeated = out.mid(before);
        } else {
            out += repeated;
        }
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    // The checksum covers the unpacked bytes; combining that of one MiB with itself avoids running
    // over all the zeros.
    const uLong crcOfMiB =
        crc32(crc, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(MiB));
    for (int i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, crcOfMiB, z_off_t(MiB));
    // the end: an empty last block, then the trailer that gzip wants
    out += QByteArray("\x03\x00", 2);
    // Checksum, then unpacked size modulo 2^32, both with the low byte first; 4096 MiB gives a
    // size of 0.
    for (const quint32 value : {quint32(crc), quint32(qint64(mebibytes) * MiB)}) {
        for (int i = 0; i < 4; ++i)
            out += char(value >> (8 * i));
    }
    deflateEnd(&stream);
    return out;
}

void BodyServer::accept()
{
    socket = server.nextPendingConnection();
    if (!socket)
        return;
    QObject::connect(socket, &QTcpSocket::readyRead, [this] { readRequest(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, [this] { pump(); });
    // A disconnect that pump() started itself must not count as the client hanging up.
    QObject::connect(socket, &QTcpSocket::disconnected, [this] {
        if (!closing)
            clientClosed = true;
    });
}

void BodyServer::readRequest()
{
    request += socket->readAll();
    // A request may come in several pieces, and bytes after the head was sent are recorded but get
    // no second reply.
    if (headersSent || !request.contains("\r\n\r\n"))
        return;
    headersSent = true;
    headOnly = request.startsWith("HEAD ");
    // This must precede Content-Length and pump(), which both read bodySize.
    if (!body.isEmpty())
        bodySize = body.size();
    QByteArray head = "HTTP/1.1 " + status + "\r\n";
    for (const QByteArray &header : qAsConst(headers))
        head += header + "\r\n";
    if (framing == Length)
        head += "Content-Length: "
                + QByteArray::number(declaredLength < 0 ? bodySize : declaredLength) + "\r\n";
    else if (framing == Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Connection: close\r\n";
    socket->write(head + "\r\n");
    pump();
}

void BodyServer::pump()
{
    // bytesWritten also fires for the head, so a HEAD request has to be stopped here.
    if (!socket || !headersSent || headOnly || ended)
        return;
    const qint64 total = bodySize < 0 ? EndlessCap : bodySize;
    // Stopping at 1 MiB unsent bounds the memory used; the next bytesWritten resumes from `sent`.
    while (socket->bytesToWrite() < MiB && sent < total) {
        const int size = int(qMin<qint64>(64 * 1024, total - sent));
        QByteArray chunk;
        if (!body.isEmpty()) {
            chunk = body.mid(int(sent), size);
        } else {
            chunk = QByteArray(size, Qt::Uninitialized);
            // The offset counts from the start of the body, so the pattern runs on across pieces:
            // the second piece starts at 65536 % 251 = 25.
            for (int i = 0; i < chunk.size(); ++i)
                chunk[i] = byteAt(sent + i);
        }
        // The size line is in hexadecimal, 10000 for a full 64 KiB; `sent` leaves this framing
        // out.
        if (framing == Chunked)
            chunk = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        socket->write(chunk);
        sent += size;
    }
    // An endless body never gets an end marker, even at the cap.
    if (sent < total || bodySize < 0 || stallAtEnd)
        return;
    ended = true;
    if (framing == Chunked)
        socket->write("0\r\n\r\n");
    // Without a length or chunks, closing is what ends the body; disconnectFromHost() first lets
    // pending data go out.
    if (framing == UntilClose) {
        closing = true;
        socket->disconnectFromHost();
    }
}
