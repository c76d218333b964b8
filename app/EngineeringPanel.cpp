#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/TK71xFwTool.h"
#include "device/ChipTable.h"
#include "device/FirmwareFileCheck.h"
#include "device/FlashKindTable.h"

namespace kxt::app {
namespace {

constexpr std::string_view kFileFilter = "BinaryFile|*.bin|All Files|*.*";
// The dialog opens in the program's own folder.
const std::string kProgramFolder;

// By item of the firmware-size and transfer-page-size lists.
constexpr std::array<std::uint32_t, 6> kFirmwareSizes{32768, 65536, 131072, 262144, 524288, 1048576};
constexpr std::array<std::uint32_t, 5> kTransferPageSizes{32768, 16384, 8192, 4096, 2048};

template <std::size_t N>
void ApplyChoice(const ListBox& list, const std::array<std::uint32_t, N>& values,
                 std::uint32_t& setting) {
    if (list.index >= 0 && static_cast<std::size_t>(list.index) < values.size()) {
        setting = values[static_cast<std::size_t>(list.index)];
    }
}

}  // namespace

void TK71xFwTool::EraseOnlyCheckClick(CheckBox& sender) {
    const device::ChipRow& chip = device::ChipRowOf(chipId_);
    CheckBox& other = sender.tag == EraseOnlyCheck.tag ? BackupFWCheckBox : EraseOnlyCheck;
    if (&sender == &EraseOnlyCheck && device::FlashKindRowOf(chip.flash).settingsInFlash) {
        NVRAMCheck.shown = true;
    }
    // The two boxes are never checked together; unchecking the other one is a
    // change of its own, handled before this one goes on.
    if (sender.checked && other.checked) {
        other.checked = false;
        EraseOnlyCheckClick(other);
    }

    const bool sizeChoice =
        chip.offersFirmwareSize && (EraseOnlyCheck.checked || BackupFWCheckBox.checked);
    FwSizeCheck.enabled = FwSizeCheck.shown = sizeChoice;
    FwSizeLable.shown = sizeChoice;
    EraseOnly = EraseOnlyCheck.checked ? 1 : 0;

    const bool knownDevice = deviceCount_ != 0 && device::IsKnownChip(chip.chipClass);
    if (EraseOnlyCheck.checked) {
        FwFilenameEdit.enabled = false;
        UpdateBtn.enabled = knownDevice;
    } else {
        FwFilenameEdit.enabled = true;
        UpdateBtn.enabled = knownDevice && !FwFilenameEdit.text.empty() &&
                            device::CheckFirmwareFile(GetPlatform().Ui(), GetPlatform().Reader(),
                                                      FwFilenameEdit.text, chipId_);
    }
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
    os::Result outcome = selected != nullptr
                             ? RunOlderPath(*selected)
                             : os::Result::Failure(os::FailureKind::Usage, "no device is selected");
    UpdateBtn.enabled = true;
    TellWhatToDo(outcome);
    EndOperation();
    return outcome;
}

void TK71xFwTool::FwSizeCheckChange() { ApplyChoice(FwSizeCheck, kFirmwareSizes, Settings().FirmwareSize); }

void TK71xFwTool::FwPgSizeCheckChange() {
    ApplyChoice(FwPgSizeCheck, kTransferPageSizes, Settings().TransferPageSize);
}

}  // namespace kxt::app
