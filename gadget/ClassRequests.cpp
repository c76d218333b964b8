/*
 * Maps a setup packet to the function's answer for the two bulk-only class requests. Any other
 * packet gets the default ControlAnswer, which is a Stall; so do these two requests when their
 * value or length is off.
 */
#include "gadget/ClassRequests.h"

namespace kxt::gadget {
namespace {

constexpr std::uint8_t kClassToInterfaceIn = 0xA1;   // device to host, class, interface
constexpr std::uint8_t kClassToInterfaceOut = 0x21;  // host to device, class, interface
constexpr std::uint8_t kGetMaxLun = 0xFE;
constexpr std::uint8_t kMassStorageReset = 0xFF;

}  // namespace

ControlAnswer AnswerClassRequest(const SetupPacket& setup) {
    if (setup.requestType == kClassToInterfaceIn && setup.request == kGetMaxLun &&
        setup.value == 0 && setup.length == 1) {
        // One byte, 0, the highest LUN index of a single-unit device.
        return {ControlAnswer::Kind::Send, {0}, false};
    }
    if (setup.requestType == kClassToInterfaceOut && setup.request == kMassStorageReset &&
        setup.value == 0 && setup.length == 0) {
        // resetsTransport tells the caller to drop the command in progress after acknowledging.
        return {ControlAnswer::Kind::Acknowledge, {}, true};
    }
    return {};
}

}  // namespace kxt::gadget
