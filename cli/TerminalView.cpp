/*
 * Draws a run's progress on standard error in one of three forms: none, text, or JSON lines. The
 * bar position and the status text come in through FollowBar, EndBar and StatusChanged, all of
 * which go through Shown. Phase progress comes in through Plan and Reached. Once any phase is
 * reported, the text form stops following the bar and draws phases instead, each line throttled by
 * Moved. On a terminal one line is redrawn with a carriage return; barDrawn_ records that this
 * line is still open, so EndBarLine or the destructor can end it with a newline.
 */
#include "cli/TerminalView.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/ProgressLine.h"

namespace kxt::cli {
namespace {

constexpr int kBarWidth = 40;
constexpr int kFullBar = 100;
// Text lines come at most once per this many percent of a phase; JSON lines once per percent.
constexpr int kTextLineSteps = 10;
constexpr int kJsonLineSteps = 1;

// Four decimals are plenty to read and keep 1 exactly 1.
double Rounded(double fraction) { return std::round(fraction * 10000) / 10000; }

// floor keeps a phase at 99% until its fraction is really 1, e.g. 0.999 gives 99.
int Percent(double fraction) { return static_cast<int>(std::floor(fraction * 100)); }

std::string Bar(int percent) {
    // At 55% the bar has 55*40/100 = 22 marks and 18 dots.
    const int filled = percent * kBarWidth / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " +
           std::to_string(percent) + "%";
}

}  // namespace

TerminalView::~TerminalView() {
    if (barDrawn_) std::cerr << '\n';
}

void TerminalView::Shown(int position, const std::string& status) {
    if (format_ == ProgressFormat::Json) {
        // A position of -1 (no bar) or a repeated position writes no line.
        if (position >= 0 && position != lastPosition_) {
            WriteProgressLine({{"event", "progress"}, {"percent", position}});
        }
        if (status_ == StatusTexts::Shown && status != lastStatus_) {
            WriteProgressLine({{"event", "status"}, {"text", status}});
        }
    } else if (format_ == ProgressFormat::Text) {
        if (position < 0) {
            // The bar is gone: end its line before anything else is printed.
            EndBarLine();
        }
        // DrawBar compares against lastPosition_ before it is updated below, so these updates must
        // stay after the drawing.
        if (!phasesSeen_ && status_ == StatusTexts::Shown) {
            DrawBar(position);
        }
    }
    lastPosition_ = position;
    lastStatus_ = status;
}

void TerminalView::FollowBar(int start) {
    barPosition_ = start;
    Shown(barPosition_, lastStatus_);
}

void TerminalView::EndBar() {
    barPosition_ = -1;
    Shown(barPosition_, lastStatus_);
}

void TerminalView::StatusChanged(const std::string& text) { Shown(barPosition_, text); }

void TerminalView::Plan(std::span<const device::Phase> phases) {
    share_.Plan(phases);
    phasesSeen_ = true;
    lastAttempt_ = 0;  // the new run's first report is shown
}

void TerminalView::Reached(const device::ProgressPoint& point) {
    if (barPosition_ >= 0 && point.barStep != 0) {
        // The step is capped at the full bar: 95 plus a step of 10 gives 100.
        barPosition_ = std::min(barPosition_ + point.barStep, kFullBar);
        Shown(barPosition_, lastStatus_);
    }
    phasesSeen_ = true;
    // Every point goes to share_ before the throttle, so the whole-run fraction counts the points
    // that are not shown too.
    const double whole = share_.Reached(point);
    const int steps = format_ == ProgressFormat::Json ? kJsonLineSteps : kTextLineSteps;
    if (format_ == ProgressFormat::None || !Moved(point, steps)) {
        return;
    }
    lastPhase_ = point.phase;
    lastAttempt_ = point.attempt;
    // The shown percent is rounded down to a multiple of the step: 37% in the text form is kept as
    // 30, so the next line comes at 40.
    lastPhasePercent_ = Percent(point.fraction) / steps * steps;
    if (format_ == ProgressFormat::Json) {
        WriteProgressLine({{"event", "phase"},
                  {"phase", device::PhaseName(point.phase)},
                  {"attempt", point.attempt},
                  {"phaseFraction", Rounded(point.fraction)},
                  {"fraction", Rounded(whole)}});
        return;
    }
    DrawPhase(point, Percent(whole));
}

bool TerminalView::Moved(const device::ProgressPoint& point, int steps) const {
    return point.phase != lastPhase_ || point.attempt != lastAttempt_ ||
           Percent(point.fraction) / steps * steps != lastPhasePercent_;
}

void TerminalView::DrawPhase(const device::ProgressPoint& point, int percent) {
    std::string phase(device::PhaseName(point.phase));
    if (point.attempt > 1) {
        phase += " (attempt " + std::to_string(point.attempt) + ")";
    }
    if (!interactive_) {
        std::cerr << "progress: " << phase << ' ' << Percent(point.fraction) << "%, run " << percent
                  << "%\n";
        return;
    }
    // Names are padded to at least eight characters, so the bars of short phase names start in the
    // same column.
    phase.resize(std::max<std::size_t>(phase.size(), 8), ' ');
    std::cerr << "\r" << phase << ' ' << Bar(percent) << "   " << std::flush;
    barDrawn_ = true;
    // At 100% the line is ended here, so the next output starts on a fresh line instead of being
    // overwritten by the carriage return.
    if (percent == 100) {
        EndBarLine();  // the run is done; what comes next gets a line of its own
    }
}

void TerminalView::DrawBar(int position) {
    if (position < 0 || position == lastPosition_) {
        return;
    }
    if (!interactive_) {
        std::cerr << "progress: " << position << "%\n";
        return;
    }
    std::cerr << "\rupdating " << Bar(position) << std::flush;
    barDrawn_ = true;
}

void TerminalView::EndBarLine() {
    if (barDrawn_) {
        std::cerr << '\n';
        barDrawn_ = false;
    }
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    // Empty or all-blank text gives an empty string; "  Done  " gives "Done".
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}


}  // namespace kxt::cli
