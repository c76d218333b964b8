#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/FileReader.h"
#include "os/FirmwareResources.h"
#include "resources/EmbeddedImages.h"
#include "resources/FirmwareFolder.h"

namespace kxt::resources {

struct ImageInUse {
    std::string type;
    std::string name;
    std::span<const std::uint8_t> bytes;
    std::filesystem::path file;  // empty: built into the program
    bool standIn = false;
};

// Which folder image wins over a built-in one of the same type and name.
enum class FolderRank {
    // The installed folder: it replaces a built-in stand-in, not a built-in
    // vendor image.
    BelowBuiltInVendorImages,
    // A folder the user named: it replaces every built-in image.
    AboveBuiltInImages,
};

// The images the program uses: the built-in ones and a firmware folder's, one per
// type and name. It is a stand-in set as soon as one image it uses is a stand-in,
// so a stand-in, wherever it came from, never reaches a real device.
class ImagesInUse final : public os::FirmwareResources {
public:
    ImagesInUse(std::span<const EmbeddedImage> builtIn, bool builtInStandIn, FirmwareFolder folder,
                FolderRank rank);
    ImagesInUse(const ImagesInUse&) = delete;
    ImagesInUse& operator=(const ImagesInUse&) = delete;
    // The folder's images keep their place in memory when it moves.
    ImagesInUse(ImagesInUse&&) = default;
    ImagesInUse& operator=(ImagesInUse&&) = default;

    std::optional<std::span<const std::uint8_t>> Find(std::string_view type,
                                                      std::string_view name) const override;
    bool StandInImages() const override;
    // For a folder the user named: the refusal of its image of that type and name,
    // of its type folder, or of the whole folder.
    std::optional<std::string> Refusal(std::string_view type, std::string_view name) const override;

    // Sorted by type, then name.
    const std::vector<ImageInUse>& Images() const { return images_; }
    const FirmwareFolder& Folder() const { return folder_; }

private:
    // What a refusal in the named folder covers: one image, a type, or everything.
    struct RefusedScope {
        std::string type;  // empty: every type
        std::string name;  // empty: every name of the type
        std::string reason;
    };

    FirmwareFolder folder_;
    std::vector<ImageInUse> images_;
    std::vector<RefusedScope> refusals_;
};

// The program's own images with those of `namedFolder` (--firmware-dir), or, when
// it is empty, of the installed firmware folder.
ImagesInUse LoadImagesInUse(const os::FileReader& reader, const std::filesystem::path& namedFolder);

// "built in" or the image file's path, with " (stand-in)" for a stand-in.
std::string SourceOf(const ImageInUse& image);

}  // namespace kxt::resources
