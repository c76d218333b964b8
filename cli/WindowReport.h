#pragma once

#include "app/TK71xFwTool.h"
#include "os/Platform.h"

namespace kxt::cli {

// Prints the listed devices (number, display name, chip, firmware version, path)
// by running the readiness check on each in turn; item 0 stays selected.
void PrintListedDevices(app::TK71xFwTool& window);

// Warnings a scan can leave: devices left out of the table, devices refused for
// lack of permission. True when the scan could not examine devices because the
// privileged helper was not authorised (which the window's error box has told):
// the command then fails.
bool PrintScanWarnings(const app::TK71xFwTool& window, const os::Platform& platform);

// For a command without the window: the devices left unexamined because the
// privileged helper was not authorised, and what to do; true when there were any.
bool PrintUnexamined(const os::Platform& platform);

}  // namespace kxt::cli
