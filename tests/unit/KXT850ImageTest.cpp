/*
 * Tests BuildKXT850Image, which assembles a 64 KB KXT850 flash image from two independently chosen
 * sources. The code below 0xC000 comes from the carried firmware or from the device's own flash.
 * The 256-byte block at 0xC000 comes from the caller or from the device. Fixture registers the
 * carried firmware with the emulated platform, adds a device, snapshots its flash before any
 * build, and hands the builder a reader that issues ReadFlashBlock in 8 KB chunks. The tests check
 * where each byte range comes from, the checksum at 0xBFFE..0xBFFF, and that the device is read
 * only when it is a source. They also check that nothing is ever written, and that refused builds
 * yield no image.
 */
#include "device/KXT850Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device/ImageChecksum.h"
#include "device/VendorCommands.h"
#include "resources/EmbeddedFirmwareResources.h"
#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

using emulator::CommandsNamed;
using Bytes = std::vector<std::uint8_t>;

// The block spans [kBlockOffset, kBlockEnd), 256 bytes. The device area spans 4 KB from the
// block's start.
constexpr std::size_t kBlockOffset = 0xC000;
constexpr std::size_t kBlockEnd = 0xC100;
constexpr std::size_t kDeviceAreaEnd = 0xD000;  // 4096 bytes from the block

// A KXT850 whose flash holds older code and settings: pseudo-random everywhere.
constexpr const char* kDevice =
    R"({"chip": "kxt850", "flash": {"regions": [{"offset": 0, "random": 5, "length": "0x10000"}]}})";

// Yields an empty vector when the resource is absent, so a missing image shows up as the
// 49408-byte size check failing. 49408 is 0xC100, so the carried image ends exactly at kBlockEnd.
Bytes CarriedImage() {
    const resources::EmbeddedFirmwareResources firmware;
    const auto image = firmware.Find("KXT850", "FW6701");
    return image ? Bytes(image->begin(), image->end()) : Bytes{};
}

// Byte i is seed + 3*i modulo 256; for seed 0x11, block[1] is 0x14. Different seeds give different
// blocks. The last two bytes are always "KX", the pair the SignedBlockStays case places at 0xC0FE.
std::array<std::uint8_t, 256> CallerBlock(std::uint8_t seed) {
    std::array<std::uint8_t, 256> block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(seed + 3 * i);
    block[254] = 'K';
    block[255] = 'X';
    return block;
}

// Copies [from, to) with no bounds check, so callers keep both ends within the span.
Bytes Slice(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The firmware must be registered before the device is added, and the flash snapshot is taken
// before any Build, so tests can compare against the flash as it was.
struct Fixture {
    explicit Fixture(const std::string& device = kDevice) {
        carried = CarriedImage();
        emu.firmware.Add("KXT850", "FW6701", carried);
        path = emu.AddDevice(device);
        flash = Bytes(emu.Device(path).chip.Flash().Bytes().begin(),
                      emu.Device(path).chip.Flash().Bytes().end());
    }

    // Reads the device's flash with the block command, 8 KB at a time.
    FlashAreaReader Reader() {
        // Captures this, so the reader must not outlive the Fixture. A 0x10000-byte request
        // becomes eight 0x2000 chunks, while a 4 KB request becomes one chunk. The first failed
        // chunk's result is returned at once, and later chunks are skipped.
        return [this](std::uint32_t address, std::span<std::uint8_t> destination) {
            for (std::size_t done = 0; done < destination.size(); done += 0x2000) {
                const auto chunk = destination.subspan(
                    done, std::min<std::size_t>(0x2000, destination.size() - done));
                if (os::Result read = ReadFlashBlock(
                        emu.platform, path, address + static_cast<std::uint32_t>(done), chunk);
                    !read) {
                    return read;
                }
            }
            return os::Result::Success();
        };
    }

    std::optional<Bytes> Build(KXT850ImageSources sources,
                               const std::array<std::uint8_t, 256>& block) {
        // Each call constructs a fresh reader, so repeated Builds on one Fixture share only the
        // emulator's state and its bus log.
        KXT850ImageBuild built = BuildKXT850Image(emu.platform, path, sources, block, Reader());
        // A failed build discards whatever image it carried, so callers see only nullopt.
        if (!built.result) {
            return std::nullopt;
        }
        return std::move(built.image);
    }

    testing::EmulatedPlatform emu;
    os::DevicePath path;
    Bytes carried;
    Bytes flash;  // the device's flash before the build
};

// With both sources off the device, the device is neither read nor written. Everything past the
// block is zeroed rather than taken from the device.
TEST(BuildKXT850Image, UpdateRunPutsEmbeddedCodeAndCallersBlockOverZero) {
    Fixture f;
    ASSERT_EQ(f.carried.size(), 49408U);
    const auto block = CallerBlock(0x11);
    const auto image = f.Build({.blockFromCaller = true, .codeFromEmbedded = true}, block);

    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), 0x10000U);
    EXPECT_EQ(Slice(*image, 0, 0xBFFE), Slice(f.carried, 0, 0xBFFE));
    // The code is the carried image's, so its checksum is too.
    EXPECT_EQ((*image)[0xBFFE], 0x9B);
    EXPECT_EQ((*image)[0xBFFF], 0x65);
    EXPECT_EQ(Slice(*image, kBlockOffset, kBlockEnd), Bytes(block.begin(), block.end()));
    // 0x10000 - 0xC100 = 16128 zero bytes follow the block.
    EXPECT_EQ(Slice(*image, kBlockEnd, 0x10000), Bytes(0x10000 - kBlockEnd, 0));
    EXPECT_TRUE(CommandsNamed(f.emu.bus.Log(), "ReadFlashBlock").empty());
    EXPECT_TRUE(CommandsNamed(f.emu.bus.Log(), "WriteFlashBlock").empty());
}

// Two builds with the same sources differ only in their blocks. This shows that the block lies
// outside the checksummed code.
TEST(BuildKXT850Image, ChecksumDoesNotDependOnTheBlock) {
    Fixture f;
    const auto first = f.Build({}, CallerBlock(0x11));
    const auto second = f.Build({}, CallerBlock(0x80));
    ASSERT_TRUE(first && second);
    EXPECT_NE(Slice(*first, kBlockOffset, kBlockEnd), Slice(*second, kBlockOffset, kBlockEnd));
    EXPECT_EQ(Slice(*first, 0, kBlockOffset), Slice(*second, 0, kBlockOffset));
    // The checksum covers the first 0xBFFC bytes with start value 0. It is stored high byte first
    // at 0xBFFE.
    EXPECT_EQ(ImageChecksum(std::span(*first).first(0xBFFC), 0),
              static_cast<std::uint16_t>((*first)[0xBFFE] << 8 | (*first)[0xBFFF]));
}

// The code comes from the device flash via the reader. Its checksum is recomputed from that flash
// rather than copied. Bytes past the block keep the device's contents instead of being zeroed.
TEST(BuildKXT850Image, BlockOnlyKeepsTheDevicesCodeAndSignsIt) {
    Fixture f;
    const auto block = CallerBlock(0x22);
    const auto image = f.Build({.blockFromCaller = true, .codeFromEmbedded = false}, block);

    ASSERT_TRUE(image.has_value());
    // The comparison stops at 0xBFFE because the two checksum bytes are checked separately against
    // the recomputed value.
    EXPECT_EQ(Slice(*image, 0, 0xBFFE), Slice(f.flash, 0, 0xBFFE));
    const std::uint16_t expected = ImageChecksum(std::span(f.flash).first(0xBFFC), 0);
    EXPECT_EQ((*image)[0xBFFE], expected >> 8);
    EXPECT_EQ((*image)[0xBFFF], expected & 0xFF);
    EXPECT_EQ(Slice(*image, kBlockOffset, kBlockEnd), Bytes(block.begin(), block.end()));
    EXPECT_EQ(Slice(*image, kBlockEnd, 0x10000), Slice(f.flash, kBlockEnd, 0x10000));
}

// Code from the embedded image with the device's own block: what survives depends
// on the 4 KB from 0xC000 that the device holds.
struct DeviceAreaCase {
    const char* name;
    std::string deviceArea;  // flash regions over 0xC000-0xCFFF
    // True when all 4 KB from 0xC000 must match the device. When false, only bytes past kBlockEnd
    // come from the device, and the block is the carried image's.
    bool keepsDeviceArea;
};

class CodeOnly : public ::testing::TestWithParam<DeviceAreaCase> {};

// Random code fills 0..0xC000 and each case's regions fill the device area. The device is read
// exactly once, since the 4 KB area fits in one 8 KB reader chunk. Everything from 0xD000 up is
// zero in either outcome.
TEST_P(CodeOnly, KeepsASignedDeviceBlockElseTakesTheEmbeddedDefault) {
    Fixture f(R"({"chip": "kxt850", "flash": {"regions": [)"
              R"({"offset": 0, "random": 5, "length": "0xC000"}, )" +
              GetParam().deviceArea + "]}}");
    const auto image =
        f.Build({.blockFromCaller = false, .codeFromEmbedded = true}, CallerBlock(0));

    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(Slice(*image, 0, 0xC000), Slice(f.carried, 0, 0xC000));
    if (GetParam().keepsDeviceArea) {
        EXPECT_EQ(Slice(*image, kBlockOffset, kDeviceAreaEnd),
                  Slice(f.flash, kBlockOffset, kDeviceAreaEnd));
    } else {
        EXPECT_EQ(Slice(*image, kBlockOffset, kBlockEnd),
                  Slice(f.carried, kBlockOffset, kBlockEnd));
        EXPECT_EQ(Slice(*image, kBlockEnd, kDeviceAreaEnd),
                  Slice(f.flash, kBlockEnd, kDeviceAreaEnd));
    }
    EXPECT_EQ(Slice(*image, kDeviceAreaEnd, 0x10000), Bytes(0x10000 - kDeviceAreaEnd, 0));
    EXPECT_EQ(CommandsNamed(f.emu.bus.Log(), "ReadFlashBlock").size(), 1U);
}

// Only a block whose last two bytes, 254 and 255, hold "KX" in that order is kept. Erased, zeroed,
// "KX" at bytes 206 and 207, or the reversed "XK" at the end all fall back to the carried block.
INSTANTIATE_TEST_SUITE_P(
    DeviceAreas, CodeOnly,
    ::testing::Values(
        DeviceAreaCase{"SignedBlockStays",
                       R"({"offset": "0xC000", "random": 9, "length": 254}, )"
                       R"({"offset": "0xC0FE", "text": "KX"}, )"
                       R"({"offset": "0xC100", "random": 10, "length": "0xF00"})",
                       true},
        DeviceAreaCase{"ErasedAreaTakesDefault",
                       R"({"offset": "0xC000", "fill": 255, "length": 4096})", false},
        DeviceAreaCase{"ZeroAndErasedTakesDefault",
                       R"({"offset": "0xC000", "fill": 0, "length": 4096}, )"
                       R"({"offset": "0xC0FE", "hex": "FF FF"})",
                       false},
        DeviceAreaCase{"SignatureOnlyAtBytes206And207TakesDefault",
                       R"({"offset": "0xC000", "random": 9, "length": 4096}, )"
                       R"({"offset": "0xC0CE", "text": "KX"}, {"offset": "0xC0FE", "text": "XK"})",
                       false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// No image without code is ever produced, and nothing is ever written.
struct RefusalCase {
    const char* name;
    std::string device;
    bool withEmbeddedImage;
    // Positional order is blockFromCaller then codeFromEmbedded, the order the designated
    // initializers above require. For example, {false, true} means code from the embedded image
    // and block from the device.
    KXT850ImageSources sources;
};

class NoImage : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NoImage, IsBuilt) {
    const RefusalCase& c = GetParam();
    Fixture f(c.device);
    // Replacing the platform's firmware store leaves f.carried filled, but the builder can no
    // longer find the image.
    if (!c.withEmbeddedImage)
        f.emu.firmware = testing::InMemoryFirmware{};
    EXPECT_FALSE(f.Build(c.sources, CallerBlock(1)).has_value());
    EXPECT_TRUE(CommandsNamed(f.emu.bus.Log(), "WriteFlashBlock").empty());
}

const std::string kReadFails =
    R"({"chip": "kxt850", "faults": [{"command": "ReadFlashBlock", "occurrence": 0}]})";
const std::string kNoIdentity = R"({"chip": "kxt850", "identity": null})";

// A refusal happens with both switches off, without an embedded image when one is needed, with a
// device lacking identity, and with a failing read whenever the device supplies code or block.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoImage,
    ::testing::Values(RefusalCase{"BothSwitchesOff", kDevice, true, {false, false}},
                      RefusalCase{"NoEmbeddedImage", kDevice, false, {true, true}},
                      RefusalCase{"NoEmbeddedImageCodeOnly", kDevice, false, {false, true}},
                      RefusalCase{"DeviceWithoutIdentity", kNoIdentity, true, {true, true}},
                      RefusalCase{"DeviceReadFailsBlockOnly", kReadFails, true, {true, false}},
                      RefusalCase{"DeviceReadFailsCodeOnly", kReadFails, true, {false, true}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kxt::device
