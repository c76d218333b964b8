/*
 * Adds the "backups" and "restore" subcommands. "backups" prunes when asked. Otherwise it lists
 * the backups in the platform's backup folder, both as a table and as report data, and warns about
 * files it could not read. "restore" loads the backup file first and scans for every bridge the
 * restore can take. It picks the bridge --device names, or the only one, checks its readiness and
 * its enclosure after raising rights, and asks for confirmation unless --yes is given. It then
 * writes under ChangeFlash and reports the backup made before, any failure, and the chip's
 * restart. Vendor mode from the scan is held until Restore returns.
 */
#include "cli/BackupsCommand.h"

#include <unistd.h>

#include <algorithm>
#include <iomanip>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/FlashRestore.h"
#include "app/services/BridgeRun.h"
#include "app/services/RunNotices.h"
#include "app/services/RunServices.h"
#include "app/services/ScanService.h"
#include "cli/Confirmation.h"
#include "cli/DeviceChoice.h"
#include "cli/PruneBackups.h"
#include "cli/Reattach.h"
#include "cli/RunAftermath.h"
#include "cli/TerminalView.h"
#include "cli/ScanReport.h"
#include "device/ChipIdentification.h"
#include "device/ChipTable.h"
#include "os/DisplayText.h"
#include "os/Sha256.h"

namespace kxt::cli {
namespace {

// The device column: the path, and what it was when it was no bridge.
std::string DeviceText(const app::BackupRecord& record) {
    // A hardware device shows its path alone; any other origin adds its name in brackets after the
    // path.
    if (record.origin == os::DeviceOrigin::Hardware) {
        return record.device;
    }
    return record.device + " (" + std::string(app::OriginName(record.origin)) + ")";
}

ExitStatus Backups(Session& session, CommandReport& report) {
    const std::filesystem::path& folder = session.Platform().BackupFolder();
    // Listed only from a folder that writing would take: others could have put
    // anything in another one.
    if (std::error_code absent; std::filesystem::exists(folder, absent)) {
        // exists takes an error code, so it does not throw. When the folder is absent or cannot be
        // checked, the trust check is skipped and listing goes ahead.
        if (const os::Result trusted = session.Reader().TrustFolder(folder); !trusted) {
            return ReportFailure(report, session.Platform(), trusted);
        }
    }
    // ListBackups puts files it leaves out into `unreadable`. They are warned about after the
    // table and never counted as backups.
    std::vector<app::UnreadableBackup> unreadable;
    const std::vector<app::ListedBackup> backups =
        app::ListBackups(session.Reader(), folder, unreadable);
    report.Data()["folder"] = folder.string();
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    // An empty folder prints one line and no header, but the report still gets the folder and an
    // empty backups array.
    if (backups.empty()) {
        report.Out() << "No backups in " << folder.string() << ".\n";
    }
    // The sidecars' texts and the files' names as the terminal may show them.
    struct Row {
        std::string chip, device, time, file;
    };
    std::vector<Row> rows;
    // Widths start at the header lengths ("CHIP" is 4, "DEVICE" is 6) and grow to the longest
    // shown text; TIME is fixed at 20.
    std::size_t chipWidth = 4;
    std::size_t deviceWidth = 6;
    for (const app::ListedBackup& backup : backups) {
        // Texts pass through DisplayText before they are measured, so the widths match what the
        // terminal prints.
        rows.push_back({os::DisplayText(backup.record.chipName), os::DisplayText(DeviceText(backup.record)),
                        os::DisplayText(backup.record.time), os::DisplayText(backup.file.string())});
        chipWidth = std::max(chipWidth, rows.back().chip.size());
        deviceWidth = std::max(deviceWidth, rows.back().device.size());
    }
    if (!backups.empty()) {
        report.Out() << std::left << std::setw(static_cast<int>(chipWidth)) << "CHIP" << "  "
                     << std::setw(static_cast<int>(deviceWidth)) << "DEVICE" << "  "
                     << std::setw(20) << "TIME" << "  FILE\n";
    }
    // rows holds one entry per backup in the same order, so index i pairs each printed row with
    // its report entry. That entry is built from the backup itself, not from the display texts.
    for (std::size_t i = 0; i < backups.size(); ++i) {
        const Row& row = rows[i];
        report.Out() << std::left << std::setw(static_cast<int>(chipWidth)) << row.chip << "  "
                     << std::setw(static_cast<int>(deviceWidth)) << row.device << "  "
                     << std::setw(20) << row.time << "  " << row.file << '\n';
        listed.push_back(BackupEntry(backups[i]));
    }
    report.Data()["backups"] = std::move(listed);
    for (const app::UnreadableBackup& entry : unreadable) {
        report.Warn(entry.file.string() + " is left out: " + entry.reason);
    }
    // Unreadable files warn but leave the status at success.
    return ExitStatus::Success;
}

struct RestoreOptions {
    std::string file;
    std::string device;  // as --device takes it; empty: the only bridge found
    // Skips the confirmation question, and with it the need for a terminal.
    bool yes = false;
    // Turns a refused backup of another enclosure into one that replaces this enclosure's
    // settings.
    bool otherDevice = false;
};

// The item of the device list that --device names, or the only bridge there is; a
// refusal says why none.
std::variant<std::size_t, std::string> ChooseBridge(const app::ScanOutcome& scan, os::Platform& p,
                                                    const std::string& given) {
    const std::vector<const app::ScannedBridge*> listed = scan.Listed();
    // With no --device, one listed bridge is item 0 and several are refused with their numbered
    // list. Restore returns before this when none is listed.
    if (given.empty()) {
        if (listed.size() > 1) {
            return std::to_string(listed.size()) +
                   " bridges found; name one with --device N, N as kxtfw list numbers the "
                   "devices: " +
                   NumberedBridges(scan);
        }
        return std::size_t{0};
    }
    // The name is resolved against every scanned interface, not only the listed bridges, so naming
    // a device that is no bridge gets the refusal below.
    const auto node = NamedNode(p, scan.interfaces, given);
    if (const auto* refusal = std::get_if<ChoiceRefusal>(&node)) {
        return refusal->text;
    }
    const os::DevicePath& path = std::get<os::DevicePath>(node);
    for (std::size_t item = 0; item < listed.size(); ++item) {
        // The first listed bridge at the named path is the item.
        if (SamePath(listed[item]->path, path)) return item;
    }
    // The refusal names the device's chip row by identifying the chip again.
    return "--device " + given + ": " + path + " is not a bridge whose flash restore can write (" +
           std::string(device::ChipRowOf(device::IdentifyChip(p, path)).name) +
           "); the bridges: " + NumberedBridges(scan);
}

// The question names the backup by what was read: its time and the SHA-256 of the
// very bytes that will be written.
std::string Question(const app::ScannedBridge& bridge, const app::LoadedBackup& backup,
                     const app::RestoreCheck& check) {
    // Every text from the device, the file name or the sidecar passes through DisplayText before
    // it reaches the terminal.
    std::string question = "Restore the flash of " + os::DisplayText(app::ListItem(bridge)) +
                           " (" + os::DisplayText(bridge.path) + ") from " +
                           os::DisplayText(backup.file.string()) + ",\nsaved " +
                           os::DisplayText(backup.record.time) + ", SHA-256 " +
                           os::Sha256Hex(backup.flash) + "?";
    // Set only when CheckRestore found another enclosure; with --other-device that check passes,
    // and the question warns of the settings being replaced.
    if (check.otherEnclosure) {
        question += "\nThe backup is of another enclosure (" +
                    os::DisplayText(*check.otherEnclosure) +
                    "): that enclosure's settings will replace this one's own.";
    }
    return question;
}

// The restore with what it writes to the status text on the way. A run the build
// refuses to start ends without a box, as the window ends it.
app::FlashRunOutcome RunRestore(os::Platform& p, const app::BridgeFacts& facts,
                                const app::LoadedBackup& backup, const RestoreOptions& options,
                                TerminalView& view) {
    // This is the same check RestoreBridge makes first. Its answer alone decides whether
    // TellWhatToDo may show a box for the outcome.
    const bool allowed = static_cast<bool>(app::ProgrammingAllowed(p));
    app::BridgeRun run(p, facts, view, &view);
    app::FlashRunOutcome outcome = app::RestoreBridge(
        run.Target(), run, backup,
        options.otherDevice ? app::OtherEnclosure::Replace : app::OtherEnclosure::Refuse);
    if (allowed) {
        app::TellWhatToDo(p, outcome.result);
    }
    return outcome;
}

// A chip that resets itself comes back as after an update; the others need their
// power cycled.
void ReportRestart(os::Platform& p, const app::FlashRunOutcome& outcome,
                   const app::ScanOutcome& before, device::ProgressSink& progress,
                   app::VendorModeHold& vendorMode, CommandReport& report) {
    // Reached only after a successful restore, so `after` is what FinishOnDevice decided.
    if (outcome.after != app::AfterRun::Reset) {
        report.Out() << "Please power cycle the device.\n";
        return;
    }
    report.Out() << "The chip was reset; waiting for it to come back.\n";
    // Looks for the chip in the Restore scope, like the scan before the run; outcome.before gives
    // the path and chip the run began with.
    if (WaitForReattach(p, app::ScanScope::Restore, outcome.before, before, progress,
                        vendorMode, report)) {
        report.Out() << "The chip is back.\n";
    }
}

ExitStatus Restore(Session& session, const SessionOptions& sessionOptions,
                   const RestoreOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    report.Data()["file"] = options.file;
    // The report's fields start at their failure values, so every early return leaves a complete
    // record.
    report.Data()["device"] = nullptr;
    report.Data()["restored"] = false;
    report.Data()["backupBefore"] = nullptr;
    report.Data()["flashWritten"] = false;
    // The file first: a file that cannot be used is the answer, whatever is plugged in.
    const app::LoadedBackup backup = app::LoadBackup(session.Reader(), options.file);
    if (!backup.result) {
        return ReportFailure(report, p, backup.result);
    }
    // Every bridge that can be named is offered, updated or not.
    app::VendorModeHold vendorMode(p);
    const app::ScanOutcome scan = app::ScanBridges(p, app::ScanScope::Restore);
    vendorMode.Hold(scan);
    ReportScanWarnings(scan, p, report);
    if (scan.Listed().empty()) {
        report.Fail(os::Result::Failure("no bridge found to restore"));
        // A status from Unexamined takes precedence over NothingToDo.
        return Unexamined(p, report).value_or(ExitStatus::NothingToDo);
    }
    const auto chosen = ChooseBridge(scan, p, options.device);
    if (const auto* refusal = std::get_if<std::string>(&chosen)) {
        // A device left unexamined may be the one meant.
        if (const auto unexamined = Unexamined(p, report)) {
            return *unexamined;
        }
        return Refuse(report, *refusal);
    }
    const std::size_t item = std::get<std::size_t>(chosen);
    // The bridge is copied out of the scan; the scan itself stays for the reattach wait after the
    // run.
    const app::ScannedBridge bridge = *scan.Listed()[item];
    // Readiness is checked afresh: the run's context takes these facts, not the scan's entry.
    const app::BridgeFacts facts = app::CheckReadiness(p, bridge.path);
    report.Data()["device"] = ListedDevice(scan, bridge, facts);
    const os::DevicePath path = bridge.path;
    // The enclosure check reads the device's settings, more than a scan reads: the
    // restore's authorisation is asked for before it.
    if (os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
        return ReportFailure(report, p, raised);
    }
    const app::RestoreCheck check = app::CheckRestore(
        p, path, facts.chip, backup,
        options.otherDevice ? app::OtherEnclosure::Replace : app::OtherEnclosure::Refuse);
    // A backup of another enclosure refused without --other-device fails with a hint to add it and
    // the check's own exit status. Other failures go through ReportFailure.
    if (!check.result) {
        if (check.otherEnclosure) {
            report.Fail(check.result,
                        "to write it all the same, putting that enclosure's "
                        "settings in place of this one's, add --other-device");
            return StatusOf(check.result);
        }
        return ReportFailure(report, p, check.result);
    }
    if (!options.yes) {
        // Without a terminal on standard input no question can be answered, so the command refuses
        // instead of taking consent for granted.
        if (!isatty(STDIN_FILENO)) {
            return Refuse(report, "not asking for confirmation without a terminal; add --yes");
        }
        if (!Confirmed(Question(bridge, backup, check))) {
            report.Out() << "Nothing was changed.\n";
            // A declined restore is a failure, with nothing written.
            report.Fail(os::Result::Failure("the restore was declined"));
            return ExitStatus::Failure;
        }
    }
    // The run and the chip's return, with their phases on standard error; the status
    // texts are the window's business.
    TerminalView view(report.Options().Progress(), isatty(STDERR_FILENO) != 0, StatusTexts::Left);
    app::FlashRunOutcome outcome;
    // ChangeFlash runs the restore and reports an interruption. One that came before the run began
    // leaves no outcome to report.
    const auto interrupted =
        ChangeFlash(session, [&] { outcome = RunRestore(p, facts, backup, options, view); });
    if (interrupted && !interrupted->begun) {
        return EndInterrupted(report, *interrupted);  // no run to report
    }
    const os::Result& restored = outcome.result;
    // The backup taken before writing is reported even after a failure or an interruption, since
    // it is the way back.
    if (const std::filesystem::path& before = outcome.backup; !before.empty()) {
        report.Data()["backupBefore"] = before.string();
        report.Wrote("backup", before);
    }
    if (interrupted) {
        // An interrupted run ends here, once its backup is noted and before any success or failure
        // text.
        return EndInterrupted(report, *interrupted);
    }
    if (!restored) {
        report.Out() << "The restore of " << path << " failed.\n";
        // Gets whether the flash changed and which backup was saved, so its text can match the
        // state the device was left in.
        ReportFlashAfterFailure(outcome.flashWritten, outcome.backup, path,
                                sessionOptions, report);
        return ReportFailure(report, p, restored);
    }
    report.Data()["restored"] = true;
    report.Data()["flashWritten"] = outcome.flashWritten;
    report.Out() << "The flash reads back equal to " << options.file << ".\n";
    // Reuses the scan from before the run, so the wait can tell a new node of the same chip from
    // those already there.
    ReportRestart(p, outcome, scan, view, vendorMode, report);
    return ExitStatus::Success;
}

}  // namespace

void AddBackupsCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command =
        app.add_subcommand("backups", "List the flash backups saved before each write, newest first");
    // Options are held in shared_ptr so that they outlive this function for the callback run
    // later. `options` is captured by reference and must outlive the parse.
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, false);
    auto prune = std::make_shared<PruneOptions>();
    AddPruneOptions(*command, *prune);
    OnRun(*command, "backups", output, exitStatus, [&options, prune](CommandReport& report) {
        return RunInSession(options, report, [&report, prune](Session& session) {
            // With the prune options given, the command prunes instead of listing.
            return prune->prune ? PruneBackups(session, *prune, report) : Backups(session, report);
        });
    });
}

void AddRestoreCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command = app.add_subcommand("restore", "Write a saved flash backup back to its bridge");
    auto restoreOptions = std::make_shared<RestoreOptions>();
    command
        ->add_option("FILE", restoreOptions->file,
                     "The backup's flash file (as `kxtfw backups` lists it)")
        ->required();
    AddDeviceOption(*command, restoreOptions->device,
                    "Which bridge to write (default: the only bridge found)");
    command->add_flag("-y,--yes", restoreOptions->yes, "Do not ask for confirmation");
    command->add_flag("--other-device", restoreOptions->otherDevice,
                      "Write a backup of another enclosure, putting its settings in place of "
                      "this one's");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, true);
    OnRun(*command, "restore", output, exitStatus,
          [&options, restoreOptions](CommandReport& report) {
              // [&] takes restoreOptions and report by reference from the outer lambda, which
              // stays alive while RunInSession runs.
              return RunInSession(options, report, [&](Session& session) {
                  return Restore(session, options, *restoreOptions, report);
              });
          });
}

}  // namespace kxt::cli
