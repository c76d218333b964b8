/*
 * Programs the flash by 32 KB sector erases and 8 KB writes. The image is padded with zeros to
 * whole 8 KB chunks, and its sectors are erased one by one. The read-back is checked for blank,
 * which may lead to one whole-chip erase; the chunks are then written and the whole length is read
 * back and compared. ReadFlashWithStatus does every read page by page at the settings' transfer
 * page size, writing "ReadFlash..." and one dot per page to the status text and letting window
 * events through between pages. ProgramKXT861BySectors accepts only the embedded KXT861 code with
 * the caller's configuration block placed at its start.
 */
#include "app/SectorProgramming.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "device/FirmwareCatalogue.h"
#include "device/FlashProof.h"
#include "device/IDEAccess.h"
#include "device/KXT861Layout.h"

namespace kxt::app {
namespace {

using device::Phase;

constexpr std::size_t kWriteChunk = 8192;
constexpr std::uint32_t kSectorSize = 0x8000;
constexpr int kPhaseStep = 10;
// The pause before the flash is re-read after a chip erase, and before the verify read.
constexpr std::chrono::milliseconds kSettlePause{500};

// Rounds up to a whole number of units: for example, 10000 bytes with 8192-byte units gives 16384.
std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

os::Result EraseSectors(os::Platform& p, const os::DevicePath& path, std::size_t sectors) {
    // Each sector starts at s times 32 KB, the chip is waited on before each erase, and the loop
    // stops at the first erase that fails; zero sectors is a success.
    for (std::size_t s = 0; s < sectors; ++s) {
        device::WaitFlashReady(p, path);
        if (os::Result erased =
                device::EraseFlashSector(p, path, static_cast<std::uint32_t>(s * kSectorSize));
            !erased) {
            return erased;
        }
    }
    return os::Result::Success();
}

// Flash that is not blank after the sector erases gets one whole-chip erase. Only
// a chip erase that was accepted and a re-read that still finds data fail here; a
// refused chip erase leaves the verdict to the final comparison.
os::Result EnsureBlank(RunContext& window, const os::DevicePath& path,
                       std::span<std::uint8_t> readBack) {
    os::Platform& p = window.GetPlatform();
    if (os::Result read = ReadFlashWithStatus(window, path, 0, readBack); !read) {
        return std::move(read).Within("reading back the erased flash");
    }
    if (device::AllErased(readBack)) {
        return os::Result::Success();
    }
    device::WaitFlashReady(p, path);
    if (!device::EraseFlashChip(p, path)) {
        return os::Result::Success();
    }
    p.Clock().Sleep(kSettlePause);
    device::WaitFlashReady(p, path);
    if (!ReadFlashWithStatus(window, path, 0, readBack)) {
        return os::Result::Success();
    }
    if (!device::AllErased(readBack)) {
        return os::Result::Failure("the flash is not blank after erasing the whole chip");
    }
    return os::Result::Success();
}

os::Result WriteChunks(os::Platform& p, const os::DevicePath& path,
                       std::span<const std::uint8_t> image, device::ProgressSink& progress) {
    const device::ChunkProgress written = device::PhaseShare(progress, device::Phase::Write);
    for (std::size_t offset = 0; offset < image.size(); offset += kWriteChunk) {
        device::WaitFlashReady(p, path);
        // The last chunk may be shorter than 8 KB, but Program always passes a buffer padded to
        // whole chunks.
        const auto chunk = image.subspan(offset, std::min(kWriteChunk, image.size() - offset));
        if (os::Result sent = device::WriteFlash(p, path, static_cast<std::uint32_t>(offset), chunk);
            !sent) {
            return sent;
        }
        // Progress is reported as bytes written out of the total: after the second chunk of a
        // 16384-byte image, that is 16384 of 16384.
        written(offset + chunk.size(), image.size());
    }
    return os::Result::Success();
}

os::Result Verify(RunContext& window, const os::DevicePath& path,
                  std::span<const std::uint8_t> written, std::span<std::uint8_t> readBack) {
    os::Platform& p = window.GetPlatform();
    // The flash is given time to settle and report ready before the whole length is read back from
    // address 0.
    p.Clock().Sleep(kSettlePause);
    device::WaitFlashReady(p, path);
    if (os::Result read = ReadFlashWithStatus(window, path, 0, readBack); !read) {
        return std::move(read).Within("reading the image back");
    }
    return device::ReadsBackAs(written, readBack);
}

os::Result Program(RunContext& window, const os::DevicePath& path,
                   std::span<const std::uint8_t> image) {
    os::Platform& p = window.GetPlatform();
    // The image is padded with zeros to whole write chunks, and the read-back buffer is sized the
    // same so the two can be compared byte for byte; a 10000-byte image gives 16384 bytes, with
    // 6384 of them zero.
    const std::size_t length = RoundUp(image.size(), kWriteChunk);
    std::vector<std::uint8_t> writeBuffer(length, 0);
    std::vector<std::uint8_t> readBuffer(length, 0);
    std::copy(image.begin(), image.end(), writeBuffer.begin());

    device::ProgressSink& progress = window.Progress();
    // The window's bar moves by one step as each phase begins and once at the end.
    progress.Reached({.phase = Phase::Erase, .fraction = 0, .barStep = kPhaseStep});
    // The sector count is rounded up, so a length of 16384 erases one 32 KB sector and a length of
    // 40960 erases two.
    if (os::Result erased = EraseSectors(p, path, RoundUp(length, kSectorSize) / kSectorSize);
        !erased) {
        return erased;
    }
    // Unlike the phase starts, the erase's halfway point also moves the bar, while the erase's end
    // does not.
    progress.Reached({.phase = Phase::Erase, .fraction = 0.5, .barStep = kPhaseStep});
    if (os::Result blank = EnsureBlank(window, path, readBuffer); !blank) {
        return blank;
    }
    progress.Reached({.phase = Phase::Erase, .fraction = 1});
    progress.Reached({.phase = Phase::Write, .fraction = 0, .barStep = kPhaseStep});
    if (os::Result written = WriteChunks(p, path, writeBuffer, progress); !written) {
        return written;
    }
    progress.Reached({.phase = Phase::Verify, .fraction = 0, .barStep = kPhaseStep});
    // An empty image skips the verify step, because a zero-length read is refused with "nothing to
    // read".
    if (length > 0) {
        if (os::Result verified = Verify(window, path, writeBuffer, readBuffer); !verified) {
            return verified;
        }
    }
    progress.Reached({.phase = Phase::Verify, .fraction = 1, .barStep = kPhaseStep});
    return os::Result::Success();
}

}  // namespace

os::Result ProgramKXT861BySectors(RunContext& window, const os::DevicePath& path,
                                  bool blockFromCaller, bool codeFromEmbedded,
                                  std::span<const std::uint8_t, device::kxt861::kConfigBlockSize> block) {
    // Only the combination of a caller's block with the embedded code is accepted; any other
    // combination fails as a usage error before the flash is touched.
    if (!blockFromCaller || !codeFromEmbedded) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "the sector path writes the embedded code with a new block only");
    }
    const device::EmbeddedImage embedded =
        device::FindEmbeddedImage(window.GetPlatform(), path, device::ImageFamily::KXT861);
    // A failure to find the embedded image is returned as it is, without the "programming by
    // sectors" context.
    if (!embedded.result) {
        return embedded.result;
    }
    return os::ResultOf("programming by sectors", [&] {
        // The image is created at the full flash size filled with zeros, the embedded code is
        // copied into it, and then the caller's configuration block overwrites its first bytes.
        std::vector<std::uint8_t> image(device::kxt861::kFlashImageSize, 0);
        device::CopySlice(embedded.bytes, image, 0, 0);
        std::copy(block.begin(), block.end(), image.begin());
        return Program(window, path, image);
    });
}

os::Result SectorProgram(RunContext& window, const os::DevicePath& path,
                         std::span<const std::uint8_t> image) {
    return os::ResultOf("programming by sectors", [&] { return Program(window, path, image); });
}

os::Result ReadFlashWithStatus(RunContext& window, const os::DevicePath& path,
                               std::uint32_t address, std::span<std::uint8_t> destination) {
    os::Platform& p = window.GetPlatform();
    // Not being ready is only traced, and the read goes on regardless.
    if (!device::WaitFlashReady(p, path)) {
        p.Ui().DebugTrace("0.1 Device initial not ready!!");
    }
    const std::size_t page = window.Settings().TransferPageSize;
    // A zero page size is refused before it can be used as a divisor below.
    if (page == 0) {
        return os::Result::Failure(os::FailureKind::Usage, "no transfer page size");
    }
    // Pages are rounded up: for example, 10000 bytes read with 4096-byte pages takes 3 reads, and
    // only 1808 bytes of the last page are kept.
    const std::size_t pages = (destination.size() + page - 1) / page;
    window.SetStatus("ReadFlash...");
    window.LetPendingMessagesThrough();
    // Every read fetches a full page, so the last read can cover flash beyond the end of the
    // destination; only the part that fits is copied.
    std::vector<std::uint8_t> pageBuffer(page);
    for (std::size_t k = 0; k < pages; ++k) {
        device::PollFlashStatus(p, path);
        const std::size_t offset = k * page;
        if (os::Result read = device::ReadFlash(p, path, static_cast<std::uint32_t>(address + offset),
                                                pageBuffer);
            !read) {
            return read;
        }
        const std::size_t fits = std::min(page, destination.size() - offset);
        std::copy_n(pageBuffer.begin(), fits, destination.begin() + static_cast<std::ptrdiff_t>(offset));
        window.AppendStatus(".");
        window.LetPendingMessagesThrough();
    }
    // A zero-length destination reads nothing but has already written "ReadFlash..." to the status
    // text before it fails here.
    if (pages == 0) {
        return os::Result::Failure(os::FailureKind::Usage, "nothing to read");
    }
    return os::Result::Success();
}

}  // namespace kxt::app
