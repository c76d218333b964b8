// The emulated bus's device as the gadget server sees it leave and come back.
#include "gadget/DevicePresence.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "emulator/Scenario.h"

namespace kxt::gadget {
namespace {

using namespace std::chrono_literals;

// Two devices of the same chip let the test show that presence follows only "emu:served"; the
// listener appends each change in the order it is reported.
TEST(EmulatedPresence, FollowsItsOwnDeviceThroughAChipReset) {
    emulator::VirtualClock clock;
    emulator::EmulatedBus bus(clock);
    emulator::LoadScenarioText(
        R"({"devices": [{"id": "served", "chip": "kxt850"}, {"id": "other", "chip": "kxt850"}]})",
        "presence test", ".", bus);
    EmulatedPresence presence(bus, "emu:served");
    std::vector<DevicePresence::Change> changes;
    presence.SetListener([&changes](DevicePresence::Change change) { changes.push_back(change); });
    // The 12-byte block is zero-filled past its five given bytes, and each call opens the path
    // shared and submits the block once.
    const auto reset = [&bus](const os::DevicePath& path) {
        const std::array<std::uint8_t, 12> block{0xFF, 0x04, 0x26, 0x4B, 0x58};
        os::ScsiCommand command;
        command.cdb = block;
        bus.Open(path, os::ShareMode::Shared).handle->Submit(command);
    };

    reset("emu:other");
    EXPECT_TRUE(changes.empty()) << "another device's reset";
    // Letting ten seconds pass and calling ReturnWhenDue, then clearing, starts the served
    // device's part from an empty change list whatever the first reset left behind.
    clock.Advance(10s);
    presence.ReturnWhenDue();
    changes.clear();

    reset("emu:served");
    ASSERT_EQ(changes, std::vector{DevicePresence::Change::Removal});
    const auto due = presence.ReturnTime();
    ASSERT_TRUE(due);
    EXPECT_GT(*due, clock.Elapsed());
    // One millisecond short of the due time brings nothing back; the next millisecond does, so
    // arrival comes once elapsed time reaches the due time.
    clock.Advance(*due - clock.Elapsed() - 1ms);
    presence.ReturnWhenDue();
    EXPECT_EQ(changes.size(), 1U) << "back before its time";
    clock.Advance(1ms);
    presence.ReturnWhenDue();
    EXPECT_EQ(changes,
              (std::vector{DevicePresence::Change::Removal, DevicePresence::Change::Arrival}));
    // Once the device is back, no return is pending.
    EXPECT_FALSE(presence.ReturnTime());
}

}  // namespace
}  // namespace kxt::gadget
