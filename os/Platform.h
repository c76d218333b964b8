#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>

#include "os/Clock.h"
#include "os/DeviceOrigin.h"
#include "os/FileReader.h"
#include "os/FileWriter.h"
#include "os/FirmwareResources.h"
#include "os/InterfaceListing.h"
#include "os/ScsiPassThrough.h"
#include "os/UiServices.h"

namespace kxt::os {

// Everything the core sees of the machine. Front ends fill it with the Linux
// implementations or the emulator; tests with the emulator and recorders.
// Constness carries through: code that holds a const Platform can look (is the
// pass-through emulated, which images are carried) but cannot send a command,
// sleep, show a message or write a file. Whatever talks to a device takes a Platform&.
class Platform {
public:
    Platform(ScsiPassThrough& scsi, os::Clock& clock, const FirmwareResources& firmware,
             UiServices& ui, InterfaceListing& interfaces, FileWriter& files,
             const FileReader& reader, std::filesystem::path backupFolder,
             std::optional<DeviceOrigin> origin = std::nullopt)
        : scsi_(&scsi),
          clock_(&clock),
          firmware_(&firmware),
          ui_(&ui),
          interfaces_(&interfaces),
          files_(&files),
          reader_(&reader),
          backupFolder_(std::move(backupFolder)),
          origin_(origin.value_or(scsi.Emulated() ? DeviceOrigin::Emulated
                                                  : DeviceOrigin::Hardware)) {}
    // One platform per program: what it counts must not split between copies.
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    Platform(Platform&&) = default;
    Platform& operator=(Platform&&) = default;

    ScsiPassThrough& Scsi() { return *scsi_; }
    const ScsiPassThrough& Scsi() const { return *scsi_; }
    os::Clock& Clock() { return *clock_; }
    const os::Clock& Clock() const { return *clock_; }
    const FirmwareResources& Firmware() const { return *firmware_; }
    UiServices& Ui() { return *ui_; }
    InterfaceListing& Interfaces() { return *interfaces_; }
    FileWriter& Files() { return *files_; }
    // Every file the program reads comes through here (see os/FileReader.h).
    const FileReader& Reader() const { return *reader_; }
    // Where a device's whole flash is saved before anything writes to it; empty when
    // the machine names no such place for the user.
    const std::filesystem::path& BackupFolder() const { return backupFolder_; }
    // Where the devices come from: given by the front end (a replay), else what the
    // pass-through says.
    DeviceOrigin Origin() const { return origin_; }

    // How many requests that change a flash (erase, write, program) have gone to the
    // devices so far, whether or not they were accepted: a run that failed with this
    // count unchanged left every flash as it was.
    std::size_t FlashChangesSent() const { return flashChangesSent_; }
    void NoteFlashChangeSent() { ++flashChangesSent_; }

private:
    ScsiPassThrough* scsi_;
    os::Clock* clock_;
    const FirmwareResources* firmware_;
    UiServices* ui_;
    InterfaceListing* interfaces_;
    FileWriter* files_;
    const FileReader* reader_;
    std::filesystem::path backupFolder_;
    DeviceOrigin origin_;
    std::size_t flashChangesSent_ = 0;
};

}  // namespace kxt::os
