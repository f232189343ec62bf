#ifndef LOCALEND_H
#define LOCALEND_H

#include <chrono>
#include <optional>

// How a tunnel connection's local side is to end.
enum class LocalEnd {
    // nothing to do now: its stream goes on, what it sent is not known yet, it waits for the
    // proxy's TCP to end, or it has had its end
    None,
    // its end of stream, after all that came for it
    EndOfStream,
    // a reset at once: its stream was cut, or the connection's time is up
    Reset,
    // a reset once all that went to it has reached it, which a reset would throw away: bytes
    // it sent have no taker, and its program is not to take them for delivered
    ResetOnceDelivered,
};

// What decides the local side's end, each fact recorded by the relay at the moment it became
// true and never read again from the world afterwards.
struct LocalEndFacts
{
    // what the local side's socket has had from us
    enum class Local {
        Open,
        // its end of stream
        EndSent,
        // closed: with a reset, or after it broke off itself
        Closed,
    };
    // how the proxy's TCP ended after its close frame and before anything of ours went out after
    // it, while our answer was held; or a write to it that broke before our close went out
    enum class ProxyTcp {
        // not, or not while our answer was held: a reset once our close has gone may be about
        // our close (and TLS's close_notify) alone, which the proxy had no need to read, and
        // tells nothing
        Open,
        // in order: its end of stream, with or without TLS's close, since its close frame, which
        // only the proxy can send, has already ended its stream
        Ended,
        // a reset, as a kernel answers a close while bytes it never read wait, or a write to it
        // that broke: with nothing of ours after its close, what it left unread is the local side's
        Reset,
    };

    Local local = Local::Open;
    // the connection's time is up, or the tunnel goes: nothing waits any more
    bool ending = false;
    // the proxy's stream has ended (its close frame, a frame it had no right to send, its TCP),
    // and what came before it is handed to the local side or on its way there
    bool proxyStreamEnded = false;
    // a write of the proxy's payload to the local side is under way
    bool writingToLocal = false;
    // a text message has come, and what came before it has been handed over
    bool textTaken = false;
    // what came from the proxy is whole: no text message, no broken protocol, nothing cut inside
    // a frame or a message
    bool proxyStreamWhole = true;
    bool closeReceived = false;
    // the local side ended first, our close after all it sent reached the proxy's TCP, and the
    // proxy ended TCP in order
    bool answered = false;
    // a read of the local side's, under way at the proxy's close, has not told yet whether it
    // took bytes
    bool readStopping = false;
    // bytes of the local side's were on their way when the proxy's close or end came: read and
    // not handed to the proxy, unacknowledged by the proxy's TCP, or unread in the kernel
    bool bytesOnTheirWayAtProxyEnd = false;
    // bytes the local side sent were read and dropped, at any time: nobody takes them
    bool dropped = false;
    ProxyTcp proxyTcp = ProxyTcp::Open;
    // our answer to the proxy's close frame is held while its TCP is read (answerHold())
    bool answerHeld = false;
    // the proxy sent bytes after its close frame, which nobody takes
    bool bytesAfterClose = false;
};

// The local side gets its end of stream only where the proxy's stream ended in order and nothing
// of its own went unread: the proxy's close frame came between its messages, what came before it
// has been handed over, nothing came after it, and the proxy's TCP did not reset before our close
// went out; or the local side ended first and the proxy answered by ending TCP in order. Where the
// proxy's close comes with nothing of the local side's on its way, our answer is held a moment
// (answerHold()): a proxy that then resets TCP before anything of ours went out has left bytes of
// the local side's unread, and one that ends TCP in order has not. A reset once our close has gone
// may be about our close alone, and the ordinary end wins. Every other end cut the stream, and a
// reset tells the local side so. A TCP peer that closes while bytes it never read wait answers
// with a reset, and so does the tunnel where bytes of the local side's were on their way at the
// proxy's close or have been dropped: the reset takes the place of the end of stream, since a
// program that has had its end of stream reads that end whatever follows, and it waits until all
// that went to the local side has reached it, unless the connection's time is up.
LocalEnd localEnd(const LocalEndFacts &facts);

// How long our answer to the proxy's close frame is held: a few of the proxy's round trips, as its
// kernel measured them, within bounds. A proxy that closes at once after its close frame has ended
// TCP by then, with a reset where bytes it never read wait; one that waits for our answer costs
// the ordinary session this much. Nothing where the kernel does not say: the least hold.
std::chrono::milliseconds answerHold(std::optional<std::chrono::microseconds> roundTrip);

#endif // LOCALEND_H
