#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/ChipClass.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// What a scan found, as facts: every bridge it identified and what it made of
// each. The window's scan shows it in its controls; the command line reports it.
namespace kxt::app {

enum class BridgeState : std::uint8_t {
    NeedsUpdate,  // its flash differs from the embedded image: listed
    NotCompared,  // its flash could not be compared (the reason is kept): listed all the same
    Current,      // its flash holds the embedded image: not listed
    Offered,      // listed without a comparison (the engineering panel, a restore)
    Older,        // a bridge the update does not take (the engineering panel's): not listed
};

struct ScannedBridge {
    os::DevicePath path;  // lower case
    // The product name its inquiry gave; after an inquiry that failed, the name of
    // the bridge before it, as the window's list shows it.
    std::string name;
    device::ChipIdentity chip = 0;
    BridgeState state = BridgeState::NeedsUpdate;
    os::Result comparison;  // why a NotCompared bridge could not be compared

    bool Listed() const {
        return state == BridgeState::NeedsUpdate || state == BridgeState::NotCompared ||
               state == BridgeState::Offered;
    }
};

struct ScanOutcome {
    // The USB storage interfaces examined (at most the table's 16), in the order
    // `kxtfw list` numbers them.
    std::vector<os::DevicePath> interfaces;
    std::size_t leftOut = 0;     // interfaces the table could not hold
    // The bridges in the order they were examined; the listed ones in the order of
    // the window's device list.
    std::vector<ScannedBridge> bridges;
    // The CD-ROM interfaces the scan gave vendor mode, to be released when done.
    std::vector<os::DevicePath> vendorMode;

    std::vector<const ScannedBridge*> Listed() const;
    bool AnyIn(BridgeState state) const;
};

// A listed bridge as the device list shows it.
std::string ListItem(const ScannedBridge& bridge);

// The main label's text after a scan: ready, already updated or no device found.
std::string_view ScanVerdict(const ScanOutcome& scan);

}  // namespace kxt::app
