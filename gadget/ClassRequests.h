#pragma once

#include <cstdint>
#include <vector>

namespace kxt::gadget {

// A control request's setup packet, fields in host byte order.
struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

// How the function answers a control request addressed to it.
struct ControlAnswer {
    enum class Kind {
        Send,         // a data stage to the host with `data`
        Acknowledge,  // the status stage of a request without data
        Stall,        // a request this function does not know, or malformed
    };
    Kind kind = Kind::Stall;
    std::vector<std::uint8_t> data;
    bool resetsTransport = false;  // Bulk-Only Mass Storage Reset
};

// The bulk-only transport's class requests: Get Max LUN (one unit, so 0) and
// Bulk-Only Mass Storage Reset; everything else stalls.
ControlAnswer AnswerClassRequest(const SetupPacket& setup);

}  // namespace kxt::gadget
