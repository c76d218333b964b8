#pragma once

#include <filesystem>
#include <fstream>

#include "os/FileWriter.h"

namespace kxt::testing {

// Writes files without waiting for them to reach the disk: for tests that save
// thousands of backups, where the real writer's syncs would cost minutes. What a
// test reads back is the same.
class UnsyncedFileWriter final : public os::FileWriter {
public:
    os::Result Write(const std::filesystem::path& target,
                     std::span<const std::uint8_t> bytes) override {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return out ? os::Result::Success()
                   : os::Result::Failure(os::FailureKind::File, "cannot write " + target.string());
    }
    os::Result MakeFolder(const std::filesystem::path& folder) override { return Make(folder); }
    os::Result MakePrivateFolder(const std::filesystem::path& folder) override {
        return Make(folder);
    }

private:
    static os::Result Make(const std::filesystem::path& folder) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return error ? os::Result::Failure(os::FailureKind::File, error.message())
                     : os::Result::Success();
    }
};

}  // namespace kxt::testing
