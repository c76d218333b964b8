#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "os/Platform.h"
#include "os/Result.h"

// Waiting for a device that stopped answering in the middle of programming (its
// request ran into the timeout, or it reset and left the bus) to answer again, so
// that the attempts that remain are not lost.
namespace kxt::device {

// Who a device is, as far as a request that changes nothing tells: the vendor and
// product of its INQUIRY data and the chip code after them. The revision text is
// left out: it may name the firmware, which the interrupted attempt may have
// changed.
struct EnclosureIdentity {
    static constexpr std::size_t kVendorOffset = 8;
    static constexpr std::size_t kRevisionOffset = 32;
    static constexpr std::size_t kChipCodeOffset = 36;
    static constexpr std::size_t kInquiryLength = 40;

    std::array<std::uint8_t, kInquiryLength> inquiry{};
    friend bool operator==(const EnclosureIdentity& a, const EnclosureIdentity& b);
};

// A reset takes the time the device needs to re-attach (usb-storage waits a second
// before it adds the disk) and the kernel's settling after it; give up after this.
inline constexpr std::chrono::seconds kComebackLimit{15};
inline constexpr std::chrono::milliseconds kComebackPoll{500};

// Every storage interface listed now: a device that comes back under a name not
// among these has re-attached.
std::vector<os::DevicePath> ListedInterfaces(os::Platform& p);

struct Comeback {
    os::Result result;    // a failure: nothing answered as the device within the limit
    os::DevicePath path;  // where it answers now
    EnclosureIdentity identity;
};

// Asks the device at `path` who it is, and if it does not answer, waits on the
// clock, asking again every kComebackPoll, for up to kComebackLimit. The device
// counts as back when it answers at `path` as `identity`, or when exactly one
// interface that `known` does not list (a re-attached device may get another
// node) answers as `identity`. Without an identity only `path` counts, and its
// first answer says who it is. Sends only INQUIRY.
Comeback AwaitComeback(os::Platform& p, const os::DevicePath& path,
                       const std::optional<EnclosureIdentity>& identity,
                       std::span<const os::DevicePath> known);

}  // namespace kxt::device
