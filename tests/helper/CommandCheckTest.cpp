/*
 * Checks CheckCommand, which judges a pass-through Request (node, command block, direction, data
 * length and timeout) and returns a CommandVerdict that names the allowed command or carries a
 * refusal, together with a granted timeout. Table rows feed hand-written hex blocks through it.
 * Another case calls every device-layer function on an emulated platform and replays the bus log
 * through the check, which must give back the emulator's names and timeouts. The rights cases
 * compare Rights::ReadOnly with Rights::Update: every request that scans send on emulated bridges
 * must pass read-only, and blocks built from the wire layouts pass read-only only when a scan sent
 * that exact command, address, length and parameter.
 */
#include "helper/CommandCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "device/SerialFlashProbe.h"
#include "device/VendorCommands.h"
#include "app/BridgeFacts.h"
#include "app/services/ScanService.h"
#include "device/Comeback.h"
#include "device/FirmwareIdentity.h"
#include "device/WireLayout.h"
#include "emulator/ChipPresets.h"
#include "emulator/CommandLog.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WindowFixture.h"

namespace kxt::helper {
namespace {

using ::testing::HasSubstr;
using os::DataDirection;
using os::linux_impl::helper_protocol::Request;

// Parses whitespace-separated hex tokens into bytes. The cast keeps only the low eight bits, so a
// token "1FF" yields 0xFF. Reading stops quietly at the first token that is not hex, so the block
// simply ends there.
std::vector<std::uint8_t> Hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Builds a request on a fixed node. For In only dataInLength is set and dataOut stays empty. For
// Out the data is dataLength bytes of 0x5A and dataInLength keeps its default. The timeout is 10
// seconds unless given.
Request RequestOf(const std::string& block, DataDirection direction, std::uint32_t dataLength,
                  std::uint32_t timeoutSeconds = 10) {
    Request request;
    request.node = "/dev/sg1";
    request.commandBlock = Hex(block);
    request.direction = direction;
    // The direction decides which of the two data fields carries the length; the rows that send a
    // read as a write, and the reverse, depend on this.
    if (direction == DataDirection::In) {
        request.dataInLength = dataLength;
    } else {
        request.dataOut.assign(dataLength, 0x5A);
    }
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

// One row of the block table. `allowed` decides how `expected` is read: as the exact command name
// the verdict must report, or as a substring of the refusal.
struct CommandCase {
    const char* name;
    const char* block;
    DataDirection direction;
    std::uint32_t dataLength;
    const char* expected;  // the command allowed, or a piece of the refusal
    bool allowed;
};

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

// Allowed rows must match the command name exactly, and on failure the refusal is printed to show
// why. Refused rows check only a substring, so the surrounding wording of a refusal may change
// without breaking them.
TEST_P(CommandTable, AllowsOnlyTheBridgesCommandsAsTheyAreSent) {
    const CommandCase& c = GetParam();
    const CommandVerdict verdict = CheckCommand(RequestOf(c.block, c.direction, c.dataLength));
    if (c.allowed) {
        EXPECT_TRUE(verdict.Allowed()) << verdict.refusal;
        EXPECT_EQ(verdict.command, c.expected);
    } else {
        EXPECT_FALSE(verdict.Allowed());
        EXPECT_THAT(verdict.refusal, HasSubstr(c.expected));
    }
}

// Short aliases so that each table row fits on one line.
constexpr auto In = DataDirection::In;
constexpr auto Out = DataDirection::Out;

// Each row's name becomes the test suffix, so names must be unique identifiers. Every allowed
// block is 12 bytes; 6- and 16-byte blocks are refused, and the refusal quotes the size. Some rows
// differ in a single value. The ReadFlashBlock block is allowed with 256 bytes but refused with
// 512, and that refusal quotes the 256 the block carries. It is also refused when only its last
// byte changes from FA to 00. The one-byte xdata block passes with a 2-byte transfer but is
// refused with 3.
INSTANTIATE_TEST_SUITE_P(
    Blocks, CommandTable,
    ::testing::Values(
        // Allowed: the fields carry any value; the variable bytes one of theirs.
        CommandCase{"ReadFlashBlock", "DF 10 00 01 00 00 00 00 00 C0 00 FA", In, 256, "ReadFlashBlock", true},
        CommandCase{"WriteFlashBlockWithModeBits", "DF 82 00 10 00 00 00 00 00 10 00 FB", Out, 4096, "WriteFlashBlock", true},
        CommandCase{"OneByteXdataReadGoesOutAsTwo", "DF 10 00 00 01 00 12 34 00 00 00 FD", In, 2, "ReadXdata", true},
        CommandCase{"Inquiry", "12 00 00 00 24 00 00 00 00 00 00 00", In, 36, "Inquiry", true},
        CommandCase{"SpiSignatureWithFlag", "FF 04 15 03 AB 03 00 00 00 00 00 00", In, 3, "ReadSpiSignature", true},
        CommandCase{"SpiSignatureWithoutFlag", "FF 04 15 03 9F 00 00 00 00 00 00 00", In, 3, "ReadSpiSignature", true},
        CommandCase{"ProgramRomWithPmcCycles", "FF 04 02 55 05 AA 02 55 05 AA 55 A0", Out, 0x10000, "ProgramRom", true},
        CommandCase{"ProgramRomWithoutCycles", "FF 04 02 00 00 00 00 00 00 00 00 00", Out, 256, "ProgramRom", true},
        CommandCase{"WholeFlashBackupRead", "FF 04 10 00 00 00 00 00 00 00 00 00", In, 0x100000, "ReadFlash", true},
        CommandCase{"ChipErase", "FF 04 13 00 00 00 00 00 00 00 00 00", Out, 0, "EraseFlashChip", true},
        CommandCase{"ResetWithoutData", "FF 04 26 4B 58 00 00 00 00 00 00 00", In, 0, "ResetChip", true},
        // Refused: not one of the bridge's blocks.
        CommandCase{"ForeignOpcode", "28 00 00 00 00 00 00 00 01 00 00 00", In, 512, "opcode 28 is not", false},
        CommandCase{"ForeignWrite", "2A 00 00 00 00 00 00 00 01 00 00 00", Out, 512, "opcode 2A is not", false},
        CommandCase{"UnknownDfSelector", "DF 10 00 01 00 00 00 00 00 C0 00 00", In, 256, "command block DF 10 00 01", false},
        CommandCase{"UnknownFf04Command", "FF 04 99 00 00 00 00 00 00 00 00 00", Out, 0, "is not one of the bridge's", false},
        CommandCase{"VendorModeWithWrongKey", "FF 04 4B 58 56 00 00 00 00 00 00 00", Out, 0, "is not one of the bridge's", false},
        CommandCase{"ByteOutsideEveryField", "FF 04 10 00 00 00 01 00 00 00 00 00", In, 256, "is not one of the bridge's", false},
        CommandCase{"WriteModeBitOutsideTheMask", "DF 08 00 10 00 00 00 00 00 10 00 FB", Out, 4096, "is not one of the bridge's", false},
        CommandCase{"SpiSignatureWithOtherFlag", "FF 04 15 03 AB 04 00 00 00 00 00 00", In, 3, "is not one of the bridge's", false},
        CommandCase{"ProgramRomWithForeignCycles", "FF 04 02 55 05 AA 02 55 05 AA 55 A1", Out, 256, "is not one of the bridge's", false},
        CommandCase{"ShortBlock", "12 00 00 00 24 00", In, 36, "a command block of 6 bytes", false},
        CommandCase{"LongBlock", "DF 10 00 01 00 00 00 00 00 C0 00 FA 00 00 00 00", In, 256, "a command block of 16 bytes", false},
        // Refused: a bridge command sent the wrong way or with a data phase that does not fit.
        CommandCase{"ReadSentAsWrite", "DF 10 00 01 00 00 00 00 00 C0 00 FA", Out, 256, "ReadFlashBlock reads from the device", false},
        CommandCase{"WriteSentAsRead", "FF 04 11 00 10 00 00 00 00 00 00 00", In, 4096, "WriteFlash writes to the device", false},
        CommandCase{"StatusReadTooLong", "FF 04 12 00 00 00 00 00 00 00 00 00", In, 512, "ReadFlashStatus moves 2 bytes, the request 512", false},
        CommandCase{"DataOnACommandWithoutData", "FF 04 4B 58 55 00 00 00 00 00 00 00", Out, 4, "EnableVendorMode moves 0 bytes", false},
        CommandCase{"ReadBeyondTheBackupSize", "FF 04 10 00 00 00 00 00 00 00 00 00", In, 0x100001, "moves from 1 to 1048576 bytes", false},
        CommandCase{"LengthFieldDisagrees", "DF 10 00 01 00 00 00 00 00 C0 00 FA", In, 512, "block says 256 bytes, the request moves 512", false},
        CommandCase{"OneByteFieldThreeByteTransfer", "DF 10 00 00 01 00 12 34 00 00 00 FD", In, 3, "block says 1 byte", false}),
    [](const auto& test) { return std::string(test.param.name); });

// The granted timeout is the requested one capped at the command's own limit, and a request of 0
// gets the full limit. Traced for chip erase, whose limit is 100: a request of 3600 gets 100, 0
// gets 100, and 5 stays 5.
TEST(CommandCheck, NeverGrantsMoreTimeThanTheCommandsOwn) {
    const std::string chipErase = "FF 04 13 00 00 00 00 00 00 00 00 00";
    EXPECT_EQ(CheckCommand(RequestOf(chipErase, Out, 0, 100)).timeoutSeconds, 100U);
    EXPECT_EQ(CheckCommand(RequestOf(chipErase, Out, 0, 3600)).timeoutSeconds, 100U);
    // Zero is not passed on as zero: it is replaced by the command's full 100 seconds.
    EXPECT_EQ(CheckCommand(RequestOf(chipErase, Out, 0, 0)).timeoutSeconds, 100U);
    EXPECT_EQ(CheckCommand(RequestOf(chipErase, Out, 0, 5)).timeoutSeconds, 5U);
    const std::string sectorErase = "FF 04 14 01 00 00 00 00 00 00 00 00";
    // Sector erase has its own, smaller limit of 10, so a request of 100 is cut down to 10 rather
    // than to chip erase's 100.
    EXPECT_EQ(CheckCommand(RequestOf(sectorErase, Out, 0, 100)).timeoutSeconds, 10U);
}

// Whatever the device layer sends must pass, named as the emulator names it: a
// change to a command block that the table misses would otherwise only show as
// refusals on real hardware.
TEST(CommandCheck, AllowsEveryBlockTheDeviceLayerSends) {
    // One emulated kxt850 bridge; every call below goes through its bus, whose log is replayed
    // afterwards.
    testing::EmulatedPlatform emulated;
    const os::DevicePath path = emulated.AddDevice(R"({"chip": "kxt850"})");
    os::Platform& p = emulated.platform;
    // The calls take sub-spans of this 256-byte buffer. `backup` is 0x100000 = 1048576 bytes, the
    // upper bound that the ReadFlash row quotes in its refusal.
    std::vector<std::uint8_t> buffer(256);
    std::vector<std::uint8_t> backup(0x100000);
    std::array<std::uint8_t, 2> two{};
    std::array<std::uint8_t, 3> three{};
    std::array<std::uint8_t, 4> four{};
    std::uint8_t status = 0;
    // 4096 bytes to write. The second WriteFlashBlock call sends only one byte of it, with mode
    // bits 0x00 instead of 0xFF.
    const std::vector<std::uint8_t> data(4096, 0xA5);

    (void)device::Inquiry(p, path, std::span(buffer).first(36));
    (void)device::Inquiry(p, path, std::span(buffer).first(1));
    (void)device::ReadFirmwareIdentity(p, path, std::span(buffer).first(16));
    (void)device::ReadLegacyChipId(p, path, two);
    (void)device::ReadChipInfo(p, path, std::span(buffer).first(8));
    (void)device::ReadXdata(p, path, 0x1234, std::span(buffer).first(1));
    (void)device::ReadXdata(p, path, 0x1234, buffer);
    (void)device::EnableVendorMode(p, path);
    (void)device::ReadFlashBlock(p, path, 0xC000, buffer);
    (void)device::WriteFlashBlock(p, path, 0x1000, data, 0xFF);
    (void)device::WriteFlashBlock(p, path, 0x1000, std::span(data).first(1), 0x00);
    (void)device::PrepareUpdate(p, path);
    (void)device::ReadFlash(p, path, 0, backup);
    (void)device::WriteFlash(p, path, 0x2000, data);
    (void)device::ReadFlashStatus(p, path, status);
    (void)device::EraseFlashSector(p, path, 0x10000);
    (void)device::EraseFlashChip(p, path);
    (void)device::SendSpiOpcode(p, path, 0x06);
    (void)device::ReadSpiResponse(p, path, std::span(buffer).first(4));
    (void)device::ReadSpiSignature(p, path, three, 0xAB, true);
    (void)device::ReadSpiSignature(p, path, three, 0x9F, false);
    (void)device::ReadFlashType(p, path, four);
    (void)device::SwitchToInternalRom(p, path);
    (void)device::IsRomBusy(p, path);
    (void)device::StartRomErase(p, path);
    // Each flash type loads its erase sequence and programs the ROM, so every type's variant of
    // those blocks reaches the log and is checked.
    for (device::ParallelFlashType type : {0, 1, 2, 7}) {
        (void)device::LoadRomEraseSequence(p, path, type);
        (void)device::ProgramRom(p, path, data, type);
    }
    (void)device::ReadRom(p, path, 0x100, buffer);
    (void)device::DisableVendorMode(p, path);
    (void)device::ResetChip(p, path);

    // Collects the distinct names the emulator logged, so that a call which logs nothing shows up
    // in the count below.
    std::set<std::string> seen;
    for (const emulator::LoggedCommand& logged : emulated.bus.Log()) {
        Request request;
        request.node = logged.path;
        // Only the first cdbLength bytes of logged.cdb form the block, so the checked block has
        // the logged length.
        request.commandBlock.assign(logged.cdb.begin(), logged.cdb.begin() + logged.cdbLength);
        request.direction = logged.direction;
        if (logged.direction == DataDirection::In) {
            request.dataInLength = logged.length;
        } else {
            // Only the length of the outgoing data is reproduced from the log; its bytes are
            // zeros.
            request.dataOut.assign(logged.length, 0);
        }
        // The logged timeout goes in unchanged and must come back unchanged below, so each timeout
        // the device layer uses must already lie within its command's limit.
        request.timeoutSeconds = logged.timeoutSeconds;
        const CommandVerdict verdict = CheckCommand(request);
        EXPECT_TRUE(verdict.Allowed()) << emulator::FormatLogLine(logged) << ": " << verdict.refusal;
        // The check and the emulator must give the same block the same name.
        EXPECT_EQ(verdict.command, logged.name) << emulator::FormatLogLine(logged);
        EXPECT_EQ(verdict.timeoutSeconds, logged.timeoutSeconds) << emulator::FormatLogLine(logged);
        seen.insert(logged.name);
    }
    // 26 is the number of distinct device functions called above, so any of them that logs
    // nothing, or logs under a name already seen, fails this line.
    EXPECT_EQ(seen.size(), 26U) << "every command of the set was sent once at least";
}

// One row of the rights table. An empty readOnlyRefusal means the read-only check must allow the
// request; otherwise it is a piece of the expected refusal.
struct RightsCase {
    const char* name;
    const char* block;
    DataDirection direction;
    std::uint32_t dataLength;
    const char* readOnlyRefusal;  // a piece of the read-only helper's refusal; empty: allowed
};

class ReadOnlyRights : public ::testing::TestWithParam<RightsCase> {};

// The read-only helper sends what a scan sends; the update helper everything.
TEST_P(ReadOnlyRights, SendsOnlyWhatAScanSends) {
    const RightsCase& c = GetParam();
    const Request request = RequestOf(c.block, c.direction, c.dataLength);
    // Every row must pass with update rights, so each row exercises only what the read-only rights
    // take away.
    EXPECT_TRUE(CheckCommand(request, Rights::Update).Allowed());
    const CommandVerdict verdict = CheckCommand(request, Rights::ReadOnly);
    // A row whose first readOnlyRefusal character is the terminator expects the read-only verdict
    // to allow.
    EXPECT_EQ(verdict.Allowed(), *c.readOnlyRefusal == '\0') << verdict.refusal;
    if (!verdict.Allowed()) {
        EXPECT_THAT(verdict.refusal, HasSubstr(c.readOnlyRefusal));
        // Every read-only refusal carries this common sentence besides its specific reason.
        EXPECT_THAT(verdict.refusal, HasSubstr("this helper was started to read only"));
    }
}

// kChanges is for commands refused because they alter the device; kNotScan is for reads whose
// exact form no scan sends.
constexpr const char* kAllowed = "";
constexpr const char* kChanges = "changes the device";
constexpr const char* kNotScan = "is not a request a scan sends";

// Read-only rights allow exact forms, not whole commands. An Inquiry of 40 bytes passes but one of
// 36 does not. 8192-byte chunk reads pass only at the compared addresses: not past the image and
// not off a chunk boundary. The revision register passes with 4 bytes but not with 0xFFFF. The 9F
// opcode passes, while AB counts as changing the device.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ReadOnlyRights,
    ::testing::Values(
        RightsCase{"Inquiry", "12 00 00 00 28 00 00 00 00 00 00 00", In, 40, kAllowed},
        RightsCase{"ShortInquiry", "12 00 00 00 24 00 00 00 00 00 00 00", In, 36, kNotScan},
        RightsCase{"ComparedChunk", "DF 10 00 20 00 00 00 00 00 20 00 FA", In, 8192, kAllowed},
        RightsCase{"LastComparedChunk", "DF 10 00 20 00 00 00 00 00 E0 00 FA", In, 8192, kAllowed},
        RightsCase{"ChunkBeyondTheImage", "DF 10 00 20 00 00 00 00 01 00 00 FA", In, 8192, kNotScan},
        RightsCase{"ChunkOffItsBoundary", "DF 10 00 20 00 00 00 00 00 21 00 FA", In, 8192, kNotScan},
        RightsCase{"ConfigurationBlockAlone", "DF 10 00 01 00 00 00 00 00 C0 00 FA", In, 256, kNotScan},
        RightsCase{"RevisionRegister", "DF 10 00 00 04 00 FD B0 00 00 00 FD", In, 4, kAllowed},
        RightsCase{"OtherRegister", "DF 10 00 00 04 00 50 5E 00 00 00 FD", In, 4, kNotScan},
        RightsCase{"RevisionRegisterAtLength", "DF 10 00 FF FF 00 FD B0 00 00 00 FD", In, 0xFFFF, kNotScan},
        RightsCase{"WholeFlashBackupRead", "FF 04 10 00 00 00 00 00 00 00 00 00", In, 0x100000, kNotScan},
        RightsCase{"EnableVendorMode", "FF 04 4B 58 55 00 00 00 00 00 00 00", Out, 0, kAllowed},
        RightsCase{"DisableVendorMode", "FF 04 4B 58 AA 00 00 00 00 00 00 00", Out, 0, kAllowed},
        RightsCase{"JedecIdOpcode", "FF 04 20 01 01 9F 00 00 00 00 00 00", In, 0, kAllowed},
        RightsCase{"OtherIdentificationOpcode", "FF 04 20 01 01 AB 00 00 00 00 00 00", In, 0, kChanges},
        RightsCase{"SpiSignature", "FF 04 15 03 AB 03 00 00 00 00 00 00", In, 3, kNotScan},
        RightsCase{"WriteFlashBlock", "DF 82 00 10 00 00 00 00 00 10 00 FB", Out, 4096, kChanges},
        RightsCase{"WriteFlash", "FF 04 11 00 10 00 00 00 00 00 00 00", Out, 4096, kChanges},
        RightsCase{"ChipErase", "FF 04 13 00 00 00 00 00 00 00 00 00", Out, 0, kChanges},
        RightsCase{"SectorErase", "FF 04 14 01 00 00 00 00 00 00 00 00", Out, 0, kChanges},
        RightsCase{"ResetChip", "FF 04 26 4B 58 00 00 00 00 00 00 00", In, 0, kChanges},
        RightsCase{"SpiWriteEnableOpcode", "FF 04 20 01 01 06 00 00 00 00 00 00", In, 0, kChanges},
        RightsCase{"SpiChipEraseOpcode", "FF 04 20 01 01 C7 00 00 00 00 00 00", In, 0, kChanges},
        RightsCase{"SwitchToInternalRom", "FF 04 05 00 00 00 00 00 00 00 00 00", Out, 0, kChanges},
        RightsCase{"StartRomErase", "FF 04 01 00 00 00 00 00 00 00 00 00", Out, 0, kChanges},
        RightsCase{"ProgramRom", "FF 04 02 00 00 00 00 00 00 00 00 00", Out, 256, kChanges}),
    [](const auto& test) { return std::string(test.param.name); });

// Rebuilds the request a logged command carried, the same conversion as in the device-layer replay
// above.
Request FromLog(const emulator::LoggedCommand& logged) {
    Request request;
    request.node = logged.path;
    request.commandBlock.assign(logged.cdb.begin(), logged.cdb.begin() + logged.cdbLength);
    request.direction = logged.direction;
    if (logged.direction == DataDirection::In) {
        request.dataInLength = logged.length;
    } else {
        request.dataOut.assign(logged.length, 0);
    }
    request.timeoutSeconds = logged.timeoutSeconds;
    return request;
}

namespace wire = device::wire;

// Finds the wire layout whose name is the logged name. On a miss it records a failure and returns
// kInquiry, so the caller still gets a valid reference instead of a dereferenced end().
const wire::CommandLayout& LayoutNamed(const std::string& name) {
    const auto found = std::ranges::find_if(
        wire::kCommands, [&](const wire::CommandLayout* layout) { return layout->name == name; });
    EXPECT_NE(found, wire::kCommands.end()) << name;
    return found != wire::kCommands.end() ? **found : wire::kInquiry;
}

// Assembles the field with its most significant byte first. For Big the byte at `offset` is the
// most significant; otherwise the bytes are read from the last to the first. Traced: a two-byte
// little-endian field holding 00 01 reads 01 first, then 00, giving 0x0100 = 256. A width of 0
// yields 0.
std::uint32_t FieldOf(const wire::Field& field, std::span<const std::uint8_t> block) {
    std::uint32_t value = 0;
    for (std::uint8_t i = 0; i < field.width; ++i) {
        const std::size_t index =
            field.offset + (field.endian == wire::Endian::Big ? i : field.width - 1U - i);
        value = value << 8 | block[index];
    }
    return value;
}

// The inverse of FieldOf: i counts from the least significant byte, which Big places at the
// field's last position. Bits above width×8 are dropped, which is why the caller skips addresses
// that do not fit. A width of 0 writes nothing, so the layout's fixed bytes stay in place.
void SetField(const wire::Field& field, std::uint32_t value, std::vector<std::uint8_t>& block) {
    for (std::uint8_t i = 0; i < field.width; ++i) {
        const std::size_t index =
            field.offset + (field.endian == wire::Endian::Big ? field.width - 1U - i : i);
        block[index] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A request as the scan table tells requests apart: which command, at
// which address, moving how much, with which parameter.
struct Sent {
    std::string command;
    std::uint32_t address = 0;
    std::uint32_t dataLength = 0;
    std::uint8_t parameter = 0;
    // The defaulted ordering compares command, then address, length and parameter in member order.
    // std::set needs this ordering to tell requests apart by all four.
    auto operator<=>(const Sent&) const = default;
};

// Layouts without an address field give address 0, because FieldOf does no loop. Without a
// parameter field the parameter is 0. The parameter is the single byte at its offset, whatever the
// field's width.
Sent SentOf(const Request& request, const wire::CommandLayout& layout) {
    return {std::string(layout.name), FieldOf(layout.address, request.commandBlock),
            static_cast<std::uint32_t>(request.DataLength()),
            layout.parameter.width > 0 ? request.commandBlock[layout.parameter.offset]
                                       : std::uint8_t{0}};
}

// Every request of what runs read-only: the scan in each of the window's modes
// (the command line's list and scan, restore's choice of a bridge, the engineering
// panel's listing) with the readiness check of every bridge it lists, each
// bridge's facts as `scan` prints them, `identify`, and vendor mode released at
// the end; on a bus with a bridge of every kind and a disk of another make.
std::vector<emulator::LoggedCommand> ScansOn(const std::vector<std::string>& devices) {
    // A fresh fixture per call, so each group of devices sits on its own emulated bus and log.
    testing::WindowFixture f;
    f.CarryKXT861Image();
    for (const std::string& device : devices) {
        f.Add(device);
    }
    // The hold is declared inside the loop, so its scope ends after each scope's scan, before the
    // next scan starts.
    for (const app::ScanScope scope :
         {app::ScanScope::Update, app::ScanScope::Restore, app::ScanScope::Engineering}) {
        app::VendorModeHold vendorMode(f.platform);
        const app::ScanOutcome scan = app::ScanBridges(f.platform, scope);
        vendorMode.Hold(scan);
        // Only the listed bridges get the readiness check, but every scanned bridge is examined.
        for (const app::ScannedBridge* listed : scan.Listed()) {
            static_cast<void>(app::CheckReadiness(f.platform, listed->path));
        }
        for (const app::ScannedBridge& bridge : scan.bridges) {
            static_cast<void>(app::ExamineBridge(f.platform, bridge.path, bridge.chip));
        }
    }
    // After the scans, each listed interface also gets a 40-byte Inquiry and a firmware identity
    // read, the 40 that the Inquiry row allows.
    for (const os::DevicePath& path : device::ListedInterfaces(f.platform)) {
        std::array<std::uint8_t, 40> inquiry{};
        device::FirmwareIdentity identity;
        static_cast<void>(device::Inquiry(f.platform, path, inquiry));
        static_cast<void>(device::ReadFirmwareIdentity(f.platform, path, identity.bytes));
    }
    // The whole log of this fixture's bus, scans and identify alike.
    return f.emulated.bus.Log();
}

// Every request of what runs read-only: the scan in each of the window's modes
// (the command line's list and scan, restore's choice of a bridge, the engineering
// panel's listing) with the readiness check of every bridge it lists, each
// bridge's facts as `scan` prints them, `identify`, and vendor mode released when
// the window closes; on bridges of every kind and a disk of another make, a few at
// a time (a scan takes sixteen interfaces).
std::vector<emulator::LoggedCommand> WhatScansSend() {
    // The presets plus three named chips. Each gets a flash with one random region of 65536 bytes.
    std::vector<std::string> chips = emulator::ChipPresetNames();
    chips.insert(chips.end(), {"kxt850", "kxt861", "foreign"});
    std::vector<std::string> devices;
    for (const std::string& chip : chips) {
        devices.push_back(R"({"chip": ")" + chip +
                          R"(", "flash": {"regions": [{"random": 3, "length": 65536}]}})");
    }
    devices.push_back(R"({"chip": "kxt861", "xdata": {"0xFDB1": [180]}})");  // a late revision
    devices.push_back(R"({"chip": "kxt850", "interface": "cdrom"})");  // vendor mode kept, then released
    std::vector<emulator::LoggedCommand> sent;
    // Devices are scanned in groups of six. The last group takes the remainder: with 14 devices
    // the groups are 6, 6 and 2, and the min below keeps the subspan in range.
    constexpr std::size_t kAtATime = 6;
    for (std::size_t first = 0; first < devices.size(); first += kAtATime) {
        const auto group = std::span(devices).subspan(first, std::min(kAtATime, devices.size() - first));
        // The logs of all groups are concatenated, so the checks below see every group's requests.
        std::ranges::copy(ScansOn({group.begin(), group.end()}), std::back_inserter(sent));
    }
    return sent;
}

// A scan needs nothing more than the read-only helper sends: listing and
// scanning never ask for the update action.
TEST(ScanRights, TheReadOnlyHelperSendsEverythingAScanSends) {
    std::set<std::string> commands;
    for (const emulator::LoggedCommand& logged : WhatScansSend()) {
        // Every request any scan sent must pass read-only; a refusal prints the logged line and
        // its reason.
        const CommandVerdict verdict = CheckCommand(FromLog(logged), Rights::ReadOnly);
        EXPECT_TRUE(verdict.Allowed()) << emulator::FormatLogLine(logged) << ": " << verdict.refusal;
        commands.insert(logged.name);
    }
    std::string seen;
    for (const std::string& command : commands) seen += " " + command;
    // At least 10 distinct commands guards against scans that send almost nothing, which would
    // pass trivially. The names seen are printed on failure.
    EXPECT_GE(commands.size(), 10U) << "identification, the readiness check and the comparison:"
                                    << seen;
}

// Every command of the table, sent as the update helper would send it, at the
// addresses, lengths and parameters a scan uses and at others beside them: the
// read-only helper sends exactly those a scan sent.
TEST(ScanRights, EveryCommandAddressAndLengthAScanDoesNotUseNeedsTheUpdateAction) {
    // `scanned` holds each exact request that scans sent. The maps collect, per command, the
    // values used, to seed nearby candidates.
    std::set<Sent> scanned;
    std::map<std::string, std::set<std::uint32_t>> addresses, lengths, parameters;
    for (const emulator::LoggedCommand& logged : WhatScansSend()) {
        const Sent sent = SentOf(FromLog(logged), LayoutNamed(logged.name));
        scanned.insert(sent);
        addresses[sent.command].insert(sent.address);
        lengths[sent.command].insert(sent.dataLength);
        parameters[sent.command].insert(sent.parameter);
    }
    std::size_t tried = 0;
    std::size_t refused = 0;
    for (const wire::CommandLayout* layout : wire::kCommands) {
        const std::string name(layout->name);
        // Fixed addresses plus each used one and its neighbours. For a used address of 0, used - 1
        // wraps to 0xFFFFFFFF, which the width check below drops for fields narrower than four
        // bytes.
        std::set<std::uint32_t> tryAddresses{0, 0x1000, 0xC000, 0xFFFF};
        for (const std::uint32_t used : addresses[name]) {
            tryAddresses.insert({used, used + 1, used + 0x100, used - 1});
        }
        // The layout's bounds plus each used length ±1. Values outside minData..maxData, including
        // a wrapped 0 - 1, are dropped by the range check below.
        std::set<std::uint32_t> tryLengths{layout->minData, layout->maxData};
        for (const std::uint32_t used : lengths[name]) {
            tryLengths.insert({used, used + 1, used - 1});
        }
        std::set<std::uint32_t> tryParameters{0x00, 0x06, 0x9F, 0xAB, 0xC7};
        // A layout without an address field tries only address 0; a layout without a parameter
        // field likewise tries only parameter 0.
        for (const std::uint32_t address : layout->address.width > 0 ? tryAddresses
                                                                     : std::set<std::uint32_t>{0}) {
            // Skips addresses the field cannot hold: for width 2, 0x10000 >> 16 is 1, so it is
            // skipped. The width < 4 test comes first because a shift by 32 would be undefined.
            if (layout->address.width < 4 && address >> (8 * layout->address.width) != 0) continue;
            for (const std::uint32_t length : tryLengths) {
                if (length < layout->minData || length > layout->maxData) continue;
                for (const std::uint32_t parameter :
                     layout->parameter.width > 0 ? tryParameters : std::set<std::uint32_t>{0}) {
                    // Starts from the layout's fixed bytes, then writes each field over them.
                    std::vector<std::uint8_t> block(layout->fixed.begin(), layout->fixed.end());
                    SetField(layout->address, address, block);
                    SetField(layout->length, length, block);
                    SetField(layout->parameter, parameter, block);
                    Request request;
                    request.node = "/dev/sg1";
                    request.commandBlock = block;
                    request.direction = layout->direction == wire::Direction::Out ? Out : In;
                    if (request.direction == In) {
                        request.dataInLength = length;
                    } else {
                        request.dataOut.assign(length, 0);
                    }
                    // Combinations the update check refuses are not sendable at all. They are
                    // skipped and counted neither as tried nor as refused.
                    if (!CheckCommand(request, Rights::Update).Allowed()) {
                        continue;  // not a block the program sends at all (a write mode bit)
                    }
                    // Read-only must allow exactly the requests a scan sent, compared on all four
                    // values, and refuse every other one.
                    const bool scanSent = scanned.contains(SentOf(request, *layout));
                    const CommandVerdict verdict = CheckCommand(request, Rights::ReadOnly);
                    EXPECT_EQ(verdict.Allowed(), scanSent)
                        << name << " " << block.size() << "-byte block at " << address << ", "
                        << length << " bytes, parameter " << parameter << ": " << verdict.refusal;
                    ++tried;
                    refused += verdict.Allowed() ? 0 : 1;
                }
            }
        }
    }
    // Requires more refusals than there are layouts; the message reports how many combinations
    // were tried.
    EXPECT_GT(refused, wire::kCommands.size()) << "every command was tried, " << tried << " in all";
}

}  // namespace
}  // namespace kxt::helper
