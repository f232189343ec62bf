/*
 * Asks the kernel about one TCP socket and returns nothing when a call fails or its answer is too
 * short. getsockopt() sets `size` to what it filled in, and an older kernel may know a shorter
 * tcp_info, so each field is used only if the answer reaches its end.
 */
#include "tcpacknowledged.h"

// The kernel's own tcp_info, which C library's lacks its byte counts; Asio, which brings the C
// library's, is not included here.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

std::optional<TcpAcknowledged> tcpAcknowledged(int descriptor)
{
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    int unacknowledged = 0;
    if (::ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
        return std::nullopt;
    // With 1000 bytes acknowledged and 200 in the queue, 1200 were handed over.
    return TcpAcknowledged{info.tcpi_bytes_acked,
                           info.tcpi_bytes_acked + std::uint64_t(unacknowledged)};
}

std::optional<std::chrono::microseconds> tcpRoundTrip(int descriptor)
{
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_rtt) + sizeof info.tcpi_rtt || info.tcpi_rtt == 0)
        return std::nullopt;
    // The kernel gives tcpi_rtt in microseconds.
    return std::chrono::microseconds(info.tcpi_rtt);
}
