#include "cli/Confirmation.h"

#include <iostream>

namespace kxt::cli {

bool Confirmed(const std::string& question) {
    std::cerr << question << "\nDo not unplug the enclosure while it runs. Proceed? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace kxt::cli
