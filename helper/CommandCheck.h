#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/linux/HelperProtocol.h"

namespace kxt::helper {

// What the helper makes of a request's command block.
struct CommandVerdict {
    std::string_view command;  // the bridge command it is, when it is one
    std::string refusal;       // why it is not sent; empty when allowed
    std::uint32_t timeoutSeconds = 0;  // the request's, bounded by the command's own

    bool Allowed() const { return refusal.empty(); }
};

// What the helper was started for: org.kxtfw.read-bridge runs it read-only,
// org.kxtfw.update-firmware with every command of the set.
enum class Rights { ReadOnly, Update };

// Allows only the bridge's own command blocks, sent as the device layer sends
// them: every byte outside the command's address, length and parameter fields as
// the command table has it (the few variable bytes within their values), its
// direction, a data phase within the command's bounds and, where the block
// carries the data length, that length (a one-byte transfer goes out as two).
// With read-only rights, only the commands that change nothing on the device.
CommandVerdict CheckCommand(const os::linux_impl::helper_protocol::Request& request,
                            Rights rights = Rights::Update);

}  // namespace kxt::helper
