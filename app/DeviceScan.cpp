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
#include "os/DisplayText.h"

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

// A bridge that cannot be compared counts as not current: it is listed, with the
// reason kept.
BridgeState TK71xFwTool::CompareWithImage(const os::DevicePath& path, os::Result& why) {
    os::Platform& p = GetPlatform();
    const device::ChipRow& chip = device::ChipRowOf(device::IdentifyChip(p, path));
    if (chip.listing != Listing::Always || chip.image == nullptr) {
        return BridgeState::Offered;
    }
    const device::ImageLayout& layout = *chip.image;
    bool current = false;
    why = os::ResultOf("comparing the flash with the image", [&] {
        std::vector<std::uint8_t> flash(layout.flashImageSize, 0);
        std::vector<std::uint8_t> image(layout.flashImageSize, 0);
        const std::size_t imageSize = device::CopyFirmwareSlice(p, path, image, 0, 0, layout.family);
        os::Result read = device::ReadFlashArea(p, path, 0, flash);
        // Without an embedded image nothing is current, whatever the flash holds.
        const std::size_t end = std::min({layout.comparedTo, imageSize, layout.flashImageSize});
        current = read && end > layout.comparedFrom && SameBytes(flash, image, layout.comparedFrom, end);
        return read;
    });
    if (current) return BridgeState::Current;
    return why ? BridgeState::NeedsUpdate : BridgeState::NotCompared;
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

    ScanBridges();
    if (scan_.interfaces.empty()) {
        ShowNoDevicesDiscovered();
    } else {
        DeviceList.items.clear();
        for (const ScannedBridge* bridge : scan_.Listed()) {
            DeviceList.items.push_back(ListItem(*bridge));
        }
        DeviceList.enabled = true;
        DeviceList.index = 0;
        UpdateBtnCheck();
    }
    ShowScanResult();
    Redraw();
    if (windowShown_) {
        TellAuthorisationRefused();
    }
}

const ScanOutcome& TK71xFwTool::Rescan() {
    RefreshBtnClick();
    return scan_;
}

void TK71xFwTool::ScanBridges() {
    os::Platform& p = GetPlatform();
    device::DevicePathTable table;
    const std::size_t disks = device::EnumDiskInterfaces(p, table);
    const std::size_t cdroms = device::EnumCdromInterfaces(p, table, disks);
    deviceCount_ = static_cast<std::int32_t>(disks + cdroms);
    scan_ = ScanOutcome{};
    scan_.interfaces.assign(table.paths.begin(), table.paths.begin() + deviceCount_);
    scan_.leftOut = table.leftOut;
    listed_ = 0;
    if (deviceCount_ == 0) {
        return;
    }
    std::vector<os::DevicePath> paths = scan_.interfaces;
    ExamineDevices(paths);
    // Every CD-ROM interface gets vendor mode and is released when the window goes.
    releaseList_.assign(paths.begin() + static_cast<std::ptrdiff_t>(disks), paths.end());
    for (const os::DevicePath& path : releaseList_) {
        static_cast<void>(device::EnableVendorMode(p, path));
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
    NoteReadiness({});
    FlashTypeList.enabled = false;
    A1ChipCheck.enabled = false;
    NVRAMCheck.shown = false;
    releaseList_.clear();
}

void TK71xFwTool::ExamineDevices(std::vector<os::DevicePath>& paths) {
    os::Platform& p = GetPlatform();
    std::string displayName;
    for (os::DevicePath& path : paths) {
        const device::ChipIdentity chip = device::IdentifyChip(p, path);
        const Listing listing = device::ChipRowOf(chip).listing;
        const bool listable =
            mode_ == WindowMode::Normal ? listing == Listing::Always : listing != Listing::Never;
        if (!listable) {
            if (listing == Listing::Engineering) {
                os::DevicePath lower = path;  // the release list keeps the path as found
                ToLower(lower);
                scan_.bridges.push_back({lower, "", chip, BridgeState::Older, {}});
            }
            continue;
        }
        ToLower(path);
        std::array<std::uint8_t, 40> inquiry{};
        if (device::Inquiry(p, path, inquiry).Succeeded()) {
            // A name shorter than its field ends at its first zero byte. The device's
            // bytes are shown in the window and the terminal: controls are escaped.
            const auto first = inquiry.begin() + kDisplayNameOffset;
            displayName = os::DisplayText(
                std::string(first, std::find(first, first + kDisplayNameLength, 0)));
        }
        deviceTable_[listed_] = {path, ""};
        static_cast<void>(device::EnableVendorMode(p, path));  // its outcome is not used
        ScannedBridge bridge{path, displayName, chip, BridgeState::Offered, {}};
        if (mode_ != WindowMode::Restore) {
            bridge.state = CompareWithImage(path, bridge.comparison);
        }
        scan_.bridges.push_back(bridge);
        if (bridge.Listed()) {
            ++listed_;
        }
    }
}

void TK71xFwTool::ShowScanResult() {
    const bool ready = listed_ > 0;
    devLable.colour = ready ? FontColour::Black : FontColour::Red;
    devLable.text = std::string(ScanVerdict(scan_));
    EraseButton.shown = EraseButton.enabled = ready;
    ExitBtn.shown = ExitBtn.enabled = ready;
    ExtBtn.shown = !ready;
}

}  // namespace kxt::app
