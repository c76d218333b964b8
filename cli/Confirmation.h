#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/CommandReport.h"
#include "cli/ExitStatus.h"

namespace kxt::cli {

// Asks "`question`\nDo not unplug the enclosure while it runs. Proceed? [y/N] " on
// standard error (standard output stays the command's own) and reads the answer.
bool Confirmed(const std::string& question);

// The consent a command that changes a flash needs before it starts: given by
// --yes (`yes`), else asked on the terminal. Without a terminal to ask on, the
// command is refused (usage) with what to add; a declined question is a failure
// that changed nothing ("the `work` was declined"). Nothing when the work may go
// ahead, else the status to end with.
std::optional<ExitStatus> WithoutConsent(CommandReport& report, bool yes,
                                         const std::string& question, std::string_view work);

}  // namespace kxt::cli
