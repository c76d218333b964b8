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
// a FIFO, a directory), also one that became so while the bytes went out, is
// refused and left untouched. New files are for their owner only (mode 0600). On a failure the old file,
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
    // missing, never a file cut short. The first file's name is taken only if no
    // file has it, never replacing one (another program may have chosen the same
    // name): when it is taken, nothing is written and `nameTaken` is set, for the
    // caller to choose the next name. A folder that is not the user's own (a
    // symbolic link, another user's, one others may write to, or one inside a folder
    // others may change) is refused before anything is written; the files are for
    // their owner's eyes only (mode 0600).
    virtual Result WriteBackup(std::span<const FileContent> files, bool* nameTaken = nullptr) {
        if (nameTaken != nullptr) {
            *nameTaken = false;
        }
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
