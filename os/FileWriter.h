#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "os/Result.h"

namespace kxt::os {

// Everything the program saves (flash dumps, backups, copies of a device's
// settings, emulator logs) goes through here. A file is written completely or not
// at all: the bytes go to a new file in the target's folder, reach the disk, and
// only then take the target's name, after which the folder entry is synced too.
// A target that exists and is not a regular file (a device node, a symbolic link,
// a FIFO, a directory) is refused and left untouched. On a failure the old file,
// if any, is as it was and no partial file is left; the reason says why.
// One file of a set written together.
struct FileContent {
    std::filesystem::path target;
    std::span<const std::uint8_t> bytes;
};

class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual Result Write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) = 0;
    // A backup and what describes it, the description last: every file reaches the
    // disk under a temporary name before the first takes its own, and they take
    // their names in order, so a program killed on the way leaves the last one
    // missing, never a file cut short. A folder that is not the user's own (a
    // symbolic link, another user's, one others may write to) is refused before
    // anything is written; the files are for their owner's eyes only (mode 0600).
    virtual Result WriteBackup(std::span<const FileContent> files) {
        for (const FileContent& file : files) {
            if (Result written = Write(file.target, file.bytes); !written) {
                return written;
            }
        }
        return Result::Success();
    }
    // The folders up to `folder`, made where missing.
    virtual Result MakeFolder(const std::filesystem::path& folder) = 0;
    // The same, but the folders it makes are open to their owner only (mode 0700);
    // folders that exist stay as they are.
    virtual Result MakePrivateFolder(const std::filesystem::path& folder) = 0;
};

}  // namespace kxt::os
