#pragma once

#include <span>

#include "app/RunContext.h"
#include "device/VendorCommands.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// The bridges that boot from an internal ROM and keep their firmware in a 64 KB
// parallel flash (chip classes 2 and 18): the host supplies the flash part's
// command cycles with each erase and program command. Every outcome is written
// to the status field; the result says why a run failed.
namespace kxt::app {

// Switches the chip to its internal ROM (unless "A1 Chip" is checked), then
// erases only, backs up only, or erases and programs the embedded "FW719" image
// and compares it.
os::Result UpdateInternalRom(RunContext& window, const os::DevicePath& path,
                      device::ParallelFlashType type);

// Writes `image` (at most 64 KB) as the update writes its embedded image: the
// switch unless "A1 Chip", the erase, one program command and a compare, after
// saving the flash it replaces.
os::Result WriteInternalRom(RunContext& window, const os::DevicePath& path,
                            device::ParallelFlashType type, std::span<const std::uint8_t> image);

// Erases the whole flash and checks that it reads back erased; an erase that was
// not seen done (the chip never idle, the check not read) is a failure.
os::Result EraseInternalRom(RunContext& window, const os::DevicePath& path,
                     device::ParallelFlashType type);

// Saves the 64 KB flash into the backup file.
os::Result BackupInternalRom(RunContext& window, const os::DevicePath& path);

// Polls the busy status without pauses: true as soon as the chip is idle, false
// after 50,000 polls that all found it busy.
bool WaitRomIdle(os::Platform& p, const os::DevicePath& path);

}  // namespace kxt::app
