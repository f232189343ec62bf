// 256 MiB each way through "vdi-proxy", whose WebSocket tunnel carries them to a WebSocket server
// of this program, against the same bytes over a direct loopback TCP connection to a TCP server
// of this program, which sends 64 KiB messages as websockify does. Both servers and the client are
// the same code on Boost.Asio, so the ratio is the tunnel's own cost. Each direction runs five
// times, every run printed, and is judged on the median of its runs' ratios, which one run that a
// busy machine slowed does not move. Targets: the tunnel takes at most 2x the direct time in each
// direction, and the resident size of "vdi-proxy" grows by less than 16 MiB above its idle size.
//
// Then small writes as a remote-desktop client makes them: 50 bytes, 50 more 2 ms later, and a
// wait for the far side's 1-byte answer, which comes once it has the 100 bytes; 1,000 exchanges
// directly and through "vdi-proxy". Target: the tunnel's median exchange is within 1 ms of the
// direct one's (a socket that holds the second write back for the first one's acknowledgement
// costs some 40 ms an exchange).
//
// SLVN_BENCH_OTHER_PROXY may name another build of "vdi-proxy", such as one before a change: each
// run then carries the bytes through it too, right after the first, and its figures are printed
// beside them, measured under the same conditions.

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

#include <algorithm>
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
constexpr int Runs = 5;
// the small writes: two halves of an exchange, its count, and the target
constexpr std::size_t Half = 50;
constexpr int Exchanges = 1000;
constexpr double ExchangeTargetMs = 1.0;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// the value that 99 of 100 stay at or below
double percentile99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(values.size() * 0.99))];
}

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
// "s" to send Total bytes, "x" to answer one byte to every 2 * Half bytes that come in after the
// first, anything else to take Total bytes in.
void serveTcp(tcp::socket socket)
{
    const std::vector<char> bytes = payload();
    std::vector<char> buffer(Chunk);
    beast::error_code error;
    char mode = 0;
    net::read(socket, net::buffer(&mode, 1), error);
    std::size_t done = 0;
    if (mode == 'x') {
        socket.set_option(tcp::no_delay(true), error);
        while (!error) {
            done += socket.read_some(net::buffer(buffer), error);
            for (; done >= 2 * Half && !error; done -= 2 * Half)
                net::write(socket, net::buffer("k", 1), error);
        }
        return;
    }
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
    socket.set_option(tcp::no_delay(true), error);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.read_message_max(0);
    ws.binary(true);
    // one frame a message, as websockify sends what one read of its target brought
    ws.auto_fragment(false);
    ws.accept(request, error);
    std::size_t done = 0;
    if (request.target() == "/x") {
        // the client's first byte says what it wants of a TCP server; here the path said it
        bool first = true;
        while (!error) {
            done += ws.read_some(net::buffer(buffer), error);
            if (first && done > 0) {
                first = false;
                --done;
            }
            for (; done >= 2 * Half && !error; done -= 2 * Half)
                ws.write(net::buffer("k", 1), error);
        }
        return;
    }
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

// Milliseconds of each small-write exchange through `port`, the first one, which waits for the
// connection to open, left out; empty when an answer did not come.
std::vector<double> exchange(unsigned short port)
{
    net::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), error);
    socket.set_option(tcp::no_delay(true), error);
    net::write(socket, net::buffer("x", 1), error);
    const std::vector<char> half(Half, 'x');
    std::vector<double> times;
    for (int i = 0; i <= Exchanges && !error; ++i) {
        const auto start = std::chrono::steady_clock::now();
        net::write(socket, net::buffer(half), error);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        net::write(socket, net::buffer(half), error);
        char answer = 0;
        net::read(socket, net::buffer(&answer, 1), error);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (i > 0 && !error)
            times.push_back(ms);
    }
    if (error)
        times.clear();
    return times;
}

// "vdi-proxy" in front of the WebSocket server at `path`, with a program that only keeps it
// running; the port it listens on.
bool startProxy(QProcess &proxy, const QTemporaryDir &dir, unsigned short wsPort, const char *path,
                unsigned short &port, const QString &program = QStringLiteral(SLVN_PROXY_PROGRAM))
{
    net::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    port = probe.local_endpoint().port();
    probe.close();
    const QString ini =
        dir.filePath(QStringLiteral("proxy-%1-%2.ini").arg(QLatin1String(path + 1)).arg(port));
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
    proxy.start(program, {"-c", ini, "sleep", "600"});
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

// SIGTERM, which vdi-proxy passes on to its PROGRAM and ends with it; a kill would leave PROGRAM
// running.
void stopProxy(QProcess &proxy)
{
    proxy.terminate();
    if (!proxy.waitForFinished(10000)) {
        proxy.kill();
        proxy.waitForFinished();
    }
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

    const QString other = qEnvironmentVariable("SLVN_BENCH_OTHER_PROXY");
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
        QProcess otherProxy;
        unsigned short otherPort = 0;
        if (!other.isEmpty()
            && !startProxy(otherProxy, dir, wsServer.local_endpoint().port(), path, otherPort,
                           other)) {
            std::fprintf(stderr, "bench_wstunnel: %s did not start\n", qPrintable(other));
            return 1;
        }
        const qint64 idle = residentBytes(proxy.processId(), "VmRSS");
        const char *direction = download ? "proxy to viewer" : "viewer to proxy";
        std::vector<double> ratios;
        std::vector<double> cpus;
        std::vector<double> otherRatios;
        std::vector<double> otherCpus;
        for (int run = 1; run <= Runs; ++run) {
            const double direct = carry(tcpServer.local_endpoint().port(), download, mode);
            const double cpuBefore = cpuMs(proxy.processId());
            const double tunnelled = carry(port, download, mode);
            const double cpu = cpuMs(proxy.processId()) - cpuBefore;
            if (direct <= 0 || tunnelled <= 0) {
                std::fprintf(stderr, "bench_wstunnel: the bytes did not all arrive\n");
                return 1;
            }
            ratios.push_back(tunnelled / direct);
            cpus.push_back(cpu);
            std::printf("%s, %zu MiB, run %d: direct TCP %.0f ms, through vdi-proxy %.0f ms, "
                        "ratio %.2f, vdi-proxy CPU time %.0f ms\n",
                        direction, Total / MiB, run, direct, tunnelled, ratios.back(), cpu);
            if (other.isEmpty())
                continue;
            const double otherBefore = cpuMs(otherProxy.processId());
            const double otherTime = carry(otherPort, download, mode);
            if (otherTime <= 0) {
                std::fprintf(stderr, "bench_wstunnel: the bytes did not all arrive (other)\n");
                return 1;
            }
            otherRatios.push_back(otherTime / direct);
            otherCpus.push_back(cpuMs(otherProxy.processId()) - otherBefore);
            std::printf("  the other vdi-proxy: %.0f ms, ratio %.2f, CPU time %.0f ms\n", otherTime,
                        otherRatios.back(), otherCpus.back());
        }
        if (!other.isEmpty()) {
            stopProxy(otherProxy);
            std::printf("%s: the other vdi-proxy's median ratio %.2f, CPU time %.0f ms\n",
                        direction, median(otherRatios), median(otherCpus));
        }
        const qint64 peak = residentBytes(proxy.processId(), "VmHWM");
        stopProxy(proxy);
        const double ratio = median(ratios);
        const double growth = double(peak - idle) / MiB;
        mostGrowth = std::max(mostGrowth, growth);
        allMet = allMet && ratio <= TimeTarget;
        std::printf("%s, %zu MiB: median ratio of %d runs %.2f (target <= %.1f): %s\n", direction,
                    Total / MiB, Runs, ratio, TimeTarget, ratio <= TimeTarget ? "met" : "NOT met");
        std::printf("  vdi-proxy CPU time for the %zu MiB, median: %.0f ms\n", Total / MiB,
                    median(cpus));
        std::printf("  vdi-proxy resident: idle %.1f MiB, at most %.1f MiB, growth %.1f MiB\n",
                    double(idle) / MiB, double(peak) / MiB, growth);
    }

    QProcess proxy;
    unsigned short port = 0;
    if (!startProxy(proxy, dir, wsServer.local_endpoint().port(), "/x", port)) {
        std::fprintf(stderr, "bench_wstunnel: vdi-proxy did not start: %s\n",
                     qPrintable(proxy.errorString()));
        return 1;
    }
    const std::vector<double> direct = exchange(tcpServer.local_endpoint().port());
    const std::vector<double> tunnelled = exchange(port);
    stopProxy(proxy);
    if (direct.empty() || tunnelled.empty()) {
        std::fprintf(stderr, "bench_wstunnel: a small-write exchange got no answer\n");
        return 1;
    }
    const double extra = median(tunnelled) - median(direct);
    const bool exchangeMet = extra <= ExchangeTargetMs;
    std::printf("small writes (%zu + %zu bytes 2 ms apart, 1-byte answer), %d exchanges: direct "
                "median %.2f ms, 99th percentile %.2f ms; through vdi-proxy median %.2f ms, 99th "
                "percentile %.2f ms\n",
                Half, Half, Exchanges, median(direct), percentile99(direct), median(tunnelled),
                percentile99(tunnelled));
    std::printf("  tunnel's median above direct: %.2f ms (target <= %.1f ms): %s\n", extra,
                ExchangeTargetMs, exchangeMet ? "met" : "NOT met");
    allMet = allMet && exchangeMet;
    std::printf("resident growth of vdi-proxy above idle: %.1f MiB (target < %.0f MiB): %s\n",
                mostGrowth, MemoryTargetMiB, mostGrowth < MemoryTargetMiB ? "met" : "NOT met");
    std::printf("time targets: %s\n", allMet ? "met" : "NOT met");
    // the servers' threads wait in accept for ever; the process ends with them, without the
    // destructors, so the folder of the ini files and logs goes first
    dir.remove();
    std::fflush(stdout);
    std::_Exit(0);
}
