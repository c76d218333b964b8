/*
 * Ends a run with at most one box each: an error box when ActionableMessage has advice for the
 * outcome, and a notice after a successful run that reset the chip.
 */
#include "app/services/RunNotices.h"

#include "app/FailureAdvice.h"
#include "app/WindowTexts.h"

namespace kxt::app {

void TellWhatToDo(os::Platform& p, const os::Result& outcome) {
    if (const auto message = ActionableMessage(outcome, p)) {
        p.Ui().ShowMessage(*message, texts::kErrorCaption, os::MessageIcon::Error);
    }
}

void TellResetNotice(os::Platform& p, const FlashRunOutcome& outcome) {
    if (outcome.result && outcome.after == AfterRun::Reset) {
        p.Ui().ShowMessage(texts::kAutoResetBox, texts::kMessageCaption, os::MessageIcon::None);
    }
}

}  // namespace kxt::app
