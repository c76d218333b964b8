/*
 * Checks that a chip reset done on a worker thread reaches the watcher's callback as exactly two
 * notices, in order: 0x8004, the Windows removal-complete code, then 0x8000, the arrival code.
 */
#include "gui/DeviceNoticeWatcher.h"

#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "device/VendorCommands.h"
#include "gui/EmulatedDeviceNotices.h"
#include "tests/support/TestPlatform.h"

namespace kxt {
namespace {

using namespace std::chrono_literals;

TEST(DeviceNoticeWatcherTest, ResetOfAnEmulatedChipReachesTheWindowAsRemovalThenArrival) {
    testing::EmulatedPlatform emulated;
    const os::DevicePath path =
        emulated.AddDevice(R"({"chip": "kxt850", "interface": "cdrom", "reattachDelayMs": 1500})");
    const auto notices = gui::EmulatedDeviceNotices::Attach(emulated.bus);
    ASSERT_NE(notices, nullptr);
    std::vector<std::uint32_t> delivered;
    gui::DeviceNoticeWatcher watcher(*notices,
                                     [&](std::uint32_t code) { delivered.push_back(code); });

    // The reset and the later scan run on a worker, as device work does.
    std::thread worker([&] {
        static_cast<void>(device::ResetChip(emulated.platform, path));
        // Sleeping the 1500 ms reattach delay on the emulated clock puts the following listing
        // after the delay.
        emulated.clock.Sleep(1500ms);
        emulated.bus.List(os::InterfaceKind::Cdrom);
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() >= 2; }, 5000));
    // The extra short wait lets any further notice land, so a duplicate would fail the exact
    // comparison.
    QTest::qWait(20);
    EXPECT_EQ(delivered, (std::vector<std::uint32_t>{0x8004, 0x8000}));
}

}  // namespace
}  // namespace kxt
