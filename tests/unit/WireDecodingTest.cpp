// The emulator decodes command blocks on its own, as a bridge would: every row of
// the program's wire table must reach it as the command the row names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/WireLayout.h"
#include "emulator/BridgeChip.h"

namespace kxt {
namespace {

namespace wire = device::wire;

const std::vector<const wire::CommandLayout*> kRows{
    &wire::kInquiry,          &wire::kReadFirmwareIdentity, &wire::kReadLegacyChipId,
    &wire::kReadChipInfo,     &wire::kReadXdata,            &wire::kReadFlashBlock,
    &wire::kWriteFlashBlock,  &wire::kEnableVendorMode,     &wire::kDisableVendorMode,
    &wire::kResetChip,        &wire::kPrepareUpdate,        &wire::kReadFlash,
    &wire::kWriteFlash,       &wire::kReadFlashStatus,      &wire::kEraseFlashChip,
    &wire::kEraseFlashSector, &wire::kSendSpiOpcode,        &wire::kReadSpiResponse,
    &wire::kReadSpiSignature, &wire::kReadFlashType,        &wire::kSwitchToInternalRom,
    &wire::kIsRomBusy,        &wire::kStartRomErase,        &wire::kLoadRomEraseSequence,
    &wire::kProgramRom,       &wire::kReadRom,
};

TEST(WireDecoding, EveryRowOfTheWireTableIsTheEmulatorsCommandOfItsName) {
    for (const wire::CommandLayout* row : kRows) {
        SCOPED_TRACE(std::string(row->name));
        const emulator::ChipCommand decoded = emulator::DecodeCommand(row->fixed);
        EXPECT_NE(decoded, emulator::ChipCommand::Unknown);
        EXPECT_EQ(emulator::CommandName(decoded), row->name);
    }
}

}  // namespace
}  // namespace kxt
