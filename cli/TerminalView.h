#pragma once

#include <string>

#include "app/WindowObserver.h"
#include "cli/CommandReport.h"

namespace kxt::cli {

// Draws what changes during a run on standard error: the progress bar (a bar on
// a terminal, a line per step elsewhere), or as JSON lines the bar's steps and
// each new text of the status field.
class TerminalView final : public app::WindowObserver {
public:
    TerminalView(ProgressFormat format, bool interactive)
        : format_(format), interactive_(interactive) {}
    ~TerminalView() override;
    void Redraw(const app::WindowControls& controls) override;

private:
    void DrawText(int position);

    ProgressFormat format_;
    bool interactive_;
    int lastPosition_ = -1;
    std::string lastStatus_;
    bool barDrawn_ = false;
};

// A window text without the blanks that centre it in the window's label.
std::string Trimmed(const std::string& text);

// The message the window shows now: the re-plug label when it is up, else the main label.
std::string WindowMessage(const app::WindowControls& controls);

}  // namespace kxt::cli
