/*
 * Finds and vets the folder that backups are written to. BackupFolderOf applies the XDG
 * state-folder rule with a home-folder fallback. OpenBackupFolder lstats the folder and checks it
 * with FolderIsUsers, then opens it without following links. It confirms the opened folder is the
 * same inode and still passes, then walks every folder above it with FolderAboveIsSafe up to the
 * resolved home folder or the root. A descriptor is handed back through `opened` only when every
 * check passes; CheckBackupFolder runs the same checks and keeps only the verdict.
 */
#include "os/linux/BackupFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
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
    // Only the permission bits, setuid, setgid and sticky included, are printed as four octal
    // digits; e.g. a folder of mode 040775 prints as 0775.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The home folder of the user the process runs as, from the password database.
std::string HomeOfUser() {
    // sysconf may report no limit (-1), and then a 16 KiB buffer is used; a failed lookup or an
    // entry without a home gives an empty string.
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
    // An absolute XDG_STATE_HOME wins even without a home; e.g. "/var/st" gives
    // /var/st/kxtfw/backups.
    if (NamesAbsoluteFolder(xdgStateHome)) {
        return std::filesystem::path(xdgStateHome) / kProgramFolder / kBackupsFolder;
    }
    if (!NamesAbsoluteFolder(home)) {
        return {};
    }
    // E.g. home "/home/u" gives /home/u/.local/state/kxtfw/backups.
    return std::filesystem::path(home) / ".local" / "state" / kProgramFolder / kBackupsFolder;
}

Result FolderIsUsers(const std::filesystem::path& folder, const struct stat& status, uid_t user) {
    // The link test comes first because callers pass lstat data, so a link gets its own message
    // rather than the generic "not a folder" one.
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
    // Any group or other write bit rejects the folder, whatever its read bits are; e.g. mode 0775
    // fails, while 0755 and 0700 pass.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Untrusted(folder, "may be written by others (mode " + OctalMode(status.st_mode) +
                                     "); make it yours alone with: chmod 700 " + folder.string());
    }
    return Result::Success();
}

Result FolderAboveIsSafe(const std::filesystem::path& backups, const std::filesystem::path& above,
                         const struct stat& status, uid_t user) {
    // A root-owned folder such as /home passes the owner test, as does one owned by the user.
    if (status.st_uid != user && status.st_uid != 0) {
        return Untrusted(backups, "lies in " + above.string() + ", which belongs to user " +
                                      std::to_string(status.st_uid) + ", not to you (user " +
                                      std::to_string(user) + ") or root");
    }
    // A folder writable by group or others passes only with the sticky bit; e.g. /tmp at 1777
    // passes, a shared folder at 0777 fails.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        return Untrusted(backups, "lies in " + above.string() +
                                      ", which others may write to (mode " +
                                      OctalMode(status.st_mode) +
                                      ") and so replace what is in it; make it yours alone "
                                      "with: chmod go-w " + above.string());
    }
    return Result::Success();
}

namespace {

Result LookingAt(const std::filesystem::path& folder, int code) {
    return Result::Failure(FailureKind::File, "looking at the backups folder " + folder.string() +
                                                  ": " + std::generic_category().message(code));
}

// The home folder as the links to it resolve; empty when there is none.
std::filesystem::path ResolvedHome() {
    const char* home = std::getenv("HOME");
    const std::string named = NamesAbsoluteFolder(home) ? std::string(home) : HomeOfUser();
    if (named.empty()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(named, error);
    return error ? std::filesystem::path() : resolved;
}

// Every folder above `folder`, as the links on the way resolve, from the nearest up
// to the home folder or the root.
Result CheckFoldersAbove(const std::filesystem::path& folder) {
    // The path is made absolute and tidied textually; canonical then resolves links in its parent,
    // so the walk judges the real folders the name passes through.
    const std::filesystem::path backups = std::filesystem::absolute(folder).lexically_normal();
    std::error_code error;
    std::filesystem::path above =
        std::filesystem::canonical(backups.parent_path().empty() ? "." : backups.parent_path(), error);
    if (error) {
        return LookingAt(folder, error.value());
    }
    // The home folder is resolved the same way as `above`, so the two match even when HOME runs
    // through a link; an unresolvable home is an empty path that never equals `above`, and the
    // walk then goes on to the root.
    const std::filesystem::path home = ResolvedHome();
    for (;;) {
        struct stat status {};
        if (::stat(above.c_str(), &status) != 0) {
            return LookingAt(above, errno);
        }
        // The effective user is the one judged, since files made in the folder belong to it.
        if (Result safe = FolderAboveIsSafe(folder, above, status, ::geteuid()); !safe) {
            return safe;
        }
        // The home folder itself is checked before the walk stops, so folders above it, such as
        // /home, are not judged; the root test ends the loop, because the root's parent_path is
        // the root again.
        if (above == home || above == above.root_path() || !above.has_parent_path()) {
            return Result::Success();
        }
        above = above.parent_path();
    }
}

}  // namespace

Result OpenBackupFolder(const std::filesystem::path& folder, UniqueFd& opened) {
    struct stat named {};
    // lstat, not stat, so a symbolic link at the name is seen as a link and refused.
    if (::lstat(folder.c_str(), &named) != 0) {
        return LookingAt(folder, errno);
    }
    if (Result own = FolderIsUsers(folder, named, ::geteuid()); !own) {
        return own;
    }
    // O_NOFOLLOW refuses a link put in place since the lstat, and O_DIRECTORY refuses anything
    // that is not a folder.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat held {};
    if (!fd.Valid() || ::fstat(fd.Get(), &held) != 0) {
        return LookingAt(folder, errno);
    }
    // The name may have been given to another folder between the look and the open.
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return Untrusted(folder, "was replaced while it was looked at");
    }
    // Judged again from the descriptor's own status, since the owner or mode may have changed
    // between the two looks.
    if (Result own = FolderIsUsers(folder, held, ::geteuid()); !own) {
        return own;
    }
    // The folders above are checked last; `opened` is assigned only after every check passes, so
    // any failure leaves it as it was.
    if (Result above = CheckFoldersAbove(folder); !above) {
        return above;
    }
    opened = std::move(fd);
    return Result::Success();
}

Result CheckBackupFolder(const std::filesystem::path& folder) {
    UniqueFd unused;
    return OpenBackupFolder(folder, unused);
}

std::filesystem::path UserBackupFolder() {
    const char* home = std::getenv("HOME");
    // A usable HOME is passed on as it is; otherwise the password database's home is used. If that
    // is empty too, the unusable HOME is passed, and BackupFolderOf then gives an empty path
    // unless XDG_STATE_HOME is absolute.
    const std::string fromDatabase = NamesAbsoluteFolder(home) ? std::string() : HomeOfUser();
    return BackupFolderOf(std::getenv("XDG_STATE_HOME"),
                          fromDatabase.empty() ? home : fromDatabase.c_str());
}

}  // namespace kxt::os::linux_impl
