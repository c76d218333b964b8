#pragma once

#include <string>
#include <string_view>

namespace kxt::resources {

// What `--version` prints, without a final line end: the program's name and version
// on the first line, then the firmware images built into it with their sizes, and
// whether they are generated stand-ins that program emulated devices only.
std::string VersionText(std::string_view program);

}  // namespace kxt::resources
