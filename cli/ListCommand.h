#pragma once

#include <cstddef>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Session.h"
#include "os/DevicePath.h"
#include "os/Platform.h"

namespace kxt::cli {

// The USB storage devices in the order `kxtfw list` prints them: the numbers
// other commands take (`restore --device N`) count them from 1.
struct UsbStorageListing {
    std::vector<os::DevicePath> paths;
    std::size_t leftOut = 0;  // beyond the devices handled at a time
};
UsbStorageListing ListUsbStorage(os::Platform& p);

// `kxtfw list`: every USB storage device found, with the chip behind it.
void AddListCommand(CLI::App& app, const SessionOptions& options, int& exitStatus);

}  // namespace kxt::cli
