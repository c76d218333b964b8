#include "helper/CommandCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>

#include "device/SpiIdentification.h"
#include "device/WireLayout.h"

namespace kxt::helper {
namespace {

namespace wire = device::wire;
using os::DataDirection;
using os::linux_impl::helper_protocol::Request;

// Bytes of a block that may differ from the table's fixed bytes besides its fields.
enum class Variation {
    None,
    SpiSignatureFlag,  // byte 5 of ReadSpiSignature: 0, or the flag value
    WriteModeBits,     // the write mode of WriteFlashBlock: only the bits the mask keeps
    RomCycles,         // bytes 3-11 of ProgramRom: zero, or a parallel flash part's cycles
};

// What a command does to the device, for the read-only helper.
enum class Effect {
    Reads,          // identification, chip information, register and flash reads,
                    // vendor mode on and off
    Changes,        // writes, erases, resets, switches the chip
    SpiIdentifies,  // SendSpiOpcode: reads with an identification opcode only
};

struct KnownCommand {
    const wire::CommandLayout* layout;
    Effect effect;
    Variation variation = Variation::None;
};

// clang-format off
constexpr std::array kCommandSet{
    KnownCommand{&wire::kInquiry, Effect::Reads},
    KnownCommand{&wire::kReadFirmwareIdentity, Effect::Reads},
    KnownCommand{&wire::kReadLegacyChipId, Effect::Reads},
    KnownCommand{&wire::kReadChipInfo, Effect::Reads},
    KnownCommand{&wire::kReadXdata, Effect::Reads},
    KnownCommand{&wire::kReadFlashBlock, Effect::Reads},
    KnownCommand{&wire::kWriteFlashBlock, Effect::Changes, Variation::WriteModeBits},
    KnownCommand{&wire::kEnableVendorMode, Effect::Reads},
    KnownCommand{&wire::kDisableVendorMode, Effect::Reads},
    KnownCommand{&wire::kResetChip, Effect::Changes},
    KnownCommand{&wire::kPrepareUpdate, Effect::Changes},
    KnownCommand{&wire::kReadFlash, Effect::Reads},
    KnownCommand{&wire::kWriteFlash, Effect::Changes},
    KnownCommand{&wire::kReadFlashStatus, Effect::Reads},
    KnownCommand{&wire::kEraseFlashChip, Effect::Changes},
    KnownCommand{&wire::kEraseFlashSector, Effect::Changes},
    KnownCommand{&wire::kSendSpiOpcode, Effect::SpiIdentifies},
    KnownCommand{&wire::kReadSpiResponse, Effect::Reads},
    KnownCommand{&wire::kReadSpiSignature, Effect::Reads, Variation::SpiSignatureFlag},
    KnownCommand{&wire::kReadFlashType, Effect::Reads},
    KnownCommand{&wire::kSwitchToInternalRom, Effect::Changes},
    KnownCommand{&wire::kIsRomBusy, Effect::Reads},
    KnownCommand{&wire::kStartRomErase, Effect::Changes},
    KnownCommand{&wire::kLoadRomEraseSequence, Effect::Changes},
    KnownCommand{&wire::kProgramRom, Effect::Changes, Variation::RomCycles},
    KnownCommand{&wire::kReadRom, Effect::Reads},
};
// clang-format on

// The parallel flash cycles fill the end of the ProgramRom block.
constexpr std::size_t kRomCycleCount =
    std::tuple_size_v<decltype(wire::ParallelFlashCycles::program)>;
constexpr std::size_t kRomCycleOffset = device::kCommandLength - kRomCycleCount;

using Block = std::span<const std::uint8_t, device::kCommandLength>;

bool InField(const wire::Field& field, std::size_t index) {
    return field.width > 0 && index >= field.offset && index < field.offset + field.width;
}

bool InAnyField(const wire::CommandLayout& layout, std::size_t index) {
    return InField(layout.address, index) || InField(layout.length, index) ||
           InField(layout.parameter, index);
}

bool RomCyclesFit(Block block) {
    const auto cycles = block.subspan<kRomCycleOffset>();
    if (std::ranges::all_of(cycles, [](std::uint8_t byte) { return byte == 0; })) {
        return true;
    }
    return std::ranges::any_of(wire::kParallelFlashCycles, [&](const auto& part) {
        return std::ranges::equal(cycles, part.program);
    });
}

bool ByteFits(const KnownCommand& command, std::size_t index, std::uint8_t value) {
    const wire::CommandLayout& layout = *command.layout;
    if (command.variation == Variation::WriteModeBits && InField(layout.parameter, index)) {
        return (value & ~wire::kWriteModeMask) == 0;
    }
    if (command.variation == Variation::SpiSignatureFlag &&
        index == wire::kSpiSignatureFlagOffset) {
        return value == 0 || value == wire::kSpiSignatureFlagValue;
    }
    return InAnyField(layout, index) || value == layout.fixed[index];
}

bool Matches(const KnownCommand& command, Block block) {
    const bool romCycles = command.variation == Variation::RomCycles;
    for (std::size_t index = 0; index < block.size(); ++index) {
        if (romCycles && index >= kRomCycleOffset) {
            continue;
        }
        if (!ByteFits(command, index, block[index])) {
            return false;
        }
    }
    return !romCycles || RomCyclesFit(block);
}

std::uint32_t FieldValue(const wire::Field& field, Block block) {
    std::uint32_t value = 0;
    for (std::uint8_t i = 0; i < field.width; ++i) {
        const std::size_t index =
            field.offset + (field.endian == wire::Endian::Big ? i : field.width - 1U - i);
        value = value << 8 | block[index];
    }
    return value;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += text.empty() ? "" : " ";
        text += digits;
    }
    return text;
}

std::string Bytes(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

CommandVerdict Refuse(std::string_view command, std::string why) {
    return CommandVerdict{command, std::move(why), 0};
}

std::string Unknown(Block block) {
    const bool knownOpcode = std::ranges::any_of(
        kCommandSet, [&](const KnownCommand& known) { return known.layout->fixed[0] == block[0]; });
    if (!knownOpcode) {
        return "opcode " + Hex(block.first<1>()) + " is not one of the bridge's commands";
    }
    return "command block " + Hex(block) + " is not one of the bridge's commands";
}

std::string DataBounds(const wire::CommandLayout& layout) {
    if (layout.minData == layout.maxData) {
        return Bytes(layout.minData);
    }
    return "from " + std::to_string(layout.minData) + " to " + Bytes(layout.maxData);
}

// The data phase a length field stands for: a one-byte transfer goes out as two.
bool LengthAgrees(std::uint32_t field, std::size_t dataLength) {
    return dataLength == field || (field == 1 && dataLength == 2);
}

bool ChangesTheDevice(const KnownCommand& command, Block block) {
    switch (command.effect) {
        case Effect::Reads:
            return false;
        case Effect::SpiIdentifies:
            return std::ranges::find(device::spi::kIdentificationOpcodes,
                                     block[command.layout->parameter.offset]) ==
                   device::spi::kIdentificationOpcodes.end();
        case Effect::Changes:
            return true;
    }
    return true;
}

}  // namespace

CommandVerdict CheckCommand(const Request& request, Rights rights) {
    if (request.commandBlock.size() != device::kCommandLength) {
        return Refuse({}, "a command block of " + Bytes(static_cast<std::uint32_t>(
                                                       request.commandBlock.size())) +
                              "; the bridge's are " + Bytes(device::kCommandLength));
    }
    const Block block(request.commandBlock.data(), device::kCommandLength);
    const auto known = std::ranges::find_if(
        kCommandSet, [&](const KnownCommand& command) { return Matches(command, block); });
    if (known == kCommandSet.end()) {
        return Refuse({}, Unknown(block));
    }
    const wire::CommandLayout& layout = *known->layout;
    const std::string name(layout.name);
    if (rights == Rights::ReadOnly && ChangesTheDevice(*known, block)) {
        return Refuse(layout.name, name + " " + Hex(block) +
                                       " changes the device; this helper was started to read only");
    }
    const bool out = request.direction == DataDirection::Out;
    if (out != (layout.direction == wire::Direction::Out)) {
        return Refuse(layout.name, name + (out ? " reads from the device, the request writes"
                                               : " writes to the device, the request reads"));
    }
    const std::size_t dataLength = request.DataLength();
    if (dataLength < layout.minData || dataLength > layout.maxData) {
        return Refuse(layout.name, name + " moves " + DataBounds(layout) + ", the request " +
                                       Bytes(static_cast<std::uint32_t>(dataLength)));
    }
    if (layout.length.width > 0 && !LengthAgrees(FieldValue(layout.length, block), dataLength)) {
        return Refuse(layout.name,
                      name + "'s block says " + Bytes(FieldValue(layout.length, block)) +
                          ", the request moves " + Bytes(static_cast<std::uint32_t>(dataLength)));
    }
    const std::uint32_t timeout =
        request.timeoutSeconds == 0 ? layout.timeoutSeconds
                                    : std::min(request.timeoutSeconds, layout.timeoutSeconds);
    return CommandVerdict{layout.name, {}, timeout};
}

}  // namespace kxt::helper
