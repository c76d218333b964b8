#pragma once

#include <filesystem>

namespace kxt::os::linux_impl {

// Where the user's backups go: $XDG_STATE_HOME/kxtfw/backups when that variable names
// an absolute folder, else ~/.local/state/kxtfw/backups of the home folder that $HOME
// names (or, without it, the password database). Empty when there is no home folder.
std::filesystem::path BackupFolderOf(const char* xdgStateHome, const char* home);

// The same for this process: its environment and its user.
std::filesystem::path UserBackupFolder();

}  // namespace kxt::os::linux_impl
