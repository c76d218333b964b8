#pragma once

#include "app/TK71xFwTool.h"
#include "cli/CommandReport.h"
#include "os/Platform.h"

namespace kxt::cli {

// After its reset a chip leaves the bus and comes back as a new device: rescans
// until the bridge of the last run is there again, at its path as the same chip, or
// as the only bridge of that chip under a new node. False, with a warning that says
// what to do, when it has not come back within the time a reset may take.
bool WaitForReattach(app::TK71xFwTool& window, os::Platform& p, CommandReport& report);

}  // namespace kxt::cli
