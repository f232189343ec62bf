// What a WebSocket proxy sends the tunnel, read by the tunnel's frame layer: the input is a script
// of frames (binary messages cut into fragments, pings, pongs, and a close that may end it),
// sent as a server sends them and handed in cut at the places the script says. What comes out for
// the local side is exactly the data messages' payloads before the close, a pong answers each
// ping before the close, and what goes back to the proxy are whole masked frames, a local read
// among them as one binary message.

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // the script: each step a kind byte and a size byte, its payload bytes generated
    std::string stream;
    std::string expected;
    std::vector<std::string> pings;
    std::vector<size_t> cuts;
    bool inMessage = false;
    bool closed = false;
    size_t i = 0;
    while (i + 1 < size && !closed) {
        const uint8_t kind = data[i] % 6;
        const size_t length = data[i + 1] % 64 == 63 ? 70000 : data[i + 1] % 64;
        i += 2;
        std::string payload(length, char('a' + (i % 26)));
        switch (kind) {
        case 0: // a fragment, the message goes on
        case 1: // the message's last fragment
            stream += frame(inMessage ? 0 : 2, payload, kind == 1);
            expected += payload;
            inMessage = kind == 0;
            break;
        case 2:
            payload.resize(std::min<size_t>(length, 125));
            stream += frame(9, payload, true);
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
        default:
            cuts.push_back(stream.size());
            break;
        }
    }
    cuts.push_back(stream.size());

    WsFrames frames;
    std::string out;
    std::string sent;
    // one local read on its way up, sent whole before any close of ours
    const std::string message(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(frames.queueMessage(message.data(), message.size()));
    size_t from = 0;
    for (const size_t cut : cuts) {
        if (cut < from)
            continue;
        FUZZ_CHECK(frames.receive(stream.data() + from, cut - from, out));
        from = cut;
        FUZZ_CHECK(frames.send(sent, 4096));
    }
    while (frames.wantsToSend()) {
        const size_t before = sent.size();
        FUZZ_CHECK(frames.send(sent, sent.size() + 4096));
        FUZZ_CHECK(sent.size() > before);
    }
    FUZZ_CHECK(out == expected);
    FUZZ_CHECK(frames.closeReceived() == closed);
    FUZZ_CHECK(!frames.textReceived());

    std::vector<Parsed> replies;
    FUZZ_CHECK(parseClientFrames(sent, replies));
    std::string up;
    for (const Parsed &reply : replies) {
        if (reply.opcode == 2)
            up += reply.payload;
    }
    // the message goes out unless the proxy's close came first
    FUZZ_CHECK(up == message || (closed && up.empty()));
    size_t pong = 0;
    for (const Parsed &reply : replies) {
        if (reply.opcode == 10) {
            FUZZ_CHECK(pong < pings.size() && reply.payload == pings[pong]);
            ++pong;
        }
    }
    // a close answers the proxy's, and pings after that are not answered any more
    FUZZ_CHECK(closed ? pong <= pings.size() : pong == pings.size());
    FUZZ_CHECK(closed == (!replies.empty() && replies.back().opcode == 8));
    return 0;
}
