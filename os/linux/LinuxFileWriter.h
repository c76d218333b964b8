#pragma once

#include <sys/types.h>

#include "os/FileWriter.h"

namespace kxt::os::linux_impl {

// The system calls whose failures decide whether a file was saved: the real ones
// unless a test puts its own in their place.
struct FileSystemCalls {
    ssize_t (*write)(int fd, const void* bytes, size_t length);
    int (*fsync)(int fd);  // a file's, and its folder's once the file has its name
    // A rename within the folder `folder` is open on; `flags` 0 or RENAME_NOREPLACE
    // (renameat2's), which fails with EEXIST rather than replace anything.
    int (*rename)(int folder, const char* from, const char* to, unsigned flags);
};
FileSystemCalls RealFileSystemCalls();

// The file writer on a POSIX file system: a temporary file beside the target, made
// relative to the target's folder as it was opened, fsync, rename, fsync of the
// folder. The temporary's name is the writer's own, whatever the target's
// (".kxtfw-<pid>-XXXXXX.tmp", so a name of any valid length works and a later run
// can tell the temporaries of a run that was killed). A file that is replaced keeps
// its permissions; a new one is for its owner only (0600): what the program saves
// holds a device's flash, settings or serial number.
class LinuxFileWriter final : public FileWriter {
public:
    explicit LinuxFileWriter(FileSystemCalls calls = RealFileSystemCalls()) : calls_(calls) {}
    Result Write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) override;
    Result WriteBackup(std::span<const FileContent> files, bool* nameTaken = nullptr) override;
    Result MakeFolder(const std::filesystem::path& folder) override;
    Result MakePrivateFolder(const std::filesystem::path& folder) override;

private:
    FileSystemCalls calls_;
};

// Removes the temporaries that runs no longer alive left in `folder` (a run killed
// while it wrote); those of running programs, and every other file, stay.
void RemoveStaleTemporaries(const std::filesystem::path& folder);

}  // namespace kxt::os::linux_impl
