/*
 * Gives up the helper's powers in a fixed order: no-new-privileges first, then the capability sets
 * read with capget, then the bounding set emptied of all but kKeptCapabilities when CAP_SETPCAP is
 * effective, and last capset with only the kept ones permitted and effective. The bounding set has
 * to be cleared before capset, because CAP_SETPCAP is not kept and capset takes it away.
 */
#include "helper/Confinement.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kxt::helper {
namespace {

using CapabilitySets = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

bool Kept(unsigned capability) {
    return std::ranges::find(kKeptCapabilities, static_cast<int>(capability)) !=
           kKeptCapabilities.end();
}

// Bits of the kept capabilities within one 32-bit word of the sets: CAP_DAC_OVERRIDE (1) and
// CAP_SYS_RAWIO (17) give 0x20002 for word 0, and word 1 gets 0.
std::uint32_t KeptMask(std::size_t word) {
    std::uint32_t mask = 0;
    for (int capability : kKeptCapabilities) {
        if (static_cast<std::size_t>(capability) / 32 == word) {
            mask |= 1U << (static_cast<unsigned>(capability) % 32);
        }
    }
    return mask;
}

bool Has(const CapabilitySets& sets, unsigned capability) {
    const std::size_t word = capability / 32;
    return word < sets.size() && (sets[word].effective >> (capability % 32) & 1U) != 0;
}

// The bounding set limits what any later program could gain; changing it needs
// CAP_SETPCAP, which an unprivileged run of the helper lacks and does not need.
int DropBoundingSet() {
    // Reads capability after capability until the kernel refuses to read one; only those present
    // and not kept are dropped.
    for (unsigned capability = 0;; ++capability) {
        const int present = ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
        if (present < 0) {
            return 0;  // past the kernel's last capability
        }
        if (present == 1 && !Kept(capability) &&
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            return errno;
        }
    }
}

}  // namespace

ConfinementFailure Confine() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return {"set no-new-privileges", errno};
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    CapabilitySets sets{};
    if (::syscall(SYS_capget, &header, sets.data()) != 0) {
        return {"read its capabilities", errno};
    }
    if (Has(sets, CAP_SETPCAP)) {
        if (const int error = DropBoundingSet(); error != 0) {
            return {"drop capabilities from its bounding set", error};
        }
    }
    // Masking can only lower permitted, so capset is never asked for a capability the process
    // lacks.
    for (std::size_t word = 0; word < sets.size(); ++word) {
        sets[word].permitted &= KeptMask(word);
        sets[word].effective = sets[word].permitted;
        sets[word].inheritable = 0;
    }
    if (::syscall(SYS_capset, &header, sets.data()) != 0) {
        return {"drop its capabilities", errno};
    }
    return {nullptr, 0};
}

}  // namespace kxt::helper
