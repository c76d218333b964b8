#pragma once

#include <cstdint>
#include <span>

#include "os/Platform.h"

// The bridge's command set: one function per command block, each one request
// through the pass-through. Every function returns the pass-through's result; a
// value that does not fit its field (a DF transfer over 65,535 bytes, an address
// beyond 24 bits) is refused with false before anything is sent. The commands that
// change flash also refuse, sending nothing, when ProgrammingAllowed is false.
namespace kxt::device {

using os::DevicePath;

// The parallel flash part of the internal-ROM family: 0 "ATMELAT 49BV512",
// 1 "PMC OM39LV512", 2 "SST SST39LF512"; other values send all-zero cycles.
using ParallelFlashType = int;

bool Inquiry(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer);
bool ReadFirmwareIdentity(os::Platform& p, const DevicePath& path,
                          std::span<std::uint8_t> buffer, std::int32_t& transferred);
bool ReadLegacyChipId(os::Platform& p, const DevicePath& path,
                      std::span<std::uint8_t, 2> buffer, std::int32_t& transferred);
// Needs at least 8 bytes of buffer; a shorter one is refused with false.
bool ReadChipInfo(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer);
bool ReadXdata(os::Platform& p, const DevicePath& path, std::uint16_t address,
               std::span<std::uint8_t> buffer);
bool ReadFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                    std::span<std::uint8_t> buffer);
bool WriteFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                     std::span<const std::uint8_t> data, std::uint8_t writeMode);
bool EnableVendorMode(os::Platform& p, const DevicePath& path);
bool DisableVendorMode(os::Platform& p, const DevicePath& path);
bool ResetChip(os::Platform& p, const DevicePath& path);
bool PrepareUpdate(os::Platform& p, const DevicePath& path);
bool ReadFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
               std::span<std::uint8_t> buffer);
bool WriteFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
                std::span<const std::uint8_t> data);
// Bit 0 of the status is set while the flash is busy.
bool ReadFlashStatus(os::Platform& p, const DevicePath& path, std::uint8_t& status);
bool EraseFlashChip(os::Platform& p, const DevicePath& path);
bool EraseFlashSector(os::Platform& p, const DevicePath& path, std::uint32_t address);
bool SendSpiOpcode(os::Platform& p, const DevicePath& path, std::uint8_t opcode);
bool ReadSpiResponse(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer);
bool ReadSpiSignature(os::Platform& p, const DevicePath& path,
                      std::span<std::uint8_t, 3> buffer, std::uint8_t opcode, bool flag);
bool ReadFlashType(os::Platform& p, const DevicePath& path, std::span<std::uint8_t, 4> buffer);
bool SwitchToInternalRom(os::Platform& p, const DevicePath& path);
// True (busy) when the request fails or the status byte is 1.
bool IsRomBusy(os::Platform& p, const DevicePath& path);
bool StartRomErase(os::Platform& p, const DevicePath& path);
bool LoadRomEraseSequence(os::Platform& p, const DevicePath& path, ParallelFlashType type);
bool ProgramRom(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> data,
                ParallelFlashType type);
bool ReadRom(os::Platform& p, const DevicePath& path, std::uint32_t address,
             std::span<std::uint8_t> buffer);

}  // namespace kxt::device
