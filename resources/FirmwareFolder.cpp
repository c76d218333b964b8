#include "resources/FirmwareFolder.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "device/FirmwareImageCheck.h"

namespace kxt::resources {
namespace {

namespace fs = std::filesystem;

std::string Joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) {
        text += (text.empty() ? "" : "; ") + problem;
    }
    return text;
}

// Every <folder>/*/*.bin, as the build's glob finds them, in name order.
std::vector<fs::path> ImageFiles(const fs::path& folder, std::vector<RefusedImage>& refused) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator types(folder, error), end; !error && types != end;
         types.increment(error)) {
        if (!types->is_directory(error)) {
            continue;
        }
        std::error_code inner;
        for (fs::directory_iterator entries(types->path(), inner); !inner && entries != end;
             entries.increment(inner)) {
            if (entries->path().extension() == ".bin") {
                files.push_back(entries->path());
            }
        }
        if (inner) {
            refused.push_back({types->path(), "cannot be listed: " + inner.message()});
        }
    }
    if (error) {
        refused.push_back({folder, "cannot be listed: " + error.message()});
    }
    std::ranges::sort(files);
    return files;
}

}  // namespace

fs::path InstalledFirmwareFolder() {
    return KXT_INSTALLED_FIRMWARE_FOLDER;
}

FirmwareFolder ReadFirmwareFolder(const os::FileReader& reader, const fs::path& folder) {
    FirmwareFolder read{.path = folder, .standIn = false, .images = {}, .refused = {}};
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return read;
    }
    read.standIn = fs::exists(folder / device::kStandInMarkerFile, error);
    for (const fs::path& file : ImageFiles(folder, read.refused)) {
        device::ImageFile image = device::ReadImageFile(reader, file);
        if (!image.Usable()) {
            read.refused.push_back({file, Joined(image.problems)});
            continue;
        }
        read.images.push_back(
            {file, std::move(image.type), std::move(image.name), std::move(image.bytes)});
    }
    std::ranges::sort(read.images, [](const FolderImage& a, const FolderImage& b) {
        return std::tie(a.type, a.name) < std::tie(b.type, b.name);
    });
    std::ranges::sort(read.refused, {}, &RefusedImage::file);
    return read;
}

}  // namespace kxt::resources
