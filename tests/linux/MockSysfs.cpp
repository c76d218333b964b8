/*
 * Builds a fake /sys and /dev in a umockdev testbed and answers SG_IO on its nodes with an
 * emulated bridge chip. Add turns a MockStorage into umockdev text records and loads them in
 * order, parents first: the USB device and interface when a USB driver is named, then the SCSI
 * host, target and device, the block node, its partitions and the sg node. The removal methods and
 * SetAttribute act out single steps of a device leaving. EmulatedSgNode's handler runs on
 * umockdev's worker thread. It passes each decoded command to the chip under a mutex that also
 * guards the command log Commands reads. Attached handlers are detached in the destructor, before
 * the testbed is released.
 */
#include "tests/linux/MockSysfs.h"

#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace kxt::testing {
namespace {

// Major numbers written into each node's MAJOR property and `dev` attribute; partitions always
// take the disk major.
constexpr int kScsiDiskMajor = 8;
constexpr int kScsiCdromMajor = 11;
constexpr int kScsiGenericMajor = 21;
constexpr int kVirtioMajor = 254;

// One device in umockdev's record format: path, properties, attributes, links
// and the /dev node.
class Record {
  public:
    // The record starts with its P: line, and each builder call appends one line, so the call
    // order is the line order; each returns *this to allow chaining.
    explicit Record(const std::string& path) { text_ = "P: " + path + "\n"; }
    Record& Property(const std::string& name, const std::string& value) {
        text_ += "E: " + name + "=" + value + "\n";
        return *this;
    }
    Record& Attribute(const std::string& name, const std::string& value) {
        text_ += "A: " + name + "=" + value + "\n";
        return *this;
    }
    Record& Link(const std::string& name, const std::string& target) {
        text_ += "L: " + name + "=" + target + "\n";
        return *this;
    }
    // A /dev node with its numbers, as the kernel's uevent and `dev` give them.
    Record& Node(const std::string& name, int major, int minor) {
        // Node("sdb", 8, 16) gives DEVNAME=/dev/sdb, MAJOR=8, MINOR=16, a `dev` attribute of
        // "8:16" and the N: line that makes the /dev node.
        const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
        Property("DEVNAME", "/dev/" + name);
        Property("MAJOR", std::to_string(major));
        Property("MINOR", std::to_string(minor));
        Attribute("dev", numbers);
        text_ += "N: " + name + "=00\n";
        return *this;
    }
    Record& Driver(const std::string& subsystemBus, const std::string& driver) {
        Property("DRIVER", driver);
        return Link("driver", "../../../../../../bus/" + subsystemBus + "/drivers/" + driver);
    }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// The host number doubles as the USB port: host 6 gives .../usb2/2-6, and its interface is
// .../2-6/2-6:1.0.
std::string UsbDevicePath(const MockStorage& storage) {
    return "/devices/pci0000:00/0000:00:14.0/usb2/2-" + std::to_string(storage.host);
}

std::string UsbInterfacePath(const MockStorage& storage) {
    return UsbDevicePath(storage) + "/2-" + std::to_string(storage.host) + ":1.0";
}

// The SCSI host of a storage: below its USB interface, or a SATA controller.
std::string HostPath(const MockStorage& storage) {
    // An empty usbDriver puts the host under the SATA controller, e.g. host 0 gives
    // .../ata0/host0; otherwise it hangs below the USB interface as .../2-6:1.0/host6.
    const std::string host = std::to_string(storage.host);
    if (storage.usbDriver.empty()) {
        return "/devices/pci0000:00/0000:00:1f.2/ata" + host + "/host" + host;
    }
    return UsbInterfacePath(storage) + "/host" + host;
}

// Type 5 picks the `sr` driver and the CD-ROM major; any other type gets `sd` and the disk major.
// The `state` attribute starts as "running", which SetAttribute can later change.
void AddScsiDevice(std::vector<std::string>& records, const MockStorage& storage) {
    const std::string hostPath = HostPath(storage);
    const std::string host = std::to_string(storage.host);
    const std::string target = hostPath + "/target" + host + ":0:0";
    const std::string device = MockSysfs::ScsiDevicePath(storage);
    const bool cdrom = storage.scsiType == 5;
    records.push_back(
        Record(hostPath).Property("SUBSYSTEM", "scsi").Property("DEVTYPE", "scsi_host").Text());
    records.push_back(
        Record(target).Property("SUBSYSTEM", "scsi").Property("DEVTYPE", "scsi_target").Text());
    records.push_back(Record(device)
                          .Property("SUBSYSTEM", "scsi")
                          .Property("DEVTYPE", "scsi_device")
                          .Driver("scsi", cdrom ? "sr" : "sd")
                          .Attribute("type", std::to_string(storage.scsiType))
                          .Attribute("state", "running")
                          .Text());
    // The block and sg records link `device` three levels up to "<host>:0:0:0", e.g.
    // "../../../6:0:0:0".
    const std::string block = device + "/block/" + storage.block;
    records.push_back(
        Record(block)
            .Property("SUBSYSTEM", "block")
            .Property("DEVTYPE", "disk")
            .Node(storage.block, cdrom ? kScsiCdromMajor : kScsiDiskMajor, storage.blockMinor)
            .Link("device", "../../../" + host + ":0:0:0")
            .Text());
    // Partition minors follow the disk's: sdb at minor 16 with partitions {1, 2} gives sdb1 at
    // 8:17 and sdb2 at 8:18.
    for (int partition : storage.partitions) {
        const std::string name = storage.block + std::to_string(partition);
        records.push_back(Record(block + "/" + name)
                              .Property("SUBSYSTEM", "block")
                              .Property("DEVTYPE", "partition")
                              .Node(name, kScsiDiskMajor, storage.blockMinor + partition)
                              .Attribute("partition", std::to_string(partition))
                              .Text());
    }
    // The sg record exists only when `sg` is set, and its minor is the sg number itself.
    if (storage.sg) {
        const std::string name = "sg" + std::to_string(*storage.sg);
        records.push_back(Record(MockSysfs::SgDevicePath(storage))
                              .Property("SUBSYSTEM", "scsi_generic")
                              .Node(name, kScsiGenericMajor, *storage.sg)
                              .Link("device", "../../../" + host + ":0:0:0")
                              .Text());
    }
}

// Holds the one reference umockdev_ioctl_data_resolve returns and drops it when the scope ends, on
// every return path of Answer.
struct Resolved {
    UMockdevIoctlData* data = nullptr;
    ~Resolved() {
        if (data != nullptr)
            g_object_unref(data);
    }
};

}  // namespace

bool PreloadActive() {
    // Only checks that LD_PRELOAD names the library; it does not check that the library actually
    // loaded.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr &&
           std::string_view(preload).find("libumockdev-preload") != std::string_view::npos;
}

EmulatedSgNode::EmulatedSgNode(emulator::BridgeChip& chip)
    : chip_(chip), handler_(umockdev_ioctl_base_new()) {
    // `this` is the signal's user data, which is why copying is deleted.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedSgNode::HandleIoctl), this);
}

EmulatedSgNode::~EmulatedSgNode() {
    g_object_unref(handler_);
}

std::vector<std::string> EmulatedSgNode::Commands() const {
    // Returns a copy under the mutex because the worker thread appends to the log.
    std::lock_guard lock(mutex_);
    return commands_;
}

gboolean EmulatedSgNode::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                     gpointer self) {
    // Returning FALSE for any request other than SG_IO means this handler does not claim it.
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        return FALSE;
    }
    return static_cast<EmulatedSgNode*>(self)->Answer(client) ? TRUE : FALSE;
}

// Resolves the caller's sg header, then the CDB and data buffer at the cmdp and dxferp offsets
// inside it. A failed resolve returns false, leaving the request unanswered.
bool EmulatedSgNode::Answer(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    Resolved header{umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), nullptr)};
    if (header.data == nullptr) {
        return false;
    }
    sg_io_hdr_t request;
    std::memcpy(&request, header.data->data, sizeof request);
    Resolved cdb{umockdev_ioctl_data_resolve(header.data, offsetof(sg_io_hdr_t, cmdp),
                                             request.cmd_len, nullptr)};
    Resolved data;
    // With a zero dxfer_len nothing is resolved and the chip gets an empty buffer.
    if (request.dxfer_len > 0) {
        data.data = umockdev_ioctl_data_resolve(header.data, offsetof(sg_io_hdr_t, dxferp),
                                                request.dxfer_len, nullptr);
    }
    if (cdb.data == nullptr || (request.dxfer_len > 0 && data.data == nullptr)) {
        return false;
    }

    const std::span<std::uint8_t> buffer =
        data.data == nullptr ? std::span<std::uint8_t>{}
                             : std::span<std::uint8_t>(data.data->data, request.dxfer_len);
    os::ScsiCommand command;
    command.cdb = std::span<const std::uint8_t>(cdb.data->data, request.cmd_len);
    // Only SG_DXFER_TO_DEV counts as Out; every other direction, including no transfer, is treated
    // as In.
    command.direction =
        request.dxfer_direction == SG_DXFER_TO_DEV ? os::DataDirection::Out : os::DataDirection::In;
    if (command.direction == os::DataDirection::In) {
        command.dataIn = buffer;
    } else {
        command.dataOut = buffer;
    }
    // The header's timeout is in milliseconds and is truncated: 5000 gives 5, 999 gives 0.
    command.timeoutSeconds = request.timeout / 1000U;

    emulator::ChipReply reply;
    {
        // Decoding, logging and execution sit under one lock, so the chip and the log handle one
        // request at a time.
        std::lock_guard lock(mutex_);
        const emulator::ChipCommand decoded = emulator::DecodeCommand(command.cdb);
        commands_.emplace_back(emulator::CommandName(decoded));
        reply = chip_.Execute(decoded, command);
    }
    // A command the chip did not complete makes the ioctl itself fail with EIO.
    if (!reply.completed) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return true;
    }
    // The header now holds the resolved pointers; only the status fields change.
    auto* answer = reinterpret_cast<sg_io_hdr_t*>(header.data->data);
    answer->status = 0;
    answer->host_status = 0;
    answer->driver_status = 0;
    // resid is what was not transferred: dxfer_len 36 with 8 transferred gives 28.
    answer->resid = static_cast<int>(request.dxfer_len) - reply.transferred;
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

MockSysfs::MockSysfs() : testbed_(umockdev_testbed_new()) {}

MockSysfs::~MockSysfs() {
    // Every handler attached is detached before the testbed reference goes.
    for (const std::string& node : attached_) {
        umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
    }
    g_object_unref(testbed_);
}

void MockSysfs::AddRecord(const std::string& record) {
    GError* error = nullptr;
    // A refused record throws with umockdev's message and the full record text.
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev record refused: " + message + "\n" + record);
    }
}

void MockSysfs::Add(const MockStorage& storage) {
    std::vector<std::string> records;
    // A USB device and interface exist only for USB storage; class 08 is USB mass storage.
    if (!storage.usbDriver.empty()) {
        records.push_back(Record(UsbDevicePath(storage))
                              .Property("SUBSYSTEM", "usb")
                              .Property("DEVTYPE", "usb_device")
                              .Driver("usb", "usb")
                              .Attribute("idVendor", storage.usbVendor)
                              .Attribute("idProduct", storage.usbProduct)
                              .Attribute("serial", storage.serial)
                              .Text());
        records.push_back(Record(UsbInterfacePath(storage))
                              .Property("SUBSYSTEM", "usb")
                              .Property("DEVTYPE", "usb_interface")
                              .Driver("usb", storage.usbDriver)
                              .Attribute("bInterfaceClass", "08")
                              .Text());
    }
    AddScsiDevice(records, storage);
    for (const std::string& record : records) {
        AddRecord(record);
    }
}

std::string MockSysfs::ScsiDevicePath(const MockStorage& storage) {
    const std::string host = std::to_string(storage.host);
    // Host 6 gives <host path>/target6:0:0/6:0:0:0. These paths omit "/sys", which SetAttribute
    // and Remove prepend.
    return HostPath(storage) + "/target" + host + ":0:0/" + host + ":0:0:0";
}

std::string MockSysfs::SgDevicePath(const MockStorage& storage) {
    // A storage with no sg number yields an sg0 path.
    return ScsiDevicePath(storage) + "/scsi_generic/sg" + std::to_string(storage.sg.value_or(0));
}

void MockSysfs::SetAttribute(const std::string& device, const std::string& name,
                             const std::string& value) {
    umockdev_testbed_set_attribute(testbed_, ("/sys" + device).c_str(), name.c_str(),
                                   value.c_str());
}

void MockSysfs::Remove(const std::string& device) {
    umockdev_testbed_remove_device(testbed_, ("/sys" + device).c_str());
}

std::filesystem::path MockSysfs::Root() const {
    // The root string umockdev returns is owned here and freed with g_free after it is copied into
    // the path.
    const std::unique_ptr<gchar, decltype(&g_free)> root(umockdev_testbed_get_root_dir(testbed_),
                                                         &g_free);
    return root.get();
}

void MockSysfs::RemoveFromSysfs(const std::string& device) {
    // The folder is deleted straight from disk, bypassing umockdev, so the /dev node stays. If
    // remove_all deletes nothing, this throws.
    const std::filesystem::path folder = Root() / ("sys" + device);
    if (std::filesystem::remove_all(folder) == 0) {
        throw std::runtime_error("no device at " + folder.string());
    }
}

void MockSysfs::RemoveNode(const std::string& node) {
    const std::filesystem::path path = Root() / "dev" / node;
    // Any unlink error throws, with errno's text.
    if (::unlink(path.c_str()) != 0) {
        throw std::runtime_error("cannot remove " + path.string() + ": " + std::strerror(errno));
    }
}

// Adds a virtio parent bound to virtio_blk and a block disk below it, with no SCSI device or sg
// node.
void MockSysfs::AddVirtioDisk(const std::string& block, int minor) {
    const std::string virtio = "/devices/pci0000:00/0000:00:04.0/virtio0";
    AddRecord(Record(virtio).Property("SUBSYSTEM", "virtio").Driver("virtio", "virtio_blk").Text());
    AddRecord(Record(virtio + "/block/" + block)
                  .Property("SUBSYSTEM", "block")
                  .Property("DEVTYPE", "disk")
                  .Node(block, kVirtioMajor, minor)
                  .Text());
}

void MockSysfs::Attach(const std::string& node, EmulatedSgNode& responder) {
    Attach(node, responder.Handler());
}

void MockSysfs::Attach(const std::string& node, UMockdevIoctlBase* handler) {
    const std::string path = "/dev/" + node;
    GError* error = nullptr;
    // The path joins attached_ only after a successful attach, so the destructor detaches just
    // those.
    if (!umockdev_testbed_attach_ioctl(testbed_, path.c_str(), handler, &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot answer the ioctls of " + path + ": " + message);
    }
    attached_.push_back(path);
}

}  // namespace kxt::testing
