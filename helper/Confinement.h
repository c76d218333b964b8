#pragma once

#include <linux/capability.h>

#include <array>

namespace kxt::helper {

// What the helper keeps of root's powers: opening a node whatever its owner and
// mode, and sending the bridge's vendor commands through a block node (the
// kernel's SG_IO command filter lets them pass with CAP_SYS_RAWIO only).
inline constexpr std::array kKeptCapabilities{CAP_DAC_OVERRIDE, CAP_SYS_RAWIO};

struct ConfinementFailure {
    const char* step;  // what could not be done
    int errorCode;
};

// Sets no-new-privileges and keeps of the process's capabilities only the kept
// ones (those it has) as permitted and effective, none inheritable, and drops
// every other from the bounding set where it may. Uses the raw capget/capset
// system calls: one process, two capabilities, no library needed.
// Returns the failed step, or a null step when confined.
ConfinementFailure Confine();

}  // namespace kxt::helper
