#pragma once

#include <sys/types.h>

#include "os/FileWriter.h"

namespace kxt::os::linux_impl {

// The system calls whose failures decide whether a file was saved: the real ones
// unless a test puts its own in their place.
struct FileSystemCalls {
    ssize_t (*write)(int fd, const void* bytes, size_t length);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};
FileSystemCalls RealFileSystemCalls();

// The file writer on a POSIX file system: a temporary file beside the target, fsync,
// rename, fsync of the folder. The temporary's name is the writer's own, whatever
// the target's (".kxtfw-<pid>-XXXXXX.tmp", so a name of any valid length works and a
// later run can tell the temporaries of a run that was killed). A file that is
// replaced keeps its permissions; a new one gets 0666 less the umask.
class LinuxFileWriter final : public FileWriter {
public:
    explicit LinuxFileWriter(FileSystemCalls calls = RealFileSystemCalls()) : calls_(calls) {}
    Result Write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) override;
    Result WriteBackup(std::span<const FileContent> files) override;
    Result MakeFolder(const std::filesystem::path& folder) override;
    Result MakePrivateFolder(const std::filesystem::path& folder) override;

private:
    FileSystemCalls calls_;
};

// Removes the temporaries that runs no longer alive left in `folder` (a run killed
// while it wrote); those of running programs, and every other file, stay.
void RemoveStaleTemporaries(const std::filesystem::path& folder);

}  // namespace kxt::os::linux_impl
