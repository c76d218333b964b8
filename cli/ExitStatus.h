#pragma once

#include <array>
#include <string>
#include <string_view>

#include "os/ExitStatus.h"
#include "os/Result.h"

// The exit statuses of kxtfw, as data: the help text, the man page (made from the
// help), the JSON documents and the README all come from this one table.
namespace kxt::cli {

using os::ExitStatus;
using os::Code;

struct ExitStatusRow {
    ExitStatus status;
    std::string_view name;     // the "status" of a JSON document
    std::string_view meaning;  // one line of the help
};

inline constexpr std::array<ExitStatusRow, 8> kExitStatuses{{
    {ExitStatus::Success, "success", "the command did its work (update: the bridge was updated)"},
    {ExitStatus::Failure, "failure",
     "the work failed: the device refused or answered wrong, a file could not be written, "
     "the update was declined"},
    {ExitStatus::Usage, "usage",
     "the command line does not fit: unknown option, bad value, no command, a scenario or a "
     "backup that cannot be used, update, restore, rd erase or rd update without --yes where "
     "no terminal can ask"},
    {ExitStatus::NothingToDo, "nothing-to-do",
     "scan and update: no bridge needs the update (already current, or no device found)"},
    {ExitStatus::PermissionMissing, "permission",
     "the system refused access to a device, or the administrator's authorisation was refused"},
    {ExitStatus::HungUp, "hang-up",
     "SIGHUP came while the flash was being changed; that work was finished first"},
    {ExitStatus::Interrupted, "interrupted",
     "SIGINT (Ctrl-C) came while the flash was being changed; that work was finished first"},
    {ExitStatus::Terminated, "terminated",
     "SIGTERM came while the flash was being changed; that work was finished first"},
}};

constexpr const ExitStatusRow& RowOf(ExitStatus status) {
    for (const ExitStatusRow& row : kExitStatuses) {
        if (row.status == status)
            return row;
    }
    return kExitStatuses[1];
}

// The status of a failed operation: its kind's row says it.
ExitStatus StatusOf(const os::Result& failure);

// The exit statuses as the end of `kxtfw --help` shows them.
std::string ExitStatusHelp();

// CLI11's status for a parse result (0 for --help and --version, 100 and up for
// errors in the command line), as one of ours.
ExitStatus StatusOfParse(int parserStatus);

}  // namespace kxt::cli
