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
#include "cli/WindowReport.h"
#include "device/ChipTable.h"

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
        report.Out() << TerminalMessage(window, options) << '\n';
        report.Data()["messageAfterReattach"] = WindowMessage(window);
    }
}


ExitStatus Update(Session& session, const SessionOptions& sessionOptions,
                  const UpdateOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    app::TK71xFwTool window(p, settings);
    report.Data()["finding"] = ScanFinding(window);
    report.Data()["device"] = nullptr;
    report.Data()["updated"] = false;
    report.Data()["message"] = WindowMessage(window);
    report.Data()["reattached"] = nullptr;
    report.Data()["messageAfterReattach"] = nullptr;
    ReportScanWarnings(window, p, report);
    // With devices left unexamined the numbers of --device are not the user's.
    if (window.ListedDevices() == 0 || !p.Scsi().AuthorisationRefusals().empty()) {
        ReportScanState(window, sessionOptions, p, report);
        return Unexamined(p, report).value_or(ExitStatus::NothingToDo);
    }
    if (!p.Scsi().PermissionDenials().empty()) {
        report.Warn("some devices could not be examined: " + PermissionHint(p));
    }
    if (static_cast<std::size_t>(options.device) > window.ListedDevices()) {
        return Refuse(report, "--device " + std::to_string(options.device) + ": only " +
                                  std::to_string(window.ListedDevices()) +
                                  " bridge(s) need the update (see kxtfw scan)");
    }
    const auto item = static_cast<std::size_t>(options.device - 1);
    window.DeviceList.index = static_cast<int>(item);
    window.UpdateBtnCheck();
    report.Data()["device"] = ListedDevice(window, item);
    if (const auto refused = WithoutConsent(
            report, options.yes, "Update the firmware of " + window.DeviceList.items[item] + "?",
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
    os::Result updated;
    const auto interrupted = ChangeFlash(session, [&] { updated = window.EraseButtonClick(); });
    ReportBackup(window, report);
    report.Out() << TerminalMessage(window, sessionOptions) << '\n';
    report.Data()["message"] = WindowMessage(window);
    report.Data()["updated"] = static_cast<bool>(updated);
    if (interrupted) {
        return EndInterrupted(report, *interrupted);
    }
    if (!updated) {
        return ReportFailure(report, p, updated);
    }
    if (device::ChipRowOf(window.ChipId()).resetsAfterUpdate) {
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
