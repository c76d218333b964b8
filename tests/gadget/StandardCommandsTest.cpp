/*
 * Exercises the gadget's answers to standard SCSI commands on a blank disk and a blank CD-ROM
 * medium, each command given as a raw command block. Answer sends a block through
 * AnswerStandardCommand and flags any command left unanswered. Direct calls check which commands
 * are left for the chip. Replies are judged by their pass flag, the returned bytes and the sense
 * code, and FixedSenseData is checked for where it places key, code and qualifier.
 */
#include "gadget/StandardCommands.h"

#include <gtest/gtest.h>

#include <vector>

namespace kxt::gadget {
namespace {

using Block = std::vector<std::uint8_t>;

const Medium kDisk = BlankMedium(os::InterfaceKind::Disk);
const Medium kCdrom = BlankMedium(os::InterfaceKind::Cdrom);

// An empty result means the command was left for the chip. The check marks the test failed but
// still returns a default CommandReply, so the caller's later expectations run on it.
CommandReply Answer(const Block& block, const Medium& medium = kDisk) {
    const auto reply = AnswerStandardCommand(block, medium);
    EXPECT_TRUE(reply) << "command 0x" << std::hex << int{block[0]} << " was not answered";
    return reply.value_or(CommandReply{});
}

// Reads four bytes most significant first, as SCSI returns capacities; for example, bytes 00 00 02
// 00 give 512.
std::uint32_t BigEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | bytes[offset + 1] << 16 |
           bytes[offset + 2] << 8 | bytes[offset + 3];
}

// READ CAPACITY(10) returns eight bytes: the address of the last block, one less than blockCount,
// then the block length.
TEST(StandardCommands, ReadCapacityGivesTheLastBlockAndTheBlockSizeOfEachMedium) {
    for (const Medium& medium : {kDisk, kCdrom}) {
        const CommandReply reply = Answer({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, medium);
        ASSERT_TRUE(reply.passed);
        ASSERT_EQ(reply.dataIn.size(), 8U);
        EXPECT_EQ(BigEndianAt(reply.dataIn, 0), medium.blockCount - 1);
        EXPECT_EQ(BigEndianAt(reply.dataIn, 4), medium.blockSize);
    }
    EXPECT_EQ(kCdrom.blockSize, 2048U);
    EXPECT_EQ(kDisk.blockSize, 512U);
}

// READ(10) carries the block address in bytes 2 to 5 and the count in bytes 7 and 8, both most
// significant first, which is how readAt packs them.
TEST(StandardCommands, ReadTenGivesTheAskedBlocksUpToTheEndOfTheMedium) {
    const std::uint32_t last = kDisk.blockCount - 1;
    const auto readAt = [](std::uint32_t block, std::uint16_t count) {
        return Block{0x28, 0, static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                     static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 0,
                     static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0};
    };
    const CommandReply first = Answer(readAt(0, 8));
    EXPECT_TRUE(first.passed);
    EXPECT_EQ(first.dataIn.size(), 8U * kDisk.blockSize);

    EXPECT_EQ(Answer(readAt(last, 1)).dataIn.size(), kDisk.blockSize);
    // Two blocks from the last one run one block past the end, so the whole read is refused and no
    // partial data comes back.
    const CommandReply beyond = Answer(readAt(last, 2));
    EXPECT_FALSE(beyond.passed);
    EXPECT_EQ(beyond.sense, sense::kLbaOutOfRange);
    EXPECT_TRUE(beyond.dataIn.empty());
    // Here start plus count overflows 32 bits: 0xFFFFFFFF + 0xFFFF is 0x10000FFFE, which would
    // wrap to 0xFFFE, yet the read must still be refused.
    EXPECT_EQ(Answer(readAt(0xFFFFFFFF, 0xFFFF)).sense, sense::kLbaOutOfRange);
}

TEST(StandardCommands, ModeSenseReportsAWriteProtectedMediumInTheAllocationLength) {
    // MODE SENSE(6) for all pages returns only the four-byte header. Its mode data length of 3
    // counts the bytes after itself, and bit 7 of the device-specific byte marks write protection.
    const CommandReply six = Answer({0x1A, 0, 0x3F, 0, 192, 0});
    ASSERT_TRUE(six.passed);
    ASSERT_EQ(six.dataIn.size(), 4U);
    EXPECT_EQ(six.dataIn[0], 3) << "mode data length";
    EXPECT_EQ(six.dataIn[2] & 0x80, 0x80) << "write protect";

    // MODE SENSE(10) has an eight-byte header with a two-byte length, 6 here, and takes its
    // allocation length from bytes 7 and 8.
    const CommandReply ten = Answer({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0});
    ASSERT_EQ(ten.dataIn.size(), 8U);
    EXPECT_EQ(ten.dataIn[1], 6) << "mode data length";
    EXPECT_EQ(ten.dataIn[3] & 0x80, 0x80) << "write protect";

    EXPECT_EQ(Answer({0x1A, 0, 0x3F, 0, 2, 0}).dataIn.size(), 2U);
    // The CD-ROM capabilities page is not there: sr then assumes a plain drive.
    EXPECT_EQ(Answer({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, kCdrom).sense, sense::kInvalidFieldInCdb);
}

TEST(StandardCommands, WritesAreRefusedAsOnAProtectedMedium) {
    EXPECT_EQ(Answer({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}).sense, sense::kWriteProtected);
}

// TEST UNIT READY, PREVENT ALLOW MEDIUM REMOVAL, START STOP UNIT and SYNCHRONIZE CACHE(10) each
// pass with no data.
TEST(StandardCommands, CommandsWithoutDataPassAndCdRomProbesAreIllegalRequests) {
    for (const Block& block : {Block{0x00, 0, 0, 0, 0, 0}, Block{0x1E, 0, 0, 0, 1, 0},
                               Block{0x1B, 0, 0, 0, 1, 0}, Block{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        const CommandReply reply = Answer(block);
        EXPECT_TRUE(reply.passed) << std::hex << int{block[0]};
        EXPECT_TRUE(reply.dataIn.empty());
    }
    const Block getConfiguration{0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0};
    EXPECT_EQ(Answer(getConfiguration, kCdrom).sense, sense::kInvalidCommand);
    // SERVICE ACTION IN with action 0x10, READ CAPACITY(16), is refused as an unknown command.
    EXPECT_EQ(Answer({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}).sense, sense::kInvalidCommand);
}

TEST(StandardCommands, TheChipAnswersInquiryAndItsOwnCommands) {
    // A false result is an empty answer: plain INQUIRY of either block length, and the vendor
    // opcodes below, are left for the chip.
    EXPECT_FALSE(AnswerStandardCommand(Block{0x12, 0, 0, 0, 36, 0}, kDisk));
    EXPECT_FALSE(AnswerStandardCommand(Block{0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}, kCdrom));
    for (const std::uint8_t opcode : {0xDF, 0xE0, 0xFF}) {
        EXPECT_FALSE(AnswerStandardCommand(Block{opcode, 0x04, 0x4B, 0x58, 0x55, 0, 0, 0, 0, 0, 0, 0}, kDisk));
    }
    // Vital product data is not the chip's to answer.
    EXPECT_EQ(Answer({0x12, 0x01, 0x80, 0, 255, 0}).sense, sense::kInvalidFieldInCdb);
}

TEST(StandardCommands, ABlockShorterThanItsCommandIsRefused) {
    EXPECT_EQ(Answer({0x28, 0, 0, 0, 0, 0}).sense, sense::kInvalidFieldInCdb);
}

// This is fixed-format sense: response code 0x70, sense key 0x05 in byte 2, additional length 10
// for 18 bytes in all, and ASC and ASCQ in bytes 12 and 13. An allocation of 96 still yields 18
// bytes, while 8 cuts it short.
TEST(FixedSenseData, PlacesKeyCodeAndQualifierAndCutsToTheAllocationLength) {
    const auto data = FixedSenseData(sense::kLbaOutOfRange, 96);
    ASSERT_EQ(data.size(), 18U);
    EXPECT_EQ(data[0], 0x70);
    EXPECT_EQ(data[2], 0x05);
    EXPECT_EQ(data[7], 10) << "additional length";
    EXPECT_EQ(data[12], 0x21);
    EXPECT_EQ(data[13], 0x00);
    EXPECT_EQ(FixedSenseData(sense::kNoSense, 8).size(), 8U);
}

}  // namespace
}  // namespace kxt::gadget
