#include "cli/BackupsCommand.h"

#include <unistd.h>

#include <algorithm>
#include <iomanip>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/FlashRestore.h"
#include "app/TK71xFwTool.h"
#include "cli/Confirmation.h"
#include "cli/DeviceChoice.h"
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

nlohmann::ordered_json Listed(const app::ListedBackup& backup) {
    return {{"chip", backup.record.chipName},
            {"class", static_cast<unsigned>(device::ClassOf(backup.record.chip))},
            {"device", backup.record.device},
            {"time", backup.record.time},
            {"file", backup.file.string()},
            {"length", backup.record.length}};
}

ExitStatus Backups(Session& session, CommandReport& report) {
    const std::filesystem::path& folder = session.Platform().BackupFolder();
    std::vector<app::UnreadableBackup> unreadable;
    const std::vector<app::ListedBackup> backups =
        app::ListBackups(session.Reader(), folder, unreadable);
    report.Data()["folder"] = folder.string();
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    if (backups.empty()) {
        report.Out() << "No backups in " << folder.string() << ".\n";
    }
    // The sidecars' texts and the files' names as the terminal may show them.
    struct Row {
        std::string chip, device, time, file;
    };
    std::vector<Row> rows;
    std::size_t chipWidth = 4;
    std::size_t deviceWidth = 6;
    for (const app::ListedBackup& backup : backups) {
        rows.push_back({os::DisplayText(backup.record.chipName), os::DisplayText(backup.record.device),
                        os::DisplayText(backup.record.time), os::DisplayText(backup.file.string())});
        chipWidth = std::max(chipWidth, rows.back().chip.size());
        deviceWidth = std::max(deviceWidth, rows.back().device.size());
    }
    if (!backups.empty()) {
        report.Out() << std::left << std::setw(static_cast<int>(chipWidth)) << "CHIP" << "  "
                     << std::setw(static_cast<int>(deviceWidth)) << "DEVICE" << "  "
                     << std::setw(20) << "TIME" << "  FILE\n";
    }
    for (std::size_t i = 0; i < backups.size(); ++i) {
        const Row& row = rows[i];
        report.Out() << std::left << std::setw(static_cast<int>(chipWidth)) << row.chip << "  "
                     << std::setw(static_cast<int>(deviceWidth)) << row.device << "  "
                     << std::setw(20) << row.time << "  " << row.file << '\n';
        listed.push_back(Listed(backups[i]));
    }
    report.Data()["backups"] = std::move(listed);
    for (const app::UnreadableBackup& entry : unreadable) {
        report.Warn(entry.file.string() + " is left out: " + entry.reason);
    }
    return ExitStatus::Success;
}

struct RestoreOptions {
    std::string file;
    std::string device;  // as --device takes it; empty: the only bridge found
    bool yes = false;
    bool otherDevice = false;
};

// The item of the device list that --device names, or the only bridge there is; a
// refusal says why none.
std::variant<std::size_t, std::string> ChooseBridge(app::TK71xFwTool& window,
                                                    const std::string& given) {
    const app::ScanOutcome& scan = window.LastScan();
    const std::vector<const app::ScannedBridge*> listed = scan.Listed();
    if (given.empty()) {
        if (listed.size() > 1) {
            return std::to_string(listed.size()) +
                   " bridges found; name one with --device N, N as kxtfw list numbers the "
                   "devices: " +
                   NumberedBridges(scan);
        }
        return std::size_t{0};
    }
    const auto node = NamedNode(window.GetPlatform(), scan.interfaces, given);
    if (const auto* refusal = std::get_if<ChoiceRefusal>(&node)) {
        return refusal->text;
    }
    const os::DevicePath& path = std::get<os::DevicePath>(node);
    for (std::size_t item = 0; item < listed.size(); ++item) {
        if (SamePath(listed[item]->path, path)) return item;
    }
    return "--device " + given + ": " + path + " is not a bridge whose flash restore can write (" +
           std::string(device::ChipRowOf(device::IdentifyChip(window.GetPlatform(), path)).name) +
           "); the bridges: " + NumberedBridges(scan);
}

// The question names the backup by what was read: its time and the SHA-256 of the
// very bytes that will be written.
std::string Question(const app::ScannedBridge& bridge, const app::LoadedBackup& backup,
                     const app::RestoreCheck& check) {
    std::string question = "Restore the flash of " + os::DisplayText(app::ListItem(bridge)) +
                           " (" + os::DisplayText(bridge.path) + ") from " +
                           os::DisplayText(backup.file.string()) + ",\nsaved " +
                           os::DisplayText(backup.record.time) + ", SHA-256 " +
                           os::Sha256Hex(backup.flash) + "?";
    if (check.otherEnclosure) {
        question += "\nThe backup is of another enclosure (" +
                    os::DisplayText(*check.otherEnclosure) +
                    "): that enclosure's settings will replace this one's own.";
    }
    return question;
}

os::Result RunRestore(app::TK71xFwTool& window, const app::LoadedBackup& backup,
                      const RestoreOptions& options, const CommandReport& report) {
    TerminalView view(report.Options().Progress(), isatty(STDERR_FILENO) != 0);
    const AttachedView attached(window, view);
    return window.RestoreBackup(backup, options.otherDevice ? app::OtherEnclosure::Replace
                                                            : app::OtherEnclosure::Refuse);
}

// A chip that resets itself comes back as after an update; the others need their
// power cycled.
void ReportRestart(app::TK71xFwTool& window, os::Platform& p, CommandReport& report) {
    if (window.LastRun().after != app::AfterRun::Reset) {
        report.Out() << "Please power cycle the device.\n";
        return;
    }
    report.Out() << "The chip was reset; waiting for it to come back.\n";
    if (WaitForReattach(window, p, report)) {
        report.Out() << "The chip is back.\n";
    }
}

ExitStatus Restore(Session& session, const SessionOptions& sessionOptions,
                   const RestoreOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    report.Data()["file"] = options.file;
    report.Data()["device"] = nullptr;
    report.Data()["restored"] = false;
    report.Data()["backupBefore"] = nullptr;
    report.Data()["flashWritten"] = false;
    // The file first: a file that cannot be used is the answer, whatever is plugged in.
    const app::LoadedBackup backup = app::LoadBackup(session.Reader(), options.file);
    if (!backup.result) {
        return ReportFailure(report, p, backup.result);
    }
    app::ProcessSettings settings;
    // Every bridge that can be named is offered, updated or not.
    app::TK71xFwTool window(p, settings, nullptr, app::WindowMode::Restore);
    ReportScanWarnings(window.LastScan(), p, report);
    if (window.LastScan().Listed().empty()) {
        report.Fail(os::Result::Failure("no bridge found to restore"));
        return Unexamined(p, report).value_or(ExitStatus::NothingToDo);
    }
    const auto chosen = ChooseBridge(window, options.device);
    if (const auto* refusal = std::get_if<std::string>(&chosen)) {
        // A device left unexamined may be the one meant.
        if (const auto unexamined = Unexamined(p, report)) {
            return *unexamined;
        }
        return Refuse(report, *refusal);
    }
    const std::size_t item = std::get<std::size_t>(chosen);
    const app::ScannedBridge bridge = *window.LastScan().Listed()[item];
    const app::BridgeFacts facts = window.SelectBridge(item);
    report.Data()["device"] = ListedDevice(window.LastScan(), bridge, facts);
    const os::DevicePath path = bridge.path;
    // The enclosure check reads the device's settings, more than a scan reads: the
    // restore's authorisation is asked for before it.
    if (os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
        return ReportFailure(report, p, raised);
    }
    const app::RestoreCheck check = app::CheckRestore(
        window.GetPlatform(), path, facts.chip, backup,
        options.otherDevice ? app::OtherEnclosure::Replace : app::OtherEnclosure::Refuse);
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
        if (!isatty(STDIN_FILENO)) {
            return Refuse(report, "not asking for confirmation without a terminal; add --yes");
        }
        if (!Confirmed(Question(bridge, backup, check))) {
            report.Out() << "Nothing was changed.\n";
            report.Fail(os::Result::Failure("the restore was declined"));
            return ExitStatus::Failure;
        }
    }
    os::Result restored;
    const auto interrupted =
        ChangeFlash(session, [&] { restored = RunRestore(window, backup, options, report); });
    if (const std::filesystem::path& before = window.LastRun().backup; !before.empty()) {
        report.Data()["backupBefore"] = before.string();
        report.Wrote("backup", before);
    }
    if (interrupted) {
        return EndInterrupted(report, *interrupted);
    }
    if (!restored) {
        report.Out() << "The restore of " << path << " failed.\n";
        ReportFlashAfterFailure(window.LastRun().flashWritten, window.LastRun().backup, path,
                                sessionOptions, report);
        return ReportFailure(report, p, restored);
    }
    report.Data()["restored"] = true;
    report.Data()["flashWritten"] = window.LastRun().flashWritten;
    report.Out() << "The flash reads back equal to " << options.file << ".\n";
    ReportRestart(window, p, report);
    return ExitStatus::Success;
}

}  // namespace

void AddBackupsCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command =
        app.add_subcommand("backups", "List the flash backups saved before each write, newest first");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, false);
    OnRun(*command, "backups", output, exitStatus, [&options](CommandReport& report) {
        return RunInSession(options, report,
                            [&report](Session& session) { return Backups(session, report); });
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
              return RunInSession(options, report, [&](Session& session) {
                  return Restore(session, options, *restoreOptions, report);
              });
          });
}

}  // namespace kxt::cli
