// Fuzz target: one helper-protocol frame (docs/helper-protocol.md) through both
// decoders, the helper's for requests and the front end's for replies. What a
// decoder accepts must encode back to the very same frame (requests) or to a frame
// that decodes to the same reply (replies, whose sense bytes without the sense
// flag carry nothing), so the two sides cannot read one frame two ways. A decoded
// request then meets the helper's command check.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/CommandBlock.h"
#include "helper/CommandCheck.h"
#include "os/linux/HelperProtocol.h"

namespace {

namespace protocol = kxt::os::linux_impl::helper_protocol;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

bool SameReply(const protocol::Reply& a, const protocol::Reply& b) {
    return a.refused == b.refused && a.reason == b.reason &&
           a.completion.completed == b.completion.completed &&
           a.completion.errorCode == b.completion.errorCode &&
           a.completion.transferred == b.completion.transferred &&
           a.completion.scsiStatus == b.completion.scsiStatus &&
           a.completion.sense == b.completion.sense && a.dataIn == b.dataIn;
}

void CheckHeader(std::span<const std::uint8_t> frame,
                 const protocol::Decoded<protocol::FrameHeader>& header,
                 protocol::FrameType type) {
    if (!header.value || header.value->type != type ||
        header.value->payloadLength != frame.size() - protocol::kHeaderLength) {
        Finding("an encoded frame's header does not describe it");
    }
}

void CheckCommand(const protocol::Request& request) {
    const kxt::helper::CommandVerdict verdict = kxt::helper::CheckCommand(request);
    if (!verdict.Allowed()) {
        return;
    }
    if (request.commandBlock.size() != kxt::device::kCommandLength || verdict.command.empty()) {
        Finding("a block that is not one of the bridge's commands is allowed");
    }
    if (verdict.timeoutSeconds == 0 ||
        (request.timeoutSeconds != 0 && verdict.timeoutSeconds > request.timeoutSeconds)) {
        Finding("an allowed command's timeout is not the request's, bounded by the command's");
    }
}

void RequestRoundTrip(std::span<const std::uint8_t> payload) {
    const protocol::Decoded<protocol::Request> request = protocol::DecodeRequest(payload);
    if (!request.value) {
        if (request.error.empty()) {
            Finding("a request refused without a reason");
        }
        return;
    }
    const auto frame = protocol::EncodeRequest(*request.value);
    if (!frame) {
        Finding("a decoded request cannot be encoded");
    }
    const std::span<const std::uint8_t> bytes(*frame);
    CheckHeader(bytes, protocol::DecodeHeader(bytes.first(protocol::kHeaderLength)),
                protocol::FrameType::Request);
    if (!std::ranges::equal(bytes.subspan(protocol::kHeaderLength), payload)) {
        Finding("a request reads back as another frame");
    }
    CheckCommand(*request.value);
}

void ReplyRoundTrip(std::span<const std::uint8_t> payload) {
    const protocol::Decoded<protocol::Reply> reply = protocol::DecodeReply(payload);
    if (!reply.value) {
        if (reply.error.empty()) {
            Finding("a reply refused without a reason");
        }
        return;
    }
    const std::vector<std::uint8_t> frame = protocol::EncodeReply(*reply.value);
    const std::span<const std::uint8_t> bytes(frame);
    CheckHeader(bytes, protocol::DecodeHeader(bytes.first(protocol::kHeaderLength)),
                protocol::FrameType::Reply);
    const protocol::Decoded<protocol::Reply> again =
        protocol::DecodeReply(bytes.subspan(protocol::kHeaderLength));
    if (!again.value || !SameReply(*again.value, *reply.value)) {
        Finding("a reply reads back as another reply");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    // A whole frame: its header, then its payload for either decoder.
    if (size >= protocol::kHeaderLength) {
        const auto header = protocol::DecodeHeader(input.first(protocol::kHeaderLength));
        if (!header.value && header.error.empty()) {
            Finding("a header refused without a reason");
        }
    }
    const std::span<const std::uint8_t> payload =
        size >= protocol::kHeaderLength ? input.subspan(protocol::kHeaderLength) : input;
    RequestRoundTrip(payload);
    ReplyRoundTrip(payload);
    return 0;
}
