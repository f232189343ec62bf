#include "wsframes.h"

#include <wslay/wslay.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// wslay's callbacks, which take the bytes from the object's buffers and give them to it.
struct WsFramesCallbacks
{
    static WsFrames *of(void *user) { return static_cast<WsFrames *>(user); }

    static ssize_t receive(wslay_event_context_ptr context, uint8_t *buffer, size_t size, int,
                           void *user)
    {
        const size_t taken = of(user)->takeInput(buffer, size);
        if (taken == 0) {
            wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        return ssize_t(taken);
    }

    static ssize_t send(wslay_event_context_ptr context, const uint8_t *bytes, size_t size, int,
                        void *user)
    {
        WsFrames *frames = of(user);
        if (!frames->output || frames->output->size() >= frames->outputLimit) {
            wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        frames->output->append(reinterpret_cast<const char *>(bytes), size);
        return ssize_t(size);
    }

    // A client masks what it sends; the mask only keeps a proxy's cache from taking our bytes
    // for its own traffic, so the system's fast generator does.
    static int mask(wslay_event_context_ptr, uint8_t *buffer, size_t size, void *)
    {
        arc4random_buf(buffer, size);
        return 0;
    }

    static void frameStart(wslay_event_context_ptr, const wslay_event_on_frame_recv_start_arg *arg,
                           void *user)
    {
        WsFrames *frames = of(user);
        switch (arg->opcode) {
        case WSLAY_BINARY_FRAME:
            frames->inData = true;
            frames->inText = false;
            break;
        case WSLAY_TEXT_FRAME:
            frames->inData = true;
            frames->inText = true;
            frames->text = true;
            break;
        case WSLAY_CONTINUATION_FRAME:
            // wslay has checked that a message is under way
            frames->inData = true;
            break;
        default:
            // control frames come between a message's frames and are not its data
            frames->inData = false;
            break;
        }
    }

    static void chunk(wslay_event_context_ptr, const wslay_event_on_frame_recv_chunk_arg *arg,
                      void *user)
    {
        WsFrames *frames = of(user);
        if (frames->inData && !frames->inText && !frames->text && frames->sink)
            frames->sink->append(reinterpret_cast<const char *>(arg->data), arg->data_length);
    }

    static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg *arg, void *user)
    {
        WsFrames *frames = of(user);
        if (arg->opcode == WSLAY_PONG && frames->pingFrame) {
            frames->queuePong(reinterpret_cast<const char *>(arg->msg), arg->msg_length);
            return;
        }
        if (arg->opcode != WSLAY_CONNECTION_CLOSE)
            return;
        frames->code =
            arg->status_code == 1000 && frames->laterCode ? frames->laterCode : arg->status_code;
        if (arg->msg && arg->msg_length > 2)
            frames->reason.assign(reinterpret_cast<const char *>(arg->msg) + 2,
                                  arg->msg_length - 2);
    }
};

WsFrames::WsFrames()
{
    const wslay_event_callbacks callbacks = {
        WsFramesCallbacks::receive,    WsFramesCallbacks::send,  WsFramesCallbacks::mask,
        WsFramesCallbacks::frameStart, WsFramesCallbacks::chunk, nullptr,
        WsFramesCallbacks::message,
    };
    if (wslay_event_context_client_init(&context, &callbacks, this) != 0)
        std::abort();
    // payloads stream through in pieces; only control frames are held, and they are small
    wslay_event_config_set_no_buffering(context, 1);
    wslay_event_config_set_max_recv_msg_length(context, UINT64_MAX >> 1);
}

WsFrames::~WsFrames()
{
    wslay_event_context_free(context);
}

namespace {

constexpr unsigned char CloseOpcode = 0x8;

// A frame header's size, from its first two bytes.
std::size_t headerSizeOf(const unsigned char *header)
{
    const unsigned length = header[1] & 0x7f;
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((header[1] & 0x80) ? 4 : 0);
}

// The frame errors that wslay answers with a close without a code, as far as the header's
// first `have` bytes show them.
bool isBadHeader(const unsigned char *header, std::size_t have)
{
    if (have < 2)
        return false;
    const unsigned opcode = header[0] & 0x0f;
    const unsigned length = header[1] & 0x7f;
    // a control frame is whole in one frame of at most 125 bytes; a close's body has its code
    // whole or nothing
    if ((opcode & 0x8)
        && (!(header[0] & 0x80) || length > 125 || (opcode == CloseOpcode && length == 1)))
        return true;
    const std::size_t lengthEnd = length == 126 ? 4 : 10;
    if (length < 126 || have < lengthEnd)
        return false;
    std::uint64_t extended = 0;
    for (std::size_t i = 2; i < lengthEnd; ++i)
        extended = (extended << 8) | header[i];
    // a length is given in its shortest form
    return length == 126 ? extended < 126 : extended <= 0xffff || (extended >> 63) != 0;
}

} // namespace

std::size_t WsFrames::takeInput(unsigned char *buffer, std::size_t wanted)
{
    std::size_t given = 0;
    while (given < wanted && inputLeft > 0) {
        if (headerHave < headerNeed) {
            auto byte = static_cast<unsigned char>(*input);
            if (headerHave == 0) {
                pingFrame = (byte & 0x0f) == WSLAY_PING;
                closeFrame = (byte & 0x0f) == CloseOpcode;
                if (pingFrame)
                    byte = static_cast<unsigned char>((byte & 0xf0) | WSLAY_PONG);
            }
            header[headerHave] = byte;
            const std::size_t need = headerHave + 1 < 2 ? 2 : headerSizeOf(header);
            if (isBadHeader(header, headerHave + 1)) {
                // wslay never sees it: its close would carry no code
                badFrame = true;
                inputLeft = 0;
                break;
            }
            ++headerHave;
            buffer[given++] = byte;
            ++input;
            --inputLeft;
            const unsigned length = header[1] & 0x7f;
            headerNeed = need;
            if (headerHave < headerNeed)
                continue;
            // control frames come between a message's frames and neither open nor end it
            if ((header[0] & 0x08) == 0)
                messageOpen = (header[0] & 0x80) == 0;
            payloadLeft = length;
            if (length >= 126) {
                payloadLeft = 0;
                for (std::size_t i = 2; i < (length == 126 ? 4u : 10u); ++i)
                    payloadLeft = (payloadLeft << 8) | header[i];
            }
        } else if (closeFrame) {
            // A close's body goes to wslay whole, however its bytes come: wslay checks the UTF-8
            // of a close's reason afresh in each piece, after the piece's first two bytes, and
            // would take a character cut between two reads for a broken one and a broken reason
            // that comes byte by byte for a sound one. It is 125 bytes at most, for which wslay's
            // buffer of 4 KiB has room once it has taken the header.
            const std::size_t more =
                std::size_t(std::min<std::uint64_t>(payloadLeft - closeBody.size(), inputLeft));
            closeBody.append(input, more);
            input += more;
            inputLeft -= more;
            if (closeBody.size() < payloadLeft || wanted - given < closeBody.size())
                break;
            std::memcpy(buffer + given, closeBody.data(), closeBody.size());
            passCloseCode(buffer + given, closeBody.size());
            given += closeBody.size();
            payloadLeft = 0;
            closeBody.clear();
        } else {
            const std::size_t taken = std::size_t(
                std::min<std::uint64_t>(payloadLeft, std::min(wanted - given, inputLeft)));
            std::memcpy(buffer + given, input, taken);
            given += taken;
            input += taken;
            inputLeft -= taken;
            payloadLeft -= taken;
        }
        if (headerHave == headerNeed && payloadLeft == 0) {
            // the next frame's bytes wait until wslay has done with this one
            headerHave = 0;
            headerNeed = 2;
            break;
        }
    }
    return given;
}

// wslay 1.1 refuses the codes that were registered after RFC 6455 (1012 service restart, 1013
// try again later, 1014 bad gateway) as a protocol error. They share their first byte with 1000,
// so wslay is given 1000 in their place, and the code itself is kept here.
void WsFrames::passCloseCode(unsigned char *body, std::size_t size)
{
    if (size < 2)
        return;
    const unsigned status = (unsigned(body[0]) << 8) | body[1];
    if (status < 1012 || status > 1014)
        return;
    laterCode = std::uint16_t(status);
    body[1] = 1000 & 0xff;
}

void WsFrames::queuePong(const char *bytes, std::size_t size)
{
    // no pong follows a close
    if (!pongsGo())
        return;
    if (pongs.size() >= PongsKept) {
        pongs.pop_front();
        ++replaced;
    }
    pongs.emplace_back(bytes, size);
}

bool WsFrames::pongsGo() const
{
    // wslay stops reading where it queues a close of its own
    return !closing && wslay_event_get_read_enabled(context);
}

bool WsFrames::receive(const char *bytes, std::size_t size, std::string &payload)
{
    if (broken || !wslay_event_get_read_enabled(context)) {
        afterClose |= size > 0 && closeReceived();
        return !broken;
    }
    input = bytes;
    inputLeft = size;
    sink = &payload;
    const int result = wslay_event_recv(context);
    // wslay reads no further than the close frame
    afterClose |= inputLeft > 0 && closeReceived();
    sink = nullptr;
    input = nullptr;
    inputLeft = 0;
    if (badFrame) {
        wslay_event_shutdown_read(context);
        wslay_event_queue_close(context, ProtocolError, nullptr, 0);
        closing = true;
    }
    // wslay stops reading, with a close of its own queued, at a frame it does not take
    if (result != 0 || (!wslay_event_get_read_enabled(context) && !closeReceived()))
        broken = true;
    return !broken;
}

bool WsFrames::closeReceived() const
{
    return wslay_event_get_close_received(context);
}

std::uint16_t WsFrames::closeCode() const
{
    return code;
}

bool WsFrames::takesMessages() const
{
    return !closing && wslay_event_get_read_enabled(context) && !closeSent();
}

void WsFrames::dropMessage()
{
    message = nullptr;
    messageLeft = 0;
}

bool WsFrames::queueMessage(const char *bytes, std::size_t size)
{
    if (!takesMessages())
        return false;
    message = size > 0 ? bytes : nullptr;
    messageLeft = size;
    return true;
}

void WsFrames::queueClose(std::uint16_t status)
{
    closing = true;
    wslay_event_queue_close(context, status, nullptr, 0);
}

// wslay masks byte by byte, several times the cost of the copy itself: a data message is framed
// here, a word at a time, in one frame, between the control frames.
void WsFrames::appendMessage(std::string &out)
{
    appendFrame(out, WSLAY_BINARY_FRAME, message, messageLeft);
    dropMessage();
}

void WsFrames::appendFrame(std::string &out, unsigned char opcode, const char *bytes,
                           std::size_t size)
{
    unsigned char head[14];
    std::size_t length = 0;
    head[length++] = 0x80 | opcode;
    if (size < 126) {
        head[length++] = static_cast<unsigned char>(0x80 | size);
    } else if (size <= 0xffff) {
        head[length++] = 0x80 | 126;
        head[length++] = static_cast<unsigned char>(size >> 8);
        head[length++] = static_cast<unsigned char>(size);
    } else {
        head[length++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            head[length++] = static_cast<unsigned char>(std::uint64_t(size) >> shift);
    }
    unsigned char mask[4];
    arc4random_buf(mask, sizeof mask);
    std::memcpy(head + length, mask, sizeof mask);
    length += sizeof mask;
    out.append(reinterpret_cast<const char *>(head), length);

    const std::size_t at = out.size();
    out.append(bytes, size);
    char *masked = out.data() + at;
    std::uint64_t wide;
    unsigned char pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = mask[i % 4];
    std::memcpy(&wide, pattern, sizeof wide);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, masked + i, sizeof word);
        word ^= wide;
        std::memcpy(masked + i, &word, sizeof word);
    }
    for (; i < size; ++i)
        masked[i] = char(masked[i] ^ mask[i % 4]);
}

bool WsFrames::closeSent() const
{
    return wslay_event_get_close_sent(context);
}

bool WsFrames::send(std::string &out, std::size_t limit)
{
    // The pongs first, each whole, then what wslay queued (only closes, of 125 bytes at most,
    // which all go out whole), so that the message's frame never begins inside one of them.
    // Once a close is queued the pongs are dropped, as wslay drops its own.
    if (!pongsGo())
        pongs.clear();
    for (; !pongs.empty(); pongs.pop_front())
        appendFrame(out, WSLAY_PONG, pongs.front().data(), pongs.front().size());
    output = &out;
    outputLimit = SIZE_MAX;
    const int result = wslay_event_send(context);
    output = nullptr;
    if (result != 0)
        return false;
    if (message && out.size() < limit && takesMessages())
        appendMessage(out);
    return true;
}

bool WsFrames::wantsToSend() const
{
    return wslay_event_want_write(context) || (!pongs.empty() && pongsGo())
           || (message && takesMessages());
}

std::size_t WsFrames::controlFramesWaiting() const
{
    // wslay queues no pong of its own: what it holds is a close
    return (pongsGo() ? pongs.size() : 0) + wslay_event_get_queued_msg_count(context);
}
