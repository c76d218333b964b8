#pragma once

#include <string>
#include <vector>

#include "os/DevicePath.h"

namespace kxt::os {

enum class InterfaceKind { Disk, Cdrom };

// What the system says of one listed interface, for a recording of a session;
// fields it does not know stay empty.
struct ListedInterface {
    DevicePath path;
    std::string sysfsPath;
    std::string usbVendor;   // hex, as sysfs gives it ("1b1c")
    std::string usbProduct;
    std::string serial;      // the USB device's serial number
    std::string driver;      // of the USB interface: "usb-storage", "uas"
    std::vector<std::string> nodes;  // its /dev nodes: the block node, the sg node
};

// The present storage interfaces of USB mass-storage devices of one kind, in a
// stable enumeration order.
class InterfaceListing {
public:
    virtual ~InterfaceListing() = default;
    virtual std::vector<DevicePath> List(InterfaceKind kind) = 0;
    // The same interfaces with what the system says of them; by default the paths alone.
    virtual std::vector<ListedInterface> Describe(InterfaceKind kind) {
        std::vector<ListedInterface> interfaces;
        for (DevicePath& path : List(kind)) {
            ListedInterface interface;
            interface.path = std::move(path);
            interfaces.push_back(std::move(interface));
        }
        return interfaces;
    }
};

}  // namespace kxt::os
