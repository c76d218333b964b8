/*
 * Gets the user's consent before work that changes a flash. --yes skips the question, and input
 * that is not a terminal is refused as usage. Otherwise the question goes to standard error and
 * one line is read as the answer.
 */
#include "cli/Confirmation.h"

#include <unistd.h>

#include <iostream>

namespace kxt::cli {

bool Confirmed(const std::string& question) {
    std::cerr << question << "\nDo not unplug the enclosure while it runs. Proceed? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only these exact answers agree. An empty line or end of input means no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

std::optional<ExitStatus> WithoutConsent(CommandReport& report, bool yes,
                                         const std::string& question, std::string_view work) {
    if (yes) {
        return std::nullopt;
    }
    // A script must not hang on a question nobody reads.
    if (!isatty(STDIN_FILENO)) {
        return Refuse(report, "not asking for confirmation without a terminal; add --yes");
    }
    if (!Confirmed(question)) {
        // This line goes through Out, so with --json it disappears and only the failure reaches
        // the document.
        report.Out() << "Nothing was changed.\n";
        report.Fail(os::Result::Failure("the " + std::string(work) + " was declined"));
        return ExitStatus::Failure;
    }
    return std::nullopt;
}

}  // namespace kxt::cli
