#include "cli/Reattach.h"

#include <chrono>
#include <string>

namespace kxt::cli {
namespace {

// A reset KXT850 leaves the bus and returns within seconds; give up well after.
constexpr std::chrono::milliseconds kReattachPoll{500};
constexpr std::chrono::seconds kReattachLimit{30};

}  // namespace

bool WaitForReattach(app::TK71xFwTool& window, os::Platform& p, CommandReport& report) {
    const std::int32_t before = window.DeviceCount();
    for (auto waited = std::chrono::milliseconds(0); waited < kReattachLimit;
         waited += kReattachPoll) {
        p.Clock().Sleep(kReattachPoll);
        window.RefreshBtnClick();
        if (window.DeviceCount() >= before) {
            return true;
        }
    }
    report.Warn("the device has not come back after " + std::to_string(kReattachLimit.count()) +
                " s; unplug it and plug it in again");
    return false;
}

}  // namespace kxt::cli
