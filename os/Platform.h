#pragma once

#include "os/Clock.h"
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
             UiServices& ui, InterfaceListing& interfaces, FileWriter& files)
        : scsi_(&scsi),
          clock_(&clock),
          firmware_(&firmware),
          ui_(&ui),
          interfaces_(&interfaces),
          files_(&files) {}

    ScsiPassThrough& Scsi() { return *scsi_; }
    const ScsiPassThrough& Scsi() const { return *scsi_; }
    os::Clock& Clock() { return *clock_; }
    const os::Clock& Clock() const { return *clock_; }
    const FirmwareResources& Firmware() const { return *firmware_; }
    UiServices& Ui() { return *ui_; }
    InterfaceListing& Interfaces() { return *interfaces_; }
    FileWriter& Files() { return *files_; }

private:
    ScsiPassThrough* scsi_;
    os::Clock* clock_;
    const FirmwareResources* firmware_;
    UiServices* ui_;
    InterfaceListing* interfaces_;
    FileWriter* files_;
};

}  // namespace kxt::os
