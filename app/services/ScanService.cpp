#include "app/services/ScanService.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "device/ChipIdentification.h"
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

// A bridge that cannot be compared counts as not current: it is listed, with the
// reason kept.
BridgeState CompareWithImage(os::Platform& p, const os::DevicePath& path, os::Result& why) {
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

bool Listable(Listing listing, ScanScope scope) {
    return scope == ScanScope::Update ? listing == Listing::Always : listing != Listing::Never;
}

// Examines each path in turn; a bridge the scan takes gets its path in lower case
// in `paths` too, as the later requests to it use it.
void ExamineDevices(os::Platform& p, ScanScope scope, std::vector<os::DevicePath>& paths,
                    ScanOutcome& scan) {
    std::string displayName;
    for (os::DevicePath& path : paths) {
        const device::ChipIdentity chip = device::IdentifyChip(p, path);
        const Listing listing = device::ChipRowOf(chip).listing;
        if (!Listable(listing, scope)) {
            if (listing == Listing::Engineering) {
                os::DevicePath lower = path;  // the vendor-mode list keeps the path as found
                ToLower(lower);
                scan.bridges.push_back({lower, "", chip, BridgeState::Older, {}});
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
        static_cast<void>(device::EnableVendorMode(p, path));  // its outcome is not used
        ScannedBridge bridge{path, displayName, chip, BridgeState::Offered, {}};
        if (scope != ScanScope::Restore) {
            bridge.state = CompareWithImage(p, path, bridge.comparison);
        }
        scan.bridges.push_back(bridge);
    }
}

}  // namespace

ScanOutcome ScanBridges(os::Platform& p, ScanScope scope) {
    p.Scsi().BeginOperation();
    device::DevicePathTable table;
    const std::size_t disks = device::EnumDiskInterfaces(p, table);
    const std::size_t cdroms = device::EnumCdromInterfaces(p, table, disks);
    ScanOutcome scan;
    scan.interfaces.assign(table.paths.begin(),
                           table.paths.begin() + static_cast<std::ptrdiff_t>(disks + cdroms));
    scan.leftOut = table.leftOut;
    if (scan.interfaces.empty()) {
        return scan;
    }
    std::vector<os::DevicePath> paths = scan.interfaces;
    ExamineDevices(p, scope, paths, scan);
    // Every CD-ROM interface gets vendor mode, whatever its chip.
    scan.vendorMode.assign(paths.begin() + static_cast<std::ptrdiff_t>(disks), paths.end());
    for (const os::DevicePath& path : scan.vendorMode) {
        static_cast<void>(device::EnableVendorMode(p, path));
    }
    return scan;
}

BridgeFacts CheckReadiness(os::Platform& p, const os::DevicePath& path) {
    return ExamineBridge(p, path, device::IdentifyChip(p, path));
}

VendorModeHold::~VendorModeHold() {
    for (const os::DevicePath& path : paths_) {
        static_cast<void>(device::DisableVendorMode(platform_, path));  // nothing to do if refused
    }
}

namespace {

// How much of the longest wait has passed: the share of the phase the wait shows.
double Share(std::chrono::milliseconds waited) {
    return std::chrono::duration<double>(waited) / kComeBackLimit;
}

bool BackAgain(const ScanOutcome& scan, const BridgeFacts& reset,
               const std::vector<os::DevicePath>& before) {
    std::size_t elsewhere = 0;
    for (const ScannedBridge& bridge : scan.bridges) {
        if (device::ClassOf(bridge.chip) != device::ClassOf(reset.chip)) {
            continue;
        }
        if (bridge.path == reset.path) {
            return true;
        }
        if (std::ranges::find(before, bridge.path) == before.end()) {
            ++elsewhere;
        }
    }
    return elsewhere == 1;
}

}  // namespace

ComeBack AwaitComeBack(os::Platform& p, ScanScope scope, const BridgeFacts& reset,
                       const ScanOutcome& before, device::ProgressSink& progress) {
    std::vector<os::DevicePath> others;
    for (const ScannedBridge& bridge : before.bridges) {
        if (bridge.path != reset.path) others.push_back(bridge.path);
    }
    ComeBack comeBack;
    for (auto waited = std::chrono::milliseconds(0); waited < kComeBackLimit;
         waited += kComeBackPoll) {
        progress.Reached({.phase = device::Phase::Reattach, .fraction = Share(waited)});
        p.Clock().Sleep(kComeBackPoll);
        comeBack.scan = ScanBridges(p, scope);
        if (BackAgain(comeBack.scan, reset, others)) {
            progress.Reached({.phase = device::Phase::Reattach, .fraction = 1});
            comeBack.back = true;
            return comeBack;
        }
    }
    return comeBack;
}

}  // namespace kxt::app
