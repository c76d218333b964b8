#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/RunContext.h"

// Where the older paths put what they save from a device.
namespace kxt::app {

// The file a backup goes to: the name in "Backup FileName ", or "oldflash.bak" in
// the current directory after a message box has told the user so.
std::filesystem::path ChooseBackupFile(RunContext& window);

// The folder backups go to: the one of the name in "Backup FileName ", else the
// current directory.
std::filesystem::path BackupFolder(const RunContext& window);

// A name in `directory` that no file has yet: stem + extension, else
// stem-1 + extension, stem-2 ... Nothing when every candidate is taken.
std::optional<std::filesystem::path> UnusedFileName(const std::filesystem::path& directory,
                                                    std::string_view stem,
                                                    std::string_view extension);

}  // namespace kxt::app
