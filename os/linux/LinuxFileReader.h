#pragma once

#include "os/FileReader.h"

namespace kxt::os::linux_impl {

// The file reader on a POSIX file system: open without following a link and
// without blocking, then fstat of what was opened decides (a regular file no longer
// than the limit), so a name swapped between the check and the read changes nothing.
class LinuxFileReader final : public FileReader {
public:
    FileBytes Read(const std::filesystem::path& file, std::size_t limit) const override;
    Result TrustFolder(const std::filesystem::path& folder) const override;
};

}  // namespace kxt::os::linux_impl
