#include "device/BlockProgramming.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Comeback.h"
#include "device/FlashProof.h"
#include "device/FlashReadiness.h"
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

// The flash type, and whether the bridge answered the question at all: one that
// went unanswered (the device may have stopped answering) is asked once more
// before the first attempt, when the device answers again.
struct LearnedType {
    FlashType type = kUnknownFlashType;
    bool answered = false;
};

LearnedType LearnFlashType(os::Platform& p, const DevicePath& path, bool detectionAllowed) {
    WaitFlashReady(p, path);
    std::array<std::uint8_t, 4> reply{};
    if (!ReadFlashType(p, path, reply).Succeeded()) {
        return {};
    }
    // A code beyond the known parts names nothing we can use: as good as unknown.
    FlashType type = FlashPartOf(reply[0]).type;
    FlashType probed = kUnknownFlashType;
    if (type == kUnknownFlashType && detectionAllowed && IdentifySerialFlash(p, path, probed)) {
        type = probed;
    }
    return {type, true};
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

// What one attempt needs besides the image: where it reads back to, how it erases,
// and where it reports.
struct AttemptPlan {
    std::span<std::uint8_t> readBack;
    EraseMode mode;
    FlashType type;
    int number;
    ProgressSink& progress;
};

os::Result Attempt(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> image,
                   const AttemptPlan& plan) {
    plan.progress.Reached({Phase::Write, 0, plan.number});
    os::Result written = WriteFlashArea(p, path, 0, image, plan.mode, plan.type,
                                        PhaseShare(plan.progress, Phase::Write, plan.number));
    WaitFlashReady(p, path);
    if (!written) {
        return written;
    }
    if (os::Result read = ReadFlashArea(p, path, 0, plan.readBack,
                                        PhaseShare(plan.progress, Phase::Verify, plan.number));
        !read) {
        return read.Within("reading the image back");
    }
    return ReadsBackAs(image, plan.readBack);
}

// The flash type, with the MXIC pre-write that comes before the attempts.
LearnedType Prepare(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> image,
                    bool detectionAllowed) {
    const LearnedType learned = LearnFlashType(p, path, detectionAllowed);
    if (learned.type == kMxicFlashType) {
        PreWriteMxicFirstBlock(p, path, image);
    }
    return learned;
}

// The device did not answer again before an attempt: what ended the attempt before
// it, if one ran, then why the run ends.
os::Result NotBack(const os::Result& before, os::Result gone, std::string_view attempt) {
    if (before) {
        return std::move(gone).Within(attempt);
    }
    return std::move(gone).Within(before.Reason() + "; then, before " + std::string(attempt));
}

// Every attempt starts with the device answering as itself. After a request that
// never came back, or a reset that took the device off the bus, that means waiting
// for it: the attempts that remain are what can still put a proven image in place.
os::Result Program(os::Platform& p, const DevicePath& given, std::span<const std::uint8_t> image,
                   bool detectionAllowed, ProgressSink& progress) {
    if (image.empty()) {
        return os::Result::Failure(os::FailureKind::Usage, "the image is empty");
    }
    std::vector<std::uint8_t> readBack(image.size(), 0);
    const std::vector<DevicePath> known = ListedInterfaces(p);
    DevicePath path = given;
    std::optional<EnclosureIdentity> identity;
    LearnedType learned = Prepare(p, path, image, detectionAllowed);
    bool askedAgain = false;
    os::Result last;
    int number = 0;
    for (const AttemptMode& attempt : kAttempts) {
        ++number;
        const Comeback back = AwaitComeback(p, path, identity, known);
        if (!back.result) {
            return NotBack(last, back.result, attempt.words);
        }
        path = back.path;
        identity = back.identity;
        if (!learned.answered && !askedAgain) {
            learned = Prepare(p, path, image, detectionAllowed);
            askedAgain = true;
        }
        last = Attempt(p, path, image, {readBack, attempt.mode, learned.type, number, progress});
        if (last) {
            return last;
        }
        last.Within(attempt.words);
    }
    return std::move(last).Within("no attempt proved the image; the last one");
}

}  // namespace

os::Result ProgramAndVerify(os::Platform& p, const DevicePath& path,
                            std::span<const std::uint8_t> image, bool detectionAllowed,
                            ProgressSink& progress) {
    return os::ResultOf("programming the flash",
                        [&] { return Program(p, path, image, detectionAllowed, progress); });
}

}  // namespace kxt::device
