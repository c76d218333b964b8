#pragma once

#include "os/FileWriter.h"

namespace kxt::os::linux_impl {

// The file writer on a POSIX file system: mkstemp beside the target, fsync, rename,
// fsync of the folder.
class LinuxFileWriter final : public FileWriter {
public:
    Result Write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) override;
    Result MakeFolder(const std::filesystem::path& folder) override;
    Result MakePrivateFolder(const std::filesystem::path& folder) override;
};

}  // namespace kxt::os::linux_impl
