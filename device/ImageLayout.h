#pragma once

#include <cstddef>
#include <limits>

namespace kxt::device {

// The two families of current bridges; each is a resource type of its own.
enum class ImageFamily { KXT861, KXT850 };

// Where the parts of a current chip's 64 KB flash image sit.
struct ImageLayout {
    ImageFamily family;
    std::size_t flashImageSize;
    std::size_t configBlockOffset;  // the device's own settings, ending in "KX"
    std::size_t configBlockSize;
    // The bytes that must equal the embedded image for the chip to count as
    // updated; the end is cut at the image's own end.
    std::size_t comparedFrom;
    std::size_t comparedTo;
};

// A compared range that runs to the end of the embedded image.
inline constexpr std::size_t kToImageEnd = std::numeric_limits<std::size_t>::max();

}  // namespace kxt::device
