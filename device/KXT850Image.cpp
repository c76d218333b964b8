/*
 * Builds a signed 64 KB KXT850 image in a zeroed buffer. It has two halves: the code area below
 * 0xC000 and the 256-byte configuration block at 0xC000, each taken from the embedded image, the
 * caller or the device's flash. Fill picks the case and CopyEmbedded or the reader supplies the
 * bytes. Only a fully filled image is signed and handed back.
 */
#include "device/KXT850Image.h"

#include <algorithm>

#include "device/FirmwareCatalogue.h"
#include "device/ImageChecksum.h"

namespace kxt::device {
namespace {

using namespace kxt850;

// The area read from the device when its own configuration block is to stay.
constexpr std::size_t kDeviceBlockAreaLength = 4096;

// The device's area from 0xC000 is kept when it holds a signed configuration block.
bool DeviceBlockIsUsable(std::span<const std::uint8_t> area) {
    // Both checks must hold. A blank area, or one whose first 256 bytes lack the signature, makes
    // the caller copy the whole image length from the embedded image instead.
    return !IsBlankArea(area) && HasConfigSignature(area.first(kConfigBlockSize));
}

// Copies embedded bytes from 0 into the image; a failure when the device has no
// embedded image that holds at least the code area and its default block.
os::Result CopyEmbedded(os::Platform& p, const os::DevicePath& path, std::span<std::uint8_t> image,
                        std::size_t length) {
    const EmbeddedImage embedded = FindEmbeddedImage(p, path, ImageFamily::KXT850);
    if (!embedded.result) {
        return embedded.result;
    }
    // An embedded image shorter than 0xC100 bytes cannot supply both the code area and a default
    // block, so nothing is copied.
    if (embedded.bytes.size() < kEmbeddedImageMinSize) {
        return os::Result::Failure(os::FailureKind::NoFirmware,
                                   "the embedded image " + embedded.name +
                                       " is too small to hold the code and its block");
    }
    CopySlice(embedded.bytes, image.first(length), 0, length);
    return os::Result::Success();
}

os::Result Fill(os::Platform& p, const os::DevicePath& path, KXT850ImageSources sources,
                std::span<const std::uint8_t, kConfigBlockSize> block,
                const FlashAreaReader& readFlash, std::span<std::uint8_t> image) {
    const auto blockArea = image.subspan(kConfigBlockOffset, kConfigBlockSize);
    // With embedded code and the caller's block, every byte from 0xC100 on stays zero.
    if (sources.blockFromCaller && sources.codeFromEmbedded) {
        if (os::Result copied = CopyEmbedded(p, path, image, kCodeAreaSize); !copied)
            return copied;
        std::ranges::copy(block, blockArea.begin());
        return os::Result::Success();
    }
    // The device keeps its code: all 64 KB are read from flash first, then only the block is
    // overwritten, so the device's bytes behind the block stay as well.
    if (sources.blockFromCaller) {
        if (os::Result read = readFlash(0, image); !read)
            return std::move(read).Within("reading the device's code");
        std::ranges::copy(block, blockArea.begin());
        return os::Result::Success();
    }
    if (sources.codeFromEmbedded) {
        // The 4096 bytes read here land at 0xC000 in the image. They stay there when the device's
        // block is usable, because then only the 0xC000 code bytes are copied in front of them.
        const auto deviceArea = image.subspan(kConfigBlockOffset, kDeviceBlockAreaLength);
        if (os::Result read = readFlash(kConfigBlockOffset, deviceArea); !read)
            return std::move(read).Within("reading the device's configuration block");
        const std::size_t length =
            DeviceBlockIsUsable(deviceArea) ? kCodeAreaSize : kFlashImageSize;
        return CopyEmbedded(p, path, image, length);
    }
    return os::Result::Failure(os::FailureKind::Usage, "neither half of the image is new");
}

}  // namespace

KXT850ImageBuild BuildKXT850Image(os::Platform& p, const os::DevicePath& path,
                                  KXT850ImageSources sources,
                                  std::span<const std::uint8_t, kConfigBlockSize> block,
                                  const FlashAreaReader& readFlash) {
    KXT850ImageBuild build;
    build.result = os::ResultOf("building the KXT850 image", [&] {
        std::vector<std::uint8_t> image(kFlashImageSize, 0);
        os::Result filled = Fill(p, path, sources, block, readFlash, image);
        if (filled) {
            // Signing comes after Fill so the sum covers the code just placed; on any failure
            // `build.image` stays empty.
            SignKXT850Image(image);
            build.image = std::move(image);
        }
        return filled;
    });
    return build;
}

std::uint16_t StoredKXT850Checksum(std::span<const std::uint8_t> image) {
    // The checksum is stored big-endian: 0x12 at 0xBFFE and 0x34 at 0xBFFF read as 0x1234.
    return static_cast<std::uint16_t>(image[kChecksumOffset] << 8U | image[kChecksumOffset + 1]);
}

std::uint16_t ComputeKXT850Checksum(std::span<const std::uint8_t> image) {
    return ImageChecksum(image.first(kChecksummedLength), 0);
}

void SignKXT850Image(std::span<std::uint8_t> image) {
    // The sum stops before 0xBFFC, so writing it at 0xBFFE cannot change it, and signing twice
    // writes the same bytes.
    const std::uint16_t checksum = ComputeKXT850Checksum(image);
    image[kChecksumOffset] = static_cast<std::uint8_t>(checksum >> 8U);
    image[kChecksumOffset + 1] = static_cast<std::uint8_t>(checksum);
}

}  // namespace kxt::device
