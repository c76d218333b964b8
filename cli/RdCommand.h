#pragma once

#include <CLI/CLI.hpp>

#include "cli/Session.h"

namespace kxt::cli {

// `kxtfw rd update|erase|backup`: the engineering functions of the older bridges
// (external flash, NVRAM family, internal ROM), which the window keeps hidden.
// Drives the engineering panel of the window itself (device list, boxes, lists,
// "Run"), so both front ends take the same path. An update or an erase asks
// first, as `update` does (--yes). Prints the status field's last
// text, and the reason of a failure on standard error; exit status 0 only on
// success, 2 for what the panel does not offer.
void AddRdCommand(CLI::App& app, const SessionOptions& options, int& exitStatus);

}  // namespace kxt::cli
