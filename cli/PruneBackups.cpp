/*
 * Prunes the backup folder. PruneBackups lists the backups and reads each flash file to learn its
 * enclosure. It asks the pruning rule which backups go, then removes each one with its sidecar
 * unless --dry-run is set. AddPruneOptions fills the PruneOptions that PruneBackups later reads.
 * The report's JSON gets folder, rule and dryRun, then "pruned" and the remaining "backups", both
 * built by BackupEntry so they share one shape. Backups that cannot be listed or read get a
 * warning and are never removed; a failed removal makes the run fail, but the loop goes on.
 */
#include "cli/PruneBackups.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/NumberOption.h"
#include "device/ChipTable.h"
#include "os/DisplayText.h"

namespace kxt::cli {
namespace {

// Keeping backups for longer than this many days is not pruning.
constexpr std::uint64_t kMostDays = 36500;

// The listed backups with their enclosures; those whose flash cannot be read are
// left out (and so never removed), with a warning.
std::vector<app::EnclosureBackup> WithEnclosures(const os::FileReader& reader,
                                                 const std::vector<app::ListedBackup>& listed,
                                                 CommandReport& report) {
    std::vector<app::EnclosureBackup> known;
    for (const app::ListedBackup& backup : listed) {
        // Reads at most app::kLargestBackup bytes. A failed read skips the backup with a warning,
        // so it never reaches BackupsToPrune and stays on disk.
        const os::FileBytes flash = reader.Read(backup.file, app::kLargestBackup);
        if (!flash.result) {
            report.Warn(backup.file.string() + " is left alone: " + flash.result.Reason());
            continue;
        }
        // The stored pointer is the address of the element in `listed`, so `listed` must outlive
        // the result; PruneBackups later compares these addresses.
        known.push_back({&backup, app::EnclosureOf(backup.record, flash.bytes)});
    }
    return known;
}

// The flash file first, which the listing goes by, then its sidecar.
os::Result Remove(const std::filesystem::path& file) {
    // If removing the flash file fails, the loop returns before the sidecar is touched, so the
    // backup still shows in the listing.
    for (const std::filesystem::path& path : {file, app::SidecarOf(file)}) {
        std::error_code error;
        // remove returns false with no error code when the path does not exist, so an already
        // missing file or sidecar counts as removed, not as a failure.
        if (!std::filesystem::remove(path, error) && error) {
            return os::Result::Failure(os::FailureKind::File,
                                       "cannot remove " + path.string() + ": " + error.message());
        }
    }
    return os::Result::Success();
}

}  // namespace

nlohmann::ordered_json BackupEntry(const app::ListedBackup& backup) {
    return {{"chip", backup.record.chipName},
            {"class", static_cast<unsigned>(device::ClassOf(backup.record.chip))},
            {"device", backup.record.device},
            {"time", backup.record.time},
            {"file", backup.file.string()},
            {"length", backup.record.length},
            {"origin", app::OriginName(backup.record.origin)}};
}

// --keep and --keep-days store through callbacks because the rule's fields are not strings.
// WholeNumber has already turned the text into a bounded decimal, so stoull and stoll only ever
// see plain digits. Each of these options needs --prune.
void AddPruneOptions(CLI::App& command, PruneOptions& options) {
    CLI::Option* prune = command.add_flag("--prune", options.prune,
                     "Remove old backups: keep the newest --keep of each enclosure and every "
                     "backup younger than --keep-days (docs/backups.md)");
    command
        .add_flag("--dry-run", options.dryRun,
                  "With --prune: name the backups that would go, remove nothing")
        ->needs(prune);
    command
        .add_option_function<std::string>(
            "--keep",
            [&options](const std::string& value) { options.rule.keepNewest = std::stoull(value); },
            "With --prune: how many of each enclosure's newest backups stay (default 3)")
        ->transform(WholeNumber(1, 1000))
        ->needs(prune)
        ->option_text("N");
    command
        .add_option_function<std::string>(
            "--keep-days",
            [&options](const std::string& value) {
                // The value is at most kMostDays (36500), so it converts to days without overflow;
                // 0 is accepted.
                options.rule.keepYoungerThan = std::chrono::days(std::stoll(value));
            },
            "With --prune: backups younger than this many days stay (default 30)")
        ->transform(WholeNumber(0, kMostDays))
        ->needs(prune)
        ->option_text("D");
}

ExitStatus PruneBackups(Session& session, const PruneOptions& options, CommandReport& report) {
    const std::filesystem::path& folder = session.Platform().BackupFolder();
    // Every key is set before any early return, so the JSON has the same shape when the folder is
    // missing or untrusted.
    report.Data()["folder"] = folder.string();
    report.Data()["rule"] = {{"keepNewest", options.rule.keepNewest},
                             {"keepDays", options.rule.keepYoungerThan.count()}};
    report.Data()["dryRun"] = options.dryRun;
    report.Data()["pruned"] = nlohmann::ordered_json::array();
    report.Data()["backups"] = nlohmann::ordered_json::array();
    std::error_code missing;
    // exists returns false both when the folder is absent and when checking it fails; either case
    // ends here with success and empty lists.
    if (!std::filesystem::exists(folder, missing)) {
        report.Out() << "No backups in " << folder.string() << ".\n";
        return ExitStatus::Success;
    }
    // Whoever else may write there could have put anything under a backup's name;
    // the same rule as listing and writing.
    if (const os::Result trusted = session.Reader().TrustFolder(folder); !trusted) {
        report.Fail(trusted);
        return ExitStatus::Failure;
    }
    // Entries that ListBackups could not list go to `unreadable`. They get a warning and, being
    // absent from `listed`, can never be chosen for removal.
    std::vector<app::UnreadableBackup> unreadable;
    const std::vector<app::ListedBackup> listed =
        app::ListBackups(session.Reader(), folder, unreadable);
    for (const app::UnreadableBackup& entry : unreadable) {
        report.Warn(entry.file.string() + " is left alone: " + entry.reason);
    }
    const std::vector<app::EnclosureBackup> known = WithEnclosures(session.Reader(), listed, report);
    const std::vector<const app::ListedBackup*> going =
        app::BackupsToPrune(known, options.rule, std::chrono::system_clock::now());

    report.Out() << "Rule: " << app::DescribeRule(options.rule) << ".\n";
    // There are three headings: nothing to remove, a dry run, or real removal. The heading is
    // printed before any removal, so a failure report follows "Removed:".
    report.Out() << (going.empty() ? "Nothing to remove.\n"
                                   : options.dryRun ? "Would remove:\n" : "Removed:\n");
    ExitStatus status = ExitStatus::Success;
    std::vector<const app::ListedBackup*> removed;
    // On a dry run nothing is removed, but each chosen backup still enters `removed`, so the
    // summary counts what would be kept.
    for (const app::ListedBackup* backup : going) {
        if (!options.dryRun) {
            if (const os::Result gone = Remove(backup->file); !gone) {
                report.Fail(gone);
                status = ExitStatus::Failure;
                // A backup that could not be removed stays out of `removed`, so it is counted
                // among those kept; the remaining backups are still tried.
                continue;
            }
        }
        removed.push_back(backup);
        report.Out() << "  " << os::DisplayText(backup->record.chipName) << "  "
                     << os::DisplayText(backup->record.time) << "  "
                     << os::DisplayText(backup->file.string()) << '\n';
        report.Data()["pruned"].push_back(BackupEntry(*backup));
    }
    for (const app::ListedBackup& backup : listed) {
        // Membership is by address: a listed backup appears under "backups" unless its own element
        // was removed (or, on a dry run, would be).
        if (std::ranges::find(removed, &backup) == removed.end()) {
            report.Data()["backups"].push_back(BackupEntry(backup));
        }
    }
    // Example: 10 listed and 3 chosen, one of which fails to go, prints "Kept 8 of 10 backup(s)".
    report.Out() << (options.dryRun ? "Would keep " : "Kept ") << report.Data()["backups"].size()
                 << " of " << listed.size() << " backup(s) in " << folder.string() << ".\n";
    // Success unless some removal failed.
    return status;
}

}  // namespace kxt::cli
