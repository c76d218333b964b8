// Fuzz target: the bytes of a firmware file the user picks in the engineering
// panel, as the readiness check and the panel's check boxes judge them against the
// identified chip (device/FirmwareFileCheck.cpp) once the reader has taken the
// file. The input's first two bytes are the chip identity (class, revision), the
// rest is the file.
//
// Besides crashes and sanitizer reports, a finding is a verdict that depends on
// more than the headers the check reads (bytes elsewhere in the file, or whether
// the file ends early or runs on in zeros, since bytes it lacks read as zero), and
// a chip whose rule takes no file or every file judged otherwise.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/ChipTable.h"
#include "device/FirmwareFileCheck.h"

namespace {

// Where the check may look: the header at the start, the second one, the KXR827's.
struct Window {
    std::size_t offset;
    std::size_t length;
};
constexpr std::size_t kHeaderLength = 10;
constexpr std::array<Window, 3> kHeaders{{{0, kHeaderLength},
                                          {0x1000, kHeaderLength},
                                          {0x4000, kHeaderLength}}};
constexpr std::size_t kPaddedLength = 0x4000 + 2 * kHeaderLength;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

bool InHeader(std::size_t offset) {
    for (const Window& header : kHeaders) {
        if (offset >= header.offset && offset < header.offset + header.length) {
            return true;
        }
    }
    return false;
}

// The same headers in a file of another length, every other byte changed.
std::vector<std::uint8_t> SameHeaders(std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> other(kPaddedLength, 0);
    for (std::size_t i = 0; i < other.size(); ++i) {
        const std::uint8_t byte = i < file.size() ? file[i] : 0;
        other[i] = InHeader(i) ? byte : static_cast<std::uint8_t>(~byte);
    }
    return other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto identity = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const std::span<const std::uint8_t> file(data + 2, size - 2);

    const bool accepted = kxt::device::FirmwareFileFits(file, identity);
    if (accepted != kxt::device::FirmwareFileFits(SameHeaders(file), identity)) {
        Finding("the verdict depends on bytes outside the headers");
    }
    const kxt::device::FileCheck rule = kxt::device::ChipRowOf(identity).file;
    if ((rule == kxt::device::FileCheck::NoFile && accepted) ||
        (rule == kxt::device::FileCheck::AnyFile && !accepted)) {
        Finding("a chip that takes no file, or every file, judged otherwise");
    }
    return 0;
}
