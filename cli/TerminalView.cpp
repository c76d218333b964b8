#include "cli/TerminalView.h"

#include <iostream>

#include <nlohmann/json.hpp>

namespace kxt::cli {
namespace {

constexpr int kBarWidth = 40;

void JsonLine(const nlohmann::ordered_json& fields) {
    nlohmann::ordered_json line = {{"schema", kJsonSchemaVersion}};
    line.update(fields);
    std::cerr << line.dump() << '\n' << std::flush;
}

}  // namespace

TerminalView::~TerminalView() {
    if (barDrawn_) std::cerr << '\n';
}

void TerminalView::Redraw(const app::WindowControls& controls) {
    const int position = controls.FwUpdatBar.shown ? controls.FwUpdatBar.position : -1;
    if (format_ == ProgressFormat::Json) {
        if (position >= 0 && position != lastPosition_) {
            JsonLine({{"event", "progress"}, {"percent", position}});
        }
        if (controls.StatusEdit.text != lastStatus_) {
            JsonLine({{"event", "status"}, {"text", controls.StatusEdit.text}});
        }
    } else if (format_ == ProgressFormat::Text) {
        DrawText(position);
    }
    lastPosition_ = position;
    lastStatus_ = controls.StatusEdit.text;
}

void TerminalView::DrawText(int position) {
    if (position < 0 && barDrawn_) {
        // The bar is gone: end its line before anything else is printed.
        std::cerr << '\n';
        barDrawn_ = false;
    }
    if (position < 0 || position == lastPosition_) {
        return;
    }
    if (!interactive_) {
        std::cerr << "progress: " << position << "%\n";
        return;
    }
    const int filled = position * kBarWidth / 100;
    std::cerr << "\rupdating [" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] " << position
              << "%" << std::flush;
    barDrawn_ = true;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string WindowMessage(const app::WindowControls& controls) {
    return Trimmed(controls.replugLable1.shown ? controls.replugLable1.text : controls.devLable.text);
}

}  // namespace kxt::cli
