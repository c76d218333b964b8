#pragma once

#include <filesystem>
#include <vector>

#include "app/BackupRecord.h"
#include "app/SharedWindowState.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// Backups as the user finds them again, and writing one back to its device.
namespace kxt::app {

struct ListedBackup {
    std::filesystem::path file;
    BackupRecord record;
};

// The backups in `folder`, newest first. Flash files whose sidecar cannot be
// read are left out and named in `unreadable`.
std::vector<ListedBackup> ListBackups(const std::filesystem::path& folder,
                                      std::vector<std::filesystem::path>& unreadable);

// A backup read from disk, refused when it no longer is what its sidecar says
// (another length, another SHA-256).
struct LoadedBackup {
    os::Result result;
    BackupRecord record;
    std::vector<std::uint8_t> flash;
};
LoadedBackup LoadBackup(const std::filesystem::path& file);

// Whether the backup in `file` is sound and fits the chip: the refusal
// RestoreFlash would give, without touching any device.
os::Result CheckBackupFits(const std::filesystem::path& file, device::ChipIdentity chip);

// Writes the backup back to the chip the window has selected, through the chip's
// own proven path, after saving what the flash holds now. Refuses, before
// anything reaches the device, a backup that is damaged or taken from another
// chip family, or whose length does not fit the device's flash. Succeeds only
// when the flash reads back equal to the file.
os::Result RestoreFlash(SharedWindowState& window, const os::DevicePath& path,
                        const std::filesystem::path& file);

}  // namespace kxt::app
