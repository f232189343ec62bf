#ifndef TCPACKNOWLEDGED_H
#define TCPACKNOWLEDGED_H

#include <chrono>
#include <cstdint>
#include <optional>

// The bytes that the peer's TCP has acknowledged on the connected TCP socket `descriptor` since
// its start, and the bytes the socket was handed so far: acknowledged ones and those that wait
// in its send queue. Nothing where the kernel does not tell.
struct TcpAcknowledged
{
    std::uint64_t acknowledged = 0;
    std::uint64_t handed = 0;
};

std::optional<TcpAcknowledged> tcpAcknowledged(int descriptor);

// The round trip to the peer, smoothed, as the kernel's TCP has measured it on `descriptor`;
// nothing where the kernel does not tell or has not measured one yet.
std::optional<std::chrono::microseconds> tcpRoundTrip(int descriptor);

#endif // TCPACKNOWLEDGED_H
