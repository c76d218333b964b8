/*
 * Wraps each opened SCSI handle so that a device whose request timed out or vanished gets its
 * silencing error back locally. INQUIRY probes are the exception: they still go through and lift
 * the silence once answered with good status. The silenced map lives in the owning
 * UnansweredDevices and is shared by every handle it opened.
 */
#include "device/UnansweredDevices.h"

#include <cerrno>

#include "device/WireLayout.h"

namespace kxt::device {
namespace {

// The request never came back (ETIMEDOUT), or the device went away under it.
bool StoppedAnswering(const os::ScsiCompletion& completion) {
    // A request that completed never silences, whatever its SCSI status; only these transport
    // errors do.
    if (completion.completed) {
        return false;
    }
    switch (completion.errorCode) {
        case ETIMEDOUT:
        case ENODEV:
        case ENOENT:
        case ENXIO: return true;
        default: return false;
    }
}

bool Answered(const os::ScsiCompletion& completion) {
    return completion.completed && completion.errorCode == 0 &&
           completion.scsiStatus == os::kScsiStatusGood;
}

}  // namespace

bool UnansweredDevices::IsProbe(std::span<const std::uint8_t> cdb) {
    return !cdb.empty() && cdb[0] == wire::kInquiry.fixed[0];
}

class UnansweredDevices::Handle final : public os::ScsiHandle {
public:
    Handle(std::unique_ptr<os::ScsiHandle> inner, UnansweredDevices& owner, os::DevicePath path)
        : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

    os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
        const auto silenced = owner_.silenced_.find(path_);
        const bool probe = IsProbe(command.cdb);
        // A silenced device's non-probe requests fail here with the stored errno, and nothing
        // reaches the inner handle.
        if (silenced != owner_.silenced_.end() && !probe) {
            return {false, silenced->second};
        }
        const os::ScsiCompletion completion = inner_->Submit(command);
        if (StoppedAnswering(completion)) {
            // try_emplace keeps the first error that silenced the device if it stops answering
            // again before being cleared.
            owner_.silenced_.try_emplace(path_, completion.errorCode);
        } else if (probe && Answered(completion)) {
            owner_.silenced_.erase(path_);
        }
        return completion;
    }

private:
    std::unique_ptr<os::ScsiHandle> inner_;
    UnansweredDevices& owner_;
    os::DevicePath path_;
};

os::OpenResult UnansweredDevices::Open(const os::DevicePath& path, os::ShareMode mode) {
    os::OpenResult opened = Below().Open(path, mode);
    if (opened.handle) {
        opened.handle = std::make_unique<Handle>(std::move(opened.handle), *this, path);
    } else if (const auto silenced = silenced_.find(path); silenced != silenced_.end()) {
        opened.errorCode = silenced->second;  // what silenced it says more than the open's failure
    }
    return opened;
}

}  // namespace kxt::device
