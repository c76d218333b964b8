#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/ScsiPassThrough.h"
#include "os/linux/HelperClient.h"
#include "os/linux/LinuxInterfaceListing.h"

namespace kxt::os::linux_impl {

// True for root and for a process with CAP_SYS_RAWIO: the kernel lets it send
// vendor command blocks itself.
bool ProcessMaySendVendorCommands();

// A request the helper, or the check in front of it, did not send.
using HelperRefusal = RefusedPath;

// The pass-through of a front end that runs as the user. Through a disk or CD-ROM
// node the kernel refuses vendor command blocks to a process without
// CAP_SYS_RAWIO (SG_IO fails with EPERM), and a user often may not open a /dev/sg node
// at all (EACCES; read-write access to it would be enough): such requests go to the
// privileged helper, which checks and sends them, so the layers above see one
// pass-through either way. Before the helper is asked (and the user with it), the
// node must pass the listing's own rule here too. A process that may send vendor
// commands itself only talks to the kernel, and so does one without a helper to
// start: it keeps the kernel's refusal.
class ElevatingScsiPassThrough final : public ScsiPassThrough {
public:
    using NodeCheck = std::function<ListedNodeCheck(const DevicePath&)>;

    ElevatingScsiPassThrough(ScsiPassThrough& direct, PrivilegedHelper& helper,
                             bool maySendVendorCommands = ProcessMaySendVendorCommands(),
                             NodeCheck checkNode = CheckListedNode);

    OpenResult Open(const DevicePath& path, ShareMode mode) override;
    // The paths whose requests ended refused for lack of permission after the
    // helper had its say (or without one, when none is installed).
    std::vector<DevicePath> PermissionDenials() const override;
    std::vector<RefusedPath> AuthorisationRefusals() const override;
    bool Emulated() const override { return direct_.Emulated(); }
    // From what was refused: the user's own access to the nodes, the helper's
    // authorisation, or a system that refuses even root.
    std::string PermissionAdvice() const override;
    // Nothing to ask for a process that sends its commands itself, nor without a
    // helper. Where the helper has served this run (the user may not reach the
    // devices), the update helper is started now and its authorisation asked for;
    // else it is asked for when a request first needs it.
    Result RaiseToUpdateRights() override;

    // What the helper, or the check in front of it, refused lately, oldest first.
    std::vector<HelperRefusal> Refusals() const;

    // Sends one command through the helper.
    ScsiCompletion SendThroughHelper(const DevicePath& path, ShareMode mode,
                                     const ScsiCommand& command);
    bool HelperAvailable() const;
    // The kernel refused the path, and no helper takes over.
    void KernelRefused(const DevicePath& path);

private:
    ScsiCompletion Refused(const DevicePath& path, int errorCode, const std::string& reason);

    ScsiPassThrough& direct_;
    PrivilegedHelper& helper_;
    bool maySendVendorCommands_;
    NodeCheck checkNode_;
    mutable std::mutex mutex_;
    std::set<DevicePath> denied_;
    std::vector<RefusedPath> authorisationRefused_;
    bool helperDenied_ = false;  // the kernel refused the helper, which runs as root
    bool helperServed_ = false;  // a request of this run went to the helper
    std::vector<HelperRefusal> refusals_;
};

}  // namespace kxt::os::linux_impl
