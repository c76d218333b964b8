/*
 * After a failed run that was to change a flash, tells whether the flash may have changed and
 * where the earlier copy is, and records flashWritten in the JSON.
 */
#include "cli/RunAftermath.h"

namespace kxt::cli {

void ReportFlashAfterFailure(bool flashWritten, const std::filesystem::path& backup,
                             const os::DevicePath& device, const SessionOptions& options,
                             CommandReport& report) {
    report.Data()["flashWritten"] = flashWritten;
    // The absolute path is used so that the printed location and restore command work from any
    // directory.
    const std::string saved = AbsolutePath(backup).string();
    if (!flashWritten) {
        report.Out() << "The flash was not changed: no request that erases or writes it was sent.\n";
        if (!backup.empty()) report.Out() << "A copy of it is in " << saved << ".\n";
        return;
    }
    report.Out() << "The flash may have changed: requests that erase or write it were sent.\n";
    if (backup.empty()) {
        report.Out() << "No copy of it was taken before.\n";
        return;
    }
    // Suggests a restore only when requests that change the flash were sent and a copy exists.
    report.Out() << "The flash as it was is in " << saved << "; to write it back:\n  "
                 << CommandLine(options, "restore " + ShellWord(saved) + " --device " +
                                             ShellWord(device))
                 << '\n';
}

}  // namespace kxt::cli
