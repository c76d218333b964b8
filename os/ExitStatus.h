#pragma once

// How the program ends, as the shell sees it. The command line words and
// documents each status (cli/ExitStatus.h); what a failure ends with is a column
// of the failure-kind table.
namespace kxt::os {

enum class ExitStatus : int {
    Success = 0,
    Failure = 1,
    Usage = 2,
    NothingToDo = 3,
    PermissionMissing = 4,
    // A signal came during flash-changing work, which was finished first: 128 plus
    // the signal's number, as a shell reports a process the signal ended.
    HungUp = 129,
    Interrupted = 130,
    Terminated = 143,
};

constexpr int Code(ExitStatus status) {
    return static_cast<int>(status);
}

}  // namespace kxt::os
