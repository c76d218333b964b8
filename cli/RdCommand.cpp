/*
 * Implements `rd update|erase|backup` by replaying the engineering panel. Command-line names
 * become panel list items, and a scan finds the bridges the panel would list. The panel's own
 * checks turn the choices into run options or a refusal, and the panel's "Run" is driven with a
 * terminal view. One RdOptions, held through a shared_ptr, serves all three subcommands; the
 * parser fills it before any callback runs. Each run starts the report's action, device, chip,
 * statusText and flashWritten as null or false, so every key exists even when the run is refused
 * early. Update and erase ask for consent and run inside ChangeFlash; backup only raises rights
 * and reads.
 */
#include "cli/RdCommand.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/services/BridgeRun.h"
#include "app/services/EngineeringChoices.h"
#include "app/services/RunNotices.h"
#include "app/services/RunServices.h"
#include "app/services/ScanService.h"
#include "cli/Confirmation.h"
#include "cli/DeviceChoice.h"
#include "cli/RunAftermath.h"
#include "cli/TerminalView.h"
#include "cli/ScanReport.h"
#include "device/ChipTable.h"
#include "device/FlashKindTable.h"

namespace kxt::cli {
namespace {

using RdAction = app::PanelAction;

// Gives both the subcommand name and the JSON "action" value; the empty string after the switch
// covers only values outside the enumeration.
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

// What the user asked for; every value is checked against what the engineering
// panel offers, the way a user could set it in the window.
struct RdOptions {
    // Empty means the first bridge the engineering panel lists.
    std::string device;
    std::string firmwareFile;
    std::string firmwareSize;  // a name of the firmware-size list
    std::string pageSize;      // a name of the transfer-page-size list
    // Empty keeps the panel's default; otherwise PanelChoicesOf makes it absolute.
    std::string backupFile;
    bool a1Chip = false;
    std::string parallelFlash;  // a name of the parallel-flash list
    bool yes = false;           // update and erase: do not ask
};

// Converts through unsigned char because passing a negative char to std::tolower is undefined.
std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The items of the engineering panel's lists, by the names the command line takes,
// in the order of the lists.
using Choices = std::vector<std::string>;
// The order matters: a name's index in its vector is the panel's list item. Example: --page-size
// 8kb gives item 2.
const Choices kFirmwareSizes{"32KB", "64KB", "128KB", "256KB", "512KB", "1MB"};
const Choices kPageSizes{"32KB", "16KB", "8KB", "4KB", "2KB"};
const Choices kParallelFlashParts{"atmel", "pmc", "sst"};

// Example: kParallelFlashParts gives "atmel, pmc, sst".
std::string Joined(const Choices& choices) {
    std::string text;
    for (const std::string& choice : choices) text += (text.empty() ? "" : ", ") + choice;
    return text;
}

// The list item of a chosen name (checked against the list by the parser); none
// when no name was given.
std::optional<int> ItemOf(const Choices& choices, const std::string& name) {
    // An empty name means the option was not given, and the panel keeps its own selection.
    if (name.empty()) return std::nullopt;
    const auto found = std::ranges::find_if(
        choices, [&name](const std::string& choice) { return Lower(choice) == Lower(name); });
    // This relies on the parser's case-insensitive IsMember check to guarantee a match. Example:
    // "512kb" against kFirmwareSizes gives 4.
    return static_cast<int>(found - choices.begin());
}

// Maps RdOptions onto the panel's choices. The device is left empty here; Run fills it once the
// --device value has been resolved.
app::PanelChoices PanelChoicesOf(RdAction action, const RdOptions& rd) {
    app::PanelChoices choices;
    choices.action = action;
    choices.firmwareFile = rd.firmwareFile;
    choices.firmwareSize = ItemOf(kFirmwareSizes, rd.firmwareSize);
    choices.pageSize = ItemOf(kPageSizes, rd.pageSize);
    choices.parallelFlash = ItemOf(kParallelFlashParts, rd.parallelFlash);
    choices.a1Chip = rd.a1Chip;
    // Whatever the paths write beside it is then named by its real path too.
    if (!rd.backupFile.empty()) choices.backupFile = AbsolutePath(rd.backupFile);
    return choices;
}

// Example: ("--a1-chip", "\"A1 Chip\"") gives: --a1-chip: the window does not offer "A1 Chip" now.
std::string Unoffered(const char* option, const char* control) {
    return std::string(option) + ": the window does not offer " + control + " now";
}

// The chip's flash kind picks the wording: where settings live in flash, "Run" only updates;
// otherwise "Run" has no path for the chip.
std::string BoxRefusal(const app::BridgeFacts& facts, const char* what) {
    const bool settingsInFlash =
        device::FlashKindRowOf(device::ChipRowOf(facts.chip).flash).settingsInFlash;
    return facts.chipName + ": \"Run\" " +
           (settingsInFlash ? "always updates a chip of the NVRAM family, keeping its settings"
                            : "has no path for this chip") +
           "; " + what + " is not offered for it";
}

// Turns a panel refusal into the text Refuse reports. Only the two box cases read `facts`.
// NoBridge and NotListed are worded without them, since SetUpPanel leaves facts empty when no
// bridge was chosen.
std::string Worded(app::PanelRefusal refusal, const app::PanelChoices& choices,
                   const app::BridgeFacts& facts) {
    using enum app::PanelRefusal;
    switch (refusal) {
        case NoBridge: return "no bridge found that the engineering panel lists";
        case NotListed: return choices.device + " is not among the bridges the engineering panel lists";
        case ParallelFlashList: return Unoffered("--parallel-flash", "the parallel-flash list");
        case A1Chip: return Unoffered("--a1-chip", "\"A1 Chip\"");
        case EraseOnlyBox: return BoxRefusal(facts, "erase-only");
        case BackupBox: return BoxRefusal(facts, "backup");
        case FirmwareSizeList:
            return Unoffered("--firmware-size",
                             "the firmware-size list (a KX40719 erase or backup only)");
        case RunNotEnabled:
            return "\"Run\" is not enabled: load a firmware file that fits the chip (--firmware-file)";
    }
    return {};
}

// What "Run" is about to do to the flash, asked before it starts; nothing for a
// backup, which only reads.
std::optional<ExitStatus> AskBeforeRun(const app::BridgeFacts& facts, RdAction action,
                                       const RdOptions& rd, CommandReport& report) {
    // A returned status ends the run with it; nullopt lets the run go on, which is always the case
    // for a backup.
    if (action == RdAction::Backup) {
        return std::nullopt;
    }
    const std::string device = facts.path + " (" + facts.chipName + ")";
    const std::string question = action == RdAction::Erase
                                     ? "Erase the flash of " + device + "?"
                                     : "Update the firmware of " + device + "?";
    return WithoutConsent(report, rd.yes, question, ActionName(action));
}

// The panel's "Run", with its status texts on the way and the box it may end with.
app::PanelRunOutcome ClickRun(os::Platform& p, const app::BridgeFacts& facts,
                              const app::EngineeringOptions& options, const CommandReport& report) {
    TerminalView view(report.Options().Progress(), false);
    app::BridgeRun run(p, facts, view, &view, options);
    app::PanelRunOutcome outcome = app::RunEngineeringPath(run.Target(), run);
    // TellWhatToDo sees the result before the outcome goes back to Run to be reported.
    app::TellWhatToDo(p, outcome.result);
    return outcome;
}

// The bridge the panel works on and the options of its "Run", or why the panel
// cannot be left as asked.
struct PanelSetUp {
    app::BridgeFacts facts;
    std::variant<app::EngineeringOptions, app::PanelRefusal> options;
};

// PanelBridge picks the scanned bridge for choices.device or refuses. CheckReadiness then reads
// that bridge's facts, and EngineeringOptionsFor applies the panel's checks, yielding options or a
// refusal.
PanelSetUp SetUpPanel(os::Platform& p, const app::ScanOutcome& scan,
                      const app::PanelChoices& choices) {
    const auto chosen = app::PanelBridge(scan, choices.device);
    if (const auto* refusal = std::get_if<app::PanelRefusal>(&chosen)) {
        // Refused before any bridge was examined, so the facts stay default.
        return {{}, *refusal};
    }
    app::BridgeFacts facts = app::CheckReadiness(p, std::get<const app::ScannedBridge*>(chosen)->path);
    auto options = app::EngineeringOptionsFor(p, facts, choices);
    return {std::move(facts), std::move(options)};
}

ExitStatus Run(Session& session, const SessionOptions& options, RdAction action,
               const RdOptions& rd, CommandReport& report) {
    os::Platform& p = session.Platform();
    report.Data()["action"] = ActionName(action);
    // Null and false defaults make a refused or interrupted run still carry every key.
    report.Data()["device"] = nullptr;
    report.Data()["chip"] = nullptr;
    report.Data()["statusText"] = nullptr;
    report.Data()["flashWritten"] = false;
    app::PanelChoices choices = PanelChoicesOf(action, rd);
    // An unusable --device value is refused before any scan starts.
    if (!rd.device.empty()) {
        const auto node = GivenNode(p, rd.device);
        if (const auto* refusal = std::get_if<ChoiceRefusal>(&node)) {
            return Refuse(report, refusal->text);
        }
        choices.device = std::get<os::DevicePath>(node);
    }
    // The hold takes the scan's vendor-mode state right after the scan and lives until Run
    // returns.
    app::VendorModeHold vendorMode(p);
    const app::ScanOutcome scan = app::ScanBridges(p, app::ScanScope::Engineering);
    vendorMode.Hold(scan);
    const PanelSetUp panel = SetUpPanel(p, scan, choices);
    if (const auto* refused = std::get_if<app::PanelRefusal>(&panel.options)) {
        return Refuse(report, Worded(*refused, choices, panel.facts));
    }
    const auto& engineering = std::get<app::EngineeringOptions>(panel.options);
    // Consent is asked only after the panel accepted the choices, so no one is asked about a run
    // that would be refused.
    if (const auto declined = AskBeforeRun(panel.facts, action, rd, report)) {
        return *declined;
    }
    app::PanelRunOutcome outcome;
    std::optional<StoppedFlashWork> interrupted;
    // Even a backup reads more of the flash than a scan.
    if (os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
        return ReportFailure(report, p, raised);
    }
    if (action == RdAction::Backup) {
        outcome = ClickRun(p, panel.facts, engineering, report);  // only reads the flash
    } else {
        // ChangeFlash wraps the run, and a value means it was interrupted. If the run had not
        // begun there is no outcome to print, so only the interruption is reported.
        interrupted =
            ChangeFlash(session, [&] { outcome = ClickRun(p, panel.facts, engineering, report); });
        if (interrupted && !interrupted->begun) {
            return EndInterrupted(report, *interrupted);  // no run to report
        }
    }
    // A run that was interrupted after it began also reaches this point, so its backup, status and
    // flashWritten are reported before EndInterrupted decides the exit status.
    ReportBackup(outcome.backup, report);
    // Prints the panel's status text when it set one; otherwise prints "done" or "failed" from the
    // result.
    report.Out() << outcome.path << ": " << outcome.chipName << ": "
                 << (!outcome.status.empty() ? outcome.status
                     : outcome.result        ? "done"
                                             : "failed")
                 << '\n';
    report.Data()["device"] = outcome.path;
    report.Data()["chip"] = outcome.chipName;
    report.Data()["statusText"] = outcome.status;
    report.Data()["flashWritten"] = outcome.flashWritten;
    if (interrupted) {
        return EndInterrupted(report, *interrupted);
    }
    if (!outcome.result) {
        // A backup never erases or writes, so only update and erase tell what state the flash was
        // left in.
        if (action != RdAction::Backup) {
            ReportFlashAfterFailure(outcome.flashWritten, outcome.backup, outcome.path, options,
                                    report);
        }
        // The failure is reported within the device's path.
        return ReportFailure(report, p, os::Result(outcome.result).Within(outcome.path));
    }
    if (action == RdAction::Backup) {
        report.Wrote("backup", outcome.backupFile);
    }
    return ExitStatus::Success;
}

// fallthrough lets the rd options given after the subcommand name still parse. --yes exists only
// for the actions that change the flash. The callback reads *rdOptions when it runs, after parsing
// is done.
void AddAction(CLI::App& rd, const char* name, const char* description, RdAction action,
               const SessionOptions& options, std::shared_ptr<RdOptions> rdOptions,
               std::shared_ptr<OutputOptions> output, int& exitStatus) {
    auto* command = rd.add_subcommand(name, description);
    command->fallthrough();
    if (action != RdAction::Backup) {
        command->add_flag("-y,--yes", rdOptions->yes, "Do not ask for confirmation");
    }
    // `options` is captured by reference, so the caller's SessionOptions must outlive the parser's
    // run.
    OnRun(*command, "rd", output, exitStatus, [&options, action, rdOptions](CommandReport& report) {
        return RunInSession(options, report, [&](Session& session) {
            return Run(session, options, action, *rdOptions, report);
        });
    });
}

// An option that takes one name of a list, shown as NAME in the help.
CLI::Option* AddChoice(CLI::App& command, const char* name, std::string& value,
                       const Choices& choices, const char* metavariable,
                       const std::string& description) {
    // Example help text: "(SIZE: 32KB, 16KB, 8KB, 4KB, 2KB)". IsMember with ignore_case accepts
    // those names in any case.
    return command
        .add_option(name, value, description + " (" + metavariable + ": " + Joined(choices) + ")")
        ->check(CLI::IsMember(choices, CLI::ignore_case))
        ->option_text(metavariable);
}

}  // namespace

void AddRdCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* rd = app.add_subcommand(
        "rd", "Engineering functions of the older bridges: update, erase or back up the flash");
    // Exactly one of update, erase or backup must follow rd.
    rd->require_subcommand(1);
    // rdOptions and output are shared by all three subcommands, so the options registered on rd
    // reach whichever subcommand runs.
    auto rdOptions = std::make_shared<RdOptions>();
    AddDeviceOption(*rd, rdOptions->device,
                    "Which bridge (default: the first the engineering panel lists)");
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
