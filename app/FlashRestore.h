#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// Whether a backup of another enclosure may put its settings in place of the
// device's own.
enum class OtherEnclosure { Refuse, Replace };

struct RestoreCheck {
    os::Result result;
    // What tells the backup's enclosure from the device's; nothing when they are the
    // same as far as their settings and USB ids tell.
    std::optional<std::string> otherEnclosure;
};

// The refusal RestoreFlash would give for the backup in `file` on the device at
// `path` (a damaged file, another chip class, a length the flash does not take,
// another enclosure unless `other` says to replace its settings), reading no more
// of the device than its settings.
RestoreCheck CheckRestore(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                          const std::filesystem::path& file, OtherEnclosure other);

// Writes the backup back to the chip the window has selected, through the chip's
// own proven path, after saving what the flash holds now. Refuses, before
// anything reaches the device that changes it, what CheckRestore refuses.
// Succeeds only when the flash reads back equal to the file.
os::Result RestoreFlash(SharedWindowState& window, const os::DevicePath& path,
                        const std::filesystem::path& file, OtherEnclosure other);

}  // namespace kxt::app
