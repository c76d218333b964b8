/*
 * Checks the serial flash probe functions against emulated devices whose SPI replies are given per
 * opcode in JSON. ReadAmicLayout maps a JEDEC reply to a layout number. ReadSerialFlashSize turns
 * the capacity code into a byte count. IdentifySerialFlash tries its queries in turn and writes a
 * FlashType. Faults injected on SendSpiOpcode or ReadSpiResponse show what each function returns
 * when the transport fails.
 */
#include "device/SerialFlashProbe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "emulator/CommandLog.h"
#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

// Builds a device with no chip and no part, splicing the replies into spiReplies. extra goes
// inside the flash object after spiReplies, so it must begin with a comma, as the signatureReplies
// cases do.
std::string DeviceWithReplies(const std::string& spiReplies, const std::string& extra = "") {
    return R"({"chip": "none", "flash": {"part": "none", "spiReplies": {)" + spiReplies + "}" +
           extra + "}}";
}

struct AmicCase {
    const char* jedec;
    AmicLayout expected;
};

class ReadAmicLayoutReply : public ::testing::TestWithParam<AmicCase> {};

TEST_P(ReadAmicLayoutReply, MapsTheCapacityOfAmicPartsOnly) {
    testing::EmulatedPlatform emulated;
    const DevicePath path =
        emulated.AddDevice(DeviceWithReplies(std::string(R"("0x9F": ")") + GetParam().jedec + "\""));
    EXPECT_EQ(ReadAmicLayout(emulated.platform, path), GetParam().expected);
}

// Only the prefix 7F 37 20 with one of four final bytes gives a layout. Final byte 21 or 22, type
// 30, or another maker gives kNotAmicLayout.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadAmicLayoutReply,
    ::testing::Values(AmicCase{"7F 37 20 12", 1}, AmicCase{"7F 37 20 11", 3},
                      AmicCase{"7F 37 20 20", 4}, AmicCase{"7F 37 20 10", 5},
                      AmicCase{"7F 37 20 21", kNotAmicLayout}, AmicCase{"7F 37 20 22", kNotAmicLayout},
                      AmicCase{"7F 37 30 12", kNotAmicLayout}, AmicCase{"C2 20 12 00", kNotAmicLayout}));

TEST(ReadAmicLayout, TransportFailuresGiveNotAmic) {
    testing::EmulatedPlatform emulated;
    // The two devices need distinct ids to sit on one platform. A failure of either the send or
    // the read must give kNotAmicLayout.
    const DevicePath sendFails = emulated.AddDevice(
        R"({"id": "a", "flash": {"part": "AMIC-L1"}, "faults": [{"command": "SendSpiOpcode"}]})");
    const DevicePath readFails = emulated.AddDevice(
        R"({"id": "b", "flash": {"part": "AMIC-L1"}, "faults": [{"command": "ReadSpiResponse"}]})");
    EXPECT_EQ(ReadAmicLayout(emulated.platform, sendFails), kNotAmicLayout);
    EXPECT_EQ(ReadAmicLayout(emulated.platform, readFails), kNotAmicLayout);
}

struct SizeCase {
    const char* jedec;
    std::optional<std::size_t> expected;
};

class ReadSerialFlashSizeReply : public ::testing::TestWithParam<SizeCase> {};

// The capacity is 1 << code once the 7F continuation bytes, the maker and the type are passed
// over. For example, C2 20 16 gives 2^0x16 = 4 MB, and 7F 37 20 12 gives 2^0x12 = 256 KB. 7F 7F 37
// 20 leaves no byte for the capacity.
TEST_P(ReadSerialFlashSizeReply, TakesTheCapacityCodeAfterMakerAndType) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(
        DeviceWithReplies(std::string(R"("0x9F": ")") + GetParam().jedec + "\""));
    EXPECT_EQ(ReadSerialFlashSize(emulated.platform, path), GetParam().expected);
}

// Continuation codes are passed over; a capacity outside 32 KB to 16 MB, a missing
// maker (00 or FF) or no room left for the capacity names nothing.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadSerialFlashSizeReply,
    ::testing::Values(SizeCase{"C2 20 16 00", 0x400000}, SizeCase{"EF 30 10 00", 0x10000},
                      SizeCase{"7F 37 20 12", 0x40000}, SizeCase{"EF 40 18 00", 0x1000000},
                      SizeCase{"C2 20 0F 00", 0x8000}, SizeCase{"C2 20 0E 00", std::nullopt},
                      SizeCase{"EF 40 19 00", std::nullopt}, SizeCase{"7F 9D 7B 00", std::nullopt},
                      SizeCase{"1F 65 00 00", std::nullopt}, SizeCase{"00 00 00 00", std::nullopt},
                      SizeCase{"FF FF FF FF", std::nullopt},
                      SizeCase{"7F 7F 37 20", std::nullopt}));

TEST(ReadSerialFlashSize, ATransportFailureNamesNothing) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(
        R"({"flash": {"part": "MXIC-256K"}, "faults": [{"command": "ReadSpiResponse"}]})");
    // A failed response read is expected to give nullopt, never a size.
    EXPECT_EQ(ReadSerialFlashSize(emulated.platform, path), std::nullopt);
}

struct ProbeCase {
    const char* name;
    std::string device;
    bool expectedResult;
    FlashType expectedType;
    int expectedSpiQueries;  // SendSpiOpcode requests
};

class IdentifySerialFlashProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(IdentifySerialFlashProbe, StopsAtTheFirstRecognisedReply) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(GetParam().device);
    // 99 is preset so that a type left unwritten would show in the comparison.
    FlashType type = 99;
    EXPECT_EQ(IdentifySerialFlash(emulated.platform, path, type), GetParam().expectedResult);
    EXPECT_EQ(type, GetParam().expectedType);
    // The number of SendSpiOpcode requests shows how far down the list of queries the probe went.
    EXPECT_EQ(static_cast<int>(emulator::CommandsNamed(emulated.bus.Log(), "SendSpiOpcode").size()),
              GetParam().expectedSpiQueries);
}

// The query counts give the order: 0x9F first, then 0x90, then 0xAB, then 0x15 or the signature
// replies. When the first query fails, the probe is expected to return true with type 0. The last
// case fails the second reply and the third send, and the fourth query still finds type 4.
INSTANTIATE_TEST_SUITE_P(
    Probes, IdentifySerialFlashProbe,
    ::testing::Values(
        ProbeCase{"MxicJedec", DeviceWithReplies(R"("0x9F": "C2 20 16 00")"), true, 5, 1},
        ProbeCase{"AmicContinuation", DeviceWithReplies(R"("0x9F": "7F 37 20 12")"), true, 7, 1},
        ProbeCase{"AmicShort", DeviceWithReplies(R"("0x9F": "37 30 10 00")"), true, 7, 1},
        ProbeCase{"PmcAfterAmicRows", DeviceWithReplies(R"("0x9F": "7F 9D 7B 00")"), true, 1, 1},
        ProbeCase{"Sanyo", DeviceWithReplies(R"("0x9F": "62 06 10 00")"), true, 10, 1},
        ProbeCase{"SstByManufacturerId",
                  DeviceWithReplies(R"("0x9F": "00 00 00 00", "0x90": "00 00 00 BF")"), true, 2, 2},
        ProbeCase{"PmcByReleasePowerDown",
                  DeviceWithReplies(R"("0xAB": "00 00 00 9D")"), true, 1, 3},
        ProbeCase{"StByReleasePowerDown", DeviceWithReplies(R"("0xAB": "00 00 00 05")"), true, 3, 3},
        ProbeCase{"AtmelByOldId", DeviceWithReplies(R"("0x15": "1F 00 00 00")"), true, 4, 4},
        ProbeCase{"AtmelBySignature",
                  DeviceWithReplies("", R"(, "signatureReplies": {"0x15": "1F 60 00"})"), true, 4, 4},
        ProbeCase{"StBySignature",
                  DeviceWithReplies("", R"(, "signatureReplies": {"0xAB": "05 00 00"})"), true, 3, 4},
        ProbeCase{"NothingRecognised", DeviceWithReplies(""), false, 0, 4},
        ProbeCase{"JedecQueryFailsEndsWithSuccessAndTypeZero",
                  R"({"flash": {"part": "MXIC"}, "faults": [{"command": "SendSpiOpcode"}]})", true,
                  0, 1},
        ProbeCase{"LaterFailuresFallThrough",
                  R"({"flash": {"part": "none", "spiReplies": {"0x15": "1F 00 00 00"}},
                      "faults": [{"command": "ReadSpiResponse", "occurrence": 2},
                                 {"command": "SendSpiOpcode", "occurrence": 3}]})",
                  true, 4, 4}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::device
