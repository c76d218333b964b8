#pragma once

#include <cstdint>
#include <span>

#include "device/EraseSelection.h"
#include "device/Progress.h"
#include "device/VendorCommands.h"

// Whole flash areas moved with the block commands, a chunk of at most TransferChunk
// bytes per command. An area travels as its length rounded up to a multiple of 512.
namespace kxt::device {

// Reads destination.size() bytes of flash from `address`; succeeds when every chunk
// arrived whole. The destination is filled also after a failure: what was not read
// arrives as zero. An empty destination, or an area beyond the 24-bit flash address
// space, fails without a command.
os::Result ReadFlashArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                         std::span<std::uint8_t> destination);
// The same, telling `progress` after each chunk.
os::Result ReadFlashArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                         std::span<std::uint8_t> destination, const ChunkProgress& progress);

// Writes the source at `address` with the erase types that `mode` and the flash type
// call for, the bytes between the source's end and the rounded length as zero;
// succeeds when every chunk was accepted. Stops at the first refused chunk. An empty
// source, or an area beyond the 24-bit flash address space, fails without a command.
// `progress` is told after each accepted chunk.
os::Result WriteFlashArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                          std::span<const std::uint8_t> source, EraseMode mode, FlashType type,
                          const ChunkProgress& progress = {});

}  // namespace kxt::device
