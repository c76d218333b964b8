/*
 * Recomputes the window's readiness state for the selected bridge. UpdateBtnCheck clears the
 * previous readiness and hides the NVRAM box, then asks the bridge for its facts and stores the
 * chip it finds. It checks any loaded firmware file against that chip, shows or hides the
 * flash-maker, parallel-flash and "A1 Chip" controls according to the chip's flash kind, and fills
 * in the chip, flash, version, status and drive-letter texts. SelectedPath is the one place that
 * turns the device list's index into a table entry.
 */
#include "app/TK71xFwTool.h"
#include "app/WindowTexts.h"
#include "app/services/ScanService.h"
#include "device/ChipTable.h"
#include "device/FirmwareFileCheck.h"
#include "device/FlashKindTable.h"

namespace kxt::app {

const os::DevicePath* TK71xFwTool::SelectedPath() const {
    // Any index outside the listed entries gives nullptr; for example, an index of -1, or an index
    // of 2 when listed_ is 2.
    if (DeviceList.index < 0 || static_cast<std::size_t>(DeviceList.index) >= listed_) {
        return nullptr;
    }
    return &deviceTable_[static_cast<std::size_t>(DeviceList.index)].path;
}

void TK71xFwTool::UpdateBtnCheck() {
    // Both resets come before the selection check, so an early return with nothing selected leaves
    // nothing behind from the previously selected bridge.
    NVRAMCheck.shown = false;
    NoteReadiness({});
    const os::DevicePath* selected = SelectedPath();
    if (selected == nullptr) {
        Redraw();
        return;
    }
    const os::DevicePath path = *selected;
    os::Platform& p = GetPlatform();
    const BridgeFacts facts = CheckReadiness(p, path);
    chipId_ = facts.chip;

    // With the device list disabled or no file name given, the Run button's enabled state is left
    // as it was.
    if (DeviceList.enabled && !FwFilenameEdit.text.empty()) {
        if (device::CheckFirmwareFile(p.Ui(), p.Reader(), FwFilenameEdit.text, chipId_)) {
            UpdateBtn.enabled = true;
        } else {
            p.Ui().ShowMessage(texts::kFileMismatch, texts::kMessageCaption, os::MessageIcon::None);
            UpdateBtn.enabled = false;
        }
    }

    const device::ChipRow& chip = device::ChipRowOf(chipId_);
    const device::FlashKindRow& flash = device::FlashKindRowOf(chip.flash);
    switch (flash.readiness) {
        case device::ReadinessFields::FlashMaker:
            SFlashTypeLable.shown = true;
            FlashTypeList.shown = false;
            FlashTypeLabel.shown = false;
            A1ChipCheck.shown = false;
            NVRAMCheck.shown = flash.settingsInFlash;
            break;
        // This case leaves the parallel-flash list and its label as they were, and the NVRAM box
        // stays hidden from the reset above.
        case device::ReadinessFields::A1Chip:
            SFlashTypeLable.shown = false;
            A1ChipCheck.shown = true;
            A1ChipCheck.enabled = true;
            break;
        case device::ReadinessFields::NotSupported:
            SFlashTypeLable.shown = false;
            FlashTypeList.shown = false;
            FlashTypeLabel.shown = false;
            A1ChipCheck.shown = false;
            break;
    }
    // This tests the facts' own readiness, not the flash row's readiness; in any other case, the
    // previous AMIC layout is kept.
    if (facts.readiness == device::ReadinessFields::FlashMaker) {
        AmicLayoutCode = facts.amicLayout;
    }
    ChipLabelEdit.text = facts.chipName;
    SFlashTypeLable.text = facts.flashMaker;
    StatusEdit.text = std::string(ReadinessStatus(facts));
    FwVerLableEdit.text = facts.firmwareVersion;
    DiskLetterLable.text = deviceTable_[static_cast<std::size_t>(DeviceList.index)].driveLetters;
    // The facts are recorded only after every field has been filled, and the earlier empty note
    // covers the return taken when nothing is selected.
    NoteReadiness(facts);
    Redraw();
}

}  // namespace kxt::app
