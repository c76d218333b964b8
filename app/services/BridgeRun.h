#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/BridgeFacts.h"
#include "app/PanelRun.h"
#include "app/ProcessSettings.h"
#include "app/RunContext.h"
#include "device/Progress.h"
#include "os/Platform.h"

// One run on one bridge without a window: everything a programming path may read
// or change lives in the run itself, so runs on two bridges share nothing but the
// platform their requests go through.
namespace kxt::app {

// The bridge a service works on: where it is and which chip it is.
struct Bridge {
    os::DevicePath path;
    device::ChipIdentity chip = 0;
};

// The status texts an older path writes as it goes ("Erase All success!!"), told
// as they change.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void StatusChanged(const std::string& text) = 0;
};

// What the engineering paths are told to do, as a plain value. The default is
// the closed panel, as "YES" sees it.
struct EngineeringOptions {
    bool panelOpen = false;             // "RD Version"
    PanelAction action = PanelAction::Update;
    bool a1Chip = false;                // "A1 Chip"
    int parallelFlashPart = 0;          // item of the parallel-flash list
    std::string backupFile;             // "Backup FileName "; empty: the default file
    ProcessSettings sizes;              // firmware size and transfer page size
};

class BridgeRun final : public RunContext {
public:
    // `bridge` is what the readiness check found of the bridge the run works on.
    BridgeRun(os::Platform& platform, BridgeFacts bridge, device::ProgressSink& progress,
              StatusSink* status = nullptr, EngineeringOptions options = {});

    Bridge Target() const { return {facts_.path, facts_.chip}; }

    os::Platform& GetPlatform() override { return platform_; }
    ProcessSettings& Settings() override { return options_.sizes; }
    device::ProgressSink& Progress() override { return progress_; }
    void LetPendingMessagesThrough() override { platform_.Ui().ProcessPendingMessages(); }

    const std::string& Status() const override { return status_; }
    void SetStatus(std::string text) override;
    void AppendStatus(std::string_view text) override;

    device::ChipIdentity ChipId() const override { return facts_.chip; }
    const BridgeFacts& Readiness() const override { return facts_; }
    int AmicLayout() const override;

    bool RdVersion() const override { return options_.panelOpen; }
    bool ErasesOnly() const override { return options_.action == PanelAction::Erase; }
    bool BackupOnly() const override { return options_.action == PanelAction::Backup; }
    bool A1Chip() const override { return options_.a1Chip; }
    int ParallelFlashPart() const override { return options_.parallelFlashPart; }
    std::string BackupFileName() const override { return options_.backupFile; }

    void NoteBackup(std::filesystem::path file) override { backup_ = std::move(file); }
    const std::filesystem::path& LastBackup() const override { return backup_; }

private:
    void Tell();

    os::Platform& platform_;
    BridgeFacts facts_;
    device::ProgressSink& progress_;
    StatusSink* statusSink_;
    EngineeringOptions options_;
    std::string status_;
    std::filesystem::path backup_;
};

}  // namespace kxt::app
