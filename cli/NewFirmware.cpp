/*
 * Works out from facts already read which image an update would write, without sending anything. A
 * chip with no image layout, an identity record that was not read, or a failed image lookup all
 * give nothing. Otherwise the result is the image's TYPE/NAME and the version it brings.
 */
#include "cli/NewFirmware.h"

#include "device/ChipTable.h"
#include "device/FirmwareCatalogue.h"

namespace kxt::cli {

std::optional<NewFirmware> NewFirmwareFor(os::Platform& p, const app::BridgeFacts& facts) {
    const device::ImageLayout* layout = device::ChipRowOf(facts.chip).image;
    if (layout == nullptr || !facts.identityRead) {
        return std::nullopt;
    }
    const device::EmbeddedImage image = device::ImageForIdentity(p, facts.identity, layout->family);
    if (!image.result) {
        return std::nullopt;
    }
    return NewFirmware{std::string(device::ResourceType(layout->family)) + "/" + image.name,
                       image.version};
}

}  // namespace kxt::cli
