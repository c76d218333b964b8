#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "device/FlashTypes.h"
#include "device/VendorCommands.h"

// Host-side questions to the serial flash behind a bridge.
namespace kxt::device {

// Sends the SPI opcode and collects the flash's reply; true only if both succeed.
bool QuerySpi(os::Platform& p, const DevicePath& path, std::uint8_t opcode,
              std::span<std::uint8_t> buffer);

// The erase layout of an AMIC part by its JEDEC id, kNotAmicLayout for anything else
// (transport failures included).
AmicLayout ReadAmicLayout(os::Platform& p, const DevicePath& path);

// The size of the serial flash part as its JEDEC identification names it: the
// capacity code after the maker and memory type (continuation codes 0x7F passed
// over) is the part's size as a power of two. Nothing when the query fails or the
// reply names no size within the 24-bit flash address space.
std::optional<std::size_t> ReadSerialFlashSize(os::Platform& p, const DevicePath& path);

// Probes the flash maker with up to six questions. A failing JEDEC query ends the
// probe with success and type 0; nothing recognised at all gives false.
bool IdentifySerialFlash(os::Platform& p, const DevicePath& path, FlashType& type);

}  // namespace kxt::device
