#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/AfterRun.h"
#include "app/BridgeFacts.h"
#include "os/Result.h"

// What a run that writes a bridge's flash (an update, a restore) leaves, as facts.
namespace kxt::app {

struct FlashRunOutcome {
    os::Result result = os::Result::Failure(os::FailureKind::Usage, "nothing has run");
    BridgeFacts before;            // the bridge as the readiness check found it
    std::filesystem::path backup;  // the copy of the flash taken before writing; empty: none
    std::optional<AfterRun> after; // what the device needs now; set when the run succeeded
    // A request that erases or writes the flash went to the device; when a failed run
    // sent none, the flash is as it was.
    bool flashWritten = false;
};

// The text the window shows after an update: failed, power cycle, or wait for
// the chip to come back.
std::string_view UpdateVerdict(const FlashRunOutcome& outcome);

}  // namespace kxt::app
