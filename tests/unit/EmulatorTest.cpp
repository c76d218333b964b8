/*
 * Unit tests for the emulator: the NorFlash model on its own, and emulated chips driven through
 * the device helpers over an emulated bus. Each test builds a testing::EmulatedPlatform and adds a
 * device from a JSON personality string. It then drives the device through device:: calls on
 * emulated.platform or emulated.bus. Finally it checks the result, the bus command log, the device
 * listing, clock-driven reattachment or the chip's flash bytes directly. The last group checks
 * that a KXT850's reported version follows its flash while a KXT861's stays fixed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/PassThrough.h"
#include "device/VendorCommands.h"
#include "device/WireLayout.h"
#include "emulator/CommandLog.h"
#include "emulator/NorFlash.h"
#include "tests/support/TestPlatform.h"

namespace kxt::emulator {
namespace {

using device::DevicePath;

// Trace: a 0x4000-byte flash starts at 0x00 and the unit holding 0x1234 is erased. Programming
// 0xF0 then 0x0F at 0x1000 leaves 0xF0 & 0x0F = 0x00, and 0x3C then 0xFF leaves 0x3C. Byte 0x1002
// was never programmed, so it stays erased at 0xFF.
TEST(NorFlash, ProgrammingOnlyClearsBitsAndEraseSetsTheWholeUnit) {
    NorFlash flash(0x4000, 0x00);
    // The expectations show the unit is found by aligning down: 0x1234 erases 0x1000..0x1FFF,
    // while 0x0FFF and 0x2000 keep the 0x00 fill.
    flash.EraseUnit(0x1234, 0x1000);
    const std::array<std::uint8_t, 2> first{0xF0, 0x3C};
    const std::array<std::uint8_t, 2> second{0x0F, 0xFF};
    flash.Program(0x1000, first);
    // A second program can only clear more bits and never sets one back, so only an erase restores
    // 0xFF.
    flash.Program(0x1000, second);
    std::array<std::uint8_t, 4> read{};
    flash.Read(0x0FFF, read);
    EXPECT_EQ(read, (std::array<std::uint8_t, 4>{0x00, 0x00, 0x3C, 0xFF}));
    // Reads the last byte of the erased unit and the first byte past it.
    flash.Read(0x1FFF, std::span(read).first(2));
    EXPECT_EQ(read[0], 0xFF);
    EXPECT_EQ(read[1], 0x00) << "the erase must stop at the end of its unit";
}

// In a 0x100-byte flash, the second byte programmed at 0xFF lands at 0x100, which wraps to 0. A
// read at 0x100 wraps the same way and finds 0x34.
TEST(NorFlash, AddressesWrapAtTheEndLikeASerialFlash) {
    NorFlash flash(0x100, 0xFF);
    const std::array<std::uint8_t, 2> data{0x12, 0x34};
    flash.Program(0xFF, data);
    std::array<std::uint8_t, 1> wrapped{};
    flash.Read(0x100, wrapped);
    EXPECT_EQ(wrapped[0], 0x34);
}

// Bytes 8 to 14 are the start of the standard inquiry vendor field. The vendor-only identity read
// and vendor-mode switch must both fail on this chip.
TEST(EmulatedChip, AForeignDiskAnswersInquiryOnly) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"chip": "foreign"})");
    std::array<std::uint8_t, 40> inquiry{};
    std::array<std::uint8_t, 16> identity{};
    EXPECT_TRUE(device::Inquiry(emulated.platform, path, inquiry));
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 15), "Generic");
    EXPECT_FALSE(device::ReadFirmwareIdentity(emulated.platform, path, identity).completed);
    EXPECT_FALSE(device::EnableVendorMode(emulated.platform, path));
}

// Under "reject", an unknown command still completes, but with zero bytes moved.
TEST(EmulatedChip, ARejectingDiskCompletesUnknownCommandsWithoutData) {
    testing::EmulatedPlatform emulated;
    const DevicePath path =
        emulated.AddDevice(R"({"chip": "foreign", "unknownCommands": "reject"})");
    std::array<std::uint8_t, 16> identity{};
    // The 0xEE fill proves the device wrote nothing into the buffer.
    identity.fill(0xEE);
    const device::Exchange exchange = device::PassThroughIn(
        emulated.bus, path, device::CommandBlock{0xE0, 0xF4, 0xE7}, identity, 20);
    EXPECT_TRUE(exchange.completion.completed);
    EXPECT_EQ(exchange.completion.transferred, 0);
    EXPECT_EQ(identity[0], 0xEE);
}

// One row per request: the bytes sent, the name the sender supplies, the name the log must show,
// and whether the device answers with good status.
struct TracedNameCase {
    const char* what;
    device::CommandBlock block;
    const char* sentName;    // empty: the sender names nothing
    const char* tracedName;  // what the command log calls the request
    bool accepted;           // by the device, which judges the bytes alone
};

class TheTracedName : public ::testing::TestWithParam<TracedNameCase> {};

// The logged name comes from the sender when it gives one, is decoded from the bytes when it does
// not, and is "Unknown" when neither works. Acceptance depends on the bytes only, so a host-side
// name never makes the chip accept a command.
TEST_P(TheTracedName, IsTheCommandsOwnWhileTheDeviceActsOnTheBytes) {
    testing::EmulatedPlatform emulated;
    const DevicePath path =
        emulated.AddDevice(R"({"chip": "kxt850", "unknownCommands": "reject"})");
    std::array<std::uint8_t, 16> reply{};
    const device::Exchange exchange =
        device::PassThroughIn(emulated.bus, path, GetParam().block, reply, 20, GetParam().sentName);

    ASSERT_TRUE(exchange.completion.completed);
    // A rejected command still completes, so acceptance is judged by the SCSI status alone.
    EXPECT_EQ(exchange.completion.scsiStatus == os::kScsiStatusGood, GetParam().accepted);
    const CommandLog log = emulated.bus.Log();
    ASSERT_EQ(log.size(), 1U);
    const LoggedCommand& logged = log.front();
    EXPECT_EQ(logged.name, GetParam().tracedName);
    const std::string line = FormatLogLine(logged);
    // The formatted line must carry the direction and name as separate words, e.g. " IN Unknown ".
    EXPECT_NE(line.find(std::string(" IN ") + GetParam().tracedName + " "), std::string::npos) << line;
}

// Four rows cross the two axes: named or unnamed, and known or unknown to the chip.
INSTANTIATE_TEST_SUITE_P(
    Requests, TheTracedName,
    ::testing::Values(
        TracedNameCase{"Named", device::wire::kReadFirmwareIdentity.fixed, "ReadFirmwareIdentity",
                       "ReadFirmwareIdentity", true},
        // A command the host knows and this emulated chip does not.
        TracedNameCase{"NamedButUnknownToTheChip", device::CommandBlock{0xFF, 0x04, 0x7E},
                       "NewVendorCommand", "NewVendorCommand", false},
        TracedNameCase{"UnnamedIsDecoded", device::wire::kReadFirmwareIdentity.fixed, "",
                       "ReadFirmwareIdentity", true},
        TracedNameCase{"UnnamedAndUnknown", device::CommandBlock{0xFF, 0x04, 0x7E}, "", "Unknown",
                       false}),
    [](const auto& test) { return std::string(test.param.what); });

// A personality "length" of 12 shortens the identity record. The reply reports 12 bytes arrived,
// and the model text still starts at byte 8.
TEST(EmulatedChip, AShortIdentityRecordReportsItsLength) {
    testing::EmulatedPlatform emulated;
    const DevicePath path =
        emulated.AddDevice(R"({"chip": "kxt850", "identity": {"model": "850", "length": 12}})");
    std::array<std::uint8_t, 16> identity{};
    const device::Reply reply = device::ReadFirmwareIdentity(emulated.platform, path, identity);
    ASSERT_TRUE(reply.result);
    EXPECT_EQ(reply.arrived, 12U);
    EXPECT_EQ(identity[8], '8');
}

// Inquiry passes even without raw I/O and records no denial. The vendor-mode request fails, and
// the bus records exactly one denial for this path.
TEST(EmulatedChip, WithoutRawIoOnlyInquiryPassesAndTheDenialIsReported) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"chip": "kxt850", "rawIoDenied": true})");
    std::array<std::uint8_t, 40> inquiry{};
    EXPECT_TRUE(device::Inquiry(emulated.platform, path, inquiry));
    EXPECT_TRUE(emulated.bus.PermissionDenials().empty());
    EXPECT_FALSE(device::EnableVendorMode(emulated.platform, path));
    EXPECT_EQ(emulated.bus.PermissionDenials(), std::vector<DevicePath>{path});
}

// An open error keeps the device in the listing. Every request fails before any command is sent,
// so the denial is recorded but the log stays empty.
TEST(EmulatedChip, AnUnopenableDeviceIsListedButRefusesEveryRequest) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"chip": "kxt850", "openError": "permission"})");
    EXPECT_EQ(emulated.bus.List(os::InterfaceKind::Disk), std::vector<DevicePath>{path});
    std::array<std::uint8_t, 40> inquiry{};
    EXPECT_FALSE(device::Inquiry(emulated.platform, path, inquiry));
    EXPECT_EQ(emulated.bus.PermissionDenials(), std::vector<DevicePath>{path});
    EXPECT_TRUE(emulated.bus.Log().empty()) << "nothing reaches a device that cannot be opened";
}

// A reset removes the device from the bus at once and schedules its return "reattachDelayMs" later
// on the emulated clock. The device reappears at exactly 1500 ms, not 1499, with vendor mode
// cleared. The listener sees Removal then Arrival for the same path.
TEST(EmulatedChip, AResetDeviceLeavesTheBusAndReturnsAfterItsDelay) {
    testing::EmulatedPlatform emulated;
    const DevicePath path =
        emulated.AddDevice(R"({"chip": "kxt850", "interface": "cdrom", "reattachDelayMs": 1500})");
    std::vector<std::pair<DevicePath, DeviceChange>> changes;
    emulated.bus.SetChangeListener(
        [&changes](const DevicePath& changed, DeviceChange change) { changes.emplace_back(changed, change); });
    ASSERT_TRUE(device::EnableVendorMode(emulated.platform, path));
    ASSERT_TRUE(emulated.Device(path).chip.VendorMode());

    ASSERT_TRUE(device::ResetChip(emulated.platform, path));
    EXPECT_TRUE(emulated.bus.List(os::InterfaceKind::Cdrom).empty());
    EXPECT_FALSE(device::EnableVendorMode(emulated.platform, path));
    EXPECT_EQ(emulated.bus.NextReattachTime(), std::chrono::milliseconds(1500));

    // Sleep advances the emulated clock, which is what drives the pending reattach.
    emulated.clock.Sleep(std::chrono::milliseconds(1499));
    EXPECT_TRUE(emulated.bus.List(os::InterfaceKind::Cdrom).empty());
    emulated.clock.Sleep(std::chrono::milliseconds(1));
    EXPECT_EQ(emulated.bus.List(os::InterfaceKind::Cdrom), std::vector<DevicePath>{path});
    EXPECT_FALSE(emulated.Device(path).chip.VendorMode()) << "a restart clears vendor mode";
    EXPECT_EQ(changes, (std::vector<std::pair<DevicePath, DeviceChange>>{
                           {path, DeviceChange::Removal}, {path, DeviceChange::Arrival}}));
}

// Occurrences count ReadFlash calls on this device. Call 1 passes and call 2 fails, because that
// fault names no kind. Call 3 corrupts byte 1, and call 4 makes the device vanish for good.
TEST(EmulatedChip, PlannedFaultsHitTheirOccurrence) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"chip": "kxt850",
        "flash": {"fill": "0x5A"},
        "faults": [{"command": "ReadFlash", "occurrence": 2},
                   {"kind": "corrupt-read", "command": "ReadFlash", "occurrence": 3, "offset": 1},
                   {"kind": "disappear", "command": "ReadFlash", "occurrence": 4}]})");
    std::array<std::uint8_t, 4> data{};
    EXPECT_TRUE(device::ReadFlash(emulated.platform, path, 0, data));
    EXPECT_FALSE(device::ReadFlash(emulated.platform, path, 0, data));
    EXPECT_TRUE(device::ReadFlash(emulated.platform, path, 0, data));
    // The corrupt-read fault turned 0x5A at offset 1 into 0xA5; the other bytes keep the 0x5A
    // fill.
    EXPECT_EQ(data, (std::array<std::uint8_t, 4>{0x5A, 0xA5, 0x5A, 0x5A}));
    EXPECT_FALSE(device::ReadFlash(emulated.platform, path, 0, data));
    EXPECT_TRUE(emulated.bus.List(os::InterfaceKind::Disk).empty());
    emulated.clock.Sleep(std::chrono::hours(1));
    EXPECT_TRUE(emulated.bus.List(os::InterfaceKind::Disk).empty()) << "a vanished device stays away";
}

// partOfChip is the parallel-flash part set in the personality, and typeSent is the flash type the
// host passes. switched says whether SwitchToInternalRom runs first.
struct RomCase {
    const char* name;
    int partOfChip;
    device::ParallelFlashType typeSent;
    bool switched;
    bool expectErased;
    bool expectProgrammed;
};

class InternalRom : public ::testing::TestWithParam<RomCase> {};

// Erase and program take effect only after the switch, and only when the sent type's cycles match
// the part. Parts 0 and 2 both accept type 0, part 1 needs type 1, and type 7 matches none. Call
// results are discarded because only the flash bytes are judged.
TEST_P(InternalRom, ErasesAndProgramsOnlyWithThePartsOwnCycles) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(
        R"({"chip": "none", "needsRomSwitch": true, "flash": {"fill": "0x0F"}, "parallelFlashPart": )" +
        std::to_string(GetParam().partOfChip) + "}");
    auto& p = emulated.platform;
    if (GetParam().switched) {
        ASSERT_TRUE(device::SwitchToInternalRom(p, path));
    }
    static_cast<void>(device::LoadRomEraseSequence(p, path, GetParam().typeSent));
    static_cast<void>(device::StartRomErase(p, path));
    std::array<std::uint8_t, 2> after{};
    static_cast<void>(device::ReadRom(p, path, 0x8000, after));
    const std::array<std::uint8_t, 2> image{0x12, 0x34};
    static_cast<void>(device::ProgramRom(p, path, image, GetParam().typeSent));
    std::array<std::uint8_t, 2> programmed{};
    static_cast<void>(device::ReadRom(p, path, 0, programmed));

    const auto& flash = emulated.Device(path).chip.Flash().Bytes();
    // An erase sets 0xFF at 0x8000. Otherwise the 0x0F fill remains there.
    EXPECT_EQ(flash[0x8000], GetParam().expectErased ? 0xFF : 0x0F);
    const std::uint8_t base = GetParam().expectErased ? 0xFF : 0x0F;
    // Programming ANDs into whatever is there: 0x12 & 0xFF = 0x12 after an erase. Without
    // programming, byte 0 keeps its base value.
    EXPECT_EQ(flash[0], GetParam().expectProgrammed ? (0x12 & base) : base);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, InternalRom,
    ::testing::Values(RomCase{"AtmelCycles", 0, 0, true, true, true},
                      RomCase{"SstSharesAtmelCycles", 2, 0, true, true, true},
                      RomCase{"PmcCycles", 1, 1, true, true, true},
                      RomCase{"AtmelCyclesOnPmcPart", 1, 0, true, false, false},
                      RomCase{"ZeroCyclesForUnknownType", 0, 7, true, false, false},
                      RomCase{"NothingBeforeTheSwitch", 0, 0, false, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

// SaveFlashes writes each device's flash to "<id>.bin" in the directory. WriteLog writes one line
// per command: time, "emu:" plus id, direction, name, the twelve command bytes, length, timeout,
// the exclusive flag and the outcome.
TEST(EmulatedBus, WritesItsCommandLogAndSavesEachFlash) {
    testing::EmulatedPlatform emulated;
    const DevicePath path = emulated.AddDevice(R"({"id": "kxt", "chip": "kxt850",
        "flash": {"size": 16, "fill": "0xAB"}})");
    ASSERT_TRUE(device::EnableVendorMode(emulated.platform, path));
    const auto directory = std::filesystem::temp_directory_path() / "kxtfw-emulator-test";
    // Clears anything left from an earlier run, so the saved file must come from this call.
    std::filesystem::remove_all(directory);
    ASSERT_TRUE(emulated.bus.SaveFlashes(directory));
    ASSERT_TRUE(emulated.bus.WriteLog(directory / "trace.log"));

    std::ifstream saved(directory / "kxt.bin", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(saved), {}};
    EXPECT_EQ(bytes, std::vector<char>(16, static_cast<char>(0xAB)));
    std::ifstream trace(directory / "trace.log");
    std::string line;
    std::getline(trace, line);
    // The only command sent is the vendor-mode request, so it is the first log line.
    EXPECT_EQ(line,
              "0ms emu:kxt OUT EnableVendorMode FF 04 4B 58 55 00 00 00 00 00 00 00 len=0 "
              "timeout=10s exclusive ok");
    std::filesystem::remove_all(directory);
    // A directory that does not exist makes WriteLog report failure rather than throw.
    EXPECT_FALSE(emulated.bus.WriteLog("/nonexistent-dir/trace.log"));
}

}  // namespace
}  // namespace kxt::emulator

namespace kxt::emulator {
namespace {

// The long version (identity bytes 12 to 14) an emulated device reports now.
std::array<std::uint8_t, 3> ReportedLongVersion(testing::EmulatedPlatform& emulated,
                                                const os::DevicePath& path) {
    // The identity read must complete; a failure is recorded, and the zero-filled bytes are
    // returned anyway.
    std::array<std::uint8_t, 16> identity{};
    EXPECT_TRUE(device::ReadFirmwareIdentity(emulated.platform, path, identity).completed);
    return {identity[12], identity[13], identity[14]};
}

// A KXT850 reports the three bytes stored at flash offset 0xBFF8. A device given no regions, and
// one whose stamp is 00 00 00, both fall back to the preset 67, 1, 0.
TEST(EmulatedKXT850, ReportsTheVersionItsFlashCarriesAndItsPresetsWhereNone) {
    testing::EmulatedPlatform emulated;
    const os::DevicePath stamped = emulated.AddDevice(
        R"({"id": "old", "chip": "kxt850", "flash": {"regions": [{"offset": "0xBFF8", "hex": "42 03 07"}]}})");
    const os::DevicePath erased = emulated.AddDevice(R"({"id": "erased", "chip": "kxt850"})");
    const os::DevicePath zeroed = emulated.AddDevice(
        R"({"id": "zero", "chip": "kxt850", "flash": {"regions": [{"offset": "0xBFF8", "hex": "00 00 00"}]}})");
    EXPECT_EQ(ReportedLongVersion(emulated, stamped), (std::array<std::uint8_t, 3>{0x42, 0x03, 0x07}));
    EXPECT_EQ(ReportedLongVersion(emulated, erased), (std::array<std::uint8_t, 3>{67, 1, 0}));
    EXPECT_EQ(ReportedLongVersion(emulated, zeroed), (std::array<std::uint8_t, 3>{67, 1, 0}));
}

TEST(EmulatedKXT850, ANewImageInItsFlashChangesTheVersionItReports) {
    testing::EmulatedPlatform emulated;
    const os::DevicePath path = emulated.AddDevice(
        R"({"id": "old", "chip": "kxt850", "flash": {"regions": [{"offset": "0xBFF8", "hex": "42 03 00"}]}})");
    NorFlash& flash = emulated.Device(path).chip.Flash();
    // Erasing 0xB000..0xBFFF clears the stamp at 0xBFF8 before the new bytes are programmed.
    flash.EraseUnit(0xB000, 0x1000);
    const std::array<std::uint8_t, 3> newer{0x44, 0x00, 0x01};
    flash.Program(0xBFF8, newer);
    // The identity is read from flash on each request, so the new stamp shows without a restart.
    EXPECT_EQ(ReportedLongVersion(emulated, path), newer);
    flash.EraseUnit(0xB000, 0x1000);
    EXPECT_EQ(ReportedLongVersion(emulated, path), (std::array<std::uint8_t, 3>{67, 1, 0}))
        << "an image that carries no version reports the preset's";
}

// A KXT861 ignores the stamp in its flash and always reports its preset 18, 2, 0.
TEST(EmulatedKXT861, KeepsItsIdentityWhateverItsFlashHolds) {
    testing::EmulatedPlatform emulated;
    const os::DevicePath path = emulated.AddDevice(
        R"({"id": "k861", "chip": "kxt861", "flash": {"regions": [{"offset": "0xBFF8", "hex": "42 03 00"}]}})");
    EXPECT_EQ(ReportedLongVersion(emulated, path), (std::array<std::uint8_t, 3>{18, 2, 0}));
}

}  // namespace
}  // namespace kxt::emulator
