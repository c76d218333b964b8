/*
 * Sends raw 12-byte CDBs through the emulated bus to devices with planned faults. Each test then
 * checks the completion's fields, the bytes in the host buffer or the flash, the virtual clock,
 * whether the device is still on the bus, the change notifications, and the end of the command's
 * log line. Send opens the path exclusively for every request and turns a failed open into a
 * completion that carries only the error code. Read faults and write faults are parameter tables.
 * Further tests cover what a hang costs in time, how much a reset during the data phase programs,
 * the erase done before a reset, a device leaving and returning, unknown commands, and replies
 * shorter than a planned cut.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "emulator/CommandLog.h"
#include "emulator/SenseCodes.h"
#include "tests/support/TestPlatform.h"

// What the host sees of each planned fault kind through the pass-through, and what
// the emulated device did meanwhile. The requests are built here byte by byte, as
// the bridge decodes them, so these tests do not depend on the device layer.
namespace kxt::emulator {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Fills the host buffer before each request, so every byte the request did not write still
// compares equal to it afterwards.
constexpr std::uint8_t kUntouched = 0xEE;  // what the host's buffer held before
constexpr std::uint32_t kReadAddress = 0x0100;
constexpr std::uint32_t kWriteAddress = 0x2000;
// Timeouts are in seconds because they go into timeoutSeconds. A hang on a read therefore advances
// the clock by 20 s.
constexpr std::uint32_t kInTimeout = 20;
constexpr std::uint32_t kOutTimeout = 10;

using Cdb = std::array<std::uint8_t, 12>;

// The 24-bit address goes big-endian into bytes 3 to 5, so 0x0100 becomes 00 01 00. Aggregate
// initialisation zero-fills the rest of the array.
Cdb ReadFlashCdb(std::uint32_t address) {
    return {0xFF, 0x04, 0x10, static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// Byte 1 carries the mode. The length goes big-endian into bytes 3 and 4, so 1000 becomes 03 E8,
// and the address goes into bytes 8 to 10. The reset test below passes mode 0x01, which asks for
// an erase before the write.
Cdb WriteFlashBlockCdb(std::uint32_t address, std::size_t length, std::uint8_t mode) {
    return {0xDF, mode, 0x00, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), 0, 0, 0,
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), 0xFB};
}

// Same layout as ReadFlashCdb with a different third byte.
Cdb EraseFlashSectorCdb(std::uint32_t address) {
    return {0xFF, 0x04, 0x14, static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// Fixed command blocks with no address or length fields. Unlisted bytes are zero.
constexpr Cdb kEnableVendorMode{0xFF, 0x04, 0x4B, 0x58, 0x55};
constexpr Cdb kSwitchToInternalRom{0xFF, 0x04, 0x05};
constexpr Cdb kReadFirmwareIdentity{0xE0, 0xF4, 0xE7};

os::ScsiCompletion Send(EmulatedBus& bus, const os::DevicePath& path,
                        const os::ScsiCommand& command) {
    // A path that is not on the bus fails here, at open, and no command reaches the device.
    os::OpenResult opened = bus.Open(path, os::ShareMode::Exclusive);
    if (!opened.handle) {
        os::ScsiCompletion refused;
        refused.errorCode = opened.errorCode;
        return refused;
    }
    return opened.handle->Submit(command);
}

// Sets up a data-in request with the buffer as the destination and the 20-second timeout.
os::ScsiCompletion SendIn(EmulatedBus& bus, const os::DevicePath& path, const Cdb& cdb,
                          std::span<std::uint8_t> buffer) {
    os::ScsiCommand command;
    command.cdb = cdb;
    command.direction = os::DataDirection::In;
    command.dataIn = buffer;
    command.timeoutSeconds = kInTimeout;
    return Send(bus, path, command);
}

// The data defaults to empty for commands with no data phase.
os::ScsiCompletion SendOut(EmulatedBus& bus, const os::DevicePath& path, const Cdb& cdb,
                           std::span<const std::uint8_t> data = {}) {
    os::ScsiCommand command;
    command.cdb = cdb;
    command.direction = os::DataDirection::Out;
    command.dataOut = data;
    command.timeoutSeconds = kOutTimeout;
    return Send(bus, path, command);
}

// The end of the request's log line, after the timeout and the open mode.
std::string LogEnd(const EmulatedBus& bus) {
    const std::string line = FormatLogLine(bus.Log().back());
    const std::string mark = "s exclusive ";
    return line.substr(line.find(mark) + mark.size());
}

// Produces the text of a faults member that goes before the device JSON's closing brace. An empty
// fault adds nothing, so the device has no faults.
std::string Faults(const std::string& fault) {
    return fault.empty() ? "" : R"(, "faults": [)" + fault + "]";
}

// Byte i is i * 7 + 1 modulo 256, which gives 1, 8, 15 and so on, so neighbouring bytes differ and
// a misplaced byte shows up.
std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

struct ReadCase {
    const char* name;
    const char* fault;  // one entry of "faults", empty for none
    bool completed;
    int errorCode;
    // The buffer check below copies exactly this many flash bytes into the expected array.
    std::int32_t transferred;  // also how many bytes reached the buffer
    std::optional<os::SenseCode> sense;
    microseconds advance;  // of the virtual clock
    bool staysOnBus;
    const char* logEnd;
};

class FaultOnARead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FaultOnARead, ShowsTheHostWhatAKernelWouldReport) {
    const ReadCase& c = GetParam();
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(
        R"({"chip": "kxt850", "timing": {"commandLatencyUs": 125},
            "flash": {"regions": [{"random": 3, "length": 65536}]})" + Faults(c.fault) + "}");
    std::vector<DeviceChange> changes;
    // Records each arrival or removal the bus reports during the request.
    emulated.bus.SetChangeListener(
        [&changes](const os::DevicePath&, DeviceChange change) { changes.push_back(change); });
    const auto flash = emulated.Device(path).chip.Flash().Bytes();
    std::array<std::uint8_t, 16> buffer{};
    buffer.fill(kUntouched);

    const os::ScsiCompletion completion =
        SendIn(emulated.bus, path, ReadFlashCdb(kReadAddress), buffer);

    EXPECT_EQ(completion.completed, c.completed);
    EXPECT_EQ(completion.errorCode, c.errorCode);
    EXPECT_EQ(completion.transferred, c.transferred);
    // The status is Check Condition exactly when the case expects sense data, and Good otherwise.
    EXPECT_EQ(completion.scsiStatus,
              c.sense ? os::kScsiStatusCheckCondition : os::kScsiStatusGood);
    EXPECT_EQ(completion.sense, c.sense);
    std::array<std::uint8_t, 16> expected{};
    expected.fill(kUntouched);
    // The expected buffer holds the first transferred bytes of flash from the read address, and
    // the rest stays kUntouched. A failed read therefore leaves the whole buffer as it was.
    std::copy_n(flash.begin() + kReadAddress, c.transferred, expected.begin());
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(emulated.clock.Elapsed(), c.advance);
    // A reset or a disappearance takes the device off the disk listing and reports exactly one
    // Removal. All other faults leave it on the bus with no change reported.
    EXPECT_EQ(emulated.bus.List(os::InterfaceKind::Disk).size(), c.staysOnBus ? 1U : 0U);
    EXPECT_EQ(changes, c.staysOnBus ? std::vector<DeviceChange>{}
                                    : std::vector<DeviceChange>{DeviceChange::Removal});
    EXPECT_EQ(LogEnd(emulated.bus), c.logEnd);
}

constexpr microseconds kLatency{125};
// Sense key 5 with additional code 0x24 and qualifier 0, which the log shows as "check 5/24/00".
constexpr os::SenseCode kInvalidField{0x05, 0x24, 0x00};

// A cut longer than the 16-byte request passes all 16 bytes and logs "ok". Reset and Disappear
// both fail with ENODEV and leave the bus, but only Reset logs "reset". A hang costs the full
// timeout instead of the latency.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultOnARead,
    ::testing::Values(
        ReadCase{"None", "", true, 0, 16, std::nullopt, kLatency, true, "ok"},
        ReadCase{"Short", R"({"kind": "short", "command": "ReadFlash", "bytes": 5})", true, 0, 5,
                 std::nullopt, kLatency, true, "short 5/16"},
        ReadCase{"ShortToNothing", R"({"kind": "short", "command": "ReadFlash", "bytes": 0})",
                 true, 0, 0, std::nullopt, kLatency, true, "short 0/16"},
        ReadCase{"ShortLongerThanTheRequest",
                 R"({"kind": "short", "command": "ReadFlash", "bytes": 4096})", true, 0, 16,
                 std::nullopt, kLatency, true, "ok"},
        ReadCase{"Reject", R"({"kind": "reject", "command": "ReadFlash"})", true, 0, 0,
                 kInvalidField, kLatency, true, "check 5/24/00"},
        ReadCase{"Hang", R"({"kind": "hang", "command": "ReadFlash"})", false, ETIMEDOUT, 0,
                 std::nullopt, seconds(kInTimeout), true, "timeout"},
        ReadCase{"Reset", R"({"kind": "reset", "command": "ReadFlash"})", false, ENODEV, 0,
                 std::nullopt, kLatency, false, "reset"},
        ReadCase{"Fail", R"({"kind": "fail", "command": "ReadFlash"})", false, EIO, 0,
                 std::nullopt, kLatency, true, "failed"},
        ReadCase{"Disappear", R"({"kind": "disappear", "command": "ReadFlash"})", false, ENODEV,
                 0, std::nullopt, kLatency, false, "failed"}),
    [](const auto& test) { return std::string(test.param.name); });

struct WriteCase {
    const char* name;
    const char* fault;
    bool completed;
    int errorCode;
    std::int32_t transferred;
    std::optional<os::SenseCode> sense;
    std::size_t programmed;  // leading bytes of the data that reached the flash
    const char* logEnd;
};

class FaultOnAWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FaultOnAWrite, ProgramsOnlyWhatReachedTheChip) {
    const WriteCase& c = GetParam();
    testing::EmulatedPlatform emulated;
    // No flash contents are given, so the test expects all 64 KB to read as erased 0xFF apart from
    // what the write programmed.
    const auto path = emulated.AddDevice(R"({"chip": "kxt850")" + Faults(c.fault) + "}");
    const std::vector<std::uint8_t> data = Pattern(1000);

    const os::ScsiCompletion completion =
        SendOut(emulated.bus, path, WriteFlashBlockCdb(kWriteAddress, data.size(), 0x00), data);

    EXPECT_EQ(completion.completed, c.completed);
    EXPECT_EQ(completion.errorCode, c.errorCode);
    EXPECT_EQ(completion.transferred, c.transferred);
    EXPECT_EQ(completion.sense, c.sense);
    // The expected flash is 64 KB of 0xFF with the first programmed bytes of data at 0x2000.
    std::vector<std::uint8_t> expected(0x10000, 0xFF);
    std::copy_n(data.begin(), c.programmed, expected.begin() + kWriteAddress);
    const auto flash = emulated.Device(path).chip.Flash().Bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.end()), expected);
    EXPECT_EQ(LogEnd(emulated.bus), c.logEnd);
}

// Ignore reports all 1000 bytes as transferred yet programs nothing. Reject, Hang and Fail also
// leave the flash erased.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultOnAWrite,
    ::testing::Values(
        WriteCase{"None", "", true, 0, 1000, std::nullopt, 1000, "ok"},
        WriteCase{"Short", R"({"kind": "short", "command": "WriteFlashBlock", "bytes": 300})",
                  true, 0, 300, std::nullopt, 300, "short 300/1000"},
        WriteCase{"Reject", R"({"kind": "reject", "command": "WriteFlashBlock"})", true, 0, 0,
                  kInvalidField, 0, "check 5/24/00"},
        WriteCase{"Ignore", R"({"kind": "ignore", "command": "WriteFlashBlock"})", true, 0, 1000,
                  std::nullopt, 0, "ok"},
        WriteCase{"Hang", R"({"kind": "hang", "command": "WriteFlashBlock"})", false, ETIMEDOUT, 0,
                  std::nullopt, 0, "timeout"},
        // Half of 1000 bytes is 500: one whole page of 256.
        WriteCase{"Reset", R"({"kind": "reset", "command": "WriteFlashBlock"})", false, ENODEV, 0,
                  std::nullopt, 256, "reset"},
        WriteCase{"Fail", R"({"kind": "fail", "command": "WriteFlashBlock"})", false, EIO, 0,
                  std::nullopt, 0, "failed"}),
    [](const auto& test) { return std::string(test.param.name); });

// Both requests hang. Each advances the clock by exactly its own timeout, 7 s and then 60 s, with
// no command latency added on top.
TEST(FaultTimes, AHangCostsTheRequestsOwnTimeoutAndNothingElse) {
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(R"({"chip": "kxt850", "timing": {"commandLatencyUs": 125},
        "faults": [{"kind": "hang", "command": "ReadFlash", "occurrence": 0}]})");
    std::array<std::uint8_t, 4> buffer{};
    os::ScsiCommand command;
    const Cdb cdb = ReadFlashCdb(0);
    command.cdb = cdb;
    command.dataIn = buffer;
    // The same command object is sent twice with only the timeout changed, so any difference in
    // elapsed time comes from the timeout.
    for (const std::uint32_t timeout : {7U, 60U}) {
        command.timeoutSeconds = timeout;
        const microseconds before = emulated.clock.Elapsed();
        EXPECT_EQ(Send(emulated.bus, path, command).errorCode, ETIMEDOUT);
        EXPECT_EQ(emulated.clock.Elapsed() - before, seconds(timeout));
    }
}

struct ResetCut {
    std::size_t length;
    std::uint32_t pageSize;
    std::size_t programmed;
};

class ResetInTheDataPhase : public ::testing::TestWithParam<ResetCut> {};

// A reset during the data phase programs half the data rounded down to whole pages. For example,
// 1000 bytes with 64-byte pages gives 500, and 500 / 64 is 7 pages, or 448 bytes.
TEST_P(ResetInTheDataPhase, ProgramsTheFirstHalfInWholePages) {
    const ResetCut& c = GetParam();
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(
        R"({"chip": "kxt850", "timing": {"pageSize": )" + std::to_string(c.pageSize) +
        R"(}, "faults": [{"kind": "reset", "command": "WriteFlashBlock"}]})");
    const std::vector<std::uint8_t> data = Pattern(c.length);

    EXPECT_EQ(SendOut(emulated.bus, path, WriteFlashBlockCdb(0, data.size(), 0x00), data).errorCode,
              ENODEV);

    const auto flash = emulated.Device(path).chip.Flash().Bytes();
    std::vector<std::uint8_t> expected(c.length, 0xFF);
    std::copy_n(data.begin(), c.programmed, expected.begin());
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + c.length), expected);
}

// 4096 / 2 is 2048, already a multiple of 256. With pages of 1 nothing is rounded away. 300 / 2 is
// 150, less than one 256-byte page, so 0 bytes are programmed.
INSTANTIATE_TEST_SUITE_P(Lengths, ResetInTheDataPhase,
                         ::testing::Values(ResetCut{4096, 256, 2048}, ResetCut{1000, 256, 256},
                                           ResetCut{1000, 64, 448}, ResetCut{1000, 1, 500},
                                           ResetCut{300, 256, 0}),
                         [](const auto& test) {
                             // Names each case from its length and page size, for example
                             // "1000BytesPage64".
                             return std::to_string(test.param.length) + "BytesPage" +
                                    std::to_string(test.param.pageSize);
                         });

TEST(ResetFault, TheEraseARequestAsksForIsDoneBeforeTheResetStrikes) {
    testing::EmulatedPlatform emulated;
    // Zero-filled flash makes each erased region show as 0xFF. The 10 ms reattach delay lets the
    // second request reach the device after the first reset.
    const auto path = emulated.AddDevice(R"({"chip": "kxt850", "reattachDelayMs": 10,
        "flash": {"fill": 0},
        "faults": [{"kind": "reset", "command": "WriteFlashBlock"},
                   {"kind": "reset", "command": "EraseFlashSector"}]})");
    const std::vector<std::uint8_t> data = Pattern(1024);

    // Small-block erase (4 KB), then half the data, then the reset.
    EXPECT_EQ(SendOut(emulated.bus, path, WriteFlashBlockCdb(0x1000, data.size(), 0x01), data)
                  .errorCode,
              ENODEV);
    // Waits out the reattach delay. Otherwise the erase request would find the device still away
    // and would not be logged as an erase.
    emulated.clock.Sleep(std::chrono::milliseconds(10));
    EXPECT_EQ(SendOut(emulated.bus, path, EraseFlashSectorCdb(0x8000)).errorCode, ENODEV);

    const auto flash = emulated.Device(path).chip.Flash().Bytes();
    std::vector<std::uint8_t> expected(0x10000, 0x00);
    std::fill_n(expected.begin() + 0x1000, 0x1000, 0xFF);
    // 512 bytes is half of the 1024 sent, and it falls inside the 4 KB at 0x1000 that the mode
    // 0x01 request erased first.
    std::copy_n(data.begin(), 512, expected.begin() + 0x1000);
    std::fill_n(expected.begin() + 0x8000, 0x8000, 0xFF);  // the MXIC part's 32 KB sector
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.end()), expected);
}

// Vendor mode and the internal-ROM switch are turned on before the write so that they can be seen
// being cleared by the reset. The reattach time is the clock before the write plus the 1500 ms
// delay.
TEST(ResetFault, TheChipRestartsLeavesTheBusAndReturnsLikeAfterAReset) {
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(R"({"chip": "kxt850", "parallelFlashPart": 0,
        "reattachDelayMs": 1500, "timing": {"commandLatencyUs": 1000},
        "faults": [{"kind": "reset", "command": "WriteFlash"}]})");
    std::vector<std::pair<os::DevicePath, DeviceChange>> changes;
    emulated.bus.SetChangeListener([&changes](const os::DevicePath& changed, DeviceChange change) {
        changes.emplace_back(changed, change);
    });
    ASSERT_TRUE(SendOut(emulated.bus, path, kEnableVendorMode).completed);
    ASSERT_TRUE(SendOut(emulated.bus, path, kSwitchToInternalRom).completed);
    const auto resetAt = emulated.clock.Now();
    const std::vector<std::uint8_t> data = Pattern(16);
    const Cdb writeFlash{0xFF, 0x04, 0x11};

    EXPECT_EQ(SendOut(emulated.bus, path, writeFlash, data).errorCode, ENODEV);

    const BridgeChip& chip = emulated.Device(path).chip;
    EXPECT_FALSE(chip.VendorMode());
    EXPECT_FALSE(chip.RomMode());
    EXPECT_EQ(changes, (std::vector<std::pair<os::DevicePath, DeviceChange>>{
                           {path, DeviceChange::Removal}}));
    EXPECT_EQ(emulated.bus.NextReattachTime(), resetAt + std::chrono::milliseconds(1500));
    // While the device is away, opening its path fails with ENOENT even in shared mode.
    EXPECT_EQ(emulated.bus.Open(path, os::ShareMode::Shared).errorCode, ENOENT)
        << "the node of a device that left the bus is gone";

    // Sleeping exactly until the scheduled reattach brings the device back under the same path,
    // reports Arrival after Removal, and lets vendor mode be enabled again.
    emulated.clock.Sleep(*emulated.bus.NextReattachTime() - emulated.clock.Now());
    EXPECT_EQ(emulated.bus.List(os::InterfaceKind::Disk), std::vector<os::DevicePath>{path});
    EXPECT_EQ(changes, (std::vector<std::pair<os::DevicePath, DeviceChange>>{
                           {path, DeviceChange::Removal}, {path, DeviceChange::Arrival}}));
    EXPECT_TRUE(SendOut(emulated.bus, path, kEnableVendorMode).completed);
}

// The handle is opened before the reset. Its second request goes to a device that has left, so it
// fails with ENODEV and logs "failed" instead of "reset".
TEST(ResetFault, ARequestToTheDeviceWhileItIsAwayFailsAsGone) {
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(R"({"chip": "kxt850",
        "faults": [{"kind": "reset", "command": "EnableVendorMode"}]})");
    os::OpenResult opened = emulated.bus.Open(path, os::ShareMode::Exclusive);
    ASSERT_TRUE(opened.handle);
    os::ScsiCommand command;
    command.cdb = kEnableVendorMode;
    command.direction = os::DataDirection::Out;

    EXPECT_EQ(opened.handle->Submit(command).errorCode, ENODEV);
    const os::ScsiCompletion away = opened.handle->Submit(command);

    EXPECT_FALSE(away.completed);
    EXPECT_EQ(away.errorCode, ENODEV);
    EXPECT_EQ(LogEnd(emulated.bus), "failed");
}

// A chip set to reject unknown commands completes them with Check Condition and sense 5/20/00. It
// transfers no bytes, so the buffer stays filled with kUntouched.
TEST(UnknownCommands, ARejectingChipCompletesThemWithInvalidOperationCodeSense) {
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(R"({"chip": "foreign", "unknownCommands": "reject"})");
    std::array<std::uint8_t, 16> buffer{};
    buffer.fill(kUntouched);

    const os::ScsiCompletion completion = SendIn(emulated.bus, path, kReadFirmwareIdentity, buffer);

    EXPECT_TRUE(completion.completed);
    EXPECT_EQ(completion.errorCode, 0);
    EXPECT_EQ(completion.transferred, 0);
    EXPECT_EQ(completion.scsiStatus, os::kScsiStatusCheckCondition);
    EXPECT_EQ(completion.sense, (os::SenseCode{0x05, 0x20, 0x00}));
    std::array<std::uint8_t, 16> untouched{};
    untouched.fill(kUntouched);
    EXPECT_EQ(buffer, untouched);
    EXPECT_EQ(LogEnd(emulated.bus), "check 5/20/00");
}

// With no unknownCommands setting, the foreign chip fails the request at the transport with EIO
// and returns no sense data.
TEST(UnknownCommands, AStallingChipFailsThemAtTheTransport) {
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(R"({"chip": "foreign"})");
    std::array<std::uint8_t, 16> buffer{};

    const os::ScsiCompletion completion = SendIn(emulated.bus, path, kReadFirmwareIdentity, buffer);

    EXPECT_FALSE(completion.completed);
    EXPECT_EQ(completion.errorCode, EIO);
    EXPECT_FALSE(completion.sense);
}

// The chip makes only 12 identity bytes, so the planned cut of 14 changes nothing. Both reads
// return 12 bytes, the cut copy matches the whole one, and byte 12 keeps the kUntouched fill.
TEST(ShortFault, AChipReplyShorterThanTheCutStaysAsShortAsTheChipMadeIt) {
    testing::EmulatedPlatform emulated;
    const auto path = emulated.AddDevice(R"({"chip": "kxt850",
        "identity": {"model": "850", "length": 12},
        "faults": [{"kind": "short", "command": "ReadFirmwareIdentity", "bytes": 14,
                    "occurrence": 2}]})");
    std::array<std::uint8_t, 16> whole{};
    std::array<std::uint8_t, 16> cut{};
    cut.fill(kUntouched);

    ASSERT_EQ(SendIn(emulated.bus, path, kReadFirmwareIdentity, whole).transferred, 12);
    EXPECT_EQ(LogEnd(emulated.bus), "short 12/16");
    EXPECT_EQ(SendIn(emulated.bus, path, kReadFirmwareIdentity, cut).transferred, 12);

    EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 12, whole.begin()));
    EXPECT_EQ(cut[12], kUntouched);
}

}  // namespace
}  // namespace kxt::emulator
