#pragma once

#include <optional>
#include <string>

#include "device/ChipClass.h"
#include "os/DevicePath.h"
#include "os/Platform.h"

namespace kxt::cli {

// What an update would write to a bridge: the image in use for it ("KXT850/FW6701",
// as --version names it) and the version it brings as the chip shows it ("Ver
// 67.01"; empty where the image's name does not tell it).
struct NewFirmware {
    std::string image;
    std::string version;
};

// Nothing when the bridge takes no embedded image or none is in use for it. Asks
// the bridge for its identity record, which names its image.
std::optional<NewFirmware> NewFirmwareFor(os::Platform& p, const os::DevicePath& path,
                                          device::ChipIdentity chip);

}  // namespace kxt::cli
