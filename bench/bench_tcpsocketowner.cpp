// Lookups per second of one loopback connection's owner while 2,000 other connections are open,
// as another user may hold them towards a listener: the kernel asked for the one socket against
// a scan of its whole TCP tables.
// Target: the kernel's answer is at least 10x as fast as the tables' with that many rows.

#include "tcpsocketowner.h"

#include <QHostAddress>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int OtherPairs = 2000;
constexpr int Rounds = 5;
constexpr double Target = 10.0;

using Clock = std::chrono::steady_clock;

// Both ends belong to this process. Nothing closes them on destruction, so main() closes every
// pair itself once the measuring is done; -1 marks an end not opened yet.
struct Pair
{
    int client = -1;
    int accepted = -1;
};

// The port is returned in host byte order, and 0 stands for a failed query.
quint16 portOf(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int result = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size)
                            : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return result == 0 ? ntohs(address.sin_port) : 0;
}

// One thread can open both ends: the kernel completes the handshake through the listen backlog, so
// the blocking connect() returns before accept4() is called. Accepting at once keeps the backlog
// from filling up as the pairs add up.
bool connectPair(int listener, quint16 port, Pair &pair)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pair.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pair.client < 0 || connect(pair.client, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return false;
    pair.accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return pair.accepted >= 0;
}

// Lookups per second over a second or so.
double lookupsPerSecond(const TcpEndpoint &peer, const TcpEndpoint &own, const QString &tablesDir)
{
    int lookups = 0;
    const auto start = Clock::now();
    auto now = start;
    // The clock is read once per ten lookups to keep its cost out of the figure. The loop
    // therefore overruns the second a little, and the count is divided by the time really taken:
    // 1,000 lookups in 1.25 s give 800 per second.
    while (now - start < std::chrono::seconds(1)) {
        for (int i = 0; i < 10; ++i) {
            if (!findTcpSocketOwner(peer, own, tablesDir))
                return -1;
        }
        lookups += 10;
        now = Clock::now();
    }
    return lookups / std::chrono::duration<double>(now - start).count();
}

} // namespace

int main()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard one without privileges. The pairs need two
    // descriptors each, so the check below asks for 2 * 2000 + 64 = 4064, the 64 covering the
    // watched pair, the listener and whatever else is open.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(2 * OtherPairs + 64)) {
        fprintf(stderr, "bench_tcpsocketowner: %llu file descriptors, %d needed\n",
                static_cast<unsigned long long>(limit.rlim_cur), 2 * OtherPairs + 64);
        return 1;
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind(); portOf() reads it back below.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&bound), sizeof bound) != 0
        || listen(listener, 4096) != 0) {
        fprintf(stderr, "bench_tcpsocketowner: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const quint16 port = portOf(listener, false);
    std::vector<Pair> pairs(OtherPairs + 1);
    for (Pair &pair : pairs) {
        if (!connectPair(listener, port, pair)) {
            fprintf(stderr, "bench_tcpsocketowner: cannot open the connections\n");
            return 1;
        }
    }
    // the last one is looked up, as a listener asks for the connection it accepted
    const Pair &watched = pairs.back();
    // The accepted end's peer port is the client's own port, so the two endpoints describe the
    // connection as the listening side sees it.
    const TcpEndpoint peer{QHostAddress::LocalHost, portOf(watched.accepted, true)};
    const TcpEndpoint own{QHostAddress::LocalHost, port};

    double tables = 0;
    double kernel = 0;
    for (int round = 0; round < Rounds; ++round) {
        const double t = lookupsPerSecond(peer, own, QStringLiteral("/proc/net"));
        const double k = lookupsPerSecond(peer, own, QString());
        if (t < 0 || k < 0) {
            fprintf(stderr, "bench_tcpsocketowner: the connection's owner was not found\n");
            return 1;
        }
        // The fastest round of each way counts, since other load only slows a round down.
        tables = std::max(tables, t);
        kernel = std::max(kernel, k);
    }
    for (const Pair &pair : pairs) {
        close(pair.client);
        close(pair.accepted);
    }
    close(listener);

    const double ratio = kernel / tables;
    printf("with %d other connections open (%d sockets)\n", OtherPairs, 2 * OtherPairs);
    printf("tables of /proc/net: %.0f lookups/s\n", tables);
    printf("socket diagnostics: %.0f lookups/s\n", kernel);
    printf("ratio kernel/tables: %.1f (target >= %.0f): %s\n", ratio, Target,
           ratio >= Target ? "met" : "NOT met");
    return 0;
}
