/*
 * Implements `scan`: one scan of the update scope under a vendor-mode hold, followed by
 * ScanReport's helpers. They fill the JSON fields finding, message and next, the listed devices,
 * the state line and the warnings. The exit status is Success when any bridge is listed and
 * NothingToDo when none is. Any device that could not be examined overrides both.
 */
#include "cli/ScanCommand.h"

#include "app/services/ScanService.h"
#include "cli/ScanReport.h"

namespace kxt::cli {
namespace {

ExitStatus Scan(Session& session, const SessionOptions& options, CommandReport& report) {
    os::Platform& p = session.Platform();
    app::VendorModeHold vendorMode(p);
    const app::ScanOutcome scan = app::ScanBridges(p, app::ScanScope::Update);
    vendorMode.Hold(scan);
    const bool ready = !scan.Listed().empty();
    report.Data()["finding"] = ScanFinding(scan);
    report.Data()["message"] = ScanVerdictText(scan);
    report.Data()["next"] =
        ready ? nlohmann::ordered_json(CommandLine(options, "update")) : nullptr;
    ReportListedDevices(scan, p, report);
    ReportScanState(scan, options, session.Platform(), report);
    ReportScanWarnings(scan, session.Platform(), report);
    // A device left unexamined leaves the answer open, even when others were
    // listed: a script must not take it for the whole truth.
    if (const auto unexamined = Unexamined(session.Platform(), report)) {
        return *unexamined;
    }
    return ready ? ExitStatus::Success : ExitStatus::NothingToDo;
}

}  // namespace

void AddScanCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command = app.add_subcommand(
        "scan", "Find the bridges and tell which need the firmware update");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, false);
    OnRun(*command, "scan", output, exitStatus, [&options](CommandReport& report) {
        return RunInSession(options, report,
                            [&](Session& session) { return Scan(session, options, report); });
    });
}

}  // namespace kxt::cli
