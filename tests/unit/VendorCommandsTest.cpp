/*
 * Checks the wire form of every vendor command against an emulated bridge, and checks some edge
 * rules. A table of cases pairs a call with the exact 12-byte command block, data direction,
 * transfer length, timeout, exclusive flag and optional outgoing payload it must produce. The
 * parameterized test runs each case on a fresh emulated device and compares the single logged
 * transfer field by field. Separate tests check that oversized arguments are refused before
 * anything is sent, and that IsRomBusy reports busy for an unreachable device and for a device
 * configured to read busy.
 */
#include "device/VendorCommands.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "emulator/CommandLog.h"
#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

using Bytes = std::vector<std::uint8_t>;
using os::DataDirection;

// One expected transfer: the call under test plus every field the emulator's command log must show
// for it.
struct WireCase {
    const char* name;
    // Takes the platform and device path and discards the call's result, because only what reaches
    // the bus is checked.
    std::function<void(os::Platform&, const DevicePath&)> send;
    // Shorter initializers are zero-filled, and the test compares all 12 bytes, so the trailing
    // zeros are asserted too.
    std::array<std::uint8_t, 12> cdb;
    DataDirection direction;
    std::uint32_t length;
    // Across the table, Out transfers expect exclusive access and 10 seconds (EraseFlashChip
    // expects 100), and In transfers expect 20 seconds without exclusive access.
    std::uint32_t timeoutSeconds;
    bool exclusive;
    Bytes dataOut;  // checked when not empty
};

// Zero-filled receive buffer whose size becomes the expected transfer length, e.g. Buffer(40) for
// Inquiry gives length 40.
std::vector<std::uint8_t> Buffer(std::size_t n) { return std::vector<std::uint8_t>(n); }

const std::vector<WireCase>& Cases() {
    // Built once on first use by an immediately invoked lambda, and kept for the whole run.
    static const std::vector<WireCase> cases = [] {
        // Lambdas capture this by value, so each closure keeps its own copy after the builder
        // returns.
        const Bytes image = {0x11, 0x22, 0x33, 0x44, 0x55};
        std::vector<WireCase> c;
        c.push_back({"Inquiry", [](auto& p, auto& d) { auto b = Buffer(40); static_cast<void>(Inquiry(p, d, b)); },
                     {0x12, 0, 0, 0, 40}, DataDirection::In, 40, 20, false, {}});
        c.push_back({"ReadFirmwareIdentity", [](auto& p, auto& d) { auto b = Buffer(16); static_cast<void>(ReadFirmwareIdentity(p, d, b)); },
                     {0xE0, 0xF4, 0xE7}, DataDirection::In, 16, 20, false, {}});
        c.push_back({"ReadLegacyChipId", [](auto& p, auto& d) { std::array<std::uint8_t, 2> b{}; static_cast<void>(ReadLegacyChipId(p, d, b)); },
                     {0xDF, 0x10, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xFF}, DataDirection::In, 2, 20, false, {}});
        c.push_back({"ReadChipInfo", [](auto& p, auto& d) { auto b = Buffer(40); static_cast<void>(ReadChipInfo(p, d, b)); },
                     {0xFF, 0x04, 0x30, 0x08}, DataDirection::In, 40, 20, false, {}});
        // The address 0x505E appears big-endian in bytes 6 and 7, and the length 4 appears in byte
        // 4.
        c.push_back({"ReadXdata 4 at 0x505E", [](auto& p, auto& d) { auto b = Buffer(4); static_cast<void>(ReadXdata(p, d, 0x505E, b)); },
                     {0xDF, 0x10, 0, 0, 0x04, 0, 0x50, 0x5E, 0, 0, 0, 0xFD}, DataDirection::In, 4, 20, false, {}});
        // Length 4096 = 0x1000 fills bytes 3 and 4, and address 0xC000 fills bytes 8 to 10.
        c.push_back({"ReadFlashBlock 4096 at 0xC000", [](auto& p, auto& d) { auto b = Buffer(4096); static_cast<void>(ReadFlashBlock(p, d, 0xC000, b)); },
                     {0xDF, 0x10, 0, 0x10, 0x00, 0, 0, 0, 0x00, 0xC0, 0x00, 0xFA}, DataDirection::In, 4096, 20, false, {}});
        c.push_back({"WriteFlashBlock mode 0x85", [](auto& p, auto& d) { auto b = Buffer(512); static_cast<void>(WriteFlashBlock(p, d, 0x012000, b, 0x85)); },
                     {0xDF, 0x85, 0, 0x02, 0x00, 0, 0, 0, 0x01, 0x20, 0x00, 0xFB}, DataDirection::Out, 512, 10, true, {}});
        // A mode of 0x7F must go out as 0x07 in byte 1, while the 0x85 case above goes out
        // unchanged.
        c.push_back({"WriteFlashBlock mode 0x7F keeps 0x07", [](auto& p, auto& d) { auto b = Buffer(512); static_cast<void>(WriteFlashBlock(p, d, 0, b, 0x7F)); },
                     {0xDF, 0x07, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xFB}, DataDirection::Out, 512, 10, true, {}});
        c.push_back({"EnableVendorMode", [](auto& p, auto& d) { static_cast<void>(EnableVendorMode(p, d)); },
                     {0xFF, 0x04, 0x4B, 0x58, 0x55}, DataDirection::Out, 0, 10, true, {}});
        c.push_back({"DisableVendorMode", [](auto& p, auto& d) { static_cast<void>(DisableVendorMode(p, d)); },
                     {0xFF, 0x04, 0x4B, 0x58, 0xAA}, DataDirection::Out, 0, 10, true, {}});
        c.push_back({"ResetChip", [](auto& p, auto& d) { static_cast<void>(ResetChip(p, d)); },
                     {0xFF, 0x04, 0x26, 0x4B, 0x58}, DataDirection::In, 0, 20, false, {}});
        c.push_back({"PrepareUpdate", [](auto& p, auto& d) { static_cast<void>(PrepareUpdate(p, d)); },
                     {0xFF, 0x04, 0x25}, DataDirection::Out, 0, 10, true, {}});
        // Address 0x18000 is sent as three big-endian bytes 0x01 0x80 0x00.
        c.push_back({"ReadFlash at 0x18000", [](auto& p, auto& d) { auto b = Buffer(16); static_cast<void>(ReadFlash(p, d, 0x18000, b)); },
                     {0xFF, 0x04, 0x10, 0x01, 0x80, 0x00}, DataDirection::In, 16, 20, false, {}});
        c.push_back({"WriteFlash at 0x012345", [image](auto& p, auto& d) { static_cast<void>(WriteFlash(p, d, 0x012345, image)); },
                     {0xFF, 0x04, 0x11, 0x01, 0x23, 0x45}, DataDirection::Out, 5, 10, true, image});
        // The call fills a single byte, yet the transfer must request two.
        c.push_back({"ReadFlashStatus asks for two bytes", [](auto& p, auto& d) { std::uint8_t s; static_cast<void>(ReadFlashStatus(p, d, s)); },
                     {0xFF, 0x04, 0x12}, DataDirection::In, 2, 20, false, {}});
        c.push_back({"EraseFlashChip waits a hundred seconds", [](auto& p, auto& d) { static_cast<void>(EraseFlashChip(p, d)); },
                     {0xFF, 0x04, 0x13}, DataDirection::Out, 0, 100, true, {}});
        c.push_back({"EraseFlashSector at 0x8000", [](auto& p, auto& d) { static_cast<void>(EraseFlashSector(p, d, 0x8000)); },
                     {0xFF, 0x04, 0x14, 0x00, 0x80, 0x00}, DataDirection::Out, 0, 10, true, {}});
        c.push_back({"SendSpiOpcode 0x9F", [](auto& p, auto& d) { static_cast<void>(SendSpiOpcode(p, d, 0x9F)); },
                     {0xFF, 0x04, 0x20, 0x01, 0x01, 0x9F}, DataDirection::In, 0, 20, false, {}});
        c.push_back({"ReadSpiResponse", [](auto& p, auto& d) { auto b = Buffer(4); static_cast<void>(ReadSpiResponse(p, d, b)); },
                     {0xFF, 0x04, 0x21}, DataDirection::In, 4, 20, false, {}});
        c.push_back({"ReadSpiSignature 0x15 without flag", [](auto& p, auto& d) { std::array<std::uint8_t, 3> b{}; static_cast<void>(ReadSpiSignature(p, d, b, 0x15, false)); },
                     {0xFF, 0x04, 0x15, 0x03, 0x15, 0x00}, DataDirection::In, 3, 20, false, {}});
        c.push_back({"ReadSpiSignature 0xAB with flag", [](auto& p, auto& d) { std::array<std::uint8_t, 3> b{}; static_cast<void>(ReadSpiSignature(p, d, b, 0xAB, true)); },
                     {0xFF, 0x04, 0x15, 0x03, 0xAB, 0x03}, DataDirection::In, 3, 20, false, {}});
        c.push_back({"ReadFlashType", [](auto& p, auto& d) { std::array<std::uint8_t, 4> b{}; static_cast<void>(ReadFlashType(p, d, b)); },
                     {0xFF, 0x04, 0x23, 0x04}, DataDirection::In, 4, 20, false, {}});
        c.push_back({"SwitchToInternalRom", [](auto& p, auto& d) { static_cast<void>(SwitchToInternalRom(p, d)); },
                     {0xFF, 0x04, 0x05}, DataDirection::Out, 0, 10, true, {}});
        c.push_back({"IsRomBusy asks for two bytes", [](auto& p, auto& d) { static_cast<void>(IsRomBusy(p, d)); },
                     {0xFF, 0x04, 0x00}, DataDirection::In, 2, 20, false, {}});
        c.push_back({"StartRomErase", [](auto& p, auto& d) { static_cast<void>(StartRomErase(p, d)); },
                     {0xFF, 0x04, 0x01}, DataDirection::Out, 0, 10, true, {}});
        // The 18-byte payload is compared exactly; type 1 below differs only in its odd-indexed
        // bytes among the first twelve.
        c.push_back({"LoadRomEraseSequence type 0", [](auto& p, auto& d) { static_cast<void>(LoadRomEraseSequence(p, d, 0)); },
                     {0xFF, 0x04, 0x04}, DataDirection::Out, 18, 10, true,
                     {0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10}});
        c.push_back({"LoadRomEraseSequence type 1", [](auto& p, auto& d) { static_cast<void>(LoadRomEraseSequence(p, d, 1)); },
                     {0xFF, 0x04, 0x04}, DataDirection::Out, 18, 10, true,
                     {0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10}});
        c.push_back({"ProgramRom type 2", [image](auto& p, auto& d) { static_cast<void>(ProgramRom(p, d, image, 2)); },
                     {0xFF, 0x04, 0x02, 0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0xAA, 0x55, 0xA0}, DataDirection::Out, 5, 10, true, image});
        c.push_back({"ProgramRom type 1", [image](auto& p, auto& d) { static_cast<void>(ProgramRom(p, d, image, 1)); },
                     {0xFF, 0x04, 0x02, 0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0xAA, 0x55, 0xA0}, DataDirection::Out, 5, 10, true, image});
        // With type 3, bytes 3 to 11 stay zero, but the 5-byte image is still sent.
        c.push_back({"ProgramRom unknown type sends zero cycles", [image](auto& p, auto& d) { static_cast<void>(ProgramRom(p, d, image, 3)); },
                     {0xFF, 0x04, 0x02}, DataDirection::Out, 5, 10, true, image});
        c.push_back({"ReadRom at 0x10000", [](auto& p, auto& d) { auto b = Buffer(8); static_cast<void>(ReadRom(p, d, 0x10000, b)); },
                     {0xFF, 0x04, 0x03, 0x00, 0x00, 0x01, 0x00}, DataDirection::In, 8, 20, false, {}});
        // ReadRom puts its address little-endian: 0x1234 becomes 0x34 0x12 0x00 0x00, unlike
        // ReadFlash's big-endian order.
        c.push_back({"ReadRom at 0x1234", [](auto& p, auto& d) { auto b = Buffer(8); static_cast<void>(ReadRom(p, d, 0x1234, b)); },
                     {0xFF, 0x04, 0x03, 0x34, 0x12, 0x00, 0x00}, DataDirection::In, 8, 20, false, {}});
        return c;
    }();
    return cases;
}

class CommandWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(CommandWire, SendsExactlyTheCommandBlockDirectionLengthAndTimeout) {
    // Each case gets a new emulated device, so the log holds only this call's traffic.
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"chip": "kxt850", "parallelFlashPart": 0})");
    GetParam().send(emulated.platform, path);

    const emulator::CommandLog log = emulated.bus.Log();
    // Exactly one entry proves the call sends one transfer and nothing else before or after it.
    ASSERT_EQ(log.size(), 1U);
    const emulator::LoggedCommand& sent = log[0];
    EXPECT_EQ(sent.cdbLength, 12U);
    EXPECT_EQ(std::vector<std::uint8_t>(sent.cdb.begin(), sent.cdb.begin() + 12),
              std::vector<std::uint8_t>(GetParam().cdb.begin(), GetParam().cdb.end()));
    EXPECT_EQ(sent.direction, GetParam().direction);
    EXPECT_EQ(sent.length, GetParam().length);
    EXPECT_EQ(sent.timeoutSeconds, GetParam().timeoutSeconds);
    EXPECT_EQ(sent.exclusive, GetParam().exclusive);
    // An empty dataOut means no payload check, so a case cannot assert that an empty payload was
    // sent.
    if (!GetParam().dataOut.empty()) {
        EXPECT_EQ(sent.dataOut, GetParam().dataOut);
    }
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_'.
// The case names must stay distinct after this mapping, or the generated test names would clash.
INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandWire, ::testing::ValuesIn(Cases()),
                         [](const auto& test) {
                             std::string name;
                             for (char c : std::string(test.param.name)) {
                                 // The cast to unsigned char keeps std::isalnum defined for
                                 // negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// A length of 0x10000 does not fit the two length bytes that hold 4096 as 0x10 0x00, and 0x1000000
// needs a fourth address byte beyond ReadFlash's three.
TEST(VendorCommandLimits, ValuesThatDoNotFitTheirFieldAreRefusedBeforeSending) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"chip": "kxt850"})");
    std::vector<std::uint8_t> tooLong(0x10000);
    std::vector<std::uint8_t> small(4);
    std::array<std::uint8_t, 7> shortInfo{};

    EXPECT_FALSE(ReadFlashBlock(emulated.platform, path, 0, tooLong));
    EXPECT_FALSE(WriteFlashBlock(emulated.platform, path, 0, tooLong, 2));
    EXPECT_FALSE(ReadFlash(emulated.platform, path, 0x1000000, small));
    // Seven bytes are refused here, while the wire case above reads ChipInfo into 40 bytes.
    EXPECT_FALSE(ReadChipInfo(emulated.platform, path, shortInfo));
    // An empty log shows that each refusal happens before any transfer reaches the bus.
    EXPECT_TRUE(emulated.bus.Log().empty());
}

// A device that fails to open must make IsRomBusy return true, not false.
TEST(IsRomBusy, AnUnreachableDeviceCountsAsBusy) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"chip": "kxt850", "openError": "absent"})");
    EXPECT_TRUE(IsRomBusy(emulated.platform, path));
}

// Both devices get the same call; only the emulated status reads differ, so the result depends on
// the status read alone.
TEST(IsRomBusy, OnlyTheStatusValueOneMeansBusy) {
    testing::EmulatedPlatform emulated;
    const DevicePath idle = emulated.AddDevice(R"({"id": "idle", "parallelFlashPart": 0})");
    const DevicePath busy = emulated.AddDevice(R"({"id": "busy", "parallelFlashPart": 0, "romBusyReads": "always"})");
    EXPECT_FALSE(IsRomBusy(emulated.platform, idle));
    EXPECT_TRUE(IsRomBusy(emulated.platform, busy));
}

}  // namespace
}  // namespace kxt::device
