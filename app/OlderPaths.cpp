#include "app/ExternalFlashUpdate.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "app/TK71xFwTool.h"
#include "device/ChipTable.h"

namespace kxt::app {

os::Result TK71xFwTool::RunOlderPath(const os::DevicePath& path) {
    using device::RunPath;
    // A backup only reads; everything else may erase and write. The external-flash
    // path takes its backup branch only while "RD Version" is checked.
    const bool backupOnly = BackupFWCheckBox.checked && EraseOnly == 0;
    const bool externalBackupOnly = backupOnly && RdCheckBox.checked;
    const device::ChipRow& chip = device::ChipRowOf(ChipId);
    const bool onlyReads = (chip.run == RunPath::ExternalFlash && externalBackupOnly) ||
                           (chip.run == RunPath::InternalRom && backupOnly);
    if (chip.run == RunPath::None) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "\"Run\" has no path for a " + std::string(chip.name));
    }
    if (!onlyReads) {
        if (os::Result allowed = ProgrammingAllowed(); !allowed) {
            return allowed;
        }
    }
    switch (chip.run) {
        case RunPath::ExternalFlash: return UpdateExternalFlash(*this, path);
        case RunPath::NvramFamily: return UpdateNvramFamily(*this, path);
        case RunPath::InternalRom: return UpdateInternalRom(*this, path, FlashTypeList.index);
        case RunPath::None: break;
    }
    return os::Result::Failure(os::FailureKind::Internal, "no path");
}

}  // namespace kxt::app
