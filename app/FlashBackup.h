#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "app/SharedWindowState.h"
#include "device/ChipTable.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// The copy of a device's whole flash that every path saves before it changes a
// byte of it: a raw file named by chip, identity and UTC time in the platform's
// backup folder, and beside it a JSON sidecar that says what the file holds.
namespace kxt::app {

struct FlashBackup {
    os::Result result;
    std::vector<std::uint8_t> flash;  // what was saved; empty on a failure
    std::filesystem::path file;
};

// Reads `extent` bytes from flash address 0 (at least the whole flash of its kind)
// twice, and saves them once both reads agree. A failure, with its reason, when
// the flash cannot be read whole or alike twice, or the files cannot be written;
// then nothing may be written to the device. On success the window notes the file.
FlashBackup BackUpFlash(SharedWindowState& window, const os::DevicePath& path,
                        device::FlashKind kind, std::size_t extent = 0);

// A failure unless `read` equals the backup's bytes at `offset`: a read that is to
// go into what is written must agree with a second, independent one.
os::Result AgreesWithBackup(const FlashBackup& backup, std::size_t offset,
                            std::span<const std::uint8_t> read, std::string_view what);

}  // namespace kxt::app
