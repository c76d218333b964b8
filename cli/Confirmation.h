#pragma once

#include <string>

namespace kxt::cli {

// Asks "`question`\nDo not unplug the enclosure while it runs. Proceed? [y/N] " on
// standard error (standard output stays the command's own) and reads the answer.
bool Confirmed(const std::string& question);

}  // namespace kxt::cli
