#pragma once

#include <string>

namespace kxt::os::linux_impl {

// Why `path` is not a folder that can be listed, in the user's words ("... is a
// FIFO, not a folder"); empty when it is one (a symbolic link to one included).
std::string NotAFolder(const std::string& path);

}  // namespace kxt::os::linux_impl
