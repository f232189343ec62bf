#ifndef WSPROXYEND_H
#define WSPROXYEND_H

#include "localend.h"
#include "wstunnel_p.h"

#include <chrono>
#include <functional>
#include <type_traits>

// The proxy's side of a relayed connection from the proxy's close frame on, apart from the relay's
// states. While our answer to its close is held, one read tells how its TCP ends first: a proxy
// that closes at once after its close frame ends TCP within the hold, in order where it read all
// that came to it, with a reset where bytes it never read wait. Once our close has gone, TLS's
// close is said where there is TLS, then TCP's end, and the proxy is read to its end, what it
// sends dropped, for a moment from its close frame on at most: how it ends then tells nothing, as
// a reset may be about our own close alone. Each step tells the relay through `then`, which holds
// the relay while the step waits.
template <class Socket> class WsProxyEnd
{
public:
    using Then = std::function<void()>;
    using ProxyTcp = LocalEndFacts::ProxyTcp;

    WsProxyEnd(Socket &proxy, char *buffer, std::size_t size)
        : proxy(proxy)
        , buffer(buffer)
        , size(size)
        , holdWatch(lowestOf(proxy).get_executor())
        , endWatch(lowestOf(proxy).get_executor())
    {
    }

    // Nothing of ours may go to the proxy until `then` has come.
    void hold(std::chrono::milliseconds hold, Then then)
    {
        held = true;
        holdWatch.expires_after(hold);
        holdWatch.async_wait([this, then](const error_code &error) {
            // unless the proxy's end of TCP is already here for the read to take
            if (!error && held && !tcpEndWaits(lowestOf(this->proxy))) {
                error_code ignored;
                lowestOf(this->proxy).cancel(ignored);
            }
        });
        proxy.async_read_some(net::buffer(buffer, size),
                              [this, then](const error_code &error, std::size_t taken) {
                                  onHeldRead(error, taken);
                                  then();
                              });
    }
    bool holding() const { return held; }
    // How its TCP ended within the hold, after its close frame: its end of stream, with or without
    // TLS's close, cuts nothing once its close frame has ended its stream.
    ProxyTcp tcpInHold() const { return heldEnd; }
    // It sent bytes after its close frame within the hold.
    bool bytesInHold() const { return heldBytes; }

    // From the proxy's close frame on: its end is waited for `wait` at most.
    void time(std::chrono::milliseconds wait, Then then)
    {
        if (std::exchange(timed, true))
            return;
        endWatch.expires_after(wait);
        endWatch.async_wait([this, then](const error_code &error) {
            waitOver |= !error;
            then();
        });
    }
    // Once our close has gone: TLS's close, then TCP's end, and the proxy read to its end.
    void read(Then then)
    {
        if (std::exchange(awaited, true))
            return;
        if constexpr (std::is_same_v<Socket, TlsSocket>)
            proxy.async_shutdown(
                [this, then](const error_code &error) { onRead(error, true, then); });
        else
            onRead(error_code(), false, then);
    }
    bool reading() const { return awaited; }
    // The proxy's end has been read, or waited for long enough.
    bool over() const { return endRead || waitOver; }
    bool endWasRead() const { return endRead; }

    void cancel()
    {
        holdWatch.cancel();
        endWatch.cancel();
    }

private:
    void onHeldRead(const error_code &error, std::size_t taken)
    {
        held = false;
        holdWatch.cancel();
        heldBytes |= taken > 0;
        if (error && error != net::error::operation_aborted)
            heldEnd = error == net::error::eof || error == net::ssl::error::stream_truncated
                          ? ProxyTcp::Ended
                          : ProxyTcp::Reset;
    }

    // A close_notify that is not answered, or TCP that ends without it, is an end too: the closing
    // handshake is done.
    void onRead(const error_code &error, bool tls, const Then &then)
    {
        if (error == net::error::operation_aborted)
            return;
        if (!error
            || (tls && (error == net::error::eof || error == net::ssl::error::stream_truncated))) {
            error_code ignored;
            lowestOf(proxy).shutdown(tcp::socket::shutdown_send, ignored);
            lowestOf(proxy).async_read_some(
                net::buffer(buffer, size),
                [this, then](const error_code &error, std::size_t) { onRead(error, false, then); });
            return;
        }
        endRead = true;
        endWatch.cancel();
        then();
    }

    Socket &proxy;
    char *const buffer;
    const std::size_t size;
    net::steady_timer holdWatch;
    net::steady_timer endWatch;
    bool held = false;
    ProxyTcp heldEnd = ProxyTcp::Open;
    bool heldBytes = false;
    bool timed = false;
    bool awaited = false;
    bool endRead = false;
    bool waitOver = false;
};

#endif // WSPROXYEND_H
