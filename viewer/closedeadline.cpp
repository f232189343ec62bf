/*
 * Measures silence on a connection: start() takes a first reading, then wait() and onLook()
 * alternate, moving the two callbacks along, until a whole time-out passes without movement and
 * due() runs.
 */
#include "closedeadline.h"

#include <algorithm>

CloseDeadline::CloseDeadline(const boost::asio::any_io_executor &executor)
    : timer(executor)
{
}

void CloseDeadline::start(std::chrono::milliseconds timeout, Look look, Due due)
{
    this->timeout = timeout;
    lastMoved = Clock::now();
    seen = look();
    wait(std::move(look), std::move(due));
}

void CloseDeadline::cancel()
{
    timer.cancel();
}

void CloseDeadline::wait(Look look, Due due)
{
    // A time-out of 1000 ms gives looks at most 250 ms apart, none set later than the limit; for 3
    // ms the quarter rounds to 0, hence the floor of 1 ms.
    timer.expires_at(std::min(lastMoved + timeout,
                              Clock::now() + std::max(timeout / 4, std::chrono::milliseconds(1))));
    timer.async_wait([this, look = std::move(look),
                      due = std::move(due)](const boost::system::error_code &error) mutable {
        // A cancelled wait ends with an error, and the callbacks go with its handler.
        if (!error)
            onLook(std::move(look), std::move(due));
    });
}

void CloseDeadline::onLook(Look look, Due due)
{
    const auto now = Clock::now();
    const Movement moved = look();
    // A kernel queue counts as movement only when it shrinks; growth and -1 do not.
    if (moved.carried != seen.carried
        || (moved.unsentToProxy >= 0 && moved.unsentToProxy < seen.unsentToProxy)
        || (moved.unsentToLocal >= 0 && moved.unsentToLocal < seen.unsentToLocal))
        lastMoved = now;
    seen = moved;
    if (now < lastMoved + timeout) {
        wait(std::move(look), std::move(due));
        return;
    }
    due();
}
