#pragma once

#include <cstdint>
#include <span>

#include "app/RunContext.h"
#include "os/DevicePath.h"
#include "os/Result.h"

namespace kxt::app {

// Updates a chip of the NVRAM family (class 6, revisions 1 and 2), whose first
// 4 KB of flash hold the device's own settings: those 4 KB are read, saved to a
// file beside the backups, and written back in front of the embedded image
// ("FW741A" or "FW741B"). Erases by 32 KB with a blank check, writes and verifies
// by 16 KB. A failure once erasing has begun names the saved file in the status
// field. The result says why a run failed.
os::Result UpdateNvramFamily(RunContext& window, const os::DevicePath& path);

// The update's erase and write-with-verify for a whole image of 16 KB blocks from
// address 0 (a backup written back), after saving the flash it replaces.
os::Result WriteNvramFamilyFlash(RunContext& window, const os::DevicePath& path,
                                 std::span<const std::uint8_t> image);

}  // namespace kxt::app
