#ifndef WSFRAMES_H
#define WSFRAMES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct wslay_event_context;

// The frames of one WebSocket, as its client, over wslay and without I/O of its own: the caller
// reads the socket and hands the bytes in, and writes out what this gives it.
//
// Data messages are handed over in pieces as their bytes come, never held whole, so their payload
// from one hand-in is at most as large as what was handed in. A ping is answered by a pong queued
// here, which goes out between the frames of a message; while PongsKept pongs wait, a further
// ping's pong takes the place of the oldest, so that a proxy that pings without reading costs a
// bounded few bytes however many pings one read holds. Once a close is queued, the pongs still
// waiting are dropped. After our close frame the proxy's data frames are still delivered until
// its own close frame; after the proxy's close frame ours is queued as its answer. Every frame
// error is answered with close code 1002, also the header errors that wslay would answer with a
// close without a code (a control frame of more than 125 bytes or in pieces, a length not in its
// shortest form) and a close whose body is one byte; a close whose reason is not UTF-8 is answered
// with 1007, its body judged whole however its bytes come; the close codes registered after
// RFC 6455 (1012 to 1014) are taken as the others.
class WsFrames
{
public:
    // RFC 6455 lets an endpoint answer only the latest of the pings it has not answered yet.
    static constexpr std::size_t PongsKept = 256;
    // RFC 6455 section 7.4.1
    static constexpr std::uint16_t NormalClosure = 1000;
    static constexpr std::uint16_t GoingAway = 1001;
    static constexpr std::uint16_t ProtocolError = 1002;
    static constexpr std::uint16_t UnacceptableData = 1003;
    static constexpr std::uint16_t InvalidPayloadData = 1007;

    WsFrames();
    ~WsFrames();
    WsFrames(const WsFrames &) = delete;
    WsFrames &operator=(const WsFrames &) = delete;

    // Bytes read from the proxy; the payloads of its binary messages are appended to `payload`.
    // False once the proxy has broken the protocol; nothing more is taken then.
    bool receive(const char *bytes, std::size_t size, std::string &payload);
    // The proxy sent a text message: its bytes, and whatever came after them, are not delivered.
    bool textReceived() const { return text; }
    bool closeReceived() const;
    // Bytes came after the proxy's close frame, which it had no right to send: they are dropped.
    bool bytesAfterClose() const { return afterClose; }
    // No frame is partly in, and no message waits for its final frame: an end of the proxy's
    // stream here cuts nothing of what it sent.
    bool atMessageBoundary() const { return headerHave == 0 && !messageOpen; }
    // 0 when the proxy's close frame gave none
    std::uint16_t closeCode() const;
    const std::string &closeReason() const { return reason; }

    // One local read as one binary message, in one frame. Its bytes are taken by a later call of
    // send(), after the control frames waiting, and must stay until messageTaken(). False once a
    // close is queued or has come.
    bool queueMessage(const char *bytes, std::size_t size);
    // The last queued message's bytes have all gone into send()'s output.
    bool messageTaken() const { return message == nullptr; }
    // False once a close is queued or has come: a message queued before it is never taken, and
    // dropMessage() lets its bytes go.
    bool takesMessages() const;
    void dropMessage();
    void queueClose(std::uint16_t code);
    bool closeSent() const;

    // Appends the control frames waiting to `out`, then the message if `out` holds less than
    // `limit` bytes. False when wslay failed.
    bool send(std::string &out, std::size_t limit);
    bool wantsToSend() const;
    // Pongs and closes queued and not yet given to send().
    std::size_t controlFramesWaiting() const;
    // Pings answered by a later ping's pong in the place of theirs.
    std::size_t pongsReplaced() const { return replaced; }

private:
    friend struct WsFramesCallbacks;

    void appendMessage(std::string &out);
    void appendFrame(std::string &out, unsigned char opcode, const char *bytes, std::size_t size);
    // How much of `wanted` bytes of input wslay may take now: never past the end of the frame
    // under way, so that the frames' callbacks always speak of the frame whose header was seen
    // last here.
    std::size_t takeInput(unsigned char *buffer, std::size_t wanted);
    void queuePong(const char *bytes, std::size_t size);
    // `body` is a close's whole body
    void passCloseCode(unsigned char *body, std::size_t size);
    // pongs may still go: no close is queued
    bool pongsGo() const;

    wslay_event_context *context = nullptr;
    // the bytes being handed in
    const char *input = nullptr;
    std::size_t inputLeft = 0;
    // where a data frame's payload goes, while one is handed in
    std::string *sink = nullptr;
    // where frames go, while send() runs
    std::string *output = nullptr;
    std::size_t outputLimit = 0;
    // the queued message's bytes not yet taken
    const char *message = nullptr;
    std::size_t messageLeft = 0;
    // The frame being handed in, as far as its header goes: wslay answers pings itself, with a
    // pong per ping and without bound, so a ping is handed to it as a pong, which it takes
    // without an answer, and answered here.
    unsigned char header[14] = {};
    std::size_t headerHave = 0;
    std::size_t headerNeed = 2;
    std::uint64_t payloadLeft = 0;
    bool pingFrame = false;
    bool closeFrame = false;
    // the body of the close under way, as far as it has come
    std::string closeBody;
    // a close code that wslay does not know, given to it as 1000
    std::uint16_t laterCode = 0;
    // a frame header that breaks the protocol: wslay never saw it
    bool badFrame = false;
    std::deque<std::string> pongs;
    std::size_t replaced = 0;
    // the frame being read carries data; a message's continuation frames take its first frame's
    // kind
    bool inData = false;
    // a data frame without the final bit has come, and the message's last frame has not
    bool messageOpen = false;
    bool inText = false;
    bool text = false;
    bool broken = false;
    bool afterClose = false;
    // our close is queued: no message follows it
    bool closing = false;
    std::uint16_t code = 0;
    std::string reason;
};

#endif // WSFRAMES_H
