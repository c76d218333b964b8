#include "cli/Reattach.h"

#include <chrono>
#include <string>

namespace kxt::cli {
namespace {

// A reset KXT850 leaves the bus and returns within seconds; give up well after.
constexpr std::chrono::milliseconds kReattachPoll{500};
constexpr std::chrono::seconds kReattachLimit{30};

// How much of the longest wait has passed: the share of the phase the wait shows.
double Share(std::chrono::milliseconds waited) {
    return std::chrono::duration<double>(waited) / kReattachLimit;
}

}  // namespace

bool WaitForReattach(app::TK71xFwTool& window, os::Platform& p, CommandReport& report) {
    const std::size_t before = window.LastScan().interfaces.size();
    device::ProgressSink& progress = window.Progress();
    for (auto waited = std::chrono::milliseconds(0); waited < kReattachLimit;
         waited += kReattachPoll) {
        progress.Reached({.phase = device::Phase::Reattach, .fraction = Share(waited)});
        p.Clock().Sleep(kReattachPoll);
        if (window.Rescan().interfaces.size() >= before) {
            progress.Reached({.phase = device::Phase::Reattach, .fraction = 1});
            return true;
        }
    }
    report.Warn("the device has not come back after " + std::to_string(kReattachLimit.count()) +
                " s; unplug it and plug it in again");
    return false;
}

}  // namespace kxt::cli
