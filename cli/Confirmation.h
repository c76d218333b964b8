#pragma once

#include <optional>
#include <string>

namespace kxt::cli {

// Asks "`question`\nDo not unplug the enclosure while it runs. Proceed? [y/N] " on
// the terminal. Nothing when the user agreed or `yes` was given; otherwise the exit
// status, its message printed: 2 without a terminal to ask on, 1 when declined.
std::optional<int> AskToProceed(const std::string& question, bool yes);

}  // namespace kxt::cli
