/*
 * Wraps the direct pass-through so that a process without root or CAP_SYS_RAWIO can still send
 * vendor commands through a privileged helper. Open tries the direct open first and wraps any
 * handle it gets in an ElevatingHandle; a permission-refused open becomes a helper-only handle
 * once checkNode_ lists the node. All refusals, denials and helper use are recorded under one
 * mutex, and PermissionAdvice and RaiseToUpdateRights read those records to choose their advice
 * and to tell the helper whether it has already served. A process that may send vendor commands
 * itself gets the direct pass-through's results unchanged.
 */
#include "os/linux/ElevatingScsiPassThrough.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/linux/AccessAdvice.h"

namespace kxt::os::linux_impl {
namespace {

// A long run keeps only the latest refusals.
constexpr std::size_t kRefusalsKept = 32;

// EPERM and EACCES both count as a refusal for lack of permission; any other code, such as ENODEV,
// passes through untouched.
bool PermissionError(int errorCode) {
    return errorCode == EPERM || errorCode == EACCES;
}

// The kernel's own answer when it refuses the command to this process.
bool KernelRefusedCommand(const ScsiCompletion& completion) {
    // Only an EPERM on a request that did not complete counts; a device rejection completes with
    // CHECK CONDITION and stays on the direct path.
    return !completion.completed && completion.errorCode == EPERM;
}

// The kernel first, while this process holds the node open; once the kernel
// refuses a command, the node is closed (an exclusive open would keep the helper
// out) and this request and the ones after it go through the helper. Without a
// node of its own (the user may not open it) every request goes to the helper,
// which opens the node for each.
class ElevatingHandle final : public ScsiHandle {
public:
    ElevatingHandle(std::unique_ptr<ScsiHandle> direct, DevicePath path, ShareMode mode,
                    ElevatingScsiPassThrough& owner)
        : direct_(std::move(direct)), path_(std::move(path)), mode_(mode), owner_(owner) {}

    ScsiCompletion Submit(const ScsiCommand& command) override {
        if (direct_) {
            ScsiCompletion completion = direct_->Submit(command);
            if (!KernelRefusedCommand(completion)) {
                return completion;
            }
            // Without a helper, the kernel's refusal is returned and the path recorded, and the
            // direct handle is kept for the commands after it.
            if (!owner_.HelperAvailable()) {
                owner_.KernelRefused(path_);
                return completion;
            }
            direct_.reset();
        }
        return owner_.SendThroughHelper(path_, mode_, command);
    }

private:
    std::unique_ptr<ScsiHandle> direct_;
    DevicePath path_;
    ShareMode mode_;
    ElevatingScsiPassThrough& owner_;
};

helper_protocol::Request RequestFor(const DevicePath& path, ShareMode mode,
                                    const ScsiCommand& command) {
    helper_protocol::Request request;
    // Only one data buffer travels: for data-in only its length, with the helper's reply bringing
    // the bytes back; for data-out the bytes themselves.
    request.node = path;
    request.mode = mode;
    request.direction = command.direction;
    request.commandBlock.assign(command.cdb.begin(), command.cdb.end());
    if (command.direction == DataDirection::In) {
        request.dataInLength = static_cast<std::uint32_t>(command.dataIn.size());
    } else {
        request.dataOut.assign(command.dataOut.begin(), command.dataOut.end());
    }
    request.timeoutSeconds = command.timeoutSeconds;
    return request;
}

}  // namespace

bool ProcessMaySendVendorCommands() {
    // Root may send vendor commands without any capability check.
    if (::geteuid() == 0) {
        return true;
    }
    // capget with version 3 fills two 32-bit capability words; CAP_TO_INDEX picks the word that
    // holds CAP_SYS_RAWIO and CAP_TO_MASK picks its bit. A failed capget counts as not having the
    // capability.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

ElevatingScsiPassThrough::ElevatingScsiPassThrough(ScsiPassThrough& direct,
                                                   PrivilegedHelper& helper,
                                                   bool maySendVendorCommands, NodeCheck checkNode)
    : direct_(direct),
      helper_(helper),
      maySendVendorCommands_(maySendVendorCommands),
      checkNode_(std::move(checkNode)) {}

OpenResult ElevatingScsiPassThrough::Open(const DevicePath& path, ShareMode mode) {
    OpenResult opened = direct_.Open(path, mode);
    // When this process may send vendor commands itself, the direct result goes out unwrapped and
    // the helper is never involved.
    if (maySendVendorCommands_) {
        return opened;
    }
    if (opened.handle) {
        opened.handle =
            std::make_unique<ElevatingHandle>(std::move(opened.handle), path, mode, *this);
        return opened;
    }
    // Only a permission failure brings in the helper; a device that is gone, or a path that is not
    // a SCSI node, fails as the direct open did.
    if (!PermissionError(opened.errorCode)) {
        return opened;
    }
    if (!helper_.Available()) {
        KernelRefused(path);
        return opened;
    }
    // The node must be listed by checkNode_ before a helper-only handle is made; otherwise the
    // refusal is recorded and the open fails with the check's error code.
    const ListedNodeCheck node = checkNode_(path);
    if (!node.Listed()) {
        Refused(path, node.errorCode, node.reason);
        return OpenResult{nullptr, node.errorCode};
    }
    // A handle with no direct node, so every command on it goes to the helper.
    return OpenResult{std::make_unique<ElevatingHandle>(nullptr, path, mode, *this), 0};
}

std::vector<DevicePath> ElevatingScsiPassThrough::PermissionDenials() const {
    if (maySendVendorCommands_) {
        return direct_.PermissionDenials();
    }
    std::lock_guard lock(mutex_);
    return {denied_.begin(), denied_.end()};
}

std::vector<RefusedPath> ElevatingScsiPassThrough::AuthorisationRefusals() const {
    std::lock_guard lock(mutex_);
    return authorisationRefused_;
}

std::string ElevatingScsiPassThrough::PermissionAdvice() const {
    if (maySendVendorCommands_) {
        return direct_.PermissionAdvice();
    }
    std::vector<DevicePath> unauthorised;
    std::vector<DevicePath> denied;
    bool helperDenied = false;
    {
        // Records are copied under the lock; the lstat and group lookups in DescribeNodes run
        // after it is released.
        std::lock_guard lock(mutex_);
        for (const RefusedPath& refused : authorisationRefused_) {
            unauthorised.push_back(refused.path);
        }
        denied.assign(denied_.begin(), denied_.end());
        helperDenied = helperDenied_;
    }
    // Precedence: any authorisation refusal wins; then the helper itself being refused as root;
    // then kernel advice for the denied nodes, with a note appended when no helper is installed.
    if (!unauthorised.empty()) {
        return AuthorisationAdvice(DescribeNodes(unauthorised));
    }
    if (helperDenied) {
        return ConfinedRootAdvice();
    }
    std::string advice = KernelAccessAdvice(DescribeNodes(denied));
    if (!helper_.Available()) {
        advice += " " + HelperMissingNote();
    }
    return advice;
}

Result ElevatingScsiPassThrough::RaiseToUpdateRights() {
    if (maySendVendorCommands_ || !helper_.Available()) {
        return Result::Success();
    }
    bool served = false;
    {
        std::lock_guard lock(mutex_);
        // helperServed_ tells the helper whether a request has already been handed to it; an empty
        // string back means the rights were granted.
        served = helperServed_;
    }
    const std::string refusal = helper_.RaiseToUpdateRights(served);
    if (refusal.empty()) {
        return Result::Success();
    }
    return Result::Failure(FailureKind::AuthorisationRefused, refusal);
}

bool ElevatingScsiPassThrough::HelperAvailable() const {
    return helper_.Available();
}

void ElevatingScsiPassThrough::KernelRefused(const DevicePath& path) {
    std::lock_guard lock(mutex_);
    denied_.insert(path);
}

std::vector<HelperRefusal> ElevatingScsiPassThrough::Refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

ScsiCompletion ElevatingScsiPassThrough::SendThroughHelper(const DevicePath& path, ShareMode mode,
                                                           const ScsiCommand& command) {
    // The node is checked again for every request sent through the helper, not just at open.
    const ListedNodeCheck node = checkNode_(path);
    if (!node.Listed()) {
        return Refused(path, node.errorCode, node.reason);
    }
    {
        std::lock_guard lock(mutex_);
        // Set before Send, so a request that the helper then refuses still counts as served.
        helperServed_ = true;
    }
    helper_protocol::Reply reply = helper_.Send(RequestFor(path, mode, command));
    if (reply.refused) {
        return Refused(path, reply.completion.errorCode, reply.reason);
    }
    if (command.direction == DataDirection::In) {
        // At most the caller's buffer is filled; e.g. a 512-byte reply into a 256-byte buffer
        // copies 256 bytes, and a 100-byte reply copies 100 and leaves the rest as it was. The
        // transferred count is the helper's own.
        const std::size_t count = std::min(reply.dataIn.size(), command.dataIn.size());
        std::copy_n(reply.dataIn.begin(), count, command.dataIn.begin());
    }
    // The helper runs as root: the kernel refused root itself.
    if (PermissionError(reply.completion.errorCode)) {
        // helperDenied_ makes PermissionAdvice give the confined-root advice, unless an
        // authorisation refusal is on record.
        std::lock_guard lock(mutex_);
        denied_.insert(path);
        helperDenied_ = true;
    }
    return reply.completion;
}

ScsiCompletion ElevatingScsiPassThrough::Refused(const DevicePath& path, int errorCode,
                                                 const std::string& reason) {
    std::lock_guard lock(mutex_);
    // A permission error also marks the path as denied, so PermissionDenials reports it.
    if (PermissionError(errorCode)) {
        denied_.insert(path);
    }
    const bool known = std::ranges::any_of(
        authorisationRefused_, [&path](const RefusedPath& refused) { return refused.path == path; });
    // An EKEYREJECTED path is kept once, with the reason of its first refusal, in the order of
    // first refusal.
    if (errorCode == EKEYREJECTED && !known) {
        authorisationRefused_.push_back({path, reason});
    }
    // refusals_ keeps every refusal, dropping the oldest once 32 are held; e.g. the 33rd refusal
    // removes the first.
    if (refusals_.size() == kRefusalsKept) {
        refusals_.erase(refusals_.begin());
    }
    refusals_.push_back({path, reason});
    // The returned completion has completed false and nothing transferred, so callers see a failed
    // request that carries the error code.
    ScsiCompletion completion;
    completion.errorCode = errorCode;
    return completion;
}

}  // namespace kxt::os::linux_impl
