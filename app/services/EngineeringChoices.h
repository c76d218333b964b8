#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "app/BridgeFacts.h"
#include "app/BridgeScan.h"
#include "app/PanelRun.h"
#include "app/services/BridgeRun.h"
#include "os/Platform.h"

// The engineering panel's choices as a front end without the window makes them:
// checked against what the panel offers for the chip, the way a user could set
// them in the window, and turned into the options of the run.
namespace kxt::app {

// The bridge `device` names among those an engineering scan lists, or the first
// one when it names none.
std::variant<const ScannedBridge*, PanelRefusal> PanelBridge(const ScanOutcome& scan,
                                                             const os::DevicePath& device);

// The options of "Run" on the bridge of `facts`, or what the panel does not offer.
// A firmware file is checked as "Load File" checks it (its boxes included).
std::variant<EngineeringOptions, PanelRefusal> EngineeringOptionsFor(os::Platform& p,
                                                                    const BridgeFacts& facts,
                                                                    const PanelChoices& choices);

// The values behind the items of the firmware-size and transfer-page-size lists.
std::optional<std::uint32_t> FirmwareSizeOfItem(int item);
std::optional<std::uint32_t> TransferPageSizeOfItem(int item);

}  // namespace kxt::app
