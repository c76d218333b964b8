/*
 * Gives each test an empty directory of its own under the system's temporary directory and deletes
 * it, with everything in it, when the object is destroyed; copying is forbidden so that only one
 * owner removes it.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace kxt::testing {

// A directory of its own under the system's temporary directory, removed with
// its content at the end.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("kxtfw-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        // Removal errors are swallowed so the destructor never throws; a failed removal leaves the
        // directory behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Lists only the top level, in the order the iterator yields, which the standard leaves
    // unspecified.
    std::vector<std::filesystem::path> Entries() const {
        std::vector<std::filesystem::path> entries;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            entries.push_back(entry.path());
        }
        return entries;
    }

private:
    std::filesystem::path path_;
};

}  // namespace kxt::testing
