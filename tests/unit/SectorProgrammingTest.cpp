/*
 * Checks SectorProgram and ReadFlashWithStatus against emulated devices. Each test builds a
 * SectorFixture from a JSON device description and runs the code over a patterned image. It then
 * inspects the emulated flash, the bus command log, the bar position and the status text. The
 * assertions expect sector erases, a blank-check read, a chip erase only when that check still
 * finds written bytes, then 8 KB writes and a verify read. The bar is expected at 30, 40, 50 and
 * 60 for failures in those stages, and at 70 on success.
 */
#include "app/SharedWindowState.h"
#include "app/SectorProgramming.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "emulator/CommandLog.h"
#include "tests/support/TestPlatform.h"

namespace kxt::app {
namespace {

// Byte i is (i*7 + i/256) & 0xFF. For example, byte 1 is 7 and byte 256 is (1792+1) & 0xFF = 1, so
// each 256-byte block differs from the one before.
std::vector<std::uint8_t> PatternImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    }
    return image;
}

// A window whose bar is shown, as during an update run.
struct SectorFixture {
    testing::EmulatedPlatform emulated;
    ProcessSettings settings;
    // The members are declared in this order, so window is built after emulated and settings. path
    // is declared last, so AddDevice runs after window exists.
    SharedWindowState window{emulated.platform, settings};

    explicit SectorFixture(const std::string& device) : path(emulated.AddDevice(device)) {
        // A shown bar starting at 20 gives every test a known baseline for the positions it
        // expects.
        window.FwUpdatBar.shown = true;
        window.FwUpdatBar.position = 20;
    }
    // Copies the emulated chip's flash bytes into a vector so they can be compared with an image.
    std::vector<std::uint8_t> Flash() {
        const auto bytes = emulated.Device(path).chip.Flash().Bytes();
        return {bytes.begin(), bytes.end()};
    }
    // Counts the logged bus commands that carry this name.
    std::size_t Count(const char* name) {
        return emulator::CommandsNamed(emulated.bus.Log(), name).size();
    }
    os::DevicePath path;
};

// A 32 KB erase unit over a 64 KB random region means a 64 KB image spans two sectors.
constexpr const char* kOldFirmware =
    R"({"chip": "kxt861", "flash": {"part": "WINBOND", "sectorEraseUnit": 32768,
        "regions": [{"random": 3, "length": 65536}]}})";

TEST(SectorProgram, ErasesChecksWritesAndVerifiesWithTheDefaultPages) {
    SectorFixture fixture(kOldFirmware);
    const auto image = PatternImage(65536);

    EXPECT_TRUE(SectorProgram(fixture.window, fixture.path, image));

    EXPECT_EQ(fixture.Flash(), image);
    const auto erases = emulator::CommandsNamed(fixture.emulated.bus.Log(), "EraseFlashSector");
    ASSERT_EQ(erases.size(), 2U);
    // The second erase addresses 0x008000, which is the start of the second 32 KB sector.
    EXPECT_EQ(erases[1].cdb[3], 0x00);
    EXPECT_EQ(erases[1].cdb[4], 0x80);
    const auto writes = emulator::CommandsNamed(fixture.emulated.bus.Log(), "WriteFlash");
    ASSERT_EQ(writes.size(), 8U);
    for (std::size_t c = 0; c < writes.size(); ++c) {
        EXPECT_EQ(writes[c].length, 8192U);
        // cdb bytes 3 to 5 hold a big-endian 24-bit address, so the eighth write lands at 7 * 8192
        // = 0xE000.
        EXPECT_EQ((writes[c].cdb[3] << 16 | writes[c].cdb[4] << 8 | writes[c].cdb[5]), c * 8192);
    }
    EXPECT_EQ(fixture.Count("ReadFlash"), 8U) << "four 16 KB pages for the blank check and the verify";
    EXPECT_EQ(fixture.Count("EraseFlashChip"), 0U) << "blank after the sector erases";
    // The status holds one dot per page of the last read. The verify reads 64 KB in 16 KB pages,
    // which gives four dots.
    EXPECT_EQ(fixture.window.StatusEdit.text, "ReadFlash..." + std::string(4, '.'));
    EXPECT_EQ(fixture.window.FwUpdatBar.position, 70);
}

TEST(SectorProgram, TwoKilobytePagesLeaveThirtyTwoDots) {
    SectorFixture fixture(kOldFirmware);
    // The setting is changed after the window was built, and SectorProgram is still expected to
    // read pages of 2048 bytes. That gives 65536 / 2048 = 32 pages per read.
    fixture.settings.TransferPageSize = 2048;
    ASSERT_TRUE(SectorProgram(fixture.window, fixture.path, PatternImage(65536)));
    EXPECT_EQ(fixture.window.StatusEdit.text, "ReadFlash..." + std::string(32, '.'));
    EXPECT_EQ(fixture.Count("ReadFlash"), 64U);
}

TEST(SectorProgram, FlashLeftWrittenBySmallSectorsGetsAChipEraseAfterwards) {
    // 4 KB sector erases leave most of each 32 KB sector written.
    SectorFixture fixture(
        R"({"chip": "kxt861", "flash": {"sectorEraseUnit": 4096,
            "regions": [{"random": 3, "length": 65536}]}})");
    const auto image = PatternImage(65536);
    EXPECT_TRUE(SectorProgram(fixture.window, fixture.path, image));
    EXPECT_EQ(fixture.Flash(), image);
    EXPECT_EQ(fixture.Count("EraseFlashChip"), 1U);
    // Each pass reads four 16 KB pages, so three passes make 12 reads.
    EXPECT_EQ(fixture.Count("ReadFlash"), 12U) << "blank check, second blank check, verify";
    const auto log = fixture.emulated.bus.Log();
    const auto chipErase = std::find_if(log.begin(), log.end(),
                                        [](const auto& c) { return c.name == "EraseFlashChip"; });
    const auto nextRead = std::find_if(chipErase, log.end(),
                                       [](const auto& c) { return c.name == "ReadFlash"; });
    // The bus log's timestamps must show at least 500 ms between the chip erase and the read that
    // follows it.
    EXPECT_GE(nextRead->time - chipErase->time, std::chrono::milliseconds(500));
}

struct FailureCase {
    const char* name;
    std::string device;
    int expectedPosition;
    int expectedDots;  // pages read by the last status read; -1: no read started
};

class SectorProgramFailure : public ::testing::TestWithParam<FailureCase> {};

// Every case expects false, the bar left where the failing stage put it, and either an empty
// status or the dots of the read in progress.
TEST_P(SectorProgramFailure, EndsAtOnceWithItsProgressSoFar) {
    SectorFixture fixture(GetParam().device);
    EXPECT_FALSE(SectorProgram(fixture.window, fixture.path, PatternImage(65536)));
    EXPECT_EQ(fixture.window.FwUpdatBar.position, GetParam().expectedPosition);
    EXPECT_EQ(fixture.window.StatusEdit.text,
              GetParam().expectedDots < 0 ? ""
                                          : "ReadFlash..." + std::string(GetParam().expectedDots, '.'));
}

// A fault's occurrence counts from 1. The third ReadFlash fails after two blank-check pages, which
// gives 2 dots. The seventh ReadFlash is the third verify page (4 + 3), and one byte at offset 5
// is corrupted there.
INSTANTIATE_TEST_SUITE_P(
    Failures, SectorProgramFailure,
    ::testing::Values(
        FailureCase{"SectorEraseRefused",
                    R"({"chip": "kxt861", "faults": [{"command": "EraseFlashSector", "occurrence": 2}]})",
                    30, -1},
        FailureCase{"BlankCheckReadFails",
                    R"({"chip": "kxt861", "faults": [{"command": "ReadFlash", "occurrence": 3}]})",
                    40, 2},
        FailureCase{"StillWrittenAfterChipErase",
                    R"({"chip": "kxt861", "flash": {"sectorEraseUnit": 4096, "fill": 0},
                        "faults": [{"command": "EraseFlashChip", "kind": "ignore"}]})",
                    40, 4},
        FailureCase{"ThirdWriteRefused",
                    R"({"chip": "kxt861", "faults": [{"command": "WriteFlash", "occurrence": 3}]})",
                    50, 4},
        FailureCase{"VerifyDiffers",
                    R"({"chip": "kxt861", "faults": [{"kind": "corrupt-read", "command": "ReadFlash", "occurrence": 7, "offset": 5}]})",
                    60, 4}),
    [](const auto& test) { return std::string(test.param.name); });

// Fill 0 with 4 KB erases leaves written bytes, and the chip erase is refused. The test expects
// the writes to go on anyway and the run to fail at the verify, with the bar at 60.
TEST(SectorProgram, ARefusedChipEraseLeavesTheVerdictToTheComparison) {
    SectorFixture fixture(
        R"({"chip": "kxt861", "flash": {"sectorEraseUnit": 4096, "fill": 0},
            "faults": [{"command": "EraseFlashChip"}]})");
    EXPECT_FALSE(SectorProgram(fixture.window, fixture.path, PatternImage(65536)));
    EXPECT_EQ(fixture.Count("WriteFlash"), 8U) << "the writing goes on";
    EXPECT_EQ(fixture.window.FwUpdatBar.position, 60);
}

TEST(SectorProgram, AnEmptyImageFailsAtTheBlankCheck) {
    SectorFixture fixture(kOldFirmware);
    // An empty image is expected to fail before any write is issued.
    EXPECT_FALSE(SectorProgram(fixture.window, fixture.path, {}));
    EXPECT_EQ(fixture.Count("WriteFlash"), 0U);
}

TEST(SectorProgram, ProgressIsInvisibleWhileTheBarIsHidden) {
    SectorFixture fixture(kOldFirmware);
    fixture.window.FwUpdatBar.shown = false;
    ASSERT_TRUE(SectorProgram(fixture.window, fixture.path, PatternImage(65536)));
    // With the bar hidden, its position must stay at the fixture's 20.
    EXPECT_EQ(fixture.window.FwUpdatBar.position, 20);
}

TEST(ReadFlashWithStatus, AnUnreadyDeviceOnlyLeavesATraceAndCutsTheLastPage) {
    // Each of the 600 busy status reads reports that the device is not ready. The read is still
    // expected to succeed, leaving only one trace line.
    SectorFixture fixture(R"({"chip": "kxt861", "busyStatusReads": 600, "flash": {"fill": "0x3C"}})");
    // One extra zeroed byte lies past the 20000-byte span and catches any overrun. 20000 bytes
    // take a 16384-byte page and then a 3616-byte page, which is two reads.
    std::vector<std::uint8_t> destination(20000 + 1, 0);
    EXPECT_TRUE(ReadFlashWithStatus(fixture.window, fixture.path, 0,
                                    std::span(destination).first(20000)));
    EXPECT_EQ(fixture.emulated.ui.traces, std::vector<std::string>{"0.1 Device initial not ready!!"});
    EXPECT_EQ(destination[19999], 0x3C);
    EXPECT_EQ(destination[20000], 0x00) << "the last page is cut to the destination";
    EXPECT_EQ(fixture.Count("ReadFlash"), 2U);
    // While it waits, the code is expected to pass pending messages at least three times.
    EXPECT_GE(fixture.emulated.ui.pendingMessagePasses, 3);
}

}  // namespace
}  // namespace kxt::app
