#include "cli/Confirmation.h"

#include <unistd.h>

#include <iostream>

namespace kxt::cli {

std::optional<int> AskToProceed(const std::string& question, bool yes) {
    if (yes) {
        return std::nullopt;
    }
    if (!isatty(STDIN_FILENO)) {
        std::cerr << "kxtfw: not asking for confirmation without a terminal; add --yes\n";
        return 2;
    }
    std::cout << question << "\nDo not unplug the enclosure while it runs. Proceed? [y/N] "
              << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    if (answer == "y" || answer == "Y" || answer == "yes") {
        return std::nullopt;
    }
    std::cout << "Nothing was changed.\n";
    return 1;
}

}  // namespace kxt::cli
