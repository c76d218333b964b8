/*
 * Checks that the emulator's timing model charges each vendor command to the virtual clock. The
 * charge is a fixed command latency, plus transfer time per byte, plus an erase cost chosen by the
 * write's erase byte, plus one programming cost per page touched. A parameterised table pairs each
 * command with the cost traced from kTimedDevice's numbers. Further tests cover a faulted command,
 * a device with no timing object, rejected timing objects and the clock's wall-clock pacing. Each
 * test builds its own EmulatedPlatform, so elapsed time starts from that test's device alone.
 */
#include "emulator/TimingModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "device/VendorCommands.h"
#include "emulator/Scenario.h"
#include "emulator/VirtualClock.h"
#include "tests/support/TestPlatform.h"

namespace kxt::emulator {
namespace {

using std::chrono::microseconds;

// 1 MB/s makes one byte cost one microsecond.
constexpr const char* kTimedDevice = R"({"chip": "kxt850", "timing": {
    "commandLatencyUs": 125, "bytesPerSecond": 1000000, "smallBlockEraseUs": 45000,
    "largeBlockEraseUs": 500000, "sectorEraseUs": 30000, "chipEraseUs": 2000000,
    "pageProgramUs": 1500, "pageSize": 256},
    "faults": [{"command": "ReadFlashBlock", "occurrence": 2}]})";

// One table row: a label for the trace, a command run against a fresh timed device, and the exact
// clock advance it must cause.
struct CostCase {
    const char* what;
    std::function<os::Result(os::Platform&, const os::DevicePath&)> command;
    microseconds cost;
};

// 4096 bytes at 256 bytes a page span 16 pages, so each block write of it adds 16 × 1500 us of
// programming.
const std::vector<std::uint8_t> k4K(4096, 0x5A);

// 4096 bytes move in 4096 us and program 16 pages of 256 bytes.
const CostCase kCostCases[] = {
    {"block read",
     [](auto& p, const auto& path) {
         // The buffer's size sets the transfer: 4096 bytes at one byte per microsecond add 4096 us
         // to the 125 us latency.
         std::vector<std::uint8_t> buffer(4096);
         return device::ReadFlashBlock(p, path, 0, buffer);
     },
     microseconds(125 + 4096)},
    {"block write without erase",
     [](auto& p, const auto& path) { return device::WriteFlashBlock(p, path, 0, k4K, 0x00); },
     microseconds(125 + 4096 + 16 * 1500)},
    {"block write with small-block erase",
     [](auto& p, const auto& path) { return device::WriteFlashBlock(p, path, 0, k4K, 0x01); },
     microseconds(125 + 4096 + 45000 + 16 * 1500)},
    {"block write with large-block erase",
     [](auto& p, const auto& path) { return device::WriteFlashBlock(p, path, 0, k4K, 0x82); },
     microseconds(125 + 4096 + 500000 + 16 * 1500)},
    {"block write with whole-flash erase",
     [](auto& p, const auto& path) { return device::WriteFlashBlock(p, path, 0, k4K, 0x03); },
     microseconds(125 + 4096 + 2000000 + 16 * 1500)},
    {"sector erase",
     [](auto& p, const auto& path) { return device::EraseFlashSector(p, path, 0x8000); },
     microseconds(125 + 30000)},
    {"chip erase", [](auto& p, const auto& path) { return device::EraseFlashChip(p, path); },
     microseconds(125 + 2000000)},
    {"byte write of 300 bytes touches two pages",
     [](auto& p, const auto& path) {
         // 300 bytes from offset 0 fill page 0 and spill 44 bytes into page 1, giving 2 × 1500 us
         // of programming plus 300 us of transfer.
         return device::WriteFlash(p, path, 0, std::span(k4K).first(300));
     },
     microseconds(125 + 300 + 2 * 1500)},
};

class TimingCostTest : public ::testing::TestWithParam<CostCase> {};

TEST_P(TimingCostTest, CommandAdvancesTheVirtualClockByItsCost) {
    SCOPED_TRACE(GetParam().what);
    testing::EmulatedPlatform emu;
    const auto path = emu.AddDevice(kTimedDevice);

    // The device's fault hits only the second ReadFlashBlock, and each row issues at most one, so
    // every command here must succeed.
    ASSERT_TRUE(GetParam().command(emu.platform, path));

    // Equality, not a lower bound: a charge counted twice or left out fails the row.
    EXPECT_EQ(emu.clock.Elapsed(), GetParam().cost);
}

// Cases are named by index because the labels contain spaces.
INSTANTIATE_TEST_SUITE_P(Cases, TimingCostTest, ::testing::ValuesIn(kCostCases),
                         [](const auto& test) { return "case" + std::to_string(test.index); });

TEST(TimingModelTest, FailedCommandCostsOnlyTheRoundTrip) {
    testing::EmulatedPlatform emu;
    const auto path = emu.AddDevice(kTimedDevice);
    std::vector<std::uint8_t> buffer(4096);
    // This read uses up occurrence 1, so the next read is the faulted second one.
    ASSERT_TRUE(device::ReadFlashBlock(emu.platform, path, 0, buffer));
    const microseconds before = emu.clock.Elapsed();

    EXPECT_FALSE(device::ReadFlashBlock(emu.platform, path, 0, buffer));

    // The failed read is charged only the 125 us latency, without the 4096 us transfer.
    EXPECT_EQ(emu.clock.Elapsed() - before, microseconds(125));
}

TEST(TimingModelTest, WithoutATimingObjectCommandsTakeNoTime) {
    testing::EmulatedPlatform emu;
    const auto path = emu.AddDevice(R"({"chip": "kxt850"})");

    // Even a write that asks for an erase costs nothing without timing numbers.
    ASSERT_TRUE(device::WriteFlashBlock(emu.platform, path, 0, k4K, 0x83));

    EXPECT_EQ(emu.clock.Elapsed(), microseconds(0));
}

TEST(TimingModelTest, ScenarioRejectsUnknownKeysAndEmptyPages) {
    // An unknown key, a zero page size and a negative duration must each be refused.
    for (const char* timing :
         {R"({"latencyUs": 5})", R"({"pageSize": 0})", R"({"chipEraseUs": -1})"}) {
        testing::EmulatedPlatform emu;
        EXPECT_THROW(emu.AddDevice(std::string(R"({"chip": "kxt850", "timing": )") + timing + "}"),
                     ScenarioError)
            << timing;
    }
}

}  // namespace
}  // namespace kxt::emulator

namespace kxt::emulator {
namespace {

using namespace std::chrono_literals;

// --real-time: the clock's moves take real time, and catching up with real time
// moves it without waiting.
TEST(VirtualClockPacing, PacedMovesTakeRealTimeAndCatchingUpTakesNone) {
    VirtualClock clock;
    // The clock is not paced yet, so five virtual seconds pass at once.
    clock.Advance(5s);  // before pacing: no wait
    clock.PaceByWallClock();
    const auto start = std::chrono::steady_clock::now();
    // Once paced, this advance blocks for at least 40 ms of real time.
    clock.Advance(40ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    std::this_thread::sleep_for(30ms);
    clock.CatchUpWithWallClock();
    // 30 ms of real sleep left the clock behind; catching up adds it, so the total is at least 5 s
    // + 40 ms + 30 ms.
    EXPECT_GE(clock.Elapsed(), std::chrono::microseconds(5s + 70ms));
    const auto caughtUp = clock.Elapsed();
    // Right after a catch-up, a zero advance neither waits nor moves the clock.
    clock.Advance(0ms);
    EXPECT_EQ(clock.Elapsed(), caughtUp);
}

TEST(VirtualClockPacing, AnUnpacedClockNeverWaits) {
    VirtualClock clock;
    const auto start = std::chrono::steady_clock::now();
    // An hour of virtual time passes without blocking, well under the one-second bound.
    clock.Advance(std::chrono::hours(1));
    clock.CatchUpWithWallClock();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(clock.Elapsed(), std::chrono::microseconds(std::chrono::hours(1)));
}

}  // namespace
}  // namespace kxt::emulator
