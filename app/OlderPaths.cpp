#include "app/ExternalFlashUpdate.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "app/TK71xFwTool.h"
#include "device/ChipTable.h"

namespace kxt::app {

using device::RunPath;

// The NVRAM-family update always updates, keeping the device's settings; the
// external-flash path takes the erase-only and backup branches only while
// "RD Version" is checked; the internal-ROM path always reads both boxes.
bool TK71xFwTool::RunReads(const CheckBox& box) const {
    if (&box != &EraseOnlyCheck && &box != &BackupFWCheckBox) {
        return false;
    }
    switch (device::ChipRowOf(chipId_).run) {
        case RunPath::ExternalFlash: return RdCheckBox.checked;
        case RunPath::InternalRom: return true;
        case RunPath::NvramFamily:
        case RunPath::None: return false;
    }
    return false;
}

os::Result TK71xFwTool::RunOlderPath(const os::DevicePath& path) {
    const device::ChipRow& chip = device::ChipRowOf(chipId_);
    if (chip.run == RunPath::None) {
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
    switch (chip.run) {
        case RunPath::ExternalFlash: return UpdateExternalFlash(*this, path);
        case RunPath::NvramFamily: return UpdateNvramFamily(*this, path);
        case RunPath::InternalRom: return UpdateInternalRom(*this, path, FlashTypeList.index);
        case RunPath::None: break;
    }
    return os::Result::Failure(os::FailureKind::Internal, "no path");
}

}  // namespace kxt::app
