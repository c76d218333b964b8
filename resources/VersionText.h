#pragma once

#include <string>
#include <string_view>

#include "resources/ImagesInUse.h"

namespace kxt::resources {

// What `--version` prints, without a final line end: the program's name and version
// on the first line; whether the built-in images are the vendor's or generated
// stand-ins (which program emulated devices only); the same of the firmware folder;
// each folder file that is not used, with why; then each image in use with its
// size, SHA-256 and where it comes from.
std::string VersionText(std::string_view program, const ImagesInUse& images);

}  // namespace kxt::resources
