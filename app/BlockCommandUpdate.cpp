#include "app/BlockCommandUpdate.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/FlashBackup.h"
#include "app/SectorProgramming.h"
#include "device/ChipCapabilities.h"
#include "device/ChipTable.h"
#include "device/ConfigBlockMerge.h"
#include "device/FirmwareCatalogue.h"
#include "device/FlashArea.h"
#include "device/HexText.h"
#include "device/UpdateImages.h"
#include "device/VendorCommands.h"

namespace kxt::app {
namespace {

namespace kxt850 = device::kxt850;
namespace kxt861 = device::kxt861;

using device::Phase;

// A KXT850 is reset after its update and comes back by itself.
constexpr std::array kKXT850Phases{Phase::Backup, Phase::Write, Phase::Verify, Phase::Reattach};
constexpr std::uint8_t kLateRevision = 9;

// Bit 0 of this chip register decides bit 1 of the KXT861's option byte.
constexpr std::uint16_t kOptionRegister = 0x7058;


// The device's configuration block, read twice: a read that came back wrong must
// not be merged into the new image, nor (when it lost its signature on the way)
// replaced by the default block.
os::Result ReadConfigBlock(os::Platform& p, const os::DevicePath& path, std::uint32_t address,
                           std::span<std::uint8_t> block) {
    const std::string what = "reading the configuration block at " + device::HexAddress(address);
    if (os::Result read = device::ReadFlashArea(p, path, address, block); !read) {
        return std::move(read).Within(what);
    }
    std::vector<std::uint8_t> again(block.size());
    if (os::Result read = device::ReadFlashArea(p, path, address, again); !read) {
        return std::move(read).Within(what);
    }
    if (!std::ranges::equal(block, again)) {
        return os::Result::Failure("two reads of the block came back different").Within(what);
    }
    return os::Result::Success();
}

// A chip register that decides what is written, read twice. Two failed reads count
// as a chip without it (zeros); two reads that disagree, or one that fails while
// the other does not, end the run before anything is written.
os::Result ReadRegisterTwice(os::Platform& p, const os::DevicePath& path, std::uint16_t address,
                             std::span<std::uint8_t> value) {
    std::vector<std::uint8_t> again(value.size(), 0);
    const bool first = device::ReadXdata(p, path, address, value).Succeeded();
    const bool second = device::ReadXdata(p, path, address, again).Succeeded();
    if (!first && !second) {
        std::ranges::fill(value, 0);
        return os::Result::Success();
    }
    if (first != second || !std::ranges::equal(value, again)) {
        return os::Result::Failure("two reads of the chip register at " +
                                   device::HexAddress(address) + " disagree (nothing was written)");
    }
    return os::Result::Success();
}

// The embedded image's own configuration block, for the merge.
os::Result NewConfigBlock(os::Platform& p, const os::DevicePath& path, device::ImageFamily family,
                          std::size_t offset, std::span<std::uint8_t> block) {
    const device::EmbeddedImage embedded = device::FindEmbeddedImage(p, path, family);
    if (!embedded.result) {
        return embedded.result;
    }
    device::CopySlice(embedded.bytes, block, offset, block.size());
    return os::Result::Success();
}

// The device keeps its own settings where the merge table says so; a block that
// cannot be read, or an embedded image that does not exist, ends the run before
// anything is written.
os::Result UpdateKXT861(RunContext& run, const os::DevicePath& path, std::uint8_t revision) {
    os::Platform& p = run.GetPlatform();
    std::array<std::uint8_t, kxt861::kConfigBlockSize> deviceBlock{};
    std::array<std::uint8_t, kxt861::kConfigBlockSize> newBlock{};
    if (os::Result found = NewConfigBlock(p, path, device::ImageFamily::KXT861,
                                          kxt861::kConfigBlockOffset, newBlock);
        !found) {
        return found;
    }
    // Which way the image goes decides what survives of the device's flash, so the
    // answer must be the chip's, not a read that went wrong.
    const bool blockProgramming = device::SupportsBlockProgramming(p, path);
    if (blockProgramming != device::SupportsBlockProgramming(p, path)) {
        return os::Result::Failure(
            "two questions whether the chip takes block commands were "
            "answered differently (nothing was written)");
    }
    static_cast<void>(device::PrepareUpdate(p, path));  // its outcome decides nothing
    std::array<std::uint8_t, 4> optionRegister{};
    if (os::Result read = ReadRegisterTwice(p, path, kOptionRegister, optionRegister); !read) {
        return read;
    }
    const bool registerBit = (optionRegister[0] & 0x01) != 0;
    if (os::Result read = ReadConfigBlock(p, path, kxt861::kConfigBlockOffset, deviceBlock); !read) {
        return read;
    }
    const bool byBlocks = blockProgramming || revision == kLateRevision;
    if (byBlocks) {
        run.Progress().Plan(device::kBlockUpdatePhases);
    } else {
        run.Progress().Plan(device::kErasingUpdatePhases);
    }
    const FlashBackup backup = BackUpFlash(run, path, device::ChipRowOf(run.ChipId()).flash);
    if (!backup.result) {
        return backup.result;
    }

    bool optionBit = false;
    if (device::HasConfigSignature(deviceBlock)) {
        optionBit = (deviceBlock[kxt861::kOptionByte] & kxt861::kOptionBit1) != 0;
        device::MergeConfigBlock(deviceBlock, newBlock, device::KXT861MergeTable);
    } else {
        deviceBlock = newBlock;
        optionBit = (deviceBlock[kxt861::kOptionByte] & kxt861::kOptionBit1) != 0;
    }
    deviceBlock[kxt861::kOptionByte] |= kxt861::kOptionBit2;
    if (!registerBit) {
        deviceBlock[kxt861::kOptionByte] |= kxt861::kOptionBit1;
    } else if (!optionBit) {
        deviceBlock[kxt861::kOptionByte] &= static_cast<std::uint8_t>(~kxt861::kOptionBit1);
    }

    if (byBlocks) {
        return device::ProgramKXT861Image(p, path, true, true, deviceBlock, backup.flash, run.Progress());
    }
    return ProgramKXT861BySectors(run, path, true, true, deviceBlock);
}

os::Result UpdateKXT850(RunContext& run, const os::DevicePath& path) {
    os::Platform& p = run.GetPlatform();
    std::array<std::uint8_t, kxt850::kConfigBlockSize> deviceBlock{};
    std::array<std::uint8_t, kxt850::kConfigBlockSize> newBlock{};
    if (os::Result found = NewConfigBlock(p, path, device::ImageFamily::KXT850,
                                          kxt850::kConfigBlockOffset, newBlock);
        !found) {
        return found;
    }
    if (os::Result read = ReadConfigBlock(p, path, kxt850::kConfigBlockOffset, deviceBlock); !read) {
        return read;
    }
    run.Progress().Plan(kKXT850Phases);
    if (const FlashBackup backup = BackUpFlash(run, path, device::ChipRowOf(run.ChipId()).flash);
        !backup.result) {
        return backup.result;
    }
    if (device::HasConfigSignature(deviceBlock)) {
        device::MergeConfigBlock(deviceBlock, newBlock, device::KXT850MergeTable);
    } else {
        deviceBlock = newBlock;
    }
    return device::ProgramKXT850Image(p, path, true, true, deviceBlock, run.Progress());
}

}  // namespace

os::Result UpdateByBlocks(RunContext& run, const os::DevicePath& path) {
    const device::ChipRow& chip = device::ChipRowOf(run.ChipId());
    if (chip.image == nullptr) {
        return os::Result::Failure(os::FailureKind::Internal,
                                   "no image for a " + std::string(chip.name));
    }
    switch (chip.image->family) {
        case device::ImageFamily::KXT861:
            return UpdateKXT861(run, path, device::RevisionOf(run.ChipId()));
        case device::ImageFamily::KXT850: return UpdateKXT850(run, path);
    }
    return os::Result::Failure(os::FailureKind::Internal, "no update path");
}

}  // namespace kxt::app
