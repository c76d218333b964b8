#pragma once

#include <cstdint>
#include <span>

#include "app/RunContext.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// The older bridges that run from an external serial or parallel flash (chip
// classes 1, 3, 4, 6 and 7): update from the embedded "FW719" image page by page,
// erase only, or back the flash up to a file. Every outcome is written to the
// status field; the result says why a run failed.
namespace kxt::app {

// With "RD Version" checked, erase-only or backup-only when those are chosen;
// otherwise erases, blank-checks, writes and verifies the image.
os::Result UpdateExternalFlash(RunContext& window, const os::DevicePath& path);

// The update's erase, blank check, page writes and verify for any image from
// address 0 (a backup written back): whole pages, the last one filled with 0xFF.
os::Result WriteExternalFlash(RunContext& window, const os::DevicePath& path,
                              std::span<const std::uint8_t> image);

// Erases FirmwareSize bytes page by page and checks that they read back erased;
// an erase that was not seen done (the check cannot be read) is a failure.
os::Result EraseExternalFlash(RunContext& window, const os::DevicePath& path);

// Saves FirmwareSize bytes of flash into the backup file.
os::Result BackupExternalFlash(RunContext& window, const os::DevicePath& path);

// One sector-erase command at every multiple of TransferPageSize below `length`,
// one status dot per page. Fails when a command fails or no page was erased.
os::Result EraseFlashPages(RunContext& window, const os::DevicePath& path, std::uint32_t length);

}  // namespace kxt::app
