#pragma once

#include <string_view>

#include "device/ChipClass.h"
#include "device/ChipTable.h"
#include "device/VendorCommands.h"

namespace kxt::device {

// Which bridge chip sits behind `path`, and which revision of it. Never fails as
// such: an unreachable or foreign device is class 0. Sends only reading commands,
// at most four. A KXR743 whose revision cannot be read shows the failure box once.
ChipIdentity IdentifyChip(os::Platform& p, const DevicePath& path);

}  // namespace kxt::device
