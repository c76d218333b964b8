/*
 * Turns the engineering panel's choices into options for one run. List items map to sizes, and the
 * named bridge is looked up among the scan's listed ones. Each choice is checked against the
 * chip's row in the window's order, which yields either the options or the first refusal met. File
 * checks may show a message box through the platform.
 */
#include "app/services/EngineeringChoices.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "app/WindowTexts.h"
#include "app/services/RunServices.h"
#include "device/ChipTable.h"
#include "device/FirmwareFileCheck.h"
#include "device/FlashKindTable.h"

namespace kxt::app {
namespace {

// By item of the firmware-size and transfer-page-size lists.
constexpr std::array<std::uint32_t, 6> kFirmwareSizes{32768, 65536, 131072, 262144, 524288, 1048576};
// Item 0 is the largest page; item 2 gives 8192.
constexpr std::array<std::uint32_t, 5> kTransferPageSizes{32768, 16384, 8192, 4096, 2048};

template <std::size_t N>
std::optional<std::uint32_t> ValueOfItem(const std::array<std::uint32_t, N>& values, int item) {
    // Negative or past-the-end items give no value, so callers keep their default.
    if (item < 0 || static_cast<std::size_t>(item) >= values.size()) {
        return std::nullopt;
    }
    return values[static_cast<std::size_t>(item)];
}

// Each byte is taken as unsigned char before tolower, because a negative char value would be
// undefined there.
std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool FileFits(os::Platform& p, const std::string& file, device::ChipIdentity chip) {
    return device::CheckFirmwareFile(p.Ui(), p.Reader(), file, chip);
}

}  // namespace

std::optional<std::uint32_t> FirmwareSizeOfItem(int item) { return ValueOfItem(kFirmwareSizes, item); }

std::optional<std::uint32_t> TransferPageSizeOfItem(int item) {
    return ValueOfItem(kTransferPageSizes, item);
}

std::variant<const ScannedBridge*, PanelRefusal> PanelBridge(const ScanOutcome& scan,
                                                             const os::DevicePath& device) {
    const std::vector<const ScannedBridge*> listed = scan.Listed();
    if (listed.empty()) {
        return PanelRefusal::NoBridge;
    }
    // An empty name picks the first listed bridge.
    if (device.empty()) {
        return listed.front();
    }
    const auto found = std::ranges::find_if(
        listed, [named = Lower(device)](const ScannedBridge* bridge) { return bridge->path == named; });
    if (found == listed.end()) {
        return PanelRefusal::NotListed;
    }
    return *found;
}

// In the window's order: the parallel-flash list and "A1 Chip" are there only for
// the internal-ROM chips; "Load File" enables "Run" whatever its check found (a
// box says when the file does not fit); the erase-only box makes "Run" depend on
// the chip being known, the backup box enables it; the firmware-size list comes
// with either box on the chips that offer it.
std::variant<EngineeringOptions, PanelRefusal> EngineeringOptionsFor(os::Platform& p,
                                                                    const BridgeFacts& facts,
                                                                    const PanelChoices& choices) {
    const device::ChipRow& chip = device::ChipRowOf(facts.chip);
    const bool romChoices =
        device::FlashKindRowOf(chip.flash).readiness == device::ReadinessFields::A1Chip;
    EngineeringOptions options;
    options.panelOpen = true;
    options.action = choices.action;
    if (choices.parallelFlash) {
        if (!romChoices) return PanelRefusal::ParallelFlashList;
        options.parallelFlashPart = *choices.parallelFlash;
    }
    if (choices.a1Chip) {
        if (!romChoices) return PanelRefusal::A1Chip;
        options.a1Chip = true;
    }
    if (choices.pageSize) {
        options.sizes.TransferPageSize =
            TransferPageSizeOfItem(*choices.pageSize).value_or(options.sizes.TransferPageSize);
    }
    const bool fileGiven = !choices.firmwareFile.empty();
    bool runEnabled = false;
    if (fileGiven) {
        if (!FileFits(p, choices.firmwareFile, facts.chip)) {
            p.Ui().ShowMessage(texts::kFileMismatch, texts::kMessageCaption, os::MessageIcon::None);
        }
        // A file that does not fit still enables Run; the message box is the only sign of the
        // mismatch.
        runEnabled = true;
    }
    const bool knownChip = device::IsKnownChip(chip.chipClass);
    if (choices.action == PanelAction::Erase) {
        if (!RunReadsPanelBoxes(facts.chip, true)) return PanelRefusal::EraseOnlyBox;
        // This overrides what the file set: erase-only on an unknown chip still ends in
        // RunNotEnabled, even with a file given.
        runEnabled = knownChip;
    }
    if (choices.action == PanelAction::Backup) {
        if (!RunReadsPanelBoxes(facts.chip, true)) return PanelRefusal::BackupBox;
        if (knownChip && fileGiven) {
            // The result is ignored; only its box matters here.
            static_cast<void>(FileFits(p, choices.firmwareFile, facts.chip));  // the box is its say
        }
        runEnabled = true;
    }
    if (choices.firmwareSize) {
        // Refused for the plain update action or on chips without the list; with either box on,
        // the item maps like the page size does.
        if (!chip.offersFirmwareSize || choices.action == PanelAction::Update) {
            return PanelRefusal::FirmwareSizeList;
        }
        options.sizes.FirmwareSize =
            FirmwareSizeOfItem(*choices.firmwareSize).value_or(options.sizes.FirmwareSize);
    }
    options.backupFile = choices.backupFile.string();
    // Reached only after every other check has passed, so any refusal above wins over this one.
    if (!runEnabled) {
        return PanelRefusal::RunNotEnabled;
    }
    return options;
}

}  // namespace kxt::app
