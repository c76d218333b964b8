#include "os/linux/LinuxScsiPassThrough.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <thread>

#include "os/linux/AccessAdvice.h"
#include "os/linux/SgIoRequest.h"
#include "os/linux/UniqueFd.h"

namespace kxt::os::linux_impl {
namespace {

constexpr std::size_t kSenseLength = 32;

// The kernel removes an unplugged device's nodes within some tens of milliseconds
// of noticing; a request that failed as the device went may come back first.
constexpr std::chrono::milliseconds kRemovalLook{25};
constexpr std::chrono::milliseconds kRemovalSettle{250};

// The states of a SCSI device (its sysfs `state`) on the way out of the system.
constexpr std::array<std::string_view, 2> kLeavingStates{"cancel", "deleted"};

struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;

// Whether the device behind a node is gone or being deleted: the node no longer
// there, no device in sysfs under its numbers, or its SCSI device leaving. Where
// sysfs cannot be read at all, nothing can be told: not gone.
bool DeviceGone(const DevicePath& node) {
    struct stat status{};
    if (::stat(node.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENODEV || errno == ENXIO;
    }
    const bool blockNode = S_ISBLK(status.st_mode);
    if (!blockNode && !S_ISCHR(status.st_mode)) {
        return false;
    }
    Udev context(udev_new());
    if (!context || ::access(blockNode ? "/sys/dev/block" : "/sys/dev/char", F_OK) != 0) {
        return false;
    }
    UdevDevice device(
        udev_device_new_from_devnum(context.get(), blockNode ? 'b' : 'c', status.st_rdev));
    if (!device) {
        return true;
    }
    // Borrowed from `device`, which owns its parents.
    udev_device* scsi =
        udev_device_get_parent_with_subsystem_devtype(device.get(), "scsi", "scsi_device");
    const char* state = scsi != nullptr ? udev_device_get_sysattr_value(scsi, "state") : nullptr;
    return state != nullptr &&
           std::ranges::find(kLeavingStates, std::string_view(state)) != kLeavingStates.end();
}

// Failures that say nothing about the device: the system refused the request.
bool Refused(int errorCode) {
    return errorCode == EPERM || errorCode == EACCES;
}

// Failures whose cause is not the device: the system refused the request, or
// the node is not one that takes SCSI commands.
bool NotTheDevicesDoing(int errorCode) {
    return Refused(errorCode) || errorCode == ENOTTY;
}

// Failures that already say the device left the bus.
bool AlreadyGone(int errorCode) {
    return errorCode == ENODEV || errorCode == ENOENT || errorCode == ENXIO;
}

class SgIoHandle final : public ScsiHandle {
public:
    SgIoHandle(UniqueFd fd, DevicePath path, LinuxScsiPassThrough& owner)
        : fd_(std::move(fd)), path_(std::move(path)), owner_(owner) {}

    ScsiCompletion Submit(const ScsiCommand& command) override {
        std::array<unsigned char, kSenseLength> sense{};
        sg_io_hdr_t header = BuildSgIoHeader(command, sense);
        errno = 0;
        const int result = ::ioctl(fd_.Get(), SG_IO, &header);
        const int error = result == 0 ? 0 : errno;
        // Without CAP_SYS_RAWIO the kernel's command filter refuses vendor opcodes
        // through a block node (the sg driver applies it only to read-only opens).
        if (Refused(error)) {
            owner_.RecordDenial(path_);
        }
        ScsiCompletion completion = InterpretSgIoResult(result, error, header);
        if (owner_.LeftTheBus(path_, completion)) {
            completion.errorCode = ENODEV;
        }
        return completion;
    }

private:
    UniqueFd fd_;
    DevicePath path_;
    LinuxScsiPassThrough& owner_;
};

int SystemOpen(const char* path, int flags) { return ::open(path, flags); }

void SystemPause(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
}

}  // namespace

LinuxScsiPassThrough::LinuxScsiPassThrough() : LinuxScsiPassThrough(SystemOpen) {}

LinuxScsiPassThrough::LinuxScsiPassThrough(OpenFunction open)
    : LinuxScsiPassThrough(std::move(open), SystemPause) {}

LinuxScsiPassThrough::LinuxScsiPassThrough(OpenFunction open, PauseFunction pause)
    : open_(std::move(open)), pause_(std::move(pause)) {}

OpenResult LinuxScsiPassThrough::Open(const DevicePath& path, ShareMode mode) {
    // O_NONBLOCK keeps an exclusive open of a busy sg node from waiting; SG_IO
    // itself stays synchronous.
    int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
    if (mode == ShareMode::Exclusive) {
        flags |= O_EXCL;
    }
    errno = 0;
    UniqueFd fd(open_(path.c_str(), flags));
    // A CD-ROM's or a write-protected disk's block node refuses to open for
    // writing (EROFS). SG_IO works on a read-only open of a block node as well:
    // whether the kernel takes a vendor command there depends on CAP_SYS_RAWIO.
    if (!fd.Valid() && errno == EROFS) {
        errno = 0;
        fd = UniqueFd(open_(path.c_str(), (flags & ~O_ACCMODE) | O_RDONLY));
    }
    if (!fd.Valid()) {
        const int error = errno != 0 ? errno : EIO;
        if (error == EACCES || error == EPERM) {
            RecordDenial(path);
        }
        return OpenResult{nullptr, error};
    }
    return OpenResult{std::make_unique<SgIoHandle>(std::move(fd), path, *this), 0};
}

std::string LinuxScsiPassThrough::PermissionAdvice() const {
    if (::geteuid() == 0) {
        return ConfinedRootAdvice();
    }
    return KernelAccessAdvice(DescribeNodes(PermissionDenials()));
}

std::vector<DevicePath> LinuxScsiPassThrough::PermissionDenials() const {
    std::lock_guard lock(mutex_);
    return {denied_.begin(), denied_.end()};
}

bool LinuxScsiPassThrough::LeftTheBus(const DevicePath& node,
                                      const ScsiCompletion& completion) const {
    if (completion.completed || NotTheDevicesDoing(completion.errorCode) ||
        AlreadyGone(completion.errorCode)) {
        return false;
    }
    for (auto waited = std::chrono::milliseconds(0);; waited += kRemovalLook) {
        if (DeviceGone(node)) {
            return true;
        }
        if (waited >= kRemovalSettle) {
            return false;
        }
        pause_(kRemovalLook);
    }
}

void LinuxScsiPassThrough::RecordDenial(const DevicePath& path) {
    std::lock_guard lock(mutex_);
    denied_.insert(path);
}

}  // namespace kxt::os::linux_impl
