#include <array>

#include "app/ExternalFlashUpdate.h"
#include "app/SectorProgramming.h"
#include "app/TK71xFwTool.h"
#include "app/WindowTexts.h"
#include "device/ChipCapabilities.h"
#include "device/ChipTable.h"
#include "device/ConfigBlockMerge.h"
#include "device/FirmwareCatalogue.h"
#include "device/FlashArea.h"
#include "device/ProgrammingGuard.h"
#include "device/UpdateImages.h"
#include "device/VendorCommands.h"

namespace kxt::app {
namespace {

using device::UpdatePath;
namespace kxt850 = device::kxt850;
namespace kxt861 = device::kxt861;

constexpr int kStartProgress = 20;
constexpr std::uint8_t kLateRevision = 9;

// Bit 0 of this chip register decides bit 1 of the KXT861's option byte.
constexpr std::uint16_t kOptionRegister = 0x7058;

}  // namespace

void TK71xFwTool::EraseButtonClick() {
    // A click queued behind a run that already ended must not start another one.
    if (busy_ || !EraseButton.shown || !EraseButton.enabled) {
        return;
    }
    busy_ = true;
    const os::DevicePath* selected = SelectedPath();
    const os::DevicePath path = selected != nullptr ? *selected : os::DevicePath();

    EraseButton.enabled = false;
    devLable.shown = false;
    FwUpdatBar.shown = true;
    FwUpdatBar.position = 0;
    AdvanceProgress(kStartProgress);
    StatusEdit.text.clear();
    EraseOnly = 0;
    Redraw();

    const bool updated = selected != nullptr && RunUpdate(path);

    FwUpdatBar.shown = false;
    ShowUpdateResult(updated, path);
    EraseButton.enabled = true;
    EndOperation();
}

void TK71xFwTool::EndOperation() {
    busy_ = false;
    Redraw();
    if (rescanDue_) {
        rescanDue_ = false;
        RefreshBtnClick();
    }
}

bool TK71xFwTool::RunUpdate(const os::DevicePath& path) {
    const UpdatePath way = device::ChipRowOf(ChipId).update;
    if (way == UpdatePath::None || !ProgrammingAllowed()) {
        return false;
    }
    switch (way) {
        case UpdatePath::ExternalFlash: return UpdateExternalFlash(*this, path) == 1;
        case UpdatePath::KXT861: return UpdateKXT861(path, device::RevisionOf(ChipId));
        case UpdatePath::KXT850: return UpdateKXT850(path);
        case UpdatePath::None: break;
    }
    return false;
}

bool TK71xFwTool::ProgrammingAllowed() {
    os::Platform& p = GetPlatform();
    if (const auto refusal = device::ProgrammingRefusal(p)) {
        p.Ui().ShowMessage(*refusal, texts::kErrorCaption, os::MessageIcon::Error);
        return false;
    }
    return true;
}

// The device keeps its own settings where the merge table says so; a block that
// cannot be read, or an embedded image that does not exist, ends the run before
// anything is written.
bool TK71xFwTool::UpdateKXT861(const os::DevicePath& path, std::uint8_t revision) {
    os::Platform& p = GetPlatform();
    std::array<std::uint8_t, kxt861::kConfigBlockSize> deviceBlock{};
    std::array<std::uint8_t, kxt861::kConfigBlockSize> newBlock{};
    if (device::CopyFirmwareSlice(p, path, newBlock, kxt861::kConfigBlockOffset, newBlock.size(),
                                  device::ImageFamily::KXT861) == 0) {
        return false;
    }
    const bool blockProgramming = device::SupportsBlockProgramming(p, path);
    device::PrepareUpdate(p, path);
    std::array<std::uint8_t, 4> optionRegister{};
    const bool registerBit =
        device::ReadXdata(p, path, kOptionRegister, optionRegister) && (optionRegister[0] & 0x01) != 0;
    if (!device::ReadFlashArea(p, path, kxt861::kConfigBlockOffset, deviceBlock)) {
        return false;
    }

    bool optionBit = false;
    if (device::HasConfigSignature(deviceBlock)) {
        optionBit = (deviceBlock[kxt861::kOptionByte] & kxt861::kOptionBit1) != 0;
        device::MergeConfigBlock(deviceBlock, newBlock, device::KXT861MergeTable);
    } else {
        deviceBlock = newBlock;
        optionBit = (deviceBlock[kxt861::kOptionByte] & kxt861::kOptionBit1) != 0;
    }
    deviceBlock[kxt861::kOptionByte] |= kxt861::kOptionBit2;
    if (!registerBit) {
        deviceBlock[kxt861::kOptionByte] |= kxt861::kOptionBit1;
    } else if (!optionBit) {
        deviceBlock[kxt861::kOptionByte] &= static_cast<std::uint8_t>(~kxt861::kOptionBit1);
    }

    if (blockProgramming || revision == kLateRevision) {
        return device::ProgramKXT861Image(p, path, true, true, deviceBlock);
    }
    return ProgramKXT861BySectors(*this, path, true, true, deviceBlock);
}

bool TK71xFwTool::UpdateKXT850(const os::DevicePath& path) {
    os::Platform& p = GetPlatform();
    std::array<std::uint8_t, kxt850::kConfigBlockSize> deviceBlock{};
    std::array<std::uint8_t, kxt850::kConfigBlockSize> newBlock{};
    if (device::CopyFirmwareSlice(p, path, newBlock, kxt850::kConfigBlockOffset, newBlock.size(),
                                  device::ImageFamily::KXT850) == 0) {
        return false;
    }
    if (!device::ReadFlashArea(p, path, kxt850::kConfigBlockOffset, deviceBlock)) {
        return false;
    }
    if (device::HasConfigSignature(deviceBlock)) {
        device::MergeConfigBlock(deviceBlock, newBlock, device::KXT850MergeTable);
    } else {
        deviceBlock = newBlock;
    }
    return device::ProgramKXT850Image(p, path, true, true, deviceBlock);
}

void TK71xFwTool::ShowUpdateResult(bool updated, const os::DevicePath& path) {
    ExtBtn.shown = true;
    EraseButton.shown = false;
    ExitBtn.shown = false;
    if (!updated) {
        replugLable1.shown = false;
        devLable.shown = true;
        devLable.colour = FontColour::Red;
        devLable.text = std::string(texts::kUpdateFailed);
        return;
    }
    replugLable1.shown = true;
    devLable.shown = false;
    if (!device::ChipRowOf(ChipId).resetsAfterUpdate) {
        replugLable1.text = std::string(texts::kPowerCycle);
        return;
    }
    os::Platform& p = GetPlatform();
    device::ResetChip(p, path);
    replugLable1.text = std::string(texts::kWaitReattach);
    Redraw();
    p.Ui().ShowMessage(texts::kAutoResetBox, texts::kMessageCaption, os::MessageIcon::None);
}

}  // namespace kxt::app
