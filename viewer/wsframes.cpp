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
        WsFrames *frames = of(user);
        if (frames->inputLeft == 0) {
            wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const size_t taken = std::min(size, frames->inputLeft);
        std::memcpy(buffer, frames->input, taken);
        frames->input += taken;
        frames->inputLeft -= taken;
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
        if (arg->opcode != WSLAY_CONNECTION_CLOSE)
            return;
        frames->code = arg->status_code;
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

bool WsFrames::receive(const char *bytes, std::size_t size, std::string &payload)
{
    if (broken || !wslay_event_get_read_enabled(context))
        return !broken;
    input = bytes;
    inputLeft = size;
    sink = &payload;
    const int result = wslay_event_recv(context);
    sink = nullptr;
    input = nullptr;
    inputLeft = 0;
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

bool WsFrames::queueMessage(const char *bytes, std::size_t size)
{
    if (closing || closeReceived() || closeSent())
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
// here, a word at a time, in one frame, between the control frames that wslay sends.
void WsFrames::appendMessage(std::string &out)
{
    const std::size_t size = messageLeft;
    unsigned char header[14];
    std::size_t length = 0;
    header[length++] = 0x80 | WSLAY_BINARY_FRAME;
    if (size < 126) {
        header[length++] = static_cast<unsigned char>(0x80 | size);
    } else if (size <= 0xffff) {
        header[length++] = 0x80 | 126;
        header[length++] = static_cast<unsigned char>(size >> 8);
        header[length++] = static_cast<unsigned char>(size);
    } else {
        header[length++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            header[length++] = static_cast<unsigned char>(std::uint64_t(size) >> shift);
    }
    unsigned char mask[4];
    arc4random_buf(mask, sizeof mask);
    std::memcpy(header + length, mask, sizeof mask);
    length += sizeof mask;
    out.append(reinterpret_cast<const char *>(header), length);

    const std::size_t at = out.size();
    out.append(message, size);
    char *bytes = out.data() + at;
    std::uint64_t wide;
    unsigned char pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = mask[i % 4];
    std::memcpy(&wide, pattern, sizeof wide);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        word ^= wide;
        std::memcpy(bytes + i, &word, sizeof word);
    }
    for (; i < size; ++i)
        bytes[i] = char(bytes[i] ^ mask[i % 4]);
    message = nullptr;
    messageLeft = 0;
}

bool WsFrames::closeSent() const
{
    return wslay_event_get_close_sent(context);
}

bool WsFrames::send(std::string &out, std::size_t limit)
{
    // wslay queues only control frames, of 131 bytes at most, which all go out whole, so that the
    // message's frame never begins inside one of them
    output = &out;
    outputLimit = SIZE_MAX;
    const int result = wslay_event_send(context);
    output = nullptr;
    if (result != 0)
        return false;
    if (message && out.size() < limit && !closing && !closeReceived() && !closeSent())
        appendMessage(out);
    return true;
}

bool WsFrames::wantsToSend() const
{
    return wslay_event_want_write(context)
           || (message && !closing && !closeReceived() && !closeSent());
}

std::size_t WsFrames::controlFramesWaiting() const
{
    return wslay_event_get_queued_msg_count(context);
}
