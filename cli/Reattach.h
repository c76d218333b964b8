#pragma once

#include <optional>

#include "app/BridgeFacts.h"
#include "app/BridgeScan.h"
#include "app/services/ScanService.h"
#include "cli/CommandReport.h"
#include "device/Progress.h"
#include "os/Platform.h"

namespace kxt::cli {

// After its reset a chip leaves the bus and comes back as a new device: scans (of
// `scope`) until the bridge of `reset` is there again (app::AwaitComeBack); the
// last scan's vendor mode goes to `vendorMode`. The scan that found it back;
// nothing, with a warning that says what to do, when it has not come back within
// the time a reset may take.
std::optional<app::ScanOutcome> WaitForReattach(os::Platform& p, app::ScanScope scope,
                                                const app::BridgeFacts& reset,
                                                const app::ScanOutcome& before,
                                                device::ProgressSink& progress,
                                                app::VendorModeHold& vendorMode,
                                                CommandReport& report);

}  // namespace kxt::cli
