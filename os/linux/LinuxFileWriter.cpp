#include "os/linux/LinuxFileWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "os/linux/BackupFolder.h"
#include "os/linux/FileKinds.h"
#include "os/linux/UniqueFd.h"

namespace kxt::os::linux_impl {
namespace {

Result SystemFailure(const std::string& doing, int code) {
    return Result::Failure(FailureKind::File, doing + ": " + std::generic_category().message(code));
}

// Only a regular file (or nothing) may be replaced; the name itself is looked at,
// not what a link points to. `mode` gets the permissions of the file there, if any.
Result MayReplace(const std::filesystem::path& target, std::optional<mode_t>* mode = nullptr) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
        return errno == ENOENT ? Result::Success() : SystemFailure("looking at it", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return Result::Failure(FailureKind::File, std::string("it is ") + KindOf(status.st_mode) +
                                                      ", not a regular file, and is left as it is");
    }
    if (mode != nullptr) {
        *mode = status.st_mode & 07777;
    }
    return Result::Success();
}

Result WriteAll(const FileSystemCalls& calls, int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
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

constexpr std::string_view kTemporaryPrefix = ".kxtfw-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandom = 6;  // mkostemps' XXXXXX

// The process a name of our temporaries names; none for any other name.
std::optional<pid_t> WriterOfTemporary(const std::string& name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return std::nullopt;
    }
    const std::string middle = name.substr(
        kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || middle.size() - dash - 1 != kTemporaryRandom ||
        dash > 9 || middle.find_first_not_of("0123456789") != dash) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(middle.substr(0, dash)));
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

// A written file under its temporary name in `folder`, synced, to be renamed.
class Staged {
public:
    const std::string& Path() const { return temporary_->Path(); }
    void Keep() { temporary_->Keep(); }
    std::unique_ptr<TemporaryName> temporary_;
};

// Backups hold an enclosure's serial number and settings: for their owner's eyes only.
constexpr mode_t kBackupMode = S_IRUSR | S_IWUSR;

// `mode`: the permissions the file gets whatever was there; none: a replaced file's
// own, or those of a new file.
Result Stage(const FileSystemCalls& calls, const std::filesystem::path& target,
             std::span<const std::uint8_t> bytes, Staged& staged,
             std::optional<mode_t> mode = std::nullopt) {
    if (!target.has_filename()) {
        return Result::Failure(FailureKind::Usage, "no file name");
    }
    std::optional<mode_t> existingMode;
    if (Result replaceable = MayReplace(target, &existingMode); !replaceable) {
        return replaceable;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string pattern =
        (folder / (std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                   std::string(kTemporaryRandom, 'X') + std::string(kTemporarySuffix)))
            .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemps(name.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC));
    if (!fd.Valid()) {
        return SystemFailure("creating a file in " + folder.string(), errno);
    }
    staged.temporary_ = std::make_unique<TemporaryName>(name.data());
    if (::fchmod(fd.Get(), mode.value_or(existingMode.value_or(NewFileMode()))) != 0) {
        return SystemFailure("setting the file's permissions", errno);
    }
    if (Result written = WriteAll(calls, fd.Get(), bytes); !written) {
        return written;
    }
    if (calls.fsync(fd.Get()) != 0) {
        return SystemFailure("syncing the file", errno);
    }
    if (::close(fd.Release()) != 0) {
        return SystemFailure("closing the file", errno);
    }
    return Result::Success();
}

// The staged file takes the target's name, looked at again just before: the name
// may have changed while the bytes went out.
Result Rename(const FileSystemCalls& calls, Staged& staged, const std::filesystem::path& target) {
    if (Result replaceable = MayReplace(target); !replaceable) {
        return replaceable;
    }
    if (calls.rename(staged.Path().c_str(), target.c_str()) != 0) {
        return SystemFailure("renaming into " + target.string(), errno);
    }
    staged.Keep();
    return Result::Success();
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : ".";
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
    Staged staged;
    Result written = Stage(calls_, target, bytes, staged);
    if (written) {
        written = Rename(calls_, staged, target);
    }
    if (written) {
        written = SyncFolder(FolderOf(target));
    }
    return std::move(written).Within("writing " + target.string());
}

Result LinuxFileWriter::WriteBackup(std::span<const FileContent> files) {
    std::vector<Staged> staged(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::filesystem::path& target = files[i].target;
        Result written = CheckBackupFolder(FolderOf(target));
        if (written) {
            written = Stage(calls_, target, files[i].bytes, staged[i], kBackupMode);
        }
        if (!written) {
            return std::move(written).Within("writing " + target.string());
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (Result renamed = Rename(calls_, staged[i], files[i].target); !renamed) {
            return std::move(renamed).Within("writing " + files[i].target.string());
        }
    }
    for (const FileContent& file : files) {
        if (Result synced = SyncFolder(FolderOf(file.target)); !synced) {
            return std::move(synced).Within("writing " + file.target.string());
        }
    }
    return Result::Success();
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

FileSystemCalls RealFileSystemCalls() {
    return {.write = ::write, .fsync = ::fsync, .rename = ::rename};
}

void RemoveStaleTemporaries(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto writer = WriterOfTemporary(entry.path().filename().string());
        if (!writer || !entry.is_regular_file(error) || entry.is_symlink(error)) {
            continue;
        }
        // A process that still runs (or that we may not signal) may be writing it.
        if (*writer == ::getpid() || ::kill(*writer, 0) == 0 || errno != ESRCH) {
            continue;
        }
        ::unlink(entry.path().c_str());
    }
}

}  // namespace kxt::os::linux_impl
