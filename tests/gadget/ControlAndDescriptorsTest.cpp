/*
 * Tests the answers to class control requests and the FunctionFS descriptor and string blobs.
 * Setup packets are written as request type, request, value, index and length. Only a well-formed
 * Get Max LUN or Bulk-Only reset is answered, and every other packet stalls. The descriptor blob
 * is read back field by field at fixed offsets: header, then one interface and two bulk endpoints
 * for each speed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadget/ClassRequests.h"
#include "gadget/FunctionFsDescriptors.h"

namespace kxt::gadget {
namespace {

using Kind = ControlAnswer::Kind;

TEST(ClassRequests, GetMaxLunSaysOneUnitAndResetAcknowledgesAndResets) {
    // 0xA1 is a class request to the interface from device to host; one data byte 0 says the
    // highest LUN is 0, so there is one unit.
    const ControlAnswer maxLun = AnswerClassRequest({0xA1, 0xFE, 0, 0, 1});
    EXPECT_EQ(maxLun.kind, Kind::Send);
    EXPECT_EQ(maxLun.data, std::vector<std::uint8_t>{0});
    EXPECT_FALSE(maxLun.resetsTransport);

    // 0x21 is the same from host to device; the reset carries no data and only it sets
    // resetsTransport.
    const ControlAnswer reset = AnswerClassRequest({0x21, 0xFF, 0, 0, 0});
    EXPECT_EQ(reset.kind, Kind::Acknowledge);
    EXPECT_TRUE(reset.resetsTransport);
}

TEST(ClassRequests, AnythingElseStalls) {
    const std::vector<SetupPacket> stalled{
        {0xA1, 0xFE, 1, 0, 1},  // Get Max LUN with a value
        {0xA1, 0xFE, 0, 0, 2},  // or the wrong length
        {0x21, 0xFF, 0, 0, 4},  // a reset with data
        {0xA1, 0xFF, 0, 0, 0},  // a reset in the wrong direction
        {0x21, 0x00, 0, 0, 0},  // ADSC of the CBI transport
        {0xC0, 0x01, 0, 0, 8},  // vendor request
    };
    for (const SetupPacket& setup : stalled) {
        const ControlAnswer answer = AnswerClassRequest(setup);
        EXPECT_EQ(answer.kind, Kind::Stall) << int{setup.requestType} << '/' << int{setup.request};
        EXPECT_FALSE(answer.resetsTransport);
    }
}

// Little-endian; the top byte is widened to 32 bits first, so that shifting a value of 0x80 or
// more by 24 cannot overflow an int.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

TEST(FunctionFsDescriptors, OneBulkOnlyInterfaceWithBulkInThenBulkOutAtEachSpeed) {
    const auto bytes = FunctionDescriptors();
    constexpr std::size_t kHeader = 20;  // magic, length, flags, two counts
    // 20 header bytes, then per speed a 9-byte interface and two 7-byte endpoints: 20 + 2 * 23 =
    // 66 bytes.
    ASSERT_EQ(bytes.size(), kHeader + 2 * (9 + 7 + 7));
    EXPECT_EQ(Word(bytes, 0), 3U) << "v2 magic";
    EXPECT_EQ(Word(bytes, 4), bytes.size()) << "length field";
    // Flags 3 say that full-speed and high-speed sets follow, and each count is three descriptors.
    EXPECT_EQ(Word(bytes, 8), 3U) << "full and high speed";
    EXPECT_EQ(Word(bytes, 12), 3U);
    EXPECT_EQ(Word(bytes, 16), 3U);
    // Full speed starts at offset 20 with 64-byte packets; high speed follows 23 bytes later, at
    // 43, with 512-byte packets.
    for (const auto& [offset, packet] : {std::pair{kHeader, 64U}, std::pair{kHeader + 23, 512U}}) {
        // Interface: two endpoints, class 08 subclass 06 protocol 50.
        EXPECT_EQ(bytes[offset + 1], 4);
        EXPECT_EQ(bytes[offset + 4], 2);
        EXPECT_EQ(bytes[offset + 5], 0x08);
        EXPECT_EQ(bytes[offset + 6], 0x06);
        EXPECT_EQ(bytes[offset + 7], 0x50);
        const std::size_t in = offset + 9;
        const std::size_t out = in + 7;
        // The endpoint address is at +2, where bit 0x80 marks IN; +3 holds the attributes, 2 for
        // bulk, and +4 and +5 the little-endian packet size.
        EXPECT_EQ(bytes[in + 2], 0x81) << "ep1 is bulk-in";
        EXPECT_EQ(bytes[out + 2], 0x02) << "ep2 is bulk-out";
        for (const std::size_t endpoint : {in, out}) {
            EXPECT_EQ(bytes[endpoint + 3], 0x02) << "bulk";
            EXPECT_EQ(bytes[endpoint + 4] | bytes[endpoint + 5] << 8, static_cast<int>(packet));
        }
    }
}

TEST(FunctionFsDescriptors, StringsCarryOneEnglishTextEndingInZero) {
    const auto bytes = FunctionStrings();
    EXPECT_EQ(Word(bytes, 0), 2U) << "strings magic";
    EXPECT_EQ(Word(bytes, 4), bytes.size());
    EXPECT_EQ(Word(bytes, 8), 1U) << "strings";
    EXPECT_EQ(Word(bytes, 12), 1U) << "languages";
    // The language word sits at 16 and 17; with at least one character and its ending zero after
    // it, the blob is at least 20 bytes.
    EXPECT_EQ(bytes[16] | bytes[17] << 8, 0x0409);
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_GT(bytes.size(), 19U);
}

}  // namespace
}  // namespace kxt::gadget
