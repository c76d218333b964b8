#include "os/linux/BackupFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kxt::os::linux_impl {
namespace {

constexpr const char* kProgramFolder = "kxtfw";
constexpr const char* kBackupsFolder = "backups";

// The XDG base directory rules ignore a variable that is unset, empty or relative.
bool NamesAbsoluteFolder(const char* value) {
    return value != nullptr && value[0] != '\0' && std::filesystem::path(value).is_absolute();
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

std::filesystem::path UserBackupFolder() {
    const char* home = std::getenv("HOME");
    const std::string fromDatabase = NamesAbsoluteFolder(home) ? std::string() : HomeOfUser();
    return BackupFolderOf(std::getenv("XDG_STATE_HOME"),
                          fromDatabase.empty() ? home : fromDatabase.c_str());
}

}  // namespace kxt::os::linux_impl
