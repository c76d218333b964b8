/*
 * Sets up the kernel side of the gadget. It opens a FunctionFS instance and writes its descriptors
 * and strings to ep0. It also writes the USB identity into configfs, finds a device controller,
 * and binds or unbinds the gadget through its UDC file. Descriptors and strings go to ep0 before
 * the endpoint files are opened. Setup failures throw, while Bind and Unbind return an errno so a
 * running server can log and continue.
 */
#include "gadget/FunctionFsFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "gadget/FunctionFsDescriptors.h"

namespace kxt::gadget {
namespace {

os::linux_impl::UniqueFd OpenOrThrow(const std::filesystem::path& file, int flags) {
    // Every file gets O_CLOEXEC; the exception carries the errno of the failed open.
    os::linux_impl::UniqueFd fd(::open(file.c_str(), flags | O_CLOEXEC));
    if (!fd.Valid()) {
        throw std::system_error(errno, std::generic_category(), "opening " + file.string());
    }
    return fd;
}

void WriteOrThrow(int fd, const std::vector<std::uint8_t>& bytes, const std::string& what) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A short write counts as a failure; as it sets no errno, EIO is reported.
    if (written != static_cast<ssize_t>(bytes.size())) {
        throw std::system_error(written < 0 ? errno : EIO, std::generic_category(), what);
    }
}

}  // namespace

FunctionFsFiles OpenFunctionFs(const std::filesystem::path& directory) {
    FunctionFsFiles files;
    files.control = OpenOrThrow(directory / "ep0", O_RDWR);
    // Descriptors first, then strings; only after both writes do ep1 and ep2 exist to be opened.
    WriteOrThrow(files.control.Get(), FunctionDescriptors(),
                 "writing the descriptors to " + (directory / "ep0").string());
    WriteOrThrow(files.control.Get(), FunctionStrings(),
                 "writing the strings to " + (directory / "ep0").string());
    // Non-blocking: a transfer on a disabled endpoint fails at once instead of
    // waiting for the host to configure the device.
    files.bulkIn = OpenOrThrow(directory / kBulkInFile, O_RDWR | O_NONBLOCK);
    files.bulkOut = OpenOrThrow(directory / kBulkOutFile, O_RDWR | O_NONBLOCK);
    return files;
}

int UdcBinding::WriteUdc(const std::string& text) {
    // Opened for each write and closed when fd leaves scope.
    os::linux_impl::UniqueFd fd(::open(udcFile_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return errno;
    }
    const ssize_t written = ::write(fd.Get(), text.data(), text.size());
    // 0 after a full write, the errno of a failed write, EIO after a short one.
    return written == static_cast<ssize_t>(text.size()) ? 0 : (written < 0 ? errno : EIO);
}

int UdcBinding::Bind() {
    const int error = WriteUdc(controller_ + "\n");
    // bound_ becomes true only on success; a failed bind leaves it unchanged.
    bound_ = bound_ || error == 0;
    return error;
}

int UdcBinding::Unbind() {
    // An empty line takes the gadget off its controller.
    const int error = WriteUdc("\n");
    // bound_ becomes false only on success; after a failed unbind the gadget still counts as
    // bound.
    bound_ = bound_ && error != 0;
    return error;
}

void WriteUsbIdentity(const std::filesystem::path& gadgetDirectory, const UsbIdentity& identity) {
    // configfs attributes exist once the gadget's directory does: written in
    // place, never created.
    const auto write = [&](const std::filesystem::path& attribute, const std::string& text) {
        const std::filesystem::path file = gadgetDirectory / attribute;
        const os::linux_impl::UniqueFd fd = OpenOrThrow(file, O_WRONLY);
        WriteOrThrow(fd.Get(), std::vector<std::uint8_t>(text.begin(), text.end()),
                     "writing " + file.string());
    };
    // The ids are bare hex digits, so vendor 1234 is written as "0x1234" and a newline.
    write("idVendor", "0x" + identity.vendor + "\n");
    write("idProduct", "0x" + identity.product + "\n");
    write("strings/0x409/serialnumber", identity.serial + "\n");
}

std::optional<std::string> FirstDeviceController(const std::filesystem::path& classDirectory) {
    std::error_code error;
    std::vector<std::string> names;
    // On an error such as a missing directory the iterator starts at its end, so no names are
    // gathered and none is returned.
    for (const auto& entry : std::filesystem::directory_iterator(classDirectory, error)) {
        names.push_back(entry.path().filename().string());
    }
    if (names.empty()) {
        return std::nullopt;
    }
    // The lowest name in string order, so the choice does not depend on the directory's iteration
    // order.
    return *std::ranges::min_element(names);
}

}  // namespace kxt::gadget
