/*
 * Drives the tool's window through WindowFixture against emulated USB storage and checks what the
 * device scan leaves on screen: list items, the status label's text and colour, which buttons are
 * shown, and which commands reached each device. An outdated KXT850 has random flash plus its own
 * configuration block. MakeCurrent copies the embedded image's code over it so that the scan
 * treats it as already updated. Open runs the scan, so devices must be added and their flash
 * edited before Open is called. A parameterised suite then checks which version the readiness
 * field shows for each identity record length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/WindowTexts.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

using testing::WindowFixture;

// A KXT850 whose flash holds other code and its own configuration block.
constexpr const char* kOutdatedKXT850 =
    R"({"id": "%ID%", "chip": "kxt850", "product": "%NAME%",
        "flash": {"regions": [{"random": 5, "length": 49152}, {"offset": "0xC0FE", "text": "KX"}]}})";

// Replaces the first %ID% and the first %NAME%, whose lengths are 4 and 6. If a placeholder is not
// found, find returns npos and replace throws std::out_of_range.
std::string Device(std::string json, const std::string& id, const std::string& name = "Enclosure") {
    json.replace(json.find("%ID%"), 4, id);
    json.replace(json.find("%NAME%"), 6, name);
    return json;
}

void MakeCurrent(WindowFixture& f, const os::DevicePath& path) {
    auto flash = f.Flash(path);
    // Copies image bytes 0 through 0xBFFD. Everything from 0xBFFE onward stays as the device had
    // it, and the two flips below make sure those bytes differ from the image.
    std::copy_n(f.kxt850Image.begin(), 0xBFFE, flash.begin());
    flash[0xBFFE] ^= 0xFF;  // another checksum and another block do not matter
    flash[0xC010] ^= 0xFF;
}

TEST(DeviceScan, WithNoUsbStorageOnlyExitIsOffered) {
    WindowFixture f;
    TK71xFwTool& window = f.Open();
    EXPECT_EQ(window.DeviceCount(), 0);
    // With no device the list shows a single placeholder entry and is disabled.
    EXPECT_EQ(window.DeviceList.items, std::vector<std::string>{"No available device!!!"});
    EXPECT_FALSE(window.DeviceList.enabled);
    EXPECT_EQ(window.devLable.text, "                 No device found!!");
    EXPECT_EQ(window.devLable.colour, FontColour::Red);
    EXPECT_TRUE(window.ExtBtn.shown);
    EXPECT_FALSE(window.EraseButton.shown || window.EraseButton.enabled);
    EXPECT_FALSE(window.ExitBtn.shown || window.ExitBtn.enabled);
    EXPECT_FALSE(window.replugLable1.shown);
    EXPECT_TRUE(window.ReleaseList().empty());
}

TEST(DeviceScan, AForeignStickGetsOnlyIdentificationCommands) {
    WindowFixture f;
    f.Add(R"({"chip": "foreign"})");
    TK71xFwTool& window = f.Open();
    EXPECT_EQ(window.DeviceCount(), 1);
    // The foreign stick counts as a device but adds no list item, and the list stays enabled.
    EXPECT_TRUE(window.DeviceList.items.empty());
    EXPECT_TRUE(window.DeviceList.enabled);
    EXPECT_EQ(window.devLable.text, std::string(texts::kNoDeviceFound));
    // No vendor-mode command is sent, and each logged command is one of the three identification
    // commands.
    EXPECT_EQ(f.Count("EnableVendorMode"), 0U);
    for (const auto& command : f.emulated.bus.Log()) {
        EXPECT_TRUE(command.name == "Inquiry" || command.name == "ReadLegacyChipId" ||
                    command.name == "ReadChipInfo")
            << command.name;
    }
}

TEST(DeviceScan, AKXT850WithCurrentCodeIsNotListedWhateverItsBlockAndChecksum) {
    WindowFixture f;
    const auto path = f.Add(Device(kOutdatedKXT850, "a"));
    MakeCurrent(f, path);
    TK71xFwTool& window = f.Open();
    EXPECT_TRUE(window.DeviceList.items.empty());
    EXPECT_EQ(window.devLable.text, "               The chip already updated!!");
    EXPECT_EQ(window.devLable.colour, FontColour::Red);
    EXPECT_TRUE(window.ExtBtn.shown);
    EXPECT_FALSE(window.EraseButton.shown);
    // Vendor mode was enabled once, on the KXT850, so that its flash could be compared.
    EXPECT_EQ(f.Count("EnableVendorMode"), 1U);
}

TEST(DeviceScan, OneDifferingCodeByteMakesTheDeviceOutdated) {
    WindowFixture f;
    const auto path = f.Add(Device(kOutdatedKXT850, "a"));
    MakeCurrent(f, path);
    // 0xBFFD is the last byte MakeCurrent copies, so changing one bit there is enough to get the
    // device listed.
    f.Flash(path)[0xBFFD] ^= 0x01;
    TK71xFwTool& window = f.Open();
    EXPECT_EQ(window.DeviceList.items.size(), 1U);
}

TEST(DeviceScan, ACurrentBridgeGivesItsTableEntryToTheNextOne) {
    WindowFixture f;
    const auto current = f.Add(Device(kOutdatedKXT850, "first", "Current One"));
    const auto outdated = f.Add(Device(kOutdatedKXT850, "second", "Outdated Two"));
    MakeCurrent(f, current);
    TK71xFwTool& window = f.Open();
    ASSERT_EQ(window.DeviceList.items.size(), 1U);
    EXPECT_EQ(window.DeviceList.items[0], "<<USB>> Kavrix  Outdated Two    ");
    // The current bridge takes no slot, so the outdated one is at index 0 of both the list and the
    // device table, and it is the one selected.
    EXPECT_EQ(window.DeviceTable()[0].path, outdated);
    EXPECT_EQ(window.DeviceList.index, 0);
    EXPECT_EQ(window.devLable.text, "Click 'Yes' to proceed with the firmware update");
    EXPECT_EQ(window.devLable.colour, FontColour::Black);
    EXPECT_TRUE(window.EraseButton.shown && window.EraseButton.enabled);
    EXPECT_TRUE(window.ExitBtn.shown && window.ExitBtn.enabled);
    EXPECT_FALSE(window.ExtBtn.shown);
    // The window's chip identity resolves to the KXT850 class.
    EXPECT_EQ(device::ClassOf(window.ChipId()), device::ChipClass::ChipKXT850);
}

// The stick rejects unknown commands but still gets vendor mode. The bridge, a disk, is enabled
// before the CD-ROM stick, and only the stick ends up in the release list.
TEST(DeviceScan, EveryCdromInterfaceGetsVendorModeAndIsReleasedAtTheEnd) {
    WindowFixture f;
    const auto stick = f.Add(R"({"id": "stick", "chip": "foreign", "interface": "cdrom", "unknownCommands": "reject"})");
    const auto bridge = f.Add(Device(kOutdatedKXT850, "bridge"));
    f.Open();
    EXPECT_EQ(f.window->ReleaseList(), std::vector<os::DevicePath>{stick});
    const auto enables = emulator::CommandsNamed(f.emulated.bus.Log(), "EnableVendorMode");
    ASSERT_EQ(enables.size(), 2U);
    EXPECT_EQ(enables[0].path, bridge);
    EXPECT_EQ(enables[1].path, stick);

    // The log is cleared first so that only the commands sent when the window is destroyed are
    // counted. reset destroys the window, which disables vendor mode on the stick alone.
    f.emulated.bus.ClearLog();
    f.window.reset();
    const auto disables = emulator::CommandsNamed(f.emulated.bus.Log(), "DisableVendorMode");
    ASSERT_EQ(disables.size(), 1U);
    EXPECT_EQ(disables[0].path, stick);
}

TEST(DeviceScan, AKXT850WithoutEmbeddedImageIsListedEvenWithAnEmptyFlash) {
    WindowFixture f;
    // With in-memory firmware there is no embedded image to compare with, so even an all-zero
    // flash gets the device listed.
    f.emulated.firmware = testing::InMemoryFirmware();
    f.Add(R"({"chip": "kxt850", "flash": {"fill": 0}})");
    EXPECT_EQ(f.Open().DeviceList.items.size(), 1U);
}

TEST(DeviceScan, ADisplayNameEndsAtItsFirstZeroByte) {
    WindowFixture f;
    f.Add(R"({"chip": "kxt850", "vendor": "Kav", "product": "Box"})");
    const auto path = f.emulated.bus.Devices().back()->path;
    // The vendor field becomes "Kav" followed by five zero bytes, eight bytes in all. Passing the
    // length to the constructor keeps the zero bytes that a C string would drop.
    f.emulated.Device(path).chip.MutablePersonality().vendor = std::string("Kav\0\0\0\0\0", 8);
    EXPECT_EQ(f.Open().DeviceList.items.at(0), "<<USB>> Kav");
}

TEST(DeviceScan, AKXT861WithoutEmbeddedImageIsAlwaysListed) {
    WindowFixture f;
    f.Add(R"({"chip": "kxt861"})");
    TK71xFwTool& window = f.Open();
    EXPECT_EQ(window.DeviceList.items.size(), 1U);
    EXPECT_EQ(window.ChipLabelEdit.text, "KXT861/850 Series");
    EXPECT_EQ(window.StatusEdit.text, "The chip not support Firmware Update!");
}

// A KXT861 whose flash holds the embedded image; its own first 128 bytes (its
// configuration block) are its own.
os::DevicePath AddKXT861HoldingTheImage(WindowFixture& f) {
    // Makes the fixture carry the KXT861 image that is copied into the flash below.
    f.CarryKXT861Image();
    const auto path = f.Add(R"({"chip": "kxt861"})");
    auto flash = f.Flash(path);
    std::copy(f.kxt861Image.begin(), f.kxt861Image.end(), flash.begin());
    // Inverting each of the first 128 bytes makes every byte of the configuration block differ
    // from the image.
    for (std::size_t i = 0; i < 128; ++i) flash[i] = static_cast<std::uint8_t>(~f.kxt861Image[i]);
    return path;
}

TEST(DeviceScan, AKXT861EqualToTheImageFromByte128OnIsAlreadyUpdated) {
    WindowFixture f;
    AddKXT861HoldingTheImage(f);
    TK71xFwTool& window = f.Open();
    EXPECT_TRUE(window.DeviceList.items.empty());
    EXPECT_EQ(window.devLable.text, std::string(texts::kAlreadyUpdated));
}

TEST(DeviceScan, AKXT861DifferingAtByte128IsListed) {
    WindowFixture f;
    const auto path = AddKXT861HoldingTheImage(f);
    // Byte 128 is the first byte the comparison covers, so a one-bit change there lists the device
    // and shows the ready text.
    f.Flash(path)[128] ^= 0x01;
    TK71xFwTool& window = f.Open();
    EXPECT_EQ(window.DeviceList.items.size(), 1U);
    EXPECT_EQ(window.devLable.text, std::string(texts::kReady));
}

struct VersionCase {
    const char* name;
    int identityLength;
    const char* expected;
};

class ReadinessVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ReadinessVersion, ShortRecordsShowTheShortVersion) {
    WindowFixture f;
    // The identity record's length is joined into the JSON text, while the versions stay the same
    // for every case.
    f.Add(R"({"chip": "kxt850", "identity": {"model": "850", "shortVersion": [1, 5],
              "longVersion": [2, 3, 4], "length": )" +
          std::to_string(GetParam().identityLength) + "}}");
    EXPECT_EQ(f.Open().FwVerLableEdit.text, GetParam().expected);
}

// At 12 bytes the short version [1, 5] is shown. At 13 the long form shows 2 with zeros for the
// other two parts, and at 16 it shows all of [2, 3, 4].
INSTANTIATE_TEST_SUITE_P(Lengths, ReadinessVersion,
                         ::testing::Values(VersionCase{"Twelve", 12, "Ver 1.05"},
                                           VersionCase{"Thirteen", 13, "Ver 2.00.00"},
                                           VersionCase{"Sixteen", 16, "Ver 2.03.04"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::app
