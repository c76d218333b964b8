#include "cli/RdCommand.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/OlderPathTexts.h"
#include "app/TK71xFwTool.h"
#include "cli/Confirmation.h"
#include "cli/TerminalView.h"
#include "cli/WindowReport.h"
#include "device/ChipTable.h"
#include "device/FlashKindTable.h"

namespace kxt::cli {
namespace {

enum class RdAction { Update, Erase, Backup };

constexpr const char* ActionName(RdAction action) {
    switch (action) {
        case RdAction::Update:
            return "update";
        case RdAction::Erase:
            return "erase";
        case RdAction::Backup:
            return "backup";
    }
    return "";
}

// What the user asked for; every value goes into the engineering panel the way a
// user sets it in the window.
struct RdOptions {
    std::string device;
    std::string firmwareFile;
    std::string firmwareSize;  // a name of the firmware-size list
    std::string pageSize;      // a name of the transfer-page-size list
    std::string backupFile;
    bool a1Chip = false;
    std::string parallelFlash;  // a name of the parallel-flash list
    bool yes = false;           // update and erase: do not ask
};

std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The items of the engineering panel's lists, by the names the command line takes,
// in the order of the lists.
using Choices = std::vector<std::string>;
const Choices kFirmwareSizes{"32KB", "64KB", "128KB", "256KB", "512KB", "1MB"};
const Choices kPageSizes{"32KB", "16KB", "8KB", "4KB", "2KB"};
const Choices kParallelFlashParts{"atmel", "pmc", "sst"};

// The list item of a chosen name (checked against the list by the parser).
int ItemOf(const Choices& choices, const std::string& name) {
    const auto found = std::ranges::find_if(
        choices, [&name](const std::string& choice) { return Lower(choice) == Lower(name); });
    return static_cast<int>(found - choices.begin());
}

std::string Joined(const Choices& choices) {
    std::string text;
    for (const std::string& choice : choices) text += (text.empty() ? "" : ", ") + choice;
    return text;
}

// A refusal before "Run": the user asked for something the window does not offer.
struct Refusal {
    std::string reason;
};

std::string WithoutLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

// The device in the panel's device list, as a user picks it; the first listed
// bridge when none is named.
std::optional<Refusal> SelectDevice(app::TK71xFwTool& window, const std::string& device) {
    if (window.ListedDevices() == 0) {
        return Refusal{"no bridge found that the engineering panel lists"};
    }
    std::size_t item = 0;
    if (!device.empty()) {
        const auto& table = window.DeviceTable();
        const auto listed = table.begin() + static_cast<std::ptrdiff_t>(window.ListedDevices());
        const auto found = std::find_if(table.begin(), listed, [&device](const auto& entry) {
            return entry.path == Lower(device);
        });
        if (found == listed) {
            return Refusal{device + " is not among the bridges the engineering panel lists"};
        }
        item = static_cast<std::size_t>(found - table.begin());
    }
    window.DeviceList.index = static_cast<int>(item);
    window.UpdateBtnCheck();
    return std::nullopt;
}

const os::DevicePath& SelectedPath(const app::TK71xFwTool& window) {
    return window.DeviceTable()[static_cast<std::size_t>(window.DeviceList.index)].path;
}

std::optional<Refusal> Unoffered(const char* option, const char* control) {
    return Refusal{std::string(option) + ": the window does not offer " + control + " now"};
}

// Checks one of the two boxes, as a click does; refused where "Run" would not
// read it for the chip.
std::optional<Refusal> Choose(app::TK71xFwTool& window, app::CheckBox& box, const char* what) {
    if (!window.RunReads(box)) {
        return Refusal{std::string(device::ChipRowOf(window.ChipId()).name) + ": \"Run\" " +
                       (device::FlashKindRowOf(device::ChipRowOf(window.ChipId()).flash).settingsInFlash
                            ? "always updates a chip of the NVRAM family, keeping its settings"
                            : "has no path for this chip") +
                       "; " + what + " is not offered for it"};
    }
    box.checked = true;
    window.EraseOnlyCheckClick(box);
    return std::nullopt;
}

// The panel as the user leaves it before "Run", in the order of the window.
std::optional<Refusal> SetUpPanel(app::TK71xFwTool& window, ConsoleUi& ui, RdAction action,
                                  const RdOptions& rd) {
    if (auto refused = SelectDevice(window, rd.device)) return refused;
    if (!rd.parallelFlash.empty()) {
        if (!window.FlashTypeList.shown) return Unoffered("--parallel-flash", "the parallel-flash list");
        window.FlashTypeList.index = ItemOf(kParallelFlashParts, rd.parallelFlash);
        window.UpdateBtnCheck();  // the list's change handler
    }
    if (rd.a1Chip) {
        if (!window.A1ChipCheck.shown || !window.A1ChipCheck.enabled) return Unoffered("--a1-chip", "\"A1 Chip\"");
        window.A1ChipCheck.checked = true;
    }
    if (!rd.pageSize.empty()) {
        window.FwPgSizeCheck.index = ItemOf(kPageSizes, rd.pageSize);
        window.FwPgSizeCheckChange();
    }
    if (!rd.firmwareFile.empty()) {
        ui.chosenFile = rd.firmwareFile;
        window.LoadBtnClick();
    }
    if (action == RdAction::Erase) {
        if (auto refused = Choose(window, window.EraseOnlyCheck, "erase-only")) return refused;
    }
    if (action == RdAction::Backup) {
        if (auto refused = Choose(window, window.BackupFWCheckBox, "backup")) return refused;
    }
    if (!rd.firmwareSize.empty()) {
        if (!window.FwSizeCheck.shown || !window.FwSizeCheck.enabled) {
            return Unoffered("--firmware-size", "the firmware-size list (a KX40719 erase or backup only)");
        }
        window.FwSizeCheck.index = ItemOf(kFirmwareSizes, rd.firmwareSize);
        window.FwSizeCheckChange();
    }
    if (!rd.backupFile.empty()) {
        // Whatever the paths write beside it is then named by its real path too.
        window.BackupFileEdit.text = AbsolutePath(rd.backupFile).string();
    }
    if (!window.UpdateBtn.enabled) {
        return Refusal{"\"Run\" is not enabled: load a firmware file that fits the chip (--firmware-file)"};
    }
    return std::nullopt;
}

// What "Run" is about to do to the flash, asked before it starts; nothing for a
// backup, which only reads.
std::optional<ExitStatus> AskBeforeRun(const app::TK71xFwTool& window, RdAction action,
                                       const RdOptions& rd, CommandReport& report) {
    if (action == RdAction::Backup) {
        return std::nullopt;
    }
    const std::string device = SelectedPath(window) + " (" + window.ChipLabelEdit.text + ")";
    const std::string question = action == RdAction::Erase
                                     ? "Erase the flash of " + device + "?"
                                     : "Update the firmware of " + device + "?";
    return WithoutConsent(report, rd.yes, question, ActionName(action));
}

// The panel's "Run", with what the status field says on the way.
os::Result ClickRun(app::TK71xFwTool& window, const CommandReport& report) {
    TerminalView view(report.Options().Progress(), false);
    const AttachedView attached(window, view);
    return window.UpdateBtnClick();
}

ExitStatus Run(Session& session, RdAction action, const RdOptions& rd, CommandReport& report) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    app::TK71xFwTool window(p, settings, nullptr, app::WindowMode::Engineering);
    window.RdCheckBox.checked = true;
    window.RdCheckBoxClick();
    report.Data()["action"] = ActionName(action);
    report.Data()["device"] = nullptr;
    report.Data()["chip"] = nullptr;
    report.Data()["statusText"] = nullptr;
    if (const auto refused = SetUpPanel(window, session.Ui(), action, rd)) {
        return Refuse(report, refused->reason);
    }
    if (const auto refused = AskBeforeRun(window, action, rd, report)) {
        return *refused;
    }
    os::Result outcome;
    std::optional<os::Interruption> interrupted;
    if (action == RdAction::Backup) {
        outcome = ClickRun(window, report);  // only reads the flash
    } else {
        if (os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
            return ReportFailure(report, p, raised);
        }
        interrupted = ChangeFlash(session, [&] { outcome = ClickRun(window, report); });
    }
    ReportBackup(window, report);
    const os::DevicePath& path = SelectedPath(window);
    const std::string status = WithoutLineEnds(window.StatusEdit.text);
    report.Out() << path << ": " << window.ChipLabelEdit.text << ": "
                 << (!status.empty() ? status
                     : outcome       ? "done"
                                     : "failed")
                 << '\n';
    report.Data()["device"] = path;
    report.Data()["chip"] = window.ChipLabelEdit.text;
    report.Data()["statusText"] = status;
    if (interrupted) {
        return EndInterrupted(report, *interrupted);
    }
    if (!outcome) {
        return ReportFailure(report, p, os::Result(outcome).Within(path));
    }
    if (action == RdAction::Backup) {
        report.Wrote("backup", window.BackupFileEdit.text.empty()
                                   ? std::string(app::texts::kDefaultBackupFile)
                                   : window.BackupFileEdit.text);
    }
    return ExitStatus::Success;
}

void AddAction(CLI::App& rd, const char* name, const char* description, RdAction action,
               const SessionOptions& options, std::shared_ptr<RdOptions> rdOptions,
               std::shared_ptr<OutputOptions> output, int& exitStatus) {
    auto* command = rd.add_subcommand(name, description);
    command->fallthrough();
    if (action != RdAction::Backup) {
        command->add_flag("-y,--yes", rdOptions->yes, "Do not ask for confirmation");
    }
    OnRun(*command, "rd", output, exitStatus, [&options, action, rdOptions](CommandReport& report) {
        return RunInSession(options, report, [&](Session& session) {
            return Run(session, action, *rdOptions, report);
        });
    });
}

// An option that takes one name of a list, shown as NAME in the help.
CLI::Option* AddChoice(CLI::App& command, const char* name, std::string& value,
                       const Choices& choices, const char* metavariable,
                       const std::string& description) {
    return command
        .add_option(name, value, description + " (" + metavariable + ": " + Joined(choices) + ")")
        ->check(CLI::IsMember(choices, CLI::ignore_case))
        ->option_text(metavariable);
}

}  // namespace

void AddRdCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* rd = app.add_subcommand(
        "rd", "Engineering functions of the older bridges: update, erase or back up the flash");
    rd->require_subcommand(1);
    auto rdOptions = std::make_shared<RdOptions>();
    rd->add_option("--device", rdOptions->device,
                   "Device node (default: the first bridge the engineering panel lists)")
        ->option_text("DEVICE");
    rd->add_option("--firmware-file", rdOptions->firmwareFile,
                   "The file \"Load File\" takes; \"Run\" of an update is enabled by it")
        ->option_text("FILE");
    AddChoice(*rd, "--firmware-size", rdOptions->firmwareSize, kFirmwareSizes, "SIZE",
              "KX40719 erase or backup: bytes of external flash");
    AddChoice(*rd, "--page-size", rdOptions->pageSize, kPageSizes, "SIZE",
              "Transfer page of the external-flash paths, default 16KB");
    rd->add_option("--backup-file", rdOptions->backupFile,
                   "Backup file (default: oldflash.bak in the current directory)")
        ->option_text("FILE");
    rd->add_flag("--a1-chip", rdOptions->a1Chip,
                 "Internal-ROM chips: an A1 chip, sent no switch to its internal ROM");
    AddChoice(*rd, "--parallel-flash", rdOptions->parallelFlash, kParallelFlashParts, "PART",
              "Internal-ROM chips: the parallel flash part, ATMELAT 49BV512 (the default), "
              "PMC OM39LV512 or SST SST39LF512");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*rd, *output, true);
    AddAction(*rd, "update", "Program the embedded image for the chip", RdAction::Update, options,
              rdOptions, output, exitStatus);
    AddAction(*rd, "erase", "Erase the flash only", RdAction::Erase, options, rdOptions, output,
              exitStatus);
    AddAction(*rd, "backup", "Save the flash to the backup file", RdAction::Backup, options,
              rdOptions, output, exitStatus);
}

}  // namespace kxt::cli
