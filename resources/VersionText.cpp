#include "resources/VersionText.h"

#include "resources/EmbeddedImages.h"

namespace kxt::resources {

std::string VersionText(std::string_view program) {
    std::string text = std::string(program) + ' ' + KXT_VERSION + '\n';
    const auto images = EmbeddedImages();
    if (images.empty()) {
        return text + "Firmware images built in: none";
    }
    text += EmbedsStandInImages()
                ? "Firmware images built in: generated stand-ins, for emulated devices only"
                : "Firmware images built in: the vendor's";
    for (const EmbeddedImage& image : images) {
        text += "\n  " + std::string(image.type) + '/' + std::string(image.name) + ", " +
                std::to_string(image.bytes.size()) + " bytes";
    }
    return text;
}

}  // namespace kxt::resources
