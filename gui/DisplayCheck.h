#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kxt::gui {

// Reads an environment variable; empty when it is unset.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Why the window cannot open, when the environment names no display for the
// platform Qt would use; nothing when it can try. Qt itself aborts the program
// then, so this is asked before the application is made.
std::optional<std::string> MissingDisplay(const EnvironmentLookup& environment);

// The process's own environment.
std::string ProcessEnvironment(const char* name);

}  // namespace kxt::gui
