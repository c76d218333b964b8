#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/BackupRecord.h"
#include "app/RunContext.h"
#include "device/WireLayout.h"
#include "os/DevicePath.h"
#include "os/FileReader.h"
#include "os/Result.h"

// Backups as the user finds them again, and writing one back to its device.
namespace kxt::app {

struct ListedBackup {
    std::filesystem::path file;
    BackupRecord record;
};

// The most a backup's flash file and its sidecar may hold: the largest flash a
// backup is taken of, and far more than any sidecar this program writes.
inline constexpr std::size_t kLargestBackup = device::wire::kFlashAddressSpace;
inline constexpr std::size_t kLargestSidecar = 64 * 1024;

// A flash file left out of the listing, and why.
struct UnreadableBackup {
    std::filesystem::path file;
    std::string reason;
};

// The backups in `folder`, newest first. Flash files that are not regular files or
// whose sidecar cannot be read are left out and named in `unreadable`.
std::vector<ListedBackup> ListBackups(const os::FileReader& reader,
                                      const std::filesystem::path& folder,
                                      std::vector<UnreadableBackup>& unreadable);

// A backup read from disk once, refused when it no longer is what its sidecar says
// (another length, another SHA-256). What is checked, shown and written are these
// bytes: the file is not read again.
struct LoadedBackup {
    os::Result result;
    std::filesystem::path file;
    BackupRecord record;
    std::vector<std::uint8_t> flash;
};
LoadedBackup LoadBackup(const os::FileReader& reader, const std::filesystem::path& file);

// Whether a backup of another enclosure may put its settings in place of the
// device's own.
enum class OtherEnclosure { Refuse, Replace };

struct RestoreCheck {
    os::Result result;
    // What tells the backup's enclosure from the device's; nothing when they are the
    // same as far as their settings and USB ids tell.
    std::optional<std::string> otherEnclosure;
};

// The refusal RestoreFlash would give for the loaded backup on the device at
// `path` (a damaged file, another chip class, a length the flash does not take,
// another enclosure unless `other` says to replace its settings), reading no more
// of the device than its settings.
RestoreCheck CheckRestore(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                          const LoadedBackup& backup, OtherEnclosure other);

// Writes the loaded backup back to the chip the window has selected, through the
// chip's own proven path, after saving what the flash holds now. Refuses, before
// anything reaches the device that changes it, what CheckRestore refuses.
// Succeeds only when the flash reads back equal to the backup.
os::Result RestoreFlash(RunContext& window, const os::DevicePath& path,
                        const LoadedBackup& backup, OtherEnclosure other);

}  // namespace kxt::app
