#include "device/BlockProgramming.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "device/FlashReadiness.h"
#include "device/FlashProof.h"
#include "device/SerialFlashProbe.h"

namespace kxt::device {
namespace {

// Large blocks first; the whole flash when blocks were not enough; small blocks last.
struct AttemptMode {
    EraseMode mode;
    const char* words;
};
constexpr std::array<AttemptMode, 3> kAttempts{{{kEraseLargeBlocks, "erasing large blocks"},
                                                {kEraseWholeFlash, "erasing the whole flash"},
                                                {kEraseSmallBlocks, "erasing small blocks"}}};

// MXIC parts get the first 4 KB written once with a large-block erase before the
// attempts, and a pause after it.
constexpr std::size_t kMxicPreWriteLength = 4096;
constexpr std::chrono::milliseconds kMxicPreWritePause{500};

FlashType LearnFlashType(os::Platform& p, const DevicePath& path, bool detectionAllowed) {
    WaitFlashReady(p, path);
    std::array<std::uint8_t, 4> reply{};
    if (!ReadFlashType(p, path, reply).Succeeded()) {
        return kUnknownFlashType;
    }
    // A code beyond the known parts names nothing we can use: as good as unknown.
    FlashType type = reply[0] <= kMaxFlashType ? reply[0] : kUnknownFlashType;
    FlashType probed = kUnknownFlashType;
    if (type == kUnknownFlashType && detectionAllowed && IdentifySerialFlash(p, path, probed)) {
        type = probed;
    }
    return type;
}

void PreWriteMxicFirstBlock(os::Platform& p, const DevicePath& path,
                            std::span<const std::uint8_t> image) {
    std::array<std::uint8_t, kMxicPreWriteLength> first{};  // zero beyond a shorter image
    std::copy_n(image.begin(), std::min(image.size(), first.size()), first.begin());
    WaitFlashReady(p, path);
    if (WriteFlashBlock(p, path, 0, first, kEraseLargeBlocks).Succeeded()) {
        p.Clock().Sleep(kMxicPreWritePause);
    }
}

os::Result Attempt(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> image,
                   std::span<std::uint8_t> readBack, EraseMode mode, FlashType type) {
    os::Result written = WriteFlashArea(p, path, 0, image, mode, type);
    WaitFlashReady(p, path);
    if (!written) {
        return written;
    }
    if (os::Result read = ReadFlashArea(p, path, 0, readBack); !read) {
        return read.Within("reading the image back");
    }
    return ReadsBackAs(image, readBack);
}

os::Result Program(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> image,
                   bool detectionAllowed) {
    if (image.empty()) {
        return os::Result::Failure(os::FailureKind::Usage, "the image is empty");
    }
    std::vector<std::uint8_t> readBack(image.size(), 0);
    const FlashType type = LearnFlashType(p, path, detectionAllowed);
    if (type == kMxicFlashType) {
        PreWriteMxicFirstBlock(p, path, image);
    }
    os::Result last;
    for (const AttemptMode& attempt : kAttempts) {
        last = Attempt(p, path, image, readBack, attempt.mode, type);
        if (last) {
            return last;
        }
        last.Within(attempt.words);
    }
    return std::move(last).Within("no attempt proved the image; the last one");
}

}  // namespace

os::Result ProgramAndVerify(os::Platform& p, const DevicePath& path,
                            std::span<const std::uint8_t> image, bool detectionAllowed) {
    return os::ResultOf("programming the flash",
                        [&] { return Program(p, path, image, detectionAllowed); });
}

}  // namespace kxt::device
