#pragma once

#include <optional>

#include "app/FlashRestore.h"
#include "app/FlashRunOutcome.h"
#include "app/PanelRun.h"
#include "app/RunContext.h"
#include "app/services/BridgeRun.h"
#include "device/ChipClass.h"
#include "os/Platform.h"
#include "os/Result.h"

// The runs that change a bridge's flash, each on the bridge it is given, within
// the context it is given (the window's state, or a BridgeRun of its own): the
// context's readiness facts are the bridge's. Progress goes to the context's
// sink, status steps to its status text; nothing is shown in a box.
namespace kxt::app {

// A failure when this build must not program a device of this platform
// (stand-in firmware, real hardware).
os::Result ProgrammingAllowed(os::Platform& p);

// "YES": the update of the bridge's image family, then what the chip needs to
// start it (a reset it comes back from, or a power cycle).
FlashRunOutcome UpdateBridge(const Bridge& bridge, RunContext& run);

// Writes a loaded backup back to the bridge and resets a chip that re-attaches by
// itself, as after an update. A backup of another enclosure is refused unless
// `other` says to replace this one's settings.
FlashRunOutcome RestoreBridge(const Bridge& bridge, RunContext& run, const LoadedBackup& backup,
                              OtherEnclosure other);

// The engineering panel's "Run": the older update paths, by the bridge's flash
// kind, with the context's engineering options.
PanelRunOutcome RunEngineeringPath(const Bridge& bridge, RunContext& run);

// Whether "Run" acts on the engineering panel's two boxes ("Erase All Flash Only ",
// "Backup Old Firmware Only") for this chip, or goes its own way.
bool RunReadsPanelBoxes(device::ChipIdentity chip, bool panelOpen);

}  // namespace kxt::app
