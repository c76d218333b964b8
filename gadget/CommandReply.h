#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "os/ScsiPassThrough.h"

namespace kxt::gadget {

// The sense codes this device reports, as key / additional sense code / qualifier.
namespace sense {
inline constexpr os::SenseCode kNoSense{0x00, 0x00, 0x00};
inline constexpr os::SenseCode kInvalidCommand{0x05, 0x20, 0x00};  // ILLEGAL REQUEST
inline constexpr os::SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr os::SenseCode kInvalidFieldInCdb{0x05, 0x24, 0x00};
inline constexpr os::SenseCode kWriteProtected{0x07, 0x27, 0x00};  // DATA PROTECT
}  // namespace sense

// What the device makes of one SCSI command: its verdict, the sense of a failure,
// the bytes it sends the host and how many of the host's bytes it used; or no
// answer at all, from a chip that hangs or has left the bus.
struct CommandReply {
    bool passed = true;
    os::SenseCode sense{};
    std::vector<std::uint8_t> dataIn;
    std::uint32_t dataOutTaken = 0;
    bool answered = true;

    static CommandReply Good(std::vector<std::uint8_t> data = {}) {
        return CommandReply{true, {}, std::move(data), 0, true};
    }
    static CommandReply CheckCondition(os::SenseCode code) {
        return CommandReply{false, code, {}, 0, true};
    }
    static CommandReply NoAnswer() { return CommandReply{false, {}, {}, 0, false}; }
};

}  // namespace kxt::gadget
