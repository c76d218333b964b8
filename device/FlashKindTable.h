#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/ChipTable.h"
#include "device/FlashArea.h"
#include "device/VendorCommands.h"
#include "device/WireLayout.h"

// What differs per flash kind when a whole flash is saved or written back: how much
// of it there is at least, which command reads it, and which lengths a saved flash
// of the kind may have (whole units, from `wholeFlash` up to `largestFlash`).
namespace kxt::device {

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
};

// The four programmable kinds carry 64 KB of firmware. The serial parts may be
// larger, and a whole-chip erase takes all of them, so their backups hold the whole
// part; the parallel flash behind the internal ROM is 64 KB.
// clang-format off
inline constexpr std::array<FlashKindRow, 5> FlashKindTable{{
    {FlashKind::NotProgrammable, "none",          0,       0,       nullptr,       0,       0,                        false},
    {FlashKind::BlockCommands,   "block",         0x10000, 0x10000, ReadFlashArea, 0x10000, wire::kFlashAddressSpace, true},
    {FlashKind::SerialFlash,     "serial",        0x10000, 0x10000, ReadFlash,     0x8000,  wire::kFlashAddressSpace, true},
    {FlashKind::NvramFamily,     "serial-nvram",  0x10000, 0x10000, ReadFlash,     0x8000,  wire::kFlashAddressSpace, true},
    {FlashKind::InternalRom,     "parallel-rom",  0x10000, 0x10000, ReadRom,       0x10000, 0x10000,                  false},
}};
// clang-format on

constexpr const FlashKindRow& FlashKindRowOf(FlashKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < FlashKindTable.size() ? FlashKindTable[index] : FlashKindTable[0];
}

}  // namespace kxt::device
