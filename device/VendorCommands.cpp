#include "device/VendorCommands.h"

#include <algorithm>
#include <array>
#include <optional>

#include "device/PassThrough.h"
#include "device/ProgrammingGuard.h"
#include "device/WireLayout.h"

namespace kxt::device {
namespace {

using wire::CommandLayout;
using wire::Field;

constexpr std::size_t kMinChipInfoLength = 8;
constexpr std::uint8_t kRomBusy = 1;

bool Fits(const Field& field, std::uint64_t value) {
    return field.width >= 8 || value < (std::uint64_t{1} << (8U * field.width));
}

void Put(CommandBlock& block, const Field& field, std::uint64_t value) {
    for (std::uint8_t i = 0; i < field.width; ++i) {
        const unsigned shift =
            8U * (field.endian == wire::Endian::Big ? field.width - 1U - i : i);
        block[field.offset + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

struct Arguments {
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    std::uint8_t parameter = 0;
};

// The layout's fixed bytes with the caller's values in their fields, or nothing
// when a value does not fit its field.
std::optional<CommandBlock> Build(const CommandLayout& layout, const Arguments& args = {}) {
    if (!Fits(layout.address, args.address) || !Fits(layout.length, args.length)) {
        return std::nullopt;
    }
    CommandBlock block = layout.fixed;
    Put(block, layout.address, args.address);
    Put(block, layout.length, args.length);
    Put(block, layout.parameter, args.parameter);
    return block;
}

// The command's block with the caller's values, sent with the command's own timeout;
// false without a request when a value does not fit its field.
bool In(os::Platform& p, const DevicePath& path, const CommandLayout& layout,
        const std::optional<CommandBlock>& block, std::span<std::uint8_t> buffer,
        std::int32_t& transferred) {
    return block && PassThroughIn(p.Scsi(), path, *block, buffer, layout.timeoutSeconds, transferred);
}

bool In(os::Platform& p, const DevicePath& path, const CommandLayout& layout,
        const std::optional<CommandBlock>& block, std::span<std::uint8_t> buffer = {}) {
    std::int32_t transferred = 0;
    return In(p, path, layout, block, buffer, transferred);
}

bool Out(os::Platform& p, const DevicePath& path, const CommandLayout& layout,
         const std::optional<CommandBlock>& block, std::span<const std::uint8_t> data = {}) {
    std::int32_t transferred = 0;
    return block && PassThroughOut(p.Scsi(), path, *block, data, layout.timeoutSeconds, transferred);
}

// Every command that changes flash passes here, so that no path can write a
// stand-in image into a real device.
bool FlashOut(os::Platform& p, const DevicePath& path, const CommandLayout& layout,
              const std::optional<CommandBlock>& block, std::span<const std::uint8_t> data = {}) {
    return ProgrammingAllowed(p) && Out(p, path, layout, block, data);
}

const wire::ParallelFlashCycles* CyclesOf(ParallelFlashType type) {
    if (type < 0 || static_cast<std::size_t>(type) >= wire::kParallelFlashCycles.size()) {
        return nullptr;
    }
    return &wire::kParallelFlashCycles[static_cast<std::size_t>(type)];
}

}  // namespace

bool Inquiry(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer) {
    return In(p, path, wire::kInquiry, Build(wire::kInquiry, {.length = buffer.size()}), buffer);
}

bool ReadFirmwareIdentity(os::Platform& p, const DevicePath& path,
                          std::span<std::uint8_t> buffer, std::int32_t& transferred) {
    return In(p, path, wire::kReadFirmwareIdentity, Build(wire::kReadFirmwareIdentity), buffer, transferred);
}

bool ReadLegacyChipId(os::Platform& p, const DevicePath& path,
                      std::span<std::uint8_t, 2> buffer, std::int32_t& transferred) {
    return In(p, path, wire::kReadLegacyChipId, Build(wire::kReadLegacyChipId), buffer, transferred);
}

bool ReadChipInfo(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer) {
    if (buffer.size() < kMinChipInfoLength) {
        return false;
    }
    return In(p, path, wire::kReadChipInfo, Build(wire::kReadChipInfo), buffer);
}

bool ReadXdata(os::Platform& p, const DevicePath& path, std::uint16_t address,
               std::span<std::uint8_t> buffer) {
    return In(p, path, wire::kReadXdata, Build(wire::kReadXdata, {.address = address, .length = buffer.size()}),
              buffer);
}

bool ReadFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                    std::span<std::uint8_t> buffer) {
    return In(p, path, wire::kReadFlashBlock, Build(wire::kReadFlashBlock, {.address = address, .length = buffer.size()}),
              buffer);
}

bool WriteFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                     std::span<const std::uint8_t> data, std::uint8_t writeMode) {
    const Arguments args{.address = address,
                         .length = data.size(),
                         .parameter = static_cast<std::uint8_t>(writeMode & wire::kWriteModeMask)};
    return FlashOut(p, path, wire::kWriteFlashBlock, Build(wire::kWriteFlashBlock, args), data);
}

bool EnableVendorMode(os::Platform& p, const DevicePath& path) {
    return Out(p, path, wire::kEnableVendorMode, Build(wire::kEnableVendorMode));
}

bool DisableVendorMode(os::Platform& p, const DevicePath& path) {
    return Out(p, path, wire::kDisableVendorMode, Build(wire::kDisableVendorMode));
}

bool ResetChip(os::Platform& p, const DevicePath& path) {
    return In(p, path, wire::kResetChip, Build(wire::kResetChip));
}

bool PrepareUpdate(os::Platform& p, const DevicePath& path) {
    return Out(p, path, wire::kPrepareUpdate, Build(wire::kPrepareUpdate));
}

bool ReadFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
               std::span<std::uint8_t> buffer) {
    return In(p, path, wire::kReadFlash, Build(wire::kReadFlash, {.address = address}), buffer);
}

bool WriteFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
                std::span<const std::uint8_t> data) {
    return FlashOut(p, path, wire::kWriteFlash, Build(wire::kWriteFlash, {.address = address}), data);
}

bool ReadFlashStatus(os::Platform& p, const DevicePath& path, std::uint8_t& status) {
    return In(p, path, wire::kReadFlashStatus, Build(wire::kReadFlashStatus), std::span(&status, 1));
}

bool EraseFlashChip(os::Platform& p, const DevicePath& path) {
    return FlashOut(p, path, wire::kEraseFlashChip, Build(wire::kEraseFlashChip));
}

bool EraseFlashSector(os::Platform& p, const DevicePath& path, std::uint32_t address) {
    return FlashOut(p, path, wire::kEraseFlashSector, Build(wire::kEraseFlashSector, {.address = address}));
}

bool SendSpiOpcode(os::Platform& p, const DevicePath& path, std::uint8_t opcode) {
    return In(p, path, wire::kSendSpiOpcode, Build(wire::kSendSpiOpcode, {.parameter = opcode}));
}

bool ReadSpiResponse(os::Platform& p, const DevicePath& path,
                     std::span<std::uint8_t> buffer) {
    return In(p, path, wire::kReadSpiResponse, Build(wire::kReadSpiResponse), buffer);
}

bool ReadSpiSignature(os::Platform& p, const DevicePath& path,
                      std::span<std::uint8_t, 3> buffer, std::uint8_t opcode, bool flag) {
    std::optional<CommandBlock> block = Build(wire::kReadSpiSignature, {.parameter = opcode});
    if (block && flag) {
        (*block)[wire::kSpiSignatureFlagOffset] = wire::kSpiSignatureFlagValue;
    }
    return In(p, path, wire::kReadSpiSignature, block, buffer);
}

bool ReadFlashType(os::Platform& p, const DevicePath& path,
                   std::span<std::uint8_t, 4> buffer) {
    return In(p, path, wire::kReadFlashType, Build(wire::kReadFlashType), buffer);
}

bool SwitchToInternalRom(os::Platform& p, const DevicePath& path) {
    return Out(p, path, wire::kSwitchToInternalRom, Build(wire::kSwitchToInternalRom));
}

bool IsRomBusy(os::Platform& p, const DevicePath& path) {
    std::uint8_t status = 0;
    if (!In(p, path, wire::kIsRomBusy, Build(wire::kIsRomBusy), std::span(&status, 1))) {
        return true;
    }
    return status == kRomBusy;
}

bool StartRomErase(os::Platform& p, const DevicePath& path) {
    return FlashOut(p, path, wire::kStartRomErase, Build(wire::kStartRomErase));
}

bool LoadRomEraseSequence(os::Platform& p, const DevicePath& path, ParallelFlashType type) {
    std::array<std::uint8_t, 18> sequence{};
    if (const auto* cycles = CyclesOf(type)) {
        sequence = cycles->erase;
    }
    return FlashOut(p, path, wire::kLoadRomEraseSequence, Build(wire::kLoadRomEraseSequence), sequence);
}

bool ProgramRom(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> data,
                ParallelFlashType type) {
    std::optional<CommandBlock> block = Build(wire::kProgramRom);
    if (const auto* cycles = CyclesOf(type)) {
        std::copy(cycles->program.begin(), cycles->program.end(), block->begin() + 3);
    }
    return FlashOut(p, path, wire::kProgramRom, block, data);
}

bool ReadRom(os::Platform& p, const DevicePath& path, std::uint32_t address,
             std::span<std::uint8_t> buffer) {
    return In(p, path, wire::kReadRom, Build(wire::kReadRom, {.address = address}), buffer);
}

}  // namespace kxt::device
