#include "app/AfterRun.h"

#include "device/VendorCommands.h"

namespace kxt::app {

AfterRun FinishOnDevice(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip) {
    if (!device::ChipRowOf(chip).resetsAfterUpdate) {
        return AfterRun::PowerCycle;
    }
    static_cast<void>(device::ResetChip(p, path));  // the chip leaves the bus either way
    return AfterRun::Reset;
}

}  // namespace kxt::app
