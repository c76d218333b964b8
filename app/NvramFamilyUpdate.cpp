/*
 * Updates the NVRAM-family chips' flash while keeping the device's settings held in its first 4
 * KB. Update reads those settings, backs up every byte it will erase, checks that the backup
 * agrees with the settings read and saves the settings to their own file; only then does it erase
 * in 32 KB blocks and write in 16 KB units, each proved by a read-back. The image written is the
 * revision's resource with the saved settings placed over its first 4 KB. WriteNvramFamilyFlash
 * writes a caller's image through the same backup, erase and write steps, without handling
 * settings or status texts.
 */
#include "app/NvramFamilyUpdate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/BackupFile.h"
#include "app/FlashBackup.h"
#include "app/OlderPathTexts.h"
#include "device/ChipIdentification.h"
#include "device/ChipTable.h"
#include "device/FirmwareCatalogue.h"
#include "device/FlashProof.h"
#include "device/FlashReadiness.h"
#include "device/VendorCommands.h"

namespace kxt::app {
namespace {

constexpr std::size_t kNvramSize = 4096;
constexpr std::size_t kTransferUnit = 16384;
constexpr std::size_t kEraseUnit = 32768;
constexpr int kStep = 10;
constexpr int kFinalStep = 20;

using device::Phase;
using device::ShareOf;

struct NvramImage {
    std::uint8_t revision;
    std::string_view name;
};
constexpr std::string_view kImageType = "FW";
// Revision 1 takes FW741A and revision 2 takes FW741B; FindImage refuses any other revision.
constexpr std::array<NvramImage, 2> kImages{{{1, "FW741A"}, {2, "FW741B"}}};

// At least one transfer unit, rounded up to whole units.
std::size_t FlashImageSize(std::size_t resourceSize) {
    const std::size_t size = std::max(resourceSize, kTransferUnit);
    return (size + kTransferUnit - 1) / kTransferUnit * kTransferUnit;
}

// What erasing for an image of `imageSize` bytes takes: whole erase units.
std::size_t ErasedLength(std::size_t imageSize) {
    return (imageSize + kEraseUnit - 1) / kEraseUnit * kEraseUnit;
}

// The saved settings, then the resource's own bytes after them, then zeros.
void BuildImage(std::span<std::uint8_t> image, std::span<const std::uint8_t> nvram,
                std::span<const std::uint8_t> resource) {
    std::fill(image.begin(), image.end(), 0);
    std::copy(nvram.begin(), nvram.end(), image.begin());
    if (resource.size() > kNvramSize) {
        std::copy(resource.begin() + kNvramSize, resource.end(), image.begin() + kNvramSize);
    }
}

// Gives a local time in the form YYYYMMDD-HHMMSS. If localtime returns null, the zeroed tm is
// formatted instead.
std::string LocalTimestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    if (const std::tm* converted = std::localtime(&now)) {
        local = *converted;
    }
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &local);
    return text.data();
}

// Keeps the device's settings on disk before anything is erased, under a name no
// file has yet. `file` names where they went, or were meant to go.
os::Result SaveNvramCopy(RunContext& window, std::span<const std::uint8_t> nvram,
                         std::filesystem::path& file) {
    file = BackupFolder(window);
    const auto unused = UnusedFileName(file, "nvram-" + LocalTimestamp(), ".bak");
    if (!unused) {
        return os::Result::Failure(os::FailureKind::File, "no unused file name in " + file.string());
    }
    file = *unused;
    return window.GetPlatform().Files().Write(file, nvram);
}

// A failure once erasing has begun: its text, if it has one, and where the
// device's settings are kept.
void ReportWithNvramCopy(RunContext& window, std::string_view text,
                         const std::filesystem::path& copy) {
    std::string status(text);
    if (!status.empty()) {
        status += ' ';
    }
    window.SetStatus(status + std::string(texts::kNvramCopySavedAs) + copy.string());
}

// Erases 32 KB blocks and proves each one blank by two 16 KB reads.
os::Result EraseBlocks(RunContext& window, const os::DevicePath& path, std::size_t imageSize,
                       std::span<std::uint8_t> readBack) {
    os::Platform& p = window.GetPlatform();
    for (std::size_t block = 0; block * kEraseUnit < imageSize; ++block) {
        window.Progress().Reached(
            {.phase = Phase::Erase, .fraction = ShareOf(block * kEraseUnit, imageSize), .barStep = kStep});
        device::WaitFlashReady(p, path);
        const auto base = static_cast<std::uint32_t>(block * kEraseUnit);
        if (os::Result erased = device::EraseFlashSector(p, path, base); !erased) {
            return erased;
        }
        for (std::uint32_t half = 0; half < kEraseUnit; half += kTransferUnit) {
            device::WaitFlashReady(p, path);
            if (os::Result read = device::ReadFlash(p, path, base + half, readBack); !read) {
                return std::move(read).Within("reading back the erased flash");
            }
            if (os::Result blank = device::ReadsBackErased(readBack); !blank) {
                return std::move(blank).Within("the block at " + device::HexAddress(base + half));
            }
        }
    }
    return os::Result::Success();
}

// Writes and proves one transfer unit after the other. A refused write and a
// read-back that does not arrive both show "Write command fail!".
os::Result WriteAndVerify(RunContext& window, const os::DevicePath& path,
                          std::span<const std::uint8_t> image, std::span<std::uint8_t> readBack,
                          bool& commandFailed) {
    os::Platform& p = window.GetPlatform();
    commandFailed = true;
    for (std::size_t offset = 0; offset < image.size(); offset += kTransferUnit) {
        const auto address = static_cast<std::uint32_t>(offset);
        const auto block = image.subspan(offset, kTransferUnit);
        window.Progress().Reached(
            {.phase = Phase::Write, .fraction = ShareOf(offset, image.size()), .barStep = kStep});
        device::WaitFlashReady(p, path);
        if (os::Result written = device::WriteFlash(p, path, address, block); !written) {
            return written;
        }
        device::WaitFlashReady(p, path);
        if (os::Result read = device::ReadFlash(p, path, address, readBack); !read) {
            return std::move(read).Within("reading the image back");
        }
        // Each unit is proved as soon as it is written.
        window.Progress().Reached({.phase = Phase::Write, .fraction = ShareOf(offset + block.size(), image.size())});
        window.Progress().Reached(
            {.phase = Phase::Verify, .fraction = ShareOf(offset, image.size()), .barStep = kStep});
        if (os::Result same = device::ReadsBackAs(block, readBack); !same) {
            commandFailed = false;
            return std::move(same).Within("the block at " + device::HexAddress(address));
        }
    }
    return os::Result::Success();
}

// The image for the chip's revision; a NoFirmware failure when this build has none.
os::Result FindImage(os::Platform& p, const os::DevicePath& path,
                     std::span<const std::uint8_t>& image) {
    const device::ChipIdentity chip = device::IdentifyChip(p, path);
    if (device::ChipRowOf(chip).flash != device::FlashKind::NvramFamily) {
        return os::Result::Failure("the chip no longer reads as one of the NVRAM family");
    }
    for (const NvramImage& candidate : kImages) {
        if (candidate.revision != device::RevisionOf(chip)) {
            continue;
        }
        const auto found = p.Firmware().Find(kImageType, candidate.name);
        if (!found || found->empty()) {
            return device::MissingImage(p.Firmware(), kImageType, candidate.name,
                                        "this build carries no firmware for the chip (" +
                                            std::string(candidate.name) + ")");
        }
        image = *found;
        return os::Result::Success();
    }
    return os::Result::Failure(os::FailureKind::NoFirmware,
                               "no firmware is known for revision " +
                                   std::to_string(device::RevisionOf(chip)) + " of the chip");
}

// Each step comes before the erase so that any failure leaves the flash as it was. The steps are:
// read the settings, find the image, allocate both buffers, back up the length to be erased, check
// that the part holds it, check that the backup agrees with the settings read separately, and save
// the copy. The settings are read first, so a chip whose first 4 KB cannot be read stops before
// any firmware is looked up.
os::Result Update(RunContext& window, const os::DevicePath& path) {
    os::Platform& p = window.GetPlatform();
    std::vector<std::uint8_t> nvram(kNvramSize, 0);
    device::WaitFlashReady(p, path);
    if (os::Result read = device::ReadFlash(p, path, 0, nvram); !read) {
        window.SetStatus(std::string(texts::kBackupNvramFail));
        return std::move(read).Within("reading the device's settings (its first 4 KB)");
    }
    std::span<const std::uint8_t> resource;
    if (os::Result found = FindImage(p, path, resource); !found) {
        return found;
    }
    std::vector<std::uint8_t> readBack(kTransferUnit, 0);
    std::vector<std::uint8_t> image(FlashImageSize(resource.size()), 0);
    window.Progress().Plan(device::kErasingUpdatePhases);
    const FlashBackup backup =
        BackUpFlash(window, path, device::FlashKind::NvramFamily, ErasedLength(image.size()));
    if (!backup.result) {
        return backup.result;
    }
    if (os::Result fits = PartHolds(backup, ErasedLength(image.size())); !fits) {
        return fits;
    }
    if (os::Result same =
            AgreesWithBackup(backup, 0, nvram, "the device's settings (its first 4 KB)");
        !same) {
        window.SetStatus(std::string(texts::kBackupNvramFail));
        return same;
    }
    std::filesystem::path copy;
    if (os::Result saved = SaveNvramCopy(window, nvram, copy); !saved) {
        window.SetStatus(std::string(texts::kNvramCopyNotSaved) + copy.string());
        return std::move(saved).Within("keeping the device's settings before erasing (nothing was erased)");
    }
    if (os::Result erased = EraseBlocks(window, path, image.size(), readBack); !erased) {
        // An erase failure has no status text of its own, so the status only names where the
        // settings are kept.
        ReportWithNvramCopy(window, "", copy);
        return std::move(erased).Within("erasing the flash");
    }
    window.Progress().Reached({.phase = Phase::Erase, .fraction = 1, .barStep = kStep});
    BuildImage(image, nvram, resource);
    bool commandFailed = false;
    if (os::Result written = WriteAndVerify(window, path, image, readBack, commandFailed); !written) {
        ReportWithNvramCopy(window, commandFailed ? texts::kWriteCommandFail : "", copy);
        return std::move(written).Within("writing the image; the device's settings are kept in " +
                                         copy.string());
    }
    window.Progress().Reached({.phase = Phase::Verify, .fraction = 1, .barStep = kFinalStep});
    return os::Result::Success();
}

}  // namespace

os::Result WriteNvramFamilyFlash(RunContext& window, const os::DevicePath& path,
                                 std::span<const std::uint8_t> image) {
    return os::ResultOf("writing the flash of the NVRAM family chip", [&] {
        // A caller's image goes in whole: no settings are read or placed in it, so its first 4 KB
        // replaces the device's settings.
        if (image.empty() || image.size() % kTransferUnit != 0) {
            return os::Result::Failure(os::FailureKind::Usage,
                                       "the image is not whole 16 KB blocks");
        }
        const FlashBackup backup =
            BackUpFlash(window, path, device::FlashKind::NvramFamily, ErasedLength(image.size()));
        if (!backup.result) {
            return backup.result;
        }
        if (os::Result fits = PartHolds(backup, ErasedLength(image.size())); !fits) {
            return fits;
        }
        std::vector<std::uint8_t> readBack(kTransferUnit, 0);
        if (os::Result erasedBlocks = EraseBlocks(window, path, image.size(), readBack);
            !erasedBlocks) {
            return std::move(erasedBlocks).Within("erasing the flash");
        }
        bool commandFailed = false;
        if (os::Result written = WriteAndVerify(window, path, image, readBack, commandFailed);
            !written) {
            // `commandFailed` is not used here, because this path sets no status text.
            return std::move(written).Within("writing the image");
        }
        return os::Result::Success();
    });
}

// Update sets its own status texts. Only a failure of kind Internal gets kAllocateBuffersError
// here, after Update has returned.
os::Result UpdateNvramFamily(RunContext& window, const os::DevicePath& path) {
    os::Result updated = os::ResultOf("updating the NVRAM family chip", [&] { return Update(window, path); });
    if (updated.Kind() == os::FailureKind::Internal) {
        window.SetStatus(std::string(texts::kAllocateBuffersError));
    }
    return updated;
}

}  // namespace kxt::app
