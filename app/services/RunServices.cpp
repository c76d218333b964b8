/*
 * Carries out the runs that may change a bridge's flash, each within the run context it is given.
 * UpdateBridge, RestoreBridge and RunEngineeringPath start a new SCSI operation, clear the
 * context's noted backup, and compare the platform's count of flash changes before and after to
 * report whether anything was written. RestoreBridge does these only once programming is allowed.
 * Update and restore finish on the device after success. The chip's row and its flash kind's paths
 * decide which step runs and whether ProgrammingAllowed is asked first.
 */
#include "app/services/RunServices.h"

#include <string>

#include "app/AfterRun.h"
#include "app/FlashKindPaths.h"
#include "app/OlderPathTexts.h"
#include "device/ChipTable.h"
#include "device/ProgrammingGuard.h"

namespace kxt::app {
namespace {

// Strips every trailing CR and LF, so "done\r\n" becomes "done" and a text of only line breaks
// becomes empty.
std::string WithoutLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

// Refuses a chip whose row does not take updates, or whose flash kind has no update step, before
// asking whether programming is allowed.
os::Result RunUpdate(const Bridge& bridge, RunContext& run) {
    const device::ChipRow& chip = device::ChipRowOf(bridge.chip);
    const UpdateStep update = FlashKindPathsOf(chip.flash).update;
    if (!chip.yesUpdates || update == nullptr) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "the update run does not update a " + std::string(chip.name));
    }
    if (os::Result allowed = ProgrammingAllowed(run.GetPlatform()); !allowed) {
        return allowed;
    }
    return update(run, bridge.path);
}

os::Result RunOlderPath(const Bridge& bridge, RunContext& run) {
    const device::ChipRow& chip = device::ChipRowOf(bridge.chip);
    const RunStep step = FlashKindPathsOf(chip.flash).run;
    if (step == nullptr) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "\"Run\" has no path for a " + std::string(chip.name));
    }
    // A backup only reads; everything else may erase and write.
    const bool onlyReads = run.BackupOnly() && !run.ErasesOnly() &&
                           RunReadsPanelBoxes(bridge.chip, run.RdVersion());
    // Only a backup-only run whose Run really acts on the panel boxes skips the check. If Run
    // ignores the boxes, a ticked backup box does not stop it from writing.
    if (!onlyReads) {
        if (os::Result allowed = ProgrammingAllowed(run.GetPlatform()); !allowed) {
            return allowed;
        }
    }
    return step(run, bridge.path);
}

}  // namespace

os::Result ProgrammingAllowed(os::Platform& p) {
    if (const auto refusal = device::ProgrammingRefusal(p)) {
        return os::Result::Failure(os::FailureKind::StandInFirmware, *refusal);
    }
    return os::Result::Success();
}

// Maps the flash kind's rule to a yes or no; the last return is reached only for a value outside
// the three cases.
bool RunReadsPanelBoxes(device::ChipIdentity chip, bool panelOpen) {
    switch (FlashKindPathsOf(device::ChipRowOf(chip).flash).runReads) {
        case RunReadsBoxes::WhileRdVersion: return panelOpen;
        case RunReadsBoxes::Always: return true;
        case RunReadsBoxes::Never: return false;
    }
    return false;
}

FlashRunOutcome UpdateBridge(const Bridge& bridge, RunContext& run) {
    os::Platform& p = run.GetPlatform();
    p.Scsi().BeginOperation();
    FlashRunOutcome outcome;
    outcome.before = run.Readiness();
    // Clearing the note first means LastBackup afterwards names only a backup this run made.
    run.NoteBackup({});
    const std::size_t changesBefore = p.FlashChangesSent();
    outcome.result = RunUpdate(bridge, run);
    // Taken from the change counter, so a run that fails after its first write still reports
    // written flash.
    outcome.flashWritten = p.FlashChangesSent() != changesBefore;
    outcome.backup = run.LastBackup();
    if (outcome.result) {
        // Only a successful update finishes on the device; after a failure `after` keeps the
        // outcome's default.
        outcome.after = FinishOnDevice(p, bridge.path, bridge.chip);
    }
    return outcome;
}

FlashRunOutcome RestoreBridge(const Bridge& bridge, RunContext& run, const LoadedBackup& backup,
                              OtherEnclosure other) {
    os::Platform& p = run.GetPlatform();
    FlashRunOutcome outcome;
    // A refusal returns before any operation begins or the note is cleared, so the reported backup
    // is whatever the context already held.
    outcome.result = ProgrammingAllowed(p);
    if (!outcome.result) {
        outcome.backup = run.LastBackup();
        return outcome;
    }
    p.Scsi().BeginOperation();
    const std::size_t changesBefore = p.FlashChangesSent();
    outcome.before = run.Readiness();
    run.NoteBackup({});
    run.SetStatus({});  // a fresh status text
    outcome.result = RestoreFlash(run, bridge.path, backup, other);
    if (outcome.result) {
        outcome.after = FinishOnDevice(p, bridge.path, bridge.chip);
    }
    // Counted after FinishOnDevice, unlike in UpdateBridge, so flash changes sent while finishing
    // count too.
    outcome.flashWritten = p.FlashChangesSent() != changesBefore;
    outcome.backup = run.LastBackup();
    return outcome;
}

PanelRunOutcome RunEngineeringPath(const Bridge& bridge, RunContext& run) {
    os::Platform& p = run.GetPlatform();
    p.Scsi().BeginOperation();
    run.NoteBackup({});
    PanelRunOutcome outcome;
    const std::size_t changesBefore = p.FlashChangesSent();
    outcome.result = RunOlderPath(bridge, run);
    outcome.flashWritten = p.FlashChangesSent() != changesBefore;
    outcome.path = bridge.path;
    // The chip name comes from the context's readiness facts, not from the bridge.
    outcome.chipName = run.Readiness().chipName;
    outcome.status = WithoutLineEnds(run.Status());
    outcome.backup = run.LastBackup();
    const std::string file = run.BackupFileName();
    // An empty backup file name falls back to the window texts' default name.
    outcome.backupFile = file.empty() ? std::string(texts::kDefaultBackupFile) : file;
    return outcome;
}

}  // namespace kxt::app
