#ifndef CLOSEDEADLINE_H
#define CLOSEDEADLINE_H

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

// The closing's deadline of a relayed connection: due once no byte has moved either way for its
// whole time-out. Bytes that still move put it off: a local side that has ended its sending may
// wait for an answer that lasts long, and a proxy that reads slowly may take long for the last
// bytes, which wait in the kernel's buffer of its socket once handed on; so may a local side for
// its last bytes, which a reset waits for. It looks a few times within its time-out, since the
// proxy's TCP takes the kernel's bytes in steps as large as a segment, which on loopback come
// seconds apart from a proxy that reads slowly.
class CloseDeadline
{
public:
    // What has moved so far: bytes carried either way, counted by the relay, and those that wait
    // in the kernel for the proxy and for the local side (-1 where the kernel does not say).
    struct Movement
    {
        std::int64_t carried = 0;
        int unsentToProxy = -1;
        int unsentToLocal = -1;
    };
    using Look = std::function<Movement()>;
    using Due = std::function<void()>;

    explicit CloseDeadline(const boost::asio::any_io_executor &executor);

    // From now on, for `timeout` without a byte moving. `look` and `due` run on the executor; the
    // wait under way holds them, and what they hold, until the deadline is due or cancelled.
    void start(std::chrono::milliseconds timeout, Look look, Due due);
    void cancel();

private:
    using Clock = boost::asio::steady_timer::clock_type;

    void wait(Look look, Due due);
    void onLook(Look look, Due due);

    boost::asio::steady_timer timer;
    std::chrono::milliseconds timeout{0};
    // at the last look
    Movement seen;
    Clock::time_point lastMoved;
};

#endif // CLOSEDEADLINE_H
