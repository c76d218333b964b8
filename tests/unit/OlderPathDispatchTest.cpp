/*
 * Drives the TK71xFwTool window that WindowFixture opens on an older chip preset and checks from
 * the outside which update path a click starts. The evidence is the status text the path writes
 * first, the count of Inquiry commands, an unchanged flash and a re-enabled Update button. With no
 * firmware image available, every path stops before writing. StandInBuild and StandInRun set the
 * firmware's standIn flag and build the Platform by hand with HardwareLookingBus as its
 * pass-through. They expect a StandInFirmware failure with a single Error message, no flash change
 * and no settings copy.
 */
#include <gtest/gtest.h>

#include "tests/support/HardwareLookingBus.h"
#include "tests/support/OlderPathFixture.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

using device::ChipClass;
using testing::WindowFixture;

struct DispatchCase {
    const char* name;
    const char* chip;  // a preset of the class
    const char* status;           // the path's own first word
    std::size_t identifications;  // only the NVRAM path identifies the chip again
};

class RunButton : public ::testing::TestWithParam<DispatchCase> {};

// UpdateBtn is enabled by hand so the click is not ignored; the final check shows that each path
// enables it again after failing.
TEST_P(RunButton, StartsThePathOfTheChipClass) {
    WindowFixture f;
    TK71xFwTool& window = f.OpenEngineeringOn(GetParam().chip);
    window.UpdateBtn.enabled = true;
    EXPECT_FALSE(window.UpdateBtnClick()) << "no FW image is carried";
    EXPECT_EQ(window.StatusEdit.text, GetParam().status);
    EXPECT_EQ(f.Count("Inquiry"), GetParam().identifications);
    EXPECT_EQ(f.FlashChanges(), 0U) << "no FW image is carried, so nothing is written";
    EXPECT_TRUE(window.UpdateBtn.enabled);
}

// ExternalFlash, KX40719 and InternalRom all stop at the firmware load with the same status. The
// NVRAM family leaves the status empty but identifies the chip once more. A kxt861 starts no older
// path, so its status stays empty and no Inquiry is sent.
INSTANTIATE_TEST_SUITE_P(
    Classes, RunButton,
    ::testing::Values(DispatchCase{"ExternalFlash", "kx40712", "Load defaut Fw file Error!!", 0},
                      DispatchCase{"ExternalFlashKX40719", "kx40719", "Load defaut Fw file Error!!", 0},
                      DispatchCase{"NvramFamily", "kxr741", "", 1},
                      DispatchCase{"InternalRom", "kx40714-usb", "Load defaut Fw file Error!!", 0},
                      DispatchCase{"NotAnOlderChip", "kxt861", "", 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(UpdateRun, SendsTheExternalFlashChipsToTheirPath) {
    WindowFixture f;
    TK71xFwTool& window = f.OpenEngineeringOn("kxr743");
    // The preset must first read as ChipKXR743, so the NoFirmware result and the fail label come
    // from that class's path and not from a failed identification.
    ASSERT_EQ(device::ClassOf(window.ChipId()), ChipClass::ChipKXR743);
    EXPECT_EQ(window.EraseButtonClick().Kind(), os::FailureKind::NoFirmware);
    EXPECT_EQ(window.StatusEdit.text, "Load defaut Fw file Error!!");
    EXPECT_EQ(window.devLable.text, "                     Update    fail!!");
    EXPECT_EQ(f.FlashChanges(), 0U);
}

TEST(StandInBuild, RefusesToUpdateRealHardwareWithAClearMessage) {
    testing::WindowFixture f;
    f.emulated.firmware.standIn = true;
    f.Add(R"({"chip": "kxt850", "flash": {"fill": 0}})");
    // Only the pass-through is wrapped; the device listing and the other parts of the Platform
    // come straight from the emulated platform.
    testing::HardwareLookingBus hardware(f.emulated.bus);
    os::Platform platform{hardware,      f.emulated.clock, f.emulated.firmware,     f.emulated.ui,
                          f.emulated.bus, f.emulated.files, f.emulated.reader, f.emulated.BackupFolder()};
    TK71xFwTool window(platform, f.settings);
    ASSERT_TRUE(window.EraseButton.shown);

    EXPECT_EQ(window.EraseButtonClick().Kind(), os::FailureKind::StandInFirmware);

    EXPECT_EQ(window.devLable.text, "                     Update    fail!!");
    // Exactly one message, so the refusal is reported once and not followed by a second report of
    // the same failure.
    ASSERT_EQ(f.emulated.ui.messages.size(), 1U);
    EXPECT_EQ(f.emulated.ui.messages[0].caption, "Error");
    EXPECT_EQ(f.emulated.ui.messages[0].icon, os::MessageIcon::Error);
    EXPECT_NE(f.emulated.ui.messages[0].text.find("stand-in"), std::string::npos)
        << f.emulated.ui.messages[0].text;
    EXPECT_EQ(f.FlashChanges(), 0U);
}


struct StandInRunCase {
    const char* name;
    const char* chip;  // a preset of each older chip class
    ChipClass chipClass;
};

class StandInRun : public ::testing::TestWithParam<StandInRunCase> {};

// Every image an older path could write is carried, so only the refusal keeps
// the device as it was.
TEST_P(StandInRun, RefusesEveryOlderChipOfRealHardwareAndKeepsNoNvramCopy) {
    WindowFixture f;
    f.emulated.firmware.standIn = true;
    for (const char* name : {"FW719", "FW741A", "FW741B"}) {
        f.emulated.firmware.Add("FW", name, std::vector<std::uint8_t>(32768, 0x5A));
    }
    f.Add(std::string(R"({"chip": ")") + GetParam().chip + R"(", "flash": {"fill": 0}})");
    testing::HardwareLookingBus hardware(f.emulated.bus);
    os::Platform platform{hardware,      f.emulated.clock, f.emulated.firmware,     f.emulated.ui,
                          f.emulated.bus, f.emulated.files, f.emulated.reader, f.emulated.BackupFolder()};
    TK71xFwTool window(platform, f.settings, nullptr, WindowMode::Engineering);
    ASSERT_EQ(window.ListedDevices(), 1U);
    ASSERT_EQ(device::ClassOf(window.ChipId()), GetParam().chipClass);
    // Checking RdCheckBox and running its handler asks for a copy of the device's settings at the
    // path in BackupFileEdit. An empty scratch directory afterwards shows the refusal came before
    // that copy.
    window.RdCheckBox.checked = true;
    window.RdCheckBoxClick();
    testing::ScratchDirectory scratch;
    window.BackupFileEdit.text = (scratch.Path() / "backup.bin").string();
    // Clearing the bus log here leaves in it only what the click sends.
    f.emulated.bus.ClearLog();

    window.UpdateBtn.enabled = true;
    EXPECT_EQ(window.UpdateBtnClick().Kind(), os::FailureKind::StandInFirmware);

    ASSERT_EQ(f.emulated.ui.messages.size(), 1U);
    EXPECT_EQ(f.emulated.ui.messages[0].caption, "Error");
    EXPECT_NE(f.emulated.ui.messages[0].text.find("stand-in"), std::string::npos)
        << f.emulated.ui.messages[0].text;
    EXPECT_EQ(f.FlashChanges(), 0U);
    EXPECT_TRUE(scratch.Entries().empty()) << "a copy of the device's settings was written";
}

// One preset for each of the seven older chip classes, including the USB variant of KX40714.
INSTANTIATE_TEST_SUITE_P(
    OlderClasses, StandInRun,
    ::testing::Values(StandInRunCase{"KX40712", "kx40712", ChipClass::ChipKX40712},
                      StandInRunCase{"KX40714", "kx40714", ChipClass::ChipKX40714},
                      StandInRunCase{"KX40716", "kx40716", ChipClass::ChipKX40716},
                      StandInRunCase{"KX40719", "kx40719", ChipClass::ChipKX40719},
                      StandInRunCase{"KXR741", "kxr741", ChipClass::ChipKXR741},
                      StandInRunCase{"KXR743", "kxr743", ChipClass::ChipKXR743},
                      StandInRunCase{"KX40714Usb", "kx40714-usb", ChipClass::ChipKX40714Usb}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::app
