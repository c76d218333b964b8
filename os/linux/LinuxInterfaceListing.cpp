/*
 * Lists USB mass-storage disks or CD-ROMs through libudev, and checks whether a given node is one
 * that the listing would name. Describe enumerates every block device. Examine keeps whole disks
 * whose parent is a SCSI device of type 0 or 5 behind a usb-storage or uas interface, and names
 * each by its sg node when one exists, otherwise by its block node. The results are sorted by
 * kernel name. CheckListedNodeStatus resolves a /dev node to its sysfs device by device number and
 * accepts it only when Examine of a block device behind it yields exactly that path.
 */
#include "os/linux/LinuxInterfaceListing.h"

#include <libudev.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/linux/KernelNameOrder.h"

namespace kxt::os::linux_impl {
namespace {

// Each overload drops one reference, which lets unique_ptr own libudev objects of all three types.
struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;

// The USB drivers of the mass-storage class: bulk-only transport and UAS.
constexpr std::array<std::string_view, 2> kUsbStorageDrivers{"usb-storage", "uas"};

constexpr std::string_view kDevDirectory = "/dev/";

// libudev returns null for missing values; an empty view lets comparisons such as == "usb" run
// without null checks.
std::string_view Text(const char* value) {
    return value == nullptr ? std::string_view{} : value;
}

// The SCSI peripheral device types that `device/type` reports for the two kinds.
std::optional<InterfaceKind> KindOfScsiType(std::string_view type) {
    if (type == "0") {
        return InterfaceKind::Disk;
    }
    if (type == "5") {
        return InterfaceKind::Cdrom;
    }
    return std::nullopt;
}

// Only the USB test tells a USB disk from a SATA one: both are SCSI disks with an
// sg node.
bool BehindUsbStorage(udev_device* device) {
    // Walks every ancestor up to the root; the parent pointers stay owned by the child device, so
    // none is unreffed here.
    for (udev_device* ancestor = udev_device_get_parent(device); ancestor != nullptr;
         ancestor = udev_device_get_parent(ancestor)) {
        if (Text(udev_device_get_subsystem(ancestor)) == "usb" &&
            std::ranges::find(kUsbStorageDrivers, Text(udev_device_get_driver(ancestor))) !=
                kUsbStorageDrivers.end()) {
            return true;
        }
    }
    return false;
}

// The syspaths of the devices of one subsystem below `parent`.
std::vector<std::string> DevicesBelow(udev* context, udev_device* parent, const char* subsystem) {
    // Any failure while building or scanning the enumeration yields an empty list, which callers
    // treat as having no such child.
    UdevEnumerate children(udev_enumerate_new(context));
    if (!children || udev_enumerate_add_match_parent(children.get(), parent) < 0 ||
        udev_enumerate_add_match_subsystem(children.get(), subsystem) < 0 ||
        udev_enumerate_scan_devices(children.get()) < 0) {
        return {};
    }
    std::vector<std::string> syspaths;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(children.get())) {
        syspaths.emplace_back(udev_list_entry_get_name(entry));
    }
    return syspaths;
}

// The sg node of a SCSI device, when the sg driver gave it one.
std::optional<std::string> GenericNodeOf(udev* context, udev_device* scsiDevice) {
    // The first sg child that has a device node wins; children without a node are skipped.
    for (const std::string& syspath : DevicesBelow(context, scsiDevice, "scsi_generic")) {
        UdevDevice generic(udev_device_new_from_syspath(context, syspath.c_str()));
        if (generic && udev_device_get_devnode(generic.get()) != nullptr) {
            return std::string(udev_device_get_devnode(generic.get()));
        }
    }
    return std::nullopt;
}

bool IsPartition(udev_device* block) {
    return Text(udev_device_get_devtype(block)) == "partition";
}

struct Found {
    std::string kernelName;
    DevicePath path;
    InterfaceKind kind = InterfaceKind::Disk;
    udev_device* scsiDevice = nullptr;  // held by the block device's udev_device
    std::string blockNode;
};

// The node that the listing names one block device by, or why it names none.
struct Examination {
    std::optional<Found> found;
    std::string refusal;
};

Examination Refused(std::string why) {
    return Examination{std::nullopt, std::move(why)};
}

// The tests run in order, so the reason reported is the first one that fails. A SATA disk, for
// example, passes the type test and is refused as not being on USB mass storage.
Examination Examine(udev* context, udev_device* block) {
    if (IsPartition(block)) {
        return Refused("a partition, not a whole disk");
    }
    // A whole disk hangs directly below its SCSI device.
    udev_device* scsiDevice = udev_device_get_parent(block);
    if (scsiDevice == nullptr || Text(udev_device_get_subsystem(scsiDevice)) != "scsi") {
        return Refused("not a SCSI disk or CD-ROM");
    }
    const std::string_view type = Text(udev_device_get_sysattr_value(scsiDevice, "type"));
    const std::optional<InterfaceKind> kind = KindOfScsiType(type);
    if (!kind) {
        return Refused("neither a disk nor a CD-ROM (SCSI type " + std::string(type) + ")");
    }
    if (!BehindUsbStorage(scsiDevice)) {
        return Refused("not on a USB mass-storage device");
    }
    const char* sysname = udev_device_get_sysname(block);
    if (sysname == nullptr) {
        return Refused("a block device without a kernel name");
    }
    const std::string blockNode(Text(udev_device_get_devnode(block)));
    // The sg node is preferred, so a disk with both nodes is named by its sg node, and the block
    // node is kept alongside it.
    if (std::optional<std::string> generic = GenericNodeOf(context, scsiDevice)) {
        // Found borrows scsiDevice from `block`, so it is usable only while the caller's
        // UdevDevice for that block lives, as in Describe.
        return {Found{sysname, std::move(*generic), *kind, scsiDevice, blockNode}, {}};
    }
    if (!blockNode.empty()) {
        return {Found{sysname, blockNode, *kind, scsiDevice, blockNode}, {}};
    }
    return Refused("a block device without a node");
}

// The block devices whose listing a node may stand for: a block node's own
// device, or the whole disks and CD-ROMs of an sg node's SCSI device.
std::vector<UdevDevice> BlockDevicesOf(udev* context, udev_device* device, bool blockNode) {
    std::vector<UdevDevice> blocks;
    if (blockNode) {
        // The extra reference lets the returned UdevDevice unref it without freeing the caller's
        // device.
        blocks.emplace_back(udev_device_ref(device));
        return blocks;
    }
    // An sg device's parent is its SCSI device; partitions below it are filtered out, leaving
    // whole disks and CD-ROMs.
    udev_device* scsiDevice = udev_device_get_parent(device);
    if (scsiDevice == nullptr) {
        return blocks;
    }
    for (const std::string& syspath : DevicesBelow(context, scsiDevice, "block")) {
        UdevDevice block(udev_device_new_from_syspath(context, syspath.c_str()));
        if (block && !IsPartition(block.get())) {
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

// Only root may create or replace what is directly in /dev.
bool DirectlyInDev(std::string_view node) {
    // /dev/sg0 passes; /dev/disk/by-id/x, /dev/, /dev/. and /dev/.. fail.
    if (!node.starts_with(kDevDirectory)) {
        return false;
    }
    const std::string_view name = node.substr(kDevDirectory.size());
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." &&
           name != "..";
}

ListedNodeCheck NotListed(int errorCode, const DevicePath& node, std::string_view why) {
    return ListedNodeCheck{errorCode, node + ": " + std::string(why)};
}

// A missing device or attribute comes out as an empty string rather than an error.
std::string AttributeOf(udev_device* device, const char* attribute) {
    return device == nullptr ? std::string{}
                             : std::string(Text(udev_device_get_sysattr_value(device, attribute)));
}

// What sysfs says of a listed interface: its SCSI device, the USB device's identity
// and the driver of the USB interface it hangs on.
ListedInterface Describing(const Found& found) {
    ListedInterface interface;
    interface.path = found.path;
    // sysfsPath is the SCSI device's path, not the block device's.
    interface.sysfsPath = Text(udev_device_get_syspath(found.scsiDevice));
    udev_device* usbDevice =
        udev_device_get_parent_with_subsystem_devtype(found.scsiDevice, "usb", "usb_device");
    interface.usbVendor = AttributeOf(usbDevice, "idVendor");
    interface.usbProduct = AttributeOf(usbDevice, "idProduct");
    interface.serial = AttributeOf(usbDevice, "serial");
    udev_device* usbInterface =
        udev_device_get_parent_with_subsystem_devtype(found.scsiDevice, "usb", "usb_interface");
    if (usbInterface != nullptr) {
        interface.driver = Text(udev_device_get_driver(usbInterface));
    }
    if (!found.blockNode.empty()) {
        interface.nodes.push_back(found.blockNode);
    }
    // nodes holds the block node first, then the sg node when the listing names the device by it;
    // a disk without an sg node gets one entry.
    if (found.path != found.blockNode) {
        interface.nodes.push_back(found.path);
    }
    return interface;
}

}  // namespace

std::vector<DevicePath> LinuxInterfaceListing::List(InterfaceKind kind) {
    std::vector<DevicePath> paths;
    // Describe's order by kernel name carries over to the paths.
    for (ListedInterface& interface : Describe(kind)) {
        paths.push_back(std::move(interface.path));
    }
    return paths;
}

std::vector<ListedInterface> LinuxInterfaceListing::Describe(InterfaceKind kind) {
    // Failing to open udev or to scan gives an empty listing, not an error.
    Udev context(udev_new());
    if (!context) {
        return {};
    }
    UdevEnumerate blocks(udev_enumerate_new(context.get()));
    if (!blocks || udev_enumerate_add_match_subsystem(blocks.get(), "block") < 0 ||
        udev_enumerate_scan_devices(blocks.get()) < 0) {
        return {};
    }
    std::vector<std::pair<std::string, ListedInterface>> found;  // by kernel name
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(blocks.get())) {
        UdevDevice block(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!block) {
            continue;
        }
        Examination examination = Examine(context.get(), block.get());
        // Refused devices and those of the other kind are dropped silently; refusal reasons matter
        // only to CheckListedNodeStatus.
        if (examination.found && examination.found->kind == kind) {
            found.emplace_back(examination.found->kernelName, Describing(*examination.found));
        }
    }
    // The projection picks the kernel name from each pair for KernelNameLess to order.
    std::ranges::sort(found, KernelNameLess,
                      [](const auto& named) -> const std::string& { return named.first; });
    std::vector<ListedInterface> interfaces;
    for (auto& [kernelName, interface] : found) {
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

ListedNodeCheck CheckListedNode(const DevicePath& node) {
    // Decided on the name alone, so that nothing outside /dev is looked at.
    if (!DirectlyInDev(node)) {
        return NotListed(EPERM, node, "not a node in /dev");
    }
    struct stat status{};
    // lstat does not follow a link, so a symbolic link in /dev is refused by CheckListedNodeStatus
    // as not a device node.
    if (::lstat(node.c_str(), &status) != 0) {
        const int error = errno;
        return NotListed(error, node, std::strerror(error));
    }
    return CheckListedNodeStatus(node, status);
}

// Takes a status from the caller, so the check can use one already taken; the /dev name test
// repeats because callers may come here directly.
ListedNodeCheck CheckListedNodeStatus(const DevicePath& node, const struct stat& status) {
    const bool blockNode = S_ISBLK(status.st_mode);
    if (!blockNode && !S_ISCHR(status.st_mode)) {
        return NotListed(EPERM, node, "not a device node");
    }
    if (!DirectlyInDev(node)) {
        return NotListed(EPERM, node, "not a node in /dev");
    }
    Udev context(udev_new());
    if (!context) {
        return NotListed(ENOMEM, node, "cannot read sysfs");
    }
    UdevDevice device(
        udev_device_new_from_devnum(context.get(), blockNode ? 'b' : 'c', status.st_rdev));
    if (!device) {
        return NotListed(ENODEV, node, "no device in sysfs stands behind this node");
    }
    // A character node is accepted only when it is an sg node; a block node goes straight on to
    // Examine.
    if (!blockNode && Text(udev_device_get_subsystem(device.get())) != "scsi_generic") {
        return NotListed(EPERM, node, "neither an sg node nor the node of a disk");
    }
    // Starts as the reason for an sg node with nothing below it; each examined block that does not
    // match overwrites it, so the last one's reason is reported.
    std::string why = "an sg node with no disk or CD-ROM behind it";
    for (const UdevDevice& block : BlockDevicesOf(context.get(), device.get(), blockNode)) {
        const Examination examination = Examine(context.get(), block.get());
        // Accepts only when the listing would name this very node: a disk's block node is refused
        // when the disk has an sg node, and the message names that sg path.
        if (examination.found && examination.found->path == node) {
            // Returns a default ListedNodeCheck, unlike the failures built by NotListed, which
            // carry an errno and a reason.
            return {};
        }
        why = examination.found ? "this device is reached through " + examination.found->path
                                : examination.refusal;
    }
    return NotListed(EPERM, node, why);
}

}  // namespace kxt::os::linux_impl
