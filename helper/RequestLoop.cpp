/*
 * Reads one frame at a time from in and writes exactly one reply for it on out; what it returns
 * becomes the helper's exit status.
 */
#include "helper/RequestLoop.h"

#include <cerrno>

#include "os/linux/HelperChannel.h"

namespace kxt::helper {

namespace protocol = os::linux_impl::helper_protocol;

namespace {

bool Send(int out, const protocol::Reply& reply) {
    return protocol::WriteFrame(out, protocol::EncodeReply(reply)) == 0;
}

// A frame read whole that holds a reply or an undecodable request is refused with EPROTO, and the
// loop goes on.
protocol::Reply Answer(const protocol::FrameRead& read, RequestService& service) {
    if (read.header.type != protocol::FrameType::Request) {
        return protocol::Refusal(EPROTO, "the helper takes requests, not replies");
    }
    protocol::Decoded<protocol::Request> request = protocol::DecodeRequest(read.payload);
    if (!request.value) {
        return protocol::Refusal(EPROTO, request.error);
    }
    return service.Serve(*request.value);
}

}  // namespace

int RunRequestLoop(int in, int out, RequestService& service) {
    for (;;) {
        const protocol::FrameRead read = protocol::ReadFrame(in);
        if (read.status == protocol::ReadStatus::EndOfInput) {
            return kInputEnded;
        }
        if (read.status != protocol::ReadStatus::Frame) {
            Send(out, protocol::Refusal(EPROTO, read.reason));
            return kStreamBroken;
        }
        // A failed write, such as to a front end that went away, ends the loop, since no later
        // reply could arrive.
        if (!Send(out, Answer(read, service))) {
            return kStreamBroken;
        }
    }
}

}  // namespace kxt::helper
