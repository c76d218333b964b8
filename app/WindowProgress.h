#pragma once

#include "device/Progress.h"

namespace kxt::app {

class SharedWindowState;

// What the programming paths report, shown on the window: each report moves the
// progress bar by the step the window takes at that point (AdvanceProgress), so
// the bar goes exactly as it always has; the report itself goes on to whoever
// listens (the command line's view).
class WindowProgress final : public device::ProgressSink {
public:
    explicit WindowProgress(SharedWindowState& window) : window_(window) {}
    void SetListener(device::ProgressSink* listener) { listener_ = listener; }

    void Plan(std::span<const device::Phase> phases) override;
    void Reached(const device::ProgressPoint& point) override;

private:
    SharedWindowState& window_;
    device::ProgressSink* listener_ = nullptr;
};

}  // namespace kxt::app
