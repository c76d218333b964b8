#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/Platform.h"
#include "os/Result.h"

// The bridge's command set: one function per command block, each one request
// through the pass-through. A command succeeds when the platform completed it, the
// device accepted it and, for a read, every byte the caller asked for arrived; a
// failure names the command (and its flash address) and says what went wrong. A
// value that does not fit its field (a DF transfer over 65,535 bytes, an address
// beyond 24 bits) or a data phase outside the command's bounds is refused before
// anything is sent. The commands that change flash also refuse, sending nothing,
// when ProgrammingAllowed is false.
namespace kxt::device {

using os::DevicePath;

// The parallel flash part of the internal-ROM family: 0 "ATMELAT 49BV512",
// 1 "PMC OM39LV512", 2 "SST SST39LF512"; other values send all-zero cycles.
using ParallelFlashType = int;

// A reply whose length means something of its own. The buffer's bytes beyond
// `arrived` are zero.
struct Reply {
    os::Result result;
    std::size_t arrived = 0;
    bool completed = false;  // the platform completed the request, whatever the device answered
};

// The standard INQUIRY data; counts once its standard 36 bytes arrived (a disk may
// return no more than those). Bytes beyond what arrived are zero.
os::Result Inquiry(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer);
// The identity record. Its result needs only that the device accepted the request:
// a record shorter than asked is the short form, in which only the short version
// means something.
Reply ReadFirmwareIdentity(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer);
// Succeeds when both bytes arrived; `completed` tells a chip id that never arrived
// from a request that never reached the device.
Reply ReadLegacyChipId(os::Platform& p, const DevicePath& path, std::span<std::uint8_t, 2> buffer);
// Needs at least 8 bytes of buffer and counts once those 8 arrived; the model text
// and revision are in them.
os::Result ReadChipInfo(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer);
os::Result ReadXdata(os::Platform& p, const DevicePath& path, std::uint16_t address,
                     std::span<std::uint8_t> buffer);
os::Result ReadFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                          std::span<std::uint8_t> buffer);
os::Result WriteFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                           std::span<const std::uint8_t> data, std::uint8_t writeMode);
os::Result EnableVendorMode(os::Platform& p, const DevicePath& path);
os::Result DisableVendorMode(os::Platform& p, const DevicePath& path);
os::Result ResetChip(os::Platform& p, const DevicePath& path);
os::Result PrepareUpdate(os::Platform& p, const DevicePath& path);
os::Result ReadFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
                     std::span<std::uint8_t> buffer);
os::Result WriteFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
                      std::span<const std::uint8_t> data);
// Bit 0 of the status is set while the flash is busy.
os::Result ReadFlashStatus(os::Platform& p, const DevicePath& path, std::uint8_t& status);
os::Result EraseFlashChip(os::Platform& p, const DevicePath& path);
os::Result EraseFlashSector(os::Platform& p, const DevicePath& path, std::uint32_t address);
os::Result SendSpiOpcode(os::Platform& p, const DevicePath& path, std::uint8_t opcode);
os::Result ReadSpiResponse(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer);
os::Result ReadSpiSignature(os::Platform& p, const DevicePath& path,
                            std::span<std::uint8_t, 3> buffer, std::uint8_t opcode, bool flag);
os::Result ReadFlashType(os::Platform& p, const DevicePath& path, std::span<std::uint8_t, 4> buffer);
os::Result SwitchToInternalRom(os::Platform& p, const DevicePath& path);
// True (busy) when the request fails, its status byte does not arrive, or it is 1.
bool IsRomBusy(os::Platform& p, const DevicePath& path);
os::Result StartRomErase(os::Platform& p, const DevicePath& path);
os::Result LoadRomEraseSequence(os::Platform& p, const DevicePath& path, ParallelFlashType type);
os::Result ProgramRom(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> data,
                      ParallelFlashType type);
os::Result ReadRom(os::Platform& p, const DevicePath& path, std::uint32_t address,
                   std::span<std::uint8_t> buffer);

}  // namespace kxt::device
