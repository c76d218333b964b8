/*
 * Tests ProgramAndVerify, which writes a 64 KB image to an emulated kxt850 and proves it by
 * reading it back. After each failed proof it starts another erase strategy, for at most three
 * attempts; WriteFlashArea is tested in one case. The fixture holds a seeded random image and
 * judges runs from the bus command log: BlockAddress and BlockLength decode CDB fields, and
 * AttemptStarts picks each attempt's first block write. Faults in the device JSON corrupt replies,
 * refuse writes, hang, reset or detach the device at a chosen occurrence of a command. The last
 * fixtures add UnansweredDevices and a re-attaching listing for runs that lose the device.
 */
#include "device/BlockProgramming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "device/Comeback.h"
#include "device/UnansweredDevices.h"
#include "emulator/CommandLog.h"
#include "tests/support/RecordedProgress.h"
#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

using emulator::CommandsNamed;
using emulator::LoggedCommand;

// The block address is a 24-bit big-endian value in CDB bytes 8 to 10; bytes 00 80 00 give 0x8000.
std::uint32_t BlockAddress(const LoggedCommand& command) {
    return std::uint32_t{command.cdb[8]} << 16 | std::uint32_t{command.cdb[9]} << 8 |
           command.cdb[10];
}

// The block length is a 16-bit big-endian value in CDB bytes 3 and 4; 0x10 0x00 gives 4096.
std::uint32_t BlockLength(const LoggedCommand& command) {
    return std::uint32_t{command.cdb[3]} << 8 | command.cdb[4];
}

std::vector<std::uint8_t> RandomBytes(std::size_t length, unsigned seed) {
    // A fixed seed makes the image, and so every expected flash content, the same on each run;
    // each byte keeps the low 8 bits of one generator output.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A KXT850 (flash type 5 reported, MXIC part) whose flash holds older random content.
std::string Kxt850(const std::string& extraFlash = "", const std::string& extra = "") {
    // extraFlash is inserted inside the flash object after its regions, and extra after the flash
    // object, so both must begin with a comma, as every caller's text does.
    return R"({"chip": "kxt850", "flash": {"regions": [{"random": 77, "length": 65536}])" +
           extraFlash + "}" + extra + "}";
}

// Each occurrence becomes one fault object that corrupts the reply of that ReadFlashBlock at
// offset 100; the objects are joined with commas. {1, 9} hits the first read of attempts 1 and 2.
std::string CorruptReads(const std::vector<int>& occurrences) {
    std::string faults;
    for (int occurrence : occurrences) {
        faults +=
            std::string(faults.empty() ? "" : ", ") +
            R"({"kind": "corrupt-read", "command": "ReadFlashBlock", "offset": 100, "occurrence": )" +
            std::to_string(occurrence) + "}";
    }
    return faults;
}

class ProgramAndVerifyTest : public ::testing::Test {
protected:
    // 0x10000 bytes from seed 850, the whole 64 KB flash of the preset.
    const std::vector<std::uint8_t> image = RandomBytes(0x10000, 850);
    testing::EmulatedPlatform emu;

    // Copies the flash, so a snapshot such as old in the large-block test keeps its content while
    // later writes go on.
    std::vector<std::uint8_t> FlashOf(const os::DevicePath& path) {
        const auto bytes = emu.Device(path).chip.Flash().Bytes();
        return {bytes.begin(), bytes.end()};
    }
    // The erase type of each block write to address 0 after the first `skip` writes:
    // one per attempt.
    std::vector<std::uint8_t> AttemptStarts(std::size_t skip) {
        std::vector<std::uint8_t> types;
        const auto writes = CommandsNamed(emu.bus.Log(), "WriteFlashBlock");
        // Callers skip 1 to drop the pre-write, which also writes at address 0 and would otherwise
        // count as an attempt.
        for (std::size_t i = skip; i < writes.size(); ++i) {
            if (BlockAddress(writes[i]) == 0)
                types.push_back(writes[i].cdb[1]);
        }
        return types;
    }
};

// The expected run is status, type and status again, then a 4 KB pre-write at 0 holding the
// image's first bytes. One attempt follows, starting 0x82, and eight ReadFlashBlock commands prove
// the whole image.
TEST_F(ProgramAndVerifyTest, Kxt850PreWritesThenProgramsAndProvesInOneAttempt) {
    const auto path = emu.AddDevice(Kxt850());

    // The last argument allows flash type detection; this device reports type 5, so no probe is
    // needed.
    ASSERT_TRUE(ProgramAndVerify(emu.platform, path, image, true));

    EXPECT_EQ(FlashOf(path), image);
    const auto log = emu.bus.Log();
    ASSERT_GE(log.size(), 4U);
    EXPECT_EQ(log[0].name, "ReadFlashStatus");
    EXPECT_EQ(log[1].name, "ReadFlashType");
    EXPECT_EQ(log[2].name, "ReadFlashStatus");
    ASSERT_EQ(log[3].name, "WriteFlashBlock");
    EXPECT_EQ(BlockAddress(log[3]), 0U);
    EXPECT_EQ(BlockLength(log[3]), 4096U);
    EXPECT_EQ(log[3].cdb[1], 0x02) << "the pre-write erases a large block, without bit 0x80";
    EXPECT_TRUE(std::equal(log[3].dataOut.begin(), log[3].dataOut.end(), image.begin()));
    EXPECT_TRUE(CommandsNamed(log, "SendSpiOpcode").empty()) << "type 5 needs no probe";
    EXPECT_EQ(AttemptStarts(1), std::vector<std::uint8_t>{0x82});
    EXPECT_EQ(CommandsNamed(log, "ReadFlashBlock").size(), 8U);

    // The flash is polled after the last write and again before the first read.
    const auto firstRead = std::find_if(log.begin(), log.end(),
                                        [](const auto& c) { return c.name == "ReadFlashBlock"; });
    ASSERT_NE(firstRead, log.end());
    // Counting back from the first read, two status polls come before it and the last block write
    // before those.
    EXPECT_EQ((firstRead - 1)->name, "ReadFlashStatus");
    EXPECT_EQ((firstRead - 2)->name, "ReadFlashStatus");
    EXPECT_EQ((firstRead - 3)->name, "WriteFlashBlock");
}

// faults is the text placed inside the device's faults array; an empty string means no fault.
struct PauseCase {
    const char* what;
    std::string faults;
    std::chrono::milliseconds pause;
};

class PreWritePauseTest : public ProgramAndVerifyTest,
                          public ::testing::WithParamInterface<PauseCase> {};

// A fault on the first WriteFlashBlock refuses the pre-write, and then the pause is skipped. In
// both cases the run goes on and succeeds.
TEST_P(PreWritePauseTest, PausesHalfASecondOnlyAfterAnAcceptedPreWrite) {
    SCOPED_TRACE(GetParam().what);
    const auto path = emu.AddDevice(Kxt850("", R"(, "faults": [)" + GetParam().faults + "]"));

    EXPECT_TRUE(ProgramAndVerify(emu.platform, path, image, true))
        << "the pre-write's outcome decides nothing";

    const auto log = emu.bus.Log();
    ASSERT_GE(log.size(), 5U);
    ASSERT_EQ(log[3].name, "WriteFlashBlock");
    // log[3] is the pre-write, so the gap to the next command is the pause itself: 500 ms, or 0
    // when refused.
    EXPECT_EQ(log[4].time - log[3].time, GetParam().pause);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreWritePauseTest,
    ::testing::Values(PauseCase{"accepted", "", std::chrono::milliseconds(500)},
                      PauseCase{"refused", R"({"command": "WriteFlashBlock", "occurrence": 1})",
                                std::chrono::milliseconds(0)}));

// detectionAllowed is passed as ProgramAndVerify's last argument; probes says whether any
// SendSpiOpcode may appear.
struct DetectionCase {
    const char* what;
    std::string flash;  // extra keys of the flash object
    bool detectionAllowed;
    bool probes;
    // The erasing block writes before the first read: the pre-write and attempt 1.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> erasingWrites;
};

// Each entry is an erasing write's address and erase type as the detection test collects them.
// Type 5 shows the pre-write and one attempt-start write at 0. Type 0 shows an erasing write at 0
// and a second at 0x8000. Type 3 shows a single erasing write at 0.
const std::vector<std::pair<std::uint32_t, std::uint8_t>> kAsType5{{0, 0x02}, {0, 0x82}};
const std::vector<std::pair<std::uint32_t, std::uint8_t>> kAsType0{{0, 0x02}, {0x8000, 0x02}};
const std::vector<std::pair<std::uint32_t, std::uint8_t>> kAsType3{{0, 0x02}};

class FlashTypeDetectionTest : public ProgramAndVerifyTest,
                               public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(FlashTypeDetectionTest, ProbesOnlyForAnUnknownTypeAndWhenAllowed) {
    const DetectionCase& c = GetParam();
    SCOPED_TRACE(c.what);
    const auto path = emu.AddDevice(Kxt850(c.flash));

    EXPECT_TRUE(ProgramAndVerify(emu.platform, path, image, c.detectionAllowed));

    const auto log = emu.bus.Log();
    // Probing is seen as any SendSpiOpcode in the log.
    EXPECT_EQ(!CommandsNamed(log, "SendSpiOpcode").empty(), c.probes);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> erasing;
    // Only writes before the first ReadFlashBlock count, so only the pre-write and the first
    // attempt are compared; a write whose erase type byte is 0 is not counted as erasing.
    for (const auto& command : log) {
        if (command.name == "ReadFlashBlock")
            break;
        if (command.name == "WriteFlashBlock" && command.cdb[1] != 0) {
            erasing.emplace_back(BlockAddress(command), command.cdb[1]);
        }
    }
    EXPECT_EQ(erasing, c.erasingWrites);
    EXPECT_EQ(FlashOf(path), image);
}

// Reported 0 and 42 both count as unknown. With the probe allowed and an MXIC part found, the plan
// is type 5's; with the probe not allowed, or finding no part, it stays type 0's. A null
// reportedType makes the type query fail and no probe is sent even when allowed. A reported 3 is
// used as given.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashTypeDetectionTest,
    ::testing::Values(
        DetectionCase{"0 reported, probe allowed, finds MXIC", R"(, "reportedType": 0)", true, true,
                      kAsType5},
        DetectionCase{"0 reported, probe not allowed", R"(, "reportedType": 0)", false, false,
                      kAsType0},
        DetectionCase{"0 reported, probe finds nothing", R"(, "reportedType": 0, "part": "none")",
                      true, true, kAsType0},
        DetectionCase{"42 reported counts as unknown, probe allowed", R"(, "reportedType": 42)",
                      true, true, kAsType5},
        DetectionCase{"42 reported counts as unknown, probe not allowed", R"(, "reportedType": 42)",
                      false, false, kAsType0},
        DetectionCase{"type query fails", R"(, "reportedType": null)", true, false, kAsType0},
        DetectionCase{"3 reported", R"(, "reportedType": 3, "part": "ST")", true, false, kAsType3}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

// attemptStarts lists the erase type of each attempt's first write, with the pre-write excluded.
struct RetryCase {
    const char* what;
    std::vector<int> corruptedReads;
    bool result;
    std::vector<std::uint8_t> attemptStarts;
};

class RetryTest : public ProgramAndVerifyTest, public ::testing::WithParamInterface<RetryCase> {};

// Each attempt reads 64 KB back in eight chunks, so attempt n reads occurrences
// 8n-7 to 8n.
TEST_P(RetryTest, EachFailedProofStartsTheNextEraseStrategy) {
    const RetryCase& c = GetParam();
    SCOPED_TRACE(c.what);
    const auto path =
        emu.AddDevice(Kxt850("", R"(, "faults": [)" + CorruptReads(c.corruptedReads) + "]"));

    EXPECT_EQ(ProgramAndVerify(emu.platform, path, image, true).Succeeded(), c.result);

    EXPECT_EQ(AttemptStarts(1), c.attemptStarts);
    const auto log = emu.bus.Log();
    EXPECT_EQ(log.back().name, "ReadFlashBlock") << "nothing follows the last proof";
    EXPECT_EQ(FlashOf(path), image) << "only the replies were corrupted";
}

// {1} fails attempt 1 only, {1, 9} fails attempts 1 and 2, and {1, 9, 17} fails all three. The
// starts run 0x82, 0x83, 0x81 and no fourth attempt follows, so the last case returns failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    ::testing::Values(RetryCase{"first proof fails", {1}, true, {0x82, 0x83}},
                      RetryCase{"two proofs fail", {1, 9}, true, {0x82, 0x83, 0x81}},
                      RetryCase{"three proofs fail", {1, 9, 17}, false, {0x82, 0x83, 0x81}}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

// Each attempt reports its write and its read-back block by block; the attempt whose
// proof failed stops short of a whole verify, the next starts its write from 0.
TEST_F(ProgramAndVerifyTest, ReportsEachBlockOfEachAttempt) {
    const auto path = emu.AddDevice(Kxt850("", R"(, "faults": [)" + CorruptReads({1}) + "]"));
    testing::RecordedProgress progress;

    // progress is passed as the fifth argument and records fractions per phase and attempt.
    ASSERT_TRUE(ProgramAndVerify(emu.platform, path, image, true, progress));

    // The first attempt's 4 KB block at 0, then seven blocks of 8 KB, then the rest.
    const std::vector<double> written{0, 4096 / 65536.0, 12288 / 65536.0, 20480 / 65536.0,
                                      28672 / 65536.0, 36864 / 65536.0, 45056 / 65536.0,
                                      53248 / 65536.0, 61440 / 65536.0, 1};
    EXPECT_EQ(progress.Fractions(Phase::Write, 1), written);
    EXPECT_EQ(progress.Fractions(Phase::Write, 2), written);
    EXPECT_EQ(progress.Fractions(Phase::Verify, 1).back(), 1.0) << "every block arrived, one corrupted";
    const std::vector<double> verified = progress.Fractions(Phase::Verify, 2);
    // Attempt 2's read-back reports its eight chunks in rising order, ending at 1; no third
    // attempt reports any write.
    ASSERT_EQ(verified.size(), 8U);
    EXPECT_TRUE(std::ranges::is_sorted(verified));
    EXPECT_EQ(verified.back(), 1.0);
    EXPECT_TRUE(progress.Fractions(Phase::Write, 3).empty());
}

TEST_F(ProgramAndVerifyTest, ThirdAttemptUsesSmallBlocks) {
    const auto path = emu.AddDevice(Kxt850("", R"(, "faults": [)" + CorruptReads({1, 9}) + "]"));

    ASSERT_TRUE(ProgramAndVerify(emu.platform, path, image, true));

    // Writes: the pre-write, 9 per attempt for attempts 1 and 2, then attempt 3.
    const auto writes = CommandsNamed(emu.bus.Log(), "WriteFlashBlock");
    // One pre-write and nine writes each for attempts 1 and 2 come first, so attempt 3's sixteen 4
    // KB writes start at index 19.
    ASSERT_EQ(writes.size(), 1U + 9 + 9 + 16);
    for (std::size_t i = 0; i < 16; ++i) {
        const auto& chunk = writes[19 + i];
        EXPECT_EQ(BlockAddress(chunk), i * 0x1000);
        EXPECT_EQ(BlockLength(chunk), 4096U);
        // Only attempt 3's first block carries the 0x80 bit.
        EXPECT_EQ(chunk.cdb[1], i == 0 ? 0x81 : 0x01);
    }
}

TEST_F(ProgramAndVerifyTest, AfterThreeFailuresTheFlashHoldsWhatTheLastAttemptLeft) {
    // Attempt 1 fails its proof; attempt 2 erases the whole flash, writes 4 KB and is
    // refused at its second chunk (write 12); attempt 3 erases and writes four 4 KB
    // blocks and is refused at its fifth chunk (write 17).
    const auto path =
        emu.AddDevice(Kxt850("", R"(, "faults": [)" + CorruptReads({1}) +
                                     R"(, {"command": "WriteFlashBlock", "occurrence": 12},
                                                        {"command": "WriteFlashBlock", "occurrence": 17}])"));

    EXPECT_FALSE(ProgramAndVerify(emu.platform, path, image, true));

    EXPECT_EQ(AttemptStarts(1), (std::vector<std::uint8_t>{0x82, 0x83, 0x81}));
    EXPECT_EQ(CommandsNamed(emu.bus.Log(), "ReadFlashBlock").size(), 8U)
        << "attempts whose write failed read nothing back";
    // Attempt 3 erased the whole flash and wrote four 4 KB blocks before being refused, so the
    // flash holds 0x4000 bytes of image followed by 0xFF.
    std::vector<std::uint8_t> expected(0x10000, 0xFF);
    std::copy_n(image.begin(), 0x4000, expected.begin());
    EXPECT_EQ(FlashOf(path), expected);
}

// preWrites is how many leading block writes AttemptStarts skips: 1 in the MXIC case, and 0 in the
// type-0 case, where every write at 0 counts as an attempt start.
struct WrongStrategyCase {
    const char* what;
    std::string flash;
    bool detectionAllowed;
    std::vector<std::uint8_t> attemptStarts;
    std::size_t preWrites;
};

class WrongStrategyTest : public ProgramAndVerifyTest,
                          public ::testing::WithParamInterface<WrongStrategyCase> {};

TEST_P(WrongStrategyTest, GarbageFromTooSmallAnEraseIsCaughtAndRetried) {
    const WrongStrategyCase& c = GetParam();
    SCOPED_TRACE(c.what);
    const auto path = emu.AddDevice(Kxt850(c.flash));

    EXPECT_TRUE(ProgramAndVerify(emu.platform, path, image, c.detectionAllowed));

    EXPECT_EQ(AttemptStarts(c.preWrites), c.attemptStarts);
    EXPECT_EQ(FlashOf(path), image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongStrategyTest,
    ::testing::Values(
        // Mode 2 erases only the lower 32 KB; the upper half is old AND new.
        WrongStrategyCase{"MXIC part with 32 KB large blocks",
                          R"(, "largeEraseBlock": "0x8000")",
                          true,
                          {0x82, 0x83},
                          1},
        // Type 0 opens a second large block at 0x8000, whose 64 KB erase wipes the
        // lower half that was just written.
        WrongStrategyCase{
            "64 KB part taken for type 0", R"(, "reportedType": 0)", false, {0x02, 0x03}, 0}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

// With a 32 KB large erase block, WriteFlashArea with kEraseLargeBlocks and type 5 leaves the
// lower half as the image. The expected upper half is each old byte ANDed with the image byte,
// which no longer equals the image.
TEST_F(ProgramAndVerifyTest, LargeBlockWriteOnA32KBlockPartLeavesOldAndNew) {
    const auto path = emu.AddDevice(Kxt850(R"(, "largeEraseBlock": "0x8000")"));
    const auto old = FlashOf(path);

    ASSERT_TRUE(WriteFlashArea(emu.platform, path, 0, image, kEraseLargeBlocks, 5));

    std::vector<std::uint8_t> expected = image;
    for (std::size_t i = 0x8000; i < expected.size(); ++i) expected[i] = old[i] & image[i];
    EXPECT_EQ(FlashOf(path), expected);
    EXPECT_NE(FlashOf(path), image);
}

// An empty image fails before any command reaches the bus.
TEST_F(ProgramAndVerifyTest, EmptyImageSendsNothing) {
    const auto path = emu.AddDevice(Kxt850());

    EXPECT_FALSE(ProgramAndVerify(emu.platform, path, {}, true));

    EXPECT_TRUE(emu.bus.Log().empty());
}

// A corrupted proof in attempt 1, then a fault of `kind` at attempt 2's first
// block write.
std::string Attempt2FirstWrite(const std::string& kind) {
    return CorruptReads({1}) + R"(, {"command": "WriteFlashBlock", "occurrence": 11, "kind": ")" +
           kind + R"("})";
}

// Behind the quiet-device guard, as the front ends run it. Write 1 is the
// pre-write, writes 2-10 are attempt 1's, write 11 is attempt 2's first.
class ComebackTest : public ProgramAndVerifyTest {
protected:
    // The guard wraps emu.bus and is guarded's pass-through, while emu.bus stays its listing, so
    // requests pass the guard but devices are listed directly.
    UnansweredDevices guard{emu.bus};
    os::Platform guarded{guard,   emu.clock, emu.firmware,      emu.ui,
                         emu.bus, emu.files, emu.reader, emu.BackupFolder()};

    // No block write reaches the device between the request that went unanswered
    // and the next INQUIRY it answered.
    static void ExpectNoWriteBeforeAnAnswer(const emulator::CommandLog& log) {
        // Starts at the first request that did not complete, and fails the test if there is none.
        // A completed Inquiry after it ends the check; any block write before that fails it.
        const auto unanswered = std::find_if(log.begin(), log.end(), [](const LoggedCommand& c) {
            return c.end != emulator::RequestEnd::Completed;
        });
        ASSERT_NE(unanswered, log.end());
        for (auto next = unanswered + 1; next != log.end(); ++next) {
            if (next->name == "Inquiry" && next->end == emulator::RequestEnd::Completed)
                return;
            EXPECT_NE(next->name, "WriteFlashBlock")
                << "a write reached a device that had not answered";
        }
    }
};

struct ComebackCase {
    const char* what;
    std::string faults;
    bool succeeds;
    std::vector<std::uint8_t> attemptStarts;
};

class AttemptsAfterAnUnansweredRequest : public ComebackTest,
                                         public ::testing::WithParamInterface<ComebackCase> {};

TEST_P(AttemptsAfterAnUnansweredRequest, RunOnceTheDeviceAnswersAgain) {
    const ComebackCase& c = GetParam();
    SCOPED_TRACE(c.what);
    const auto path = emu.AddDevice(Kxt850("", R"(, "faults": [)" + c.faults + "]"));

    // The run goes through guarded, so the guard sits between ProgramAndVerify and the device.
    const os::Result programmed = ProgramAndVerify(guarded, path, image, true);

    EXPECT_EQ(programmed.Succeeded(), c.succeeds) << programmed.Reason();
    EXPECT_EQ(AttemptStarts(1), c.attemptStarts);
    ExpectNoWriteBeforeAnAnswer(emu.bus.Log());
    if (c.succeeds) {
        EXPECT_EQ(FlashOf(path), image);
        return;
    }
    // A device that never answers again ends the run as DeviceGone. The clock must have moved at
    // least kComebackLimit, and at most one second more, since the lost request, so the wait
    // neither stops early nor overruns.
    EXPECT_EQ(programmed.Kind(), os::FailureKind::DeviceGone);
    EXPECT_NE(programmed.Reason().find("did not answer again within 15 s"), std::string::npos)
        << programmed.Reason();
    const auto log = emu.bus.Log();
    const auto lost = std::find_if(log.begin(), log.end(), [](const LoggedCommand& command) {
        return command.end != emulator::RequestEnd::Completed;
    });
    ASSERT_NE(lost, log.end());
    EXPECT_GE(emu.clock.Now() - lost->time, kComebackLimit) << "gave up before the limit";
    EXPECT_LE(emu.clock.Now() - lost->time, kComebackLimit + std::chrono::seconds(1))
        << "waited past the limit";
}

// A hang or a reset at attempt 2's first write still lets attempt 3 run and succeed once the
// device answers. A hang at the third read of attempt 1's proof leads to a successful attempt 2. A
// hang at the type read leaves one successful attempt. A device that disappears ends the run once
// attempt 2 has started.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptsAfterAnUnansweredRequest,
    ::testing::Values(
        // What was measured: the trace ended at the timeout, attempt 3 never ran.
        ComebackCase{"corrupted proof, then a timeout at attempt 2's first block write",
                     Attempt2FirstWrite("hang"),
                     true,
                     {0x82, 0x83, 0x81}},
        ComebackCase{"corrupted proof, then a reset at attempt 2's first block write",
                     Attempt2FirstWrite("reset"),
                     true,
                     {0x82, 0x83, 0x81}},
        ComebackCase{"a timeout at attempt 1's proof",
                     R"({"command": "ReadFlashBlock", "occurrence": 3, "kind": "hang"})",
                     true,
                     {0x82, 0x83}},
        ComebackCase{"a timeout reading the flash type",
                     R"({"command": "ReadFlashType", "occurrence": 1, "kind": "hang"})",
                     true,
                     {0x82}},
        ComebackCase{"the device leaves for good at attempt 2's first block write",
                     Attempt2FirstWrite("disappear"),
                     false,
                     {0x82, 0x83}}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

// Lists the devices that stand for the original one re-attached under another
// node only once the original has left the bus.
class ReattachingListing final : public os::InterfaceListing {
public:
    ReattachingListing(emulator::EmulatedBus& bus, os::DevicePath original)
        : bus_(bus), original_(std::move(original)) {}

    // While the original is attached, only its path is listed; once it has left, every path the
    // bus lists is returned, so arrivals become visible only then. Find's result is dereferenced,
    // so original_ must be a device the bus knows.
    std::vector<os::DevicePath> List(os::InterfaceKind kind) override {
        std::vector<os::DevicePath> listed = bus_.List(kind);
        if (bus_.Find(original_)->attached)
            std::erase_if(listed, [this](const auto& path) { return path != original_; });
        return listed;
    }

private:
    emulator::EmulatedBus& bus_;
    os::DevicePath original_;
};

// continuesOnTheFirst says whether the run succeeds by going on with arrivals[0].
struct NewNodeCase {
    const char* what;
    // The devices that appear once the device left: their chip and what it changes.
    std::vector<std::string> arrivals;
    bool continuesOnTheFirst;
};

class ReattachedUnderAnotherNode : public ProgramAndVerifyTest,
                                   public ::testing::WithParamInterface<NewNodeCase> {};

// The device leaves in the middle of attempt 2 and does not come back under its
// node; what appears under new nodes is taken for it only when exactly one answers
// as it did.
TEST_P(ReattachedUnderAnotherNode, ContinuesOnlyOnTheOneThatAnswersAsTheDevice) {
    const NewNodeCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // The original gets a corrupted first proof and disappears at write 11, attempt 2's first, so
    // the run can go on only on another node.
    const auto original = emu.AddDevice(Kxt850(
        "", R"(, "faults": [)" + CorruptReads({1}) +
                R"(, {"command": "WriteFlashBlock", "occurrence": 11, "kind": "disappear"}])"));
    std::vector<os::DevicePath> arrivals;
    std::vector<std::vector<std::uint8_t>> before;
    // Each arrival holds random content from seed 5, kept in before so an untouched device can be
    // shown unchanged.
    for (const std::string& chip : c.arrivals) {
        arrivals.push_back(
            emu.AddDevice("{" + chip +
                          R"(, "flash": {"regions": [{"random": 5, "length": 65536}]}})"));
        before.push_back(FlashOf(arrivals.back()));
    }
    UnansweredDevices guard(emu.bus);
    ReattachingListing listing(emu.bus, original);
    // The guard is the pass-through and the re-attaching listing is the device listing, so after
    // the original leaves the run sees only the arrivals.
    os::Platform platform(guard, emu.clock, emu.firmware, emu.ui, listing, emu.files,
                          emu.reader, emu.BackupFolder());

    const os::Result programmed = ProgramAndVerify(platform, original, image, true);

    EXPECT_EQ(programmed.Succeeded(), c.continuesOnTheFirst) << programmed.Reason();
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        // Only the first arrival may receive the image, and only in the case that continues; every
        // other arrival must keep its content.
        const bool written = c.continuesOnTheFirst && i == 0;
        EXPECT_EQ(FlashOf(arrivals[i]), written ? image : before[i]) << arrivals[i];
    }
}

// Only a single arrival of the same chip is taken for the device. Another chip, a kxt850 whose
// inquiry reports another chip code, or two equal candidates all end the run with every arrival
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReattachedUnderAnotherNode,
    ::testing::Values(
        NewNodeCase{"the same chip", {R"("chip": "kxt850")"}, true},
        NewNodeCase{"another chip", {R"("chip": "kxt861")"}, false},
        NewNodeCase{"the same vendor and product text, another chip code",
                    {R"("chip": "kxt850", "inquiryChipCode": "k861")"}, false},
        NewNodeCase{"two of the same chip", {R"("chip": "kxt850")", R"("chip": "kxt850")"}, false}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

}  // namespace
}  // namespace kxt::device
