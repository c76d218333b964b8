#pragma once

#include "app/RunContext.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// "YES" on a chip of the block commands: the update of its image family (KXT861,
// KXT850), keeping the device's own settings where the merge table says so.
namespace kxt::app {

os::Result UpdateByBlocks(RunContext& run, const os::DevicePath& path);

}  // namespace kxt::app
