/*
 * Writes a loaded backup to the selected bridge through RestoreBridge, unless another operation is
 * running, no device is selected or programming is not allowed. Either way, the result is kept in
 * lastRun_, where it replaces the previous run's outcome.
 */
#include "app/TK71xFwTool.h"
#include "app/services/RunServices.h"

namespace kxt::app {

os::Result TK71xFwTool::RestoreBackup(const LoadedBackup& backup, OtherEnclosure other) {
    lastRun_ = FlashRunOutcome{};
    const os::DevicePath* selected = SelectedPath();
    os::Result refused = os::Result::Success();
    if (busy_) {
        refused = os::Result::Failure(os::FailureKind::Usage, "another operation is running");
    } else if (selected == nullptr) {
        refused = os::Result::Failure(os::FailureKind::Usage, "no device is selected");
    } else {
        refused = ProgrammingAllowed();
    }
    // A refused restore records its reason and the current backup file, and it returns without
    // marking the window busy.
    if (!refused) {
        lastRun_.result = std::move(refused);
        lastRun_.backup = LastBackup();
        return lastRun_.result;
    }
    // busy_ is set before the restore starts, so that a second request arriving through queued
    // window events while this one runs is refused.
    busy_ = true;
    lastRun_ = RestoreBridge({*selected, chipId_}, *this, backup, other);
    TellWhatToDo(lastRun_.result);
    EndOperation();
    return lastRun_.result;
}

}  // namespace kxt::app
