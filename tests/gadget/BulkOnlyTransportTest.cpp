/*
 * Tests the bulk-only transport's wrappers and its choice of outcome. CbwBytes assembles a command
 * block wrapper by hand, so ParseCbw can be fed good wrappers and ones broken one field at a time.
 * BuildCsw is checked byte by byte. DecideTransport is driven through a table that pairs the
 * host's phase and length with what the device means to do, and checks the bytes sent, the stall,
 * the status and the residue.
 */
#include "gadget/BulkOnlyTransport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kxt::gadget {
namespace {

// Layout: "USBC", tag and length, flags, LUN, the block's length, then the block padded with zeros
// to 16 bytes, 31 bytes in all. The length byte is taken before padding, so {0xDF} gives length 1.
std::vector<std::uint8_t> CbwBytes(std::uint32_t tag, std::uint32_t length, std::uint8_t flags,
                                   std::uint8_t lun, std::vector<std::uint8_t> block) {
    std::vector<std::uint8_t> bytes{'U', 'S', 'B', 'C'};
    for (const std::uint32_t word : {tag, length}) {
        // Least significant byte first: 0xA1B2C3D4 is pushed as D4 C3 B2 A1.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    bytes.push_back(flags);
    bytes.push_back(lun);
    bytes.push_back(static_cast<std::uint8_t>(block.size()));
    block.resize(16, 0);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

TEST(ParseCbw, ReadsTagLengthDirectionAndTheCommandBlockOfItsLength) {
    const auto cbw = ParseCbw(CbwBytes(0xA1B2C3D4, 8192, 0x80, 0,
                                       {0xDF, 0x10, 0x00, 0x20, 0, 0, 0, 0, 0, 0xE0, 0, 0xFA}));
    ASSERT_TRUE(cbw);
    EXPECT_EQ(cbw->tag, 0xA1B2C3D4U);
    EXPECT_EQ(cbw->dataTransferLength, 8192U);
    EXPECT_EQ(cbw->phase, DataPhase::In);
    ASSERT_EQ(cbw->CommandBlock().size(), 12U);
    EXPECT_EQ(cbw->CommandBlock()[0], 0xDF);
    EXPECT_EQ(cbw->CommandBlock()[11], 0xFA);

    // A clear direction bit with data to move means host to device.
    EXPECT_EQ(ParseCbw(CbwBytes(1, 4096, 0x00, 0, {0xDF}))->phase, DataPhase::Out);
    // No data, whatever the direction flag says.
    EXPECT_EQ(ParseCbw(CbwBytes(1, 0, 0x80, 0, {0x00}))->phase, DataPhase::None);
}

TEST(ParseCbw, RefusesWhatIsNotAValidAndMeaningfulCbw) {
    const auto good = CbwBytes(7, 36, 0x80, 0, {0x12, 0, 0, 0, 36, 0});
    ASSERT_TRUE(ParseCbw(good));

    // The wrapper with its last byte cut off is 30 bytes long.
    const std::vector<std::uint8_t> tooShort(good.begin(), good.end() - 1);
    auto tooLong = good;
    tooLong.push_back(0);
    auto badSignature = good;
    // Turns the signature into "USBD".
    badSignature[3] = 'D';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // 0x81 sets a reserved bit next to the direction bit 0x80; LUN 1 is refused because only one
    // unit is offered.
    const std::vector<Case> cases{
        {"30 bytes", tooShort},
        {"32 bytes", tooLong},
        {"signature", badSignature},
        {"reserved flag bits", CbwBytes(7, 36, 0x81, 0, {0x12, 0, 0, 0, 36, 0})},
        {"a second LUN", CbwBytes(7, 36, 0x80, 1, {0x12, 0, 0, 0, 36, 0})},
        {"empty command block", CbwBytes(7, 36, 0x80, 0, {})},
        {"empty packet", {}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseCbw(c.bytes)) << c.what;
    }
    auto seventeen = good;
    // Byte 14 is the block length field, after the 4-byte signature, 8 bytes of tag and length,
    // the flags and the LUN; 17 is refused even though all 16 block bytes are there.
    seventeen[14] = 17;
    EXPECT_FALSE(ParseCbw(seventeen)) << "command block length 17";
}

TEST(BuildCsw, CarriesSignatureTagResidueAndStatusLittleEndian) {
    // Tag 0x01020304 becomes 04 03 02 01, residue 0x1000 becomes 00 10 00 00, and Failed is status
    // byte 1.
    const auto csw = BuildCsw(0x01020304, 0x00001000, CswStatus::Failed);
    const std::array<std::uint8_t, kCswLength> expected{'U', 'S', 'B', 'S', 0x04, 0x03, 0x02,
                                                        0x01, 0x00, 0x10, 0x00, 0x00, 0x01};
    EXPECT_EQ(csw, expected);
    // PhaseError is status byte 2 at the last offset, 12.
    EXPECT_EQ(BuildCsw(9, 0, CswStatus::PhaseError)[12], 2);
}

struct TransportCase {
    const char* name;
    DataPhase host;
    std::uint32_t hostLength;
    DeviceIntent device;
    TransportOutcome expected;
};

class DecideTransportCases : public ::testing::TestWithParam<TransportCase> {};

TEST_P(DecideTransportCases, FollowTheThirteenCases) {
    const TransportCase& c = GetParam();
    // Only the phase and the length of the wrapper matter to DecideTransport here; the rest stays
    // default.
    Cbw cbw;
    cbw.phase = c.host;
    cbw.dataTransferLength = c.hostLength;
    const TransportOutcome outcome = DecideTransport(cbw, c.device);
    EXPECT_EQ(outcome.sendLength, c.expected.sendLength);
    EXPECT_EQ(outcome.stallIn, c.expected.stallIn);
    EXPECT_EQ(outcome.status, c.expected.status);
    EXPECT_EQ(outcome.residue, c.expected.residue);
}

using enum DataPhase;
using enum CswStatus;

// Worked cases: HiGreaterThanDi sends the device's 36 of the host's 40 bytes, leaves residue 4 and
// stalls bulk-in so the host stops waiting; HiLessThanDi sends only the host's 16 and ends in a
// phase error; HoGreaterThanDo takes 1024 of 4096 bytes, leaving residue 3072.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecideTransportCases,
    ::testing::Values(
        TransportCase{"HnDn", None, 0, {None, 0, true}, {0, false, Passed, 0}},
        TransportCase{"HnDnFailed", None, 0, {None, 0, false}, {0, false, Failed, 0}},
        TransportCase{"HnDi", None, 0, {In, 8, true}, {0, false, PhaseError, 0}},
        TransportCase{"HnDo", None, 0, {Out, 8, true}, {0, false, PhaseError, 0}},
        TransportCase{"HiDn", In, 512, {None, 0, false}, {0, true, Failed, 512}},
        TransportCase{"HiGreaterThanDi", In, 40, {In, 36, true}, {36, true, Passed, 4}},
        TransportCase{"HiEqualsDi", In, 8192, {In, 8192, true}, {8192, false, Passed, 0}},
        TransportCase{"HiLessThanDi", In, 16, {In, 36, true}, {16, false, PhaseError, 0}},
        TransportCase{"HiDo", In, 16, {Out, 16, true}, {0, true, PhaseError, 16}},
        TransportCase{"HoDn", Out, 4096, {None, 0, false}, {0, false, Failed, 4096}},
        TransportCase{"HoDi", Out, 4096, {In, 8, true}, {0, false, PhaseError, 4096}},
        TransportCase{"HoGreaterThanDo", Out, 4096, {Out, 1024, true}, {0, false, Passed, 3072}},
        TransportCase{"HoEqualsDo", Out, 4096, {Out, 4096, true}, {0, false, Passed, 0}},
        TransportCase{"HoLessThanDo", Out, 1024, {Out, 4096, true}, {0, false, PhaseError, 1024}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::gadget
