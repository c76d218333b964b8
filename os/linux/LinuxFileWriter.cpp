#include "os/linux/LinuxFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "os/linux/UniqueFd.h"

namespace kxt::os::linux_impl {
namespace {

Result SystemFailure(const std::string& doing, int code) {
    return Result::Failure(FailureKind::File, doing + ": " + std::generic_category().message(code));
}

// What a name that is not a regular file names, for the refusal.
const char* KindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device node";
    if (S_ISBLK(mode)) return "a block device node";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

// Only a regular file (or nothing) may be replaced; the name itself is looked at,
// not what a link points to.
Result MayReplace(const std::filesystem::path& target) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
        return errno == ENOENT ? Result::Success() : SystemFailure("looking at it", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return Result::Failure(FailureKind::File, std::string("it is ") + KindOf(status.st_mode) +
                                                      ", not a regular file, and is left as it is");
    }
    return Result::Success();
}

Result WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return SystemFailure("writing", errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return Result::Success();
}

// The permissions a new file gets under the process's umask.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    const std::string& Path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

Result SyncFolder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        return SystemFailure("opening " + folder.string(), errno);
    }
    if (::fsync(fd.Get()) != 0) {
        return SystemFailure("syncing " + folder.string(), errno);
    }
    return Result::Success();
}

Result WriteBeside(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    if (!target.has_filename()) {
        return Result::Failure(FailureKind::Usage, "no file name");
    }
    if (Result replaceable = MayReplace(target); !replaceable) {
        return replaceable;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return SystemFailure("creating a file in " + folder.string(), errno);
    }
    TemporaryName temporary(name.data());
    if (::fchmod(fd.Get(), NewFileMode()) != 0) {
        return SystemFailure("setting the file's permissions", errno);
    }
    if (Result written = WriteAll(fd.Get(), bytes); !written) {
        return written;
    }
    if (::fsync(fd.Get()) != 0) {
        return SystemFailure("syncing the file", errno);
    }
    if (::close(fd.Release()) != 0) {
        return SystemFailure("closing the file", errno);
    }
    // Looked at again just before: the name may have changed while the bytes went out.
    if (Result replaceable = MayReplace(target); !replaceable) {
        return replaceable;
    }
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
        return SystemFailure("renaming into " + target.string(), errno);
    }
    temporary.Keep();
    return SyncFolder(folder);
}

// One folder of a path: made open to its owner only, or left as it is when it exists.
Result MakeOwnersFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), S_IRWXU) == 0) {
        return Result::Success();
    }
    if (errno != EEXIST) {
        return SystemFailure("making the folder " + folder.string(), errno);
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return SystemFailure("looking at " + folder.string(), errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return Result::Failure(FailureKind::File, folder.string() + " is " +
                                                      KindOf(status.st_mode) + ", not a folder");
    }
    return Result::Success();
}

}  // namespace

Result LinuxFileWriter::Write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    return WriteBeside(target, bytes).Within("writing " + target.string());
}

Result LinuxFileWriter::MakeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return Result::Failure(FailureKind::File, "making the folder " + folder.string() + ": " + error.message());
    }
    return Result::Success();
}

Result LinuxFileWriter::MakePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const std::filesystem::path& part : folder) {
        made /= part;
        if (part == made.root_path()) {
            continue;
        }
        if (Result folderMade = MakeOwnersFolder(made); !folderMade) {
            return folderMade;
        }
    }
    return Result::Success();
}

}  // namespace kxt::os::linux_impl
