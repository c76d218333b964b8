#pragma once

#include "cli/CommandReport.h"
#include "os/UiServices.h"

namespace kxt::cli {

// Message boxes become plain lines on standard error (or entries of the JSON
// document); the command line has no event loop, so pending messages and timers
// have nothing to do.
class ConsoleUi final : public os::UiServices {
public:
    explicit ConsoleUi(CommandReport& report) : report_(report) {}

    void ShowMessage(std::string_view text, std::string_view caption, os::MessageIcon icon) override;
    void ProcessPendingMessages() override {}
    void DebugTrace(std::string_view text) override;
    void SetTimer(int, std::chrono::milliseconds) override {}
    void KillTimer(int) override {}
    // The command line has no dialog: it answers with the file named on the
    // command line, if any.
    std::optional<std::string> ChooseOpenFile(const std::string&, std::string_view) override {
        return chosenFile;
    }

    bool verbose = false;
    std::optional<std::string> chosenFile;

private:
    CommandReport& report_;
};

}  // namespace kxt::cli
