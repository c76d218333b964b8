#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/AfterRun.h"
#include "app/FailureAdvice.h"
#include "app/FlashBackup.h"
#include "app/FlashKindPaths.h"
#include "app/SectorProgramming.h"
#include "app/TK71xFwTool.h"
#include "app/WindowTexts.h"
#include "device/ChipCapabilities.h"
#include "device/ChipTable.h"
#include "device/ConfigBlockMerge.h"
#include "device/FirmwareCatalogue.h"
#include "device/FlashArea.h"
#include "device/HexText.h"
#include "device/ProgrammingGuard.h"
#include "device/UpdateImages.h"
#include "device/VendorCommands.h"

namespace kxt::app {
namespace {

namespace kxt850 = device::kxt850;
namespace kxt861 = device::kxt861;

using device::Phase;

constexpr int kStartProgress = 20;

// A KXT850 is reset after its update and comes back by itself.
constexpr std::array kKXT850Phases{Phase::Backup, Phase::Write, Phase::Verify, Phase::Reattach};
constexpr std::uint8_t kLateRevision = 9;

// Bit 0 of this chip register decides bit 1 of the KXT861's option byte.
constexpr std::uint16_t kOptionRegister = 0x7058;

}  // namespace

os::Result TK71xFwTool::EraseButtonClick() {
    // A click queued behind a run that already ended must not start another one.
    if (busy_ || !EraseButton.shown || !EraseButton.enabled) {
        return os::Result::Failure(os::FailureKind::Usage, "\"YES\" is not offered now");
    }
    return UpdateSelectedBridge().result;
}

const FlashRunOutcome& TK71xFwTool::UpdateSelectedBridge(BackupNotice notice) {
    lastRun_ = FlashRunOutcome{};
    if (busy_) {
        lastRun_.result = os::Result::Failure(os::FailureKind::Usage, "another operation is running");
        return lastRun_;
    }
    busy_ = true;
    BeginOperation();
    const os::DevicePath* selected = SelectedPath();
    const os::DevicePath path = selected != nullptr ? *selected : os::DevicePath();
    lastRun_.before = Readiness();

    EraseButton.enabled = false;
    devLable.shown = false;
    FwUpdatBar.shown = true;
    FwUpdatBar.position = 0;
    AdvanceProgress(kStartProgress);
    StatusEdit.text.clear();
    EraseOnly = 0;
    NoteBackup({});
    Redraw();

    const std::size_t changesBefore = GetPlatform().FlashChangesSent();
    lastRun_.result = selected != nullptr
                          ? RunUpdate(path)
                          : os::Result::Failure(os::FailureKind::Usage, "no device is selected");
    lastRun_.flashWritten = GetPlatform().FlashChangesSent() != changesBefore;
    lastRun_.backup = LastBackup();

    FwUpdatBar.shown = false;
    ShowUpdateResult(path);
    EraseButton.enabled = true;
    TellWhatToDo(lastRun_.result);
    if (notice == BackupNotice::Box) {
        TellWhereTheBackupIs(lastRun_.result);
    }
    EndOperation();
    return lastRun_;
}

void TK71xFwTool::EndOperation() {
    busy_ = false;
    Redraw();
    if (rescanDue_) {
        rescanDue_ = false;
        RefreshBtnClick();
    }
}

os::Result TK71xFwTool::RunUpdate(const os::DevicePath& path) {
    const device::ChipRow& chip = device::ChipRowOf(chipId_);
    const UpdateStep update = FlashKindPathsOf(chip.flash).update;
    if (!chip.yesUpdates || update == nullptr) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "the update run does not update a " + std::string(chip.name));
    }
    if (os::Result allowed = ProgrammingAllowed(); !allowed) {
        return allowed;
    }
    return update(*this, path);
}

os::Result UpdateByBlocks(TK71xFwTool& window, const os::DevicePath& path) {
    const device::ChipRow& chip = device::ChipRowOf(window.chipId_);
    if (chip.image == nullptr) {
        return os::Result::Failure(os::FailureKind::Internal,
                                   "no image for a " + std::string(chip.name));
    }
    switch (chip.image->family) {
        case device::ImageFamily::KXT861:
            return window.UpdateKXT861(path, device::RevisionOf(window.chipId_));
        case device::ImageFamily::KXT850: return window.UpdateKXT850(path);
    }
    return os::Result::Failure(os::FailureKind::Internal, "no update path");
}

os::Result TK71xFwTool::ProgrammingAllowed() {
    if (const auto refusal = device::ProgrammingRefusal(GetPlatform())) {
        return os::Result::Failure(os::FailureKind::StandInFirmware, *refusal);
    }
    return os::Result::Success();
}

void TK71xFwTool::TellWhereTheBackupIs(const os::Result& outcome) {
    if (outcome || LastBackup().empty()) {
        return;
    }
    Redraw();
    GetPlatform().Ui().ShowMessage(texts::BackupNotice(LastBackup().string()),
                                   texts::kMessageCaption, os::MessageIcon::None);
}

void TK71xFwTool::TellWhatToDo(const os::Result& outcome) {
    // The run's box tells a refused authorisation; the rescan after it need not.
    if (!outcome && outcome.Kind() == os::FailureKind::AuthorisationRefused) {
        authorisationRefusalTold_ = true;
    }
    if (const auto message = ActionableMessage(outcome, GetPlatform())) {
        Redraw();
        GetPlatform().Ui().ShowMessage(*message, texts::kErrorCaption, os::MessageIcon::Error);
    }
}

namespace {

// The device's configuration block, read twice: a read that came back wrong must
// not be merged into the new image, nor (when it lost its signature on the way)
// replaced by the default block.
os::Result ReadConfigBlock(os::Platform& p, const os::DevicePath& path, std::uint32_t address,
                           std::span<std::uint8_t> block) {
    const std::string what = "reading the configuration block at " + device::HexAddress(address);
    if (os::Result read = device::ReadFlashArea(p, path, address, block); !read) {
        return std::move(read).Within(what);
    }
    std::vector<std::uint8_t> again(block.size());
    if (os::Result read = device::ReadFlashArea(p, path, address, again); !read) {
        return std::move(read).Within(what);
    }
    if (!std::ranges::equal(block, again)) {
        return os::Result::Failure("two reads of the block came back different").Within(what);
    }
    return os::Result::Success();
}

// A chip register that decides what is written, read twice. Two failed reads count
// as a chip without it (zeros); two reads that disagree, or one that fails while
// the other does not, end the run before anything is written.
os::Result ReadRegisterTwice(os::Platform& p, const os::DevicePath& path, std::uint16_t address,
                             std::span<std::uint8_t> value) {
    std::vector<std::uint8_t> again(value.size(), 0);
    const bool first = device::ReadXdata(p, path, address, value).Succeeded();
    const bool second = device::ReadXdata(p, path, address, again).Succeeded();
    if (!first && !second) {
        std::ranges::fill(value, 0);
        return os::Result::Success();
    }
    if (first != second || !std::ranges::equal(value, again)) {
        return os::Result::Failure("two reads of the chip register at " +
                                   device::HexAddress(address) + " disagree (nothing was written)");
    }
    return os::Result::Success();
}

// The embedded image's own configuration block, for the merge.
os::Result NewConfigBlock(os::Platform& p, const os::DevicePath& path, device::ImageFamily family,
                          std::size_t offset, std::span<std::uint8_t> block) {
    const device::EmbeddedImage embedded = device::FindEmbeddedImage(p, path, family);
    if (!embedded.result) {
        return embedded.result;
    }
    device::CopySlice(embedded.bytes, block, offset, block.size());
    return os::Result::Success();
}

}  // namespace

// The device keeps its own settings where the merge table says so; a block that
// cannot be read, or an embedded image that does not exist, ends the run before
// anything is written.
os::Result TK71xFwTool::UpdateKXT861(const os::DevicePath& path, std::uint8_t revision) {
    os::Platform& p = GetPlatform();
    std::array<std::uint8_t, kxt861::kConfigBlockSize> deviceBlock{};
    std::array<std::uint8_t, kxt861::kConfigBlockSize> newBlock{};
    if (os::Result found = NewConfigBlock(p, path, device::ImageFamily::KXT861,
                                          kxt861::kConfigBlockOffset, newBlock);
        !found) {
        return found;
    }
    // Which way the image goes decides what survives of the device's flash, so the
    // answer must be the chip's, not a read that went wrong.
    const bool blockProgramming = device::SupportsBlockProgramming(p, path);
    if (blockProgramming != device::SupportsBlockProgramming(p, path)) {
        return os::Result::Failure(
            "two questions whether the chip takes block commands were "
            "answered differently (nothing was written)");
    }
    static_cast<void>(device::PrepareUpdate(p, path));  // its outcome decides nothing
    std::array<std::uint8_t, 4> optionRegister{};
    if (os::Result read = ReadRegisterTwice(p, path, kOptionRegister, optionRegister); !read) {
        return read;
    }
    const bool registerBit = (optionRegister[0] & 0x01) != 0;
    if (os::Result read = ReadConfigBlock(p, path, kxt861::kConfigBlockOffset, deviceBlock); !read) {
        return read;
    }
    const bool byBlocks = blockProgramming || revision == kLateRevision;
    if (byBlocks) {
        Progress().Plan(device::kBlockUpdatePhases);
    } else {
        Progress().Plan(device::kErasingUpdatePhases);
    }
    const FlashBackup backup = BackUpFlash(*this, path, device::ChipRowOf(chipId_).flash);
    if (!backup.result) {
        return backup.result;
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

    if (byBlocks) {
        return device::ProgramKXT861Image(p, path, true, true, deviceBlock, backup.flash, Progress());
    }
    return ProgramKXT861BySectors(*this, path, true, true, deviceBlock);
}

os::Result TK71xFwTool::UpdateKXT850(const os::DevicePath& path) {
    os::Platform& p = GetPlatform();
    std::array<std::uint8_t, kxt850::kConfigBlockSize> deviceBlock{};
    std::array<std::uint8_t, kxt850::kConfigBlockSize> newBlock{};
    if (os::Result found = NewConfigBlock(p, path, device::ImageFamily::KXT850,
                                          kxt850::kConfigBlockOffset, newBlock);
        !found) {
        return found;
    }
    if (os::Result read = ReadConfigBlock(p, path, kxt850::kConfigBlockOffset, deviceBlock); !read) {
        return read;
    }
    Progress().Plan(kKXT850Phases);
    if (const FlashBackup backup = BackUpFlash(*this, path, device::ChipRowOf(chipId_).flash);
        !backup.result) {
        return backup.result;
    }
    if (device::HasConfigSignature(deviceBlock)) {
        device::MergeConfigBlock(deviceBlock, newBlock, device::KXT850MergeTable);
    } else {
        deviceBlock = newBlock;
    }
    return device::ProgramKXT850Image(p, path, true, true, deviceBlock, Progress());
}

void TK71xFwTool::ShowUpdateResult(const os::DevicePath& path) {
    ExtBtn.shown = true;
    EraseButton.shown = false;
    ExitBtn.shown = false;
    if (!lastRun_.result) {
        replugLable1.shown = false;
        devLable.shown = true;
        devLable.colour = FontColour::Red;
        devLable.text = std::string(UpdateVerdict(lastRun_));
        return;
    }
    replugLable1.shown = true;
    devLable.shown = false;
    os::Platform& p = GetPlatform();
    lastRun_.after = FinishOnDevice(p, path, chipId_);
    replugLable1.text = std::string(UpdateVerdict(lastRun_));
    if (lastRun_.after == AfterRun::PowerCycle) {
        return;
    }
    Redraw();
    p.Ui().ShowMessage(texts::kAutoResetBox, texts::kMessageCaption, os::MessageIcon::None);
}

}  // namespace kxt::app
