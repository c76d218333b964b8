/*
 * Fills a DevicePathTable from the platform's interface lists: disks from slot 0, CD-ROM drives
 * from the caller's start. Paths that overflow the table or the length limit are counted in
 * leftOut instead.
 */
#include "device/DeviceDiscovery.h"

namespace kxt::device {
namespace {

// A path is kept only whole: a shortened one would name another device, or none.
std::size_t CopyInto(const std::vector<os::DevicePath>& found, DevicePathTable& table,
                     std::size_t start) {
    std::size_t written = 0;
    for (const os::DevicePath& path : found) {
        // Only written paths advance the position, so a skipped path leaves no gap.
        const std::size_t position = start + written;
        if (position >= table.paths.size() || path.size() > DevicePathTable::kMaxPathLength) {
            ++table.leftOut;
            continue;
        }
        table.paths[position] = path;
        ++written;
    }
    return written;
}

}  // namespace

std::size_t EnumDiskInterfaces(os::Platform& p, DevicePathTable& table) {
    return CopyInto(p.Interfaces().List(os::InterfaceKind::Disk), table, 0);
}

std::size_t EnumCdromInterfaces(os::Platform& p, DevicePathTable& table, std::size_t start) {
    return CopyInto(p.Interfaces().List(os::InterfaceKind::Cdrom), table, start);
}

}  // namespace kxt::device
