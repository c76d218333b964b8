/*
 * Reads a whole file into memory under a byte limit, and checks a folder for backups. Read opens
 * the name without following a final link and without blocking, then runs fstat on the open
 * descriptor, so the kind and size come from what was actually opened. It refuses anything but a
 * regular file, or a file larger than the limit. ReadAll then reads into a buffer one byte longer
 * than expected, so a file that grew after fstat is still refused.
 */
#include "os/linux/LinuxFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "os/linux/BackupFolder.h"
#include "os/linux/FileKinds.h"
#include "os/linux/UniqueFd.h"

namespace kxt::os::linux_impl {
namespace {

FileBytes Refusal(std::string reason) {
    return {Result::Failure(FailureKind::File, std::move(reason)), {}};
}

FileBytes SystemRefusal(const std::filesystem::path& file, int code) {
    // O_NOFOLLOW makes open fail with ELOOP when the last component is a symbolic link, so that
    // case gets its own message instead of the generic one.
    if (code == ELOOP) {
        return Refusal(file.string() + ": it is a symbolic link, not a regular file");
    }
    return Refusal(file.string() + ": " + std::generic_category().message(code));
}

// Reads up to one byte past `limit`, so a file that grew after fstat is caught.
FileBytes ReadAll(int fd, const std::filesystem::path& file, std::size_t expected,
                  std::size_t limit) {
    FileBytes read;
    // With expected 100 and limit 4096 the buffer starts at 101 bytes; if expected equals the
    // limit it starts at limit+1. Either way, filling it means the file holds more than fstat
    // said.
    read.bytes.resize(expected + 1 <= limit ? expected + 1 : limit + 1);
    std::size_t filled = 0;
    while (filled < read.bytes.size()) {
        const ssize_t got = ::read(fd, read.bytes.data() + filled, read.bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return SystemRefusal(file, errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (filled == read.bytes.size() && filled <= limit) {
            // The buffer grows by doubling, capped at limit+1, and only while nothing past the
            // limit has been read.
            read.bytes.resize(filled < limit ? std::min(limit, filled * 2) + 1 : limit + 1);
        }
    }
    if (filled > limit) {
        return Refusal(file.string() + ": it holds more than " + std::to_string(limit) +
                       " bytes, more than such a file may");
    }
    read.bytes.resize(filled);
    return read;
}

}  // namespace

FileBytes LinuxFileReader::Read(const std::filesystem::path& file, std::size_t limit) const {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        return SystemRefusal(file, errno);
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        return SystemRefusal(file, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return Refusal(file.string() + ": it is " + KindOf(status.st_mode) +
                       ", not a regular file");
    }
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > limit) {
        return Refusal(file.string() + ": it holds " + std::to_string(size) +
                       " bytes, more than the " + std::to_string(limit) + " such a file may");
    }
    return ReadAll(fd.Get(), file, static_cast<std::size_t>(size), limit);
}

Result LinuxFileReader::TrustFolder(const std::filesystem::path& folder) const {
    // An empty folder path stands for the current folder.
    return CheckBackupFolder(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace kxt::os::linux_impl
