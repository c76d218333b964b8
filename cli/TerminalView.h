#pragma once

#include <string>

#include "app/SharedWindowState.h"
#include "app/RunListener.h"
#include "cli/CommandReport.h"
#include "device/Progress.h"

namespace kxt::cli {

// Whether the window's own progress is shown as it changes (the status field's
// texts, and the bar until a phase is reported): the older paths write their steps
// there; an update run reports its phases from the start instead.
enum class StatusTexts { Shown, Left };

// Draws what changes during a run on standard error. The phases the paths report
// come as a bar with the phase and the share of the whole run on a terminal, a
// line per step elsewhere, or JSON lines; with no phase reported, the text form
// follows the window's progress bar. The JSON lines also give each position of the
// window's bar and, when asked, each new text of the status field.
class TerminalView final : public app::RunListener, public device::ProgressSink {
public:
    TerminalView(ProgressFormat format, bool interactive, StatusTexts status = StatusTexts::Shown)
        : format_(format), interactive_(interactive), status_(status) {}
    ~TerminalView() override;
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    void RunShown(int barPosition, const std::string& status) override;
    void Plan(std::span<const device::Phase> phases) override;
    void Reached(const device::ProgressPoint& point) override;

private:
    void DrawBar(int position);
    void DrawPhase(const device::ProgressPoint& point, int percent);
    void EndBarLine();
    // A new phase or attempt, or a step of `steps` percent within it since the last one shown.
    bool Moved(const device::ProgressPoint& point, int steps) const;

    ProgressFormat format_;
    bool interactive_;
    StatusTexts status_;
    int lastPosition_ = -1;
    std::string lastStatus_;
    bool barDrawn_ = false;
    device::RunShare share_;
    bool phasesSeen_ = false;
    device::Phase lastPhase_ = device::Phase::Backup;
    int lastAttempt_ = 0;
    int lastPhasePercent_ = -1;
};

// Shows a run on the view for as long as it lives: the window's redraws and the
// phases its paths report.
class AttachedView {
public:
    AttachedView(app::SharedWindowState& window, TerminalView& view);
    ~AttachedView();
    AttachedView(const AttachedView&) = delete;
    AttachedView& operator=(const AttachedView&) = delete;

private:
    app::SharedWindowState& window_;
};

// A window text without the blanks that centre it in the window's label.
std::string Trimmed(const std::string& text);

}  // namespace kxt::cli
