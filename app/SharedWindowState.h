#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/BridgeFacts.h"
#include "app/ProcessSettings.h"
#include "app/RunContext.h"
#include "app/WindowProgress.h"
#include "app/WindowControls.h"
#include "app/WindowObserver.h"
#include "device/ChipClass.h"
#include "os/Platform.h"

namespace kxt::app {

// The part of the window that the programming paths use: the progress bar, the
// status field, the option settings and the platform. The window derives from
// it, so the paths can be built and tested without the rest of the window.
class SharedWindowState : public WindowControls, public RunContext {
public:
    SharedWindowState(os::Platform& platform, ProcessSettings& settings);
    SharedWindowState(const SharedWindowState&) = delete;
    SharedWindowState& operator=(const SharedWindowState&) = delete;

    os::Platform& GetPlatform() override { return platform_; }
    const os::Platform& GetPlatform() const { return platform_; }
    ProcessSettings& Settings() override { return settings_; }
    void SetObserver(WindowObserver* observer) { observer_ = observer; }
    // Where the programming paths report their phases; it moves the bar by the
    // window's steps and passes the reports on to `listener`.
    device::ProgressSink& Progress() override { return progress_; }
    void SetProgressListener(device::ProgressSink* listener) { progress_.SetListener(listener); }

    // Moves the bar by `step` percent, never past 100, and redraws it at once;
    // does nothing while the bar is hidden.
    void AdvanceProgress(int step);

    // A new status text, drawn at once.
    void SetStatus(std::string text) override;
    // Adds to the status text (the progress dots), drawn at once.
    void AppendStatus(std::string_view text) override;
    const std::string& Status() const override { return StatusEdit.text; }
    void LetPendingMessagesThrough() override;
    void Redraw();
    // A new operation (scan, run): devices that stopped answering in an earlier
    // one get their requests again (setup/RequestStack.h).
    void BeginOperation() { platform_.Scsi().BeginOperation(); }

    // The window's copy of "Erase All Flash Only "; every update run clears it.
    int EraseOnly = 0;
    // The AMIC erase layout of the selected device's flash (-1: not AMIC), recorded by
    // the readiness check for the external-flash chips.
    int AmicLayoutCode = 0;

    // The chip the readiness check found on the selected device.
    device::ChipIdentity ChipId() const override { return chipId_; }
    void SelectChip(device::ChipIdentity chip) { chipId_ = chip; }

    // What the last readiness check found of the selected bridge; empty facts when
    // none is selected.
    const BridgeFacts& Readiness() const override { return readiness_; }
    void NoteReadiness(BridgeFacts facts) { readiness_ = std::move(facts); }

    // Where the copy of the flash that the last run took before writing went; empty
    // when it took none.
    const std::filesystem::path& LastBackup() const override { return lastBackup_; }
    void NoteBackup(std::filesystem::path file) override { lastBackup_ = std::move(file); }

    // The engineering panel's choices the paths may read.
    int AmicLayout() const override { return AmicLayoutCode; }
    bool RdVersion() const override { return RdCheckBox.checked; }
    bool ErasesOnly() const override { return EraseOnly != 0; }
    bool BackupOnly() const override { return BackupFWCheckBox.checked; }
    bool A1Chip() const override { return A1ChipCheck.checked; }
    int ParallelFlashPart() const override { return FlashTypeList.index; }
    std::string BackupFileName() const override { return BackupFileEdit.text; }

protected:
    device::ChipIdentity chipId_ = 0;

private:
    std::filesystem::path lastBackup_;
    BridgeFacts readiness_;
    os::Platform& platform_;
    ProcessSettings& settings_;
    WindowObserver* observer_ = nullptr;
    WindowProgress progress_{*this};
};

}  // namespace kxt::app
