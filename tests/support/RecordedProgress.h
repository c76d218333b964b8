#pragma once

#include <vector>

#include "device/Progress.h"

namespace kxt::testing {

// Every phase report a path made, in order.
class RecordedProgress final : public device::ProgressSink {
public:
    void Plan(std::span<const device::Phase> phases) override { plan.assign(phases.begin(), phases.end()); }
    void Reached(const device::ProgressPoint& point) override { points.push_back(point); }

    // The fractions reported for `phase` in `attempt`, in order.
    std::vector<double> Fractions(device::Phase phase, int attempt = 1) const {
        std::vector<double> fractions;
        for (const device::ProgressPoint& point : points) {
            if (point.phase == phase && point.attempt == attempt) fractions.push_back(point.fraction);
        }
        return fractions;
    }

    std::vector<device::Phase> plan;
    std::vector<device::ProgressPoint> points;
};

}  // namespace kxt::testing
