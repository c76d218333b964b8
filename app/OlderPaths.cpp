/*
 * Tells whether "Run" reads a given panel box, which can only be the erase-only box or the
 * backup-only box, as the chip and "RD Version" allow.
 */
#include "app/TK71xFwTool.h"
#include "app/services/RunServices.h"

namespace kxt::app {

bool TK71xFwTool::RunReads(const CheckBox& box) const {
    if (&box != &EraseOnlyCheck && &box != &BackupFWCheckBox) {
        return false;
    }
    return RunReadsPanelBoxes(chipId_, RdCheckBox.checked);
}

}  // namespace kxt::app
