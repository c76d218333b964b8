#include <string>
#include <vector>

#include "app/FailureAdvice.h"
#include "app/TK71xFwTool.h"
#include "app/WindowTexts.h"
#include "app/services/ScanService.h"

namespace kxt::app {
namespace {

ScanScope ScopeOf(WindowMode mode) {
    switch (mode) {
        case WindowMode::Normal: return ScanScope::Update;
        case WindowMode::Engineering: return ScanScope::Engineering;
        case WindowMode::Restore: return ScanScope::Restore;
    }
    return ScanScope::Update;
}

}  // namespace

void TK71xFwTool::RefreshBtnClick() {
    if (busy_) {
        rescanDue_ = true;
        return;
    }
    BeginOperation();
    replugLable1.shown = false;
    ExtBtn.shown = false;
    devLable.shown = true;

    scan_ = ScanBridges(GetPlatform(), ScopeOf(mode_));
    NoteScan();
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

// The device table as the scan fills it: each bridge it examined takes the entry
// after the listed ones, so one that is not listed is overwritten by the next.
void TK71xFwTool::NoteScan() {
    deviceCount_ = static_cast<std::int32_t>(scan_.interfaces.size());
    listed_ = 0;
    for (const ScannedBridge& bridge : scan_.bridges) {
        if (bridge.state == BridgeState::Older) {
            continue;
        }
        deviceTable_[listed_] = {bridge.path, ""};
        if (bridge.Listed()) {
            ++listed_;
        }
    }
    // Every CD-ROM interface has vendor mode now and is released when the window goes.
    releaseList_ = scan_.vendorMode;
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

void TK71xFwTool::ShowScanResult() {
    const bool ready = listed_ > 0;
    devLable.colour = ready ? FontColour::Black : FontColour::Red;
    devLable.text = std::string(ScanVerdict(scan_));
    EraseButton.shown = EraseButton.enabled = ready;
    ExitBtn.shown = ExitBtn.enabled = ready;
    ExtBtn.shown = !ready;
}

}  // namespace kxt::app
