#pragma once

#include <string>
#include <string_view>

#include "device/ChipClass.h"
#include "device/FirmwareIdentity.h"
#include "device/FlashKindTable.h"
#include "device/SerialFlashProbe.h"
#include "os/DevicePath.h"
#include "os/Platform.h"

// What the readiness check learns of the selected bridge, as facts: the window's
// check shows them in its controls, the command line reports them, the backup
// records the flash maker.
namespace kxt::app {

struct BridgeFacts {
    os::DevicePath path;
    device::ChipIdentity chip = 0;
    std::string chipName;
    device::ReadinessFields readiness = device::ReadinessFields::NotSupported;
    // The serial flash's maker as the flash-type field shows it ("AMIC" for the
    // AMIC parts); empty when not asked or not answered.
    std::string flashMaker;
    int amicLayout = device::kNotAmicLayout;  // asked only where the maker is shown
    bool identityRead = false;  // the firmware identity answered
    bool kavrixSignature = false;
    // As the window shows it: the chip's default when the identity did not answer,
    // empty when it answered without the maker's signature.
    std::string firmwareVersion;
    // The identity record as it answered, which names the image an update writes.
    device::FirmwareIdentity identity;
};

// The flash maker (where the chip's kind shows it) and the firmware version of
// a bridge whose chip is known, with the requests in the window's order.
BridgeFacts ExamineBridge(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip);

// The status field's text for them: that the chip is no Kavrix chip, or that it
// takes no update; empty for neither.
std::string_view ReadinessStatus(const BridgeFacts& facts);

}  // namespace kxt::app
