#include "localend.h"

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
    if (facts.bytesOnTheirWayAtProxyEnd || facts.dropped || facts.proxyTcp == ProxyTcp::Reset)
        return reset;
    // the proxy's TCP may still end with a reset, which tells that bytes went unread
    if (facts.closeReceived && facts.proxyTcp == ProxyTcp::Open && !facts.proxyTcpWaitOver
        && !facts.ending)
        return LocalEnd::None;
    return LocalEnd::EndOfStream;
}
