#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/ForwardingPassThrough.h"

namespace kxt::device {

// Stands in front of the platform's pass-through and keeps a device quiet once it
// stopped answering: after a request to it ran into its timeout, or the device
// left the bus in the middle of one, it gets nothing but the probe (an INQUIRY,
// which every storage device answers and which changes nothing) until it answers
// that probe again, or until the next operation begins. Such a device is in a
// state nobody knows (the kernel may have reset it), so a run must not go on
// writing to its flash before it has shown that it is back; every other request fails with the error
// that silenced the device, and nothing is sent. A request that a responsive
// device refuses or stalls (CHECK CONDITION, EIO) silences nothing.
class UnansweredDevices final : public os::ForwardingPassThrough {
public:
    explicit UnansweredDevices(os::ScsiPassThrough& inner) : ForwardingPassThrough(inner) {}

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override;

    // Every device gets its requests again (a new scan, a new run).
    void BeginOperation() override {
        silenced_.clear();
        ForwardingPassThrough::BeginOperation();
    }

    // The request that a silenced device still gets, and that clears it once answered.
    static bool IsProbe(std::span<const std::uint8_t> cdb);

private:
    class Handle;

    std::map<os::DevicePath, int> silenced_;  // the device and the error that silenced it
};

}  // namespace kxt::device
