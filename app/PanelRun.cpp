/*
 * Drives the engineering panel without the window. SetUpPanel fills in the panel's controls in
 * window order, and it returns a PanelRefusal as soon as a requested control is hidden, disabled
 * or not read by "Run" for the current chip. RunPanel then clicks "Run" and collects what happened
 * into a PanelRunOutcome: whether a flash change was sent, the selected path, the chip name, the
 * status text and the backup files. SetUpPanel must run first, because RunPanel only reports
 * whatever state the panel has been left in.
 */
#include "app/PanelRun.h"

#include <algorithm>
#include <cctype>

#include "app/OlderPathTexts.h"
#include "app/TK71xFwTool.h"

namespace kxt::app {
namespace {

std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string WithoutLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::optional<PanelRefusal> TK71xFwTool::SelectPanelDevice(const os::DevicePath& device) {
    // With no bridge listed, nothing can be selected, so the device is refused before any search
    // begins.
    if (listed_ == 0) {
        return PanelRefusal::NoBridge;
    }
    std::size_t item = 0;
    // An empty device means the first listed bridge, which is item 0.
    if (!device.empty()) {
        // Only the first listed_ entries are searched, even if the table holds more entries than
        // that.
        const auto listed = deviceTable_.begin() + static_cast<std::ptrdiff_t>(listed_);
        const auto found = std::find_if(deviceTable_.begin(), listed, [&device](const auto& entry) {
            // Only the requested path is lowercased; each table entry is compared exactly as it is
            // stored.
            return entry.path == Lower(device);
        });
        if (found == listed) {
            return PanelRefusal::NotListed;
        }
        item = static_cast<std::size_t>(found - deviceTable_.begin());
    }
    SelectBridge(item);
    return std::nullopt;
}

// Checks one of the two boxes, as a click does, where "Run" reads it for the chip.
bool TK71xFwTool::ChoosePanelBox(CheckBox& box) {
    if (!RunReads(box)) {
        return false;
    }
    box.checked = true;
    EraseOnlyCheckClick(box);
    return true;
}

// The panel as the user leaves it before "Run", in the order of the window.
std::optional<PanelRefusal> TK71xFwTool::SetUpPanel(const PanelChoices& choices) {
    // "RD Version" is set first because RunReads later decides from its checked state whether the
    // erase-only and backup-only boxes can be chosen.
    RdCheckBox.checked = true;
    RdCheckBoxClick();
    // The device is selected before the chip-dependent controls are checked, because the readiness
    // check shows or hides those controls according to the chip it finds.
    if (auto refused = SelectPanelDevice(choices.device)) return refused;
    if (choices.parallelFlash) {
        if (!FlashTypeList.shown) return PanelRefusal::ParallelFlashList;
        FlashTypeList.index = *choices.parallelFlash;
        UpdateBtnCheck();  // the list's change handler
    }
    if (choices.a1Chip) {
        if (!A1ChipCheck.shown || !A1ChipCheck.enabled) return PanelRefusal::A1Chip;
        A1ChipCheck.checked = true;
    }
    if (choices.pageSize) {
        FwPgSizeCheck.index = *choices.pageSize;
        FwPgSizeCheckChange();
    }
    // The firmware file is loaded before the final gate, since "Run" is enabled only after a
    // loaded file passes the check against the chip.
    if (!choices.firmwareFile.empty()) {
        LoadFirmwareFile(choices.firmwareFile);
    }
    if (choices.action == PanelAction::Erase && !ChoosePanelBox(EraseOnlyCheck)) {
        return PanelRefusal::EraseOnlyBox;
    }
    if (choices.action == PanelAction::Backup && !ChoosePanelBox(BackupFWCheckBox)) {
        return PanelRefusal::BackupBox;
    }
    if (choices.firmwareSize) {
        if (!FwSizeCheck.shown || !FwSizeCheck.enabled) return PanelRefusal::FirmwareSizeList;
        FwSizeCheck.index = *choices.firmwareSize;
        FwSizeCheckChange();
    }
    if (!choices.backupFile.empty()) {
        BackupFileEdit.text = choices.backupFile.string();
    }
    // The Run button's enabled flag is the last thing checked, after every other choice has been
    // applied.
    if (!UpdateBtn.enabled) {
        return PanelRefusal::RunNotEnabled;
    }
    return std::nullopt;
}

PanelRunOutcome TK71xFwTool::RunPanel() {
    PanelRunOutcome outcome;
    // A flash write is detected by comparing a counter before and after the click: for example, 12
    // changes sent before and 14 after means flashWritten is true.
    const std::size_t changesBefore = GetPlatform().FlashChangesSent();
    outcome.result = UpdateBtnClick();
    outcome.flashWritten = GetPlatform().FlashChangesSent() != changesBefore;
    // When no device is selected, outcome.path stays empty.
    if (const os::DevicePath* selected = SelectedPath()) {
        outcome.path = *selected;
    }
    outcome.chipName = Readiness().chipName;
    // Trailing line ends are dropped from the status, so "Compare Fail!!\r\n\r\n" is reported as
    // "Compare Fail!!".
    outcome.status = WithoutLineEnds(StatusEdit.text);
    outcome.backup = LastBackup();
    // An empty backup file field reports the default name, "oldflash.bak", since that is where the
    // backup-only run saves the flash.
    outcome.backupFile = BackupFileEdit.text.empty() ? std::string(texts::kDefaultBackupFile)
                                                     : BackupFileEdit.text;
    return outcome;
}

}  // namespace kxt::app
