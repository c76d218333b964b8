/*
 * Turns a scan outcome into terminal text and JSON fields shared by several commands. These cover
 * the devices the update takes, older bridges for `rd`, bridges already current, warnings, and
 * paths that could not be examined. Bridges are grouped by the state the scan gave them. Listed
 * and current ones are examined again here to read chip name and firmware version. Several
 * functions write the same JSON key ("current" is written by both ReportListedDevices and
 * CurrentBridges), so the order of calls decides its final value. Unexamined turns refusals into
 * an exit status.
 */
#include "cli/ScanReport.h"

#include "app/FailureAdvice.h"
#include "app/services/ScanService.h"
#include "cli/DeviceChoice.h"
#include "cli/NewFirmware.h"
#include "cli/Session.h"
#include "cli/TerminalView.h"
#include "device/ChipTable.h"

namespace kxt::cli {
namespace {

using app::BridgeState;

// These are the JSON "state" values; the first three match ScanFinding's strings.
const char* StateName(BridgeState state) {
    switch (state) {
        case BridgeState::NeedsUpdate: return "needs-update";
        case BridgeState::NotCompared: return "not-compared";
        case BridgeState::Current: return "already-updated";
        case BridgeState::Offered: return "offered";
        case BridgeState::Older: return "older";
    }
    return "";
}

// Also true for an empty list; ReportListedDevices calls it only when some bridge is listed.
bool AllNeedTheUpdate(const std::vector<const app::ScannedBridge*>& listed) {
    return std::ranges::all_of(listed, [](const app::ScannedBridge* bridge) {
        return bridge->state == BridgeState::NeedsUpdate;
    });
}

struct CurrentBridge {
    const app::ScannedBridge* bridge;
    app::BridgeFacts facts;
};

// The bridges whose flash already equals the new firmware, with what they run; JSON
// "current". The scan reads no version of these, so each is asked here.
std::vector<CurrentBridge> CurrentBridges(const app::ScanOutcome& scan, os::Platform& platform,
                                          CommandReport& report) {
    // Each Current bridge is examined on the device once per call. JSON "current" is replaced on
    // each call.
    std::vector<CurrentBridge> current;
    nlohmann::ordered_json named = nlohmann::ordered_json::array();
    for (const app::ScannedBridge& bridge : scan.bridges) {
        if (bridge.state != BridgeState::Current) continue;
        // The reference from emplace_back is used before the next emplace_back can move the
        // elements.
        const CurrentBridge& found =
            current.emplace_back(&bridge, app::ExamineBridge(platform, bridge.path, bridge.chip));
        named.push_back({{"path", bridge.path},
                         {"chip", found.facts.chipName},
                         {"firmware", found.facts.firmwareVersion}});
    }
    report.Data()["current"] = std::move(named);
    return current;
}

// Beside the version the bridge runs, the image the update writes and the version it
// brings; JSON "newImage" and "newFirmware" (null where not known).
void ReportNewFirmware(os::Platform& platform, const app::BridgeFacts& facts,
                       nlohmann::ordered_json& entry, CommandReport& report) {
    const std::optional<NewFirmware> offered = NewFirmwareFor(platform, facts);
    // Both keys are always set. "newFirmware" is also null when the version text is empty.
    entry["newImage"] = offered ? nlohmann::ordered_json(offered->image) : nullptr;
    entry["newFirmware"] = offered && !offered->version.empty()
                               ? nlohmann::ordered_json(offered->version)
                               : nullptr;
    if (!offered) return;
    // Example: version "2.1" with image "fw.bin" prints "the update brings 2.1 (fw.bin)"; with no
    // version, only "fw.bin".
    report.Out() << "  the update brings "
                 << (offered->version.empty() ? offered->image
                                              : offered->version + " (" + offered->image + ")");
}

}  // namespace

void ReportOlderBridges(const app::ScanOutcome& scan, CommandReport& report) {
    nlohmann::ordered_json older = nlohmann::ordered_json::array();
    for (const app::ScannedBridge& bridge : scan.bridges) {
        if (bridge.state != BridgeState::Older) continue;
        const std::string chip(device::ChipRowOf(bridge.chip).name);
        // The heading is printed only before the first older bridge, so with none the terminal
        // gets nothing while the JSON gets an empty array.
        if (older.empty()) report.Out() << "Older bridges, which `kxtfw rd` updates:\n";
        report.Out() << "  " << bridge.path << "  " << chip << '\n';
        older.push_back({{"path", bridge.path}, {"chip", chip}});
    }
    report.Data()["older"] = std::move(older);
}

std::string ScanFinding(const app::ScanOutcome& scan) {
    // Precedence: a bridge needing the update wins, then one not compared, then one current.
    // Example: one current and one needing the update gives "needs-update".
    if (scan.AnyIn(BridgeState::NeedsUpdate)) return "needs-update";
    if (scan.AnyIn(BridgeState::NotCompared)) return "not-compared";
    return scan.AnyIn(BridgeState::Current) ? "already-updated" : "no-device";
}

std::string ScanVerdictText(const app::ScanOutcome& scan) {
    return Trimmed(std::string(app::ScanVerdict(scan)));
}

// Example: no listed bridge gives the verdict text; one gives "To update it: " plus the update
// command; two or more ask for --device N.
std::string ScanMessage(const app::ScanOutcome& scan, const SessionOptions& options) {
    const std::size_t listed = scan.Listed().size();
    if (listed == 0) {
        return ScanVerdictText(scan);
    }
    const std::string update = CommandLine(options, "update");
    if (listed == 1) {
        return "To update it: " + update;
    }
    return "To update one: " + update + " --device N (N as numbered above)";
}

nlohmann::ordered_json ListedDevice(const app::ScanOutcome& scan, const app::ScannedBridge& bridge,
                                    const app::BridgeFacts& facts) {
    // Every bridge is one of the interfaces the scan examined.
    const std::size_t number = ListNumberOf(scan.interfaces, bridge.path).value_or(0);
    nlohmann::ordered_json entry{
        {"item", number},
        {"name", app::ListItem(bridge)},
        {"chip", facts.chipName},
        {"firmware", facts.firmwareVersion},
        {"path", bridge.path},
        {"state", StateName(bridge.state)}};
    // Only a bridge that could not be compared carries "reason".
    if (bridge.state == BridgeState::NotCompared) {
        entry["reason"] = bridge.comparison.Reason();
    }
    return entry;
}

// Example: two listed bridges give their numbered paths, each followed by its chip name in
// parentheses, separated by ", ".
std::string NumberedBridges(const app::ScanOutcome& scan) {
    std::string text;
    for (const app::ScannedBridge* bridge : scan.Listed()) {
        text += (text.empty() ? "" : ", ") + NumberedPath(scan.interfaces, bridge->path) + " (" +
                std::string(device::ChipRowOf(bridge->chip).name) + ")";
    }
    return text;
}

void ReportListedDevices(const app::ScanOutcome& scan, os::Platform& platform,
                         CommandReport& report) {
    const std::vector<const app::ScannedBridge*> listed = scan.Listed();
    if (!listed.empty()) {
        // A bridge whose flash could not be read is listed, but not as one that needs it.
        report.Out() << (AllNeedTheUpdate(listed) ? "Bridges that need the firmware update:\n"
                                                  : "Bridges the update takes:\n");
    }
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const app::ScannedBridge& bridge = *listed[i];
        // Each listed bridge is examined again for chip name and firmware version; the state still
        // comes from the scan.
        const app::BridgeFacts facts = app::CheckReadiness(platform, bridge.path);
        nlohmann::ordered_json& entry = devices.emplace_back(ListedDevice(scan, bridge, facts));
        // The item is printed from the entry, so the terminal and the JSON show the same number.
        report.Out() << "  " << entry["item"].get<std::size_t>() << ". " << app::ListItem(bridge) << "  " << facts.chipName
                     << "  " << facts.firmwareVersion << "  (" << bridge.path << ")";
        // ReportNewFirmware appends to the same line, and the newline follows the optional
        // comparison reason.
        ReportNewFirmware(platform, facts, entry, report);
        if (bridge.state == BridgeState::NotCompared) {
            report.Out() << "  could not be compared with the image: "
                         << bridge.comparison.Reason();
        }
        report.Out() << '\n';
    }
    report.Data()["devices"] = std::move(devices);
    ReportOlderBridges(scan, report);
    // Resetting "current" to an empty array makes the key exist when nothing is listed;
    // CurrentBridges overwrites it otherwise.
    report.Data()["current"] = nlohmann::ordered_json::array();
    // Without a bridge to update, the verdict names the current ones itself.
    if (listed.empty()) return;
    const std::vector<CurrentBridge> current = CurrentBridges(scan, platform, report);
    if (!current.empty()) report.Out() << "Bridges that already run the new firmware:\n";
    for (const CurrentBridge& found : current) {
        report.Out() << "  " << found.bridge->path << "  " << found.facts.chipName << "  "
                     << found.facts.firmwareVersion << '\n';
    }
}

void ReportScanWarnings(const app::ScanOutcome& scan, const os::Platform& platform,
                        CommandReport& report) {
    // "leftOut" is recorded even when it is zero; the warning appears only when some devices were
    // left out.
    report.Data()["leftOut"] = scan.leftOut;
    if (scan.leftOut > 0) {
        report.Warn(std::to_string(scan.leftOut) +
                    " more USB storage device(s) left out: at most 16 are handled at a time");
    }
    ReportRefusedPaths(platform, report);
}

void ReportRefusedPaths(const os::Platform& platform, CommandReport& report) {
    report.Data()["permissionDenied"] = platform.Scsi().PermissionDenials();
    nlohmann::ordered_json unexamined = nlohmann::ordered_json::array();
    // Only the path of each refusal goes into "unexamined".
    for (const os::RefusedPath& refused : platform.Scsi().AuthorisationRefusals()) {
        unexamined.push_back(refused.path);
    }
    report.Data()["unexamined"] = std::move(unexamined);
}

void ReportScanState(const app::ScanOutcome& scan, const SessionOptions& options,
                     os::Platform& platform, CommandReport& report) {
    // Devices left unexamined are no proof that there is none.
    if (scan.Listed().empty() && !platform.Scsi().AuthorisationRefusals().empty()) {
        return;
    }
    // With bridges listed, the update command is next; with none, ReportNothingToUpdate explains
    // why.
    if (!scan.Listed().empty()) {
        report.Out() << ScanMessage(scan, options) << '\n';
        return;
    }
    ReportNothingToUpdate(scan, platform, report);
}

void ReportNothingToUpdate(const app::ScanOutcome& scan, os::Platform& platform,
                           CommandReport& report) {
    // Each current bridge gets its own line. Only when there are none does the text say whether
    // older bridges were found.
    const std::vector<CurrentBridge> current = CurrentBridges(scan, platform, report);
    for (const CurrentBridge& found : current) {
        report.Out() << found.bridge->path << " (" << found.facts.chipName << ") already runs "
                     << found.facts.firmwareVersion << ": nothing to update.\n";
    }
    if (!current.empty()) return;
    report.Out() << (scan.AnyIn(BridgeState::Older)
                         ? "No bridge found that this update takes; `kxtfw rd` updates the older ones.\n"
                         : "No bridge found.\n");
}

// Authorisation refusals are checked first and win over permission denials. Both give
// PermissionMissing, and only the denials carry a hint.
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
        // Example: denied "/dev/sg1" and "/dev/sg2" gives "no access to /dev/sg1 /dev/sg2; they
        // could not be examined".
        for (const os::DevicePath& path : denied) paths += ' ' + path;
        report.Fail(os::Result::Failure(os::FailureKind::PermissionDenied,
                                        "no access to" + paths + "; they could not be examined"),
                    PermissionHint(platform));
        return ExitStatus::PermissionMissing;
    }
    return std::nullopt;
}

void ReportBackup(const std::filesystem::path& backup, CommandReport& report) {
    // An empty path means no backup was taken, so nothing is named.
    if (!backup.empty()) {
        report.Wrote("backup", backup);
    }
}

}  // namespace kxt::cli
