#pragma once

#include "os/ScsiPassThrough.h"

namespace kxt::emulator {

// The sense an emulated bridge attaches to a CHECK CONDITION, as a real one does
// for a command it refuses: ILLEGAL REQUEST with the reason in ASC/ASCQ.
inline constexpr os::SenseCode kSenseInvalidOperationCode{0x05, 0x20, 0x00};
inline constexpr os::SenseCode kSenseInvalidFieldInCdb{0x05, 0x24, 0x00};

}  // namespace kxt::emulator
