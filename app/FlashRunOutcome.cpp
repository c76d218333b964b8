/*
 * Chooses the update's verdict: failed unless the run succeeded with `after` set, otherwise power
 * cycle or reattach.
 */
#include "app/FlashRunOutcome.h"

#include "app/WindowTexts.h"

namespace kxt::app {

std::string_view UpdateVerdict(const FlashRunOutcome& outcome) {
    if (!outcome.result || !outcome.after) return texts::kUpdateFailed;
    return *outcome.after == AfterRun::PowerCycle ? texts::kPowerCycle : texts::kWaitReattach;
}

}  // namespace kxt::app
