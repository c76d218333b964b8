#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/ScsiPassThrough.h"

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
class UnansweredDevices final : public os::ScsiPassThrough {
public:
    explicit UnansweredDevices(os::ScsiPassThrough& inner) : inner_(inner) {}

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override;
    std::vector<os::DevicePath> PermissionDenials() const override { return inner_.PermissionDenials(); }
    std::vector<os::RefusedPath> AuthorisationRefusals() const override {
        return inner_.AuthorisationRefusals();
    }
    os::Result RaiseToUpdateRights() override { return inner_.RaiseToUpdateRights(); }
    bool Emulated() const override { return inner_.Emulated(); }
    std::string PermissionAdvice() const override { return inner_.PermissionAdvice(); }

    // Every device gets its requests again (a new scan, a new run).
    void BeginOperation() override {
        silenced_.clear();
        inner_.BeginOperation();
    }

    // The request that a silenced device still gets, and that clears it once answered.
    static bool IsProbe(std::span<const std::uint8_t> cdb);

private:
    class Handle;

    os::ScsiPassThrough& inner_;
    std::map<os::DevicePath, int> silenced_;  // the device and the error that silenced it
};

}  // namespace kxt::device
