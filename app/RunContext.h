#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/BridgeFacts.h"
#include "app/ProcessSettings.h"
#include "device/ChipClass.h"
#include "device/Progress.h"
#include "os/Platform.h"

// What a programming path may use while it runs: the platform, the settings,
// the progress sink, the status text it writes its steps to, the facts the
// readiness check found, and the few choices of the engineering panel it is
// allowed to read. The window's state provides it, or a run of its own
// (services/BridgeRun.h); nothing else of the window reaches the paths.
namespace kxt::app {

class RunContext {
public:
    virtual ~RunContext() = default;

    virtual os::Platform& GetPlatform() = 0;
    virtual ProcessSettings& Settings() = 0;
    virtual device::ProgressSink& Progress() = 0;
    // Lets queued window events run (clicks, timers) in the middle of long work.
    virtual void LetPendingMessagesThrough() = 0;

    // The status text the older paths write their steps to.
    virtual const std::string& Status() const = 0;
    virtual void SetStatus(std::string text) = 0;
    virtual void AppendStatus(std::string_view text) = 0;

    // The chip and what the readiness check found of the selected bridge.
    virtual device::ChipIdentity ChipId() const = 0;
    virtual const BridgeFacts& Readiness() const = 0;
    // The AMIC erase layout of the bridge's flash, kNotAmicLayout for others.
    virtual int AmicLayout() const = 0;

    // The engineering panel's choices, as the user left them.
    virtual bool RdVersion() const = 0;            // "RD Version"
    virtual bool ErasesOnly() const = 0;           // "Erase All Flash Only " as the run took it
    virtual bool BackupOnly() const = 0;           // "Backup Old Firmware Only"
    virtual bool A1Chip() const = 0;               // "A1 Chip"
    virtual int ParallelFlashPart() const = 0;     // item of the parallel-flash list
    virtual std::string BackupFileName() const = 0;  // "Backup FileName "; empty: none given

    // Where the copy of the flash taken before writing went; empty when none was taken.
    virtual void NoteBackup(std::filesystem::path file) = 0;
    virtual const std::filesystem::path& LastBackup() const = 0;
};

}  // namespace kxt::app
