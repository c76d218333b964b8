#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>

#include "os/ScsiPassThrough.h"

namespace kxt::os::linux_impl {

// SCSI pass-through with SG_IO on a /dev/sg* or block node, opened for reading
// and writing (read-only where a block node allows no more). The open function is
// a seam for tests: some failures (EBUSY, EACCES, EROFS) cannot be produced by a
// mocked device tree.
//
// A failed request whose device has left sysfs (or whose node is gone, or whose
// SCSI device is being deleted) reports ENODEV, whatever status the kernel gave:
// while it removes an unplugged device the kernel may fail the request in flight
// with another host status, and may remove the device a little after the failure.
// The pause function waits for that; a seam, so that tests take no time.
class LinuxScsiPassThrough final : public ScsiPassThrough {
public:
    using OpenFunction = std::function<int(const char* path, int flags)>;
    using PauseFunction = std::function<void(std::chrono::milliseconds)>;

    LinuxScsiPassThrough();
    explicit LinuxScsiPassThrough(OpenFunction open);
    LinuxScsiPassThrough(OpenFunction open, PauseFunction pause);

    OpenResult Open(const DevicePath& path, ShareMode mode) override;
    std::vector<DevicePath> PermissionDenials() const override;
    bool Emulated() const override { return false; }
    std::string PermissionAdvice() const override;

    void RecordDenial(const DevicePath& path);
    // Whether a request to `node` that ended with `completion` failed because its
    // device left the bus; looks again for a short while when the device is there.
    bool LeftTheBus(const DevicePath& node, const ScsiCompletion& completion) const;

private:
    OpenFunction open_;
    PauseFunction pause_;
    mutable std::mutex mutex_;
    std::set<DevicePath> denied_;
};

}  // namespace kxt::os::linux_impl
