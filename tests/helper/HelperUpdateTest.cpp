// A user's scan and KXT850 update through the helper: the window state runs as a
// process without CAP_SYS_RAWIO, the real kxtfw-helper runs as its child, and
// both reach a mocked USB disk whose SG_IO the emulator answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/TK71xFwTool.h"
#include "device/KXT850Image.h"
#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "os/linux/ElevatingScsiPassThrough.h"
#include "os/linux/HelperClient.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxInterfaceListing.h"
#include "os/linux/LinuxScsiPassThrough.h"
#include "tests/support/KernelWithoutRawIo.h"
#include "tests/linux/MockSysfs.h"
#include "tests/support/FirmwareImages.h"
#include "tests/support/TestPlatform.h"

namespace kxt::os::linux_impl {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::size_t kConfigBlock = 0xC000;

// With `refuseOpens`, the user may not even open the sg node, and the helper sends
// every command; else the kernel takes the standard ones and refuses the rest.
class HelperUpdate : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::PreloadActive())
            << "needs LD_PRELOAD=libumockdev-preload.so.0 (run it through ctest)";
        emulator::LoadScenarioText(
            R"({"devices": [{"id": "enclosure", "chip": "kxt850",
                "flash": {"regions": [{"random": 5, "length": 49152}]}}]})",
            "helper update", ".", bus_);
        auto flash = Flash();
        for (std::size_t i = 0; i < 254; ++i) {
            flash[kConfigBlock + i] = static_cast<std::uint8_t>(0xA0 ^ i);
        }
        flash[kConfigBlock + 0xFE] = 'K';
        flash[kConfigBlock + 0xFF] = 'X';
        firmware_.Add("KXT850", "FW6701", image_);

        sysfs_ = std::make_unique<testing::MockSysfs>();
        sysfs_->Add({.usbDriver = "usb-storage", .host = 6, .block = "sdb", .blockMinor = 16, .sg = 1});
        node_ = std::make_unique<testing::EmulatedSgNode>(bus_.Find("emu:enclosure")->chip);
        sysfs_->Attach("sg1", *node_);

        user_ = std::make_unique<testing::KernelWithoutRawIo>(kernel_, GetParam());
        UseHelper({KXT_HELPER_BINARY, "--update"});
    }

    // The helper read-only until the run is raised, then started by `updateLaunch`.
    void UseHelper(std::vector<std::string> updateLaunch) {
        platform_.reset();
        scsi_.reset();
        helper_ = std::make_unique<HelperClient>(
            std::vector<std::string>{KXT_HELPER_BINARY, "--read-only"}, std::move(updateLaunch));
        scsi_ = std::make_unique<ElevatingScsiPassThrough>(*user_, *helper_, false);
        platform_ = std::make_unique<os::Platform>(
            os::Platform{*scsi_, clock_, firmware_, ui_, listing_, files_, reader_, state_.Path()});
    }

    void TearDown() override {
        // The window releases its devices through the helper, which must end
        // before the mocked nodes go.
        window_.reset();
        platform_.reset();
        scsi_.reset();
        helper_.reset();
        sysfs_.reset();
    }

    std::span<std::uint8_t> Flash() { return bus_.Find("emu:enclosure")->chip.Flash().Bytes(); }

    // The commands that reached the device other than straight from the user's process.
    std::vector<std::string> ThroughTheHelper() const {
        std::vector<std::string> commands = node_->Commands();
        if (!GetParam()) {
            std::erase(commands, "Inquiry");
        }
        return commands;
    }

    app::TK71xFwTool& OpenWindow() {
        window_ = std::make_unique<app::TK71xFwTool>(*platform_, settings_);
        return *window_;
    }

    emulator::VirtualClock clock_;
    emulator::EmulatedBus bus_{clock_};
    std::vector<std::uint8_t> image_ = testing::MakeKXT850Image(850);
    testing::InMemoryFirmware firmware_;
    testing::RecordingUi ui_;
    LinuxFileWriter files_;
    LinuxFileReader reader_;
    testing::ScratchDirectory state_;  // the backups of the updates
    app::ProcessSettings settings_;
    std::unique_ptr<testing::MockSysfs> sysfs_;
    std::unique_ptr<testing::EmulatedSgNode> node_;
    LinuxInterfaceListing listing_;
    LinuxScsiPassThrough kernel_;
    std::unique_ptr<testing::KernelWithoutRawIo> user_;
    std::unique_ptr<HelperClient> helper_;
    std::unique_ptr<ElevatingScsiPassThrough> scsi_;
    std::unique_ptr<os::Platform> platform_;
    std::unique_ptr<app::TK71xFwTool> window_;
};

TEST_P(HelperUpdate, TheScanFindsTheEnclosureThatNeedsTheUpdate) {
    const app::TK71xFwTool& window = OpenWindow();

    EXPECT_TRUE(window.EraseButton.shown) << window.devLable.text;
    EXPECT_THAT(ThroughTheHelper(), Contains(Not("Inquiry")));
    if (!GetParam()) {
        EXPECT_EQ(ThroughTheHelper(), user_->Refused())
            << "every command the kernel refused, and only those, went through the helper";
    } else {
        EXPECT_EQ(user_->Submitted(), 0U);
    }
    EXPECT_THAT(scsi_->PermissionDenials(), IsEmpty());
    EXPECT_THAT(scsi_->Refusals(), IsEmpty());
}

TEST_P(HelperUpdate, TheUpdateLeavesTheNewFirmwareAndTheEnclosuresSettings) {
    const std::vector<std::uint8_t> oldBlock(Flash().begin() + kConfigBlock,
                                             Flash().begin() + kConfigBlock + 256);
    app::TK71xFwTool& window = OpenWindow();
    ASSERT_TRUE(window.EraseButton.shown) << window.devLable.text;

    // As the front ends do once the user has confirmed.
    ASSERT_TRUE(platform_->Scsi().RaiseToUpdateRights());
    EXPECT_TRUE(window.EraseButtonClick());

    const std::span<const std::uint8_t> flash = Flash();
    EXPECT_TRUE(std::equal(image_.begin(), image_.begin() + 0xBFFE, flash.begin()))
        << "the code of the embedded image";
    EXPECT_TRUE(std::equal(oldBlock.begin() + 128, oldBlock.end(), flash.begin() + kConfigBlock + 128))
        << "the enclosure's own half of its configuration block";
    EXPECT_EQ(device::StoredKXT850Checksum(flash), device::ComputeKXT850Checksum(flash));
    EXPECT_TRUE(window.replugLable1.shown) << window.devLable.text;
    EXPECT_THAT(ThroughTheHelper(), Contains("WriteFlashBlock"));
    EXPECT_THAT(ThroughTheHelper(), Contains("ResetChip"));
    if (!GetParam()) {
        EXPECT_EQ(ThroughTheHelper(), user_->Refused());
    }
    EXPECT_THAT(scsi_->Refusals(), IsEmpty());
}

// The scan needs no update rights; a refused update authorisation comes before the
// run's first request, so the enclosure is left as it was.
TEST_P(HelperUpdate, ARefusedUpdateAuthorisationChangesNothing) {
    UseHelper({"/bin/sh", "-c", "exit 127"});
    const std::vector<std::uint8_t> before(Flash().begin(), Flash().end());
    app::TK71xFwTool& window = OpenWindow();
    ASSERT_TRUE(window.EraseButton.shown) << window.devLable.text;
    const std::size_t scanned = node_->Commands().size();

    const os::Result raised = platform_->Scsi().RaiseToUpdateRights();
    EXPECT_EQ(raised.Kind(), os::FailureKind::AuthorisationRefused);
    EXPECT_THAT(raised.Reason(), ::testing::StartsWith("authorisation refused: "));
    EXPECT_EQ(node_->Commands().size(), scanned) << "nothing was sent after the refusal";
    EXPECT_TRUE(std::ranges::equal(Flash(), before));
}

// The read-only helper that served the scan sends nothing that changes the flash.
TEST_P(HelperUpdate, WithoutUpdateRightsTheHelperWritesNothing) {
    app::TK71xFwTool& window = OpenWindow();
    ASSERT_TRUE(window.EraseButton.shown) << window.devLable.text;

    EXPECT_FALSE(window.EraseButtonClick());
    EXPECT_THAT(ThroughTheHelper(), Not(Contains("WriteFlashBlock")));
    EXPECT_THAT(ThroughTheHelper(), Not(Contains("ResetChip")));
    EXPECT_THAT(scsi_->Refusals(), Not(IsEmpty()));
}

INSTANTIATE_TEST_SUITE_P(User, HelperUpdate, ::testing::Values(false, true),
                         [](const auto& test) {
                             return std::string(test.param ? "MayNotOpenTheNode" : "MayOpenTheNode");
                         });

}  // namespace
}  // namespace kxt::os::linux_impl
