#pragma once

#include "device/ChipTable.h"
#include "os/Platform.h"

// The device work after a run that changed a bridge's flash, the same whether an
// update or a restore wrote it.
namespace kxt::app {

enum class AfterRun {
    Reset,        // the chip was reset and re-attaches by itself
    PowerCycle,   // the chip keeps running its old code until it is power-cycled
};

// Sends what a successful run leaves to do on the device; says what the user waits for.
AfterRun FinishOnDevice(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip);

}  // namespace kxt::app
