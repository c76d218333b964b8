#include "device/UnansweredDevices.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "device/VendorCommands.h"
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

// Two bridges behind the guard; the first one's first INQUIRY meets the fault.
TEST_P(AfterAFault, OnlyADeviceThatStoppedAnsweringIsKeptQuiet) {
    testing::EmulatedPlatform emulated;
    const os::DevicePath faulty = emulated.AddDevice(
        std::string(R"({"chip": "kxt850", "faults": [{"kind": ")") + GetParam().kind +
        R"(", "command": "Inquiry", "occurrence": 1)" + GetParam().extra + "}]}");
    const os::DevicePath healthy = emulated.AddDevice(R"({"chip": "kxt850"})");
    UnansweredDevices guard(emulated.bus);
    os::Platform platform(guard, emulated.clock, emulated.firmware, emulated.ui, emulated.bus,
                          emulated.files, emulated.BackupFolder());
    std::array<std::uint8_t, 40> inquiry{};

    EXPECT_FALSE(Inquiry(platform, faulty, inquiry));
    emulated.clock.Sleep(std::chrono::seconds(3));  // a reset device is back by now
    const std::size_t sent = emulated.bus.Log().size();
    const os::Result again = Inquiry(platform, faulty, inquiry);

    EXPECT_EQ(again.Succeeded(), !GetParam().silences) << again.Reason();
    EXPECT_EQ(emulated.bus.Log().size(), sent + (GetParam().silences ? 0 : 1))
        << "a request reached a device that had stopped answering";
    if (GetParam().silences) {
        EXPECT_NE(again.Reason().find(std::generic_category().message(GetParam().error)),
                  std::string::npos)
            << again.Reason();
    }
    EXPECT_TRUE(Inquiry(platform, healthy, inquiry)) << "the other device was kept quiet too";

    guard.Forget();
    EXPECT_TRUE(Inquiry(platform, faulty, inquiry)) << "still quiet after Forget()";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AfterAFault,
    ::testing::Values(FaultCase{"hang", "", true, ETIMEDOUT}, FaultCase{"reset", "", true, ENODEV},
                      // Answered, though not as asked: the device is there.
                      FaultCase{"fail", "", false, 0}, FaultCase{"reject", "", false, 0},
                      FaultCase{"short", R"(, "bytes": 8)", false, 0}),
    [](const auto& test) { return std::string(test.param.kind); });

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
