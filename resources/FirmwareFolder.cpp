#include "resources/FirmwareFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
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

// Why images in the folder `status` describes cannot be trusted to be the ones
// its owner put there: another user owns it, or others may write to it. Root's
// folders and the user's own are trusted, as long as only their owner writes.
std::optional<std::string> Untrusted(const struct stat& status) {
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return "is owned by user " + std::to_string(status.st_uid) +
               ", neither root nor this program's user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::array<char, 8> mode{};
        std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("may be written by others than its owner (mode ") + mode.data() +
               "; chmod go-w makes it safe)";
    }
    return std::nullopt;
}

// A type folder is a real folder, trusted as its firmware folder is: a link could
// bring in any folder of the system, or one another user prepared.
std::optional<std::string> UntrustedTypeFolder(const fs::path& folder) {
    struct stat status{};
    if (::lstat(folder.c_str(), &status) != 0) {
        return std::string("cannot be examined: ") + std::strerror(errno);
    }
    if (S_ISLNK(status.st_mode)) {
        return "is a symbolic link; a type folder must be a folder of its own";
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::nullopt;  // a file beside the type folders: not looked into
    }
    return Untrusted(status);
}

// Every <folder>/*/*.bin, as the build's glob finds them, in name order.
std::vector<fs::path> ImageFiles(const fs::path& folder, std::vector<RefusedImage>& refused) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator types(folder, error), end; !error && types != end;
         types.increment(error)) {
        if (const auto untrusted = UntrustedTypeFolder(types->path())) {
            refused.push_back({types->path(), *untrusted});
            continue;
        }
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
    // The folder itself may be reached through a link (a distribution's layout), but
    // what it is must be trusted.
    struct stat status{};
    if (::stat(folder.c_str(), &status) != 0) {
        read.refused.push_back({folder, std::string("cannot be examined: ") + std::strerror(errno)});
        return read;
    }
    if (const auto untrusted = Untrusted(status)) {
        read.refused.push_back({folder, *untrusted});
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
