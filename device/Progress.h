#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

// How far a run has come, as the paths that do the work report it: the phase they
// are in and how much of it is done. Front ends turn the reports into what they
// show (the window's bar steps, a share of the whole run on the command line).
namespace kxt::device {

enum class Phase { Backup, Erase, Write, Verify, Reattach };

// The phases of an update whose path erases before it writes, and of one whose
// block commands erase as they write.
inline constexpr std::array kErasingUpdatePhases{Phase::Backup, Phase::Erase, Phase::Write, Phase::Verify};
inline constexpr std::array kBlockUpdatePhases{Phase::Backup, Phase::Write, Phase::Verify};

struct ProgressPoint {
    Phase phase = Phase::Backup;
    double fraction = 0;  // of the phase, 0 to 1
    int attempt = 1;      // block programming tries the whole write again
    // The fixed step, in percent, that the window's progress bar takes at this
    // point; 0 where the bar does not move.
    int barStep = 0;
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // The phases the run ahead goes through; shares of the whole are measured against them.
    virtual void Plan(std::span<const Phase> phases) { static_cast<void>(phases); }
    virtual void Reached(const ProgressPoint& point) = 0;
};

// Drops every report: for callers with nobody to show progress to.
ProgressSink& NoProgress();

// How much of `total` bytes `done` is, 0 to 1; nothing to do counts as done.
double ShareOf(std::size_t done, std::size_t total);

// Told after each chunk of a flash area with the bytes done so far and the total.
using ChunkProgress = std::function<void(std::size_t done, std::size_t total)>;

// A chunk callback that reports the share of the area done as the share of `phase`.
ChunkProgress PhaseShare(ProgressSink& sink, Phase phase, int attempt = 1);

// The name a phase is shown and written by ("backup", "erase", "write", "verify", "reattach").
std::string_view PhaseName(Phase phase);

// The share of a whole run that the phases reported so far make up: each planned
// phase weighs by how long it takes, and counts with the most of it done so far, so
// the share never goes back, also when an attempt starts its write again. Phases
// outside the plan weigh nothing. Without a plan every phase is planned.
class RunShare {
public:
    static constexpr std::size_t kPhases = 5;

    RunShare();
    // A new run: nothing of it done yet.
    void Plan(std::span<const Phase> phases);
    // The share of the run after `point`, 0 to 1.
    double Reached(const ProgressPoint& point);

private:
    std::array<bool, kPhases> planned_{};
    std::array<double, kPhases> done_{};
    double Share() const;
};

}  // namespace kxt::device
