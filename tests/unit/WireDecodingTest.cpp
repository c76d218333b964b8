// The emulator decodes command blocks on its own, as a bridge would, so a wrong row
// of the program's wire table does not go unseen: every row of the command set must
// reach it as the command the row names.
#include <gtest/gtest.h>

#include <string>

#include "device/WireLayout.h"
#include "emulator/BridgeChip.h"

namespace kxt {
namespace {

namespace wire = device::wire;

TEST(WireDecoding, EveryRowOfTheWireTableIsTheEmulatorsCommandOfItsName) {
    for (const wire::CommandLayout* row : wire::kCommands) {
        SCOPED_TRACE(std::string(row->name));
        const emulator::ChipCommand decoded = emulator::DecodeCommand(row->fixed);
        EXPECT_NE(decoded, emulator::ChipCommand::Unknown);
        EXPECT_EQ(emulator::CommandName(decoded), row->name);
    }
}

}  // namespace
}  // namespace kxt
