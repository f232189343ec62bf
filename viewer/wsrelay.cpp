#include "closedeadline.h"
#include "escapedforlog.h"
#include "localend.h"
#include "logs_cli.h"
#include "tcpacknowledged.h"
#include "wsframes.h"
#include "wsproxyend.h"
#include "wstunnel_p.h"

#include <chrono>
#include <type_traits>
#include <utility>

namespace {

// What the relay as a whole waits on.
enum class Stage {
    // both directions run; no deadline, however long either side is quiet
    Open,
    // a side has ended: what was sent is handed over and the WebSocket closed, under the close
    // deadline
    Closing,
    // both sockets are closed; the handlers still pending finish
    Ended,
};

// What the way from the proxy to the local side waits on.
enum class Down {
    Reading,
    // the payload of what was read, on its way to the local side
    Writing,
    Ended,
};

// What the way from the local side to the proxy waits on.
enum class Up {
    Reading,
    // what was read, queued as a message, until its bytes are all taken into frames
    Sending,
    // the read under way, cancelled at the proxy's close: whether it took bytes, which nobody
    // takes now, decides the local side's end
    Stopping,
    // the local side ended its stream: all it sent is queued, our close after it
    EndOfStream,
    // nothing more is carried: the local side was reset or dropped, or the connection ended
    Ended,
};

// What the writer to the proxy is doing.
enum class Writer {
    Idle,
    Writing,
    // our close frame, after all that went before it, is with the proxy's TCP
    CloseDelivered,
};

// What the local side's socket has had from us.
using Local = LocalEndFacts::Local;
using ProxyTcp = LocalEndFacts::ProxyTcp;

enum class Side { None, Client, Proxy };

// How long the proxy's end of TCP, after TLS's close where there is TLS, is waited for after a
// closing handshake that is done, before its connection is closed from our side.
constexpr std::chrono::milliseconds ProxyEndGrace(2000);

// How often a write to the proxy that has not completed looks whether the client has ended.
constexpr std::chrono::milliseconds ClientWatchPeriod(500);

// How often a reset that waits for the client to have taken its last bytes looks whether it has.
constexpr std::chrono::milliseconds DeliveryWatchPeriod(50);

// Asio writes at most 64 KiB a system call unless told otherwise: a chunk goes in one.
std::size_t wholeChunk(const error_code &error, std::size_t)
{
    return error ? 0 : std::size_t(WsTunnel::ChunkSize);
}

// The relay. The socket to the proxy has one read and one write of its own under way at most,
// and the two never wait on each other: the way down reads the proxy, hands the bytes to the
// frames and writes their payload to the local side, then reads again; the writer sends what the
// frames have to send (the local side's messages, pongs, closes) whenever there is some. The way
// up reads the local side and queues what it read as one message, and reads again once the
// frames have taken its bytes. It lives as long as one of its operations is under way, and
// reports its end when the last one is done.
template <class Socket> class WsRelay : public std::enable_shared_from_this<WsRelay<Socket>>
{
public:
    WsRelay(std::unique_ptr<ConnectionTicket> ticket, tcp::socket client, Socket proxy)
        : tunnel(ticket->tunnel)
        , number(ticket->number)
        , ticket(std::move(ticket))
        , client(std::move(client))
        , proxy(std::move(proxy))
        , deadline(this->client.get_executor())
        , clientWatch(this->client.get_executor())
        , deliveryWatch(this->client.get_executor())
        , upBuffer(new char[WsTunnel::ChunkSize])
        , inBuffer(new char[WsTunnel::ChunkSize])
        , proxyEnding(this->proxy, inBuffer.get(), WsTunnel::ChunkSize)
    {
    }

    ~WsRelay()
    {
        // the tunnel goes before the local side has had its end: there is no waiting now
        stage = Stage::Ended;
        endLocalSide();
        if (tunnel->stopping)
            return;
        const QString ended = endReason(endedFirst == Side::Proxy, proxyEnd, toProxy, toClient);
        LOG_INFO("Tunnel connection %d ended: %s\n", number, qUtf8Printable(ended));
        WsTunnel *q = tunnel->q;
        tunnel->toQt([q, ended] { emit q->connectionClosed(ended); });
    }

    void start(const std::string &early)
    {
        readClient();
        if (early.empty())
            readProxy();
        else
            takeFromProxy(early.data(), early.size());
    }

private:
    // proxy -> local side

    void readProxy()
    {
        down = Down::Reading;
        const auto self = this->shared_from_this();
        proxy.async_read_some(
            net::buffer(inBuffer.get(), WsTunnel::ChunkSize),
            [self](const error_code &error, std::size_t size) { self->onProxyRead(error, size); });
    }

    void onProxyRead(const error_code &error, std::size_t size)
    {
        if (down != Down::Reading)
            return;
        if (error) {
            onProxyGone(error);
            return;
        }
        takeFromProxy(inBuffer.get(), size);
    }

    void takeFromProxy(const char *bytes, std::size_t size)
    {
        payload.clear();
        const bool ok = frames.receive(bytes, size, payload);
        if (ok && frames.closeReceived())
            holdAnswer();
        // pongs, and the answer to the proxy's close; a send that fails ends the proxy's side
        sendFrames();
        if (stage == Stage::Ended || down == Down::Ended)
            return;
        // the proxy is read on to its close; what it sends has no taker
        if (local != Local::Open)
            payload.clear();
        if (!ok) {
            // wslay has queued a close for it; the proxy's answer is not waited for
            protocolBroken = true;
            if (endedFirst == Side::None)
                proxyEnd = QStringLiteral("it broke the WebSocket protocol");
        }
        if (payload.empty()) {
            afterDelivery(ok);
            return;
        }
        down = Down::Writing;
        const auto self = this->shared_from_this();
        net::async_write(client, net::buffer(payload), wholeChunk,
                         [self, ok](const error_code &error, std::size_t size) {
                             self->onClientWritten(error, size, ok);
                         });
    }

    void onClientWritten(const error_code &error, std::size_t size, bool ok)
    {
        // also what went before a write was cut short: the count is the local side's
        toClient += qint64(size);
        if (down != Down::Writing)
            return;
        if (error)
            onClientGone();
        afterDelivery(ok);
    }

    // What came from the proxy has been handed over.
    void afterDelivery(bool ok)
    {
        // the data before a text message has been delivered; the text's bytes are not
        if (frames.textReceived() && local == Local::Open)
            onText();
        if (!ok || frames.closeReceived()) {
            onProxyClosed();
            return;
        }
        // the pongs that wait for the proxy are bounded by the frames: reading never waits on
        // the proxy's reading
        readProxy();
    }

    // The proxy's close frame, or a frame it had no right to send: what came before it has been
    // handed over, and the local side has its end once the proxy's TCP has ended, or a moment
    // after the closing handshake where it does not. A read of the local side under way may already
    // hold bytes that nobody takes now: it is stopped first, and its end decided once it is known
    // what the read took.
    void onProxyClosed()
    {
        down = Down::Ended;
        if (endedFirst == Side::None && frames.closeReceived()) {
            proxyEnd = QString::number(frames.closeCode());
            if (!frames.closeReason().empty())
                proxyEnd += QStringLiteral(", ")
                            + escapedForLog(QString::fromStdString(frames.closeReason()));
        }
        beginClosing(Side::Proxy);
        // a message of the local side's that had not all gone out when the proxy closed has no
        // taker, however soon the write ends: that the local side takes what came for it first
        // must not turn its reset into an end of stream
        if (writer == Writer::Writing && outHoldsMessage)
            noted.dropped = true;
        noteBytesOnTheirWay();
        if (up == Up::Reading) {
            up = Up::Stopping;
            error_code ignored;
            client.cancel(ignored);
        }
        settle();
    }

    // The proxy's TCP connection ended or broke, with or without a close frame before.
    void onProxyGone(const error_code &error)
    {
        // A reset is no answer to our close, and over TLS neither is an end of TCP without
        // close_notify (stream_truncated): anyone on the path can end TCP, only the proxy can
        // end TLS.
        proxyEnded = error == net::error::eof;
        down = Down::Ended;
        proxyGone = true;
        if (endedFirst == Side::None && !frames.closeSent())
            proxyEnd = text(error);
        noteBytesOnTheirWay();
        beginClosing(Side::Proxy);
        // a message of the local side on its way has no taker now
        sendFrames();
        settle();
    }

    // The proxy's close frame has come with nothing of the local side's on its way and nothing of
    // ours under way to it: our answer is held a moment while its TCP is read (WsProxyEnd).
    void holdAnswer()
    {
        if (std::exchange(holdWeighed, true))
            return;
        // a message of the local side's still going out as the proxy's close comes has no taker,
        // though its write may end, and the proxy's TCP acknowledge it, before what came before
        // the close has reached the local side
        if (writer == Writer::Writing && outHoldsMessage)
            noted.dropped = true;
        if (proxyGone || frames.closeSent() || writer != Writer::Idle)
            return;
        noteBytesOnTheirWay();
        if (noted.bytesOnTheirWayAtProxyEnd || noted.dropped)
            return;
        const int testHoldMs = tunnel->options.answerHoldMs;
        const auto self = this->shared_from_this();
        proxyEnding.hold(testHoldMs >= 0
                             ? std::chrono::milliseconds(testHoldMs)
                             : answerHold(tcpRoundTrip(lowestOf(proxy).native_handle())),
                         [self] { self->onHoldOver(); });
    }

    // What the hold saw, before anything of ours went out after the proxy's close.
    void onHoldOver()
    {
        if (stage == Stage::Ended)
            return;
        noted.proxyTcp = proxyEnding.tcpInHold();
        noted.bytesAfterClose |= proxyEnding.bytesInHold();
        proxyGone |= noted.proxyTcp != ProxyTcp::Open;
        sendFrames();
        settle();
    }

    // The facts that decide the local side's end, as they stand now; those of a moment past are
    // kept as they were taken.
    LocalEndFacts facts() const
    {
        LocalEndFacts facts = noted;
        facts.local = local;
        facts.ending = stage == Stage::Ended;
        facts.proxyStreamEnded = down == Down::Ended;
        facts.writingToLocal = down == Down::Writing;
        facts.proxyStreamWhole =
            !frames.textReceived() && !protocolBroken && frames.atMessageBoundary();
        facts.closeReceived = frames.closeReceived();
        facts.answered = up == Up::EndOfStream && writer == Writer::CloseDelivered && proxyEnded;
        facts.readStopping = up == Up::Stopping;
        facts.answerHeld = proxyEnding.holding();
        facts.bytesAfterClose |= frames.bytesAfterClose();
        return facts;
    }

    // What of the local side's was on its way when the proxy's close or end came is a fact of
    // that moment, which the proxy's TCP acknowledging it later (a proxy that reads on after its
    // close drops what it reads) does not undo: bytes read and never handed to the proxy (dropped,
    // or queued as a message never taken), unread in the kernel, or unacknowledged by the proxy's
    // TCP, whose every segment acknowledges all its kernel had: bytes unacknowledged once its
    // close has come reached it after it sent the close.
    void noteBytesOnTheirWay()
    {
        if (std::exchange(proxyEndNoted, true))
            return;
        const std::optional<TcpAcknowledged> kernel =
            messagesEnd > 0 ? tcpAcknowledged(lowestOf(proxy).native_handle()) : std::nullopt;
        noted.bytesOnTheirWayAtProxyEnd = noted.dropped || up == Up::Sending || unreadIn(client) > 0
                                          || (kernel && kernel->acknowledged < messagesEnd);
    }

    // Carries out what localEnd() answers; the answer it carried out.
    LocalEnd endLocalSide()
    {
        const LocalEnd end = localEnd(facts());
        switch (end) {
        case LocalEnd::None:
            break;
        case LocalEnd::EndOfStream:
            shutDownClient();
            break;
        case LocalEnd::Reset:
            resetClient();
            break;
        case LocalEnd::ResetOnceDelivered:
            // the kernel holds more for the local side; where it does not say, waiting would not
            // tell either
            if (unsentIn(client) > 0) {
                watchDelivery();
                break;
            }
            LOG_INFO("Tunnel connection %d: the local client's bytes have no taker since the "
                     "WebSocket closed; its connection is reset\n",
                     number);
            resetClient();
            break;
        }
        return end;
    }

    void shutDownClient()
    {
        local = Local::EndSent;
        // the end is an orderly one from now on, also where the process dies before its close
        resetOnClose(client.native_handle(), false);
        error_code ignored;
        client.shutdown(tcp::socket::shutdown_send, ignored);
    }

    // A reset that waits for the local side to take what went to it looks now and then, under
    // the close deadline.
    void watchDelivery()
    {
        if (deliveryWatched)
            return;
        deliveryWatched = true;
        const auto self = this->shared_from_this();
        deliveryWatch.expires_after(DeliveryWatchPeriod);
        deliveryWatch.async_wait([self](const error_code &error) {
            self->deliveryWatched = false;
            if (!error)
                self->settle();
        });
    }

    // The proxy is read on, its data dropped.
    void resetClient()
    {
        if (up == Up::Sending)
            frames.dropMessage();
        up = Up::Ended;
        clientWatch.cancel();
        deliveryWatch.cancel();
        local = Local::Closed;
        resetAndClose(client);
    }

    void onText()
    {
        LOG_WARNING("The WebSocket proxy sent a text message, which a byte stream cannot carry; "
                    "connection %d ends\n",
                    number);
        proxyEnd = QStringLiteral("a text message, which a byte stream cannot carry");
        noted.textTaken = true;
        beginClosing(Side::Proxy);
        frames.queueClose(WsFrames::UnacceptableData);
        sendFrames();
        // the text, and what follows it, never reach the local side
        settle();
    }

    // local side -> proxy

    // A local read that nobody takes: the WebSocket has closed, or the proxy is gone. The local
    // side is read on to its end, or until its reset.
    void dropLocalRead()
    {
        frames.dropMessage();
        noted.dropped = true;
        if (local != Local::Closed)
            readClient();
    }

    void readClient()
    {
        up = Up::Reading;
        const auto self = this->shared_from_this();
        client.async_read_some(
            net::buffer(upBuffer.get(), WsTunnel::ChunkSize),
            [self](const error_code &error, std::size_t size) { self->onClientRead(error, size); });
    }

    void onClientRead(const error_code &error, std::size_t size)
    {
        if (up != Up::Reading && up != Up::Stopping)
            return;
        const bool stopped = up == Up::Stopping;
        up = Up::Reading;
        // stopped at the proxy's close before it took a byte: the local side's end is decided
        // now, and it is read on
        if (stopped && error == net::error::operation_aborted) {
            noted.bytesOnTheirWayAtProxyEnd |= unreadIn(client) > 0;
            settle();
            if (local != Local::Closed)
                readClient();
            return;
        }
        if (error) {
            onClientEnded(error);
            return;
        }
        // once the WebSocket closes nobody takes them
        if (proxyGone || !frames.queueMessage(upBuffer.get(), size)) {
            dropLocalRead();
            settle();
            return;
        }
        up = Up::Sending;
        queued = size;
        sendFrames();
    }

    // The local side's end of stream: the bytes it sent go out, then our close frame.
    void onClientEnded(const error_code &error)
    {
        up = error == net::error::eof ? Up::EndOfStream : Up::Ended;
        clientWatch.cancel();
        beginClosing(Side::Client);
        if (up != Up::EndOfStream) {
            // reset: what the proxy still sends has no taker
            onClientGone();
            return;
        }
        frames.queueClose(WsFrames::NormalClosure);
        sendFrames();
        settle();
    }

    // The local side is gone: the proxy is read on, its data dropped, until its close answers ours.
    void onClientGone()
    {
        if (local == Local::Closed)
            return;
        local = Local::Closed;
        up = Up::Ended;
        clientWatch.cancel();
        beginClosing(Side::Client);
        error_code ignored;
        client.close(ignored);
        // not the code of an end: the proxy is to know that the stream was cut
        frames.queueClose(WsFrames::GoingAway);
        sendFrames();
        settle();
    }

    // the writer

    void sendFrames()
    {
        if (stage == Stage::Ended)
            return;
        // A close has come or is queued while a local read waits to go: it never will.
        if (up == Up::Sending && !proxyGone && !frames.takesMessages())
            dropLocalRead();
        if (writer == Writer::Writing || proxyEnding.holding())
            return;
        if (proxyGone) {
            if (up == Up::Sending)
                dropLocalRead();
            settle();
            return;
        }
        out.clear();
        outHoldsMessage = false;
        if (!frames.send(out, WsTunnel::ChunkSize)) {
            onProxyGone(net::error::fault);
            return;
        }
        if (up == Up::Sending && frames.messageTaken()) {
            toProxy += qint64(queued);
            outHoldsMessage = true;
            readClient();
        }
        if (out.empty()) {
            settle();
            return;
        }
        writer = Writer::Writing;
        // one look a period at most, whatever the number of writes in it
        if (stage == Stage::Open && clientWatch.expiry() <= net::steady_timer::clock_type::now())
            watchClient();
        const auto self = this->shared_from_this();
        // every part of a write that the kernel takes is progress for the close deadline
        const qint64 before = handedToProxy;
        net::async_write(
            proxy, net::buffer(out),
            [this, before](const error_code &error, std::size_t size) {
                handedToProxy = before + qint64(size);
                return wholeChunk(error, size);
            },
            [self](const error_code &error, std::size_t) { self->onProxyWritten(error); });
    }

    void onProxyWritten(const error_code &error)
    {
        // the close, if it is out, went after everything before it
        writer = !error && frames.closeSent() ? Writer::CloseDelivered : Writer::Idle;
        // the message ends the write: where the proxy's TCP stands once it has taken all of it
        if (!error && outHoldsMessage) {
            if (const auto kernel = tcpAcknowledged(lowestOf(proxy).native_handle()))
                messagesEnd = kernel->handed;
        }
        if (stage == Stage::Ended)
            return;
        if (error) {
            // the proxy is gone; the local side hears of it, and is read until it ends
            proxyGone = true;
            // its kernel reset TCP, its close read or still unread; a message in it never came
            if (!frames.closeSent())
                noted.proxyTcp = ProxyTcp::Reset;
            noted.dropped |= outHoldsMessage;
            if (endedFirst == Side::None)
                proxyEnd = text(error);
            beginClosing(Side::Proxy);
            // a read from the proxy under way sees its end too
            sendFrames();
            return;
        }
        sendFrames();
    }

    // A proxy that stops reading holds the client back, and with it the client's end: while a
    // write waits, the client is looked at now and then, so that its end starts the close
    // deadline all the same.
    void watchClient()
    {
        toProxyAtWatch = toProxy;
        const std::weak_ptr<WsRelay> weak = this->shared_from_this();
        clientWatch.expires_after(ClientWatchPeriod);
        clientWatch.async_wait([weak](const error_code &error) {
            if (const auto self = weak.lock(); self && !error)
                self->onClientWatch();
        });
    }

    void onClientWatch()
    {
        // a side that has already ended has started the close deadline
        if (writer != Writer::Writing || stage != Stage::Open)
            return;
        // a write that has completed since the last look is no stalled one
        if (toProxy != toProxyAtWatch || !peerHasGone(client)) {
            watchClient();
            return;
        }
        LOG_INFO("Tunnel connection %d: the local client has ended while the WebSocket proxy "
                 "does not take its bytes\n",
                 number);
        beginClosing(Side::Client);
    }

    // the close sequence

    std::chrono::milliseconds timeout() const
    {
        return std::chrono::milliseconds(tunnel->options.handshakeTimeoutMs);
    }

    void onDeadline()
    {
        if (stage != Stage::Closing)
            return;
        LOG_WARNING("Tunnel connection %d did not close within the time-out of %d ms\n", number,
                    tunnel->options.handshakeTimeoutMs);
        end();
    }

    // The first end of either side: from now on the connection has the close time-out to
    // finish.
    void beginClosing(Side side)
    {
        if (stage != Stage::Open)
            return;
        stage = Stage::Closing;
        endedFirst = side;
        const auto self = this->shared_from_this();
        deadline.start(
            timeout(),
            [self] {
                return CloseDeadline::Movement{self->toProxy + self->toClient + self->handedToProxy,
                                               unsentIn(lowestOf(self->proxy)),
                                               unsentIn(self->client)};
            },
            [self] { self->onDeadline(); });
    }

    // After every event: the local side's end, as localEnd() decides it; then, once both
    // directions are done and the WebSocket has closed, the proxy's connection is torn down, TLS
    // first, within the close deadline.
    void settle()
    {
        if (stage == Stage::Ended)
            return;
        awaitProxyEnd();
        // a reset that waits for the local side to take its last bytes
        if (endLocalSide() == LocalEnd::ResetOnceDelivered && local != Local::Closed)
            return;
        if (tearingDown || (up != Up::EndOfStream && up != Up::Ended) || down != Down::Ended
            || writer == Writer::Writing || (proxyEnding.reading() && !proxyEnding.over()))
            return;
        if (!proxyGone && !(frames.closeSent() && (frames.closeReceived() || protocolBroken)))
            return;
        tearDown();
    }

    // Once our answer to the proxy's close frame is out, nothing more goes to the proxy: our end
    // follows, TLS's close first where there is TLS, and the proxy's end is read for a moment from
    // its close on. How it ends now tells nothing of the local side's bytes: a reset may be about
    // our own close alone.
    void awaitProxyEnd()
    {
        if (proxyGone || !frames.closeReceived() || proxyEnding.reading())
            return;
        const auto self = this->shared_from_this();
        const auto then = [self] {
            if (self->stage != Stage::Ended)
                self->settle();
        };
        proxyEnding.time(std::min(ProxyEndGrace, timeout()), then);
        if (writer == Writer::CloseDelivered && !proxyEnding.holding())
            proxyEnding.read(then);
    }

    // TLS says its end before TCP's, unless the proxy's connection has already gone, or the
    // closing handshake is done and TLS's close has been said and waited for a moment.
    void tearDown()
    {
        tearingDown = true;
        if (!std::is_same_v<Socket, TlsSocket> || proxyGone || proxyEnding.reading()) {
            if (proxyEnding.reading() && !proxyEnding.endWasRead())
                LOG_INFO("Tunnel connection %d: the WebSocket proxy has not ended its connection "
                         "after the closing handshake; it is closed\n",
                         number);
            end();
            return;
        }
        const auto self = this->shared_from_this();
        if constexpr (std::is_same_v<Socket, TlsSocket>)
            proxy.async_shutdown([self](const error_code &) {
                if (self->stage != Stage::Ended)
                    self->end();
            });
    }

    // Also the deadlines' end.
    void end()
    {
        stage = Stage::Ended;
        endLocalSide();
        up = Up::Ended;
        down = Down::Ended;
        deadline.cancel();
        clientWatch.cancel();
        deliveryWatch.cancel();
        proxyEnding.cancel();
        error_code ignored;
        client.close(ignored);
        lowestOf(proxy).close(ignored);
    }

    WsTunnelPrivate *const tunnel;
    const int number;
    // ends the connection's count when the relay goes, after its end has been told
    const std::unique_ptr<ConnectionTicket> ticket;
    tcp::socket client;
    Socket proxy;
    // the closing's, from the first end of either side
    CloseDeadline deadline;
    net::steady_timer clientWatch;
    net::steady_timer deliveryWatch;
    WsFrames frames;
    // the local side's bytes, the proxy's bytes, their payload for the local side, and the
    // frames on their way to the proxy
    const std::unique_ptr<char[]> upBuffer;
    const std::unique_ptr<char[]> inBuffer;
    std::string payload;
    std::string out;
    std::size_t queued = 0;
    Stage stage = Stage::Open;
    Down down = Down::Reading;
    Up up = Up::Reading;
    Writer writer = Writer::Idle;
    Local local = Local::Open;
    Side endedFirst = Side::None;
    // how the proxy's side ended, when it did so first
    QString proxyEnd;
    qint64 toProxy = 0;
    qint64 toClient = 0;
    // toProxy when the client watch was armed
    qint64 toProxyAtWatch = 0;
    // bytes of frames that the kernel has taken for the proxy
    qint64 handedToProxy = 0;
    bool proxyGone = false;
    // the proxy's TCP ended in order, with TLS's close where there is TLS
    bool proxyEnded = false;
    bool tearingDown = false;
    bool protocolBroken = false;
    // the write to the proxy under way carries a message of the local side's
    bool outHoldsMessage = false;
    // the bytes the proxy's TCP is to acknowledge before the last message of the local side's
    // has reached its kernel, counted as tcpAcknowledged() counts them; 0: none was sent
    std::uint64_t messagesEnd = 0;
    bool deliveryWatched = false;
    // the facts of the local side's end that are taken at their moment: a text message taken,
    // bytes dropped, bytes on their way at the proxy's end, its TCP's end after its close
    LocalEndFacts noted;
    bool proxyEndNoted = false;
    // whether our answer to the proxy's close is to be held has been weighed
    bool holdWeighed = false;
    // the proxy's side from its close frame on; after the buffer it reads into
    WsProxyEnd<Socket> proxyEnding;
};

} // namespace

template <class Socket>
void relay(std::unique_ptr<ConnectionTicket> ticket, tcp::socket client, Socket proxy,
           std::string early)
{
    std::make_shared<WsRelay<Socket>>(std::move(ticket), std::move(client), std::move(proxy))
        ->start(early);
}

template void relay<tcp::socket>(std::unique_ptr<ConnectionTicket>, tcp::socket, tcp::socket,
                                 std::string);
template void relay<TlsSocket>(std::unique_ptr<ConnectionTicket>, tcp::socket, TlsSocket,
                               std::string);
