#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "os/Result.h"

namespace kxt::os::linux_impl {

// Where the user's backups go: $XDG_STATE_HOME/kxtfw/backups when that variable names
// an absolute folder, else ~/.local/state/kxtfw/backups of the home folder that $HOME
// names (or, without it, the password database). Empty when there is no home folder.
std::filesystem::path BackupFolderOf(const char* xdgStateHome, const char* home);

// The same for this process: its environment and its user.
std::filesystem::path UserBackupFolder();

// Whether the folder `status` describes (as lstat gives it, not following a link) may
// hold `user`'s backups: a real folder, not a symbolic link, owned by the user and
// writable by nobody else. Anyone else who may write there could swap a backup
// (and what restore later writes to a bridge) or read an enclosure's settings.
Result FolderIsUsers(const std::filesystem::path& folder, const struct stat& status, uid_t user);

// The same for the folder at `folder` and the user this process runs as.
Result CheckBackupFolder(const std::filesystem::path& folder);

}  // namespace kxt::os::linux_impl
