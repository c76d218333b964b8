#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "os/Result.h"

namespace kxt::os {

// What a read gave: the whole file, or why not.
struct FileBytes {
    Result result;
    std::vector<std::uint8_t> bytes;
};

// Everything the program reads from files a user names or finds (backups and their
// sidecars, scenario files) comes through here. Only a regular file is read, never
// what a symbolic link in its last component points to, and never more than `limit`
// bytes: a FIFO, a device node or a directory is refused at once, without waiting
// for a writer or reading without end, and a file longer than the limit is refused
// before its bytes are read.
class FileReader {
public:
    virtual ~FileReader() = default;
    virtual FileBytes Read(const std::filesystem::path& file, std::size_t limit) const = 0;
    // Whether backups may be listed in, or restored from, `folder`: the rule that
    // writing them follows (a folder of the user's own that nobody else can change,
    // nor any folder above it up to the home folder), with the reason when not.
    virtual Result TrustFolder(const std::filesystem::path& folder) const = 0;
};

}  // namespace kxt::os
