#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "os/linux/UniqueFd.h"

namespace kxt::gadget {

// The open files of a mounted FunctionFS instance whose descriptors and strings
// have been written, so that its endpoint files exist and the gadget can bind.
struct FunctionFsFiles {
    os::linux_impl::UniqueFd control;  // ep0
    os::linux_impl::UniqueFd bulkIn;
    os::linux_impl::UniqueFd bulkOut;
};

// Throws std::system_error naming the file that failed.
FunctionFsFiles OpenFunctionFs(const std::filesystem::path& directory);

// Binds a configfs gadget to a USB device controller and unbinds it: to the host
// on the other side the device arrives and leaves as if plugged and unplugged.
class UdcBinding {
public:
    UdcBinding(std::filesystem::path gadgetDirectory, std::string controller)
        : udcFile_(std::move(gadgetDirectory) / "UDC"), controller_(std::move(controller)) {}

    // Both give the errno of a failed write, or 0.
    int Bind();
    int Unbind();
    bool Bound() const { return bound_; }
    const std::string& Controller() const { return controller_; }

private:
    int WriteUdc(const std::string& text);

    std::filesystem::path udcFile_;
    std::string controller_;
    bool bound_ = false;
};

// What the host learns of the device from its descriptors: the USB vendor and
// product ids (hex digits, as sysfs shows them) and the serial number.
struct UsbIdentity {
    std::string vendor;
    std::string product;
    std::string serial;
};

// Writes the identity into the configfs gadget before it is bound. Throws
// std::system_error naming the file that failed.
void WriteUsbIdentity(const std::filesystem::path& gadgetDirectory, const UsbIdentity& identity);

// The first USB device controller the kernel offers (/sys/class/udc), if any.
std::optional<std::string> FirstDeviceController(
    const std::filesystem::path& classDirectory = "/sys/class/udc");

}  // namespace kxt::gadget
