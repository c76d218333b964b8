#pragma once

#include <string>

#include "app/services/BridgeRun.h"
#include "cli/CommandReport.h"
#include "device/Progress.h"

namespace kxt::cli {

// Whether a run's status texts are shown as they change (and, in the text form,
// its bar until a phase is reported): the older paths write their steps there; an
// update run reports its phases from the start instead.
enum class StatusTexts { Shown, Left };

// Draws what changes during a run on standard error. The phases the paths report
// come as a bar with the phase and the share of the whole run on a terminal, a
// line per step elsewhere, or JSON lines; with no phase reported, the text form
// follows the run's bar. The JSON lines also give each position of the bar (the
// steps the paths report, from where the run starts it) and, when asked, each new
// status text.
class TerminalView final : public app::StatusSink, public device::ProgressSink {
public:
    TerminalView(ProgressFormat format, bool interactive, StatusTexts status = StatusTexts::Shown)
        : format_(format), interactive_(interactive), status_(status) {}
    ~TerminalView() override;
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // A run whose bar starts at `start` percent and moves by the steps reported.
    void FollowBar(int start);
    // The run has ended: its bar is gone.
    void EndBar();

    void StatusChanged(const std::string& text) override;
    void Plan(std::span<const device::Phase> phases) override;
    void Reached(const device::ProgressPoint& point) override;

private:
    // The bar's position (-1 while there is none) and the status text, at every change.
    void Shown(int barPosition, const std::string& status);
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
    int barPosition_ = -1;
};

// A window text without the blanks that centre it in the window's label.
std::string Trimmed(const std::string& text);

}  // namespace kxt::cli
