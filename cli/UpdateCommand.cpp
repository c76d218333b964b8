/*
 * Implements the update command: it scans for bridges while holding vendor mode, fills the report
 * with defaults, picks one listed bridge, asks for consent, raises update rights, then runs the
 * flash update inside ChangeFlash. After the run it reports the backup and the result, and waits
 * for the chip's return when the run ends in a reset. ChooseBridge yields either a position in
 * scan.Listed() or a Refusal built by NotTaken. Update indexes its own Listed() of the same scan
 * with that position, so both must come from one scan. The vendor-mode hold and the TerminalView
 * made in Update are passed on to AwaitReattach.
 */
#include "cli/UpdateCommand.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <variant>

#include "app/FailureAdvice.h"
#include "app/services/BridgeRun.h"
#include "app/services/RunNotices.h"
#include "app/services/RunServices.h"
#include "app/services/ScanService.h"
#include "cli/Confirmation.h"
#include "cli/DeviceChoice.h"
#include "cli/Reattach.h"
#include "cli/RunAftermath.h"
#include "cli/TerminalView.h"
#include "cli/ScanReport.h"
#include "device/ChipTable.h"

namespace kxt::cli {
namespace {

// Filled by the parser through the shared_ptr in AddUpdateCommand and read only when the command
// runs.
struct UpdateOptions {
    std::string device;  // as --device takes it; empty: the first bridge listed
    bool yes = false;
};

// Why --device names no bridge the update takes; a bridge that already runs the
// new firmware is nothing to do, not a mistake.
struct Refusal {
    std::string text;
    // When set, Update prints the text and ends with NothingToDo instead of refusing.
    bool nothingToDo = false;
};

// The checks run in order: an up-to-date bridge at the path is nothing to do; a path with no
// number in the interface list is unknown; otherwise it is either no bridge or a found bridge that
// is not current, which the text names as older and points to `kxtfw rd`.
Refusal NotTaken(const app::ScanOutcome& scan, os::Platform& p, const std::string& given,
                 const os::DevicePath& path) {
    const auto found = std::ranges::find_if(scan.bridges, [&](const app::ScannedBridge& bridge) {
        return SamePath(bridge.path, path);
    });
    const std::string named = "--device " + given + ": " + path;
    if (found != scan.bridges.end() && found->state == app::BridgeState::Current) {
        const app::BridgeFacts facts = app::ExamineBridge(p, found->path, found->chip);
        return {path + " (" + facts.chipName + ") already runs " + facts.firmwareVersion +
                    ": nothing to update.",
                true};
    }
    if (!ListNumberOf(scan.interfaces, path)) {
        return {named + " is not among the USB storage devices found (see kxtfw list)"};
    }
    const std::string what =
        found == scan.bridges.end()
            ? " is not a bridge of this maker"
            : " (" + std::string(device::ChipRowOf(found->chip).name) +
                  ") is an older bridge, which `kxtfw rd` updates";
    // Ends with the numbered bridges the update does take, so the user can pick one.
    return {named + what + "; the bridges the update takes: " + NumberedBridges(scan)};
}

// The item of the device list that --device names; without it, the first.
std::variant<std::size_t, Refusal> ChooseBridge(const app::ScanOutcome& scan, os::Platform& p,
                                                const std::string& given) {
    // Update only gets here with a non-empty Listed(), so item 0 always exists.
    if (given.empty()) {
        return std::size_t{0};
    }
    // Gives either the device path that --device names or a ChoiceRefusal whose text becomes the
    // Refusal.
    const auto node = NamedNode(p, scan.interfaces, given);
    if (const auto* refusal = std::get_if<ChoiceRefusal>(&node)) {
        return Refusal{refusal->text};
    }
    const os::DevicePath& path = std::get<os::DevicePath>(node);
    const std::vector<const app::ScannedBridge*> listed = scan.Listed();
    // The result is a position in Listed(), not in scan.bridges, because Update indexes Listed()
    // with it.
    for (std::size_t item = 0; item < listed.size(); ++item) {
        if (SamePath(listed[item]->path, path)) return item;
    }
    return NotTaken(scan, p, given, path);
}

// The bridge that came back after its reset: at the same path, else the only one
// that runs the new firmware.
std::optional<app::ScannedBridge> Returned(const app::ScanOutcome& scan, const os::DevicePath& path) {
    // A bridge at the same path wins at once. Otherwise exactly one current bridge counts: with
    // one current and one older bridge the current one is taken, but two current bridges give
    // nullopt.
    std::optional<app::ScannedBridge> current;
    std::size_t currentCount = 0;
    for (const app::ScannedBridge& bridge : scan.bridges) {
        if (bridge.path == path) return bridge;
        if (bridge.state == app::BridgeState::Current) {
            current = bridge;
            ++currentCount;
        }
    }
    return currentCount == 1 ? current : std::nullopt;
}

// After its reset the chip leaves the bus and comes back as a new device: the last
// line says what it runs now.
void AwaitReattach(os::Platform& p, const app::ScanOutcome& before, const app::BridgeFacts& reset,
                   device::ProgressSink& progress, app::VendorModeHold& vendorMode,
                   CommandReport& report) {
    const os::DevicePath& path = reset.path;
    const std::optional<app::ScanOutcome> after =
        WaitForReattach(p, app::ScanScope::Update, reset, before, progress, vendorMode, report);
    // When WaitForReattach gives up, "reattached" is false and the later keys stay null.
    report.Data()["reattached"] = after.has_value();
    if (!after) {
        return;
    }
    report.Data()["messageAfterReattach"] = ScanVerdictText(*after);
    const auto returned = Returned(*after, path);
    // No single bridge could be matched, so versionAfter stays null and no version is claimed.
    if (!returned) {
        report.Out() << "The chip is back.\n";
        return;
    }
    const app::BridgeFacts now = app::ExamineBridge(p, returned->path, returned->chip);
    report.Data()["versionAfter"] = now.firmwareVersion;
    report.Out() << "The chip is back and runs " << now.firmwareVersion << ".\n";
    // It came back, but the scan does not see it as current, so the user is sent to a fresh scan.
    if (returned->state != app::BridgeState::Current) {
        report.Warn(returned->path + " does not read as updated after its reset; run kxtfw scan");
    }
}

// The run behind "YES" on the bridge, with its phases on standard error (the JSON
// lines also give the bar's percent, which a run starts at 20); the status texts
// are the window's business. The boxes it ends with are shown; the backup and how
// to write it back are in this command's own report.
app::FlashRunOutcome RunUpdate(os::Platform& p, const app::BridgeFacts& facts, TerminalView& view) {
    constexpr int kBarStart = 20;
    app::BridgeRun run(p, facts, view, &view);
    // The bar is followed before the run and ended after it, so the reset notice and advice print
    // after the bar, not inside it.
    view.FollowBar(kBarStart);
    app::FlashRunOutcome outcome = app::UpdateBridge(run.Target(), run);
    view.EndBar();
    app::TellResetNotice(p, outcome);
    app::TellWhatToDo(p, outcome.result);
    return outcome;
}

// What the run did, in the terminal's words; the window's texts stay in "message".
void ReportRun(const app::FlashRunOutcome& outcome, const SessionOptions& options,
               CommandReport& report) {
    const app::BridgeFacts& before = outcome.before;
    // Replaces the scan verdict that Update stored under "message" with the run's verdict.
    report.Data()["message"] = Trimmed(std::string(app::UpdateVerdict(outcome)));
    report.Data()["updated"] = static_cast<bool>(outcome.result);
    report.Data()["flashWritten"] = outcome.flashWritten;
    report.Data()["versionBefore"] = before.firmwareVersion;
    // A run that took no backup stores null rather than an empty path.
    report.Data()["backup"] =
        outcome.backup.empty() ? nlohmann::ordered_json(nullptr)
                               : nlohmann::ordered_json(outcome.backup.string());
    // On failure, ReportFlashAfterFailure uses flashWritten to say what the flash now holds; the
    // success lines are not printed.
    if (!outcome.result) {
        report.Out() << "The update of " << before.path << " (" << before.chipName
                     << ") failed.\n";
        ReportFlashAfterFailure(outcome.flashWritten, outcome.backup, before.path, options, report);
        return;
    }
    report.Out() << "Updated " << before.path << " (" << before.chipName << "), which ran "
                 << before.firmwareVersion
                 << ": the new firmware is written and reads back as written.\n";
    // A reset is followed by AwaitReattach in Update instead; only a power cycle needs the user's
    // hand.
    if (outcome.after == app::AfterRun::PowerCycle) {
        report.Out() << "Power-cycle the enclosure to start the new firmware.\n";
    }
}

ExitStatus Update(Session& session, const SessionOptions& sessionOptions,
                  const UpdateOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    // A --device that names nothing is refused before any scan or vendor-mode hold.
    if (const auto missing = MissingNode(p, options.device)) {
        return Refuse(report, missing->text);
    }
    // The hold lives until Update returns, through the run and AwaitReattach.
    app::VendorModeHold vendorMode(p);
    const app::ScanOutcome scan = app::ScanBridges(p, app::ScanScope::Update);
    vendorMode.Hold(scan);
    const std::vector<const app::ScannedBridge*> listed = scan.Listed();
    // Every key is set up front, so the document has the same keys whichever return below ends the
    // command.
    report.Data()["finding"] = ScanFinding(scan);
    report.Data()["device"] = nullptr;
    report.Data()["updated"] = false;
    report.Data()["message"] = ScanVerdictText(scan);
    report.Data()["reattached"] = nullptr;
    report.Data()["messageAfterReattach"] = nullptr;
    report.Data()["versionBefore"] = nullptr;
    report.Data()["versionAfter"] = nullptr;
    report.Data()["backup"] = nullptr;
    report.Data()["flashWritten"] = false;
    report.Data()["current"] = nlohmann::ordered_json::array();
    ReportScanWarnings(scan, p, report);
    // With devices left unexamined, the one meant may be among them.
    if (listed.empty() || !p.Scsi().AuthorisationRefusals().empty()) {
        ReportOlderBridges(scan, report);
        ReportScanState(scan, sessionOptions, p, report);
        // Unexamined gives PermissionMissing when some device went unexamined or was denied; with
        // none, an empty list ends as NothingToDo.
        return Unexamined(p, report).value_or(ExitStatus::NothingToDo);
    }
    // With a bridge listed, denied devices only warn, because the listed bridge can still be
    // updated.
    if (!p.Scsi().PermissionDenials().empty()) {
        report.Warn("some devices could not be examined: " + PermissionHint(p));
    }
    const auto chosen = ChooseBridge(scan, p, options.device);
    if (const auto* refusal = std::get_if<Refusal>(&chosen)) {
        if (refusal->nothingToDo) {
            report.Out() << refusal->text << '\n';
            return ExitStatus::NothingToDo;
        }
        return Refuse(report, refusal->text);
    }
    const std::size_t item = std::get<std::size_t>(chosen);
    const app::ScannedBridge& bridge = *listed[item];
    // The readiness facts feed both the report's device entry and the run itself.
    const app::BridgeFacts facts = app::CheckReadiness(p, bridge.path);
    report.Data()["device"] = ListedDevice(scan, bridge, facts);
    // A value means the update is not to go ahead, and that status ends the command.
    if (const auto refused = WithoutConsent(
            report, options.yes, "Update the firmware of " + app::ListItem(bridge) + "?",
            "update")) {
        return *refused;
    }
    // Rights are raised only after consent, so a declined update never raises them.
    if (os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
        return ReportFailure(report, p, raised);
    }
    // The run and the chip's return, with their phases on standard error.
    TerminalView view(report.Options().Progress(), isatty(STDERR_FILENO) != 0, StatusTexts::Left);
    app::FlashRunOutcome outcome;
    // The outcome stays default-constructed when ChangeFlash never calls the lambda.
    const auto interrupted = ChangeFlash(session, [&] { outcome = RunUpdate(p, facts, view); });
    // Interrupted before the run began: the outcome was never filled, so nothing of it is
    // reported.
    if (interrupted && !interrupted->begun) {
        return EndInterrupted(report, *interrupted);  // no run to report
    }
    // The backup is named before the result, so it appears for failed and interrupted runs too.
    ReportBackup(outcome.backup, report);
    ReportRun(outcome, sessionOptions, report);
    if (interrupted) {
        return EndInterrupted(report, *interrupted);
    }
    if (!outcome.result) {
        return ReportFailure(report, p, outcome.result);
    }
    // Only a reset takes the chip off the bus; a power cycle was already told by ReportRun.
    if (outcome.after == app::AfterRun::Reset) {
        AwaitReattach(p, scan, outcome.before, view, vendorMode, report);
    }
    return ExitStatus::Success;
}

}  // namespace

// The options live in a shared_ptr so the run callback keeps them after this function returns; the
// SessionOptions are captured by reference and must outlive the parse.
void AddUpdateCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command = app.add_subcommand("update", "Update the firmware of a bridge that needs it");
    auto updateOptions = std::make_shared<UpdateOptions>();
    AddDeviceOption(*command, updateOptions->device,
                    "Which bridge to update (default: the first that `kxtfw scan` lists)");
    command->add_flag("-y,--yes", updateOptions->yes, "Do not ask for confirmation");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, true);
    OnRun(*command, "update", output, exitStatus, [&options, updateOptions](CommandReport& report) {
        return RunInSession(options, report, [&](Session& session) {
            return Update(session, options, *updateOptions, report);
        });
    });
}

}  // namespace kxt::cli
