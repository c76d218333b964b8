#pragma once

#include <CLI/CLI.hpp>

#include "cli/CommandReport.h"
#include "cli/Session.h"

namespace kxt::cli {

// `kxtfw inspect FILE` or `kxtfw inspect --image TYPE/NAME`: the layout of a
// KXT850 firmware image; exit status 1 when it is broken. `--list-images` names
// the images in use (the session's --firmware-dir decides which they are).
void AddInspectCommand(CLI::App& app, const SessionOptions& session, int& exitStatus);

}  // namespace kxt::cli
