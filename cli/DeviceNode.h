#pragma once

#include <optional>
#include <string>

#include "os/DevicePath.h"
#include "os/Platform.h"

namespace kxt::cli {

// Why a device node a user named cannot be one: it does not exist. Nothing for an
// emulated device or a node that is there.
std::optional<std::string> MissingNode(const os::Platform& platform, const os::DevicePath& path);

}  // namespace kxt::cli
