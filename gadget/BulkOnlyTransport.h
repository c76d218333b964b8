#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kxt::gadget {

// The wire format of USB mass storage's bulk-only transport: every command
// arrives as a 31-byte command block wrapper (CBW) on the bulk-out pipe, may move
// data in one direction, and ends with a 13-byte command status wrapper (CSW) on
// the bulk-in pipe.
inline constexpr std::size_t kCbwLength = 31;
inline constexpr std::size_t kCswLength = 13;
inline constexpr std::size_t kMaxCommandBlockLength = 16;

enum class CswStatus : std::uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

enum class DataPhase { None, In, Out };

struct Cbw {
    std::uint32_t tag = 0;
    std::uint32_t dataTransferLength = 0;
    DataPhase phase = DataPhase::None;  // None when the host expects no data
    std::uint8_t lun = 0;
    std::array<std::uint8_t, kMaxCommandBlockLength> commandBlock{};  // zero past `length`
    std::uint8_t commandBlockLength = 0;

    std::span<const std::uint8_t> CommandBlock() const {
        return std::span(commandBlock).first(commandBlockLength);
    }
};

// The CBW in `packet`, or none when it is not valid and meaningful for a device
// with one logical unit: wrong size or signature, reserved bits set, a command
// block length outside 1..16, or a LUN other than 0.
std::optional<Cbw> ParseCbw(std::span<const std::uint8_t> packet);

std::array<std::uint8_t, kCswLength> BuildCsw(std::uint32_t tag, std::uint32_t residue,
                                               CswStatus status);

// What the device means to do with a command's data: the direction and how many
// bytes it sends (In) or took (Out); None with length 0 when it moves nothing.
struct DeviceIntent {
    DataPhase phase = DataPhase::None;
    std::uint32_t length = 0;
    bool passed = true;  // the command's own verdict, reported unless the phases disagree
};

// How the device ends a command: how many bytes it sends in the data phase,
// whether it then stalls the bulk-in pipe, and what the CSW says. The host's
// data-out bytes have all been received before the device decides, so a
// disagreement on data-out never needs the bulk-out pipe stalled.
struct TransportOutcome {
    std::uint32_t sendLength = 0;
    bool stallIn = false;
    CswStatus status = CswStatus::Passed;
    std::uint32_t residue = 0;
};

// The thirteen cases of host expectation against device intent, decided as the
// bulk-only transport defines them: a device that sends less than the host asked
// for sends what it has, stalls the bulk-in pipe and reports the difference as the
// residue; a device that would move data the host did not expect, or in the other
// direction, or more than the host expects, answers with a phase error.
TransportOutcome DecideTransport(const Cbw& cbw, const DeviceIntent& device);

}  // namespace kxt::gadget
