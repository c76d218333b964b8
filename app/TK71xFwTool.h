#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/BridgeScan.h"
#include "app/FlashRestore.h"
#include "app/FlashRunOutcome.h"
#include "app/SharedWindowState.h"
#include "device/ChipIdentification.h"
#include "device/FlashTypes.h"
#include "os/Result.h"

namespace kxt::app {

inline constexpr std::size_t kDeviceTableSize = 16;

// Engineering: "RD Version" is offered, the scan lists every bridge it can name
// (not only those that need the update), and the open panel brings the Run,
// file and device controls with it, so the older update paths can be reached on
// purpose. Normal is the window as users see it. Restore: the scan lists every
// bridge it can name, updated or not, since a backup may go back to any of them.
enum class WindowMode { Normal, Engineering, Restore };

struct DeviceTableEntry {
    os::DevicePath path;       // lower case
    std::string driveLetters;  // shown in "Drives "; nothing fills it
};

// The main window as state: its controls (inherited), the devices of the last
// scan and the handlers behind its buttons. Views draw it and call the handlers;
// every handler runs to its end before the next one starts. The handlers do their
// device work through the services (app/services/) on the selected bridge, with
// the window's state as the run's context, and show what they return.
class TK71xFwTool : public SharedWindowState {
public:
    // Builds the window as designed, runs the first scan and closes the
    // engineering panel, as the window does before it is first shown.
    TK71xFwTool(os::Platform& platform, ProcessSettings& settings,
                WindowObserver* observer = nullptr, WindowMode mode = WindowMode::Normal);
    // Releases vendor mode on the devices of the last scan's release list.
    ~TK71xFwTool();
    TK71xFwTool(const TK71xFwTool&) = delete;
    TK71xFwTool& operator=(const TK71xFwTool&) = delete;

    // The scan: lists the bridges that need the update and sets *ready* or
    // *nothing to update*.
    void RefreshBtnClick();
    // The view has shown the window: boxes about the first scan may follow it.
    void WindowShown();
    // The readiness check of the selected device.
    void UpdateBtnCheck();
    // "YES": updates the selected device. The outcome is what the window shows;
    // a failure says why.
    os::Result EraseButtonClick();
    // "NO" and "EXIT": the view closes the window when CloseRequested() turns true.
    void ExitBtnClick() { closeRequested_ = true; }
    bool CloseRequested() const { return closeRequested_; }

    // The engineering panel. The view sets a control's new state (checked, chosen
    // item) first, then calls its handler.
    // "RD Version": opens or closes the panel.
    void RdCheckBoxClick();
    // "Erase All Flash Only " (tag 0) and "Backup Old Firmware Only" (tag 1).
    void EraseOnlyCheckClick(CheckBox& sender);
    void LoadBtnClick();
    void BackupBtnClick();
    // "Run": the older update paths, by chip class; the outcome of the path.
    os::Result UpdateBtnClick();
    // "Load File" with the file already chosen.
    void LoadFirmwareFile(const std::string& file);

    // Writes a loaded backup back to the selected device and resets a chip that
    // re-attaches by itself, as after an update. A backup of another enclosure is
    // refused unless `other` says to replace this one's settings.
    os::Result RestoreBackup(const LoadedBackup& backup,
                             OtherEnclosure other = OtherEnclosure::Refuse);
    // Whether "Run" acts on this check box ("Erase All Flash Only ", "Backup Old
    // Firmware Only") for the selected chip, or goes its own way whatever it shows.
    bool RunReads(const CheckBox& box) const;
    void FwSizeCheckChange();
    void FwPgSizeCheckChange();

    // Listed devices (items of the device list that name a device).
    std::size_t ListedDevices() const { return listed_; }

    // What the last scan and readiness check found; the handlers alone change it.
    const std::array<DeviceTableEntry, kDeviceTableSize>& DeviceTable() const { return deviceTable_; }
    std::int32_t DeviceCount() const { return deviceCount_; }
    const std::vector<os::DevicePath>& ReleaseList() const { return releaseList_; }

private:
    const os::DevicePath* SelectedPath() const;
    void ShowNoDevicesDiscovered();
    // The device table, the device count and the release list from the last scan.
    void NoteScan();
    void ShowScanResult();
    // After a scan: an error box for the devices left unexamined because the
    // privileged helper was not authorised, unless a box has said so already.
    void TellAuthorisationRefused();
    // The run behind "YES" on the selected bridge: what it did.
    const FlashRunOutcome& UpdateSelectedBridge();
    void ShowUpdateResult();
    // The file dialog of "Load File" and "Browse"; true when a file was chosen.
    bool ChooseFileInto(Edit& field);
    // The end of a run: a scan held back during it runs now.
    void EndOperation();
    // A failure when this build must not program the device (stand-in
    // firmware, real hardware).
    os::Result ProgrammingAllowed();
    // The end of a run that failed: one message box, after the window shows its
    // state, when the user can do something about the reason.
    void TellWhatToDo(const os::Result& outcome);
    // After a failed update that saved the flash first: a box with where the
    // backup is and the command that writes it back.
    void TellWhereTheBackupIs(const os::Result& outcome);

    // One handler at a time: a click that arrives inside a run (through a view that
    // lets events through) is dropped, a scan is held back until the run has shown
    // its end.
    void ShowEngineeringControls(bool shown);

    std::array<DeviceTableEntry, kDeviceTableSize> deviceTable_{};
    ScanOutcome scan_;
    FlashRunOutcome lastRun_;
    std::int32_t deviceCount_ = 0;
    std::vector<os::DevicePath> releaseList_;
    WindowMode mode_ = WindowMode::Normal;
    bool busy_ = false;
    bool rescanDue_ = false;
    bool closeRequested_ = false;
    std::size_t listed_ = 0;
    bool windowShown_ = false;
    bool authorisationRefusalTold_ = false;
};

}  // namespace kxt::app
