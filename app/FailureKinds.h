#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "os/ExitStatus.h"
#include "os/Result.h"

// What each kind of failure means to a user, one row per kind: the name a JSON
// document gives it, the status the command line ends with, and the advice the
// front ends add to its reason.
namespace kxt::app {

// Where a failure's advice comes from.
enum class Advice {
    None,    // nothing to add: the user cannot act, or the reason says it already
    Access,  // how to get access to the device: the platform's own words
    Text,    // the row's text
};

struct FailureKindRow {
    os::FailureKind kind;
    std::string_view name;   // "kind" of a JSON document's error
    os::ExitStatus status;   // what the command line ends with
    bool actionable;         // the user can do something: told in a box of its own
    Advice advice;
    std::string_view adviceText = {};  // with Advice::Text
};

inline constexpr std::string_view kDeviceGoneAdvice =
    "The device left the bus: plug it in again and start once more.";
inline constexpr std::string_view kNoFirmwareAdvice =
    "The program has no vendor firmware for the chip: install the vendor's images (the "
    "kxtfw-firmware package), name their folder with --firmware-dir DIR, or build the program "
    "with -DKXT_FIRMWARE_DIR=<directory of the vendor's images>.";

inline constexpr std::array<FailureKindRow, 11> kFailureKinds{{
    // Not a failure.
    {os::FailureKind::None, "none", os::ExitStatus::Success, false, Advice::None},
    // The device refused, answered short or wrong, or differed.
    {os::FailureKind::Device, "device", os::ExitStatus::Failure, false, Advice::None},
    // The system refused access to the device (EACCES, EPERM).
    {os::FailureKind::PermissionDenied, "permission-denied", os::ExitStatus::PermissionMissing, true,
     Advice::Access},
    // The privileged helper was not authorised.
    {os::FailureKind::AuthorisationRefused, "authorisation-refused",
     os::ExitStatus::PermissionMissing, true, Advice::Access},
    // The device left the bus or its node vanished.
    {os::FailureKind::DeviceGone, "device-gone", os::ExitStatus::Failure, true, Advice::Text,
     kDeviceGoneAdvice},
    // This build carries no image for the chip.
    {os::FailureKind::NoFirmware, "no-firmware", os::ExitStatus::Failure, true, Advice::Text,
     kNoFirmwareAdvice},
    // A stand-in build asked to write real hardware; its reason says what to do.
    {os::FailureKind::StandInFirmware, "stand-in-firmware", os::ExitStatus::Failure, true,
     Advice::None},
    // A file could not be read or written.
    {os::FailureKind::File, "file", os::ExitStatus::Failure, false, Advice::None},
    // The request itself does not fit (bad input).
    {os::FailureKind::Usage, "usage", os::ExitStatus::Usage, false, Advice::None},
    // Out of memory or another error inside the program.
    {os::FailureKind::Internal, "internal", os::ExitStatus::Failure, false, Advice::None},
    // A signal asked the program to stop (after held work ended).
    {os::FailureKind::Interrupted, "interrupted", os::ExitStatus::Failure, false, Advice::None},
}};

// The rows stand in the enumeration's order, so a kind is its own index.
constexpr bool RowsInKindOrder() {
    for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
        if (static_cast<std::size_t>(kFailureKinds[i].kind) != i) return false;
    }
    return true;
}
static_assert(RowsInKindOrder(), "one row per failure kind, in the enumeration's order");
static_assert(static_cast<std::size_t>(os::FailureKind::Interrupted) + 1 == kFailureKinds.size(),
              "every failure kind has its row");

constexpr const FailureKindRow& RowOf(os::FailureKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kFailureKinds.size() ? kFailureKinds[index]
                                        : kFailureKinds[static_cast<std::size_t>(os::FailureKind::Internal)];
}

}  // namespace kxt::app
