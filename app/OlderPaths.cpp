#include "app/ExternalFlashUpdate.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "app/TK71xFwTool.h"
#include "device/ChipTable.h"

namespace kxt::app {

void TK71xFwTool::RunOlderPath(const os::DevicePath& path) {
    using device::RunPath;
    // A backup only reads; everything else may erase and write. The external-flash
    // path takes its backup branch only while "RD Version" is checked.
    const bool backupOnly = BackupFWCheckBox.checked && EraseOnly == 0;
    const bool externalBackupOnly = backupOnly && RdCheckBox.checked;
    switch (device::ChipRowOf(ChipId).run) {
        case RunPath::ExternalFlash:
            if (externalBackupOnly || ProgrammingAllowed()) UpdateExternalFlash(*this, path);
            return;
        case RunPath::NvramFamily:
            if (ProgrammingAllowed()) UpdateNvramFamily(*this, path);
            return;
        case RunPath::InternalRom:
            if (backupOnly || ProgrammingAllowed()) UpdateInternalRom(*this, path, FlashTypeList.index);
            return;
        case RunPath::None: return;
    }
}

}  // namespace kxt::app
