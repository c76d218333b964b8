#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "app/FailureAdvice.h"
#include "app/TK71xFwTool.h"
#include "app/WindowTexts.h"
#include "device/BlockProgramming.h"
#include "device/ChipTable.h"
#include "device/DeviceDiscovery.h"
#include "device/FirmwareCatalogue.h"
#include "device/VendorCommands.h"

namespace kxt::app {
namespace {

using device::Listing;

constexpr std::size_t kDisplayNameOffset = 8;
constexpr std::size_t kDisplayNameLength = 24;

void ToLower(os::DevicePath& path) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

bool SameBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
               std::size_t from, std::size_t to) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                      a.begin() + static_cast<std::ptrdiff_t>(to),
                      b.begin() + static_cast<std::ptrdiff_t>(from));
}

}  // namespace

bool TK71xFwTool::IsUpdatableChip(const os::DevicePath& path) {
    return device::ChipRowOf(device::IdentifyChip(GetPlatform(), path)).listing == Listing::Always;
}

bool TK71xFwTool::IsFirmwareCurrent(const os::DevicePath& path) {
    os::Platform& p = GetPlatform();
    const device::ChipRow& chip = device::ChipRowOf(device::IdentifyChip(p, path));
    if (chip.listing != Listing::Always || chip.image == nullptr) {
        return false;
    }
    const device::ImageLayout& layout = *chip.image;
    bool current = false;
    // A device that cannot be compared counts as not current: it is listed.
    static_cast<void>(os::ResultOf("comparing the flash with the image", [&] {
        std::vector<std::uint8_t> flash(layout.flashImageSize, 0);
        std::vector<std::uint8_t> image(layout.flashImageSize, 0);
        const std::size_t imageSize = device::CopyFirmwareSlice(p, path, image, 0, 0, layout.family);
        os::Result read = device::ReadFlashArea(p, path, 0, flash);
        // Without an embedded image nothing is current, whatever the flash holds.
        const std::size_t end = std::min({layout.comparedTo, imageSize, layout.flashImageSize});
        current = read && end > layout.comparedFrom && SameBytes(flash, image, layout.comparedFrom, end);
        return read;
    }));
    return current;
}

void TK71xFwTool::RefreshBtnClick() {
    if (busy_) {
        rescanDue_ = true;
        return;
    }
    BeginOperation();
    replugLable1.shown = false;
    ExtBtn.shown = false;
    devLable.shown = true;

    os::Platform& p = GetPlatform();
    device::DevicePathTable table;
    const std::size_t disks = device::EnumDiskInterfaces(p, table);
    const std::size_t cdroms = device::EnumCdromInterfaces(p, table, disks);
    deviceCount_ = static_cast<std::int32_t>(disks + cdroms);
    devicesLeftOut_ = table.leftOut;
    listed_ = 0;

    bool alreadyUpdatedSeen = false;
    if (deviceCount_ == 0) {
        ShowNoDevicesDiscovered();
    } else {
        std::vector<os::DevicePath> paths(table.paths.begin(), table.paths.begin() + deviceCount_);
        ExamineDevices(paths, alreadyUpdatedSeen);
        // Every CD-ROM interface gets vendor mode and is released when the window goes.
        releaseList_.assign(paths.begin() + static_cast<std::ptrdiff_t>(disks), paths.end());
        for (const os::DevicePath& path : releaseList_) {
            static_cast<void>(device::EnableVendorMode(p, path));
        }
        DeviceList.enabled = true;
        DeviceList.index = 0;
        UpdateBtnCheck();
    }
    ShowScanResult(alreadyUpdatedSeen);
    Redraw();
    if (windowShown_) {
        TellAuthorisationRefused();
    }
}

void TK71xFwTool::WindowShown() {
    windowShown_ = true;
    TellAuthorisationRefused();
}

// A refused authorisation holds for the rest of the program's run: one box says
// so, however many devices and rescans meet it afterwards.
void TK71xFwTool::TellAuthorisationRefused() {
    if (authorisationRefusalTold_) {
        return;
    }
    const std::vector<os::RefusedPath> refused = GetPlatform().Scsi().AuthorisationRefusals();
    if (refused.empty()) {
        return;
    }
    authorisationRefusalTold_ = true;
    GetPlatform().Ui().ShowMessage(UnexaminedMessage(refused, GetPlatform()), texts::kErrorCaption,
                                   os::MessageIcon::Error);
}

void TK71xFwTool::ShowNoDevicesDiscovered() {
    DeviceList.items = {std::string(texts::kNoAvailableDevice)};
    DeviceList.index = 0;
    DeviceList.enabled = false;
    UpdateBtn.enabled = false;
    for (Edit* edit : {&ChipLabelEdit, &DiskLetterLable, &FwVerLableEdit, &SFlashTypeLable, &StatusEdit}) {
        edit->text.clear();
    }
    FlashTypeList.enabled = false;
    A1ChipCheck.enabled = false;
    NVRAMCheck.shown = false;
    releaseList_.clear();
}

void TK71xFwTool::ExamineDevices(std::vector<os::DevicePath>& paths, bool& alreadyUpdatedSeen) {
    os::Platform& p = GetPlatform();
    DeviceList.items.clear();
    std::string displayName;
    for (os::DevicePath& path : paths) {
        const bool listable =
            mode_ == WindowMode::Normal
                ? IsUpdatableChip(path)
                : device::ChipRowOf(device::IdentifyChip(p, path)).listing != Listing::Never;
        if (!listable) {
            continue;
        }
        ToLower(path);
        std::array<std::uint8_t, 40> inquiry{};
        if (device::Inquiry(p, path, inquiry).Succeeded()) {
            // A name shorter than its field ends at its first zero byte.
            const auto first = inquiry.begin() + kDisplayNameOffset;
            displayName.assign(first, std::find(first, first + kDisplayNameLength, 0));
        }
        deviceTable_[listed_] = {path, ""};
        static_cast<void>(device::EnableVendorMode(p, path));  // its outcome is not used
        if (mode_ != WindowMode::Restore && IsFirmwareCurrent(path)) {
            alreadyUpdatedSeen = true;
            continue;
        }
        DeviceList.items.push_back(std::string(texts::kListItemPrefix) + displayName);
        ++listed_;
    }
}

void TK71xFwTool::ShowScanResult(bool alreadyUpdatedSeen) {
    const bool ready = listed_ > 0;
    devLable.colour = ready ? FontColour::Black : FontColour::Red;
    devLable.text = std::string(ready                ? texts::kReady
                                : alreadyUpdatedSeen ? texts::kAlreadyUpdated
                                                     : texts::kNoDeviceFound);
    EraseButton.shown = EraseButton.enabled = ready;
    ExitBtn.shown = ExitBtn.enabled = ready;
    ExtBtn.shown = !ready;
}

}  // namespace kxt::app
