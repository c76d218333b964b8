#include "app/FlashKindPaths.h"
#include "app/TK71xFwTool.h"
#include "device/ChipTable.h"

namespace kxt::app {

bool TK71xFwTool::RunReads(const CheckBox& box) const {
    if (&box != &EraseOnlyCheck && &box != &BackupFWCheckBox) {
        return false;
    }
    switch (FlashKindPathsOf(device::ChipRowOf(chipId_).flash).runReads) {
        case RunReadsBoxes::WhileRdVersion: return RdCheckBox.checked;
        case RunReadsBoxes::Always: return true;
        case RunReadsBoxes::Never: return false;
    }
    return false;
}

os::Result TK71xFwTool::RunOlderPath(const os::DevicePath& path) {
    const device::ChipRow& chip = device::ChipRowOf(chipId_);
    const RunStep run = FlashKindPathsOf(chip.flash).run;
    if (run == nullptr) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "\"Run\" has no path for a " + std::string(chip.name));
    }
    // A backup only reads; everything else may erase and write.
    const bool onlyReads = BackupFWCheckBox.checked && EraseOnly == 0 && RunReads(BackupFWCheckBox);
    if (!onlyReads) {
        if (os::Result allowed = ProgrammingAllowed(); !allowed) {
            return allowed;
        }
    }
    return run(*this, path);
}

}  // namespace kxt::app
