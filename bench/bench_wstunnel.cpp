// 256 MiB each way through "vdi-proxy", whose WebSocket tunnel carries them to a WebSocket server
// of this program, against the same bytes over a direct loopback TCP connection to a TCP server
// of this program, which sends 64 KiB messages as websockify does. Both servers and the client are
// the same code on Boost.Asio, so the ratio is the tunnel's own cost. Targets: the tunnel takes at
// most 2x the direct time in each direction, and the resident size of "vdi-proxy" grows by less
// than 16 MiB above its idle size.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t Total = 256 * MiB;
constexpr std::size_t Chunk = 256 * 1024;
// what websockify reads from its target at most, and sends as one message
constexpr std::size_t ProxyMessage = 64 * 1024;
constexpr double TimeTarget = 2.0;
constexpr double MemoryTargetMiB = 16.0;

std::vector<char> payload()
{
    std::vector<char> bytes(Chunk);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 + 7);
    return bytes;
}

qint64 residentBytes(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Milliseconds of CPU time the process has used, user and system, from /proc/<pid>/stat.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // the fields after the command's name, which may hold spaces, from the state (field 3) on
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The far side of each connection: what the path (WebSocket) or the first byte (TCP) asks for,
// "s" to send Total bytes, anything else to take Total bytes in.
void serveTcp(tcp::socket socket)
{
    const std::vector<char> bytes = payload();
    std::vector<char> buffer(Chunk);
    beast::error_code error;
    char mode = 0;
    net::read(socket, net::buffer(&mode, 1), error);
    std::size_t done = 0;
    if (mode == 's') {
        while (!error && done < Total)
            done += net::write(socket, net::buffer(bytes), error);
    } else {
        while (!error && done < Total)
            done += socket.read_some(net::buffer(buffer), error);
        net::write(socket, net::buffer("k", 1), error);
    }
    socket.shutdown(tcp::socket::shutdown_send, error);
    socket.read_some(net::buffer(buffer), error);
}

void serveWebSocket(tcp::socket socket)
{
    const std::vector<char> bytes = payload();
    std::vector<char> buffer(Chunk);
    beast::error_code error;
    beast::flat_buffer head;
    beast::http::request<beast::http::empty_body> request;
    beast::http::read(socket, head, request, error);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.read_message_max(0);
    ws.binary(true);
    // one frame a message, as websockify sends what one read of its target brought
    ws.auto_fragment(false);
    ws.accept(request, error);
    std::size_t done = 0;
    if (request.target() == "/s") {
        while (!error && done < Total)
            done += ws.write(net::buffer(bytes.data(), ProxyMessage), error);
    } else {
        while (!error && done < Total)
            done += ws.read_some(net::buffer(buffer), error);
        ws.write(net::buffer("k", 1), error);
    }
    ws.close(websocket::close_code::normal, error);
}

// Each connection is served on a thread of its own, for as long as the process runs.
void serveEach(tcp::acceptor &acceptor, void (*serve)(tcp::socket))
{
    for (;;) {
        beast::error_code error;
        tcp::socket socket = acceptor.accept(error);
        if (error)
            return;
        std::thread(serve, std::move(socket)).detach();
    }
}

// Milliseconds for Total bytes through `port` in one direction: sent until the far side says it
// has them all, or received until all are here.
double carry(unsigned short port, bool download, const char *mode)
{
    net::io_context io;
    tcp::socket socket(io);
    const auto start = std::chrono::steady_clock::now();
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    socket.set_option(tcp::no_delay(true));
    net::write(socket, net::buffer(mode, 1));
    beast::error_code error;
    std::vector<char> buffer(Chunk);
    if (download) {
        std::size_t received = 0;
        while (!error && received < Total)
            received += socket.read_some(net::buffer(buffer), error);
        if (received < Total)
            return -1;
    } else {
        const std::vector<char> bytes = payload();
        for (std::size_t sent = 0; !error && sent < Total;)
            sent += net::write(socket, net::buffer(bytes), error);
        char answer = 0;
        net::read(socket, net::buffer(&answer, 1), error);
        if (error || answer != 'k')
            return -1;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// "vdi-proxy" in front of the WebSocket server at `path`, with a program that only keeps it
// running; the port it listens on.
bool startProxy(QProcess &proxy, const QTemporaryDir &dir, unsigned short wsPort, const char *path,
                unsigned short &port)
{
    net::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    port = probe.local_endpoint().port();
    probe.close();
    const QString ini = dir.filePath(QStringLiteral("proxy-%1.ini").arg(QLatin1String(path + 1)));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("[section_1]\nlisten = 127.0.0.1:%1\nproxy = ws://127.0.0.1:%2%3\n")
                   .arg(port)
                   .arg(wsPort)
                   .arg(QLatin1String(path))
                   .toLocal8Bit());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // its log goes with the folder
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    proxy.setProcessEnvironment(environment);
    proxy.start(QStringLiteral(SLVN_PROXY_PROGRAM), {"-c", ini, "sleep", "600"});
    if (!proxy.waitForStarted())
        return false;
    for (int i = 0; i < 500; ++i) {
        tcp::socket socket(io);
        beast::error_code error;
        socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), error);
        if (!error)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    net::io_context io;
    tcp::acceptor tcpServer(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::acceptor wsServer(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    std::thread(serveEach, std::ref(tcpServer), serveTcp).detach();
    std::thread(serveEach, std::ref(wsServer), serveWebSocket).detach();

    bool allMet = true;
    double mostGrowth = 0;
    for (const bool download : {false, true}) {
        const char *mode = download ? "s" : "r";
        const char *path = download ? "/s" : "/r";
        QProcess proxy;
        unsigned short port = 0;
        if (!startProxy(proxy, dir, wsServer.local_endpoint().port(), path, port)) {
            std::fprintf(stderr, "bench_wstunnel: vdi-proxy did not start: %s\n",
                         qPrintable(proxy.errorString()));
            return 1;
        }
        const qint64 idle = residentBytes(proxy.processId(), "VmRSS");
        const double direct = carry(tcpServer.local_endpoint().port(), download, mode);
        const double cpuBefore = cpuMs(proxy.processId());
        const double tunnelled = carry(port, download, mode);
        const double cpu = cpuMs(proxy.processId()) - cpuBefore;
        const qint64 peak = residentBytes(proxy.processId(), "VmHWM");
        proxy.kill();
        proxy.waitForFinished();
        if (direct <= 0 || tunnelled <= 0) {
            std::fprintf(stderr, "bench_wstunnel: the bytes did not all arrive\n");
            return 1;
        }
        const double ratio = tunnelled / direct;
        const double growth = double(peak - idle) / MiB;
        mostGrowth = std::max(mostGrowth, growth);
        allMet = allMet && ratio <= TimeTarget;
        std::printf("%s, %zu MiB: direct TCP %.0f ms, through vdi-proxy %.0f ms, ratio %.2f "
                    "(target <= %.1f): %s\n",
                    download ? "proxy to viewer" : "viewer to proxy", Total / MiB, direct,
                    tunnelled, ratio, TimeTarget, ratio <= TimeTarget ? "met" : "NOT met");
        std::printf("  vdi-proxy CPU time for the %zu MiB: %.0f ms\n", Total / MiB, cpu);
        std::printf("  vdi-proxy resident: idle %.1f MiB, at most %.1f MiB, growth %.1f MiB\n",
                    double(idle) / MiB, double(peak) / MiB, growth);
    }
    std::printf("resident growth of vdi-proxy above idle: %.1f MiB (target < %.0f MiB): %s\n",
                mostGrowth, MemoryTargetMiB, mostGrowth < MemoryTargetMiB ? "met" : "NOT met");
    std::printf("time targets: %s\n", allMet ? "met" : "NOT met");
    // the servers' threads wait in accept for ever; the process ends with them
    std::fflush(stdout);
    std::_Exit(0);
}
