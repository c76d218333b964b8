/*
 * Builds the version report. It gives the program and its version, then what kind of images are
 * built in and in the folder, then each folder file not used with its reason. Last comes each
 * image in use with its size, SHA-256 and source.
 */
#include "resources/VersionText.h"

#include "os/DisplayText.h"
#include "os/Sha256.h"

namespace kxt::resources {
namespace {

constexpr std::string_view kVendorImages = "the vendor's";
constexpr std::string_view kStandInImages = "generated stand-ins, for emulated devices only";

std::string_view KindOf(bool any, bool standIn) {
    if (!any) {
        return "none";
    }
    return standIn ? kStandInImages : kVendorImages;
}

}  // namespace

std::string VersionText(std::string_view program, const ImagesInUse& images) {
    const FirmwareFolder& folder = images.Folder();
    std::string text = std::string(program) + ' ' + KXT_VERSION + '\n';
    text += "Firmware images built in: " +
            std::string(KindOf(!EmbeddedImages().empty(), EmbedsStandInImages())) + '\n';
    // Describes the folder's own images, including those that did not replace a built-in one.
    text += "Firmware images in " + folder.path.string() + ": " +
            std::string(KindOf(!folder.images.empty(), folder.standIn));
    for (const RefusedImage& refused : folder.refused) {
        // File names are the file system's: shown with their controls escaped.
        text += "\nNot used: " + os::DisplayText(refused.file.string()) + ": " +
                os::DisplayText(refused.reason);
    }
    // Lists images in Images order, by type then name, after refused ones were dropped.
    for (const ImageInUse& image : images.Images()) {
        text += "\n  " + image.type + '/' + image.name + ", " + std::to_string(image.bytes.size()) +
                " bytes, SHA-256 " + os::Sha256Hex(image.bytes) + ", " + SourceOf(image);
    }
    return text;
}

}  // namespace kxt::resources
