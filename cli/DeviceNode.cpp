/*
 * Reports why a device node a user named cannot be used: emulated platforms skip the check, and
 * any path whose own status shows it exists, even a dangling link, yields nothing.
 */
#include "cli/DeviceNode.h"

#include <filesystem>
#include <system_error>

namespace kxt::cli {

std::optional<std::string> MissingNode(const os::Platform& platform, const os::DevicePath& path) {
    if (platform.Scsi().Emulated()) {
        return std::nullopt;
    }
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return std::nullopt;
    }
    return "no such device node: " + path + " (kxtfw list names the devices)";
}

}  // namespace kxt::cli
