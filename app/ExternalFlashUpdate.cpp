#include "app/ExternalFlashUpdate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/BackupFile.h"
#include "app/FlashBackup.h"
#include "app/FlashKindPaths.h"
#include "app/OlderPathTexts.h"
#include "device/ChipTable.h"
#include "device/FirmwareCatalogue.h"
#include "device/FlashProof.h"
#include "device/FlashReadiness.h"
#include "device/FlashTypes.h"
#include "device/VendorCommands.h"
#include "device/WireLayout.h"

namespace kxt::app {
namespace {

using device::Phase;

// The kind a backup of this path records: the chip's own, when its kind's row
// names this path as its update (the NVRAM family's "serial-nvram" too); a chip
// the path does not serve by its row counts as a plain serial flash.
device::FlashKind FlashKindOf(const RunContext& window) {
    const device::FlashKind kind = device::ChipRowOf(window.ChipId()).flash;
    return FlashKindPathsOf(kind).update == &UpdateExternalFlash ? kind : device::FlashKind::SerialFlash;
}

constexpr std::string_view kImageType = "FW";
constexpr std::string_view kImageName = "FW719";

constexpr std::size_t kMaxPages = 255;
constexpr std::size_t kLargestSectorErasedImage = 65536;  // larger images erase the whole chip
constexpr std::size_t kLowerHalf = 32768;                 // smaller images skip the upper erase
constexpr std::uint32_t kUpperHalfSector = 0x8000;

// The AMIC boot-sector parts: the small sectors below 0xF000, then the rest.
constexpr std::array<std::uint32_t, 4> kAmicLowerSectors{0x0000, 0x1000, 0x3000, 0x7000};
constexpr std::uint32_t kAmicUpperSector = 0xF000;

constexpr std::chrono::milliseconds kEraseSettle{500};
constexpr std::chrono::milliseconds kVerifySettle{1000};

// Progress steps of one update, in percent of the bar.
constexpr int kEraseStep = 10;
constexpr int kBlankCheckStep = 5;
constexpr int kProgramStartStep = 10;
constexpr int kPageStep = 10;
constexpr int kWrittenStep = 20;
constexpr int kReadBackStep = 10;
constexpr int kEndStep = 10;

// A status text is drawn at once and the window gets to process its events.
void Report(RunContext& window, std::string_view text) {
    window.SetStatus(std::string(text));
    window.LetPendingMessagesThrough();
}

// Shows the status text of a failure and hands the failure on.
os::Result Fail(RunContext& window, std::string_view text, os::Result failure) {
    Report(window, text);
    return failure;
}

// A zero-filled buffer, or the status text of a buffer that cannot be had.
os::Result Obtain(RunContext& window, std::vector<std::uint8_t>& buffer, std::size_t length,
                  std::uint8_t fill = 0) {
    os::Result obtained = os::ResultOf("obtaining a buffer", [&] {
        buffer.assign(length, fill);
        return os::Result::Success();
    });
    return obtained ? std::move(obtained)
                    : Fail(window, texts::kAllocateReadBufferError, std::move(obtained));
}

// The image rounded up to whole pages, or nothing when the pages cannot carry it:
// no page size, more than 255 pages, or beyond the 24-bit address space.
std::optional<std::size_t> RoundedImageSize(std::size_t imageSize, std::size_t page) {
    if (page == 0) {
        return std::nullopt;
    }
    const std::size_t pages = (imageSize + page - 1) / page;
    if (pages > kMaxPages || pages * page > device::wire::kFlashAddressSpace) {
        return std::nullopt;
    }
    return pages * page;
}

// The wait after an erase that went through; a flash still busy is only reported.
void SettleAfterErase(RunContext& window, const os::DevicePath& path) {
    os::Platform& p = window.GetPlatform();
    p.Clock().Sleep(kEraseSettle);
    if (!device::WaitFlashReady(p, path)) {
        Report(window, texts::kNotReadyAfterErase);
    }
}

os::Result EraseCommandFailed(RunContext& window, os::Result failure) {
    return Fail(window, texts::kEraseCommandFail, std::move(failure));
}

// An erase whose refusal ends the update; its outcome is left to the blank check.
os::Result EraseLastSector(RunContext& window, const os::DevicePath& path,
                           std::uint32_t address) {
    os::Platform& p = window.GetPlatform();
    if (os::Result erased = device::EraseFlashSector(p, path, address); !erased) {
        return EraseCommandFailed(window, std::move(erased));
    }
    p.Clock().Sleep(kEraseSettle);
    device::PollFlashStatus(p, path);
    return os::Result::Success();
}

os::Result EraseWholeChip(RunContext& window, const os::DevicePath& path) {
    if (os::Result erased = device::EraseFlashChip(window.GetPlatform(), path); !erased) {
        return EraseCommandFailed(window, std::move(erased));
    }
    SettleAfterErase(window, path);
    return os::Result::Success();
}

os::Result EraseAmicSectors(RunContext& window, const os::DevicePath& path,
                            std::size_t length) {
    for (const std::uint32_t address : kAmicLowerSectors) {
        // A small sector that refuses is passed over; the blank check finds it.
        if (device::EraseFlashSector(window.GetPlatform(), path, address)) {
            SettleAfterErase(window, path);
        }
    }
    return length <= kLowerHalf ? os::Result::Success()
                                : EraseLastSector(window, path, kAmicUpperSector);
}

os::Result EraseHalves(RunContext& window, const os::DevicePath& path, std::size_t length) {
    if (os::Result erased = device::EraseFlashSector(window.GetPlatform(), path, 0); !erased) {
        return EraseCommandFailed(window, std::move(erased));
    }
    window.Progress().Reached({.phase = Phase::Erase, .fraction = 0.5, .barStep = kEraseStep});
    SettleAfterErase(window, path);
    return length <= kLowerHalf ? os::Result::Success()
                                : EraseLastSector(window, path, kUpperHalfSector);
}

// Erases what `length` bytes from address 0 need, by the flash's erase layout.
os::Result EraseForImage(RunContext& window, const os::DevicePath& path, std::size_t length) {
    if (length > kLargestSectorErasedImage) {
        return EraseWholeChip(window, path);
    }
    const auto erase = device::SectorEraseOf(window.AmicLayout());
    if (!erase) {
        return Fail(window, texts::kAmicTypeNotSupported,
                    os::Result::Failure("the flash is an AMIC part whose erase layout "
                                        "this program does not know"));
    }
    switch (*erase) {
        case device::SectorErase::LowerSectors: return EraseAmicSectors(window, path, length);
        case device::SectorErase::Halves: return EraseHalves(window, path, length);
    }
    return os::Result::Failure(os::FailureKind::Internal, "no erase plan");
}

struct PagesWritten {
    os::Result result;
    double share = 0;  // of the image that the device accepted
};

// Writes page after page; after each one the text the status field held before
// programming gets one more dot. Stops at the first page the device refuses.
PagesWritten WritePages(RunContext& window, const os::DevicePath& path,
                        std::span<const std::uint8_t> image, std::size_t page) {
    std::string dotted = window.Status();
    PagesWritten written;
    for (std::size_t offset = 0; offset < image.size(); offset += page) {
        written.share = static_cast<double>(offset) / static_cast<double>(image.size());
        window.Progress().Reached({.phase = Phase::Write, .fraction = written.share, .barStep = kPageStep});
        written.result = device::WriteFlash(window.GetPlatform(), path,
                                            static_cast<std::uint32_t>(offset),
                                            image.subspan(offset, page));
        if (!written.result) {
            return written;
        }
        dotted += texts::kProgressDot;
        window.SetStatus(dotted);
        window.LetPendingMessagesThrough();
    }
    written.share = 1;
    return written;
}

// Erases, blank-checks, writes and verifies `image` (whole pages) from address 0,
// after saving the flash it replaces.
os::Result ProgramPages(RunContext& window, const os::DevicePath& path,
                        std::span<const std::uint8_t> image, std::size_t page) {
    os::Platform& p = window.GetPlatform();
    std::vector<std::uint8_t> readBack;
    if (os::Result obtained = Obtain(window, readBack, image.size()); !obtained) {
        return obtained;
    }
    window.Progress().Plan(device::kErasingUpdatePhases);
    // The backup holds the whole part, all that a whole-chip erase takes; it is of
    // the chip's own kind (a KXR741's keeps its settings in the flash).
    const FlashBackup backup = BackUpFlash(window, path, FlashKindOf(window));
    if (!backup.result) {
        return backup.result;
    }
    if (os::Result fits = PartHolds(backup, image.size()); !fits) {
        return fits;
    }
    if (!device::WaitFlashReady(p, path)) {
        p.Ui().DebugTrace(texts::kDeviceInitialNotReady);
    }
    if (os::Result erased = EraseForImage(window, path, image.size()); !erased) {
        return std::move(erased).Within("erasing the flash");
    }
    if (os::Result read = device::ReadFlash(p, path, 0, readBack); !read) {
        return Fail(window, texts::kReadBackErasedError,
                    std::move(read).Within("reading back the erased flash"));
    }
    window.Progress().Reached({.phase = Phase::Erase, .fraction = 1, .barStep = kBlankCheckStep});
    if (os::Result blank = device::ReadsBackErased(readBack); !blank) {
        return Fail(window, texts::kDataNotErased, std::move(blank));
    }
    window.Progress().Reached({.phase = Phase::Write, .fraction = 0, .barStep = kProgramStartStep});
    PagesWritten written = WritePages(window, path, image, page);
    window.Progress().Reached({.phase = Phase::Write, .fraction = written.share, .barStep = kWrittenStep});
    if (!written.result) {
        Report(window, texts::kProgrammingFail);
        window.Progress().Reached({.phase = Phase::Write, .fraction = written.share, .barStep = kEndStep});
        return std::move(written.result).Within("writing the image");
    }
    p.Clock().Sleep(kVerifySettle);
    device::PollFlashStatus(p, path);
    if (os::Result read = device::ReadFlash(p, path, 0, readBack); !read) {
        return Fail(window, texts::kFinalReadFail, std::move(read).Within("reading the image back"));
    }
    window.Progress().Reached({.phase = Phase::Verify, .fraction = 0.5, .barStep = kReadBackStep});
    os::Result same = device::ReadsBackAs(image, readBack);
    Report(window, same ? texts::kProgrammingSuccess : texts::kFinalCompareFail);
    // A difference leaves the proof unfinished.
    window.Progress().Reached({.phase = Phase::Verify, .fraction = same ? 1.0 : 0.5, .barStep = kEndStep});
    return same;
}

os::Result ProgramImage(RunContext& window, const os::DevicePath& path,
                        std::span<const std::uint8_t> bytes) {
    const std::size_t page = window.Settings().TransferPageSize;
    const std::optional<std::size_t> rounded = RoundedImageSize(bytes.size(), page);
    if (!rounded) {
        return Fail(window, texts::kImageTooLargeForPages,
                    os::Result::Failure(os::FailureKind::Usage,
                                        "the image needs more than 255 pages of this size"));
    }
    // The last page is filled up with 0xFF, which leaves erased flash as it is.
    std::vector<std::uint8_t> image;
    if (os::Result obtained = Obtain(window, image, *rounded, 0xFF); !obtained) {
        return obtained;
    }
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return ProgramPages(window, path, image, page);
}

os::Result Update(RunContext& window, const os::DevicePath& path) {
    const auto resource = window.GetPlatform().Firmware().Find(kImageType, kImageName);
    if (!resource || resource->empty()) {
        return Fail(window, texts::kLoadDefaultFwError,
                    device::MissingImage(window.GetPlatform().Firmware(), kImageType, kImageName,
                                         "this build carries no firmware for the older bridges (" +
                                             std::string(kImageName) + ")"));
    }
    return ProgramImage(window, path, *resource);
}

}  // namespace

os::Result WriteExternalFlash(RunContext& window, const os::DevicePath& path,
                              std::span<const std::uint8_t> image) {
    return ProgramImage(window, path, image);
}

os::Result UpdateExternalFlash(RunContext& window, const os::DevicePath& path) {
    if (window.RdVersion() && window.ErasesOnly()) {
        os::Result erased = EraseExternalFlash(window, path);
        if (!erased) {
            return erased;
        }
        window.GetPlatform().Ui().ShowMessage(texts::kPowerCycleNotice, texts::kMessageCaption,
                                              os::MessageIcon::None);
        return erased;
    }
    if (window.RdVersion() && window.BackupOnly()) {
        return BackupExternalFlash(window, path);
    }
    return Update(window, path);
}

os::Result EraseExternalFlash(RunContext& window, const os::DevicePath& path) {
    os::Platform& p = window.GetPlatform();
    Report(window, texts::kStartEraseOnly);
    const std::uint32_t length = window.Settings().FirmwareSize;
    const std::size_t page = window.Settings().TransferPageSize;
    const std::size_t reached = page == 0 ? length : (length + page - 1) / page * page;
    if (const FlashBackup backup =
            BackUpFlash(window, path, FlashKindOf(window), reached);
        !backup.result) {
        return backup.result;
    }
    device::WaitFlashReady(p, path);
    if (os::Result erased = EraseFlashPages(window, path, length); !erased) {
        return EraseCommandFailed(window, std::move(erased).Within("erasing the flash"));
    }
    p.Clock().Sleep(kEraseSettle);
    if (!device::WaitFlashReady(p, path)) {
        Report(window, texts::kNotReadyAfterEraseCommand);
    }
    std::vector<std::uint8_t> readBack;
    if (os::Result obtained = Obtain(window, readBack, length); !obtained) {
        return obtained;
    }
    // An erase counts only when it was seen: the blank check must read whole.
    if (os::Result read = device::ReadFlash(p, path, 0, readBack); !read) {
        return Fail(window, texts::kReadBackErasedError,
                    std::move(read).Within("reading back the erased flash"));
    }
    if (os::Result blank = device::ReadsBackErased(readBack); !blank) {
        return Fail(window, texts::kDataNotErased, std::move(blank));
    }
    Report(window, texts::kEraseAllFlashSuccess);
    return os::Result::Success();
}

os::Result BackupExternalFlash(RunContext& window, const os::DevicePath& path) {
    const std::filesystem::path file = ChooseBackupFile(window);
    const std::uint32_t length = window.Settings().FirmwareSize;
    Report(window, texts::kBackingUp);
    std::vector<std::uint8_t> flash;
    if (os::Result obtained = Obtain(window, flash, length); !obtained) {
        return obtained;
    }
    if (os::Result read = device::ReadFlash(window.GetPlatform(), path, 0, flash); !read) {
        return Fail(window, texts::kReadBackToBackupError,
                    std::move(read).Within("reading the flash to back it up"));
    }
    if (os::Result saved = window.GetPlatform().Files().Write(file, flash); !saved) {
        return Fail(window, texts::kOpenBackupFileError, std::move(saved));
    }
    Report(window, texts::kBackupSuccess);
    return os::Result::Success();
}

os::Result EraseFlashPages(RunContext& window, const os::DevicePath& path,
                           std::uint32_t length) {
    os::Platform& p = window.GetPlatform();
    if (!device::WaitFlashReady(p, path)) {
        p.Ui().DebugTrace(texts::kDeviceInitialNotReady);
    }
    const std::uint32_t page = window.Settings().TransferPageSize;
    const std::uint32_t pages = page == 0 ? 0 : length / page + (length % page != 0 ? 1 : 0);
    Report(window, texts::kErasing);
    for (std::uint32_t k = 0; k < pages; ++k) {
        device::PollFlashStatus(p, path);
        // k * page stays below `length`, so it cannot wrap.
        if (os::Result erased = device::EraseFlashSector(p, path, k * page); !erased) {
            return erased;
        }
        if (!device::WaitFlashReady(p, path)) {
            p.Ui().DebugTrace(texts::kNotReadyAfterErase);
        }
        window.AppendStatus(texts::kProgressDot);
        window.LetPendingMessagesThrough();
    }
    if (pages == 0) {
        return os::Result::Failure(os::FailureKind::Usage, "nothing to erase");
    }
    return os::Result::Success();
}

}  // namespace kxt::app
