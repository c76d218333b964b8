#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "os/DevicePath.h"
#include "os/Result.h"

// The engineering panel's "Run" as a front end without the window asks for it:
// the choices a user makes in the panel before clicking, and what the run did.
namespace kxt::app {

enum class PanelAction { Update, Erase, Backup };

struct PanelChoices {
    PanelAction action = PanelAction::Update;
    os::DevicePath device;  // empty: the first bridge the panel lists
    std::string firmwareFile;
    std::optional<int> firmwareSize;   // item of the firmware-size list
    std::optional<int> pageSize;       // item of the transfer-page-size list
    std::optional<int> parallelFlash;  // item of the parallel-flash list
    bool a1Chip = false;
    std::filesystem::path backupFile;  // empty: the panel's default
};

// Why the panel cannot be left as asked: what the window does not offer now.
enum class PanelRefusal {
    NoBridge,           // the panel lists no bridge
    NotListed,          // the named device is not among those listed
    ParallelFlashList,  // the parallel-flash list is hidden for the chip
    A1Chip,             // "A1 Chip" is hidden or disabled
    EraseOnlyBox,       // "Run" does not read "Erase All Flash Only " for the chip
    BackupBox,          // "Run" does not read "Backup Old Firmware Only" for the chip
    FirmwareSizeList,   // the firmware-size list is not offered
    RunNotEnabled,      // no firmware file that fits the chip was loaded
};

struct PanelRunOutcome {
    os::Result result;
    os::DevicePath path;
    std::string chipName;
    std::string status;                // the status field's text at the end, without line ends
    std::filesystem::path backup;      // the copy taken before writing; empty: none
    std::filesystem::path backupFile;  // where "Backup Old Firmware Only" saved the flash
    bool flashWritten = false;         // a request that erases or writes the flash was sent
};

}  // namespace kxt::app
