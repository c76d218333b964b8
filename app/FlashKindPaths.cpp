#include "app/FlashKindPaths.h"

#include <algorithm>
#include <array>

#include "app/BlockCommandUpdate.h"
#include "app/EnclosureCheck.h"
#include "app/ExternalFlashUpdate.h"
#include "app/FlashBackup.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "device/BlockProgramming.h"
#include "device/ChipTable.h"

namespace kxt::app {
namespace {

// The parallel flash part is the one chosen in the engineering panel's list.
os::Result RunInternalRom(RunContext& window, const os::DevicePath& path) {
    return UpdateInternalRom(window, path, window.ParallelFlashPart());
}

os::Result WriteThroughRom(RunContext& window, const os::DevicePath& path,
                           std::span<const std::uint8_t> image) {
    return WriteInternalRom(window, path, window.ParallelFlashPart(), image);
}

// A restore by blocks goes through an update's phases: a chip that resets itself
// afterwards has its return to wait for as well.
os::Result WriteByBlocks(RunContext& window, const os::DevicePath& path,
                         std::span<const std::uint8_t> image) {
    static constexpr std::array kResettingPhases{device::Phase::Backup, device::Phase::Write,
                                                 device::Phase::Verify, device::Phase::Reattach};
    device::ProgressSink& progress = window.Progress();
    if (device::ChipRowOf(window.ChipId()).resetsAfterUpdate) {
        progress.Plan(kResettingPhases);
    } else {
        progress.Plan(device::kBlockUpdatePhases);
    }
    const FlashBackup backup = BackUpFlash(window, path, device::FlashKind::BlockCommands);
    if (!backup.result) {
        return backup.result;
    }
    if (os::Result fits = PartHolds(backup, image.size()); !fits) {
        return fits;
    }
    return device::ProgramAndVerify(window.GetPlatform(), path, image, true, progress);
}

using enum device::FlashKind;
using enum RunReadsBoxes;

// clang-format off
constexpr std::array<FlashKindPaths, device::FlashKindTable.size()> kPaths{{
//   kind             update                 run                 "Run" reads     restore
    {NotProgrammable, nullptr,               nullptr,            Never,          nullptr},
    {BlockCommands,   UpdateByBlocks,        nullptr,            Never,          WriteByBlocks},
    {SerialFlash,     UpdateExternalFlash,   UpdateExternalFlash, WhileRdVersion, WriteExternalFlash},
    {NvramFamily,     UpdateExternalFlash,   UpdateNvramFamily,  Never,          WriteNvramFamilyFlash},
    {InternalRom,     nullptr,               RunInternalRom,     Always,         WriteThroughRom},
}};
// clang-format on

static_assert(std::ranges::all_of(kPaths, [](const FlashKindPaths& row) {
    return &row == &kPaths[static_cast<std::size_t>(row.kind)];
}), "one row per flash kind, in the order of FlashKind");

// What a restore compares of an enclosure's settings is known for every kind.
static_assert(std::ranges::all_of(device::FlashKindTable, [](const device::FlashKindRow& kind) {
    return std::ranges::any_of(EnclosureSettingsTable, [&kind](const EnclosureSettingsRow& row) {
        return row.flash == kind.kind;
    });
}), "every flash kind has a row in the enclosure check's table");

}  // namespace

const FlashKindPaths& FlashKindPathsOf(device::FlashKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kPaths.size() ? kPaths[index] : kPaths[0];
}

}  // namespace kxt::app
