#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/ChipTable.h"
#include "device/FlashArea.h"
#include "device/VendorCommands.h"
#include "device/WireLayout.h"

// What differs per flash kind: what the readiness check shows, and, when a whole
// flash is saved or written back, how much of it there is at least, which command
// reads it, and which lengths a saved flash of the kind may have (whole units, from
// `wholeFlash` up to `largestFlash`). The paths that update, run and restore each
// kind are the app's column of this table (app/FlashKindPaths.h).
namespace kxt::device {

// What the readiness check shows for a chip of the kind.
enum class ReadinessFields : std::uint8_t {
    NotSupported,  // "The chip not support Firmware Update!"
    FlashMaker,    // the flash maker (or "AMIC") in the flash-type field
    A1Chip,        // the "A1 Chip" box
};

using FlashReader = os::Result (*)(os::Platform& p, const DevicePath& path, std::uint32_t address,
                                   std::span<std::uint8_t> destination);

struct FlashKindRow {
    FlashKind kind;
    std::string_view name;   // as a backup's sidecar records it
    std::size_t wholeFlash;  // bytes a backup holds at least; 0: nothing to back up
    std::size_t readChunk;   // bytes per read request
    FlashReader read;        // null: the flash cannot be read
    std::size_t lengthUnit;    // a saved flash is a whole number of these
    std::size_t largestFlash;  // the most a saved flash of the kind holds
    bool partSized;            // a serial part an erase may take whole: backed up whole
    ReadinessFields readiness;
    bool settingsInFlash;  // the first 4 KB hold the device's settings: the "NVRAM" box shows
    // A backup asks the chip for its flash part, which the readiness check does not show.
    bool backupAsksFlashPart;
};

// The four programmable kinds carry 64 KB of firmware. The serial parts may be
// larger, and a whole-chip erase takes all of them, so their backups hold the whole
// part; the parallel flash behind the internal ROM is 64 KB.
// clang-format off
inline constexpr std::array<FlashKindRow, 5> FlashKindTable{{
//   kind                        name            whole    chunk    read           unit     largest                   part   readiness                     settings asks part
    {FlashKind::NotProgrammable, "none",         0,       0,       nullptr,       0,       0,                        false, ReadinessFields::NotSupported, false,   false},
    {FlashKind::BlockCommands,   "block",        0x10000, 0x10000, ReadFlashArea, 0x10000, wire::kFlashAddressSpace, true,  ReadinessFields::NotSupported, false,   true},
    {FlashKind::SerialFlash,     "serial",       0x10000, 0x10000, ReadFlash,     0x8000,  wire::kFlashAddressSpace, true,  ReadinessFields::FlashMaker,   false,   false},
    {FlashKind::NvramFamily,     "serial-nvram", 0x10000, 0x10000, ReadFlash,     0x8000,  wire::kFlashAddressSpace, true,  ReadinessFields::FlashMaker,   true,    false},
    {FlashKind::InternalRom,     "parallel-rom", 0x10000, 0x10000, ReadRom,       0x10000, 0x10000,                  false, ReadinessFields::A1Chip,       false,   false},
}};
// clang-format on

static_assert(std::ranges::all_of(FlashKindTable, [](const FlashKindRow& row) {
    return &row == &FlashKindTable[static_cast<std::size_t>(row.kind)];
}), "one row per flash kind, in the order of FlashKind");

constexpr const FlashKindRow& FlashKindRowOf(FlashKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < FlashKindTable.size() ? FlashKindTable[index] : FlashKindTable[0];
}

}  // namespace kxt::device
