#include "cli/UpdateCommand.h"

#include <unistd.h>

#include <limits>
#include <string>

#include "app/FailureAdvice.h"
#include "app/TK71xFwTool.h"
#include "cli/Confirmation.h"
#include "cli/NumberOption.h"
#include "cli/Reattach.h"
#include "cli/TerminalView.h"
#include "cli/ScanReport.h"

namespace kxt::cli {
namespace {

struct UpdateOptions {
    int device = 1;
    bool yes = false;
};

// After its reset the chip leaves the bus and comes back as a new device: the last
// line says what the chip now reads as.
void AwaitReattach(app::TK71xFwTool& window, os::Platform& p, const SessionOptions& options,
                   CommandReport& report) {
    const bool back = WaitForReattach(window, p, report);
    report.Data()["reattached"] = back;
    if (back) {
        report.Out() << ScanMessage(window.LastScan(), options) << '\n';
        report.Data()["messageAfterReattach"] = ScanVerdictText(window.LastScan());
    }
}


ExitStatus Update(Session& session, const SessionOptions& sessionOptions,
                  const UpdateOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    app::TK71xFwTool window(p, settings);
    const app::ScanOutcome scan = window.LastScan();
    const std::vector<const app::ScannedBridge*> listed = scan.Listed();
    report.Data()["finding"] = ScanFinding(scan);
    report.Data()["device"] = nullptr;
    report.Data()["updated"] = false;
    report.Data()["message"] = ScanVerdictText(scan);
    report.Data()["reattached"] = nullptr;
    report.Data()["messageAfterReattach"] = nullptr;
    ReportScanWarnings(scan, p, report);
    // With devices left unexamined the numbers of --device are not the user's.
    if (listed.empty() || !p.Scsi().AuthorisationRefusals().empty()) {
        ReportScanState(scan, sessionOptions, p, report);
        return Unexamined(p, report).value_or(ExitStatus::NothingToDo);
    }
    if (!p.Scsi().PermissionDenials().empty()) {
        report.Warn("some devices could not be examined: " + PermissionHint(p));
    }
    if (static_cast<std::size_t>(options.device) > listed.size()) {
        return Refuse(report, "--device " + std::to_string(options.device) + ": only " +
                                  std::to_string(listed.size()) +
                                  " bridge(s) need the update (see kxtfw scan)");
    }
    const auto item = static_cast<std::size_t>(options.device - 1);
    const app::ScannedBridge& bridge = *listed[item];
    report.Data()["device"] = ListedDevice(bridge, window.SelectBridge(item), item);
    if (const auto refused = WithoutConsent(
            report, options.yes, "Update the firmware of " + app::ListItem(bridge) + "?",
            "update")) {
        return *refused;
    }
    if (os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
        return ReportFailure(report, p, raised);
    }
    // The run behind "YES" and the chip's return, with their phases on standard
    // error; the status field is the window's business.
    TerminalView view(report.Options().Progress(), isatty(STDERR_FILENO) != 0, StatusTexts::Left);
    const AttachedView attached(window, view);
    const auto interrupted = ChangeFlash(session, [&] { window.UpdateSelectedBridge(); });
    const app::FlashRunOutcome& outcome = window.LastRun();
    ReportBackup(outcome.backup, report);
    report.Out() << Trimmed(std::string(app::UpdateVerdict(outcome))) << '\n';
    report.Data()["message"] = Trimmed(std::string(app::UpdateVerdict(outcome)));
    report.Data()["updated"] = static_cast<bool>(outcome.result);
    if (interrupted) {
        return EndInterrupted(report, *interrupted);
    }
    if (!outcome.result) {
        return ReportFailure(report, p, outcome.result);
    }
    if (outcome.after == app::AfterRun::Reset) {
        AwaitReattach(window, p, sessionOptions, report);
    }
    return ExitStatus::Success;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command = app.add_subcommand("update", "Update the firmware of a bridge that needs it");
    auto updateOptions = std::make_shared<UpdateOptions>();
    command
        ->add_option("--device", updateOptions->device,
                     "Which listed bridge to update, as numbered by `kxtfw scan` (default 1)")
        ->transform(WholeNumber(1, std::numeric_limits<int>::max()))
        ->option_text("N");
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
