#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/DevicePath.h"
#include "os/ScsiPassThrough.h"

// The frames that a front end and kxtfw-helper exchange over the helper's standard
// input and output, as docs/helper-protocol.md describes them. Encoding and
// decoding only: both sides use these functions, so they cannot disagree.
namespace kxt::os::linux_impl::helper_protocol {

inline constexpr std::array<std::uint8_t, 4> kMagic{'K', 'X', 'T', 'H'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderLength = 12;

// The largest data phase of the command set (a backup read of 1 MiB) bounds a
// frame; the rest of a payload never needs more than a few kilobytes.
inline constexpr std::uint32_t kMaxData = 0x100000;
inline constexpr std::size_t kMaxNodeLength = 4095;
inline constexpr std::size_t kMaxCommandBlockLength = 16;
inline constexpr std::size_t kMaxReasonLength = 1024;
inline constexpr std::uint32_t kMaxPayloadLength = kMaxData + 8192;

enum class FrameType : std::uint16_t { Request = 1, Reply = 2 };

struct FrameHeader {
    FrameType type = FrameType::Request;
    std::uint32_t payloadLength = 0;
};

// One command block for one device node.
struct Request {
    DevicePath node;
    ShareMode mode = ShareMode::Shared;
    DataDirection direction = DataDirection::In;
    std::vector<std::uint8_t> commandBlock;
    std::uint32_t dataInLength = 0;      // bytes asked of the device (direction In)
    std::vector<std::uint8_t> dataOut;   // bytes for the device (direction Out)
    std::uint32_t timeoutSeconds = 0;

    std::size_t DataLength() const {
        return direction == DataDirection::In ? dataInLength : dataOut.size();
    }
};

// What became of a request: refused by the helper's checks (nothing was sent; the
// completion carries the errno and `reason` says why), or sent, with the kernel's
// completion and the bytes the device transferred.
struct Reply {
    bool refused = false;
    std::string reason;
    ScsiCompletion completion;
    std::vector<std::uint8_t> dataIn;
};

// A decoded value, or why the bytes are not one.
template <typename T>
struct Decoded {
    std::optional<T> value;
    std::string error;
};

Decoded<FrameHeader> DecodeHeader(std::span<const std::uint8_t> header);

// The whole frame; nothing when the request exceeds the protocol's bounds.
std::optional<std::vector<std::uint8_t>> EncodeRequest(const Request& request);
Decoded<Request> DecodeRequest(std::span<const std::uint8_t> payload);

// The whole frame; a reason longer than the protocol allows is cut.
std::vector<std::uint8_t> EncodeReply(const Reply& reply);
Decoded<Reply> DecodeReply(std::span<const std::uint8_t> payload);

// A reply that refuses a request.
Reply Refusal(int errorCode, std::string reason);

}  // namespace kxt::os::linux_impl::helper_protocol
