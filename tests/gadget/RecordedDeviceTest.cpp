// A recording's device behind the mass-storage unit, driven with the CBWs a
// kernel's usb-storage sends for the program's SG_IO requests and for its own.
#include "gadget/RecordedDevice.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "gadget/MassStorageUnit.h"
#include "os/DeviceChangeNotices.h"
#include "os/linux/LinuxFileReader.h"
#include "tests/support/RecordedCommands.h"

namespace kxt::gadget {
namespace {

using recording::RecordedListing;
using recording::RecordedRequest;
using recording::Recording;
using recording::RequestKind;
using Block = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Both listings of /dev/sg0 and /dev/sg1 in the update recording sit under this port and differ
// only in their host and path.
constexpr const char* kPort = "/sys/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0";
// The serial is checked back verbatim as the identity's serial and written unchanged into the
// gadget's serialnumber attribute.
constexpr const char* kSerial = "sha256:888b19a43b151683";

// An interface bound to usb-storage on kPort behind the given SCSI host; path is the device node
// that the program's requests name.
os::ListedInterface Listed(const std::string& path, const std::string& host) {
    os::ListedInterface listed;
    listed.path = path;
    listed.sysfsPath = std::string(kPort) + "/" + host + "/target0:0:0/0:0:0:0";
    listed.usbVendor = "1d6b";
    listed.usbProduct = "0104";
    listed.serial = kSerial;
    listed.driver = "usb-storage";
    return listed;
}

// A listing of the given kind taken after the given number of requests, holding these interfaces.
RecordedListing Listing(std::size_t afterRequests, std::vector<os::ListedInterface> interfaces,
                        os::InterfaceKind kind = os::InterfaceKind::Disk) {
    return {kind, afterRequests, std::move(interfaces)};
}

RecordedRequest Open(const std::string& device) {
    RecordedRequest open;
    open.kind = RequestKind::Open;
    open.device = device;
    return open;
}

// A command as the program sent it and as it passed: `data` is what it sent
// (out) or received (in).
RecordedRequest Command(const std::string& device, std::string name, Block cdb,
                        os::DataDirection direction, Block data = {}) {
    return kxt::testing::RecordedCommand(device, std::move(name), std::move(cdb), direction,
                                         std::move(data));
}

// Zero-pads a block to 12 bytes, the length the program's commands are recorded and sent with; the
// kernel's own blocks stay at 6 bytes.
Block Padded(Block block) {
    block.resize(12);
    return block;
}

const Block kProgramInquiry = Padded({0x12, 0, 0, 0, 0x28});
const Block kEnableVendorMode = Padded({0xFF, 0x04, 0x4B, 0x58, 0x55});
const Block kWriteFlashBlock{0xDF, 0x02, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0xFB};
const Block kReadFirmwareIdentity = Padded({0xE0, 0xF4, 0xE7});
const Block kResetChip = Padded({0xFF, 0x04, 0x26, 0x4B, 0x58});
const Block kKernelInquiry{0x12, 0, 0, 0, 36, 0};
const Block kTestUnitReady{0x00, 0, 0, 0, 0, 0};

// Eight header bytes and 32 bytes of text make 40 in all. The program's INQUIRY asks for 0x28,
// which is 40, and gets all of it; the kernel's asks for 36 and gets the first 36.
Block InquiryData() {
    Block data{0x00, 0x80, 0x06, 0x02, 0x23, 0x00, 0x00, 0x00};
    const std::string texts = "Kavrix  USB3 SATA Bridge0100k850";
    data.insert(data.end(), texts.begin(), texts.end());
    return data;
}

// Byte 12 is the only varying byte, so the identities read before and after the reset (0x43 and
// 0x67) can be told apart.
Block IdentityData(std::uint8_t version) {
    return {0xF4, 0xE7, 0x4B, 0x58, 0x08,    0x50, 0x01, 0x02,
            0x38, 0x35, 0x30, 0x30, version, 0x01, 0,    0};
}

// An update as the guest records it: the bridge at /dev/sg0 is reset, is gone from
// two listings and comes back on its port as /dev/sg1. Among its requests, two
// that never reach a chip: a TEST UNIT READY, which the unit answers itself, and
// a read the kernel refused for want of permission.
Recording UpdateRecording() {
    Recording recording;
    // The first CD-ROM listing is empty. Eight requests in, which is through ResetChip, come two
    // listings without the disk and then one with it at /dev/sg1.
    recording.listings = {Listing(0, {Listed("/dev/sg0", "host0")}),
                          Listing(0, {}, os::InterfaceKind::Cdrom), Listing(8, {}), Listing(8, {}),
                          Listing(8, {Listed("/dev/sg1", "host1")})};
    RecordedRequest refused =
        Command("/dev/sg0", "ReadFlashBlock", {0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0xFA},
                os::DataDirection::In, Block(512));
    // The replay never expects this refused read, or the TEST UNIT READY, from the host:
    // kProgramsCommands leaves both out, and no divergence is reported.
    refused.completion = {false, EPERM, 0, os::kScsiStatusGood, std::nullopt};
    refused.dataIn.assign(512, 0);
    recording.requests = {
        Open("/dev/sg0"),
        Command("/dev/sg0", "Inquiry", kProgramInquiry, os::DataDirection::In, InquiryData()),
        Command("/dev/sg0", "", kTestUnitReady, os::DataDirection::In),
        Command("/dev/sg0", "EnableVendorMode", kEnableVendorMode, os::DataDirection::Out),
        refused,
        Command("/dev/sg0", "WriteFlashBlock", kWriteFlashBlock, os::DataDirection::Out,
                {1, 2, 3, 4}),
        Command("/dev/sg0", "ReadFirmwareIdentity", kReadFirmwareIdentity, os::DataDirection::In,
                IdentityData(0x43)),
        Command("/dev/sg0", "ResetChip", kResetChip, os::DataDirection::In),
        Open("/dev/sg1"),
        Command("/dev/sg1", "ReadFirmwareIdentity", kReadFirmwareIdentity, os::DataDirection::In,
                IdentityData(0x67)),
    };
    return recording;
}

// What the host sends: the command block and, for data-out, the bytes.
struct Sent {
    DataPhase phase = DataPhase::None;
    std::uint32_t length = 0;
    Block block;
    Block dataOut;
};

// In and NoData take the length given, while Out takes its length from the data it carries.
Sent In(Block block, std::uint32_t length) {
    return {DataPhase::In, length, std::move(block), {}};
}
Sent Out(Block block, Block data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    return {DataPhase::Out, length, std::move(block), std::move(data)};
}
Sent NoData(Block block) {
    return {DataPhase::None, 0, std::move(block), {}};
}

// The program's commands of UpdateRecording, as the bus carries them.
const std::vector<Sent> kProgramsCommands{
    In(kProgramInquiry, 40),       NoData(kEnableVendorMode), Out(kWriteFlashBlock, {1, 2, 3, 4}),
    In(kReadFirmwareIdentity, 16), NoData(kResetChip),        In(kReadFirmwareIdentity, 16)};

CswStatus StatusOf(const CommandOutcome& outcome) {
    return static_cast<CswStatus>(outcome.csw[12]);
}

class RecordedDeviceTest : public ::testing::Test {
protected:
    // The chosen device replays on the fixture clock and reports divergences into divergences_.
    // ChipBlocks::AsSent makes blocks reach it at the length the host sent, as the 6-byte block of
    // the AShorterBlock case shows in its message.
    void Serve(Recording recording, const std::string& choice = "") {
        const RecordedInterface chosen = ChooseRecordedDevice(recording, choice);
        device_ = std::make_unique<RecordedDevice>(
            std::move(recording), chosen, clock_,
            [this](const std::string& message) { divergences_.push_back(message); });
        device_->SetListener([this](DevicePresence::Change change) { changes_.push_back(change); });
        unit_ = std::make_unique<MassStorageUnit>(BlankMedium(chosen.kind), *device_,
                                                  ChipBlocks::AsSent);
    }
    CommandOutcome Send(const Sent& sent) {
        Cbw cbw;
        // Tags run from 1 and go up by one with each command sent.
        cbw.tag = ++tag_;
        cbw.phase = sent.phase;
        cbw.dataTransferLength = sent.length;
        cbw.commandBlockLength = static_cast<std::uint8_t>(sent.block.size());
        std::ranges::copy(sent.block, cbw.commandBlock.begin());
        return unit_->Handle(cbw, sent.dataOut);
    }
    void SendAll(std::span<const Sent> commands) {
        for (const Sent& sent : commands) {
            Send(sent);
        }
    }
    os::SenseCode RequestSense() {
        const CommandOutcome outcome = Send(In({0x03, 0, 0, 0, 18, 0}, 18));
        return {outcome.dataIn.at(2), outcome.dataIn.at(12), outcome.dataIn.at(13)};
    }

    // clock_ comes before device_, which is built with it.
    emulator::VirtualClock clock_;
    std::unique_ptr<RecordedDevice> device_;
    std::unique_ptr<MassStorageUnit> unit_;
    std::vector<std::string> divergences_;
    std::vector<DevicePresence::Change> changes_;
    std::uint32_t tag_ = 0;
};

// The answers are the recorded data-in, in order: the inquiry data, nothing for the two data-less
// commands and the write, then the identity from before and after the reset.
TEST_F(RecordedDeviceTest, AnswersTheProgramsCommandsInOrderWithTheRecordedBytes) {
    Serve(UpdateRecording());
    const std::vector<Block> answers{InquiryData(),      {}, {},
                                     IdentityData(0x43), {}, IdentityData(0x67)};
    for (std::size_t i = 0; i < kProgramsCommands.size(); ++i) {
        // The kernel's own commands come in between, as they do when it attaches.
        EXPECT_EQ(StatusOf(Send(NoData(kTestUnitReady))), CswStatus::Passed);
        const CommandOutcome outcome = Send(kProgramsCommands[i]);
        EXPECT_EQ(StatusOf(outcome), CswStatus::Passed) << "command " << i + 1;
        EXPECT_EQ(outcome.dataIn, answers[i]) << "command " << i + 1;
    }
    EXPECT_TRUE(divergences_.empty()) << divergences_.front();
    // Finish returns false here, after every recorded command was sent as recorded; the divergence
    // tests and the early stop see true.
    EXPECT_FALSE(device_->Finish());
}

TEST_F(RecordedDeviceTest, TheKernelsInquiryGetsTheRecordedIdentityAndKeepsTheOrder) {
    Serve(UpdateRecording());
    Block expected = InquiryData();
    expected.resize(36);
    // The kernel's inquiry gets the recorded inquiry data cut to 36 bytes, and it never takes the
    // place of the program's own Inquiry in the replay.
    EXPECT_EQ(Send(In(kKernelInquiry, 36)).dataIn, expected);
    SendAll(std::span(kProgramsCommands).first(2));
    // Where a vendor command is due, and once the recording's commands are all sent.
    EXPECT_EQ(Send(In(kKernelInquiry, 36)).dataIn, expected);
    SendAll(std::span(kProgramsCommands).subspan(2));
    const CommandOutcome last = Send(In(kKernelInquiry, 36));
    EXPECT_EQ(StatusOf(last), CswStatus::Passed);
    EXPECT_EQ(last.dataIn, expected);
    EXPECT_TRUE(divergences_.empty()) << divergences_.front();
    EXPECT_FALSE(device_->Finish());
}

TEST_F(RecordedDeviceTest, ACdRomWithoutARecordedInquiryIsAnsweredAsOne) {
    Recording recording;
    recording.listings = {Listing(0, {Listed("/dev/sg3", "host0")}, os::InterfaceKind::Cdrom)};
    recording.requests = {
        Command("/dev/sg3", "EnableVendorMode", kEnableVendorMode, os::DataDirection::Out)};
    Serve(recording);
    const CommandOutcome inquiry = Send(In(kKernelInquiry, 36));
    ASSERT_EQ(inquiry.dataIn.size(), 36U);
    EXPECT_EQ(inquiry.dataIn[0], 0x05) << "peripheral type CD-ROM";
    // The unit answers for a CD-ROM's medium: 2048-byte blocks.
    const CommandOutcome capacity = Send(In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8));
    // The last block is 0x1FF, which is 511, and the block length is 0x800, which is 2048: 512
    // blocks in all.
    EXPECT_EQ(capacity.dataIn, (Block{0, 0, 0x01, 0xFF, 0, 0, 0x08, 0}));
}

TEST_F(RecordedDeviceTest, LeavesTheBusAfterTheResetAndComesBackAfterItsTimeAway) {
    Serve(UpdateRecording());
    SendAll(std::span(kProgramsCommands).first(4));
    EXPECT_TRUE(changes_.empty());
    EXPECT_FALSE(device_->ReturnTime());
    // The reset comes at 5 s on the clock, so the return is due at 5 s plus kRecordedTimeAway.
    clock_.Advance(5s);

    Send(kProgramsCommands[4]);  // ResetChip
    EXPECT_EQ(changes_, std::vector{DevicePresence::Change::Removal});
    EXPECT_EQ(device_->ReturnTime(), 5s + kRecordedTimeAway);
    clock_.Advance(kRecordedTimeAway - 1ms);
    device_->ReturnWhenDue();
    EXPECT_EQ(changes_.size(), 1U) << "back before its time";
    clock_.Advance(1ms);
    device_->ReturnWhenDue();
    EXPECT_EQ(changes_,
              (std::vector{DevicePresence::Change::Removal, DevicePresence::Change::Arrival}));
    EXPECT_FALSE(device_->ReturnTime());

    // The identity read after the return is answered from /dev/sg1's part of the recording, and it
    // brings no new change.
    Send(kProgramsCommands[5]);
    EXPECT_EQ(changes_.size(), 2U);
    EXPECT_FALSE(device_->Finish());
}

TEST_F(RecordedDeviceTest, ARemovalNoticeAfterACommandTakesTheDeviceAway) {
    Recording recording = UpdateRecording();
    // Not the listings without the device: a notice alone.
    recording.listings.erase(recording.listings.begin() + 2, recording.listings.begin() + 4);
    recording.notices = {{4, os::kDeviceRemoveComplete}};  // after EnableVendorMode
    Serve(recording);
    // The two commands sent are the Inquiry and EnableVendorMode, which brings the replay past the
    // notice's four requests.
    SendAll(std::span(kProgramsCommands).first(2));
    EXPECT_EQ(changes_, std::vector{DevicePresence::Change::Removal});
    EXPECT_TRUE(device_->ReturnTime()) << "its commands go on: it comes back";
}

TEST_F(RecordedDeviceTest, ADeviceTheRecordingNeverShowsAgainStaysAway) {
    Recording recording = UpdateRecording();
    // Without the last listing and the requests after ResetChip, nothing shows the device again,
    // so no return is set even an hour later.
    recording.listings.pop_back();
    recording.requests.resize(8);  // up to the reset
    Serve(recording);
    SendAll(std::span(kProgramsCommands).first(5));
    EXPECT_EQ(changes_, std::vector{DevicePresence::Change::Removal});
    EXPECT_FALSE(device_->ReturnTime());
    clock_.Advance(1h);
    device_->ReturnWhenDue();
    EXPECT_EQ(changes_.size(), 1U);
}

struct DivergenceCase {
    const char* what;
    std::size_t commandsBefore;  // of kProgramsCommands, sent as recorded
    Sent sent;
    const char* message;
};

class Divergences : public RecordedDeviceTest,
                    public ::testing::WithParamInterface<DivergenceCase> {};

// The first mismatch fails with kInvalidCommand and is logged once. From then on, even the correct
// next command fails. The kernel's inquiry still passes, no presence change follows, and Finish
// reports the run diverged.
TEST_P(Divergences, AreRefusedAsUnknownCommandsFromThenOnAndLoggedOnce) {
    const DivergenceCase& c = GetParam();
    Serve(UpdateRecording());
    SendAll(std::span(kProgramsCommands).first(c.commandsBefore));
    const std::size_t changesBefore = changes_.size();

    const CommandOutcome diverged = Send(c.sent);
    EXPECT_EQ(StatusOf(diverged), CswStatus::Failed);
    EXPECT_TRUE(diverged.dataIn.empty());
    EXPECT_EQ(RequestSense(), sense::kInvalidCommand);
    ASSERT_EQ(divergences_.size(), 1U);
    EXPECT_EQ(divergences_[0], c.message);

    // Even the command the recording holds next: nothing after a divergence is
    // answered as recorded.
    if (c.commandsBefore < kProgramsCommands.size()) {
        EXPECT_EQ(StatusOf(Send(kProgramsCommands[c.commandsBefore])), CswStatus::Failed);
    }
    // But the device still attaches: the kernel's INQUIRY gets its identity.
    EXPECT_EQ(StatusOf(Send(In(kKernelInquiry, 36))), CswStatus::Passed);
    EXPECT_EQ(divergences_.size(), 1U);
    EXPECT_EQ(changes_.size(), changesBefore) << "a refused command never takes the device away";
    EXPECT_TRUE(device_->Finish());
}

// Request numbers count every recorded request from 1, including opens and the refused read. After
// one command sent, the next due is request 4, EnableVendorMode; after three, it is request 7. In
// OtherDataSent the first byte that differs is index 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Divergences,
    ::testing::Values(
        DivergenceCase{
            "AnotherCommand", 1, In(kReadFirmwareIdentity, 16),
            "replay diverged at request 4 (ReadFirmwareIdentity): command block E0 F4 "
            "E7 00 00 00 00 00 00 00 00 00, recorded FF 04 4B 58 55 00 00 00 00 00 00 00"},
        DivergenceCase{"AShorterBlock", 1, NoData({0xFF, 0x04, 0x4B, 0x58, 0x55, 0}),
                       "replay diverged at request 4 (unnamed command): command block FF 04 4B 58 "
                       "55 00, recorded FF 04 4B 58 55 00 00 00 00 00 00 00"},
        DivergenceCase{
            "DataWhereNoneWasRecorded", 1, In(kEnableVendorMode, 4),
            "replay diverged at request 4 (EnableVendorMode): direction in, recorded out"},
        DivergenceCase{"AnotherLength", 3, In(kReadFirmwareIdentity, 8),
                       "replay diverged at request 7 (ReadFirmwareIdentity): data length 8, "
                       "recorded 16"},
        DivergenceCase{"OtherDataSent", 2, Out(kWriteFlashBlock, {1, 2, 9, 4}),
                       "replay diverged at request 6 (WriteFlashBlock): data sent differs from "
                       "byte 2: 09, recorded 03"},
        DivergenceCase{"ACommandPastTheRecording", 6, In(kReadFirmwareIdentity, 16),
                       "replay diverged at request 11 (ReadFirmwareIdentity): command block E0 "
                       "F4 E7 00 00 00 00 00 00 00 00 00, past the recording's last command to "
                       "the device"}),
    [](const auto& test) { return std::string(test.param.what); });

TEST_F(RecordedDeviceTest, AHostThatStopsEarlyDivergesAtTheEnd) {
    Serve(UpdateRecording());
    // The four commands sent end at the identity read, so the next request due is 8, ResetChip,
    // and Finish reports it.
    SendAll(std::span(kProgramsCommands).first(4));
    EXPECT_TRUE(device_->Finish());
    ASSERT_EQ(divergences_.size(), 1U);
    EXPECT_EQ(divergences_[0],
              "replay diverged at request 8 (ResetChip): the run ended here; the recording goes "
              "on with the command ResetChip to /dev/sg0");
}

TEST_F(RecordedDeviceTest, ServesEveryCommandOfAKeptRecordingAsTheKernelCarriesIt) {
    // The kept recording is read in full, up to kLargestRecording bytes, and parsed; each of its
    // commands is then sent as the kernel would carry it.
    const os::FileBytes read = os::linux_impl::LinuxFileReader().Read(
        std::filesystem::path(KXT_SOURCE_DIR) / "tests/recordings/kxt850-update.json",
        recording::kLargestRecording);
    ASSERT_TRUE(read.result) << read.result.Reason();
    const Recording recording =
        recording::RecordingFromText(std::string(read.bytes.begin(), read.bytes.end()));
    Serve(recording);
    std::size_t commands = 0;
    for (const RecordedRequest& request : recording.requests) {
        if (request.kind == RequestKind::Open) {
            continue;
        }
        ++commands;
        // A direction with no length is sent with no data phase, the same way kProgramsCommands
        // sends EnableVendorMode and ResetChip, which were recorded as out and in with no bytes.
        const bool in = request.direction == os::DataDirection::In && request.length > 0;
        const bool out = request.direction == os::DataDirection::Out && request.length > 0;
        const auto length = static_cast<std::uint32_t>(request.length);
        const CommandOutcome outcome = Send(in    ? In(request.cdb, length)
                                            : out ? Out(request.cdb, request.dataOut)
                                                  : NoData(request.cdb));
        ASSERT_EQ(StatusOf(outcome), CswStatus::Passed) << request.name << ", command " << commands;
        ASSERT_EQ(outcome.dataIn, request.dataIn) << request.name << ", command " << commands;
    }
    EXPECT_GT(commands, 100U);
    EXPECT_EQ(changes_, std::vector{DevicePresence::Change::Removal}) << "once, at the reset";
    EXPECT_TRUE(divergences_.empty()) << divergences_.front();
    EXPECT_FALSE(device_->Finish());
}

// ---- which device, and its identity ----

Recording TwoDevices() {
    // A CD-ROM on a second port, first listed after nine requests, gives the recording two
    // devices, with the CD-ROM as number 2.
    Recording recording = UpdateRecording();
    os::ListedInterface cdrom = Listed("/dev/sg2", "host2");
    cdrom.sysfsPath =
        "/sys/devices/platform/dummy_hcd.1/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0";
    recording.listings.push_back(Listing(9, {cdrom}, os::InterfaceKind::Cdrom));
    return recording;
}

struct ChoiceCase {
    const char* what;
    Recording recording;
    std::string choice;
    std::string path;  // of the chosen device as first listed; empty when none fits
    os::InterfaceKind kind = os::InterfaceKind::Disk;
    std::string error;
};

// Numbers count devices from 1 in the order they are first listed. A path matches any name the
// device had, and the device is reported by its first-listed path. With no listings at all, a
// single device named only by requests is chosen.
TEST(RecordedDeviceChoice, ByPathNumberOrAsTheOnlyOne) {
    Recording emulated;
    emulated.requests = {Open("emu:kxt850"), Command("emu:kxt850", "EnableVendorMode",
                                                     kEnableVendorMode, os::DataDirection::Out)};
    constexpr auto kDisk = os::InterfaceKind::Disk;
    const ChoiceCase cases[] = {
        {"the only one", UpdateRecording(), "", "/dev/sg0", kDisk, ""},
        {"by its name after coming back", UpdateRecording(), "/dev/sg1", "/dev/sg0", kDisk, ""},
        {"by number", UpdateRecording(), "1", "/dev/sg0", kDisk, ""},
        {"a number past the devices", UpdateRecording(), "2", "", kDisk,
         "the recording has no device \"2\": give a path it lists or a number from 1 to 1"},
        {"an unknown path", UpdateRecording(), "/dev/sg7", "", kDisk,
         "the recording has no device \"/dev/sg7\": give a path it lists or a number from 1 to 1"},
        {"one of two unnamed", TwoDevices(), "", "", kDisk,
         "the recording shows 2 devices: name one with --device, a path it lists or a number "
         "from 1 to 2"},
        {"the second of two", TwoDevices(), "2", "/dev/sg2", os::InterfaceKind::Cdrom, ""},
        {"one only requests name", emulated, "", "emu:kxt850", kDisk, ""},
        {"no device at all", Recording{}, "", "", kDisk, "the recording shows no device"},
    };
    for (const ChoiceCase& c : cases) {
        try {
            const RecordedInterface chosen = ChooseRecordedDevice(c.recording, c.choice);
            EXPECT_EQ(chosen.listed.path, c.path) << c.what;
            EXPECT_EQ(chosen.kind, c.kind) << c.what;
            EXPECT_TRUE(c.error.empty()) << c.what;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error) << c.what;
        }
    }
}

TEST(RecordedDeviceIdentity, IsTheListedUsbIdentityWhenTheRecordingHasOne) {
    // The identity comes from the listing's vendor, product and serial. A path with no USB listing
    // gives none, and so does a vendor of five hex digits.
    const auto identity = UsbIdentityOf(ChooseRecordedDevice(UpdateRecording(), ""));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->vendor, "1d6b");
    EXPECT_EQ(identity->product, "0104");
    EXPECT_EQ(identity->serial, kSerial);

    RecordedInterface emulated;
    emulated.listed.path = "emu:kxt850";
    EXPECT_FALSE(UsbIdentityOf(emulated));
    RecordedInterface odd = ChooseRecordedDevice(UpdateRecording(), "");
    odd.listed.usbVendor = "1d6b0";
    EXPECT_FALSE(UsbIdentityOf(odd)) << "not a 16-bit id";
}

class UsbIdentityFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory per process id, removed first so that files left by an earlier run can't be
        // taken for attributes.
        gadget_ = std::filesystem::temp_directory_path() /
                  ("kxtfw-gadget-identity-" + std::to_string(::getpid()));
        std::filesystem::remove_all(gadget_);
        std::filesystem::create_directories(gadget_ / "strings/0x409");
    }
    void TearDown() override { std::filesystem::remove_all(gadget_); }
    // Creates each attribute as an empty file, because WriteUsbIdentity writes only into
    // attributes that already exist.
    void MakeAttributes() {
        for (const char* attribute : {"idVendor", "idProduct", "strings/0x409/serialnumber"}) {
            std::ofstream(gadget_ / attribute).flush();
        }
    }
    std::string Read(const char* attribute) const {
        std::ifstream in(gadget_ / attribute);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path gadget_;
};

TEST_F(UsbIdentityFiles, AreWrittenIntoTheGadgetsAttributes) {
    MakeAttributes();
    // The vendor and product gain a 0x prefix, and each value gets a trailing newline.
    WriteUsbIdentity(gadget_, {"1d6b", "0104", kSerial});
    EXPECT_EQ(Read("idVendor"), "0x1d6b\n");
    EXPECT_EQ(Read("idProduct"), "0x0104\n");
    EXPECT_EQ(Read("strings/0x409/serialnumber"), std::string(kSerial) + "\n");
}

TEST_F(UsbIdentityFiles, AreNeverCreatedWhereTheGadgetHasNone) {
    try {
        // With no attribute files, WriteUsbIdentity throws ENOENT and names idVendor, and the file
        // is still absent afterwards.
        WriteUsbIdentity(gadget_, {"1d6b", "0104", kSerial});
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("idVendor"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(gadget_ / "idVendor"));
}

}  // namespace
}  // namespace kxt::gadget
