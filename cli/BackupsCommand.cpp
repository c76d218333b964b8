#include "cli/BackupsCommand.h"

#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

#include "app/FlashRestore.h"
#include "app/TK71xFwTool.h"
#include "cli/Confirmation.h"
#include "cli/TerminalView.h"
#include "cli/WindowReport.h"
#include "device/ChipTable.h"

namespace kxt::cli {
namespace {

int Backups(Session& session) {
    const std::filesystem::path& folder = session.Platform().BackupFolder();
    std::vector<std::filesystem::path> unreadable;
    const std::vector<app::ListedBackup> backups = app::ListBackups(folder, unreadable);
    if (backups.empty()) {
        std::cout << "No backups in " << folder.string() << ".\n";
    }
    std::size_t chipWidth = 4;
    std::size_t deviceWidth = 6;
    for (const app::ListedBackup& backup : backups) {
        chipWidth = std::max(chipWidth, backup.record.chipName.size());
        deviceWidth = std::max(deviceWidth, backup.record.device.size());
    }
    if (!backups.empty()) {
        std::cout << std::left << std::setw(static_cast<int>(chipWidth)) << "CHIP"
                  << "  " << std::setw(static_cast<int>(deviceWidth)) << "DEVICE"
                  << "  " << std::setw(20) << "TIME"
                  << "  FILE\n";
    }
    for (const app::ListedBackup& backup : backups) {
        std::cout << std::left << std::setw(static_cast<int>(chipWidth)) << backup.record.chipName
                  << "  " << std::setw(static_cast<int>(deviceWidth)) << backup.record.device
                  << "  " << std::setw(20) << backup.record.time << "  " << backup.file.string()
                  << '\n';
    }
    for (const std::filesystem::path& file : unreadable) {
        std::cerr << "kxtfw: " << file.string() << ": its sidecar is missing or unreadable\n";
    }
    return 0;
}

struct RestoreOptions {
    std::string file;
    int device = 1;
    bool yes = false;
};

int ExitStatusOf(const os::Result& failure) {
    return failure.Kind() == os::FailureKind::Usage ? 2 : 1;
}

int Restore(Session& session, const RestoreOptions& options) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    // Every bridge that can be named is offered, updated or not.
    app::TK71xFwTool window(p, settings, nullptr, app::WindowMode::Engineering);
    if (window.ListedDevices() == 0) {
        std::cerr << "kxtfw: no bridge found to restore\n";
        PrintScanWarnings(window, p);
        return 1;
    }
    if (options.device < 1 || static_cast<std::size_t>(options.device) > window.ListedDevices()) {
        std::cerr << "kxtfw: --device must be between 1 and " << window.ListedDevices() << '\n';
        return 2;
    }
    window.DeviceList.index = options.device - 1;
    window.UpdateBtnCheck();
    if (os::Result fits = app::CheckBackupFits(options.file, window.ChipId()); !fits) {
        std::cerr << "kxtfw: " << fits.Reason() << '\n';
        return ExitStatusOf(fits);
    }
    const std::string name = window.DeviceList.items[static_cast<std::size_t>(options.device - 1)];
    if (const auto declined = AskToProceed(
            "Restore the flash of " + name + " from " + options.file + "?", options.yes)) {
        return *declined;
    }
    const os::Result restored =
        WithProgressOnTerminal(window, [&] { return window.RestoreBackup(options.file); });
    if (!restored) {
        std::cerr << "kxtfw: " << restored.Reason() << '\n';
        if (!window.LastBackup().empty()) {
            std::cerr << "kxtfw: the flash as it was before is saved in "
                      << window.LastBackup().string() << '\n';
        }
        return ExitStatusOf(restored);
    }
    std::cout << "The flash reads back equal to " << options.file << ".\n";
    if (device::ChipRowOf(window.ChipId()).resetsAfterUpdate) {
        std::cout << "The chip was reset and re-attaches by itself.\n";
    } else {
        std::cout << "Please power cycle the device.\n";
    }
    return 0;
}

}  // namespace

void AddBackupsCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command = app.add_subcommand(
        "backups", "List the flash backups saved before each write, newest first");
    command->callback([&options, &exitStatus] { RunInSession(options, exitStatus, Backups); });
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
                     "Which bridge, counting every bridge found from 1")
        ->capture_default_str();
    command->add_flag("-y,--yes", restoreOptions->yes, "Do not ask for confirmation");
    command->callback([&options, &exitStatus, restoreOptions] {
        RunInSession(options, exitStatus, [&restoreOptions](Session& session) {
            return Restore(session, *restoreOptions);
        });
    });
}

}  // namespace kxt::cli
