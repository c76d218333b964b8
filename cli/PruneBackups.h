#pragma once

#include <CLI/CLI.hpp>

#include "app/BackupPruning.h"
#include "cli/CommandReport.h"
#include "cli/ExitStatus.h"
#include "cli/Session.h"

namespace kxt::cli {

struct PruneOptions {
    bool prune = false;
    bool dryRun = false;
    app::PruneRule rule;
};

// --prune, --keep, --keep-days and --dry-run of `kxtfw backups`.
void AddPruneOptions(CLI::App& command, PruneOptions& options);

// A listed backup as `backups --json` names it, listed or pruned.
nlohmann::ordered_json BackupEntry(const app::ListedBackup& backup);

// Removes the backups the rule lets go, each flash file with its sidecar, and names
// them (with --dry-run only names them); then says what stays. Backups it cannot
// read are left alone.
ExitStatus PruneBackups(Session& session, const PruneOptions& options, CommandReport& report);

}  // namespace kxt::cli
