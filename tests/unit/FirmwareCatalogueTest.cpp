/*
 * Tests how a firmware image is chosen and read for an emulated device: the image name is formed
 * from bytes of the device's identity record, with fallbacks per image family. Each test builds an
 * EmulatedPlatform, adds embedded images by family and name, adds a device described in JSON and
 * calls the catalogue functions on its path. The number of ReadFirmwareIdentity commands in the
 * bus log shows that each call asks the device anew. Slice copying into a bounded destination, the
 * two-byte config signature and the version an image brings are checked on their own.
 */
#include "device/FirmwareCatalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

using emulator::CommandsNamed;

// A recognisable image of the carried size: no two neighbouring bytes alike.
std::vector<std::uint8_t> PatternImage(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Byte i is the low 8 bits of i ^ (i >> 8): byte 255 is 0xFF, byte 256 is 0x01, byte 257 is
    // 0x00.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    return bytes;
}

// A device whose identity record has the given short-version major (byte 6) and
// long-version bytes 12 and 13, behind `signature`.
std::string DeviceWithIdentity(std::uint8_t byte6, std::uint8_t byte12, std::uint8_t byte13,
                               const char* signature = "F4 E7") {
    // The identity is 16 hex bytes: the two-byte signature, then byte 6, byte 12 and byte 13
    // placed among fixed bytes. DeviceWithIdentity(1, 67, 1) puts 01 at byte 6 and 43 01 at bytes
    // 12 and 13.
    char json[160];
    std::snprintf(
        json, sizeof json,
        R"({"chip": "kxt850", "identity": {"hex": "%s 4B 58 08 50 %02X 02 38 35 30 30 %02X %02X 00 00"}})",
        signature, byte6, byte12, byte13);
    return json;
}

struct SelectionCase {
    const char* name;
    std::string device;
    ImageFamily family;
    // Added with 1000 bytes, so its size tells it apart from FW6701's 49408.
    const char* extraImage;  // embedded besides KXT850/FW6701, in the case's family; or ""
    const char* expectedName;
    // What CopyFirmwareSlice returns for the whole image; 0 means no image was found to copy from.
    std::size_t expectedSize;
};

class ResourceSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ResourceSelection, FormsTheNameAndFallsBack) {
    const SelectionCase& c = GetParam();
    testing::EmulatedPlatform emu;
    emu.firmware.Add("KXT850", "FW6701", PatternImage(49408));
    // An empty extraImage, tested by its first character, means no image besides FW6701.
    if (*c.extraImage != '\0') {
        emu.firmware.Add(std::string(ResourceType(c.family)), c.extraImage, PatternImage(1000));
    }
    const auto path = emu.AddDevice(c.device);

    EXPECT_EQ(SelectFirmwareResource(emu.platform, path, c.family), c.expectedName);
    EXPECT_EQ(CommandsNamed(emu.bus.Log(), "ReadFirmwareIdentity").size(), 1U);

    // 0xEE marks bytes the copy has not written; offset 0 and length 0 ask for the whole image.
    std::vector<std::uint8_t> destination(0x10000, 0xEE);
    EXPECT_EQ(CopyFirmwareSlice(emu.platform, path, destination, 0, 0, c.family), c.expectedSize);
    if (c.expectedSize == 0) {
        EXPECT_EQ(destination, std::vector<std::uint8_t>(0x10000, 0xEE));
    }
    // No cache: every copy asks the device again.
    EXPECT_EQ(CommandsNamed(emu.bus.Log(), "ReadFirmwareIdentity").size(), 2U);
}

// For KXT850, bytes 12 and 13 as two-digit decimals name the image: (1, 67, 1) gives FW6701, (1,
// 2, 5) gives FW0205 and (1, 100, 7) gives FW10007, with FW6701 taken when that image is absent.
// For KXT861, major 0x12 names FW18 plus byte 12, else FW0255 or, with it embedded, FW<major>00;
// there the name stays without an image and the copy gives 0. A wrong signature or no identity
// record gives no name.
INSTANTIATE_TEST_SUITE_P(
    Identities, ResourceSelection,
    ::testing::Values(
        SelectionCase{"KXT850Carried", DeviceWithIdentity(1, 67, 1), ImageFamily::KXT850, "",
                      "FW6701", 49408},
        SelectionCase{"KXT850UnknownFallsBack", DeviceWithIdentity(1, 2, 5), ImageFamily::KXT850,
                      "", "FW6701", 49408},
        SelectionCase{"KXT850NamePadsToTwoDigits", DeviceWithIdentity(1, 2, 5), ImageFamily::KXT850,
                      "FW0205", "FW0205", 1000},
        SelectionCase{"KXT850NumbersAbove99KeepAllDigits", DeviceWithIdentity(1, 100, 7),
                      ImageFamily::KXT850, "FW10007", "FW10007", 1000},
        SelectionCase{"KXT850ThreeDigitsFallBack", DeviceWithIdentity(1, 100, 7),
                      ImageFamily::KXT850, "", "FW6701", 49408},
        SelectionCase{"KXT861Major18FallsBackWithoutImage", DeviceWithIdentity(0x12, 3, 9),
                      ImageFamily::KXT861, "", "FW1802", 0},
        SelectionCase{"KXT861Major18TakesItsMinor", DeviceWithIdentity(0x12, 3, 9),
                      ImageFamily::KXT861, "FW1803", "FW1803", 1000},
        SelectionCase{"KXT861OtherMajorFallsBack", DeviceWithIdentity(2, 3, 9), ImageFamily::KXT861,
                      "", "FW0255", 0},
        SelectionCase{"KXT861OtherMajorNamesMinorZero", DeviceWithIdentity(2, 3, 9),
                      ImageFamily::KXT861, "FW0200", "FW0200", 1000},
        SelectionCase{"WrongSignatureGivesNoName", DeviceWithIdentity(1, 67, 1, "F4 E6"),
                      ImageFamily::KXT850, "", "", 0},
        SelectionCase{"NoIdentityRecordGivesNoName", R"({"chip": "kxt850", "identity": null})",
                      ImageFamily::KXT850, "", "", 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct SliceCase {
    const char* name;
    std::size_t offset;
    std::size_t length;
    // How many bytes at the destination's start must equal the image from offset on; the rest must
    // keep 0xEE.
    std::size_t copied;
};

class SliceCopy : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceCopy, CopiesUpToTheImageEndAndReportsTheWholeSize) {
    const SliceCase& c = GetParam();
    testing::EmulatedPlatform emu;
    const auto image = PatternImage(49408);
    emu.firmware.Add("KXT850", "FW6701", image);
    const auto path = emu.AddDevice(DeviceWithIdentity(1, 67, 1));

    std::vector<std::uint8_t> destination(0x10000, 0xEE);
    EXPECT_EQ(
        CopyFirmwareSlice(emu.platform, path, destination, c.offset, c.length, ImageFamily::KXT850),
        49408U);
    for (std::size_t i = 0; i < destination.size(); ++i) {
        const std::uint8_t expected = i < c.copied ? image[c.offset + i] : 0xEE;
        ASSERT_EQ(destination[i], expected) << "destination byte " << i;
    }
}

// Length 0 means to the image's end. With offset 0xC000 (49152) and length 0x200, the image ends
// 256 bytes on, so 256 are copied; from 0x80, 49408 - 128 = 49280 are.
INSTANTIATE_TEST_SUITE_P(Slices, SliceCopy,
                         ::testing::Values(SliceCase{"DefaultBlock", 0xC000, 256, 256},
                                           SliceCase{"LengthCutAtImageEnd", 0xC000, 0x200, 256},
                                           SliceCase{"WholeImage", 0, 0, 49408},
                                           SliceCase{"CodeArea", 0, 0xC000, 0xC000},
                                           SliceCase{"RestFromOffset", 0x80, 0, 49408 - 0x80},
                                           SliceCase{"OffsetAtImageEnd", 49408, 16, 0},
                                           SliceCase{"OffsetBeyondImageEnd", 0x10000, 0, 0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SliceCopy, NeverWritesBeyondTheDestination) {
    testing::EmulatedPlatform emu;
    const auto image = PatternImage(49408);
    emu.firmware.Add("KXT850", "FW6701", image);
    const auto path = emu.AddDevice(DeviceWithIdentity(1, 67, 1));

    std::vector<std::uint8_t> buffer(300, 0xEE);
    // The destination is the first 256 bytes; the 44 after it are a guard that must keep 0xEE.
    const auto destination = std::span(buffer).first(256);
    EXPECT_EQ(CopyFirmwareSlice(emu.platform, path, destination, 0, 0, ImageFamily::KXT850),
              49408U);
    EXPECT_TRUE(std::equal(destination.begin(), destination.end(), image.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 256, buffer.end()),
              std::vector<std::uint8_t>(44, 0xEE));
}

struct SignatureCase {
    const char* name;
    std::size_t length;
    // Set equal to length for no signature, since the bytes are placed only when kAt + 1 < length.
    std::size_t kAt;  // where 'K' goes, followed by 'X'; length means nowhere
    bool swapped;
    bool expected;
};

class ConfigSignature : public ::testing::TestWithParam<SignatureCase> {};

// Only 'K' then 'X' in the final two bytes counts: swapped, one byte early or at bytes 206 and 207
// does not.
TEST_P(ConfigSignature, CountsOnlyTheLastTwoBytes) {
    const SignatureCase& c = GetParam();
    std::vector<std::uint8_t> block(c.length, 0);
    if (c.kAt + 1 < c.length) {
        block[c.kAt] = c.swapped ? 'X' : 'K';
        block[c.kAt + 1] = c.swapped ? 'K' : 'X';
    }
    EXPECT_EQ(HasConfigSignature(block), c.expected);
}

// A 128-byte block signed at 126 counts like a 256-byte one at 254; a two-byte block is all
// signature, and one byte or none cannot hold it.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ConfigSignature,
    ::testing::Values(SignatureCase{"KXT850BlockSigned", 256, 254, false, true},
                      SignatureCase{"Swapped", 256, 254, true, false},
                      SignatureCase{"OneTooEarly", 256, 253, false, false},
                      SignatureCase{"AtBytes206And207", 256, 206, false, false},
                      SignatureCase{"KXT861BlockSigned", 128, 126, false, true},
                      SignatureCase{"Unsigned", 256, 256, false, false},
                      SignatureCase{"TwoBytesOnly", 2, 0, false, true},
                      SignatureCase{"OneByte", 1, 1, false, false},
                      SignatureCase{"Empty", 0, 0, false, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kxt::device

namespace kxt::device {
namespace {

struct BroughtVersionCase {
    const char* name;
    std::string device;
    // Added with the same 49408 bytes as FW6701, so only the name tells them apart.
    const char* extraImage;  // a KXT850 image embedded besides FW6701, or ""
    const char* expectedImage;
    const char* expectedVersion;
};

class BroughtVersion : public ::testing::TestWithParam<BroughtVersionCase> {};

// The version a KXT850 image brings is its name's: the one a chip naming it runs,
// or the default image's when the chip's own is not embedded.
TEST_P(BroughtVersion, IsTheNumbersOfTheImageChosen) {
    // FindEmbeddedImage returns a result, the chosen image's name and its version string.
    const BroughtVersionCase& c = GetParam();
    testing::EmulatedPlatform emu;
    emu.firmware.Add("KXT850", "FW6701", PatternImage(49408));
    if (*c.extraImage != '\0') emu.firmware.Add("KXT850", c.extraImage, PatternImage(49408));
    const auto path = emu.AddDevice(c.device);
    const EmbeddedImage image = FindEmbeddedImage(emu.platform, path, ImageFamily::KXT850);
    ASSERT_TRUE(image.result) << image.result.Reason();
    EXPECT_EQ(image.name, c.expectedImage);
    EXPECT_EQ(image.version, c.expectedVersion);
}

// The version is "Ver " plus the name's two numbers: FW6802 gives Ver 68.02. Without FW6603,
// identity (1, 66, 3) falls back to FW6701 and so Ver 67.01; three-digit numbers stay whole, as in
// Ver 200.105.
INSTANTIATE_TEST_SUITE_P(
    Cases, BroughtVersion,
    ::testing::Values(
        BroughtVersionCase{"ItsOwn", DeviceWithIdentity(1, 68, 2), "FW6802", "FW6802", "Ver 68.02"},
        BroughtVersionCase{"TheDefaultWhereItsOwnIsMissing", DeviceWithIdentity(1, 66, 3), "",
                           "FW6701", "Ver 67.01"},
        BroughtVersionCase{"ThreeDigitNumbers", DeviceWithIdentity(1, 200, 105), "FW200105",
                           "FW200105", "Ver 200.105"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(BroughtVersion, AKXT861ImageNamesNone) {
    testing::EmulatedPlatform emu;
    emu.firmware.Add("KXT861", "FW1802", PatternImage(1000));
    // Major 0x12 and byte 12 of 2 name FW1802, which is embedded; a KXT861 image still gives an
    // empty version.
    const auto path = emu.AddDevice(DeviceWithIdentity(0x12, 2, 0));
    const EmbeddedImage image = FindEmbeddedImage(emu.platform, path, ImageFamily::KXT861);
    ASSERT_TRUE(image.result) << image.result.Reason();
    EXPECT_EQ(image.name, "FW1802");
    EXPECT_EQ(image.version, "");
}

}  // namespace
}  // namespace kxt::device
