#pragma once

#include <CLI/CLI.hpp>

#include "cli/Session.h"

namespace kxt::cli {

// `kxtfw backups`: the flash backups saved before writes, newest first.
// `kxtfw restore FILE`: writes one back to its device.
void AddBackupsCommand(CLI::App& app, const SessionOptions& options, int& exitStatus);
void AddRestoreCommand(CLI::App& app, const SessionOptions& options, int& exitStatus);

}  // namespace kxt::cli
