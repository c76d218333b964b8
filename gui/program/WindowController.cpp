/*
 * Runs the firmware window across two threads. Each handler that touches the tool state is posted
 * to the worker through Do, which wraps it in Guarded so an escaping error becomes an error box,
 * and then redraws. Anything that must touch the widgets returns to the GUI thread through queued
 * invokeMethod calls. Construct builds the state on the worker, and FormCreate then shows the
 * window and starts the device notices and the emulated-clock timer. Closing runs the other way:
 * CloseOnWorker destroys the state on the worker, then Finish waits for open boxes, stops the
 * timers and watcher, and emits finished.
 */
#include "gui/program/WindowController.h"

#include <QEventLoop>

#include "app/FailureAdvice.h"
#include "app/WindowTexts.h"
#include "os/Result.h"

namespace kxt::gui {
namespace {

using namespace std::chrono_literals;

// How often the emulated clock catches up with real time: finer than any delay that
// a user could notice.
constexpr auto kFollowInterval = 100ms;

}  // namespace

WindowController::WindowController(os::Platform& platform, QtUiServices& ui,
                                   NoticeSource notices, ControllerOptions options)
    : platform_(platform),
      ui_(ui),
      noticeSource_(std::move(notices)),
      options_(options),
      rescanTimer_(ui, [this] { Do([](app::TK71xFwTool& tool) { tool.RefreshBtnClick(); }); }) {
    // Every timer id the UI services report goes to the rescan timer; the destructor clears this
    // handler again so no timer reaches a destroyed controller.
    ui_.SetTimerHandler([this](int id) { rescanTimer_.WMTimer(id); });
    // The follower exists only with an emulated bus; its timer is connected here but started only
    // in FormCreate, once the window is shown.
    if (options_.emulatedBus != nullptr) {
        follower_.emplace(*options_.emulatedBus);
        connect(&followTimer_, &QTimer::timeout, this, [this] { FollowEmulatedTime(); });
    }
    // worker_ is the last member, so every other member already exists when this first job, the
    // first scan, starts.
    worker_.Post([this] { Construct(); });
}

WindowController::~WindowController() {
    // Without a prior close, the close is posted behind the running job, and a local event loop
    // keeps the GUI thread serving queued calls and box callbacks until finished is emitted.
    if (!finished_) {
        QEventLoop loop;
        connect(this, &WindowController::finished, &loop, &QEventLoop::quit);
        OnCloseRequested();
        loop.exec();
    }
    ui_.SetTimerHandler({});
}

void WindowController::Guarded(const std::function<void()>& work) {
    // The work's own return is always Success, so a failed result can only come from os::ResultOf
    // itself catching what escaped the work.
    const os::Result done = os::ResultOf("", [&work] {
        work();
        return os::Result::Success();
    });
    if (!done) {
        platform_.Ui().ShowMessage(done.Reason(), app::texts::kErrorCaption, os::MessageIcon::Error);
    }
}

void WindowController::Construct() {
    const app::WindowMode mode =
        options_.engineering ? app::WindowMode::Engineering : app::WindowMode::Normal;
    Guarded([this, mode] {
        tool_ = std::make_unique<app::TK71xFwTool>(platform_, settings_, &window_, mode);
    });
    // A failed build has already shown its error box through Guarded and left tool_ null, so the
    // controller finishes without ever showing the window.
    if (!tool_) {
        QMetaObject::invokeMethod(
            this, [this] { Finish(); }, Qt::QueuedConnection);
        return;
    }
    // A copy of the controls goes to the GUI thread, so FormCreate renders a snapshot instead of
    // reading tool_, which only the worker may use.
    const app::WindowControls built = *tool_;
    QMetaObject::invokeMethod(
        this, [this, built] { FormCreate(built); }, Qt::QueuedConnection);
}

void WindowController::FormCreate(const app::WindowControls& built) {
    window_.Render(built);
    window_.ShowCentred();
    // Posted after the window is rendered and shown, so the tool learns of it only once it is
    // visible.
    Do([](app::TK71xFwTool& tool) { tool.WindowShown(); });
    // Device changes matter from now on, not during the first scan.
    if (noticeSource_) {
        notices_ = noticeSource_();
    }
    // notices_ stays null when there is no source or the source has none; then no watcher is made
    // and only the rescan timer drives rescans.
    if (notices_) {
        watcher_ = std::make_unique<DeviceNoticeWatcher>(
            *notices_, [this](std::uint32_t code) { rescanTimer_.WMDeviceChange(code); });
    }
    if (follower_) {
        followTimer_.start(kFollowInterval);
    }
}

void WindowController::Do(std::function<void(app::TK71xFwTool&)> handler) {
    worker_.Post([this, handler = std::move(handler)] {
        // Jobs run in order, so any job queued behind CloseOnWorker finds tool_ reset and does
        // nothing.
        if (!tool_) {
            return;  // the window has closed
        }
        Guarded([&] { handler(*tool_); });
        // The redraw follows even when the handler failed, so the window shows whatever state the
        // handler left.
        tool_->Redraw();
    });
}

void WindowController::CloseOnWorker() {
    // Makes repeated close requests, such as Exit followed by a signal, harmless.
    if (!tool_) {
        return;  // closed already
    }
    tool_.reset();  // releases vendor mode on the last scan's release list
    QMetaObject::invokeMethod(
        this, [this] { Finish(); }, Qt::QueuedConnection);
}

void WindowController::Finish() {
    // A box the user has not read yet keeps the window; it closes after OK.
    if (ui_.BoxesOpen()) {
        ui_.WhenBoxesClosed([this] { Finish(); });
        return;
    }
    followTimer_.stop();
    watcher_.reset();
    ui_.KillTimer(app::RescanTimerId);
    window_.CloseWindow();
    // Set before the signal, so a slot connected to finished already sees Finished() as true.
    finished_ = true;
    emit finished();
}

void WindowController::FollowEmulatedTime() {
    // exchange returns the previous flag, and the job clears it when it starts, so at most one
    // follow job waits in the queue; with the worker busy for one second, about ten ticks arrive
    // and only the first queues a job.
    if (followQueued_.exchange(true)) {
        return;  // the last one has not run yet: the worker is busy
    }
    worker_.Post([this] {
        followQueued_ = false;
        follower_->Follow();
    });
}

void WindowController::OnEraseButton() {
    Do([this](app::TK71xFwTool& tool) {
        // The update's authorisation is asked for here, before the run sends anything.
        os::Platform& platform = tool.GetPlatform();
        if (const os::Result raised = platform.Scsi().RaiseToUpdateRights(); !raised) {
            platform.Ui().ShowMessage(raised.Reason(), app::texts::kErrorCaption,
                                      os::MessageIcon::Error);
            return;
        }
        // The engineering window offers "YES" for bridges whose run can refuse
        // without a box of its own; a run that failed tells why, unless a signal
        // ended it and the window is closing.
        const bool offered = tool.EraseButton.shown && tool.EraseButton.enabled;
        // Counts the boxes asked for before the run: an error box is added only if the failed run
        // asked none itself.
        const std::size_t boxesBefore = ui_.MessagesAsked();
        const os::Result outcome = tool.EraseButtonClick();
        if (offered && !outcome && outcome.Kind() != os::FailureKind::Interrupted &&
            ui_.MessagesAsked() == boxesBefore) {
            platform.Ui().ShowMessage(app::ReasonWithAdvice(outcome, platform),
                                      app::texts::kErrorCaption, os::MessageIcon::Error);
        }
    });
}

void WindowController::OnExit() {
    // Posted directly instead of through Do, so neither Guarded nor Redraw touches tool_ after
    // CloseOnWorker may have reset it.
    worker_.Post([this] {
        if (!tool_) {
            return;
        }
        tool_->ExitBtnClick();
        if (tool_->CloseRequested()) {
            CloseOnWorker();
        }
    });
}

void WindowController::OnCloseRequested() {
    // Queued like every handler, so the close waits for the job that is running.
    worker_.Post([this] { CloseOnWorker(); });
}

void WindowController::OnRefreshButton() {
    Do([](app::TK71xFwTool& tool) { tool.RefreshBtnClick(); });
}

void WindowController::OnRdCheckBox(bool checked) {
    Do([checked](app::TK71xFwTool& tool) {
        // The control's state is set before its click handler runs, as the handler reads it from
        // the control.
        tool.RdCheckBox.checked = checked;
        tool.RdCheckBoxClick();
    });
}

void WindowController::OnEraseOnlyCheck(bool checked) {
    Do([checked](app::TK71xFwTool& tool) {
        tool.EraseOnlyCheck.checked = checked;
        tool.EraseOnlyCheckClick(tool.EraseOnlyCheck);
    });
}

void WindowController::OnBackupFwCheck(bool checked) {
    Do([checked](app::TK71xFwTool& tool) {
        tool.BackupFWCheckBox.checked = checked;
        // The same click handler serves both check boxes and is told which one changed.
        tool.EraseOnlyCheckClick(tool.BackupFWCheckBox);
    });
}

void WindowController::OnA1ChipCheck(bool checked) {
    // Only the state is stored here, but Do still redraws afterwards.
    Do([checked](app::TK71xFwTool& tool) { tool.A1ChipCheck.checked = checked; });
}

void WindowController::OnNvramCheck(bool checked) {
    Do([checked](app::TK71xFwTool& tool) { tool.NVRAMCheck.checked = checked; });
}

void WindowController::OnLoad() {
    Do([](app::TK71xFwTool& tool) { tool.LoadBtnClick(); });
}

void WindowController::OnBrowse() {
    Do([](app::TK71xFwTool& tool) { tool.BackupBtnClick(); });
}

void WindowController::OnRun() {
    Do([](app::TK71xFwTool& tool) {
        // Every panel run reads or writes more of the flash than a scan: the update's
        // authorisation is asked for before it sends anything.
        os::Platform& platform = tool.GetPlatform();
        if (const os::Result raised = platform.Scsi().RaiseToUpdateRights(); !raised) {
            platform.Ui().ShowMessage(raised.Reason(), app::texts::kErrorCaption,
                                      os::MessageIcon::Error);
            return;
        }
        // Any outcome of the update is dropped here.
        static_cast<void>(tool.UpdateBtnClick());
    });
}

void WindowController::OnDeviceListChanged(int index) {
    Do([index](app::TK71xFwTool& tool) {
        tool.DeviceList.index = index;
        tool.UpdateBtnCheck();
    });
}

void WindowController::OnFlashTypeChanged(int index) {
    Do([index](app::TK71xFwTool& tool) {
        tool.FlashTypeList.index = index;
        tool.UpdateBtnCheck();
    });
}

void WindowController::OnFwSizeChanged(int index) {
    Do([index](app::TK71xFwTool& tool) {
        tool.FwSizeCheck.index = index;
        tool.FwSizeCheckChange();
    });
}

void WindowController::OnPgSizeChanged(int index) {
    Do([index](app::TK71xFwTool& tool) {
        tool.FwPgSizeCheck.index = index;
        tool.FwPgSizeCheckChange();
    });
}

void WindowController::OnFirmwareFileEdited(const std::string& text) {
    Do([text](app::TK71xFwTool& tool) {
        tool.FwFilenameEdit.text = text;
        tool.UpdateBtnCheck();
    });
}

void WindowController::OnBackupFileEdited(const std::string& text) {
    Do([text](app::TK71xFwTool& tool) { tool.BackupFileEdit.text = text; });
}

}  // namespace kxt::gui
