#pragma once

#include <cstddef>
#include <optional>

#include "app/BridgeScan.h"
#include "app/services/ScanService.h"
#include "cli/CommandReport.h"
#include "device/Progress.h"
#include "os/Platform.h"

namespace kxt::cli {

// After its reset a chip leaves the bus and comes back as a new device: scans (of
// `scope`) until as many devices are there as `interfacesBefore`; the last scan's
// vendor mode goes to `vendorMode`. The scan that found them back; nothing, with a
// warning that says what to do, when they have not come back within the time a
// reset may take.
std::optional<app::ScanOutcome> WaitForReattach(os::Platform& p, app::ScanScope scope,
                                                std::size_t interfacesBefore,
                                                device::ProgressSink& progress,
                                                app::VendorModeHold& vendorMode,
                                                CommandReport& report);

}  // namespace kxt::cli
