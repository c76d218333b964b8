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
struct HelperRefusal {
    DevicePath path;
    std::string reason;
};

// The pass-through of a front end that runs as the user. The kernel refuses vendor
// command blocks to a process without CAP_SYS_RAWIO (SG_IO fails with EPERM), and
// a user may not even open a /dev/sg node (EACCES): such requests go to the
// privileged helper, which checks and sends them, so the layers above see one
// pass-through either way. Before the helper is asked (and the user with it), the
// node must pass the listing's own rule here too. A process that may send vendor
// commands itself only talks to the kernel.
class ElevatingScsiPassThrough final : public ScsiPassThrough {
public:
    using NodeCheck = std::function<ListedNodeCheck(const DevicePath&)>;

    ElevatingScsiPassThrough(ScsiPassThrough& direct, PrivilegedHelper& helper,
                             bool maySendVendorCommands = ProcessMaySendVendorCommands(),
                             NodeCheck checkNode = CheckListedNode);

    OpenResult Open(const DevicePath& path, ShareMode mode) override;
    // The paths whose requests ended refused for lack of permission after the
    // helper had its say.
    std::vector<DevicePath> PermissionDenials() const override;
    bool Emulated() const override { return direct_.Emulated(); }

    // What the helper, or the check in front of it, refused lately, oldest first.
    std::vector<HelperRefusal> Refusals() const;

    // Sends one command through the helper.
    ScsiCompletion SendThroughHelper(const DevicePath& path, ShareMode mode,
                                     const ScsiCommand& command);

private:
    ScsiCompletion Refused(const DevicePath& path, int errorCode, const std::string& reason);

    ScsiPassThrough& direct_;
    PrivilegedHelper& helper_;
    bool maySendVendorCommands_;
    NodeCheck checkNode_;
    mutable std::mutex mutex_;
    std::set<DevicePath> denied_;
    std::vector<HelperRefusal> refusals_;
};

}  // namespace kxt::os::linux_impl
