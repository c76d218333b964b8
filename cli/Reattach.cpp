#include "cli/Reattach.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "device/ChipClass.h"

namespace kxt::cli {
namespace {

// A reset KXT850 leaves the bus and returns within seconds; give up well after.
constexpr std::chrono::milliseconds kReattachPoll{500};
constexpr std::chrono::seconds kReattachLimit{30};

// The bridge that was reset is back: at its path as the chip it was, or as the one
// bridge of that chip under a node that was not there before. Another device that
// arrives meanwhile, even one that names itself as the bridge did, is not it.
bool BackAgain(const app::ScanOutcome& scan, const app::BridgeFacts& reset,
               const std::vector<os::DevicePath>& before) {
    std::size_t elsewhere = 0;
    for (const app::ScannedBridge& bridge : scan.bridges) {
        if (device::ClassOf(bridge.chip) != device::ClassOf(reset.chip)) {
            continue;
        }
        if (bridge.path == reset.path) {
            return true;
        }
        if (std::ranges::find(before, bridge.path) == before.end()) {
            ++elsewhere;
        }
    }
    return elsewhere == 1;
}

// How much of the longest wait has passed: the share of the phase the wait shows.
double Share(std::chrono::milliseconds waited) {
    return std::chrono::duration<double>(waited) / kReattachLimit;
}

}  // namespace

bool WaitForReattach(app::TK71xFwTool& window, os::Platform& p, CommandReport& report) {
    const app::BridgeFacts& reset = window.LastRun().before;
    std::vector<os::DevicePath> before;
    for (const app::ScannedBridge& bridge : window.LastScan().bridges) {
        if (bridge.path != reset.path) before.push_back(bridge.path);
    }
    device::ProgressSink& progress = window.Progress();
    for (auto waited = std::chrono::milliseconds(0); waited < kReattachLimit;
         waited += kReattachPoll) {
        progress.Reached({.phase = device::Phase::Reattach, .fraction = Share(waited)});
        p.Clock().Sleep(kReattachPoll);
        if (BackAgain(window.Rescan(), reset, before)) {
            progress.Reached({.phase = device::Phase::Reattach, .fraction = 1});
            return true;
        }
    }
    report.Warn("the device has not come back after " + std::to_string(kReattachLimit.count()) +
                " s; unplug it and plug it in again");
    return false;
}

}  // namespace kxt::cli
