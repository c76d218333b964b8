#include "cli/BackupsCommand.h"

#include <unistd.h>

#include <iomanip>
#include <limits>
#include <memory>
#include <string>

#include "app/FlashRestore.h"
#include "app/TK71xFwTool.h"
#include "cli/Confirmation.h"
#include "cli/NumberOption.h"
#include "cli/TerminalView.h"
#include "cli/WindowReport.h"
#include "device/ChipTable.h"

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
    std::vector<std::filesystem::path> unreadable;
    const std::vector<app::ListedBackup> backups = app::ListBackups(folder, unreadable);
    report.Data()["folder"] = folder.string();
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    if (backups.empty()) {
        report.Out() << "No backups in " << folder.string() << ".\n";
    }
    std::size_t chipWidth = 4;
    std::size_t deviceWidth = 6;
    for (const app::ListedBackup& backup : backups) {
        chipWidth = std::max(chipWidth, backup.record.chipName.size());
        deviceWidth = std::max(deviceWidth, backup.record.device.size());
    }
    if (!backups.empty()) {
        report.Out() << std::left << std::setw(static_cast<int>(chipWidth)) << "CHIP" << "  "
                     << std::setw(static_cast<int>(deviceWidth)) << "DEVICE" << "  "
                     << std::setw(20) << "TIME" << "  FILE\n";
    }
    for (const app::ListedBackup& backup : backups) {
        report.Out() << std::left << std::setw(static_cast<int>(chipWidth)) << backup.record.chipName
                     << "  " << std::setw(static_cast<int>(deviceWidth)) << backup.record.device
                     << "  " << std::setw(20) << backup.record.time << "  " << backup.file.string()
                     << '\n';
        listed.push_back(Listed(backup));
    }
    report.Data()["backups"] = std::move(listed);
    for (const std::filesystem::path& file : unreadable) {
        report.Warn(file.string() + ": its sidecar is missing or unreadable");
    }
    return ExitStatus::Success;
}

struct RestoreOptions {
    std::string file;
    int device = 1;
    bool yes = false;
};

os::Result RunRestore(app::TK71xFwTool& window, const std::string& file,
                      const CommandReport& report) {
    TerminalView view(report.Options().Progress(), isatty(STDERR_FILENO) != 0);
    window.SetObserver(&view);
    os::Result restored = window.RestoreBackup(file);
    window.SetObserver(nullptr);
    return restored;
}

ExitStatus Restore(Session& session, const RestoreOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    // Every bridge that can be named is offered, updated or not.
    app::TK71xFwTool window(p, settings, nullptr, app::WindowMode::Engineering);
    report.Data()["file"] = options.file;
    report.Data()["device"] = nullptr;
    report.Data()["restored"] = false;
    report.Data()["backupBefore"] = nullptr;
    ReportScanWarnings(window, p, report);
    if (window.ListedDevices() == 0) {
        report.Fail(os::Result::Failure("no bridge found to restore"));
        return Unexamined(p, report).value_or(ExitStatus::NothingToDo);
    }
    if (static_cast<std::size_t>(options.device) > window.ListedDevices()) {
        return Refuse(report, "--device " + std::to_string(options.device) + ": only " +
                                  std::to_string(window.ListedDevices()) + " bridge(s) found");
    }
    const auto item = static_cast<std::size_t>(options.device - 1);
    window.DeviceList.index = static_cast<int>(item);
    window.UpdateBtnCheck();
    report.Data()["device"] = ListedDevice(window, item);
    if (os::Result fits = app::CheckBackupFits(options.file, window.ChipId()); !fits) {
        return ReportFailure(report, p, fits);
    }
    if (!options.yes) {
        if (!isatty(STDIN_FILENO)) {
            return Refuse(report, "not asking for confirmation without a terminal; add --yes");
        }
        if (!Confirmed("Restore the flash of " + window.DeviceList.items[item] + " from " +
                       options.file + "?")) {
            report.Out() << "Nothing was changed.\n";
            report.Fail(os::Result::Failure("the restore was declined"));
            return ExitStatus::Failure;
        }
    }
    const os::Result restored = RunRestore(window, options.file, report);
    if (!window.LastBackup().empty()) {
        report.Data()["backupBefore"] = window.LastBackup().string();
        report.Wrote("backup", window.LastBackup());
    }
    if (!restored) {
        return ReportFailure(report, p, restored);
    }
    report.Data()["restored"] = true;
    report.Out() << "The flash reads back equal to " << options.file << ".\n";
    report.Out() << (device::ChipRowOf(window.ChipId()).resetsAfterUpdate
                         ? "The chip was reset and re-attaches by itself.\n"
                         : "Please power cycle the device.\n");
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
    command
        ->add_option("--device", restoreOptions->device,
                     "Which bridge, counting every bridge found from 1 (default 1)")
        ->transform(WholeNumber(1, std::numeric_limits<int>::max()))
        ->option_text("N");
    command->add_flag("-y,--yes", restoreOptions->yes, "Do not ask for confirmation");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, true);
    OnRun(*command, "restore", output, exitStatus,
          [&options, restoreOptions](CommandReport& report) {
              return RunInSession(options, report, [&](Session& session) {
                  return Restore(session, *restoreOptions, report);
              });
          });
}

}  // namespace kxt::cli
