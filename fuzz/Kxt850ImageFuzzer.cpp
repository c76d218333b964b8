// Fuzz target: a KXT850 firmware image file, as the build's embedding step
// (tools/EmbedFirmware.cpp) and `kxtfw inspect` check it. Besides crashes, a
// finding is a report that disagrees with itself: an image called sound that the
// update could not use, or a problem without its numbers.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "device/KXT850Image.h"
#include "device/KXT850ImageCheck.h"
#include "device/KXT850Layout.h"

namespace {

namespace kxt850 = kxt::device::kxt850;
using kxt::device::ImageProblem;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

bool Has(const kxt::device::KXT850ImageReport& report, ImageProblem problem) {
    return std::ranges::find(report.problems, problem) != report.problems.end();
}

// A sound image fits the flash, holds the code area and the default block, and
// is signed: signing it again changes nothing.
void CheckSound(std::span<const std::uint8_t> image) {
    if (image.size() < kxt850::kEmbeddedImageMinSize || image.size() > kxt850::kFlashImageSize) {
        Finding("an image of a size the update cannot use is called sound");
    }
    std::vector<std::uint8_t> signedCopy(image.begin(), image.end());
    kxt::device::SignKXT850Image(signedCopy);
    if (!std::ranges::equal(signedCopy, image)) {
        Finding("an image called sound carries a wrong checksum");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    const kxt::device::KXT850ImageReport report = kxt::device::InspectKXT850Image(image);
    if (report.size != size) {
        Finding("the report names another size");
    }
    if (Has(report, ImageProblem::TooSmall) != (size < kxt850::kEmbeddedImageMinSize) ||
        Has(report, ImageProblem::TooLarge) != (size > kxt850::kFlashImageSize)) {
        Finding("a size problem reported for a size that has none, or missed");
    }
    for (const ImageProblem problem : report.problems) {
        if (kxt::device::DescribeProblem(problem, report).empty()) {
            Finding("a problem without a description");
        }
    }
    if (report.Sound()) {
        CheckSound(image);
    }
    return 0;
}
