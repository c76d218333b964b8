/*
 * Runs every flash-changing vendor command, one flash read and the refusal query against one
 * emulated kxt850 under four machine setups, and checks that commands reach the device only where
 * the setup allows programming. For each test the fixture builds an EmulatedPlatform, gives its
 * firmware the case's standInImages flag, and hands out a Platform whose SCSI pass-through is
 * either the emulator's bus or a HardwareLookingBus built on that same bus. Either way the
 * commands land on emu_.bus, so its log shows what got through.
 */
#include "device/ProgrammingGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "device/VendorCommands.h"
#include "tests/support/HardwareLookingBus.h"
#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

using testing::HardwareLookingBus;

// One test case. programmingAllowed is the expected outcome, and in the instantiation below it is
// false only when standInImages is set and emulated is not.
struct Machine {
    const char* name;
    bool standInImages;
    bool emulated;
    bool programmingAllowed;
};

struct FlashCommand {
    const char* name;  // as the emulator logs it
    std::function<os::Result(os::Platform&, const os::DevicePath&)> send;
};

// Zero-filled payload shared by the write commands; the tests check only whether a command is
// sent, never what it writes.
const std::array<std::uint8_t, 512> kData{};

// Built once on first call and shared by every test. The name of each entry is matched against the
// bus log, so it has to stay the name the emulator logs for that command.
const std::vector<FlashCommand>& FlashChangingCommands() {
    static const std::vector<FlashCommand> commands{
        {"WriteFlashBlock",
         [](os::Platform& p, const os::DevicePath& path) {
             return WriteFlashBlock(p, path, 0, kData, 2);
         }},
        {"WriteFlash", [](os::Platform& p,
                          const os::DevicePath& path) { return WriteFlash(p, path, 0, kData); }},
        {"EraseFlashChip",
         [](os::Platform& p, const os::DevicePath& path) { return EraseFlashChip(p, path); }},
        {"EraseFlashSector",
         [](os::Platform& p, const os::DevicePath& path) {
             return EraseFlashSector(p, path, 0x1000);
         }},
        {"ProgramRom", [](os::Platform& p,
                          const os::DevicePath& path) { return ProgramRom(p, path, kData, 0); }},
        {"StartRomErase",
         [](os::Platform& p, const os::DevicePath& path) { return StartRomErase(p, path); }},
        {"LoadRomEraseSequence",
         [](os::Platform& p, const os::DevicePath& path) {
             return LoadRomEraseSequence(p, path, 0);
         }},
    };
    return commands;
}

class ProgrammingGuard : public ::testing::TestWithParam<Machine> {
  protected:
    // Members are built in declaration order, and emu_ is declared before hardware_, so its bus
    // already exists when hardware_ is given it.
    ProgrammingGuard() : hardware_(emu_.bus) {
        // Set before AddDevice and before any Platform is built, so every call in the test sees
        // the case's firmware choice.
        emu_.firmware.standIn = GetParam().standInImages;
        path_ = emu_.AddDevice(R"({"chip": "kxt850", "parallelFlashPart": 0})");
    }

    // Only the pass-through differs between machines. The emulated case uses the bus directly and
    // the other goes through hardware_, which was built on the same bus, so both end up in the
    // same log.
    os::Platform Platform() {
        os::ScsiPassThrough& devices =
            GetParam().emulated ? static_cast<os::ScsiPassThrough&>(emu_.bus) : hardware_;
        return {devices, emu_.clock, emu_.firmware, emu_.ui, emu_.bus, emu_.files, emu_.reader,
                emu_.BackupFolder()};
    }

    testing::EmulatedPlatform emu_;
    HardwareLookingBus hardware_;
    os::DevicePath path_;
};

TEST_P(ProgrammingGuard, FlashChangingCommandsReachOnlyPermittedDevices) {
    os::Platform p = Platform();
    for (const FlashCommand& command : FlashChangingCommands()) {
        // Cleared for each command so that the count and the emptiness check below see only this
        // command's traffic.
        emu_.bus.ClearLog();
        const os::Result sent = command.send(p, path_);
        const auto log = emu_.bus.Log();
        if (GetParam().programmingAllowed) {
            // Exactly one logged command of that name, meaning the command went out once.
            EXPECT_EQ(emulator::CommandsNamed(log, command.name).size(), 1U) << command.name;
        } else {
            // Where programming is refused, the call has to fail with the StandInFirmware kind and
            // leave the log empty. The refusal therefore comes before anything is sent, not from a
            // device error.
            EXPECT_FALSE(sent) << command.name;
            EXPECT_EQ(sent.Kind(), os::FailureKind::StandInFirmware) << command.name;
            EXPECT_TRUE(log.empty()) << command.name << " reached the device";
        }
    }
}

TEST_P(ProgrammingGuard, ReadingStaysPossible) {
    std::array<std::uint8_t, 512> buffer{};
    os::Platform p = Platform();
    // Reading does not change flash, so it succeeds in all four setups, including the one that
    // refuses programming.
    EXPECT_TRUE(ReadFlashBlock(p, path_, 0, buffer));
}

TEST_P(ProgrammingGuard, FrontEndsLearnWhy) {
    // ProgrammingRefusal returns an optional message and ProgrammingAllowed a yes or no. Each is
    // asked of a fresh Platform, and they must agree with each other and with the case.
    const auto refusal = ProgrammingRefusal(Platform());
    EXPECT_EQ(ProgrammingAllowed(Platform()), GetParam().programmingAllowed);
    if (GetParam().programmingAllowed) {
        EXPECT_FALSE(refusal.has_value());
    } else {
        // ASSERT rather than EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(refusal.has_value());
        // The message has to name the cause and the KXT_FIRMWARE_DIR setting, so that a front end
        // can tell the user what to change.
        EXPECT_NE(refusal->find("stand-in"), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find("KXT_FIRMWARE_DIR"), std::string::npos) << *refusal;
    }
}

// The lambda makes each case's name field the test-name suffix, as in
// Machines/ProgrammingGuard.FrontEndsLearnWhy/StandInsOnRealDevice.
INSTANTIATE_TEST_SUITE_P(Machines, ProgrammingGuard,
                         ::testing::Values(Machine{"StandInsOnRealDevice", true, false, false},
                                           Machine{"StandInsOnEmulator", true, true, true},
                                           Machine{"VendorImagesOnRealDevice", false, false, true},
                                           Machine{"VendorImagesOnEmulator", false, true, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kxt::device
