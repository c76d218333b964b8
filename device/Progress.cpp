#include "device/Progress.h"

#include <algorithm>

namespace kxt::device {
namespace {

struct PhaseRow {
    Phase phase;
    std::string_view name;
    // Roughly how long the phase takes on a 64 KB flash, relative to the others:
    // the backup reads it twice, the write waits for each block to be erased and
    // programmed, the verify reads it once, a reset chip comes back in seconds.
    int weight;
};

constexpr std::array<PhaseRow, RunShare::kPhases> kPhaseRows{{{Phase::Backup, "backup", 20},
                                              {Phase::Erase, "erase", 10},
                                              {Phase::Write, "write", 40},
                                              {Phase::Verify, "verify", 20},
                                              {Phase::Reattach, "reattach", 10}}};

std::size_t IndexOf(Phase phase) { return static_cast<std::size_t>(phase); }

class DroppedProgress final : public ProgressSink {
public:
    void Reached(const ProgressPoint&) override {}
};

}  // namespace

ProgressSink& NoProgress() {
    static DroppedProgress dropped;
    return dropped;
}

double ShareOf(std::size_t done, std::size_t total) {
    return total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
}

ChunkProgress PhaseShare(ProgressSink& sink, Phase phase, int attempt) {
    return [&sink, phase, attempt](std::size_t done, std::size_t total) {
        sink.Reached({phase, ShareOf(done, total), attempt, 0});
    };
}

std::string_view PhaseName(Phase phase) { return kPhaseRows.at(IndexOf(phase)).name; }

RunShare::RunShare() { planned_.fill(true); }

void RunShare::Plan(std::span<const Phase> phases) {
    planned_.fill(false);
    done_.fill(0);
    for (const Phase phase : phases) {
        planned_.at(IndexOf(phase)) = true;
    }
}

double RunShare::Reached(const ProgressPoint& point) {
    double& done = done_.at(IndexOf(point.phase));
    done = std::max(done, std::clamp(point.fraction, 0.0, 1.0));
    return Share();
}

double RunShare::Share() const {
    double total = 0;
    double reached = 0;
    for (const PhaseRow& row : kPhaseRows) {
        if (!planned_.at(IndexOf(row.phase))) {
            continue;
        }
        total += row.weight;
        reached += row.weight * done_.at(IndexOf(row.phase));
    }
    return total == 0 ? 0 : reached / total;
}

}  // namespace kxt::device
