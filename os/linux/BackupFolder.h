#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "os/Result.h"
#include "os/linux/UniqueFd.h"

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

// Whether the folder `above` the backups folder `backups` (`status` as stat gives
// it) keeps what is below it the user's, as ssh judges the folders above ~/.ssh:
// owned by the user or by root, and writable by others only with the sticky bit,
// which lets nobody but an entry's owner rename or remove it.
Result FolderAboveIsSafe(const std::filesystem::path& backups, const std::filesystem::path& above,
                         const struct stat& status, uid_t user);

// The backups folder as writing, listing and restore all judge it: the folder itself
// by FolderIsUsers, and every folder above it, up to the user's home folder (or to
// the root when it lies elsewhere), by FolderAboveIsSafe; for the user this process
// runs as.
Result CheckBackupFolder(const std::filesystem::path& folder);

// The same, and the folder opened (never through a symbolic link, and the very
// folder that was judged), so that files are made by name relative to it.
Result OpenBackupFolder(const std::filesystem::path& folder, UniqueFd& opened);

}  // namespace kxt::os::linux_impl
