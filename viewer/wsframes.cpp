#include "wsframes.h"

#include <wslay/wslay.h>

#include <algorithm>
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
            frames->reason.assign(reinterpret_cast<const char *>(arg->msg) + 2, arg->msg_length - 2);
    }

    static ssize_t messageRead(wslay_event_context_ptr, uint8_t *buffer, size_t size,
                               const wslay_event_msg_source *, int *eof, void *user)
    {
        WsFrames *frames = of(user);
        const size_t taken = std::min(size, frames->messageLeft);
        std::memcpy(buffer, frames->message, taken);
        frames->message += taken;
        frames->messageLeft -= taken;
        if (frames->messageLeft == 0) {
            frames->message = nullptr;
            *eof = 1;
        }
        return ssize_t(taken);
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
    if (size == 0)
        return true;
    wslay_event_fragmented_msg source = {};
    source.opcode = WSLAY_BINARY_FRAME;
    source.read_callback = WsFramesCallbacks::messageRead;
    if (wslay_event_queue_fragmented_msg(context, &source) != 0)
        return false;
    message = bytes;
    messageLeft = size;
    return true;
}

void WsFrames::queueClose(std::uint16_t status)
{
    wslay_event_queue_close(context, status, nullptr, 0);
}

bool WsFrames::closeSent() const
{
    return wslay_event_get_close_sent(context);
}

bool WsFrames::send(std::string &out, std::size_t limit)
{
    output = &out;
    outputLimit = limit;
    const int result = wslay_event_send(context);
    output = nullptr;
    return result == 0;
}

bool WsFrames::wantsToSend() const
{
    return wslay_event_want_write(context);
}

std::size_t WsFrames::controlFramesWaiting() const
{
    // the one data message a connection queues at a time is among them
    const std::size_t queued = wslay_event_get_queued_msg_count(context);
    return message ? queued - std::min<std::size_t>(queued, 1) : queued;
}
