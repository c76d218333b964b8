/*
 * Handles the engineering panel's controls: the erase-only and backup-only check boxes, the file
 * choosers, the size lists and the Run button. The check-box handler keeps the two boxes from
 * being checked together. It then works out again whether the size controls show and whether Run
 * is enabled. The Run handler marks the window busy, runs the engineering path on the selected
 * device, and reports its outcome through TellWhatToDo.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/TK71xFwTool.h"
#include "app/services/EngineeringChoices.h"
#include "app/services/RunServices.h"
#include "device/ChipTable.h"
#include "device/FirmwareFileCheck.h"
#include "device/FlashKindTable.h"

namespace kxt::app {
namespace {

constexpr std::string_view kFileFilter = "BinaryFile|*.bin|All Files|*.*";
// The dialog opens in the program's own folder.
const std::string kProgramFolder;

// A list's item sets the setting it stands for; an item outside the list leaves it.
void ApplyChoice(std::optional<std::uint32_t> value, std::uint32_t& setting) {
    if (value) {
        setting = *value;
    }
}

}  // namespace

void TK71xFwTool::EraseOnlyCheckClick(CheckBox& sender) {
    const device::ChipRow& chip = device::ChipRowOf(chipId_);
    // The other box is found by tag: a sender carrying EraseOnlyCheck's tag pairs with
    // BackupFWCheckBox, any other with EraseOnlyCheck.
    CheckBox& other = sender.tag == EraseOnlyCheck.tag ? BackupFWCheckBox : EraseOnlyCheck;
    if (&sender == &EraseOnlyCheck && device::FlashKindRowOf(chip.flash).settingsInFlash) {
        NVRAMCheck.shown = true;
    }
    // The two boxes are never checked together; unchecking the other one is a
    // change of its own, handled before this one goes on.
    if (sender.checked && other.checked) {
        other.checked = false;
        // The nested call runs with the now unchecked box as sender, so its own test fails and it
        // does not recurse again.
        EraseOnlyCheckClick(other);
    }

    const bool sizeChoice =
        chip.offersFirmwareSize && (EraseOnlyCheck.checked || BackupFWCheckBox.checked);
    FwSizeCheck.enabled = FwSizeCheck.shown = sizeChoice;
    FwSizeLable.shown = sizeChoice;
    EraseOnly = EraseOnlyCheck.checked ? 1 : 0;

    // Run needs at least one device found and a chip of a known class.
    const bool knownDevice = deviceCount_ != 0 && device::IsKnownChip(chip.chipClass);
    if (EraseOnlyCheck.checked) {
        FwFilenameEdit.enabled = false;
        UpdateBtn.enabled = knownDevice;
    } else {
        FwFilenameEdit.enabled = true;
        // With erase-only off, a file must be named and must pass the firmware check for this
        // chip.
        UpdateBtn.enabled = knownDevice && !FwFilenameEdit.text.empty() &&
                            device::CheckFirmwareFile(GetPlatform().Ui(), GetPlatform().Reader(),
                                                      FwFilenameEdit.text, chipId_);
    }
    // Backup-only turns Run on even when the checks above left it off.
    if (!UpdateBtn.enabled && BackupFWCheckBox.checked) {
        UpdateBtn.enabled = true;
    }
    Redraw();
}

bool TK71xFwTool::ChooseFileInto(Edit& field) {
    StatusEdit.text.clear();
    const auto chosen = GetPlatform().Ui().ChooseOpenFile(kProgramFolder, kFileFilter);
    if (chosen) {
        field.text = *chosen;
    }
    // On cancel the field keeps its text and false is returned.
    return chosen.has_value();
}

void TK71xFwTool::LoadBtnClick() {
    StatusEdit.text.clear();
    if (const auto chosen = GetPlatform().Ui().ChooseOpenFile(kProgramFolder, kFileFilter)) {
        LoadFirmwareFile(*chosen);
        return;
    }
    Redraw();
}

void TK71xFwTool::LoadFirmwareFile(const std::string& file) {
    StatusEdit.text.clear();
    FwFilenameEdit.text = file;
    // Run is enabled whatever UpdateBtnCheck decided.
    UpdateBtnCheck();  // the field's change handler
    UpdateBtn.enabled = true;
    Redraw();
}

void TK71xFwTool::BackupBtnClick() {
    if (ChooseFileInto(BackupFileEdit)) {
        UpdateBtn.enabled = true;
    }
    Redraw();
}

os::Result TK71xFwTool::UpdateBtnClick() {
    // A refused click changes nothing and returns a Usage failure.
    if (busy_ || !UpdateBtn.enabled) {
        return os::Result::Failure(os::FailureKind::Usage, "\"Run\" is not enabled now");
    }
    busy_ = true;
    BeginOperation();
    UpdateBtn.enabled = false;
    GetPlatform().Ui().DebugTrace("Update Btn Press\n");
    const os::DevicePath* selected = SelectedPath();
    StatusEdit.text.clear();
    NoteBackup({});
    Redraw();
    // Without a selected device no path runs, but the failure still goes through TellWhatToDo and
    // EndOperation.
    os::Result outcome =
        selected != nullptr
            ? RunEngineeringPath({*selected, chipId_}, *this).result
            : os::Result::Failure(os::FailureKind::Usage, "no device is selected");
    UpdateBtn.enabled = true;
    TellWhatToDo(outcome);
    EndOperation();
    return outcome;
}

void TK71xFwTool::FwSizeCheckChange() {
    // An index outside the list keeps the current firmware size.
    ApplyChoice(FirmwareSizeOfItem(FwSizeCheck.index), Settings().FirmwareSize);
}

void TK71xFwTool::FwPgSizeCheckChange() {
    ApplyChoice(TransferPageSizeOfItem(FwPgSizeCheck.index), Settings().TransferPageSize);
}

}  // namespace kxt::app
