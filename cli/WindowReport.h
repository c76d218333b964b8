#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/TK71xFwTool.h"
#include "cli/CommandReport.h"
#include "cli/Session.h"
#include "os/Platform.h"

// What a scan found, for the commands that run the window's scan.
namespace kxt::cli {

// What the scan made of the bridges it found: "needs-update", "already-updated"
// or "no-device".
std::string ScanFinding(const app::TK71xFwTool& window);

// The window's message framed for a terminal: its text, except that the prompt
// to click "YES" becomes the command that updates.
std::string TerminalMessage(const app::TK71xFwTool& window, const SessionOptions& options);

// The listed devices (number, display name, chip, firmware version, path), found
// by running the readiness check on each in turn; item 0 stays selected. Printed
// as lines and kept as the document's "devices".
void ReportListedDevices(app::TK71xFwTool& window, CommandReport& report);

// The entry of one listed device (0-based item), as the readiness check shows it.
nlohmann::ordered_json ListedDevice(const app::TK71xFwTool& window, std::size_t item);

// What a scan leaves besides its verdict: devices left out of the table (a
// warning), devices refused for want of permission or left unexamined for want
// of authorisation; the document's "leftOut", "permissionDenied" and "unexamined".
void ReportScanWarnings(const app::TK71xFwTool& window, const os::Platform& platform,
                        CommandReport& report);

// The paths refused for want of permission ("permissionDenied") or of the
// administrator's authorisation ("unexamined"), into the document.
void ReportRefusedPaths(const os::Platform& platform, CommandReport& report);

// The window's message after a scan, framed for a terminal, unless it would say
// "no device" where devices were left unexamined.
void ReportScanState(const app::TK71xFwTool& window, const SessionOptions& options,
                     const os::Platform& platform, CommandReport& report);

// Devices the program could not examine: for want of the administrator's
// authorisation (the privileged helper was refused), or of permission. Says which
// and what to do, and gives the status; nothing when every device was examined.
std::optional<ExitStatus> Unexamined(const os::Platform& platform, CommandReport& report);

// The copy of the flash that the window's last run saved before it wrote, when it
// took one: named as a file of role "backup", whether the run succeeded or not.
void ReportBackup(const app::TK71xFwTool& window, CommandReport& report);

}  // namespace kxt::cli
