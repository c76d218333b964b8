/*
 * Turns a ScanOutcome into what the window shows. The listed bridges are gathered in scan order
 * for the device list. The verdict text follows from whether any bridge is listed or any is
 * already Current.
 */
#include "app/BridgeScan.h"

#include <algorithm>

#include "app/WindowTexts.h"

namespace kxt::app {

// The pointers point into `bridges`, so they stay valid only while this ScanOutcome lives and its
// vector is not changed.
std::vector<const ScannedBridge*> ScanOutcome::Listed() const {
    std::vector<const ScannedBridge*> listed;
    for (const ScannedBridge& bridge : bridges) {
        if (bridge.Listed()) listed.push_back(&bridge);
    }
    return listed;
}

bool ScanOutcome::AnyIn(BridgeState state) const {
    return std::ranges::any_of(bridges,
                               [state](const ScannedBridge& bridge) { return bridge.state == state; });
}

std::string ListItem(const ScannedBridge& bridge) {
    return std::string(texts::kListItemPrefix) + bridge.name;
}

std::string_view ScanVerdict(const ScanOutcome& scan) {
    if (!scan.Listed().empty()) return texts::kReady;
    // With nothing listed, one Current bridge is enough for the already-updated text; a scan of
    // only Older bridges gives no device found.
    return scan.AnyIn(BridgeState::Current) ? texts::kAlreadyUpdated : texts::kNoDeviceFound;
}

}  // namespace kxt::app
