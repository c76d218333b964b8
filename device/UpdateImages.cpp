/*
 * Assembles the full flash image for a KXT850 or KXT861 and hands it to ProgramAndVerify. Each run
 * is wrapped in os::ResultOf so that failures carry the operation's name. The KXT850 build is left
 * to BuildKXT850Image, given a callback that reads the device's flash. The KXT861 image is built
 * here over a fresh read of the device's flash, overlaid with the caller's configuration block
 * and, when asked, the embedded code.
 */
#include "device/UpdateImages.h"

#include <algorithm>
#include <vector>

#include "device/BlockProgramming.h"
#include "device/ChipCapabilities.h"
#include "device/FirmwareCatalogue.h"
#include "device/FlashArea.h"
#include "device/KXT850Image.h"

namespace kxt::device {
namespace {

os::Result BuildAndProgramKXT850(os::Platform& p, const os::DevicePath& path, bool blockFromCaller,
                                 bool codeFromEmbedded,
                                 std::span<const std::uint8_t, kxt850::kConfigBlockSize> block,
                                 ProgressSink& progress) {
    const auto readFlash = [&p, &path](std::uint32_t address, std::span<std::uint8_t> destination) {
        return ReadFlashArea(p, path, address, destination);
    };
    const KXT850ImageBuild built =
        BuildKXT850Image(p, path, {blockFromCaller, codeFromEmbedded}, block, readFlash);
    if (!built.result) {
        return built.result;
    }
    return ProgramAndVerify(p, path, built.image, true, progress);
}

os::Result BuildAndProgramKXT861(os::Platform& p, const os::DevicePath& path, bool codeFromEmbedded,
                                 std::span<const std::uint8_t, kxt861::kConfigBlockSize> block,
                                 std::span<const std::uint8_t> earlierRead, ProgressSink& progress) {
    std::span<const std::uint8_t> code;
    if (codeFromEmbedded) {
        const EmbeddedImage embedded = FindEmbeddedImage(p, path, ImageFamily::KXT861);
        if (!embedded.result) {
            return embedded.result;
        }
        // An embedded image no longer than the code offset leaves no code to copy, so it fails
        // rather than writing back the device's own code when embedded code was requested.
        if (embedded.bytes.size() <= kxt861::kCodeOffset) {
            return os::Result::Failure(os::FailureKind::NoFirmware,
                                       "the embedded image " + embedded.name + " holds no code");
        }
        code = embedded.bytes.subspan(kxt861::kCodeOffset);
    }
    // The image starts as the device's own flash, so every byte that the block and code do not
    // cover keeps its present value.
    std::vector<std::uint8_t> image(kxt861::kFlashImageSize, 0);
    if (os::Result read = ReadFlashArea(p, path, 0, image); !read) {
        return std::move(read).Within("reading the device's flash");
    }
    // An earlier read shorter than the image, or differing in any byte, fails before anything is
    // written; an empty earlierRead skips the comparison.
    if (!earlierRead.empty() && (earlierRead.size() < image.size() ||
                                 !std::equal(image.begin(), image.end(), earlierRead.begin()))) {
        return os::Result::Failure(
            "the device's flash read differently from the read before it "
            "(nothing was written)");
    }
    std::copy(block.begin(), block.end(), image.begin());
    // The code is clipped to the image: were the image 65536 bytes and the code 70000, only 65536
    // minus kCodeOffset bytes would be copied and the rest dropped.
    const std::size_t codeLength = std::min(code.size(), image.size() - kxt861::kCodeOffset);
    std::copy_n(code.begin(), codeLength, image.begin() + kxt861::kCodeOffset);
    return ProgramAndVerify(p, path, image, IsLateRevision(p, path), progress);
}

}  // namespace

os::Result ProgramKXT850Image(os::Platform& p, const os::DevicePath& path, bool blockFromCaller,
                              bool codeFromEmbedded,
                              std::span<const std::uint8_t, kxt850::kConfigBlockSize> block,
                              ProgressSink& progress) {
    return os::ResultOf("programming the KXT850 image", [&] {
        return BuildAndProgramKXT850(p, path, blockFromCaller, codeFromEmbedded, block, progress);
    });
}

os::Result ProgramKXT861Image(os::Platform& p, const os::DevicePath& path, bool blockFromCaller,
                              bool codeFromEmbedded,
                              std::span<const std::uint8_t, kxt861::kConfigBlockSize> block,
                              std::span<const std::uint8_t> earlierRead, ProgressSink& progress) {
    // Checked before ResultOf and before any device access, so a call without the caller's block
    // touches nothing.
    if (!blockFromCaller) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "the KXT861 image is built over the device's flash with a new block");
    }
    return os::ResultOf("programming the KXT861 image", [&] {
        return BuildAndProgramKXT861(p, path, codeFromEmbedded, block, earlierRead, progress);
    });
}

}  // namespace kxt::device
