#include "localend.h"

#include <algorithm>

LocalEnd localEnd(const LocalEndFacts &facts)
{
    using Local = LocalEndFacts::Local;
    using ProxyTcp = LocalEndFacts::ProxyTcp;
    // a reset that cannot wait any more, or one that waits for the local side to take its bytes
    const LocalEnd reset = facts.ending ? LocalEnd::Reset : LocalEnd::ResetOnceDelivered;
    switch (facts.local) {
    case Local::Closed:
        return LocalEnd::None;
    case Local::EndSent:
        // bytes it sent after its end of stream had no taker
        return facts.dropped ? reset : LocalEnd::None;
    case Local::Open:
        break;
    }
    // the proxy's stream goes on, or what came before its end is still on its way
    if (!facts.ending && !facts.proxyStreamEnded && !facts.textTaken)
        return LocalEnd::None;
    // a message that the proxy's close or end cut off is no whole one, however its close came
    if (facts.writingToLocal || !facts.proxyStreamWhole || !(facts.closeReceived || facts.answered))
        return LocalEnd::Reset;
    if (facts.readStopping)
        return facts.ending ? LocalEnd::Reset : LocalEnd::None;
    if (facts.bytesOnTheirWayAtProxyEnd || facts.dropped || facts.bytesAfterClose
        || facts.proxyTcp == ProxyTcp::Reset)
        return reset;
    // our answer is held: the proxy's TCP may still reset before anything of ours went out, which
    // tells that bytes of the local side's went unread
    if (facts.answerHeld && !facts.ending)
        return LocalEnd::None;
    return LocalEnd::EndOfStream;
}

std::chrono::milliseconds answerHold(std::optional<std::chrono::microseconds> roundTrip)
{
    using std::chrono::milliseconds;
    // below the floor the proxy's own scheduling, not the path, decides when its end comes; above
    // the ceiling an ordinary session would pay for a path that slow at every close
    constexpr milliseconds Floor(100);
    constexpr milliseconds Ceiling(500);
    constexpr int RoundTrips = 4;
    if (!roundTrip)
        return Floor;
    const auto few = std::chrono::duration_cast<milliseconds>(*roundTrip * RoundTrips);
    return std::clamp(few, Floor, Ceiling);
}
