#pragma once

#include <atomic>

#include "os/linux/ElevatingScsiPassThrough.h"
#include "os/linux/HelperClient.h"
#include "tests/support/KernelWithoutRawIo.h"

namespace kxt::testing {

// The devices as an ordinary user meets them when the administrator's
// authorisation for the privileged helper is dismissed: the kernel refuses the
// vendor commands (or, with `refuseOpens`, the nodes themselves), and the
// helper's launch ends as pkexec ends for a dismissed authentication (126). The
// program's own elevating pass-through and helper client sit in between.
class DismissedAuthorisation : public os::ScsiPassThrough {
public:
    DismissedAuthorisation(os::ScsiPassThrough& devices, bool refuseOpens)
        : kernel_(devices, refuseOpens),
          elevating_(kernel_, helper_, false,
                     [](const os::DevicePath&) { return os::linux_impl::ListedNodeCheck{}; }) {}

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override {
        ++opens_;
        return elevating_.Open(path, mode);
    }
    std::vector<os::DevicePath> PermissionDenials() const override {
        return elevating_.PermissionDenials();
    }
    std::vector<os::RefusedPath> AuthorisationRefusals() const override {
        return elevating_.AuthorisationRefusals();
    }
    bool Emulated() const override { return elevating_.Emulated(); }
    std::string PermissionAdvice() const override { return elevating_.PermissionAdvice(); }

    // Opens asked for so far: a scan asks for some.
    std::size_t Opens() const { return opens_; }

private:
    KernelWithoutRawIo kernel_;
    os::linux_impl::HelperClient helper_{{"/bin/sh", "-c", "exit 126"}};
    os::linux_impl::ElevatingScsiPassThrough elevating_;
    std::atomic<std::size_t> opens_{0};
};

}  // namespace kxt::testing
