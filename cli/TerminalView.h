#pragma once

#include <unistd.h>
#include <string>

#include "app/SharedWindowState.h"
#include "app/WindowObserver.h"
#include "os/Result.h"

namespace kxt::cli {

// Draws what changes during an update on standard error: the progress bar, and
// the status field when it holds a new text.
class TerminalView final : public app::WindowObserver {
public:
    explicit TerminalView(bool interactive) : interactive_(interactive) {}
    ~TerminalView() override;
    void Redraw(const app::WindowControls& controls) override;

private:
    bool interactive_;
    int lastPosition_ = -1;
    bool barDrawn_ = false;
};

// Runs `work` (a handler of the window that writes flash) with its progress drawn
// on standard error.
template <typename Work>
os::Result WithProgressOnTerminal(app::SharedWindowState& window, Work&& work) {
    TerminalView view(isatty(STDERR_FILENO) != 0);
    window.SetObserver(&view);
    os::Result outcome = work();
    window.SetObserver(nullptr);
    return outcome;
}

// A window text without the blanks that centre it in the window's label.
std::string Trimmed(const std::string& text);

// The message the window shows now: the re-plug label when it is up, else the main label.
std::string WindowMessage(const app::WindowControls& controls);

}  // namespace kxt::cli
