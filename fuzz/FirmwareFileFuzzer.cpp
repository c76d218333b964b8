// Fuzz target: a firmware file the user picks in the engineering panel, as the
// readiness check and the panel's check boxes judge it against the identified chip
// (device/FirmwareFileCheck.cpp). The input's first two bytes are the chip
// identity (class, revision), the rest is the file.
//
// Besides crashes and sanitizer reports, a finding is a verdict that depends on
// more than the headers the check reads (bytes elsewhere in the file, or whether
// the file ends early or runs on in zeros, since bytes it lacks read as zero), an
// error box for a file that opens, and a chip whose rule takes no file or every
// file judged otherwise.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/ChipTable.h"
#include "device/FirmwareFileCheck.h"
#include "os/UiServices.h"
#include "os/linux/UniqueFd.h"

namespace {

using kxt::os::linux_impl::UniqueFd;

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

class CountingUi final : public kxt::os::UiServices {
public:
    void ShowMessage(std::string_view, std::string_view, kxt::os::MessageIcon) override { ++messages; }
    void ProcessPendingMessages() override {}
    void DebugTrace(std::string_view) override {}
    void SetTimer(int, std::chrono::milliseconds) override {}
    void KillTimer(int) override {}
    std::optional<std::string> ChooseOpenFile(const std::string&, std::string_view) override {
        return std::nullopt;
    }

    int messages = 0;
};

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

bool Judge(std::span<const std::uint8_t> file, std::uint16_t identity) {
    const UniqueFd fd(::memfd_create("kxtfw-fuzz-firmware", MFD_CLOEXEC));
    if (!fd.Valid()) {
        Finding("memfd_create failed");
    }
    for (std::size_t done = 0; done < file.size();) {
        const ssize_t wrote = ::write(fd.Get(), file.data() + done, file.size() - done);
        if (wrote <= 0) {
            Finding("writing the file failed");
        }
        done += static_cast<std::size_t>(wrote);
    }
    CountingUi ui;
    const bool accepted = kxt::device::CheckFirmwareFile(
        ui, "/proc/self/fd/" + std::to_string(fd.Get()), identity);
    if (ui.messages != 0) {
        Finding("a file that opens was reported as not opening");
    }
    return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto identity = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const std::span<const std::uint8_t> file(data + 2, size - 2);

    const bool accepted = Judge(file, identity);
    if (accepted != Judge(SameHeaders(file), identity)) {
        Finding("the verdict depends on bytes outside the headers");
    }
    const kxt::device::FileCheck rule = kxt::device::ChipRowOf(identity).file;
    if ((rule == kxt::device::FileCheck::NoFile && accepted) ||
        (rule == kxt::device::FileCheck::AnyFile && !accepted)) {
        Finding("a chip that takes no file, or every file, judged otherwise");
    }
    return 0;
}
