#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "os/FileReader.h"

// A folder of firmware image files laid out as the build's firmware directory
// (<TYPE>/<NAME>.bin, a STAND-IN file when they are generated stand-ins): the
// installed firmware package's, or one a user names.
namespace kxt::resources {

struct FolderImage {
    std::filesystem::path file;
    std::string type;
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// A file that is not used, and why.
struct RefusedImage {
    std::filesystem::path file;
    std::string reason;
};

struct FirmwareFolder {
    std::filesystem::path path;
    // Marked STAND-IN, or (in a build of stand-ins) holding a copy of a built-in one.
    bool standIn = false;
    std::vector<FolderImage> images;    // sorted by type, then name
    std::vector<RefusedImage> refused;  // sorted by file
};

// Where the firmware package installs the images: <prefix>/lib/firmware/kxtfw.
std::filesystem::path InstalledFirmwareFolder();

// Reads and checks every <TYPE>/<NAME>.bin of `folder` as the build checks an image
// it embeds; a file that fails is refused with its reason. A folder that is not
// there holds no images. A folder that another user owns (root aside) or that
// others than its owner may write to is refused whole; so is a type folder that is
// a symbolic link or is not trusted so: their images are not read.
FirmwareFolder ReadFirmwareFolder(const os::FileReader& reader, const std::filesystem::path& folder);

}  // namespace kxt::resources
