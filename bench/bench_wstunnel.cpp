// 256 MiB from a local client through the own viewer's WebSocket tunnel to a WebSocket sink,
// against the same bytes over a direct loopback TCP connection to a TCP sink; everything in this
// process. Targets: the tunnel takes at most 3x the direct time, and the process's resident size
// grows by less than 32 MiB above its idle size while the tunnel carries the bytes.

#include "wstunnel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <memory>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 Total = 256 * MiB;
constexpr double TimeTarget = 3.0;
constexpr qint64 MemoryTarget = 32 * MiB;

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Writes Total bytes to `port` and runs until the sink has counted them all; milliseconds.
double send(quint16 port, const qint64 &sunk, qint64 *peakResident)
{
    const QByteArray chunk(int(MiB / 4), 'x');
    QTcpSocket client;
    qint64 sent = 0;
    auto pump = [&] {
        while (sent < Total && client.bytesToWrite() < MiB) {
            client.write(chunk);
            sent += chunk.size();
        }
    };
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (peakResident)
            *peakResident = std::max(*peakResident, residentBytes());
        if (sunk >= Total)
            loop.quit();
    });
    QObject::connect(&client, &QTcpSocket::connected, &loop, pump);
    QObject::connect(&client, &QTcpSocket::bytesWritten, &loop, pump);
    QElapsedTimer timer;
    timer.start();
    client.connectToHost(QHostAddress::LocalHost, port);
    watch.start();
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    qint64 tcpSunk = 0;
    QTcpServer tcpSink;
    QObject::connect(&tcpSink, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = tcpSink.nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket,
                             [socket, &tcpSunk] { tcpSunk += socket->readAll().size(); });
        }
    });
    qint64 wsSunk = 0;
    QWebSocketServer wsSink(QStringLiteral("sink"), QWebSocketServer::NonSecureMode);
    QObject::connect(&wsSink, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket *socket = wsSink.nextPendingConnection()) {
            QObject::connect(socket, &QWebSocket::binaryFrameReceived, socket,
                             [&wsSunk](const QByteArray &frame, bool) { wsSunk += frame.size(); });
        }
    });
    if (!tcpSink.listen(QHostAddress::LocalHost, 0) || !wsSink.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "bench_wstunnel: cannot listen on loopback\n");
        return 1;
    }

    WsTunnel::Options options;
    options.proxy = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(wsSink.serverPort()));
    WsTunnel tunnel(options);
    if (!tunnel.listen()) {
        std::fprintf(stderr, "bench_wstunnel: %s\n", qPrintable(tunnel.errorString()));
        return 1;
    }

    const double direct = send(tcpSink.serverPort(), tcpSunk, nullptr);
    const qint64 idle = residentBytes();
    qint64 peak = idle;
    const double tunnelled = send(tunnel.port(), wsSunk, &peak);

    const double ratio = tunnelled / direct;
    const qint64 growth = peak - idle;
    std::printf("direct TCP: %.0f ms for %lld MiB\n", direct, Total / MiB);
    std::printf("through the tunnel: %.0f ms for %lld MiB\n", tunnelled, Total / MiB);
    std::printf("ratio tunnel/direct: %.2f (target <= %.1f): %s\n", ratio, TimeTarget,
                ratio <= TimeTarget ? "met" : "NOT met");
    std::printf("resident growth above idle: %.1f MiB, most unsent in the tunnel %.1f MiB "
                "(target < %lld MiB): %s\n",
                double(growth) / MiB, double(tunnel.peakBufferedBytes()) / MiB, MemoryTarget / MiB,
                growth < MemoryTarget ? "met" : "NOT met");
    return 0;
}
