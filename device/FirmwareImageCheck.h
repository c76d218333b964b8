#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/FileReader.h"

// Whether a firmware image file may be used: the build asks it of every image it
// embeds, the program of every image it finds in a firmware folder, so both refuse
// the same files for the same reasons.
namespace kxt::device {

// The sub-folders images are sorted into: <TYPE>/<NAME>.bin.
inline constexpr std::array<std::string_view, 3> kImageTypes{"KXT850", "KXT861", "FW"};
// A folder of images that holds a file of this name carries generated stand-ins.
inline constexpr std::string_view kStandInMarkerFile = "STAND-IN";
// Far beyond any flash; a larger file is not read at all.
inline constexpr std::size_t kLargestImageFile = 1U << 20;

struct ImageFile {
    std::string type;  // "KXT850", from the file's folder
    std::string name;  // "FW6701", from the file's name
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> problems;  // empty: the image may be used

    bool Usable() const { return problems.empty(); }
};

// What is wrong with an image of `type` called `name`: an unknown type, a name
// that is not plain or that no chip asks for, no bytes, and what its type's
// layout rules out: for a KXT850 image its size, marker, configuration block and
// checksum; for a KXT861 image its size, configuration block and code; for the
// older paths' images (FW) their size and code.
std::vector<std::string> ImageProblems(std::string_view type, std::string_view name,
                                       std::span<const std::uint8_t> bytes);

// Reads <...>/<TYPE>/<NAME>.bin through `reader` and checks it.
ImageFile ReadImageFile(const os::FileReader& reader, const std::filesystem::path& file);

}  // namespace kxt::device
