/*
 * Passes progress reports on to an optional listener. A report with a nonzero bar step first moves
 * the window's bar by that step.
 */
#include "app/WindowProgress.h"

#include "app/SharedWindowState.h"

namespace kxt::app {

void WindowProgress::Plan(std::span<const device::Phase> phases) {
    if (listener_ != nullptr) {
        listener_->Plan(phases);
    }
}

void WindowProgress::Reached(const device::ProgressPoint& point) {
    if (point.barStep != 0) {
        window_.AdvanceProgress(point.barStep);
    }
    if (listener_ != nullptr) {
        listener_->Reached(point);
    }
}

}  // namespace kxt::app
