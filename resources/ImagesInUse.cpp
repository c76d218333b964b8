#include "resources/ImagesInUse.h"

#include <algorithm>
#include <system_error>
#include <tuple>

namespace kxt::resources {
namespace {

bool SameImage(const ImageInUse& image, std::string_view type, std::string_view name) {
    return image.type == type && image.name == name;
}

bool FolderWins(const ImageInUse& builtIn, FolderRank rank) {
    return rank == FolderRank::AboveBuiltInImages || builtIn.standIn;
}

// A built-in stand-in copied into a folder on its own leaves the folder's marker
// file behind; its bytes still tell what it is.
bool HoldsACopyOf(const FirmwareFolder& folder, std::span<const EmbeddedImage> standIns) {
    return std::ranges::any_of(folder.images, [&](const FolderImage& image) {
        return std::ranges::any_of(standIns, [&](const EmbeddedImage& standIn) {
            return std::ranges::equal(image.bytes, standIn.bytes);
        });
    });
}

// An empty scope field matches any value.
bool Covers(const std::string& scope, std::string_view value) {
    return scope.empty() || scope == value;
}

}  // namespace

ImagesInUse::ImagesInUse(std::span<const EmbeddedImage> builtIn, bool builtInStandIn,
                         FirmwareFolder folder, FolderRank rank)
    : folder_(std::move(folder)) {
    if (builtInStandIn && HoldsACopyOf(folder_, builtIn)) {
        folder_.standIn = true;
    }
    // The user asked for this folder's images: one that cannot be used is not
    // replaced by a built-in one behind the user's back.
    if (rank == FolderRank::AboveBuiltInImages) {
        for (const RefusedImage& refused : folder_.refused) {
            const std::string why = refused.file.string() + " is not used: " + refused.reason;
            // With folder /fw, refusing /fw covers everything, /fw/A covers type A, and
            // /fw/A/b.bin covers type A, name b.
            if (refused.file == folder_.path) {
                refusals_.push_back({{}, {}, "the firmware folder " + why});
            } else if (refused.file.parent_path() == folder_.path) {
                refusals_.push_back({refused.file.filename().string(), {}, why});
            } else {
                refusals_.push_back({refused.file.parent_path().filename().string(),
                                     refused.file.stem().string(), why});
            }
        }
    }
    for (const EmbeddedImage& image : builtIn) {
        images_.push_back({std::string(image.type), std::string(image.name), image.bytes, {},
                           builtInStandIn});
    }
    for (const FolderImage& image : folder_.images) {
        ImageInUse fromFolder{image.type, image.name, image.bytes, image.file, folder_.standIn};
        const auto same = std::ranges::find_if(
            images_, [&](const ImageInUse& used) { return SameImage(used, image.type, image.name); });
        // A folder image of a new type and name is added. One of an existing type and name
        // replaces it only when FolderWins, so the installed folder's A/b leaves a built-in vendor
        // A/b in place.
        if (same == images_.end()) {
            images_.push_back(std::move(fromFolder));
        } else if (FolderWins(*same, rank)) {
            *same = std::move(fromFolder);
        }
    }
    // Refusals exist only for a named folder, so this removes built-ins of a refused type or name
    // there and nothing for the installed folder.
    std::erase_if(images_, [this](const ImageInUse& image) {
        return Refusal(image.type, image.name).has_value();
    });
    std::ranges::sort(images_, [](const ImageInUse& a, const ImageInUse& b) {
        return std::tie(a.type, a.name) < std::tie(b.type, b.name);
    });
}

std::optional<std::span<const std::uint8_t>> ImagesInUse::Find(std::string_view type,
                                                               std::string_view name) const {
    // Checked first, so a refusal hides any image of that type and name.
    if (Refusal(type, name)) {
        return std::nullopt;
    }
    const auto found = std::ranges::find_if(
        images_, [&](const ImageInUse& image) { return SameImage(image, type, name); });
    if (found == images_.end()) {
        return std::nullopt;
    }
    return found->bytes;
}

std::optional<std::string> ImagesInUse::Refusal(std::string_view type,
                                                std::string_view name) const {
    const auto refused = std::ranges::find_if(refusals_, [&](const RefusedScope& scope) {
        return Covers(scope.type, type) && Covers(scope.name, name);
    });
    if (refused == refusals_.end()) {
        return std::nullopt;
    }
    return refused->reason + "; the folder named with --firmware-dir was asked for, so no "
                             "other image is written in its place (nothing was written)";
}

bool ImagesInUse::StandInImages() const {
    return std::ranges::any_of(images_, &ImageInUse::standIn);
}

ImagesInUse LoadImagesInUse(const os::FileReader& reader, const std::filesystem::path& namedFolder) {
    if (!namedFolder.empty()) {
        // Named by their absolute paths, so that a listing says which files they are.
        std::error_code error;
        // If absolute fails, the name is used as given; either way it is normalized, so
        // /home/u/./fw becomes /home/u/fw.
        const std::filesystem::path absolute = std::filesystem::absolute(namedFolder, error);
        const std::filesystem::path folder = (error ? namedFolder : absolute).lexically_normal();
        return {EmbeddedImages(), EmbedsStandInImages(), ReadFirmwareFolder(reader, folder),
                FolderRank::AboveBuiltInImages};
    }
    // The installed folder ranks below vendor images, and builds no refusals.
    return {EmbeddedImages(), EmbedsStandInImages(),
            ReadFirmwareFolder(reader, InstalledFirmwareFolder()),
            FolderRank::BelowBuiltInVendorImages};
}

std::string SourceOf(const ImageInUse& image) {
    const std::string where = image.file.empty() ? "built in" : image.file.string();
    return image.standIn ? where + " (stand-in)" : where;
}

}  // namespace kxt::resources
