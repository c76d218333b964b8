#pragma once

#include "app/TK71xFwTool.h"
#include "os/Platform.h"

namespace kxt::cli {

// Prints the listed devices (number, display name, chip, firmware version, path)
// by running the readiness check on each in turn; item 0 stays selected.
void PrintListedDevices(app::TK71xFwTool& window);

// Warnings a scan can leave: devices left out of the table, devices refused for
// lack of permission, devices left unexamined because the privileged helper was
// not authorised. True for the last: the command then fails.
bool PrintScanWarnings(const app::TK71xFwTool& window, const os::Platform& platform);

// The window's state text after a scan, unless it would say "no device" where
// devices were left unexamined.
void PrintScanState(const app::TK71xFwTool& window, const os::Platform& platform);

// The devices left unexamined because the privileged helper was not authorised,
// and what to do; true when there were any.
bool PrintUnexamined(const os::Platform& platform);

}  // namespace kxt::cli
