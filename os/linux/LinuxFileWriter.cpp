#include "os/linux/LinuxFileWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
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
Result MayReplace(int folder, const std::string& name, std::optional<mode_t>* mode = nullptr) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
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

// What the program saves holds a device's flash, settings or serial number.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

constexpr std::string_view kTemporaryPrefix = ".kxtfw-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandom = 6;
constexpr int kTemporaryAttempts = 100;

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

std::string TemporaryName() {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string name = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
    for (std::size_t i = 0; i < kTemporaryRandom; ++i) {
        name += kLetters[pick(random)];
    }
    return name + std::string(kTemporarySuffix);
}

// A folder opened for the files made in it, by name relative to it.
struct OpenFolder {
    std::filesystem::path path;
    UniqueFd fd;
};

// The folder a file the user named goes to; a link there is the user's choice.
Result OpenNamedFolder(const std::filesystem::path& target, OpenFolder& folder) {
    folder.path = target.has_parent_path() ? target.parent_path() : ".";
    folder.fd = UniqueFd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.fd.Valid()) {
        return SystemFailure("opening the folder " + folder.path.string(), errno);
    }
    return Result::Success();
}

// A file made under its temporary name in a folder, removed unless it took its name.
class Staged {
public:
    Staged() = default;
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    ~Staged() {
        if (folder_ >= 0 && !kept_) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    void Made(int folder, std::string name) {
        folder_ = folder;
        name_ = std::move(name);
    }
    const std::string& Name() const { return name_; }
    void Keep() { kept_ = true; }

private:
    int folder_ = -1;
    std::string name_;
    bool kept_ = false;
};

Result SyncFolder(const FileSystemCalls& calls, const OpenFolder& folder) {
    if (calls.fsync(folder.fd.Get()) != 0) {
        return SystemFailure("syncing the folder " + folder.path.string(), errno);
    }
    return Result::Success();
}

UniqueFd MakeTemporary(int folder, Staged& staged) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::string name = TemporaryName();
        UniqueFd fd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
        if (fd.Valid()) {
            staged.Made(folder, std::move(name));
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return UniqueFd();
}

// `mode`: the permissions the file gets whatever was there; none: a replaced file's
// own, or those of a new file.
Result Stage(const FileSystemCalls& calls, const OpenFolder& folder, const std::string& name,
             std::span<const std::uint8_t> bytes, Staged& staged,
             std::optional<mode_t> mode = std::nullopt) {
    std::optional<mode_t> existingMode;
    if (Result replaceable = MayReplace(folder.fd.Get(), name, &existingMode); !replaceable) {
        return replaceable;
    }
    UniqueFd fd = MakeTemporary(folder.fd.Get(), staged);
    if (!fd.Valid()) {
        return SystemFailure("creating a file in " + folder.path.string(), errno);
    }
    if (::fchmod(fd.Get(), mode.value_or(existingMode.value_or(kOwnerOnly))) != 0) {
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

// The staged file takes the target's name. Where nothing had the name it is taken
// without replacing anything, so whatever appeared there while the bytes went out
// is found; what is there is looked at again just before it is replaced.
Result Rename(const FileSystemCalls& calls, const OpenFolder& folder, Staged& staged,
              const std::string& name) {
    const int fd = folder.fd.Get();
    if (calls.rename(fd, staged.Name().c_str(), name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EEXIST) {
            return SystemFailure("renaming into " + name, errno);
        }
        if (Result replaceable = MayReplace(fd, name); !replaceable) {
            return replaceable;
        }
        if (calls.rename(fd, staged.Name().c_str(), name.c_str(), 0) != 0) {
            return SystemFailure("renaming into " + name, errno);
        }
    }
    staged.Keep();
    return Result::Success();
}

// A backup's first file takes its name only where nothing has it: another program
// may have chosen the same name, and its backup must stay.
Result TakeFreeName(const FileSystemCalls& calls, const OpenFolder& folder, Staged& staged,
                    const std::string& name, bool* nameTaken) {
    if (calls.rename(folder.fd.Get(), staged.Name().c_str(), name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST && nameTaken != nullptr) {
            *nameTaken = true;
        }
        return SystemFailure("taking the name " + name, error);
    }
    staged.Keep();
    return Result::Success();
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

// renameat2 within one folder; where the file system cannot refuse to replace, a
// link does the same (it fails where the name exists), then the old name goes.
int RenameInFolder(int folder, const char* from, const char* to, unsigned flags) {
    if (::renameat2(folder, from, folder, to, flags) == 0) {
        return 0;
    }
    if (flags != RENAME_NOREPLACE || (errno != EINVAL && errno != ENOSYS)) {
        return -1;
    }
    if (::linkat(folder, from, folder, to, 0) != 0) {
        return -1;
    }
    ::unlinkat(folder, from, 0);
    return 0;
}

}  // namespace

Result LinuxFileWriter::Write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    if (!target.has_filename()) {
        return Result::Failure(FailureKind::Usage, "no file name").Within("writing " + target.string());
    }
    const std::string name = target.filename().string();
    OpenFolder folder;
    Staged staged;
    Result written = OpenNamedFolder(target, folder);
    if (written) {
        written = Stage(calls_, folder, name, bytes, staged);
    }
    if (written) {
        written = Rename(calls_, folder, staged, name);
    }
    if (written) {
        written = SyncFolder(calls_, folder);
    }
    return std::move(written).Within("writing " + target.string());
}

Result LinuxFileWriter::WriteBackup(std::span<const FileContent> files, bool* nameTaken) {
    if (nameTaken != nullptr) {
        *nameTaken = false;
    }
    std::vector<OpenFolder> folders(files.size());
    std::vector<Staged> staged(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::filesystem::path& target = files[i].target;
        if (!target.has_filename()) {
            return Result::Failure(FailureKind::Usage, "no file name").Within("writing " + target.string());
        }
        folders[i].path = target.has_parent_path() ? target.parent_path() : ".";
        Result written = OpenBackupFolder(folders[i].path, folders[i].fd);
        if (written) {
            written = Stage(calls_, folders[i], target.filename().string(), files[i].bytes,
                            staged[i], kOwnerOnly);
        }
        if (!written) {
            return std::move(written).Within("writing " + target.string());
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].target.filename().string();
        Result renamed = i == 0 ? TakeFreeName(calls_, folders[i], staged[i], name, nameTaken)
                                : Rename(calls_, folders[i], staged[i], name);
        if (!renamed) {
            return std::move(renamed).Within("writing " + files[i].target.string());
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (Result synced = SyncFolder(calls_, folders[i]); !synced) {
            return std::move(synced).Within("writing " + files[i].target.string());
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
    return {.write = ::write, .fsync = ::fsync, .rename = RenameInFolder};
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
