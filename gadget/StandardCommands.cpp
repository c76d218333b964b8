#include "gadget/StandardCommands.h"

#include <algorithm>
#include <array>

namespace kxt::gadget {
namespace {

using Handler = CommandReply (*)(std::span<const std::uint8_t> block, const Medium& medium);

struct StandardCommand {
    std::uint8_t opcode;
    std::uint8_t blockLength;  // the command block's length in the command set
    Handler answer;            // null: refused as a command this medium does not support
};

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

void PutBigEndian32(std::span<std::uint8_t> bytes, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
    }
}

std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> data, std::size_t allocationLength) {
    data.resize(std::min(data.size(), allocationLength));
    return data;
}

constexpr std::uint8_t kWriteProtect = 0x80;  // device-specific byte of the mode header
constexpr std::uint8_t kAllPages = 0x3F;

CommandReply Good(std::span<const std::uint8_t>, const Medium&) { return CommandReply::Good(); }

CommandReply ModeSense6(std::span<const std::uint8_t> block, const Medium&) {
    if ((block[2] & 0x3F) != kAllPages) {
        return CommandReply::CheckCondition(sense::kInvalidFieldInCdb);
    }
    // Header only: mode data length, medium type, write protect, no block descriptor.
    return CommandReply::Good(CutTo({3, 0, kWriteProtect, 0}, block[4]));
}

CommandReply ModeSense10(std::span<const std::uint8_t> block, const Medium&) {
    if ((block[2] & 0x3F) != kAllPages) {
        return CommandReply::CheckCondition(sense::kInvalidFieldInCdb);
    }
    return CommandReply::Good(CutTo({0, 6, 0, kWriteProtect, 0, 0, 0, 0}, BigEndian(block.subspan(7, 2))));
}

CommandReply ReadCapacity10(std::span<const std::uint8_t>, const Medium& medium) {
    std::vector<std::uint8_t> data(8);
    PutBigEndian32(std::span(data).first(4), medium.blockCount - 1);
    PutBigEndian32(std::span(data).subspan(4), medium.blockSize);
    return CommandReply::Good(std::move(data));
}

CommandReply Read10(std::span<const std::uint8_t> block, const Medium& medium) {
    const std::uint64_t first = BigEndian(block.subspan(2, 4));
    const std::uint64_t count = BigEndian(block.subspan(7, 2));
    if (first + count > medium.blockCount) {
        return CommandReply::CheckCondition(sense::kLbaOutOfRange);
    }
    return CommandReply::Good(std::vector<std::uint8_t>(count * medium.blockSize, 0));
}

CommandReply Write10(std::span<const std::uint8_t>, const Medium&) {
    return CommandReply::CheckCondition(sense::kWriteProtected);
}

// clang-format off
constexpr std::array<StandardCommand, 15> kStandardCommands{{
    {0x00, 6, Good},            // TEST UNIT READY
    {0x1A, 6, ModeSense6},
    {0x1B, 6, Good},            // START STOP UNIT
    {0x1E, 6, Good},            // PREVENT ALLOW MEDIUM REMOVAL
    {0x25, 10, ReadCapacity10},
    {0x28, 10, Read10},
    {0x2A, 10, Write10},
    {0x35, 10, Good},           // SYNCHRONIZE CACHE(10)
    {0x5A, 10, ModeSense10},
    // Asked while attaching or probing; this medium has none of them.
    {0x43, 10, nullptr},        // READ TOC
    {0x46, 10, nullptr},        // GET CONFIGURATION
    {0x4A, 10, nullptr},        // GET EVENT STATUS NOTIFICATION
    {0x51, 10, nullptr},        // READ DISC INFORMATION
    {0x9E, 16, nullptr},        // SERVICE ACTION IN(16): READ CAPACITY(16)
    {0xA0, 12, nullptr},        // REPORT LUNS
}};
// clang-format on

}  // namespace

bool IsStandardInquiry(std::span<const std::uint8_t> block) {
    constexpr std::uint8_t kVitalProductData = 0x01;
    return !block.empty() && block[0] == kInquiry &&
           (block.size() < 2 || (block[1] & kVitalProductData) == 0);
}

Medium BlankMedium(os::InterfaceKind kind) {
    // 1 MiB either way: 512-byte sectors for a disk, 2048-byte ones for a CD-ROM.
    return kind == os::InterfaceKind::Cdrom ? Medium{kind, 2048, 512} : Medium{kind, 512, 2048};
}

std::vector<std::uint8_t> FixedSenseData(const os::SenseCode& code, std::size_t allocationLength) {
    std::vector<std::uint8_t> data(18, 0);
    data[0] = 0x70;  // current error, fixed format
    data[2] = code.key;
    data[7] = static_cast<std::uint8_t>(data.size() - 8);
    data[12] = code.asc;
    data[13] = code.ascq;
    return CutTo(std::move(data), allocationLength);
}

std::optional<CommandReply> AnswerStandardCommand(std::span<const std::uint8_t> block,
                                                  const Medium& medium) {
    if (block.empty()) {
        return std::nullopt;
    }
    if (block[0] == kInquiry) {
        // The chip knows only the standard INQUIRY data; vital product data pages
        // are refused as a bridge's firmware does.
        return IsStandardInquiry(block)
                   ? std::nullopt
                   : std::optional(CommandReply::CheckCondition(sense::kInvalidFieldInCdb));
    }
    const auto* command = std::ranges::find(kStandardCommands, block[0], &StandardCommand::opcode);
    if (command == kStandardCommands.end()) {
        return std::nullopt;
    }
    if (block.size() < command->blockLength) {
        return CommandReply::CheckCondition(sense::kInvalidFieldInCdb);
    }
    if (command->answer == nullptr) {
        return CommandReply::CheckCondition(sense::kInvalidCommand);
    }
    return command->answer(block, medium);
}

}  // namespace kxt::gadget
