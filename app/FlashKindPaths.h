#pragma once

#include <cstdint>
#include <span>

#include "device/FlashKindTable.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// What the runs do per flash kind: the app's column of the flash-kind
// table (device/FlashKindTable.h), which cannot name app functions itself.
namespace kxt::app {

class RunContext;

// Which of the engineering panel's two boxes ("Erase All Flash Only ", "Backup
// Old Firmware Only") "Run" acts on.
enum class RunReadsBoxes : std::uint8_t {
    Never,           // the path goes its own way whatever they show
    WhileRdVersion,  // only while "RD Version" is checked
    Always,
};

using UpdateStep = os::Result (*)(RunContext& run, const os::DevicePath& path);
using RunStep = os::Result (*)(RunContext& window, const os::DevicePath& path);
using FlashWriter = os::Result (*)(RunContext& window, const os::DevicePath& path,
                                   std::span<const std::uint8_t> image);

struct FlashKindPaths {
    device::FlashKind kind;
    UpdateStep update;  // "YES", on the chips whose row lets it update; null: none
    RunStep run;        // the engineering panel's "Run"; null: none
    RunReadsBoxes runReads;
    FlashWriter restore;  // writes a backup back; null: no way is known
};

// The row of a kind; a kind outside the table reads as one that nothing programs.
const FlashKindPaths& FlashKindPathsOf(device::FlashKind kind);

}  // namespace kxt::app
