#include "cli/BackupsCommand.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/FlashRestore.h"
#include "app/TK71xFwTool.h"
#include "cli/Confirmation.h"
#include "cli/ListCommand.h"
#include "cli/NumberOption.h"
#include "cli/Reattach.h"
#include "cli/TerminalView.h"
#include "cli/WindowReport.h"
#include "device/ChipIdentification.h"
#include "device/ChipTable.h"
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

os::DevicePath Lower(os::DevicePath path) {
    std::ranges::transform(path, path.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path;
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
    for (const app::UnreadableBackup& entry : unreadable) {
        report.Warn(entry.file.string() + " is left out: " + entry.reason);
    }
    return ExitStatus::Success;
}

struct RestoreOptions {
    std::string file;
    int device = 0;  // as `kxtfw list` numbers the devices; 0: not given
    bool yes = false;
    bool otherDevice = false;
};

// The bridge restore writes: its item in the window's device list and its number
// in `kxtfw list`.
struct ChosenBridge {
    std::size_t item = 0;
    std::size_t number = 0;
};

std::optional<std::size_t> ItemOf(const app::TK71xFwTool& window, const os::DevicePath& path) {
    const auto& table = window.DeviceTable();
    const auto listed = table.begin() + static_cast<std::ptrdiff_t>(window.ListedDevices());
    const auto found = std::find_if(
        table.begin(), listed, [&path](const auto& entry) { return entry.path == Lower(path); });
    return found != listed ? std::optional(static_cast<std::size_t>(found - table.begin()))
                           : std::nullopt;
}

std::optional<std::size_t> NumberOf(const UsbStorageListing& listing, const os::DevicePath& path) {
    const auto found = std::ranges::find_if(
        listing.paths, [&path](const os::DevicePath& listed) { return Lower(listed) == path; });
    return found != listing.paths.end()
               ? std::optional(static_cast<std::size_t>(found - listing.paths.begin()) + 1)
               : std::nullopt;
}

std::string ChipNameAt(app::TK71xFwTool& window, const os::DevicePath& path) {
    return std::string(device::ChipRowOf(device::IdentifyChip(window.GetPlatform(), path)).name);
}

// "1 emu:a (KXT850 Series), 3 emu:b (KXT861/850 Series)": the bridges by their numbers.
std::string NumberedBridges(app::TK71xFwTool& window, const UsbStorageListing& listing) {
    std::string text;
    for (std::size_t item = 0; item < window.ListedDevices(); ++item) {
        const os::DevicePath& path = window.DeviceTable()[item].path;
        const auto number = NumberOf(listing, path);
        text += (text.empty() ? "" : ", ") + (number ? std::to_string(*number) + " " : "") + path +
                " (" + ChipNameAt(window, path) + ")";
    }
    return text;
}

// The bridge --device names, or the only one there is; a refusal says why none.
std::variant<ChosenBridge, std::string> ChooseBridge(app::TK71xFwTool& window,
                                                     const UsbStorageListing& listing, int device) {
    if (device == 0) {
        if (window.ListedDevices() > 1) {
            return std::to_string(window.ListedDevices()) +
                   " bridges found; name one with --device N, N as kxtfw list counts the "
                   "devices: " +
                   NumberedBridges(window, listing);
        }
        const auto number = NumberOf(listing, window.DeviceTable()[0].path);
        if (!number) {
            return "the bridge " + window.DeviceTable()[0].path + " has left the list of devices";
        }
        return ChosenBridge{0, *number};
    }
    const auto number = static_cast<std::size_t>(device);
    if (number > listing.paths.size()) {
        return "--device " + std::to_string(device) + ": only " +
               std::to_string(listing.paths.size()) +
               " USB storage device(s) found (see kxtfw list)";
    }
    const os::DevicePath& path = listing.paths[number - 1];
    const auto item = ItemOf(window, path);
    if (!item) {
        return "--device " + std::to_string(device) + ": " + path +
               " is not a bridge whose flash restore can write (" + ChipNameAt(window, path) +
               "); the bridges: " + NumberedBridges(window, listing);
    }
    return ChosenBridge{*item, number};
}

// The question names the backup by what was read: its time and the SHA-256 of the
// very bytes that will be written.
std::string Question(const app::TK71xFwTool& window, std::size_t item,
                     const app::LoadedBackup& backup, const app::RestoreCheck& check) {
    std::string question = "Restore the flash of " + window.DeviceList.items[item] + " (" +
                           window.DeviceTable()[item].path + ") from " + backup.file.string() +
                           ",\nsaved " + backup.record.time + ", SHA-256 " +
                           os::Sha256Hex(backup.flash) + "?";
    if (check.otherEnclosure) {
        question += "\nThe backup is of another enclosure (" + *check.otherEnclosure +
                    "): that enclosure's settings will replace this one's own.";
    }
    return question;
}

os::Result RunRestore(app::TK71xFwTool& window, const app::LoadedBackup& backup,
                      const RestoreOptions& options, const CommandReport& report) {
    TerminalView view(report.Options().Progress(), isatty(STDERR_FILENO) != 0);
    window.SetObserver(&view);
    os::Result restored =
        window.RestoreBackup(backup, options.otherDevice ? app::OtherEnclosure::Replace
                                                               : app::OtherEnclosure::Refuse);
    window.SetObserver(nullptr);
    return restored;
}

// A chip that resets itself comes back as after an update; the others need their
// power cycled.
void ReportRestart(app::TK71xFwTool& window, os::Platform& p, CommandReport& report) {
    if (!device::ChipRowOf(window.ChipId()).resetsAfterUpdate) {
        report.Out() << "Please power cycle the device.\n";
        return;
    }
    report.Out() << "The chip was reset; waiting for it to come back.\n";
    if (WaitForReattach(window, p, report)) {
        report.Out() << "The chip is back.\n";
    }
}

ExitStatus Restore(Session& session, const RestoreOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    // Every bridge that can be named is offered, updated or not.
    app::TK71xFwTool window(p, settings, nullptr, app::WindowMode::Restore);
    const UsbStorageListing listing = ListUsbStorage(p);
    report.Data()["file"] = options.file;
    report.Data()["device"] = nullptr;
    report.Data()["restored"] = false;
    report.Data()["backupBefore"] = nullptr;
    ReportScanWarnings(window, p, report);
    if (window.ListedDevices() == 0) {
        report.Fail(os::Result::Failure("no bridge found to restore"));
        return Unexamined(p, report).value_or(ExitStatus::NothingToDo);
    }
    const auto chosen = ChooseBridge(window, listing, options.device);
    if (const auto* refusal = std::get_if<std::string>(&chosen)) {
        // A device left unexamined may be the one meant.
        if (const auto unexamined = Unexamined(p, report)) {
            return *unexamined;
        }
        return Refuse(report, *refusal);
    }
    const auto [item, number] = std::get<ChosenBridge>(chosen);
    window.DeviceList.index = static_cast<int>(item);
    window.UpdateBtnCheck();
    report.Data()["device"] = ListedDevice(window, item);
    report.Data()["device"]["item"] = number;
    const os::DevicePath path = window.DeviceTable()[item].path;
    const app::LoadedBackup backup = app::LoadBackup(session.Reader(), options.file);
    const app::RestoreCheck check = app::CheckRestore(
        window.GetPlatform(), path, window.ChipId(), backup,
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
        if (!Confirmed(Question(window, item, backup, check))) {
            report.Out() << "Nothing was changed.\n";
            report.Fail(os::Result::Failure("the restore was declined"));
            return ExitStatus::Failure;
        }
    }
    if (os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
        return ReportFailure(report, p, raised);
    }
    os::Result restored;
    const auto interrupted =
        ChangeFlash(session, [&] { restored = RunRestore(window, backup, options, report); });
    if (!window.LastBackup().empty()) {
        report.Data()["backupBefore"] = window.LastBackup().string();
        report.Wrote("backup", window.LastBackup());
    }
    if (interrupted) {
        return EndInterrupted(report, *interrupted);
    }
    if (!restored) {
        return ReportFailure(report, p, restored);
    }
    report.Data()["restored"] = true;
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
    command
        ->add_option("--device", restoreOptions->device,
                     "Which bridge, as `kxtfw list` counts the devices from 1 (default: the "
                     "only bridge found)")
        ->transform(WholeNumber(1, std::numeric_limits<int>::max()))
        ->option_text("N");
    command->add_flag("-y,--yes", restoreOptions->yes, "Do not ask for confirmation");
    command->add_flag("--other-device", restoreOptions->otherDevice,
                      "Write a backup of another enclosure, putting its settings in place of "
                      "this one's");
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
