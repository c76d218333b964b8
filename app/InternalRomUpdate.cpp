/*
 * Runs the update, erase-only and backup-only procedures for the bridges that keep their firmware
 * in a 64 KB parallel flash, and writes a caller's image the same way, reporting each step in the
 * window's status field. UpdateInternalRom first finds the embedded image if it will be needed,
 * then switches the chip to its internal ROM unless "A1 Chip" is checked, then branches to erase,
 * backup or ProgramAndCompare. ProgramAndCompare backs up the flash, erases it, programs the whole
 * image in one command and reads it back to compare, moving the progress sink through its Erase,
 * Write and Verify phases. WaitRomIdle limits every wait to a count of busy polls.
 */
#include "app/InternalRomUpdate.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/BackupFile.h"
#include "app/FlashBackup.h"
#include "app/OlderPathTexts.h"
#include "device/FirmwareCatalogue.h"
#include "device/FlashProof.h"

namespace kxt::app {
namespace {

constexpr std::string_view kImageType = "FW";
constexpr std::string_view kImageName = "FW719";
constexpr std::size_t kRomSize = 65536;
// 100 * 500 = 50,000 busy polls; each poll is one device request, so the limit counts requests,
// not time.
constexpr int kIdlePolls = 100 * 500;

using device::Phase;

// Each call replaces the status field with `text`, so only the latest step's text stays visible.
void Report(RunContext& window, std::string_view text) {
    window.SetStatus(std::string(text));
}

// Shows the status text and returns the failure unchanged, so a step can report and stop in one
// line.
os::Result Fail(RunContext& window, std::string_view text, os::Result failure) {
    Report(window, text);
    return failure;
}

// Used only by the erase-only procedure, where an erase not seen to finish counts as a failure.
os::Result NeverIdle() {
    return os::Result::Failure("the chip never reported the erase finished");
}

// The image to program, checked before the device is touched: without one, the
// erase would leave the chip with nothing to boot.
os::Result RomImage(RunContext& window, std::span<const std::uint8_t>& image) {
    const auto found = window.GetPlatform().Firmware().Find(kImageType, kImageName);
    if (!found || found->empty()) {
        return Fail(window, texts::kLoadDefaultFwError,
                    device::MissingImage(window.GetPlatform().Firmware(), kImageType, kImageName,
                                         "this build carries no firmware for the older bridges (" +
                                             std::string(kImageName) + ")"));
    }
    if (found->size() > kRomSize) {
        return Fail(window, texts::kRomImageTooLarge,
                    os::Result::Failure(os::FailureKind::Usage,
                                        std::string(kImageName) + " is larger than the 64 KB flash"));
    }
    image = *found;
    return os::Result::Success();
}

// The 64 KB buffer of a procedure, or the status text of one that cannot be had.
os::Result Obtain(RunContext& window, std::vector<std::uint8_t>& buffer) {
    os::Result obtained = os::ResultOf("obtaining a buffer", [&] {
        buffer.assign(kRomSize, 0);
        return os::Result::Success();
    });
    return obtained ? std::move(obtained)
                    : Fail(window, texts::kAllocateReadBufferError, std::move(obtained));
}

// A failure only where the update must stop: a refused erase sequence or a flash
// that is not blank. Every other outcome goes on to programming, whose comparison
// judges the result.
os::Result EraseBeforeProgramming(RunContext& window, const os::DevicePath& path,
                                  device::ParallelFlashType type, std::span<std::uint8_t> readBack) {
    os::Platform& p = window.GetPlatform();
    if (os::Result loaded = device::LoadRomEraseSequence(p, path, type); !loaded) {
        return Fail(window, texts::kPreEraseError, std::move(loaded));
    }
    if (!device::StartRomErase(p, path)) {
        return os::Result::Success();
    }
    if (!WaitRomIdle(p, path)) {
        Report(window, texts::kEraseOkStatusFail);
        return os::Result::Success();
    }
    Report(window, texts::kEraseOk);
    if (!device::ReadRom(p, path, 0, readBack)) {
        return os::Result::Success();
    }
    if (os::Result blank = device::ReadsBackErased(readBack); !blank) {
        return Fail(window, texts::kNotErasedCorrectly, std::move(blank));
    }
    return os::Result::Success();
}

// The buffer is obtained before the backup, and the backup is taken before the erase, so a failure
// in either returns with the flash untouched. The results of the two WaitRomIdle calls are
// ignored: programming and reading go ahead anyway, and the compare decides. Only the image's
// length is read back and compared; for a 40,000-byte image, 40,000 of the 65,536 buffer bytes are
// checked, and the rest of the flash is not.
os::Result ProgramAndCompare(RunContext& window, const os::DevicePath& path,
                             device::ParallelFlashType type, std::span<const std::uint8_t> image) {
    os::Platform& p = window.GetPlatform();
    std::vector<std::uint8_t> readBack;
    if (os::Result obtained = Obtain(window, readBack); !obtained) {
        return obtained;
    }
    device::ProgressSink& progress = window.Progress();
    // Plan must come before the first Reached, because the phases it names are the ones reported
    // below.
    progress.Plan(device::kErasingUpdatePhases);
    if (const FlashBackup backup = BackUpFlash(window, path, device::FlashKind::InternalRom);
        !backup.result) {
        return backup.result;
    }
    progress.Reached({.phase = Phase::Erase, .fraction = 0});
    if (os::Result erased = EraseBeforeProgramming(window, path, type, readBack); !erased) {
        return std::move(erased).Within("erasing the flash");
    }
    progress.Reached({.phase = Phase::Erase, .fraction = 1});
    // The chip takes the whole image in one request.
    progress.Reached({.phase = Phase::Write, .fraction = 0});
    WaitRomIdle(p, path);
    if (os::Result programmed = device::ProgramRom(p, path, image, type); !programmed) {
        return Fail(window, texts::kProgrammingFail, std::move(programmed));
    }
    progress.Reached({.phase = Phase::Write, .fraction = 1});
    Report(window, texts::kProgrammingSuccess);
    progress.Reached({.phase = Phase::Verify, .fraction = 0});
    WaitRomIdle(p, path);
    // The view uses the front of the 64 KB buffer; RomImage and WriteInternalRom keep an image at
    // or below that size, so first() stays in range.
    const auto programmed = std::span(readBack).first(image.size());
    if (os::Result read = device::ReadRom(p, path, 0, programmed); !read) {
        return Fail(window, texts::kRomReadFail, std::move(read).Within("reading the image back"));
    }
    if (os::Result same = device::ReadsBackAs(image, programmed); !same) {
        return Fail(window, texts::kRomCompareFail, std::move(same));
    }
    progress.Reached({.phase = Phase::Verify, .fraction = 1});
    Report(window, texts::kProgramAndCompareSuccess);
    return os::Result::Success();
}

}  // namespace

// The image is looked up only when neither box is checked, so erase-only and backup-only runs work
// in a build that has no FW719. It is looked up before the switch, so a missing image stops the
// run before the device is touched. ErasesOnly is tested before BackupOnly, so with both boxes
// checked the run erases.
os::Result UpdateInternalRom(RunContext& window, const os::DevicePath& path,
                             device::ParallelFlashType type) {
    std::span<const std::uint8_t> image;
    if (!window.ErasesOnly() && !window.BackupOnly()) {
        if (os::Result found = RomImage(window, image); !found) {
            return found;
        }
    }
    if (!window.A1Chip()) {
        if (os::Result switched = device::SwitchToInternalRom(window.GetPlatform(), path); !switched) {
            return Fail(window, texts::kCannotSwitchToRom, std::move(switched));
        }
    }
    if (window.ErasesOnly()) {
        return EraseInternalRom(window, path, type);
    }
    if (window.BackupOnly()) {
        return BackupInternalRom(window, path);
    }
    return ProgramAndCompare(window, path, type, image);
}

// An empty image is refused as well as one that is too large, because programming nothing after
// the erase would leave the flash blank.
os::Result WriteInternalRom(RunContext& window, const os::DevicePath& path,
                            device::ParallelFlashType type, std::span<const std::uint8_t> image) {
    if (image.empty() || image.size() > kRomSize) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "the image does not fit the 64 KB flash");
    }
    if (!window.A1Chip()) {
        if (os::Result switched = device::SwitchToInternalRom(window.GetPlatform(), path);
            !switched) {
            return Fail(window, texts::kCannotSwitchToRom, std::move(switched));
        }
    }
    return ProgramAndCompare(window, path, type, image);
}

// Unlike the erase before programming, every step that does not complete counts here: a backup
// that fails, a refused start, an idle wait that runs out, an unread check or a flash that is not
// blank each stop the run with a failure.
os::Result EraseInternalRom(RunContext& window, const os::DevicePath& path,
                            device::ParallelFlashType type) {
    os::Platform& p = window.GetPlatform();
    Report(window, texts::kStartEraseOnly);
    if (const FlashBackup backup = BackUpFlash(window, path, device::FlashKind::InternalRom);
        !backup.result) {
        return backup.result;
    }
    if (os::Result loaded = device::LoadRomEraseSequence(p, path, type); !loaded) {
        return Fail(window, texts::kPreEraseError, std::move(loaded));
    }
    // A refused erase leaves the flash as it was: no success, although the status
    // field has nothing more to say.
    if (os::Result started = device::StartRomErase(p, path); !started) {
        return started;
    }
    // An erase counts only when it was seen done: the chip idle, the flash read back
    // whole and blank.
    if (!WaitRomIdle(p, path)) {
        return Fail(window, texts::kEraseOkStatusFail, NeverIdle());
    }
    Report(window, texts::kEraseOk);
    std::vector<std::uint8_t> readBack;
    if (os::Result obtained = Obtain(window, readBack); !obtained) {
        return obtained;
    }
    if (os::Result read = device::ReadRom(p, path, 0, readBack); !read) {
        return Fail(window, texts::kReadBackAfterEraseFail,
                    std::move(read).Within("reading back the erased flash"));
    }
    if (os::Result blank = device::ReadsBackErased(readBack); !blank) {
        return Fail(window, texts::kNotErasedCorrectly, std::move(blank));
    }
    Report(window, texts::kEraseAllRomSuccess);
    return os::Result::Success();
}

// The file is chosen before anything is read. Only the raw 64 KB read from address 0 is written,
// with no check of its contents.
os::Result BackupInternalRom(RunContext& window, const os::DevicePath& path) {
    const std::filesystem::path file = ChooseBackupFile(window);
    Report(window, texts::kBackingUp);
    std::vector<std::uint8_t> flash;
    if (os::Result obtained = Obtain(window, flash); !obtained) {
        return obtained;
    }
    if (os::Result read = device::ReadRom(window.GetPlatform(), path, 0, flash); !read) {
        return Fail(window, texts::kReadRomFail, std::move(read).Within("reading the flash to back it up"));
    }
    if (os::Result saved = window.GetPlatform().Files().Write(file, flash); !saved) {
        return Fail(window, texts::kSaveRomFileFail, std::move(saved));
    }
    Report(window, texts::kBackupSuccess);
    return os::Result::Success();
}

// An idle answer on any poll ends the wait at once; the loop has no delay between polls.
bool WaitRomIdle(os::Platform& p, const os::DevicePath& path) {
    for (int poll = 0; poll < kIdlePolls; ++poll) {
        if (!device::IsRomBusy(p, path)) {
            return true;
        }
    }
    return false;
}

}  // namespace kxt::app
