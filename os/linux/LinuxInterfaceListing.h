#pragma once

#include <sys/stat.h>

#include <string>

#include "os/InterfaceListing.h"

namespace kxt::os::linux_impl {

// The whole disks (SCSI type 0) or CD-ROM drives (type 5) of USB mass-storage
// devices, found in sysfs: a block device whose ancestors include a USB interface
// bound to usb-storage or uas. Each is named by its /dev/sg* node when the SCSI
// device has one, else by its block node; sorted by the block device's kernel
// name so that a rescan lists them in the same order.
class LinuxInterfaceListing final : public InterfaceListing {
  public:
    std::vector<DevicePath> List(InterfaceKind kind) override;
    // With the SCSI device's sysfs path, the USB device's vendor, product and serial,
    // the USB interface's driver, and the block and sg nodes.
    std::vector<ListedInterface> Describe(InterfaceKind kind) override;
};

// Whether a node is one that the listing names, by the listing's own rule read
// afresh from sysfs. Only a node directly in /dev counts (the directory only root
// may change), and only the node itself, never a link to it.
struct ListedNodeCheck {
    int errorCode = 0;   // 0: listed; ENOENT/ENODEV: the node or its device is gone;
                         // EPERM: a node that is not one of the listing's
    std::string reason;  // why not, when not listed
    bool Listed() const { return errorCode == 0; }
};

// A path outside /dev is refused on its name, before anything looks at it: the
// answer is the same whatever exists there.
ListedNodeCheck CheckListedNode(const DevicePath& node);
// The same rule for a node whose type and numbers are already known, e.g. from
// fstat on the descriptor opened for `node`.
ListedNodeCheck CheckListedNodeStatus(const DevicePath& node, const struct stat& status);

}  // namespace kxt::os::linux_impl
