#include "device/UnansweredDevices.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "device/FlashArea.h"
#include "device/VendorCommands.h"
#include "emulator/CommandLog.h"
#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

struct FaultCase {
    const char* kind;
    const char* extra;  // further keys of the fault
    bool silences;
    int error;  // what the later requests fail with, when silenced
};

class AfterAFault : public ::testing::TestWithParam<FaultCase> {};

// Two bridges behind the guard; the first one's first INQUIRY meets the fault. A
// flash status read stands for every request but the probe.
TEST_P(AfterAFault, OnlyADeviceThatStoppedAnsweringIsKeptQuiet) {
    testing::EmulatedPlatform emulated;
    const os::DevicePath faulty = emulated.AddDevice(
        std::string(R"({"chip": "kxt850", "faults": [{"kind": ")") + GetParam().kind +
        R"(", "command": "Inquiry", "occurrence": 1)" + GetParam().extra + "}]}");
    const os::DevicePath healthy = emulated.AddDevice(R"({"chip": "kxt850"})");
    UnansweredDevices guard(emulated.bus);
    os::Platform platform(guard, emulated.clock, emulated.firmware, emulated.ui, emulated.bus,
                          emulated.files, emulated.reader, emulated.BackupFolder());
    std::array<std::uint8_t, 40> inquiry{};
    std::uint8_t status = 0;

    EXPECT_FALSE(Inquiry(platform, faulty, inquiry));
    emulated.clock.Sleep(std::chrono::seconds(3));  // a reset device is back by now
    const std::size_t sent = emulated.bus.Log().size();
    const os::Result again = ReadFlashStatus(platform, faulty, status);

    EXPECT_EQ(again.Succeeded(), !GetParam().silences) << again.Reason();
    EXPECT_EQ(emulated.bus.Log().size(), sent + (GetParam().silences ? 0 : 1))
        << "a request reached a device that had stopped answering";
    if (GetParam().silences) {
        EXPECT_NE(again.Reason().find(std::generic_category().message(GetParam().error)),
                  std::string::npos)
            << again.Reason();
    }
    EXPECT_TRUE(ReadFlashStatus(platform, healthy, status))
        << "the other device was kept quiet too";

    guard.BeginOperation();
    EXPECT_TRUE(ReadFlashStatus(platform, faulty, status)) << "still quiet in a new operation";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AfterAFault,
    ::testing::Values(FaultCase{"hang", "", true, ETIMEDOUT}, FaultCase{"reset", "", true, ENODEV},
                      // Answered, though not as asked: the device is there.
                      FaultCase{"fail", "", false, 0}, FaultCase{"reject", "", false, 0},
                      FaultCase{"short", R"(, "bytes": 8)", false, 0}),
    [](const auto& test) { return std::string(test.param.kind); });

struct ProbeCase {
    const char* what;
    const char* probeFault;            // a fault for the probe (the second INQUIRY), or empty
    std::chrono::milliseconds before;  // time passed before the probe
    bool probeSent;
    bool cleared;
};

class ProbeAfterAHang : public ::testing::TestWithParam<ProbeCase> {};

// A device that stopped answering gets the probe and nothing else; only a probe it
// answers lets the writes through again.
TEST_P(ProbeAfterAHang, OnlyAnAnsweredProbeLetsWritesThrough) {
    const ProbeCase& c = GetParam();
    testing::EmulatedPlatform emulated;
    std::string faults = R"({"kind": "reset", "command": "ReadFlashStatus", "occurrence": 1})";
    if (*c.probeFault != '\0') {
        faults += std::string(R"(, {"command": "Inquiry", "occurrence": 1, "kind": ")") +
                  c.probeFault + R"("})";
    }
    const os::DevicePath path =
        emulated.AddDevice(R"({"chip": "kxt850", "faults": [)" + faults + "]}");
    UnansweredDevices guard(emulated.bus);
    os::Platform platform(guard, emulated.clock, emulated.firmware, emulated.ui, emulated.bus,
                          emulated.files, emulated.reader, emulated.BackupFolder());
    std::uint8_t status = 0;
    std::array<std::uint8_t, 40> inquiry{};
    const std::array<std::uint8_t, 16> block{};

    EXPECT_FALSE(ReadFlashStatus(platform, path, status));
    emulated.clock.Sleep(c.before);
    static_cast<void>(Inquiry(platform, path, inquiry));
    emulated.clock.Sleep(std::chrono::seconds(3));  // back by now, whatever the probe met
    const os::Result written = WriteFlashBlock(platform, path, 0, block, kEraseSmallBlocks);

    EXPECT_EQ(written.Succeeded(), c.cleared) << written.Reason();
    EXPECT_EQ(emulator::CommandsNamed(emulated.bus.Log(), "WriteFlashBlock").size(),
              c.cleared ? 1U : 0U);
    EXPECT_EQ(emulator::CommandsNamed(emulated.bus.Log(), "Inquiry").size(), c.probeSent ? 1U : 0U)
        << "the probe was held back";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAfterAHang,
    ::testing::Values(ProbeCase{"answered", "", std::chrono::seconds(2), true, true},
                      ProbeCase{"still away", "", std::chrono::milliseconds(100), false, false},
                      ProbeCase{"refused", "reject", std::chrono::seconds(2), true, false},
                      ProbeCase{"timed out", "hang", std::chrono::seconds(2), true, false}),
    [](const auto& test) {
        std::string name = test.param.what;
        std::erase(name, ' ');
        return name;
    });

// What the devices behind it refused, and why, is the caller's to know: the guard
// keeps nothing of it back.
class RefusingDevices final : public os::ScsiPassThrough {
public:
    os::OpenResult Open(const os::DevicePath&, os::ShareMode) override { return {}; }
    std::vector<os::DevicePath> PermissionDenials() const override { return {"emu:denied"}; }
    std::vector<os::RefusedPath> AuthorisationRefusals() const override {
        return {{"emu:unexamined", "authorisation refused"}};
    }
    bool Emulated() const override { return true; }
    std::string PermissionAdvice() const override { return "ask the administrator"; }
};

TEST(UnansweredDevicesTest, PassesOnTheRefusalsAndAdviceOfTheDevicesBehindIt) {
    RefusingDevices inner;
    const UnansweredDevices guard(inner);
    EXPECT_EQ(guard.PermissionDenials(), inner.PermissionDenials());
    ASSERT_EQ(guard.AuthorisationRefusals().size(), 1U);
    EXPECT_EQ(guard.AuthorisationRefusals().front().path, "emu:unexamined");
    EXPECT_EQ(guard.AuthorisationRefusals().front().reason, "authorisation refused");
    EXPECT_EQ(guard.PermissionAdvice(), inner.PermissionAdvice());
    EXPECT_TRUE(guard.Emulated());
}

}  // namespace
}  // namespace kxt::device
