#include "os/linux/BackupFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "os/linux/FileKinds.h"

namespace kxt::os::linux_impl {
namespace {

constexpr const char* kProgramFolder = "kxtfw";
constexpr const char* kBackupsFolder = "backups";

// The XDG base directory rules ignore a variable that is unset, empty or relative.
bool NamesAbsoluteFolder(const char* value) {
    return value != nullptr && value[0] != '\0' && std::filesystem::path(value).is_absolute();
}

Result Untrusted(const std::filesystem::path& folder, const std::string& why) {
    return Result::Failure(FailureKind::File, "the backups folder " + folder.string() + " " + why);
}

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The home folder of the user the process runs as, from the password database.
std::string HomeOfUser() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

}  // namespace

std::filesystem::path BackupFolderOf(const char* xdgStateHome, const char* home) {
    if (NamesAbsoluteFolder(xdgStateHome)) {
        return std::filesystem::path(xdgStateHome) / kProgramFolder / kBackupsFolder;
    }
    if (!NamesAbsoluteFolder(home)) {
        return {};
    }
    return std::filesystem::path(home) / ".local" / "state" / kProgramFolder / kBackupsFolder;
}

Result FolderIsUsers(const std::filesystem::path& folder, const struct stat& status, uid_t user) {
    if (S_ISLNK(status.st_mode)) {
        return Untrusted(folder, "is a symbolic link; backups are written only into a real folder");
    }
    if (!S_ISDIR(status.st_mode)) {
        return Untrusted(folder, std::string("is ") + KindOf(status.st_mode) + ", not a folder");
    }
    if (status.st_uid != user) {
        return Untrusted(folder, "belongs to user " + std::to_string(status.st_uid) +
                                     ", not to you (user " + std::to_string(user) + ")");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Untrusted(folder, "may be written by others (mode " + OctalMode(status.st_mode) +
                                     "); make it yours alone with: chmod 700 " + folder.string());
    }
    return Result::Success();
}

Result CheckBackupFolder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return Result::Failure(FailureKind::File, "looking at the backups folder " +
                                                      folder.string() + ": " +
                                                      std::generic_category().message(errno));
    }
    return FolderIsUsers(folder, status, ::geteuid());
}

std::filesystem::path UserBackupFolder() {
    const char* home = std::getenv("HOME");
    const std::string fromDatabase = NamesAbsoluteFolder(home) ? std::string() : HomeOfUser();
    return BackupFolderOf(std::getenv("XDG_STATE_HOME"),
                          fromDatabase.empty() ? home : fromDatabase.c_str());
}

}  // namespace kxt::os::linux_impl
