#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/BridgeFacts.h"
#include "app/BridgeScan.h"
#include "cli/CommandReport.h"
#include "cli/Session.h"
#include "os/Platform.h"

// What a scan found, for the commands that scan.
namespace kxt::cli {

// What the scan made of the bridges it found: "needs-update", "not-compared" (only
// bridges whose flash could not be compared), "already-updated" or "no-device".
std::string ScanFinding(const app::ScanOutcome& scan);

// The scan's verdict as the window words it, without the blanks that centre it.
std::string ScanVerdictText(const app::ScanOutcome& scan);

// The verdict framed for a terminal: the prompt to click "YES" becomes the command
// that updates.
std::string ScanMessage(const app::ScanOutcome& scan, const SessionOptions& options);

// The listed bridges (list number, display name, chip, firmware version, path, and
// what the scan made of each), found by running the readiness check on each in
// turn. Printed as lines and kept as the document's "devices"; the bridges the
// update does not take follow, with what takes them, and those that already run
// the new firmware, with their versions ("current").
void ReportListedDevices(const app::ScanOutcome& scan, os::Platform& platform,
                         CommandReport& report);

// The entry of one listed bridge, with what the readiness check found; its "item"
// is the number `kxtfw list` gives it, the one `--device` takes.
nlohmann::ordered_json ListedDevice(const app::ScanOutcome& scan, const app::ScannedBridge& bridge,
                                    const app::BridgeFacts& facts);

// The bridges a scan listed by the numbers `--device` takes:
// "1 /dev/sg1 (KXT850 Series), 3 /dev/sg3 (KXT861/850 Series)".
std::string NumberedBridges(const app::ScanOutcome& scan);

// What a scan leaves besides its verdict: devices left out of the table (a
// warning), devices refused for want of permission or left unexamined for want
// of authorisation; the document's "leftOut", "permissionDenied" and "unexamined".
void ReportScanWarnings(const app::ScanOutcome& scan, const os::Platform& platform,
                        CommandReport& report);

// The paths refused for want of permission ("permissionDenied") or of the
// administrator's authorisation ("unexamined"), into the document.
void ReportRefusedPaths(const os::Platform& platform, CommandReport& report);

// The scan's message, unless it would say "no device" where devices were left
// unexamined.
void ReportScanState(const app::ScanOutcome& scan, const SessionOptions& options,
                     os::Platform& platform, CommandReport& report);

// Why there is nothing to update: each bridge that already runs the new firmware,
// with its version (also the document's "current"); else whether the older
// bridges were all there was.
void ReportNothingToUpdate(const app::ScanOutcome& scan, os::Platform& platform,
                           CommandReport& report);

// The bridges of the maker that the update does not take, with what takes them;
// the document's "older".
void ReportOlderBridges(const app::ScanOutcome& scan, CommandReport& report);

// Devices the program could not examine: for want of the administrator's
// authorisation (the privileged helper was refused), or of permission. Says which
// and what to do, and gives the status; nothing when every device was examined.
std::optional<ExitStatus> Unexamined(const os::Platform& platform, CommandReport& report);

// The copy of the flash that a run saved before it wrote, when it took one: named
// as a file of role "backup", whether the run succeeded or not.
void ReportBackup(const std::filesystem::path& backup, CommandReport& report);

}  // namespace kxt::cli
