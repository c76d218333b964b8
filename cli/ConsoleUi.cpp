/*
 * Forwards message boxes to the command report, and prints traces on standard error only when
 * verbose is set, each ending in one newline.
 */
#include "cli/ConsoleUi.h"

#include <iostream>

namespace kxt::cli {

void ConsoleUi::ShowMessage(std::string_view text, std::string_view caption, os::MessageIcon icon) {
    report_.Message(text, caption, icon);
}

void ConsoleUi::DebugTrace(std::string_view text) {
    if (verbose) {
        std::cerr << "trace: " << text;
        if (!text.ends_with('\n')) std::cerr << '\n';
    }
}

}  // namespace kxt::cli
