/*
 * Decides whether a helper request may be sent to the bridge and returns a verdict naming the
 * command, a refusal reason, or the timeout to use. The block is matched against a command set
 * built at startup from every wire layout row, where field bytes are free and a Variation loosens
 * the fixed-byte comparison for a few commands. CheckCommand then checks the block length, the
 * known command, the data direction, the data-length bounds, the length field, and, for read-only
 * rights, whether a scan sends that request. The first failed check becomes the refusal, worded
 * from the matched layout.
 */
#include "helper/CommandCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <tuple>

#include "device/ScanRequests.h"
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

struct KnownCommand {
    const wire::CommandLayout* layout;
    Variation variation = Variation::None;
};

// The commands whose blocks vary beyond their fields.
constexpr std::array<KnownCommand, 3> kVariations{{
    {&wire::kWriteFlashBlock, Variation::WriteModeBits},
    {&wire::kReadSpiSignature, Variation::SpiSignatureFlag},
    {&wire::kProgramRom, Variation::RomCycles},
}};

// The command set: every row of the wire layouts, with its variation. Made when the
// program starts: comparing the rows' addresses is no constant expression to every
// compiler (not to GCC with the sanitizers).
std::array<KnownCommand, wire::kCommands.size()> MakeCommandSet() {
    // Rows not listed in kVariations keep Variation::None from the value-initialised array.
    std::array<KnownCommand, wire::kCommands.size()> set{};
    for (std::size_t i = 0; i < set.size(); ++i) {
        set[i].layout = wire::kCommands[i];
        for (const KnownCommand& varied : kVariations) {
            if (varied.layout == wire::kCommands[i]) set[i].variation = varied.variation;
        }
    }
    return set;
}
const std::array kCommandSet = MakeCommandSet();

// The parallel flash cycles fill the end of the ProgramRom block.
constexpr std::size_t kRomCycleCount =
    std::tuple_size_v<decltype(wire::ParallelFlashCycles::program)>;
constexpr std::size_t kRomCycleOffset = device::kCommandLength - kRomCycleCount;

using Block = std::span<const std::uint8_t, device::kCommandLength>;

// A field of width 0 is absent; otherwise it covers the half-open range from offset, so offset 2
// and width 4 cover bytes 2 to 5.
bool InField(const wire::Field& field, std::size_t index) {
    return field.width > 0 && index >= field.offset && index < field.offset + field.width;
}

bool InAnyField(const wire::CommandLayout& layout, std::size_t index) {
    return InField(layout.address, index) || InField(layout.length, index) ||
           InField(layout.parameter, index);
}

bool RomCyclesFit(Block block) {
    const auto cycles = block.subspan<kRomCycleOffset>();
    // The cycle bytes must be all zero or equal, byte for byte, to one known parallel flash part's
    // program cycles.
    if (std::ranges::all_of(cycles, [](std::uint8_t byte) { return byte == 0; })) {
        return true;
    }
    return std::ranges::any_of(wire::kParallelFlashCycles, [&](const auto& part) {
        return std::ranges::equal(cycles, part.program);
    });
}

bool ByteFits(const KnownCommand& command, std::size_t index, std::uint8_t value) {
    const wire::CommandLayout& layout = *command.layout;
    // This check replaces the field's freedom: a write-mode value with any bit outside the mask
    // fails even though the byte lies in a field.
    if (command.variation == Variation::WriteModeBits && InField(layout.parameter, index)) {
        return (value & ~wire::kWriteModeMask) == 0;
    }
    if (command.variation == Variation::SpiSignatureFlag &&
        index == wire::kSpiSignatureFlagOffset) {
        return value == 0 || value == wire::kSpiSignatureFlagValue;
    }
    // Any other field byte may hold any value; a byte outside the fields must equal the layout's
    // fixed byte.
    return InAnyField(layout, index) || value == layout.fixed[index];
}

bool Matches(const KnownCommand& command, Block block) {
    const bool romCycles = command.variation == Variation::RomCycles;
    for (std::size_t index = 0; index < block.size(); ++index) {
        // The cycle bytes are not judged one at a time here but as a whole by RomCyclesFit after
        // the loop.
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
        // Big endian reads from the field's first byte, little endian from its last: bytes 12 34
        // give 0x1234 big and 0x3412 little.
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
        // Two upper-case hex digits per byte, separated by single spaces: {0x2A, 0x05} gives "2A
        // 05".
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
    // A refusal always carries a timeout of 0.
    return CommandVerdict{command, std::move(why), 0};
}

std::string Unknown(Block block) {
    // Distinguishes a first byte that no command uses from a known opcode whose other bytes do not
    // fit its layout.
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
    // A length field of 1 agrees with a data phase of 1 or 2 bytes; a field of 2 with 1 byte does
    // not.
    return dataLength == field || (field == 1 && dataLength == 2);
}

// The read-only helper sends what a scan sends, as the scan sends it; what it
// refuses, it refuses in the words of what the request would have done.
std::optional<std::string> ReadOnlyRefusal(const wire::CommandLayout& layout, Block block,
                                           std::size_t dataLength) {
    // An absent address or parameter counts as 0 for the scan-request test.
    const std::uint32_t address = layout.address.width > 0 ? FieldValue(layout.address, block) : 0;
    const std::uint8_t parameter = layout.parameter.width > 0 ? block[layout.parameter.offset] : 0;
    if (device::IsScanRequest(layout, address, static_cast<std::uint32_t>(dataLength), parameter)) {
        return std::nullopt;
    }
    const std::string what = std::string(layout.name) + " " + Hex(block);
    // A request that changes the device is refused for that reason; any other is refused as a
    // transfer a scan does not send.
    if (layout.effect == wire::Effect::Changes) {
        return what + " changes the device; this helper was started to read only";
    }
    return what + " moving " + Bytes(static_cast<std::uint32_t>(dataLength)) +
           " is not a request a scan sends; this helper was started to read only";
}

}  // namespace

CommandVerdict CheckCommand(const Request& request, Rights rights) {
    if (request.commandBlock.size() != device::kCommandLength) {
        return Refuse({}, "a command block of " + Bytes(static_cast<std::uint32_t>(
                                                       request.commandBlock.size())) +
                              "; the bridge's are " + Bytes(device::kCommandLength));
    }
    const Block block(request.commandBlock.data(), device::kCommandLength);
    // The first row in command-set order whose layout the block fits is taken.
    const auto known = std::ranges::find_if(
        kCommandSet, [&](const KnownCommand& command) { return Matches(command, block); });
    if (known == kCommandSet.end()) {
        return Refuse({}, Unknown(block));
    }
    const wire::CommandLayout& layout = *known->layout;
    const std::string name(layout.name);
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
    // The read-only test runs only after the request's form is proven, so its refusal can describe
    // what the request would have done.
    if (rights == Rights::ReadOnly) {
        if (auto refusal = ReadOnlyRefusal(layout, block, dataLength)) {
            return Refuse(layout.name, std::move(*refusal));
        }
    }
    // A requested timeout of 0 means the layout's own; otherwise the shorter wins, so 30 s asked
    // against a 10 s layout gives 10 s.
    const std::uint32_t timeout =
        request.timeoutSeconds == 0 ? layout.timeoutSeconds
                                    : std::min(request.timeoutSeconds, layout.timeoutSeconds);
    return CommandVerdict{layout.name, {}, timeout};
}

}  // namespace kxt::helper
