#pragma once

#include "device/VendorCommands.h"

namespace kxt::device {

// Where and how much of the internal memory the revision question reads.
inline constexpr std::uint16_t kRevisionRegister = 0xFDB0;
inline constexpr std::size_t kRevisionReadLength = 4;

// A late KXT861 silicon revision: internal memory byte 0xFDB1 is 0xB4 or more.
bool IsLateRevision(os::Platform& p, const DevicePath& path);

// The bridge firmware offers the block commands: internal memory 0x505F..0x5060
// read 00 01.
bool SupportsBlockProgramming(os::Platform& p, const DevicePath& path);

}  // namespace kxt::device
