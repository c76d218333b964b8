/*
 * Picks where the older paths write what they save from a device: the file the run context names
 * or a fixed default announced to the user, the folder that name lies in, and a name in a folder
 * that no entry holds yet. Each choice reads only the context's backup name and the file system.
 */
#include "app/BackupFile.h"

#include <string>

#include "app/OlderPathTexts.h"

namespace kxt::app {
namespace {

// Caps the numbered candidates: stem-1 through stem-1000 are tried before giving up.
constexpr unsigned kMaxNameAttempts = 1000;

// symlink_status looks at the entry itself, so a dangling symlink still counts as taken; when the
// status cannot be read, the error is swallowed and the name counts as free.
bool Taken(const std::filesystem::path& candidate) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
}

}  // namespace

std::filesystem::path ChooseBackupFile(RunContext& window) {
    if (!window.BackupFileName().empty()) {
        return window.BackupFileName();
    }
    window.GetPlatform().Ui().ShowMessage(texts::kDefaultBackupNotice, texts::kMessageCaption,
                                        os::MessageIcon::None);
    return texts::kDefaultBackupFile;
}

// For a bare name such as "dump.bin" the parent path is empty, so the current directory is used,
// or "." when that cannot be read.
std::filesystem::path BackupFolder(const RunContext& window) {
    std::filesystem::path folder = std::filesystem::path(window.BackupFileName()).parent_path();
    if (!folder.empty()) {
        return folder;
    }
    std::error_code error;
    folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : folder;
}

std::optional<std::filesystem::path> UnusedFileName(const std::filesystem::path& directory,
                                                    std::string_view stem,
                                                    std::string_view extension) {
    std::filesystem::path candidate = directory / (std::string(stem) + std::string(extension));
    // Example: with "flash" and ".bin", where flash.bin and flash-1.bin exist, the loop tries both
    // and returns flash-2.bin.
    for (unsigned n = 1; Taken(candidate); ++n) {
        if (n > kMaxNameAttempts) {
            return std::nullopt;
        }
        candidate =
            directory / (std::string(stem) + "-" + std::to_string(n) + std::string(extension));
    }
    return candidate;
}

}  // namespace kxt::app
