#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "app/BridgeFacts.h"
#include "app/BridgeScan.h"
#include "device/Progress.h"
#include "os/Platform.h"

// Finding the bridges and learning what each is, without a window: the scan, the
// readiness check of one bridge, and waiting for a reset bridge to come back.
namespace kxt::app {

// Which bridges a scan lists besides those that need the update.
enum class ScanScope {
    Update,       // only the bridges whose flash differs from the embedded image
    Engineering,  // every bridge of the maker, the older ones too, compared all the same
    Restore,      // every bridge the update takes, not compared: a backup may go to any
};

// The scan: finds the USB storage interfaces, examines each (identification,
// inquiry, vendor mode, comparison with the image) and gives vendor mode to every
// CD-ROM interface, which the outcome names for VendorModeHold. Starts a new
// operation, so a device that stopped answering in an earlier one is asked again.
ScanOutcome ScanBridges(os::Platform& p, ScanScope scope);

// The readiness check of the bridge at `path`: identified again, then its flash
// maker (where its kind shows it) and firmware version.
BridgeFacts CheckReadiness(os::Platform& p, const os::DevicePath& path);

// Vendor mode given by a scan, released when the holder goes: the last scan's
// CD-ROM interfaces, as the window releases them when it closes.
class VendorModeHold {
public:
    explicit VendorModeHold(os::Platform& p) : platform_(p) {}
    ~VendorModeHold();
    VendorModeHold(const VendorModeHold&) = delete;
    VendorModeHold& operator=(const VendorModeHold&) = delete;
    void Hold(const ScanOutcome& scan) { paths_ = scan.vendorMode; }

private:
    os::Platform& platform_;
    std::vector<os::DevicePath> paths_;
};

// How long a reset bridge is given to come back, and how often it is looked for.
inline constexpr std::chrono::milliseconds kComeBackPoll{500};
inline constexpr std::chrono::seconds kComeBackLimit{30};

struct ComeBack {
    bool back = false;
    ScanOutcome scan;  // the last scan made while waiting
};

// After its reset a chip leaves the bus and comes back as a new device: scans
// until the bridge of `reset` is there again, at its path as the same chip, or as
// the only bridge of that chip under a node that `before` (the scan before the
// run) did not have; reports the wait as the reattach phase. Another device that
// arrives meanwhile, even one that names itself as the bridge did, is not it.
ComeBack AwaitComeBack(os::Platform& p, ScanScope scope, const BridgeFacts& reset,
                       const ScanOutcome& before, device::ProgressSink& progress);

}  // namespace kxt::app
