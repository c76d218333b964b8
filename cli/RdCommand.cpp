#include "cli/RdCommand.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/TK71xFwTool.h"
#include "device/ChipTable.h"

namespace kxt::cli {
namespace {

enum class RdAction { Update, Erase, Backup };

constexpr int kNotChosen = -1;

// What the user asked for; every value goes into the engineering panel the way a
// user sets it in the window.
struct RdOptions {
    std::string device;
    std::string firmwareFile;
    int firmwareSize = kNotChosen;  // item of the firmware-size list
    int pageSize = kNotChosen;      // item of the transfer-page-size list
    std::string backupFile;
    bool a1Chip = false;
    int parallelFlash = kNotChosen;  // item of the parallel-flash list
};

// The items of the engineering panel's lists.
const std::map<std::string, int> kFirmwareSizes{{"32KB", 0},  {"64KB", 1},  {"128KB", 2},
                                                {"256KB", 3}, {"512KB", 4}, {"1MB", 5}};
const std::map<std::string, int> kPageSizes{{"32KB", 0}, {"16KB", 1}, {"8KB", 2}, {"4KB", 3},
                                            {"2KB", 4}};
const std::map<std::string, int> kParallelFlashParts{{"atmel", 0}, {"pmc", 1}, {"sst", 2}};

// A refusal before "Run": the user asked for something the window does not offer.
struct Refusal {
    std::string reason;
};

std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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

std::optional<Refusal> Unoffered(const char* option, const char* control) {
    return Refusal{std::string(option) + ": the window does not offer " + control + " now"};
}

// Checks one of the two boxes, as a click does; refused where "Run" would not
// read it for the chip.
std::optional<Refusal> Choose(app::TK71xFwTool& window, app::CheckBox& box, const char* what) {
    if (!window.RunReads(box)) {
        return Refusal{std::string(device::ChipRowOf(window.ChipId()).name) + ": \"Run\" " +
                       (device::ChipRowOf(window.ChipId()).run == device::RunPath::NvramFamily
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
    if (rd.parallelFlash != kNotChosen) {
        if (!window.FlashTypeList.shown) return Unoffered("--parallel-flash", "the parallel-flash list");
        window.FlashTypeList.index = rd.parallelFlash;
        window.UpdateBtnCheck();  // the list's change handler
    }
    if (rd.a1Chip) {
        if (!window.A1ChipCheck.shown || !window.A1ChipCheck.enabled) return Unoffered("--a1-chip", "\"A1 Chip\"");
        window.A1ChipCheck.checked = true;
    }
    if (rd.pageSize != kNotChosen) {
        window.FwPgSizeCheck.index = rd.pageSize;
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
    if (rd.firmwareSize != kNotChosen) {
        if (!window.FwSizeCheck.shown || !window.FwSizeCheck.enabled) {
            return Unoffered("--firmware-size", "the firmware-size list (a KX40719 erase or backup only)");
        }
        window.FwSizeCheck.index = rd.firmwareSize;
        window.FwSizeCheckChange();
    }
    if (!rd.backupFile.empty()) {
        window.BackupFileEdit.text = rd.backupFile;
    }
    if (!window.UpdateBtn.enabled) {
        return Refusal{"\"Run\" is not enabled: load a firmware file that fits the chip (--firmware-file)"};
    }
    return std::nullopt;
}

int Run(Session& session, RdAction action, const RdOptions& rd) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    app::TK71xFwTool window(p, settings, nullptr, app::WindowMode::Engineering);
    window.RdCheckBox.checked = true;
    window.RdCheckBoxClick();
    if (const auto refused = SetUpPanel(window, session.Ui(), action, rd)) {
        std::cerr << "kxtfw: " << refused->reason << '\n';
        return 2;
    }
    const os::Result outcome = window.UpdateBtnClick();
    const os::DevicePath& path = window.DeviceTable()[static_cast<std::size_t>(window.DeviceList.index)].path;
    const std::string status = WithoutLineEnds(window.StatusEdit.text);
    std::cout << path << ": " << window.ChipLabelEdit.text << ": "
              << (!status.empty() ? status : outcome ? "done" : "failed") << '\n';
    if (outcome) {
        return 0;
    }
    // What a user can do about it the window has shown in its message box.
    std::cerr << "kxtfw: " << path << ": " << outcome.Reason() << '\n';
    return outcome.Kind() == os::FailureKind::Usage ? 2 : 1;
}

void AddAction(CLI::App& rd, const char* name, const char* description, RdAction action,
               const SessionOptions& options, std::shared_ptr<RdOptions> rdOptions,
               int& exitStatus) {
    auto* command = rd.add_subcommand(name, description);
    command->fallthrough();
    command->callback([&options, &exitStatus, action, rdOptions] {
        RunInSession(options, exitStatus,
                     [action, &rdOptions](Session& session) { return Run(session, action, *rdOptions); });
    });
}

}  // namespace

void AddRdCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* rd = app.add_subcommand(
        "rd", "Engineering functions of the older bridges: update, erase or back up the flash");
    rd->require_subcommand(1);
    auto rdOptions = std::make_shared<RdOptions>();
    rd->add_option("--device", rdOptions->device,
                   "Device node (default: the first bridge the engineering panel lists)");
    rd->add_option("--firmware-file", rdOptions->firmwareFile,
                   "The file \"Load File\" takes; \"Run\" of an update is enabled by it");
    rd->add_option("--firmware-size", rdOptions->firmwareSize,
                   "KX40719 erase or backup: bytes of external flash, 32KB 64KB 128KB 256KB 512KB 1MB")
        ->transform(CLI::CheckedTransformer(kFirmwareSizes, CLI::ignore_case));
    rd->add_option("--page-size", rdOptions->pageSize,
                   "Transfer page of the external-flash paths: 32KB 16KB 8KB 4KB 2KB (default 16KB)")
        ->transform(CLI::CheckedTransformer(kPageSizes, CLI::ignore_case));
    rd->add_option("--backup-file", rdOptions->backupFile,
                   "Backup file (default: oldflash.bak in the current directory)");
    rd->add_flag("--a1-chip", rdOptions->a1Chip,
                 "Internal-ROM chips: an A1 chip, sent no switch to its internal ROM");
    rd->add_option("--parallel-flash", rdOptions->parallelFlash,
                   "Internal-ROM chips: the parallel flash part, atmel (ATMELAT 49BV512, the "
                   "default), pmc (PMC OM39LV512) or sst (SST SST39LF512)")
        ->transform(CLI::CheckedTransformer(kParallelFlashParts, CLI::ignore_case));
    AddAction(*rd, "update", "Program the embedded image for the chip", RdAction::Update, options,
              rdOptions, exitStatus);
    AddAction(*rd, "erase", "Erase the flash only", RdAction::Erase, options, rdOptions,
              exitStatus);
    AddAction(*rd, "backup", "Save the flash to the backup file", RdAction::Backup, options,
              rdOptions, exitStatus);
}

}  // namespace kxt::cli
