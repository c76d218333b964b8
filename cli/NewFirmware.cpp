#include "cli/NewFirmware.h"

#include "device/ChipTable.h"
#include "device/FirmwareCatalogue.h"

namespace kxt::cli {

std::optional<NewFirmware> NewFirmwareFor(os::Platform& p, const os::DevicePath& path,
                                          device::ChipIdentity chip) {
    const device::ImageLayout* layout = device::ChipRowOf(chip).image;
    if (layout == nullptr) {
        return std::nullopt;
    }
    const device::EmbeddedImage image = device::FindEmbeddedImage(p, path, layout->family);
    if (!image.result) {
        return std::nullopt;
    }
    return NewFirmware{std::string(device::ResourceType(layout->family)) + "/" + image.name,
                       image.version};
}

}  // namespace kxt::cli
