/*
 * Turns the window's state after a scan into terminal lines and report keys: the finding, the
 * message, the listed devices, left-out and refused paths, and the last backup. Chip and firmware
 * texts come from the window's edit fields, which show only the selected device. So
 * ReportListedDevices selects each item in turn and runs UpdateBtnCheck before reading them, which
 * changes the window's selection. Unexamined turns refused or denied paths into a failure and a
 * PermissionMissing status.
 */
#include "cli/WindowReport.h"

#include "app/FailureAdvice.h"
#include "app/WindowTexts.h"
#include "cli/Session.h"
#include "cli/TerminalView.h"

namespace kxt::cli {

// Any listed device means an update is due; with none, the device label tells an up-to-date bridge
// from no bridge at all.
std::string ScanFinding(const app::TK71xFwTool& window) {
    if (window.ListedDevices() > 0)
        return "needs-update";
    return window.devLable.text == app::texts::kAlreadyUpdated ? "already-updated" : "no-device";
}

std::string TerminalMessage(const app::TK71xFwTool& window, const SessionOptions& options) {
    const std::string update = CommandLine(options, "update");
    // Only the prompt names a button; every other text reads the same anywhere.
    if (window.replugLable1.shown || window.devLable.text != app::texts::kReady) {
        return WindowMessage(window);
    }
    // With one device no --device is needed; with several, the user must pick one by its scan
    // number.
    if (window.ListedDevices() == 1) {
        return "To update it: " + update;
    }
    return "To update one: " + update + " --device N (N as kxtfw scan numbers them)";
}

// The item is shown 1-based; chip and firmware are read from the edit fields, so the caller must
// have selected this item and run UpdateBtnCheck first.
nlohmann::ordered_json ListedDevice(const app::TK71xFwTool& window, std::size_t item) {
    return {{"item", item + 1},
            {"name", window.DeviceList.items[item]},
            {"chip", window.ChipLabelEdit.text},
            {"firmware", window.FwVerLableEdit.text},
            {"path", window.DeviceTable()[item].path}};
}

void ReportListedDevices(app::TK71xFwTool& window, CommandReport& report) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < window.ListedDevices(); ++i) {
        // Selecting the item and running the readiness check fills the chip and firmware fields
        // that are read below.
        window.DeviceList.index = static_cast<int>(i);
        window.UpdateBtnCheck();
        devices.push_back(ListedDevice(window, i));
        report.Out() << "  " << i + 1 << ". " << window.DeviceList.items[i] << "  "
                     << window.ChipLabelEdit.text << "  " << window.FwVerLableEdit.text << "  ("
                     << window.DeviceTable()[i].path << ")\n";
    }
    // After a loop over one device, item 0 is already selected; with more, the selection goes back
    // to item 0.
    if (window.ListedDevices() > 1) {
        window.DeviceList.index = 0;
        window.UpdateBtnCheck();
    }
    report.Data()["devices"] = std::move(devices);
}

void ReportScanWarnings(const app::TK71xFwTool& window, const os::Platform& platform,
                        CommandReport& report) {
    // leftOut is always written, but the warning only appears when some device was left out.
    report.Data()["leftOut"] = window.DevicesLeftOut();
    if (window.DevicesLeftOut() > 0) {
        report.Warn(std::to_string(window.DevicesLeftOut()) +
                    " more USB storage device(s) left out: at most 16 are handled at a time");
    }
    ReportRefusedPaths(platform, report);
}

void ReportRefusedPaths(const os::Platform& platform, CommandReport& report) {
    report.Data()["permissionDenied"] = platform.Scsi().PermissionDenials();
    nlohmann::ordered_json unexamined = nlohmann::ordered_json::array();
    for (const os::RefusedPath& refused : platform.Scsi().AuthorisationRefusals()) {
        unexamined.push_back(refused.path);
    }
    report.Data()["unexamined"] = std::move(unexamined);
}

void ReportScanState(const app::TK71xFwTool& window, const SessionOptions& options,
                     const os::Platform& platform, CommandReport& report) {
    // Devices left unexamined are no proof that there is none.
    if (window.ListedDevices() == 0 && !platform.Scsi().AuthorisationRefusals().empty()) {
        return;
    }
    report.Out() << TerminalMessage(window, options) << '\n';
}

// Authorisation refusals come first and end here; only without them are permission denials
// reported. For example, two denied paths give "no access to A B; they could not be examined" with
// the permission hint.
std::optional<ExitStatus> Unexamined(const os::Platform& platform, CommandReport& report) {
    const std::vector<os::RefusedPath> refused = platform.Scsi().AuthorisationRefusals();
    if (!refused.empty()) {
        report.Fail(os::Result::Failure(os::FailureKind::AuthorisationRefused,
                                        app::UnexaminedMessage(refused, platform)));
        return ExitStatus::PermissionMissing;
    }
    const std::vector<os::DevicePath> denied = platform.Scsi().PermissionDenials();
    if (!denied.empty()) {
        std::string paths;
        for (const os::DevicePath& path : denied) paths += ' ' + path;
        report.Fail(os::Result::Failure(os::FailureKind::PermissionDenied,
                                        "no access to" + paths + "; they could not be examined"),
                    PermissionHint(platform));
        return ExitStatus::PermissionMissing;
    }
    return std::nullopt;
}

void ReportBackup(const app::TK71xFwTool& window, CommandReport& report) {
    // A run that took no backup names no file.
    if (!window.LastBackup().empty()) {
        report.Wrote("backup", window.LastBackup());
    }
}

}  // namespace kxt::cli
