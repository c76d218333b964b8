/*
 * Checks how a run's overall progress share is computed from phase reports, and how the window
 * state's progress adapter moves the firmware-update bar and forwards reports to a listener.
 * RunShare takes an optional plan of phases and is then fed ProgressPoints one at a time; each
 * call returns the share of the whole run done so far. The table cases pin down weighting,
 * retries, unplanned phases and clamping. The window cases plan Erase and Write, report Write
 * points that carry a step, and compare the bar's final position.
 */
#include "device/Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/SharedWindowState.h"
#include "tests/support/RecordedProgress.h"
#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

// One RunShare scenario: the optional plan, the points reported in order, and the share expected
// after the last one.
struct ShareCase {
    const char* what;
    std::vector<Phase> plan;  // empty: no plan given
    std::vector<ProgressPoint> points;
    double share;
};

class RunShareTest : public ::testing::TestWithParam<ShareCase> {};

// Worked from the weights below. With Write and Verify planned the total is 60: a first Write at 1
// gives 40 and Verify at 0.5 adds 10, making 50/60. The retry's Write at 0 and then 0.5 leaves it
// at 50/60, because the first attempt's full Write is kept. With only Write planned, Backup adds
// nothing and Write at 0.25 gives 10/40. With no plan the total is all 100, so a finished Erase
// and Write give 50/100. Verify at -2 counts as 0, and at 7 as 1.
TEST_P(RunShareTest, WeighsThePlannedPhasesByTheirShareDone) {
    const ShareCase& c = GetParam();
    SCOPED_TRACE(c.what);
    RunShare share;
    // An empty plan means Plan is never called, which is the case where every phase counts toward
    // the total.
    if (!c.plan.empty()) share.Plan(c.plan);
    double last = 0;
    for (const ProgressPoint& point : c.points) {
        const double now = share.Reached(point);
        // Checked after every point, not only at the end: the share must never decrease, even when
        // a retry reports a lower fraction.
        EXPECT_GE(now, last) << "the share went back";
        last = now;
    }
    // The tolerance covers the rounding of divisions such as 50/60.
    EXPECT_NEAR(last, c.share, 1e-9);
}

// Weights: backup 20, erase 10, write 40, verify 20, reattach 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunShareTest,
    ::testing::Values(
        ShareCase{"block path half written", {Phase::Backup, Phase::Write, Phase::Verify},
                  {{Phase::Backup, 1}, {Phase::Write, 0.5}}, (20 + 20) / 80.0},
        ShareCase{"every planned phase done", {Phase::Backup, Phase::Write, Phase::Verify, Phase::Reattach},
                  {{Phase::Backup, 1}, {Phase::Write, 1}, {Phase::Verify, 1}, {Phase::Reattach, 1}}, 1.0},
        ShareCase{"a retry's write from 0 keeps what the first attempt did",
                  {Phase::Write, Phase::Verify},
                  {{Phase::Write, 1, 1}, {Phase::Verify, 0.5, 1}, {Phase::Write, 0, 2}, {Phase::Write, 0.5, 2}},
                  (40 + 10) / 60.0},
        ShareCase{"a phase outside the plan weighs nothing", {Phase::Write},
                  {{Phase::Backup, 1}, {Phase::Write, 0.25}}, 0.25},
        ShareCase{"without a plan every phase counts", {}, {{Phase::Erase, 1}, {Phase::Write, 1}}, 0.5},
        ShareCase{"fractions beyond 0 to 1 are held to it", {Phase::Verify},
                  {{Phase::Verify, -2}, {Phase::Verify, 7}}, 1.0}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

// Without the second Plan the share, already at 1.0, could not fall. Replanning starts from zero,
// so half a Write now reads 0.5.
TEST(RunShare, ANewPlanStartsANewRun) {
    RunShare share;
    share.Plan(std::vector{Phase::Write});
    ASSERT_EQ(share.Reached({Phase::Write, 1}), 1.0);
    share.Plan(std::vector{Phase::Write});
    EXPECT_EQ(share.Reached({Phase::Write, 0.5}), 0.5);
}

// shown and start set up the bar before any report, each step moves it, and end is the expected
// final position.
struct WindowStepCase {
    bool shown;
    int start;
    std::vector<int> steps;
    int end;
};

class WindowProgressTest : public ::testing::TestWithParam<WindowStepCase> {};

// The adapter moves the bar by each report's step as AdvanceProgress does, and
// passes every report on unchanged.
TEST_P(WindowProgressTest, MovesTheBarByTheStepsAndPassesEveryReportOn) {
    const WindowStepCase& c = GetParam();
    kxt::testing::EmulatedPlatform emulated;
    app::ProcessSettings settings;
    app::SharedWindowState window(emulated.platform, settings);
    kxt::testing::RecordedProgress listener;
    window.SetProgressListener(&listener);
    // The bar is set directly to the case's starting position and visibility before any report
    // arrives.
    window.FwUpdatBar = {c.start, c.shown};

    const std::vector plan{Phase::Erase, Phase::Write};
    window.Progress().Plan(plan);
    // Each report is a Write at half done, with the case's step as its last field. The steps, not
    // the fraction, decide how far the bar moves.
    for (const int step : c.steps) window.Progress().Reached({Phase::Write, 0.5, 1, step});

    // Worked cases: a shown bar at 20 with steps 10, 0 and 5 ends at 35. Nine steps of 10 from 20
    // would reach 110 but end at 100. A hidden bar stays at 20.
    EXPECT_EQ(window.FwUpdatBar.position, c.end);
    // The listener gets the same plan and one point per report, whether or not the bar moved.
    EXPECT_EQ(listener.plan, plan);
    EXPECT_EQ(listener.points.size(), c.steps.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowProgressTest,
                         ::testing::Values(WindowStepCase{true, 20, {10, 0, 5}, 35},
                                           WindowStepCase{true, 20, std::vector(9, 10), 100},
                                           WindowStepCase{false, 20, {10, 10}, 20}),
                         [](const auto& test) { return "case" + std::to_string(test.index); });

}  // namespace
}  // namespace kxt::device
