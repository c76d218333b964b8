#include "app/AfterRun.h"
#include "app/FlashRestore.h"
#include "app/TK71xFwTool.h"

namespace kxt::app {

os::Result TK71xFwTool::RestoreBackup(const LoadedBackup& backup, OtherEnclosure other) {
    lastRun_ = FlashRunOutcome{};
    const std::size_t changesBefore = GetPlatform().FlashChangesSent();
    lastRun_.result = Restore(backup, other);
    lastRun_.flashWritten = GetPlatform().FlashChangesSent() != changesBefore;
    lastRun_.backup = LastBackup();
    return lastRun_.result;
}

os::Result TK71xFwTool::Restore(const LoadedBackup& backup, OtherEnclosure other) {
    if (busy_) {
        return os::Result::Failure(os::FailureKind::Usage, "another operation is running");
    }
    const os::DevicePath* selected = SelectedPath();
    if (selected == nullptr) {
        return os::Result::Failure(os::FailureKind::Usage, "no device is selected");
    }
    if (os::Result allowed = ProgrammingAllowed(); !allowed) {
        return allowed;
    }
    busy_ = true;
    BeginOperation();
    const os::DevicePath path = *selected;
    lastRun_.before = Readiness();
    NoteBackup({});
    SetStatus({});  // a fresh status field, drawn at once
    os::Result restored = RestoreFlash(*this, path, backup, other);
    if (restored) {
        lastRun_.after = FinishOnDevice(GetPlatform(), path, chipId_);
    }
    TellWhatToDo(restored);
    EndOperation();
    return restored;
}

}  // namespace kxt::app
