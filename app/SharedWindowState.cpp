/*
 * Holds the window controls that the programming paths touch, and redraws through an optional
 * observer after each change. The bar and status setters redraw at once, and pending UI messages
 * go through the platform.
 */
#include "app/SharedWindowState.h"

#include <algorithm>

namespace kxt::app {
namespace {

constexpr int kFullProgress = 100;

}  // namespace

SharedWindowState::SharedWindowState(os::Platform& platform, ProcessSettings& settings)
    : platform_(platform), settings_(settings) {}

void SharedWindowState::AdvanceProgress(int step) {
    if (!FwUpdatBar.shown) {
        return;
    }
    // Capped at 100: from 90, a step of 20 leaves the bar at 100.
    FwUpdatBar.position = std::min(FwUpdatBar.position + step, kFullProgress);
    Redraw();
}

void SharedWindowState::SetStatus(std::string text) {
    StatusEdit.text = std::move(text);
    Redraw();
}

void SharedWindowState::AppendStatus(std::string_view text) {
    StatusEdit.text += text;
    Redraw();
}

void SharedWindowState::LetPendingMessagesThrough() { platform_.Ui().ProcessPendingMessages(); }

void SharedWindowState::Redraw() {
    if (observer_ != nullptr) {
        observer_->Redraw(*this);
    }
}

}  // namespace kxt::app
