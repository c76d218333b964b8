#pragma once

#include <optional>
#include <string>

#include "app/BridgeFacts.h"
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

// Nothing when the bridge takes no embedded image or none is in use for it, or
// its identity record, which names its image, did not answer. Sends nothing: the
// facts hold the record the examination read.
std::optional<NewFirmware> NewFirmwareFor(os::Platform& p, const app::BridgeFacts& facts);

}  // namespace kxt::cli
