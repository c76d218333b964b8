/*
 * Checks that RealTimePacing keeps a virtual clock in step with an injected real-time source.
 * Follow moves the clock up to the real time that has passed. Work that pushes the clock past real
 * time shows as Lead until real time catches up. Until gives the real time left before the clock
 * reaches a given moment.
 */
#include "gadget/RealTimePacing.h"

#include <gtest/gtest.h>

namespace kxt::gadget {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

class Pacing : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point real_{};
    emulator::VirtualClock clock_;
    // The real-time source reads real_, so tests move real time by adding to it; pacing_ is
    // declared last because it uses clock_.
    RealTimePacing pacing_{clock_, [this] { return real_; }};
};

TEST_F(Pacing, TheVirtualClockFollowsRealTime) {
    real_ += 250ms;
    pacing_.Follow();
    EXPECT_EQ(clock_.Elapsed(), microseconds(250ms));
    EXPECT_EQ(pacing_.Lead(), 0us);
}

TEST_F(Pacing, WorkThatMovesTheClockAheadIsWaitedForThenTheClockFollowsAgain) {
    real_ += 100ms;
    pacing_.Follow();
    clock_.Advance(2s);  // a chip erase
    EXPECT_EQ(pacing_.Lead(), microseconds(2s));

    // By now real time is 1600 ms and the clock is at 2100 ms, so the clock stays put with 500 ms
    // of lead. After 800 ms more, real time is 2400 ms, the clock follows to 2400 ms, and the lead
    // is zero.
    real_ += 1500ms;
    pacing_.Follow();
    EXPECT_EQ(clock_.Elapsed(), microseconds(2100ms)) << "never moved back, nor counted twice";
    EXPECT_EQ(pacing_.Lead(), microseconds(500ms));

    real_ += 800ms;
    pacing_.Follow();
    EXPECT_EQ(pacing_.Lead(), 0us);
    EXPECT_EQ(clock_.Elapsed(), microseconds(2400ms));
}

TEST_F(Pacing, UntilCountsTheRealTimeBeforeTheClockReadsAMoment) {
    // A reset device due back 1.5 s after a command that cost 0.2 s.
    clock_.Advance(200ms);
    const microseconds due = clock_.Elapsed() + microseconds(1500ms);
    // Until counts from real time, not the clock: the clock reads 200 ms while real time is still
    // at 0, so 1700 ms remain.
    EXPECT_EQ(pacing_.Until(due), microseconds(1700ms));
    real_ += 1700ms;
    EXPECT_EQ(pacing_.Until(due), 0us);
    EXPECT_EQ(pacing_.Until(100ms), 0us) << "a moment that has passed";
}

}  // namespace
}  // namespace kxt::gadget
