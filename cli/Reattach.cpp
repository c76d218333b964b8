/*
 * After a reset, waits for the bridge to come back on the bus. The latest scan's vendor mode goes
 * to the caller's hold whether or not the bridge returned. On timeout it warns, naming the limit
 * in seconds, and yields nothing.
 */
#include "cli/Reattach.h"

#include <string>

namespace kxt::cli {

std::optional<app::ScanOutcome> WaitForReattach(os::Platform& p, app::ScanScope scope,
                                                const app::BridgeFacts& reset,
                                                const app::ScanOutcome& before,
                                                device::ProgressSink& progress,
                                                app::VendorModeHold& vendorMode,
                                                CommandReport& report) {
    app::ComeBack comeBack = app::AwaitComeBack(p, scope, reset, before, progress);
    vendorMode.Hold(comeBack.scan);
    if (comeBack.back) {
        return std::move(comeBack.scan);
    }
    report.Warn("the device has not come back after " +
                std::to_string(app::kComeBackLimit.count()) +
                " s; unplug it and plug it in again");
    return std::nullopt;
}

}  // namespace kxt::cli
