#pragma once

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
// warning), devices refused for want of permission; the document's "leftOut" and
// "permissionDenied".
void ReportScanWarnings(const app::TK71xFwTool& window, const os::Platform& platform,
                        CommandReport& report);

// Devices were refused for want of permission: says which, and what to do.
ExitStatus PermissionMissing(const os::Platform& platform, CommandReport& report);

}  // namespace kxt::cli
