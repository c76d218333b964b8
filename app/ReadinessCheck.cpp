#include <array>
#include <cstdio>

#include "app/TK71xFwTool.h"
#include "app/WindowTexts.h"
#include "device/ChipTable.h"
#include "device/FirmwareFileCheck.h"
#include "device/FirmwareIdentity.h"
#include "device/FlashKindTable.h"
#include "device/SerialFlashProbe.h"
#include "device/VendorCommands.h"

namespace kxt::app {

const os::DevicePath* TK71xFwTool::SelectedPath() const {
    if (DeviceList.index < 0 || static_cast<std::size_t>(DeviceList.index) >= listed_) {
        return nullptr;
    }
    return &deviceTable_[static_cast<std::size_t>(DeviceList.index)].path;
}

void TK71xFwTool::UpdateBtnCheck() {
    NVRAMCheck.shown = false;
    const os::DevicePath* selected = SelectedPath();
    if (selected == nullptr) {
        Redraw();
        return;
    }
    const os::DevicePath path = *selected;
    os::Platform& p = GetPlatform();
    chipId_ = device::IdentifyChip(p, path);

    if (DeviceList.enabled && !FwFilenameEdit.text.empty()) {
        if (device::CheckFirmwareFile(p.Ui(), p.Reader(), FwFilenameEdit.text, chipId_)) {
            UpdateBtn.enabled = true;
        } else {
            p.Ui().ShowMessage(texts::kFileMismatch, texts::kMessageCaption, os::MessageIcon::None);
            UpdateBtn.enabled = false;
        }
    }

    StatusEdit.text.clear();
    SFlashTypeLable.text.clear();
    FwVerLableEdit.text.clear();
    const device::ChipRow& chip = device::ChipRowOf(chipId_);
    ChipLabelEdit.text = std::string(chip.name);
    const device::FlashKindRow& flash = device::FlashKindRowOf(chip.flash);
    switch (flash.readiness) {
        case device::ReadinessFields::FlashMaker:
            SFlashTypeLable.shown = true;
            FlashTypeList.shown = false;
            FlashTypeLabel.shown = false;
            A1ChipCheck.shown = false;
            if (flash.settingsInFlash) {
                NVRAMCheck.shown = true;
            }
            ShowFlashType(path);
            break;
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
            StatusEdit.text = std::string(texts::kNotSupported);
            break;
    }
    ShowFirmwareVersion(path);
    DiskLetterLable.text = deviceTable_[static_cast<std::size_t>(DeviceList.index)].driveLetters;
    Redraw();
}

void TK71xFwTool::ShowFlashType(const os::DevicePath& path) {
    os::Platform& p = GetPlatform();
    AmicLayoutCode = device::ReadAmicLayout(p, path);
    if (AmicLayoutCode != device::kNotAmicLayout) {
        SFlashTypeLable.text = std::string(texts::kAmic);
        return;
    }
    std::array<std::uint8_t, 4> reply{};
    if (device::ReadFlashType(p, path, reply).Succeeded()) {
        SFlashTypeLable.text = std::string(device::FlashPartOf(reply[0]).name);
    }
}

void TK71xFwTool::ShowFirmwareVersion(const os::DevicePath& path) {
    device::FirmwareIdentity identity;
    const device::Reply reply = device::ReadFirmwareIdentity(GetPlatform(), path, identity.bytes);
    if (!reply.completed) {
        FwVerLableEdit.text = std::string(device::ChipRowOf(chipId_).defaultVersion);
        return;
    }
    if (!identity.HasSignature()) {
        StatusEdit.text = std::string(texts::kNotKavrixChip);
        return;
    }
    FwVerLableEdit.text = reply.arrived >= device::FirmwareIdentity::kLongVersionLength
                              ? device::LongVersionText(identity)
                              : device::ShortVersionText(identity);
}

}  // namespace kxt::app
