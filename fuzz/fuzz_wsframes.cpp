// What a WebSocket proxy sends the tunnel, read by the tunnel's frame layer: the input is a script
// of frames (binary messages cut into fragments, pings, pongs, text messages, a close that may end
// it, and frames that break the protocol: a bad close, a control frame too large, a text frame
// inside a binary message), sent as a server sends them and handed in cut at the places the
// script says, our own close queued at one of them. What comes out for the local side is exactly
// the data messages' payloads before the proxy's close, a break or a text message; the pongs
// answer the pings in order, the latest of them at least, until a close is queued; what goes back
// to the proxy are whole masked frames, a local read among them as one binary message, and once
// all is sent nothing waits.

#include "fuzzsupport.h"
#include "wsframes.h"

#include <string>
#include <vector>

namespace {

std::string frame(unsigned opcode, const std::string &payload, bool fin)
{
    std::string bytes;
    bytes += char((fin ? 0x80 : 0) | opcode);
    const size_t size = payload.size();
    if (size < 126) {
        bytes += char(size);
    } else if (size <= 0xffff) {
        bytes += char(126);
        bytes += char(size >> 8);
        bytes += char(size & 0xff);
    } else {
        bytes += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += char((uint64_t(size) >> shift) & 0xff);
    }
    return bytes + payload;
}

// The frames of a client's output, unmasked: opcode and payload, or false when they are no
// client's frames.
struct Parsed
{
    unsigned opcode;
    std::string payload;
};

bool parseClientFrames(const std::string &bytes, std::vector<Parsed> &frames)
{
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 2)
            return false;
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        if (!(b[1] & 0x80))
            return false;
        uint64_t length = b[1] & 0x7f;
        size_t header = 2;
        if (length == 126) {
            if (bytes.size() - at < 4)
                return false;
            length = (uint64_t(b[2]) << 8) | b[3];
            header = 4;
        } else if (length == 127) {
            if (bytes.size() - at < 10)
                return false;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | b[2 + i];
            header = 10;
        }
        if (bytes.size() - at < header + 4 + length)
            return false;
        const unsigned char *mask = b + header;
        std::string payload(bytes.data() + at + header + 4, size_t(length));
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        frames.push_back({unsigned(b[0] & 0x0f), payload});
        at += header + 4 + size_t(length);
    }
    return true;
}

// Where the script's bytes are cut, and whether our close is queued there.
struct Cut
{
    size_t at;
    bool close;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // the script: each step a kind byte and a size byte, its payload bytes generated
    std::string stream;
    std::string expected;
    std::vector<std::string> pings;
    std::vector<Cut> cuts;
    bool inMessage = false;
    // the proxy's close, or a frame that breaks the protocol: nothing is read after it
    bool closed = false;
    bool broken = false;
    bool text = false;
    bool ourClose = false;
    size_t i = 0;
    while (i + 1 < size && !closed && !broken) {
        const uint8_t kind = data[i] % 10;
        const uint8_t sizeByte = data[i + 1];
        const size_t length = sizeByte % 64 == 63 ? 70000 : sizeByte % 64;
        i += 2;
        std::string payload(length, char('a' + (i % 26)));
        switch (kind) {
        case 0: // a fragment, the message goes on
        case 1: // the message's last fragment
            stream += frame(inMessage ? 0 : 2, payload, kind == 1);
            if (!text)
                expected += payload;
            inMessage = kind == 0;
            break;
        case 2:
            // told apart by their payloads
            payload = std::to_string(i) + payload;
            payload.resize(std::min<size_t>(payload.size(), 125));
            stream += frame(9, payload, true);
            // no pong follows a close
            if (!ourClose)
                pings.push_back(payload);
            break;
        case 3:
            payload.resize(std::min<size_t>(length, 125));
            stream += frame(10, payload, true);
            break;
        case 4:
            stream += frame(8, std::string("\x03\xe8", 2), true);
            closed = true;
            break;
        case 5:
            cuts.push_back({stream.size(), false});
            break;
        case 6:
            // a whole text message; inside a binary message, a new message breaks the protocol
            stream += frame(1, payload, true);
            if (inMessage)
                broken = true;
            else
                text = true;
            break;
        case 7:
            if (sizeByte & 2) {
                // the codes registered after RFC 6455 are a close as any other
                stream += frame(
                    8, std::string("\x03", 1) + char(0xf4 + sizeByte % 3) + payload.substr(0, 100),
                    true);
                closed = true;
                break;
            }
            // a close with a code that no peer may send, or with a body of one byte
            stream += frame(8,
                            sizeByte & 4   ? std::string("\x03", 1)
                            : sizeByte & 1 ? std::string("\x03\xed", 2)
                                           : std::string("\x0b\xb7", 2),
                            true);
            broken = true;
            break;
        case 8:
            // a control frame's payload is 125 bytes at most
            stream += frame(sizeByte & 1 ? 9 : 10, std::string(126 + length, 'c'), true);
            broken = true;
            break;
        default:
            // our close, while pongs may wait; the proxy's data still comes until its close
            if (!ourClose)
                cuts.push_back({stream.size(), true});
            ourClose = true;
            break;
        }
    }
    cuts.push_back({stream.size(), false});

    WsFrames frames;
    std::string out;
    std::string sent;
    // one local read on its way up, sent whole before any close
    const std::string message(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(frames.queueMessage(message.data(), message.size()));
    size_t from = 0;
    bool ok = true;
    for (const Cut &cut : cuts) {
        if (ok) {
            ok = frames.receive(stream.data() + from, cut.at - from, out);
            from = cut.at;
        }
        if (cut.close)
            frames.queueClose(1000);
        FUZZ_CHECK(frames.send(sent, 4096));
        // the close, if one is queued, is out: nothing waits for the proxy any more
        if (cut.close)
            FUZZ_CHECK(frames.controlFramesWaiting() == 0 && frames.closeSent());
    }
    FUZZ_CHECK(ok == !broken);
    while (frames.wantsToSend()) {
        const size_t before = sent.size();
        FUZZ_CHECK(frames.send(sent, sent.size() + 4096));
        FUZZ_CHECK(sent.size() > before);
    }
    FUZZ_CHECK(frames.controlFramesWaiting() == 0);
    FUZZ_CHECK(out == expected);
    FUZZ_CHECK(frames.closeReceived() == closed);
    FUZZ_CHECK(frames.textReceived() == text);

    std::vector<Parsed> replies;
    FUZZ_CHECK(parseClientFrames(sent, replies));
    std::string up;
    for (const Parsed &reply : replies) {
        if (reply.opcode == 2)
            up += reply.payload;
    }
    // the message goes out unless a close came first
    FUZZ_CHECK(up == message || (up.empty() && (closed || broken || ourClose)));
    // each pong answers a ping, in their order
    size_t ping = 0;
    size_t pongs = 0;
    for (const Parsed &reply : replies) {
        if (reply.opcode != 10)
            continue;
        while (ping < pings.size() && pings[ping] != reply.payload)
            ++ping;
        FUZZ_CHECK(ping < pings.size());
        ++ping;
        ++pongs;
    }
    // without a close every ping is answered, but those whose pongs a later one replaced, and
    // the latest always
    if (!closed && !broken && !ourClose) {
        FUZZ_CHECK(pongs + frames.pongsReplaced() == pings.size());
        FUZZ_CHECK(pings.empty() || ping == pings.size());
    }
    FUZZ_CHECK((closed || broken || ourClose) == (!replies.empty() && replies.back().opcode == 8));
    // a break is told as one, unless our own close went first
    if (broken && !ourClose)
        FUZZ_CHECK(replies.back().payload.substr(0, 2) == std::string("\x03\xea", 2));
    return 0;
}
