/*
 * The "YES" run refuses clicks outside the offered state and marks the window busy. It resets the
 * bar, status, erase-only flag and backup note, then hands the selected bridge to UpdateBridge. It
 * then sets the labels, shows the boxes and runs any held-back scan, in that order.
 */
#include <string>

#include "app/FailureAdvice.h"
#include "app/TK71xFwTool.h"
#include "app/WindowTexts.h"
#include "app/services/RunServices.h"

namespace kxt::app {
namespace {

constexpr int kStartProgress = 20;

}  // namespace

os::Result TK71xFwTool::EraseButtonClick() {
    // A click queued behind a run that already ended must not start another one.
    if (busy_ || !EraseButton.shown || !EraseButton.enabled) {
        return os::Result::Failure(os::FailureKind::Usage, "\"YES\" is not offered now");
    }
    return UpdateSelectedBridge().result;
}

const FlashRunOutcome& TK71xFwTool::UpdateSelectedBridge() {
    // Cleared first, so a refused call does not hand back the previous run's outcome.
    lastRun_ = FlashRunOutcome{};
    if (busy_) {
        lastRun_.result = os::Result::Failure(os::FailureKind::Usage, "another operation is running");
        return lastRun_;
    }
    busy_ = true;
    BeginOperation();
    const os::DevicePath* selected = SelectedPath();
    const os::DevicePath path = selected != nullptr ? *selected : os::DevicePath();

    EraseButton.enabled = false;
    devLable.shown = false;
    // The bar must be shown before AdvanceProgress, which ignores a hidden bar; it then starts at
    // 20.
    FwUpdatBar.shown = true;
    FwUpdatBar.position = 0;
    AdvanceProgress(kStartProgress);
    StatusEdit.text.clear();
    EraseOnly = 0;
    // Cleared so that a failure below cannot point at a backup taken by an earlier run.
    NoteBackup({});
    Redraw();

    if (selected != nullptr) {
        lastRun_ = UpdateBridge({path, chipId_}, *this);
    } else {
        // With no selection, the outcome still carries the readiness facts and a usage failure,
        // and the end steps below run as for any run.
        lastRun_.before = Readiness();
        lastRun_.result = os::Result::Failure(os::FailureKind::Usage, "no device is selected");
    }

    FwUpdatBar.shown = false;
    ShowUpdateResult();
    EraseButton.enabled = true;
    // The error box comes first, then the backup box; both follow the labels set by
    // ShowUpdateResult.
    TellWhatToDo(lastRun_.result);
    TellWhereTheBackupIs(lastRun_.result);
    EndOperation();
    return lastRun_;
}

void TK71xFwTool::EndOperation() {
    // Cleared before the held-back scan starts, so that scan runs only once the run has shown its
    // end.
    busy_ = false;
    Redraw();
    if (rescanDue_) {
        rescanDue_ = false;
        RefreshBtnClick();
    }
}

os::Result TK71xFwTool::ProgrammingAllowed() { return app::ProgrammingAllowed(GetPlatform()); }

void TK71xFwTool::TellWhereTheBackupIs(const os::Result& outcome) {
    // Only a failed run that noted a backup file gets this box.
    if (outcome || LastBackup().empty()) {
        return;
    }
    Redraw();
    GetPlatform().Ui().ShowMessage(texts::BackupNotice(LastBackup().string()),
                                   texts::kMessageCaption, os::MessageIcon::None);
}

void TK71xFwTool::TellWhatToDo(const os::Result& outcome) {
    // The run's box tells a refused authorisation; the rescan after it need not.
    if (!outcome && outcome.Kind() == os::FailureKind::AuthorisationRefused) {
        authorisationRefusalTold_ = true;
    }
    if (const auto message = ActionableMessage(outcome, GetPlatform())) {
        Redraw();
        GetPlatform().Ui().ShowMessage(*message, texts::kErrorCaption, os::MessageIcon::Error);
    }
}

// The run has done its device work (the reset included): the labels say what
// it left, and a chip that re-attaches by itself is waited for.
void TK71xFwTool::ShowUpdateResult() {
    ExtBtn.shown = true;
    EraseButton.shown = false;
    ExitBtn.shown = false;
    // On failure the red label gets the verdict and the replug label is hidden.
    if (!lastRun_.result) {
        replugLable1.shown = false;
        devLable.shown = true;
        devLable.colour = FontColour::Red;
        devLable.text = std::string(UpdateVerdict(lastRun_));
        return;
    }
    replugLable1.shown = true;
    devLable.shown = false;
    replugLable1.text = std::string(UpdateVerdict(lastRun_));
    // A power-cycle verdict needs no box; other successes tell the user to wait for the chip to
    // re-attach by itself.
    if (lastRun_.after == AfterRun::PowerCycle) {
        return;
    }
    Redraw();
    GetPlatform().Ui().ShowMessage(texts::kAutoResetBox, texts::kMessageCaption,
                                   os::MessageIcon::None);
}

}  // namespace kxt::app
