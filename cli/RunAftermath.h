#pragma once

#include <filesystem>

#include "cli/CommandReport.h"
#include "cli/Session.h"
#include "os/DevicePath.h"

namespace kxt::cli {

// What a failed run that was to change a flash leaves, in the terminal's words:
// the flash as it was (no request that erases or writes it was sent) or perhaps
// changed, the copy taken before, and the command that writes that copy back.
// The document's "flashWritten".
void ReportFlashAfterFailure(bool flashWritten, const std::filesystem::path& backup,
                             const os::DevicePath& device, const SessionOptions& options,
                             CommandReport& report);

}  // namespace kxt::cli
